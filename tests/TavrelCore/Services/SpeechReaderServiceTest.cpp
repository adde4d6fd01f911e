/*
 * Drives the read-aloud service with a fake engine that records the commands it gets and lets a
 * test send speech events by hand. Those events are queued for the main thread and take effect
 * only when deliver() runs, so a test sends, delivers and then looks. Results are visible in three
 * places: the service's own state, the live tile on a telemetry bus, and the callback to the
 * owner. The rate, voice and caption rules are also tested directly through static functions,
 * without a running service.
 */
#include "ESpeakSpeechEngine.h"
#include "FakeSpeechEngine.h"
#include "PlimSuiteTelemetryBus.h"
#include "QtTestPrinters.h"
#include "SpeechReaderService.h"
#include "TestEnvironment.h"

#include <QCoreApplication>
#include <QDateTime>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Holds the arguments of one owner callback; the list of them shows how often the service reported
// and in what order.
struct OwnerCall {
    bool isActive;
    double progress;
    QString title;
};

// Gives every test a new service, engine and bus, so no tile or utterance carries over from
// another test.
class SpeechReaderServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        bus = std::make_unique<PlimSuiteTelemetryBus>(TestEnvironment::makeTempDirectory(QStringLiteral("bus")));
        auto engine = std::make_unique<FakeSpeechEngine>();
        engine->voices = {
            { QStringLiteral("en-1"), QStringLiteral("Ada"), QStringLiteral("en-US"), 1 },
            { QStringLiteral("tr-1"), QStringLiteral("Ayla"), QStringLiteral("tr-TR"), 1 },
        };
        // The engine is about to be moved into the service, so its address is kept first. The
        // pointer is valid for as long as the service owns the engine.
        fake = engine.get();
        service = std::make_unique<SpeechReaderService>(std::move(engine), bus.get());
        service->setOnLiveTileUpdate([this](bool active, double progress, const QString& title) {
            owner.append(OwnerCall { active, progress, title });
        });
    }

    // Applies the events the engine sent (they travel as main-thread tasks).
    static void deliver() { QCoreApplication::sendPostedEvents(); }

    // Reads the tile back from the bus, as another reader of it would, and gives nothing if no
    // tile is published.
    std::optional<PlimLiveActivityTile> tile() const
    {
        const auto tiles = bus->readLiveTiles(QDateTime::currentDateTimeUtc(), 3600);
        return tiles.isEmpty() ? std::nullopt : std::optional(tiles.first());
    }

    // Starts reading and then applies whatever the engine queued meanwhile, such as the late
    // cancel of an utterance this call replaced.
    void play(const QString& text, std::optional<double> rate = std::nullopt,
              PlimLanguage fallback = PlimLanguage::en, const QString& title = QStringLiteral("Article"))
    {
        service->play(itemID, title, text, rate, std::nullopt, fallback);
        deliver();
    }

    // Builds words of equal width so that positions can be worked out: word n starts at unit 9n
    // and is 8 units long. With the last blank trimmed, n words take 9n - 1 units, for example 539
    // for 60 words.
    QString longText(int words) const
    {
        QString text;
        for (int i = 0; i < words; ++i) {
            text += QStringLiteral("word%1 ").arg(i, 4, 10, QLatin1Char('0'));
        }
        return text.trimmed();
    }

    // The service is given a plain pointer to the bus. Members are destroyed in reverse order, so
    // declaring the bus first keeps it alive until the service is gone.
    std::unique_ptr<PlimSuiteTelemetryBus> bus;
    FakeSpeechEngine* fake = nullptr;
    std::unique_ptr<SpeechReaderService> service;
    QList<OwnerCall> owner;
    const QUuid itemID = QUuid::createUuid();
};

