/*
 * Reads one text at a time aloud through a speech engine and mirrors its state into values that
 * signal their changes, a live tile on the bus and an optional callback. play() sets up the state,
 * starts the engine and keeps the utterance's number. Engine events are queued to the main thread,
 * where handleEvent() drops those with another number and lets the rest move progress, snippet and
 * flags. User calls and events both change these values through assign(), so a repeated value
 * emits no signal.
 */
#include "SpeechReaderService.h"

#include "ESpeakSpeechEngine.h"
#include "PlimLiveActivityTile.h"
#include "PlimNaturalOrder.h"
#include "PlimSuiteTelemetryBus.h"
#include "PlimTextUtils.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace {

double clampedMultiplier(double multiplier)
{
    // IEEE maxNum/minNum: NaN becomes the lower bound.
    return std::fmin(std::fmax(multiplier, SpeechReaderService::minimumMultiplier),
                     SpeechReaderService::maximumMultiplier);
}

// A prefix test that ignores case, so "tr" and "TR-tr" both pass.
bool isTurkishVoice(const SpeechVoiceOption& voice)
{
    return voice.language.toLower().startsWith(QStringLiteral("tr"));
}

// The lead and the window count UTF-16 code units, as the engine's word ranges do; the other two
// count whole characters for graphemePrefix().
constexpr qint64 snippetLeadUnits = 18;
constexpr qint64 snippetWindowUnits = 110;
constexpr qsizetype initialSnippetCharacters = 90;
constexpr qsizetype languageSampleCharacters = 500;

} // namespace

// A voice named Ada with language "en-us" and rank 2 reads "Ada (EN) ★". A language with no parts,
// such as an empty one, is shown as it stands.
QString SpeechVoiceOption::displayName() const
{
    const QStringList parts = language.split(QLatin1Char('-'), Qt::SkipEmptyParts);
    const QString tag = parts.isEmpty() ? language : parts.first().toUpper();
    return name + QStringLiteral(" (") + tag + QStringLiteral(")") + (qualityRank > 1 ? QStringLiteral(" ★") : QString());
}

SpeechReaderService::SpeechReaderService(std::unique_ptr<SpeechEngine> engine, PlimSuiteTelemetryBus* telemetryBus,
                                         QObject* parent)
    : QObject(parent)
    , m_engine(engine ? std::move(engine) : std::make_unique<ESpeakSpeechEngine>())
    , m_bus(telemetryBus ? telemetryBus : &PlimSuiteTelemetryBus::shared())
{
    // The voices are read once here; later installs appear only after refreshVoices().
    m_availableVoices = discoverInstalledVoices(*m_engine);
    // Events may arrive on any thread: each becomes a main-thread task that holds the
    // service weakly, applied in arrival order.
    QPointer<SpeechReaderService> self(this);
    m_engine->setEventHandler([self](const SpeechEngine::Event& event) {
        // Without an application object there is no main thread queue to post to, so the event is
        // dropped.
        QCoreApplication* application = QCoreApplication::instance();
        if (!application) {
            return;
        }
        // The application is the context object because the service may already be gone when
        // another thread gets here; the weak pointer is tested only inside the task. The call is
        // queued even on the main thread, so no event is handled inside speak(), before play() has
        // stored the utterance number it returns.
        QMetaObject::invokeMethod(
            application,
            [self, event] {
                if (self) {
                    self->handleEvent(event);
                }
            },
            Qt::QueuedConnection);
    });
}

SpeechReaderService::~SpeechReaderService()
{
    // Detaches the engine before the members go away. Tasks that are already queued find the weak
    // pointer null and do nothing.
    m_engine->setEventHandler({});
}

// Stores a published value and tells observers, only when it changed.
template <typename T>
void SpeechReaderService::assign(T& field, const T& value, void (SpeechReaderService::*changed)())
{
    if (field != value) {
        // Stored before the signal goes out, so an observer that reads the property back sees the
        // new value.
        field = value;
        emit(this->*changed)();
    }
}

// Stores the value unchecked; play() and setRateMultiplier() clamp it first.
void SpeechReaderService::setRateMultiplierValue(double multiplier)
{
    assign(m_rateMultiplier, multiplier, &SpeechReaderService::rateMultiplierChanged);
}

void SpeechReaderService::setSelectedVoiceIdentifier(const std::optional<QString>& identifier)
{
    assign(m_selectedVoiceIdentifier, identifier, &SpeechReaderService::selectedVoiceIdentifierChanged);
}

