/*
 * Runs the real eSpeak engine through speaking, pausing, resuming, stopping and a sound device
 * that won't open, and checks the events it reports and their order. Events arrive on the engine's
 * worker thread, so the tests that watch them collect them in a locked log and block on that log
 * until the awaited event is there. The log is declared before the engine because the engine's
 * handler keeps a reference to it. Two tests also place the engine inside the read-aloud service
 * and check progress, snippets and flags on the test thread.
 */
#include "ESpeakSpeechEngine.h"
#include "MissingService.h"
#include "PlimSuiteTelemetryBus.h"
#include "SuiteTestHelpers.h"
#include "QtTestPrinters.h"
#include "SpeechReaderService.h"
#include "TestEnvironment.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QUuid>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

// Collects the events of the real engine (they arrive on its worker thread).
class EventLog {
public:
    // Called on the worker thread while the test thread may be waiting. Each new event wakes the
    // waiters, which then test their own condition again.
    void add(const SpeechEngine::Event& event)
    {
        std::lock_guard lock(m_mutex);
        m_events.push_back(event);
        m_changed.notify_all();
    }

    // Waits (generously) until `count` events of `type` have arrived; the events so far.
    std::vector<SpeechEngine::Event> waitFor(SpeechEngine::EventType type, int count = 1)
    {
        std::unique_lock lock(m_mutex);
        // The count covers the whole log, not just what arrives after the call, so an event that
        // came before the wait is not missed. With one word event already logged and `count` 2, a
        // single further one ends the wait.
        m_changed.wait_for(lock, std::chrono::seconds(120), [&] {
            return std::count_if(m_events.begin(), m_events.end(), [&](const auto& e) { return e.type == type; })
                >= count;
        });
        // A copy made under the lock, so the caller can walk through it while the worker keeps
        // adding. When the 120 seconds run out it is returned just the same, so callers must check
        // what it holds.
        return m_events;
    }

    // Waits (generously) until the utterance has finished or was cancelled.
    std::vector<SpeechEngine::Event> waitForEnd()
    {
        std::unique_lock lock(m_mutex);
        // Only the last event decides, so a log should serve one utterance: the end of an earlier
        // one would satisfy the wait at once. The empty check has to come first, as back() on an
        // empty vector is undefined.
        m_changed.wait_for(lock, std::chrono::seconds(120), [this] {
            return !m_events.empty()
                && (m_events.back().type == SpeechEngine::EventType::didFinish
                    || m_events.back().type == SpeechEngine::EventType::didCancel);
        });
        return m_events;
    }

private:
    // Guards m_events, which the worker thread fills and the test thread reads.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<SpeechEngine::Event> m_events;
};

class ESpeakSpeechEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // SetUp runs before every test of the fixture, so the test bodies need no check of their
        // own for the voice data.
        if (!ESpeakSpeechEngine::isAvailable()) {
            SKIP_MISSING_SERVICE() << "espeak-ng data is not installed (espeak-ng-data)";
        }
    }

    // An engine whose events go to `log`.
    static std::unique_ptr<ESpeakSpeechEngine> loggedEngine(ESpeakSpeechEngine::Output output, EventLog& log)
    {
        auto engine = std::make_unique<ESpeakSpeechEngine>(output);
        // Set before the engine is handed out, so no speak() can run ahead of the handler and the
        // first event is logged too. The lambda refers to `log` without owning it: a caller must
        // keep the log alive longer than the engine.
        engine->setEventHandler([&log](const SpeechEngine::Event& event) { log.add(event); });
        return engine;
    }
};