TEST(SpeechRateTest, MultipliersMapOntoTheEngineScale)
{
    const struct {
        double multiplier;
        float rate;
        int wordsPerMinute;
    } cases[] = {
        { 0.75, 0.445f, 131 }, { 1.0, 0.5f, 175 }, { 1.25, 0.555f, 219 }, { 1.5, 0.61f, 263 },
        { 2.0, 0.72f, 350 },   { 0.5, 0.445f, 131 }, { 3.0, 0.72f, 350 }, { std::nan(""), 0.445f, 131 },
    };
    for (const auto& c : cases) {
        const float rate = SpeechReaderService::avSpeechRate(c.multiplier);
        EXPECT_NEAR(rate, c.rate, 1e-6) << c.multiplier;
        EXPECT_EQ(ESpeakSpeechEngine::wordsPerMinute(rate), c.wordsPerMinute) << c.multiplier;
    }
    // The ends of the engine scale lie outside what the multipliers can reach, and there the speed
    // is held at 80 and 450.
    EXPECT_EQ(ESpeakSpeechEngine::wordsPerMinute(0.0f), 80);
    EXPECT_EQ(ESpeakSpeechEngine::wordsPerMinute(1.0f), 450);
}

// Equal quality falls back to the name, so Ahmet precedes Yelda. Names compare without regard to
// case and with digits read as numbers: voice9 comes before voice10, and both come before Zoe. The
// German voice is dropped although its quality is as high as Bob's.
TEST(SpeechVoiceTest, TurkishFirstThenQualityThenNameAndNoOtherLanguages)
{
    FakeSpeechEngine engine;
    engine.voices = {
        { "de1", "Hans", "de-DE", 3 },     { "en1", "Zoe", "en-US", 1 },   { "en2", "Ada", "en-GB", 2 },
        { "tr1", "Yelda", "tr-TR", 1 },    { "en3", "Bob", "en-US", 3 },   { "tr2", "Ahmet", "tr-TR", 1 },
        { "en4", "voice10", "en-US", 1 },  { "en5", "voice9", "en-US", 1 },
    };
    QStringList order;
    for (const SpeechVoiceOption& voice : SpeechReaderService::discoverInstalledVoices(engine)) {
        order.append(voice.id);
    }
    EXPECT_EQ(order, (QStringList { "tr2", "tr1", "en3", "en2", "en5", "en4", "en1" }));

    // With neither Turkish nor English installed, filtering would leave an empty list, so the
    // filter gives way.
    engine.voices = { { "de2", "Zara", "de-DE", 1 }, { "de1", "Anna", "de-AT", 1 } };
    EXPECT_EQ(SpeechReaderService::discoverInstalledVoices(engine).size(), 2) << "only German: every voice";

    // The star begins at quality 2. The language shown is the part before the dash in capitals; a
    // code with nothing before the dash is shown as it stands.
    EXPECT_EQ((SpeechVoiceOption { "x", "Ada", "en-GB", 2 }).displayName(), QStringLiteral("Ada (EN) ★"));
    EXPECT_EQ((SpeechVoiceOption { "x", "Bob", "en-US", 3 }).displayName(), QStringLiteral("Bob (EN) ★"));
    EXPECT_EQ((SpeechVoiceOption { "x", "Eve", "tr", 1 }).displayName(), QStringLiteral("Eve (TR)"));
    EXPECT_EQ((SpeechVoiceOption { "x", "Odd", "-", 1 }).displayName(), QStringLiteral("Odd (-)"));
}