void SpeechReaderService::setSpeaking(bool value)
{
    assign(m_isSpeaking, value, &SpeechReaderService::isSpeakingChanged);
}

void SpeechReaderService::setPaused(bool value)
{
    assign(m_isPaused, value, &SpeechReaderService::isPausedChanged);
}

void SpeechReaderService::setProgress(double value)
{
    assign(m_progress, value, &SpeechReaderService::progressChanged);
}

void SpeechReaderService::setSnippet(const QString& value)
{
    assign(m_activeSnippet, value, &SpeechReaderService::activeSnippetChanged);
}

float SpeechReaderService::avSpeechRate(double multiplier)
{
    const double delta = multiplier >= minimumMultiplier ? (std::fmin(multiplier, maximumMultiplier) - 1.0) * 0.22
                                                         : -0.055;
    double rate = double(SpeechEngine::defaultRate) + delta;
    if (rate < double(SpeechEngine::minimumRate)) {
        rate = double(SpeechEngine::minimumRate);
    }
    return rate < double(SpeechEngine::maximumRate) ? float(rate) : SpeechEngine::maximumRate;
}

QList<SpeechVoiceOption> SpeechReaderService::discoverInstalledVoices(const SpeechEngine& engine)
{
    const QList<SpeechEngineVoice> installed = engine.installedVoices();
    QList<SpeechVoiceOption> voices;
    for (const SpeechEngineVoice& voice : installed) {
        const QString language = voice.language.toLower();
        if (language.startsWith(QStringLiteral("tr")) || language.startsWith(QStringLiteral("en"))) {
            voices.append(SpeechVoiceOption { voice.identifier, voice.name, voice.language, voice.qualityRank });
        }
    }
    // With no Turkish or English voice installed, every voice is offered, so the list is empty
    // only when the engine has none.
    if (voices.isEmpty()) {
        for (const SpeechEngineVoice& voice : installed) {
            voices.append(SpeechVoiceOption { voice.identifier, voice.name, voice.language, voice.qualityRank });
        }
    }
    // Turkish voices come first, then higher quality, then names in natural order. A Turkish voice
    // of rank 1 therefore stands before an English one of rank 3.
    std::stable_sort(voices.begin(), voices.end(), [](const SpeechVoiceOption& a, const SpeechVoiceOption& b) {
        if (isTurkishVoice(a) != isTurkishVoice(b)) {
            return isTurkishVoice(a);
        }
        if (a.qualityRank != b.qualityRank) {
            return a.qualityRank > b.qualityRank;
        }
        return PlimNaturalOrder::compare(a.name, b.name) < 0;
    });
    return voices;
}

void SpeechReaderService::refreshVoices()
{
    assign(m_availableVoices, discoverInstalledVoices(*m_engine), &SpeechReaderService::availableVoicesChanged);
}