TEST_F(ESpeakSpeechEngineTest, EnglishAndTurkishWordsArriveInOrderAtTheirUTF16Positions)
{
    const struct {
        QString language;
        QString text;
        QStringList words;
    } cases[] = {
        { QStringLiteral("en-US"), QStringLiteral("The quick brown fox jumps over the lazy dog."),
          { "The", "quick", "brown", "fox", "jumps", "over", "the", "lazy", "dog" } },
        // Non-ASCII letters before the later words: positions must be UTF-16, not bytes.
        { QStringLiteral("tr-TR"), QStringLiteral("Çocuklar bahçede şarkı söylüyor, güneş ışıl ışıl."),
          { "Çocuklar", "bahçede", "şarkı", "söylüyor", "güneş", "ışıl", "ışıl" } },
    };
    // In the Turkish text "bahçede" starts at UTF-16 position 9 but at UTF-8 byte 10, since "Ç"
    // takes two bytes; "şarkı" starts at 17 against byte 19. Byte offsets would therefore cut out
    // the wrong letters below.
    for (const auto& c : cases) {
        // A new log and engine for each language, so the first event must be this utterance's
        // didStart and the sample count starts afresh.
        EventLog log;
        const auto owned = loggedEngine(ESpeakSpeechEngine::Output::memory, log);
        ESpeakSpeechEngine& engine = *owned;
        const auto voice = engine.voiceForLanguage(c.language);
        ASSERT_TRUE(voice.has_value()) << c.language.toStdString();

        SpeechUtterance utterance;
        utterance.text = c.text;
        utterance.voiceIdentifier = voice->identifier;
        const quint64 number = engine.speak(utterance);
        const auto events = log.waitForEnd();

        // Guards front() and back(): after a timeout the list could be empty.
        ASSERT_GE(events.size(), 2u);
        EXPECT_EQ(events.front().type, SpeechEngine::EventType::didStart);
        EXPECT_EQ(events.back().type, SpeechEngine::EventType::didFinish);
        QStringList spoken;
        // Starts at -1 so that a first word at position 0 still counts as moving forward.
        qint64 previous = -1;
        for (const auto& event : events) {
            EXPECT_EQ(event.utterance, number);
            if (event.type != SpeechEngine::EventType::willSpeakRange) {
                continue;
            }
            EXPECT_GT(event.location, previous) << "words arrive in text order";
            previous = event.location;
            // mid() counts UTF-16 units, so location and length are used as they come. The
            // comparison after the loop also pins the length: "dog" has to come out without its
            // full stop.
            spoken.append(c.text.mid(event.location, event.length));
        }
        EXPECT_EQ(spoken, c.words) << c.language.toStdString();
        // Half the sample rate is half a second of sound, a low floor for either sentence that
        // still rules out events without audio.
        EXPECT_GT(engine.synthesizedSampleCount(), ESpeakSpeechEngine::sampleRate() / 2) << "audio was produced";
        // Read straight after didFinish without waiting, so the engine must have dropped the flag
        // by the time it reports the end.
        EXPECT_FALSE(engine.isSpeaking());
    }
}

TEST_F(ESpeakSpeechEngineTest, VoicesIncludeEnglishAndTurkish)
{
    ESpeakSpeechEngine engine(ESpeakSpeechEngine::Output::memory);
    ASSERT_TRUE(engine.voiceForLanguage(QStringLiteral("en-US")).has_value());
    const auto turkish = engine.voiceForLanguage(QStringLiteral("tr-TR"));
    ASSERT_TRUE(turkish.has_value());
    // Only the start is compared, so a voice tagged plain "tr" passes as well as one with a
    // region.
    EXPECT_TRUE(turkish->language.startsWith(QStringLiteral("tr")));
    // Looking the voice up again by its identifier must give an equal voice, since utterances
    // carry only the identifier.
    EXPECT_EQ(engine.voiceWithIdentifier(turkish->identifier), turkish);
}