// Blanks around the text are removed before it reaches the engine, so the positions in later word
// events count from the first real character.
TEST_F(SpeechReaderServiceTest, PlayStartsFromTheBeginningAndPublishesATile)
{
    const QString text = QStringLiteral("  ") + longText(40) + QStringLiteral("\n");
    play(text, 1.5, PlimLanguage::en, QStringLiteral("A very long title that goes on and on past forty-four"));
    EXPECT_TRUE(service->isSpeaking());
    EXPECT_FALSE(service->isPaused());
    EXPECT_EQ(service->progress(), 0.0);
    EXPECT_EQ(service->rateMultiplier(), 1.5);
    EXPECT_EQ(service->currentItemID(), itemID);
    // Ten words with their blanks fill exactly 90 units, so the cut falls between words and
    // nothing has to be taken back.
    EXPECT_EQ(service->activeSnippet(), longText(40).left(90));
    ASSERT_EQ(fake->calls.size(), 1);
    EXPECT_EQ(fake->lastUtterance().text, longText(40));
    EXPECT_NEAR(fake->lastUtterance().rate, 0.61f, 1e-6);
    EXPECT_DOUBLE_EQ(fake->lastUtterance().preUtteranceDelaySeconds, 0.05);

    const auto published = tile();
    ASSERT_TRUE(published);
    EXPECT_EQ(published->titleEN, QStringLiteral("Reading Aloud"));
    EXPECT_EQ(published->titleTR, QStringLiteral("Sesli Okunuyor"));
    EXPECT_EQ(published->primaryMetric, QStringLiteral("0% · 1.5×"));
    // The title is cut to 44 characters without an ellipsis.
    EXPECT_EQ(published->secondaryMetric, QStringLiteral("A very long title that goes on and on past f"));
    EXPECT_EQ(published->symbolName, QStringLiteral("speaker.wave.2.fill"));
    EXPECT_EQ(published->tone, PlimLiveActivityTile::Tone::active);
    EXPECT_EQ(published->priority, 68);
    ASSERT_EQ(owner.size(), 1);
    EXPECT_TRUE(owner[0].isActive);

    // A blank text changes nothing and publishes nothing.
    play(QStringLiteral(" \n\t "));
    // The call count stays at one, so the blank text did not even stop the utterance already being
    // read.
    EXPECT_EQ(fake->calls.size(), 1);
    EXPECT_EQ(owner.size(), 1);
    EXPECT_TRUE(service->isSpeaking());
}

// Values passed to play or to the rate method are limited to 0.75 to 2.0, so what the service
// reports is the speed really in use.
TEST_F(SpeechReaderServiceTest, RatesAreClampedWhenTheServiceSetsThem)
{
    play(QStringLiteral("Hello"), 0.5);
    EXPECT_EQ(service->rateMultiplier(), 0.75);
    play(QStringLiteral("Hello"), 3.0);
    EXPECT_EQ(service->rateMultiplier(), 2.0);
    service->setRateMultiplier(0.1, false);
    EXPECT_EQ(service->rateMultiplier(), 0.75);
    service->setRateMultiplierValue(0.5); // the owner's plain assignment
    EXPECT_EQ(service->rateMultiplier(), 0.5);
    // The plain assignment above stored 0.5 unchanged. The limit is applied again when the engine
    // rate is worked out, so the engine still gets the rate for 0.75.
    play(QStringLiteral("Hello"));
    EXPECT_NEAR(fake->lastUtterance().rate, SpeechReaderService::avSpeechRate(0.75), 1e-6);
}

// An installed selected voice wins even over Turkish letters. Otherwise Turkish letters near the
// start pick Turkish, and failing that the fallback language decides. In the long texts the "ğ"
// sits at index 501, too late to count, so the same text gets either voice depending on the
// fallback.
TEST_F(SpeechReaderServiceTest, VoiceIsChosenBySelectionThenTurkishLettersThenFallback)
{
    const QString englishPrefix = QString(500, QLatin1Char('a'));
    const struct {
        QString text;
        std::optional<QString> selected;
        PlimLanguage fallback;
        std::optional<QString> voice;
    } cases[] = {
        { QStringLiteral("Merhaba dünya"), std::nullopt, PlimLanguage::en, QStringLiteral("tr-1") },
        { QStringLiteral("Hello world"), std::nullopt, PlimLanguage::en, QStringLiteral("en-1") },
        { QStringLiteral("Hello world"), std::nullopt, PlimLanguage::tr, QStringLiteral("tr-1") },
        { englishPrefix + QStringLiteral(" ğ"), std::nullopt, PlimLanguage::en, QStringLiteral("en-1") },
        { englishPrefix + QStringLiteral(" ğ"), std::nullopt, PlimLanguage::tr, QStringLiteral("tr-1") },
        { QStringLiteral("Merhaba dünya"), QStringLiteral("en-1"), PlimLanguage::en, QStringLiteral("en-1") },
        { QStringLiteral("Hello"), QStringLiteral("missing"), PlimLanguage::en, QStringLiteral("en-1") },
    };
    for (const auto& c : cases) {
        service->setSelectedVoiceIdentifier(c.selected);
        play(c.text, std::nullopt, c.fallback);
        EXPECT_EQ(fake->lastUtterance().voiceIdentifier, c.voice) << c.text.right(20).toStdString();
        EXPECT_EQ(service->selectedVoiceIdentifier(), c.selected) << "the fallback never changes the selection";
    }
    // No voice for the language at all: the engine's default voice.
    fake->voices.clear();
    // The selection is still "missing" from the last row, so neither it nor any language match can
    // supply a voice.
    play(QStringLiteral("Hello"));
    EXPECT_FALSE(fake->lastUtterance().voiceIdentifier.has_value());
}