void SpeechReaderService::play(const QUuid& itemID, const QString& title, const QString& text,
                               std::optional<double> rate, const std::optional<QString>& voiceIdentifier,
                               PlimLanguage fallbackLanguage)
{
    const QString trimmed = PlimTextUtils::trimmedWhitespace(text);
    // Returns before anything is stopped, so blank text leaves a reading in progress untouched.
    if (trimmed.isEmpty()) {
        return;
    }
    // The cancel this causes carries the old utterance's number and is handled after play() has
    // stored the new one, so it cannot reset the state set up below.
    if (m_engine->isSpeaking() || m_engine->isPaused()) {
        m_engine->stopImmediately();
    }
    if (rate) {
        setRateMultiplierValue(clampedMultiplier(*rate));
    }
    // An absent voice means keep the present choice, so play() cannot be used to clear it.
    if (voiceIdentifier) {
        setSelectedVoiceIdentifier(voiceIdentifier);
    }
    // The trimmed text is both kept and spoken, because the positions in the engine's events index
    // into exactly this string.
    m_fullSpokenText = trimmed;
    m_totalCharacterCount = std::max<qint64>(trimmed.size(), 1);
    assign(m_currentItemID, std::optional<QUuid>(itemID), &SpeechReaderService::currentItemIDChanged);
    assign(m_currentTitle, title, &SpeechReaderService::currentTitleChanged);
    // Whether it can be heard now is found out again.
    assign(m_audioOutputUnavailable, false, &SpeechReaderService::audioOutputUnavailableChanged);
    setProgress(0);
    setSnippet(openingCaption(trimmed));
    // No real step is -1, so the first spoken word publishes a tile even at zero percent.
    m_lastPublishedProgressBucket = -1;

    SpeechUtterance utterance;
    utterance.text = trimmed;
    utterance.rate = avSpeechRate(m_rateMultiplier);
    utterance.pitchMultiplier = 1.0f;
    utterance.preUtteranceDelaySeconds = 0.05;
    // A chosen voice that is no longer installed is passed over for this utterance, but the choice
    // itself is kept.
    if (m_selectedVoiceIdentifier && m_engine->voiceWithIdentifier(*m_selectedVoiceIdentifier)) {
        utterance.voiceIdentifier = m_selectedVoiceIdentifier;
    } else {
        static const QString turkishLetters = QStringLiteral("çğıöşüÇĞİÖŞÜ");
        const QString sample = PlimTextUtils::graphemePrefix(trimmed, languageSampleCharacters);
        // One of these letters within the sample is enough. The fallback can only turn the choice
        // towards Turkish: plain ASCII text with a Turkish fallback is read by a Turkish voice,
        // and Turkish letters win over any other fallback.
        const bool turkish = std::any_of(sample.cbegin(), sample.cend(),
                                         [](QChar c) { return turkishLetters.contains(c); })
            || fallbackLanguage == PlimLanguage::tr;
        // With no voice for the language the identifier stays absent, which leaves the engine on
        // its default voice.
        if (const auto voice = m_engine->voiceForLanguage(turkish ? QStringLiteral("tr-TR") : QStringLiteral("en-US"))) {
            utterance.voiceIdentifier = voice->identifier;
        }
    }

    // Set without waiting for didStart, so observers see the reading begin at once.
    setSpeaking(true);
    setPaused(false);
    m_currentUtterance = m_engine->speak(utterance);
    publishAudioTile(true);
}

// The engine goes on to the next word boundary, but the state shows the pause immediately. The
// later didPause finds the flag already set and only publishes the tile again.
void SpeechReaderService::pauseSynthesizer()
{
    m_engine->pauseAtWordBoundary();
    setPaused(true);
    publishAudioTile(true);
}

void SpeechReaderService::pause()
{
    if (m_engine->isSpeaking() && !m_engine->isPaused()) {
        pauseSynthesizer();
    }
}

void SpeechReaderService::resume()
{
    // m_isPaused covers the time in which a pause was requested but the engine does not report it
    // yet.
    if (m_engine->isPaused() || m_isPaused) {
        m_engine->continueSpeaking();
        setPaused(false);
        publishAudioTile(true);
    }
}

void SpeechReaderService::togglePlayPause()
{
    // Paused is tested first because a paused engine also reports that it is speaking.
    if (m_engine->isPaused() || m_isPaused) {
        resume();
    } else if (m_engine->isSpeaking() || m_isSpeaking) {
        pause();
    }
}

// The utterance number is kept, so the engine's didCancel still reaches
// handleFinishedOrCancelled(), which then finds the state already cleared.
void SpeechReaderService::stop()
{
    if (m_engine->isSpeaking() || m_engine->isPaused()) {
        m_engine->stopImmediately();
    }
    clearReadingState();
    assign(m_audioOutputUnavailable, false, &SpeechReaderService::audioOutputUnavailableChanged);
    if (m_onLiveTileUpdate) {
        m_onLiveTileUpdate(false, 0, m_currentTitle);
    }
}

// Leaves the item, title and text in place; stop() and handleNoAudioOutput() still pass the title
// to the callback afterwards.
void SpeechReaderService::clearReadingState()
{
    setSpeaking(false);
    setPaused(false);
    setProgress(0);
    setSnippet(QString());
    m_lastPublishedProgressBucket = -1;
}