TEST_F(ESpeakSpeechEngineTest, PauseAndContinueAtTheCurrentWord)
{
    // Real-time pace without sound, so there is time to pause between words.
    EventLog log;
    const auto owned = loggedEngine(ESpeakSpeechEngine::Output::silentRealTime, log);
    ESpeakSpeechEngine& engine = *owned;
    SpeechUtterance utterance;
    utterance.text = QStringLiteral("Bir iki üç dört beş altı yedi sekiz dokuz on, on bir on iki on üç on dört on beş on.");
    utterance.voiceIdentifier = engine.voiceForLanguage(QStringLiteral("tr-TR"))->identifier;
    utterance.rate = SpeechEngine::maximumRate; // fastest speech keeps the test short
    const quint64 number = engine.speak(utterance);

    // The second word, "iki", starts at position 4. Pausing only after it means a resume that
    // began the text again at 0 would fail the position check below.
    log.waitFor(SpeechEngine::EventType::willSpeakRange, 2);
    engine.pauseAtWordBoundary();
    auto events = log.waitFor(SpeechEngine::EventType::didPause);
    EXPECT_TRUE(engine.isPaused());
    // A paused utterance still counts as speaking; only its end clears isSpeaking().
    EXPECT_TRUE(engine.isSpeaking());
    qint64 pausedAt = -1;
    // The last word before the pause is looked up in the log, because more words may have been
    // reported between the wait above and the moment the pause took effect.
    for (const auto& event : events) {
        if (event.type == SpeechEngine::EventType::willSpeakRange) {
            pausedAt = event.location;
        }
    }
    ASSERT_GE(pausedAt, 0);

    engine.continueSpeaking();
    // Returns the log from its beginning, so it still holds the words and the pause from before.
    events = log.waitForEnd();
    EXPECT_EQ(events.back().type, SpeechEngine::EventType::didFinish);
    EXPECT_FALSE(engine.isSpeaking());
    // After the continue event, words go on from the word that was being spoken.
    const auto resumed = std::find_if(events.begin(), events.end(),
                                      [](const auto& e) { return e.type == SpeechEngine::EventType::didContinue; });
    ASSERT_NE(resumed, events.end());
    // The search begins at didContinue because the word at `pausedAt` is expected twice: once
    // before the pause and once more after it.
    const auto nextWord = std::find_if(resumed, events.end(), [](const auto& e) {
        return e.type == SpeechEngine::EventType::willSpeakRange;
    });
    ASSERT_NE(nextWord, events.end());
    EXPECT_EQ(nextWord->location, pausedAt);
    QStringList after;
    for (auto it = nextWord; it != events.end(); ++it) {
        // The same number after the pause shows that the old utterance goes on. The single
        // didStart checked at the end says the same.
        EXPECT_EQ(it->utterance, number);
        if (it->type == SpeechEngine::EventType::willSpeakRange) {
            after.append(utterance.text.mid(it->location, it->length));
        }
    }
    EXPECT_EQ(after.last(), QStringLiteral("on"));
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](const auto& e) { return e.type == SpeechEngine::EventType::didStart; }),
              1);
}

TEST_F(ESpeakSpeechEngineTest, ContinueRightAfterPauseIsNotLost)
{
    EventLog log;
    const auto owned = loggedEngine(ESpeakSpeechEngine::Output::silentRealTime, log);
    ESpeakSpeechEngine& engine = *owned;
    SpeechUtterance utterance;
    utterance.text = QStringLiteral("One two three four five six.");
    utterance.rate = SpeechEngine::maximumRate;
    engine.speak(utterance);
    // Waits for the first word so that the pause meets an utterance already under way.
    log.waitFor(SpeechEngine::EventType::willSpeakRange);
    engine.pauseAtWordBoundary();
    engine.continueSpeaking(); // whether or not the pause has taken effect yet
    // Were the continue dropped, the engine would stay paused, the wait would time out and the
    // last event would not be didFinish.
    const auto events = log.waitForEnd();
    EXPECT_EQ(events.back().type, SpeechEngine::EventType::didFinish);
    EXPECT_FALSE(engine.isPaused());
}

TEST_F(ESpeakSpeechEngineTest, StopEndsWithACancel)
{
    EventLog log;
    const auto owned = loggedEngine(ESpeakSpeechEngine::Output::memory, log);
    ESpeakSpeechEngine& engine = *owned;
    SpeechUtterance utterance;
    utterance.text = QStringLiteral("This sentence will not be spoken to its end.");
    utterance.preUtteranceDelaySeconds = 30; // stopped while it waits to begin
    engine.speak(utterance);
    // The 30 second delay rules out a normal finish before this call. Only the last event is
    // checked, so it is left open whether a didStart comes first.
    engine.stopImmediately();
    const auto events = log.waitForEnd();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().type, SpeechEngine::EventType::didCancel);
}