// Progress is the end of the spoken word divided by the text length. The caption moves with each
// range inside the text, but tiles are limited to steps of 5 % so that the bus and the owner are
// not called for every word.
TEST_F(SpeechReaderServiceTest, WordEventsMoveProgressSnippetAndTilesByBucket)
{
    const QString text = longText(60);
    play(text);
    fake->sendStart();
    deliver();
    const qsizetype tilesBefore = owner.size();

    // Words of 9 units ("word0000 "): a window edge inside a word moves to the word's edge.
    fake->sendRange(5, 4);
    deliver();
    // The window is 0 to 110, and 110 lies inside the word at 108, so the caption goes back to the
    // end of the previous word at 107.
    EXPECT_EQ(service->activeSnippet(), text.left(107)) << "near the start the window starts at 0";
    EXPECT_EQ(owner.size(), tilesBefore + 1) << "the first range always publishes";

    // These ranges end at 14 and 19 of 539 units, about 2.6 % and 3.5 %, still in the same step as
    // the first range.
    fake->sendRange(10, 4);
    fake->sendRange(15, 4);
    deliver();
    EXPECT_EQ(owner.size(), tilesBefore + 1) << "one tile per 5 % step";

    fake->sendRange(200, 8);
    deliver();
    // The window would start 18 units before the word, at 182, and moves on to the word at 189.
    // Its 110 units are counted from there: 299 lies inside the word at 297, so the end goes back
    // to 296, which leaves 107 units.
    const QString around200 = text.mid(189, 107); // 182 and 292 fall inside words
    EXPECT_EQ(service->activeSnippet(), around200);
    EXPECT_NEAR(service->progress(), 208.0 / text.size(), 1e-12);
    EXPECT_EQ(owner.size(), tilesBefore + 2);
    // 208 of 539 units is 38.6 %, shown as 39%. A whole multiplier is written without decimals.
    EXPECT_EQ(tile()->primaryMetric, QString::number(std::lround(20800.0 / text.size())) + QStringLiteral("% · 1×"));

    fake->sendRange(5000, 3); // beyond the text: progress capped, snippet kept
    deliver();
    EXPECT_EQ(service->progress(), 1.0);
    EXPECT_EQ(service->activeSnippet(), around200);

    fake->sendFinish();
    deliver();
    EXPECT_FALSE(service->isSpeaking());
    EXPECT_EQ(service->progress(), 1.0);
    EXPECT_EQ(service->activeSnippet(), around200) << "finishing keeps the last snippet";
    EXPECT_FALSE(owner.last().isActive);
    EXPECT_EQ(owner.last().progress, 1.0);
}

// The range ends at 0, which would give no progress; a zero length has to count as at least one
// unit for this to reach 1 of 1.
TEST_F(SpeechReaderServiceTest, OneCharacterTextAndZeroLengthRange)
{
    play(QStringLiteral("A"));
    fake->sendRange(0, 0);
    deliver();
    EXPECT_EQ(service->progress(), 1.0);
}