void SpeechReaderService::setRateMultiplier(double multiplier, bool restartIfPlaying)
{
    const double clamped = clampedMultiplier(multiplier);
    setRateMultiplierValue(clamped);
    // Without a restart the new rate is only stored, and it takes effect at the next play().
    if (!restartIfPlaying || !m_isSpeaking || !m_currentItemID || m_fullSpokenText.isEmpty()) {
        return;
    }
    // Must be read before play(), which resets the flag.
    const bool wasPaused = m_isPaused;
    // The rate is fixed when an utterance starts, so the text is spoken anew from its beginning.
    // The arguments refer to this object's own members, which works because play() copies the text
    // before it overwrites the stored one.
    play(*m_currentItemID, m_currentTitle, m_fullSpokenText, clamped, m_selectedVoiceIdentifier,
         PlimLanguage::current());
    if (wasPaused && m_engine->isSpeaking() && !m_engine->isPaused()) {
        pauseSynthesizer();
    }
}

void SpeechReaderService::handleEvent(const SpeechEngine::Event& event)
{
    // Events of a replaced utterance (its late words, its cancel) say nothing about the
    // text now being read: they never move the progress, the snippet or the state.
    if (event.utterance != m_currentUtterance) {
        return;
    }
    switch (event.type) {
    case SpeechEngine::EventType::didStart:
        setSpeaking(true);
        setPaused(false);
        publishAudioTile(true);
        break;
    case SpeechEngine::EventType::willSpeakRange:
        handleSpokenRange(event.location, event.length);
        break;
    case SpeechEngine::EventType::didPause:
        setPaused(true);
        publishAudioTile(true);
        break;
    case SpeechEngine::EventType::didContinue:
        setPaused(false);
        publishAudioTile(true);
        break;
    case SpeechEngine::EventType::didFinish:
    case SpeechEngine::EventType::didCancel:
        handleFinishedOrCancelled(event.type == SpeechEngine::EventType::didFinish);
        break;
    case SpeechEngine::EventType::noAudioOutput:
        handleNoAudioOutput();
        break;
    }
}

void SpeechReaderService::handleNoAudioOutput()
{
    // Nothing can be heard: reading has not begun, whatever play() set up. The state says
    // so instead of showing words and progress that no one hears; the cancel that ends the
    // utterance adds nothing.
    assign(m_audioOutputUnavailable, true, &SpeechReaderService::audioOutputUnavailableChanged);
    clearReadingState();
    if (m_onLiveTileUpdate) {
        m_onLiveTileUpdate(false, 0, m_currentTitle);
    }
}

void SpeechReaderService::handleSpokenRange(qint64 location, qint64 length)
{
    // An empty range counts as one unit. In a text of 200 units, a word at 50 with length 6 ends
    // at 56 and gives a progress of 0.28.
    const qint64 end = location + std::max<qint64>(length, 1);
    setProgress(std::clamp(double(std::min(end, m_totalCharacterCount)) / double(m_totalCharacterCount), 0.0, 1.0));

    // An empty window, as for a position outside the text, leaves the previous snippet on show.
    if (const QString window = captionWindow(m_fullSpokenText, location, length); !window.isEmpty()) {
        setSnippet(window);
    }

    // Progress is cut into steps of five percent, so the tile is not published for every word:
    // 0.28 * 20 is 5.6, which is step 5, and the next tile follows at 0.30.
    const int bucket = int(m_progress * 20);
    if (bucket != m_lastPublishedProgressBucket) {
        m_lastPublishedProgressBucket = bucket;
        publishAudioTile(false);
    }
}

// Cuts a line of context around the spoken word, from a little before it to at most the window's
// length, moving both ends to blanks where it can. For a word at 100 the start is 82; if that lies
// inside a word that ends at a blank at 85, the start becomes 86 and the stop 196, given enough
// text.
QString SpeechReaderService::captionWindow(const QString& text, qint64 location, qint64 length)
{
    const qint64 size = text.size();
    if (location < 0 || location >= size) {
        return {};
    }
    const auto blank = [&text](qint64 i) { return text.at(i).isSpace(); };
    qint64 start = location < snippetLeadUnits ? 0 : location - snippetLeadUnits;
    // A start inside a word moves on to the next word, at the latest the one being spoken.
    if (start > 0 && !blank(start - 1) && !blank(start)) {
        qint64 i = start;
        while (i < location && !blank(i)) {
            ++i;
        }
        // When no blank lies before the spoken word, the caption starts with that word itself.
        start = i < location ? i + 1 : location;
    }
    // The length is limited to what is left of the text, so stop never passes its end.
    qint64 stop = start + std::min(snippetWindowUnits, size - start);
    // An end inside a word moves back to the blank before it, keeping the spoken word.
    if (stop < size && stop > start && !blank(stop - 1) && !blank(stop)) {
        const qint64 spokenEnd = std::min(size, location + std::max<qint64>(length, 1));
        qint64 j = stop - 1;
        while (j >= spokenEnd && !blank(j)) {
            --j;
        }
        // j rests on a blank at or after the end of the spoken word, and stopping there leaves the
        // blank out.
        if (j >= spokenEnd) {
            stop = j;
        } else {
            // A word longer than the window: cut it, but never inside a character.
            if (text.at(stop - 1).isHighSurrogate() && text.at(stop).isLowSurrogate()) {
                --stop;
            }
            // Combining marks belong to the character before them, so the cut moves back past
            // them; start + 1 keeps at least one unit in the window.
            while (stop > start + 1 && text.at(stop).isMark()) {
                --stop;
            }
        }
    }
    QString window = text.mid(start, stop - start);
    // The caption is shown as running text, so line feeds inside it become spaces.
    window.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return PlimTextUtils::trimmedWhitespace(window);
}

