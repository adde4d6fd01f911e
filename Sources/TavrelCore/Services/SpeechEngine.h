#pragma once

// The speech synthesizer the read-aloud service drives. Backends: ESpeakSpeechEngine
// (espeak-ng, the real one) and the tests' fake engine.

#include <QList>
#include <QString>

#include <functional>
#include <optional>

// One installed voice as the engine reports it.
struct SpeechEngineVoice {
    QString identifier;
    QString name;
    QString language; // language and region joined by a hyphen ("en-us", "tr")
    // 3 premium, 2 enhanced, 1 every other quality.
    int qualityRank = 1;

    bool operator==(const SpeechEngineVoice&) const = default;
};

// What to speak and how.
struct SpeechUtterance {
    QString text;
    // On the engine's rate scale: defaultRate is normal speed, minimumRate..maximumRate.
    float rate = 0.5f;
    float pitchMultiplier = 1.0f;
    double preUtteranceDelaySeconds = 0.0;
    // Absent: the engine's default voice.
    std::optional<QString> voiceIdentifier;
};

class SpeechEngine {
public:
    static constexpr float defaultRate = 0.5f;
    static constexpr float minimumRate = 0.0f;
    static constexpr float maximumRate = 1.0f;

    // The events of an utterance. `utterance` is the number speak() returned, so a listener
    // can tell the events of a replaced utterance from the current one's. noAudioOutput:
    // nothing could be heard (no sound device could be opened), so nothing is spoken; the
    // utterance then ends with didCancel.
    enum class EventType { didStart, willSpeakRange, didPause, didContinue, didFinish, didCancel, noAudioOutput };
    struct Event {
        EventType type = EventType::didStart;
        quint64 utterance = 0;
        // willSpeakRange: the word about to be spoken, in UTF-16 code units of the text.
        qint64 location = 0;
        qint64 length = 0;
    };
    // Called on any thread the engine likes; it must not call back into the engine.
    using EventHandler = std::function<void(const Event&)>;

    virtual ~SpeechEngine() = default;

    // Set once, before the first speak().
    virtual void setEventHandler(EventHandler handler) = 0;

    // Starts speaking (after the utterance's delay); returns the utterance's number.
    virtual quint64 speak(const SpeechUtterance& utterance) = 0;
    // Stops at once; the utterance ends with didCancel.
    virtual void stopImmediately() = 0;
    // Pauses at the next word boundary (didPause), to continue from the word being spoken.
    virtual void pauseAtWordBoundary() = 0;
    // Continues a paused utterance (didContinue).
    virtual void continueSpeaking() = 0;
    // An utterance is in progress (also while paused).
    virtual bool isSpeaking() const = 0;
    virtual bool isPaused() const = 0;

    virtual QList<SpeechEngineVoice> installedVoices() const = 0;
    virtual std::optional<SpeechEngineVoice> voiceWithIdentifier(const QString& identifier) const;
    // A voice for a language tag such as "tr-TR" or "en-US": the exact language and region
    // first, then the language alone; absent when none is installed.
    virtual std::optional<SpeechEngineVoice> voiceForLanguage(const QString& languageTag) const;
};