// An engine cancel ends reading but leaves progress where it was, here 56 of 179 units. The
// service's own stop clears progress and caption at once, without waiting for an engine event.
TEST_F(SpeechReaderServiceTest, CancelKeepsProgressAndStopResetsIt)
{
    play(longText(20));
    fake->sendStart();
    fake->sendRange(50, 6);
    fake->sendCancel();
    deliver();
    EXPECT_FALSE(service->isSpeaking());
    EXPECT_NEAR(service->progress(), 56.0 / longText(20).size(), 1e-12);
    EXPECT_FALSE(owner.last().isActive);

    play(longText(20));
    fake->sendStart();
    fake->sendRange(50, 6);
    deliver();
    // Marks the place in the list where the first callback caused by stop() will land, so that
    // call is checked even if others follow.
    const qsizetype before = owner.size();
    service->stop();
    EXPECT_FALSE(service->isSpeaking());
    EXPECT_EQ(service->progress(), 0.0);
    EXPECT_EQ(service->activeSnippet(), QString());
    ASSERT_GT(owner.size(), before);
    EXPECT_FALSE(owner[before].isActive);
    EXPECT_EQ(owner[before].progress, 0.0);
    EXPECT_EQ(owner[before].title, QStringLiteral("Article"));
    // The title outlives the stop, so the closing callback can still name what was being read.
    EXPECT_EQ(service->currentTitle(), QStringLiteral("Article"));
}

// Events carry the number of their utterance, and the service must drop those that do not match
// the current one. Without that check, the late cancel of the first text would end the second.
TEST_F(SpeechReaderServiceTest, EventsOfAReplacedUtteranceNeverMoveTheNewOne)
{
    const QString first = longText(50);
    play(first);
    // Must be read before the second play, after which the engine's current utterance is the new
    // one.
    const quint64 old = fake->currentUtterance();
    fake->sendStart();
    fake->sendRange(100, 8);
    deliver();

    // A second text replaces the first: the engine stops it (its cancel comes later).
    play(QStringLiteral("Second text, short."));
    EXPECT_EQ(fake->calls[1].kind, FakeSpeechEngine::Call::stop) << "the old utterance was stopped first";
    EXPECT_TRUE(service->isSpeaking()) << "its late cancel does not end the new one";
    EXPECT_TRUE(owner.last().isActive);
    fake->sendStart();
    deliver();
    EXPECT_TRUE(service->isSpeaking());

    // Late events of the old utterance: ignored.
    fake->sendRange(400, 8, old);
    fake->sendFinish(old);
    fake->sendPause(old);
    deliver();
    EXPECT_TRUE(service->isSpeaking());
    EXPECT_FALSE(service->isPaused());
    // Had the old range at 400 been applied to this 19-unit text, progress would have jumped to
    // its cap of 1.
    EXPECT_EQ(service->progress(), 0.0);
    EXPECT_EQ(service->activeSnippet(), QStringLiteral("Second text, short."));

    fake->sendRange(7, 4);
    deliver();
    EXPECT_NEAR(service->progress(), 11.0 / 19.0, 1e-12);
}

// Text without blanks offers no word edge to move to, so the window falls back to plain positions.
// These must still not cut an emoji in half, because a lone surrogate is not valid text.
TEST_F(SpeechReaderServiceTest, SnippetNeverSplitsASurrogatePair)
{
    // An emoji (two UTF-16 units) placed where both window edges fall into it.
    const QString emoji = QString::fromUtf8("😀");
    QString text = QString(11, QLatin1Char('x')) + emoji + QString(200, QLatin1Char('y'));
    // location 30: window starts at 12 (the emoji's low surrogate).
    play(text);
    fake->sendRange(30, 1);
    deliver();
    const QString snippet = service->activeSnippet();
    ASSERT_FALSE(snippet.isEmpty());
    EXPECT_FALSE(snippet.front().isLowSurrogate());
    EXPECT_FALSE(snippet.back().isHighSurrogate());

    // The window would include unit 109 but not 110. The emoji is left out completely and the
    // caption keeps the 109 units before it.
    text = QString(100, QLatin1Char('x')) + QString(9, QLatin1Char('z')) + emoji + QString(50, QLatin1Char('y'));
    play(text);
    fake->sendRange(18, 1); // window 0..110 ends between the surrogates (units 109 and 110)
    deliver();
    EXPECT_FALSE(service->activeSnippet().back().isHighSurrogate());
    EXPECT_EQ(service->activeSnippet(), text.left(109));
}