QString SpeechReaderService::openingCaption(const QString& text)
{
    // Shortens the text to whole characters and then, if that cut a word in two, back to the blank
    // before it. If the last blank is at index 84, the caption keeps units 0 to 83.
    QString caption = PlimTextUtils::graphemePrefix(text, initialSnippetCharacters);
    const qsizetype cut = caption.size();
    // A word is cut only when there is text on both sides of the cut and neither neighbour is a
    // blank; otherwise the caption already ends cleanly.
    if (cut > 0 && cut < text.size() && !caption.at(cut - 1).isSpace() && !text.at(cut).isSpace()) {
        qsizetype blank = cut - 1;
        while (blank > 0 && !caption.at(blank).isSpace()) {
            --blank;
        }
        // One long word: the characters that fit.
        if (blank > 0) {
            caption.truncate(blank);
            // Several blanks in a row would otherwise leave some of them at the end.
            while (!caption.isEmpty() && caption.back().isSpace()) {
                caption.chop(1);
            }
        }
    }
    return caption;
}

void SpeechReaderService::handleFinishedOrCancelled(bool completed)
{
    // handleNoAudioOutput() has already cleared the state and told the callback. The next play()
    // resets this flag, so later utterances end in the normal way.
    if (m_audioOutputUnavailable) {
        return;
    }
    setSpeaking(false);
    setPaused(false);
    // The last spoken range may end short of the text, so a finished reading is set to full; a
    // cancelled one keeps the progress it had.
    if (completed) {
        setProgress(1.0);
    }
    if (m_onLiveTileUpdate) {
        m_onLiveTileUpdate(false, m_progress, m_currentTitle);
    }
}

// Builds the tile from the present state, so callers must update the flags and the progress first.
// Changes of state pass force as true, spoken words pass false.
void SpeechReaderService::publishAudioTile(bool force)
{
    const bool paused = m_isPaused;
    const QString percent = QString::number(std::lround(m_progress * 100));
    // Qt's number formatting ignores the process locale, so 1.5 never reads "1,5".
    const QString rate = QString::number(m_rateMultiplier, 'g', 2) + QChar(0x00D7);
    std::optional<QString> secondary;
    // An empty title leaves the secondary line absent instead of blank.
    if (!m_currentTitle.isEmpty()) {
        secondary = PlimTextUtils::graphemePrefix(m_currentTitle, 44);
    }
    const PlimLiveActivityTile tile(
        PlimSuiteApp::tavrel, QDateTime::currentDateTimeUtc(), std::int32_t(QCoreApplication::applicationPid()),
        paused ? QStringLiteral("Read-Aloud Paused") : QStringLiteral("Reading Aloud"),
        paused ? QStringLiteral("Sesli Okuma Duraklatıldı") : QStringLiteral("Sesli Okunuyor"),
        percent + QStringLiteral("% · ") + rate, secondary, m_progress,
        paused ? QStringLiteral("pause.circle.fill") : QStringLiteral("speaker.wave.2.fill"),
        paused ? PlimLiveActivityTile::Tone::warning : PlimLiveActivityTile::Tone::active, paused ? 48 : 68);
    m_bus->publishLiveTile(tile, force);
    if (m_onLiveTileUpdate) {
        // The callback hears true only while words are being read, so a pause reports false but
        // keeps its progress.
        m_onLiveTileUpdate(m_isSpeaking && !m_isPaused, m_progress, m_currentTitle);
    }
}