TEST_F(ESpeakSpeechEngineTest, ServiceReadsATurkishTextToItsEnd)
{
    // The service gets a bare pointer to the bus, so the bus is declared first and destroyed last.
    PlimSuiteTelemetryBus bus(TestEnvironment::makeTempDirectory(QStringLiteral("bus")));
    SpeechReaderService service(std::make_unique<ESpeakSpeechEngine>(ESpeakSpeechEngine::Output::memory), &bus);
    ASSERT_FALSE(service.availableVoices().isEmpty());
    EXPECT_TRUE(service.availableVoices().first().language.startsWith(QStringLiteral("tr")));
    bool ended = false;
    // An inactive tile counts as the end only if the service isn't speaking either. Once true,
    // `ended` stays true whatever later updates say.
    service.setOnLiveTileUpdate([&](bool active, double, const QString&) { ended = ended || (!active && !service.isSpeaking()); });
    QStringList snippets;
    QObject::connect(&service, &SpeechReaderService::activeSnippetChanged,
                     [&] { snippets.append(service.activeSnippet()); });

    const QString text = QStringLiteral("Merhaba dünya. Bugün hava çok güzel ve kuşlar ötüyor.");
    service.play(QUuid::createUuid(), QStringLiteral("Başlık"), text, std::nullopt, std::nullopt, PlimLanguage::en);
    QDeadlineTimer deadline(std::chrono::seconds(120));
    while (!ended && !deadline.hasExpired()) {
        // Events queued for this thread are delivered only while it processes them, so the test
        // runs the loop itself, in short rounds with the deadline checked in between.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 200);
    }
    ASSERT_TRUE(ended);
    EXPECT_EQ(service.progress(), 1.0);
    EXPECT_FALSE(service.isSpeaking());
    EXPECT_GE(snippets.size(), 1);
    EXPECT_TRUE(text.contains(service.activeSnippet()));
}

// A sound device that cannot be opened (the name of none; on a machine without sound
// the default one fails the same way): nothing is spoken, nothing is paced as if it were,
// and the engine says why the utterance ended.
TEST_F(ESpeakSpeechEngineTest, WithoutASoundDeviceNothingIsSpokenAndTheEngineSaysSo)
{
    const QString noDevice = QStringLiteral("tavrel-test-no-such-device");
    EventLog log;
    // Built by hand because loggedEngine() takes no device name.
    auto engine = std::make_unique<ESpeakSpeechEngine>(ESpeakSpeechEngine::Output::audioDevice, noDevice);
    engine->setEventHandler([&log](const SpeechEngine::Event& event) { log.add(event); });
    SpeechUtterance utterance;
    utterance.text = QStringLiteral("Nobody will hear these words.");
    const quint64 number = engine->speak(utterance);
    const auto events = log.waitForEnd();
    // Exactly two events leave no room for a didStart or a word. The reason has to come before the
    // cancel, so a listener knows it when the end arrives.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type, SpeechEngine::EventType::noAudioOutput);
    EXPECT_EQ(events[0].utterance, number);
    EXPECT_EQ(events[1].type, SpeechEngine::EventType::didCancel);
    EXPECT_EQ(events[1].utterance, number);
    // Polled instead of read at once, which allows for the flag dropping a little after didCancel
    // reaches the log.
    ASSERT_TRUE(SuiteTestHelpers::waitUntil([&] { return !engine->isSpeaking(); }));

    // The read-aloud service over it: not reading, no progress, no words, and it says why;
    // the engine's end changes none of that.
    PlimSuiteTelemetryBus bus(TestEnvironment::makeTempDirectory(QStringLiteral("bus")));
    SpeechReaderService service(std::make_unique<ESpeakSpeechEngine>(ESpeakSpeechEngine::Output::audioDevice, noDevice), &bus);
    QList<double> progressSeen;
    QObject::connect(&service, &SpeechReaderService::progressChanged, [&] { progressSeen.append(service.progress()); });
    service.play(QUuid::createUuid(), QStringLiteral("Title"), QStringLiteral("Call me Ishmael. Some years ago."),
                 std::nullopt, std::nullopt, PlimLanguage::en);
    // play() returns before the failure is known here; the flag turns true only during the wait
    // that follows.
    EXPECT_FALSE(service.audioOutputUnavailable());
    ASSERT_TRUE(SuiteTestHelpers::waitUntil([&] { return service.audioOutputUnavailable(); }));
    ASSERT_TRUE(SuiteTestHelpers::waitUntil([&] { return !service.engine().isSpeaking(); }));
    // Delivers what is still queued for this thread, so the checks below see the service after it
    // has handled the engine's end.
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(service.audioOutputUnavailable());
    EXPECT_FALSE(service.isSpeaking());
    EXPECT_FALSE(service.isPaused());
    EXPECT_EQ(service.progress(), 0.0);
    EXPECT_EQ(service.activeSnippet(), QString());
    // Signals that repeat 0.0 are allowed, and so is no signal at all; only a value other than
    // zero fails.
    for (const double progress : progressSeen) {
        EXPECT_EQ(progress, 0.0) << "no progress moved while nothing could be heard";
    }
}

} // namespace