// Where a caption ends: every word the window shows is whole, and the spoken word is in
// it, for every word of texts in both languages, with line breaks, runs of blanks and
// punctuation stuck to words.
TEST(SpeechCaptionTest, CaptionWindowsStartAndEndOnWordEdges)
{
    const QStringList texts = {
        QStringLiteral("Loomings. Call me Ishmael. Some years ago, never mind how long precisely, having little or no "
                       "money in my purse, and nothing particular to interest me on shore, I thought I would sail about a "
                       "little and see the watery part of the world."),
        QStringLiteral("Çarşamba günü İstanbul'da yağmur yağdı; öğleden sonra güneş açtı ve şehrin üzerinde büyük bir "
                       "gökkuşağı belirdi. Akşamüstü vapurla karşıya geçtik, martılar peşimizden ayrılmadı."),
        QStringLiteral("First line of the chapter\nSecond   line,\tafter a tab\n\nA new paragraph with \"quoted words\" "
                       "and (brackets) — dashes — and numbers like 1,234.56 that run on for a while longer."),
        QStringLiteral("Emoji 😀 between words 🇹🇷 and flags, then café naïve résumé coöperate with accents to the end of it."),
    };
    for (const QString& text : texts) {
        // Captions show line breaks as blanks. The replacement is one for one, so positions in the
        // flat text match those in the original.
        QString flat = text;
        flat.replace(u'\n', u' ');
        for (qsizetype location = 0; location < text.size(); ++location) {
            if (text.at(location).isSpace() || (location > 0 && !text.at(location - 1).isSpace()))
                continue; // word starts only, as the engine reports them
            // The length runs to the next blank, so punctuation attached to a word belongs to it
            // and has to be shown with it.
            qsizetype length = 0;
            while (location + length < text.size() && !text.at(location + length).isSpace())
                ++length;
            const QString caption = SpeechReaderService::captionWindow(text, location, length);
            SCOPED_TRACE(QStringLiteral("word at %1 of \"%2…\": \"%3\"").arg(location).arg(text.left(20), caption).toStdString());
            ASSERT_FALSE(caption.isEmpty());
            EXPECT_LE(caption.size(), 110);
            // Searching from shortly before the word, not from the start of the text, keeps an
            // equal passage further back from being taken for this caption.
            const qsizetype at = flat.indexOf(caption, std::max<qsizetype>(0, location - 130));
            ASSERT_GE(at, 0);
            EXPECT_LE(at, location) << "the spoken word is shown";
            EXPECT_GE(at + caption.size(), location + length) << "the spoken word is shown whole";
            EXPECT_TRUE(at == 0 || flat.at(at - 1).isSpace()) << "starts with a whole word";
            EXPECT_TRUE(at + caption.size() == flat.size() || flat.at(at + caption.size()).isSpace())
                << "ends with a whole word";
        }
    }

    // In the first row the window would start at 38 - 18 = 20, inside "Ishmael.", and moves to
    // "Some" at 27. Counting 110 from there gives 137, inside "to", so the caption ends after
    // "particular" at 135. Near the end of the text the window simply becomes shorter; its start
    // is not pulled back to fill it.
    const struct {
        const char* name;
        QString text;
        qint64 location;
        qint64 length;
        QString caption;
    } cases[] = {
        { "a start inside a word (Ishmael) moves to the next word", texts[0], 38, 4,
          QStringLiteral("Some years ago, never mind how long precisely, having little or no money in my purse, and "
                         "nothing particular") },
        { "at the text's start nothing moves", texts[0], 0, 8,
          QStringLiteral("Loomings. Call me Ishmael. Some years ago, never mind how long precisely, having little or no "
                         "money in my") },
        { "Turkish letters", texts[1], 33, 6,
          QStringLiteral("yağmur yağdı; öğleden sonra güneş açtı ve şehrin üzerinde büyük bir gökkuşağı belirdi. "
                         "Akşamüstü vapurla") },
        { "near the end the window ends with the text", texts[0], texts[0].size() - 6, 6,
          QStringLiteral("part of the world.") },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SpeechReaderService::captionWindow(c.text, c.location, c.length), c.caption) << c.name;
    }
    // Outside the text: no caption.
    EXPECT_EQ(SpeechReaderService::captionWindow(texts[0], -1, 3), QString());
    // A location equal to the text size is already outside, since no character stands there.
    EXPECT_EQ(SpeechReaderService::captionWindow(texts[0], texts[0].size(), 3), QString());
}

// The caption before the first word event: the first 90 characters, back to the last whole
// word; a text that fits, or one word longer than that, is taken as it comes.
TEST(SpeechCaptionTest, OpeningCaptionEndsWithAWholeWord)
{
    // With no blank to go back to, keeping to whole words would leave nothing, so the caption is a
    // plain cut at 90.
    const QString longWord = QString(200, QLatin1Char('x'));
    const struct {
        QString text;
        QString caption;
    } cases[] = {
        { QStringLiteral("Short text."), QStringLiteral("Short text.") },
        { QStringLiteral("Loomings. Call me Ishmael. Some years ago, never mind how long precisely, having hardly any "
                         "money in my purse."),
          QStringLiteral("Loomings. Call me Ishmael. Some years ago, never mind how long precisely, having hardly") },
        { QStringLiteral("Çarşamba günü İstanbul'da yağmur yağdı; öğleden sonra güneş açtı ve şehrin üzerinde gökkuşağı "
                         "belirdi."),
          QStringLiteral("Çarşamba günü İstanbul'da yağmur yağdı; öğleden sonra güneş açtı ve şehrin üzerinde") },
        { longWord, longWord.left(90) },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SpeechReaderService::openingCaption(c.text), c.caption) << c.text.toStdString();
    }
}

// No sound output: the service stops at once, shows no words and no progress, tells its
// owner reading is over, and says why until the next play or stop.
TEST_F(SpeechReaderServiceTest, WithoutSoundOutputNothingPretendsToPlay)
{
    const QString text = longText(30);
    play(text);
    EXPECT_TRUE(service->isSpeaking());
    EXPECT_FALSE(service->audioOutputUnavailable());
    const qsizetype before = owner.size();
    // The connection is made after play, so the list records just the progress signals that the
    // failure itself might cause.
    QList<double> progressSeen;
    QObject::connect(service.get(), &SpeechReaderService::progressChanged, [&] { progressSeen.append(service->progress()); });

    // Both events are queued before either is applied. The first already ends the reading, and the
    // cancel behind it must not report a second end to the owner.
    fake->sendNoAudioOutput();
    fake->sendCancel();
    deliver();
    EXPECT_TRUE(service->audioOutputUnavailable());
    EXPECT_FALSE(service->isSpeaking());
    EXPECT_FALSE(service->isPaused());
    EXPECT_EQ(service->progress(), 0.0);
    EXPECT_EQ(service->activeSnippet(), QString());
    EXPECT_TRUE(progressSeen.isEmpty());
    ASSERT_EQ(owner.size(), before + 1) << "the owner hears of the end once";
    EXPECT_FALSE(owner.last().isActive);
    EXPECT_EQ(owner.last().progress, 0.0);

    // The next play tries again.
    play(text);
    EXPECT_FALSE(service->audioOutputUnavailable());
    EXPECT_TRUE(service->isSpeaking());
    fake->sendNoAudioOutput();
    deliver();
    EXPECT_TRUE(service->audioOutputUnavailable());
    // Reading has already ended here, yet stop still has an effect: it clears the message about
    // missing sound output.
    service->stop();
    EXPECT_FALSE(service->audioOutputUnavailable());
}

// Pause, resume and toggle change the service's state directly, so no deliver() is needed between
// a call and its check. When nothing is being read, they must not reach the engine.
TEST_F(SpeechReaderServiceTest, PauseResumeAndToggle)
{
    service->pause(); // idle: nothing
    service->togglePlayPause();
    EXPECT_TRUE(fake->calls.isEmpty());

    play(longText(10), 1.25);
    service->pause();
    EXPECT_TRUE(service->isPaused());
    EXPECT_EQ(fake->calls.last().kind, FakeSpeechEngine::Call::pause);
    auto published = tile();
    ASSERT_TRUE(published);
    EXPECT_EQ(published->titleEN, QStringLiteral("Read-Aloud Paused"));
    EXPECT_EQ(published->titleTR, QStringLiteral("Sesli Okuma Duraklatıldı"));
    EXPECT_EQ(published->symbolName, QStringLiteral("pause.circle.fill"));
    EXPECT_EQ(published->tone, PlimLiveActivityTile::Tone::warning);
    EXPECT_EQ(published->priority, 48);
    // A pause counts as inactive for the owner, although the tile stays on the bus with its paused
    // wording and a lower priority.
    EXPECT_FALSE(owner.last().isActive);

    service->togglePlayPause();
    EXPECT_FALSE(service->isPaused());
    EXPECT_EQ(fake->calls.last().kind, FakeSpeechEngine::Call::resume);
    EXPECT_EQ(tile()->titleEN, QStringLiteral("Reading Aloud"));
    service->togglePlayPause();
    EXPECT_TRUE(service->isPaused());
    service->resume();
    EXPECT_FALSE(service->isPaused());
}

// A changed speed is applied by starting a new utterance with the whole text, so progress returns
// to 0 instead of continuing at the word reached.
TEST_F(SpeechReaderServiceTest, NewSpeedRestartsFromTheBeginningAndKeepsAPause)
{
    service->setRateMultiplier(1.25, true); // idle: only stored
    EXPECT_EQ(service->rateMultiplier(), 1.25);
    EXPECT_TRUE(fake->calls.isEmpty());

    const QString text = longText(30);
    play(text);
    fake->sendStart();
    fake->sendRange(120, 8);
    deliver();
    service->pause();
    // The change arrives during a pause. The new utterance is spoken and then paused again, which
    // is why the last engine command must be a pause; otherwise choosing a speed would start the
    // sound again.
    service->setRateMultiplier(1.5, true);
    deliver();
    EXPECT_EQ(fake->lastUtterance().text, text);
    EXPECT_NEAR(fake->lastUtterance().rate, 0.61f, 1e-6);
    EXPECT_TRUE(service->isPaused());
    EXPECT_EQ(fake->calls.last().kind, FakeSpeechEngine::Call::pause);
    EXPECT_EQ(service->progress(), 0.0);
    const auto published = tile();
    ASSERT_TRUE(published);
    EXPECT_EQ(published->titleEN, QStringLiteral("Read-Aloud Paused"));
    EXPECT_EQ(published->primaryMetric, QStringLiteral("0% · 1.5×"));
}

// The text has 100 units, so the range ending at 42 gives exactly 42 %. The speed keeps just the
// decimals it needs: 0.75× here, against 1.5× and 1× in other tests.
TEST_F(SpeechReaderServiceTest, TileMetricsRoundAndFormatTheSpeed)
{
    play(QString(100, QLatin1Char('a')), 0.75, PlimLanguage::en, QString());
    fake->sendRange(41, 1); // 42 %
    deliver();
    const auto published = tile();
    ASSERT_TRUE(published);
    EXPECT_EQ(published->primaryMetric, QStringLiteral("42% · 0.75×"));
    // An empty title leaves the field absent, which a reader of the tile can tell from an empty
    // line.
    EXPECT_FALSE(published->secondaryMetric.has_value()) << "no title, no second line";
    ASSERT_TRUE(published->progress.has_value());
    EXPECT_NEAR(*published->progress, 0.42, 1e-12);
}

} // namespace
