#pragma once

// Reads one text aloud at a time, follows the spoken position (progress and a snippet of
// the words being spoken), lists the voices for the settings and publishes the
// application's live tile while it reads. Lives on the main thread: every operation and
// every property belongs to it; the engine's events are carried there.

#include "PlimLanguage.h"
#include "SpeechEngine.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

class PlimSuiteTelemetryBus;

// One installed voice as the settings and the voice menu show it.
struct SpeechVoiceOption {
    QString id;
    QString name;
    QString language;
    int qualityRank = 1;

    // "Ada (EN) ★": the name, the language code in upper case, a star above default quality.
    QString displayName() const;

    bool operator==(const SpeechVoiceOption&) const = default;
};

class SpeechReaderService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isSpeaking READ isSpeaking NOTIFY isSpeakingChanged)
    Q_PROPERTY(bool isPaused READ isPaused NOTIFY isPausedChanged)
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(QString currentTitle READ currentTitle NOTIFY currentTitleChanged)
    Q_PROPERTY(QString activeSnippet READ activeSnippet NOTIFY activeSnippetChanged)
    Q_PROPERTY(double rateMultiplier READ rateMultiplier WRITE setRateMultiplierValue NOTIFY rateMultiplierChanged)
    Q_PROPERTY(bool audioOutputUnavailable READ audioOutputUnavailable NOTIFY audioOutputUnavailableChanged)

public:
    // Told about every tile the service publishes and about every stop, finish and cancel.
    using LiveTileCallback = std::function<void(bool isActive, double progress, const QString& title)>;

    static constexpr double minimumMultiplier = 0.75;
    static constexpr double maximumMultiplier = 2.0;

    // Without an engine, espeak-ng speaking to the audio device; without a bus, the
    // process's telemetry bus.
    explicit SpeechReaderService(std::unique_ptr<SpeechEngine> engine = nullptr,
                                 PlimSuiteTelemetryBus* telemetryBus = nullptr, QObject* parent = nullptr);
    ~SpeechReaderService() override;

    bool isSpeaking() const { return m_isSpeaking; }
    bool isPaused() const { return m_isPaused; }
    double progress() const { return m_progress; }
    const QString& currentTitle() const { return m_currentTitle; }
    const std::optional<QUuid>& currentItemID() const { return m_currentItemID; }
    const QString& activeSnippet() const { return m_activeSnippet; }
    // The last play() could not be heard: there is no sound output. Reading then stops
    // (not speaking, no progress, no snippet) until the next play() tries again; stop()
    // clears it.
    bool audioOutputUnavailable() const { return m_audioOutputUnavailable; }
    double rateMultiplier() const { return m_rateMultiplier; }
    // Plain assignment by the owner: no clamp, no effect on the utterance in progress.
    void setRateMultiplierValue(double multiplier);
    const std::optional<QString>& selectedVoiceIdentifier() const { return m_selectedVoiceIdentifier; }
    // Plain assignment by the owner; takes effect at the next play().
    void setSelectedVoiceIdentifier(const std::optional<QString>& identifier);
    const QList<SpeechVoiceOption>& availableVoices() const { return m_availableVoices; }

    void setOnLiveTileUpdate(LiveTileCallback callback) { m_onLiveTileUpdate = std::move(callback); }

    // Reads `text` (trimmed) from its beginning, replacing whatever was being read. A blank
    // text changes nothing. `rate` (clamped to 0.75...2.0) and `voiceIdentifier` replace
    // the stored ones when given; without a usable voice the language is guessed from the
    // first 500 characters (Turkish letters), else `fallbackLanguage` decides.
    void play(const QUuid& itemID, const QString& title, const QString& text, std::optional<double> rate,
              const std::optional<QString>& voiceIdentifier, PlimLanguage fallbackLanguage);
    void pause();
    void resume();
    void togglePlayPause();
    void stop();
    // Clamps and stores the multiplier; with `restartIfPlaying` while reading, reads the
    // text again from its beginning at the new speed (paused again if it was paused).
    void setRateMultiplier(double multiplier, bool restartIfPlaying);
    void refreshVoices();

    // The engine rate for a speed multiplier (0.75 -> 0.445, 1 -> 0.5, 2 -> 0.72).
    static float avSpeechRate(double multiplier);
    // Turkish and English voices (every voice when there are none): Turkish first, then
    // higher quality, then by name.
    static QList<SpeechVoiceOption> discoverInstalledVoices(const SpeechEngine& engine);
    // The caption around the word at `location` (UTF-16 code units of `text`): from a little
    // before it, about 110 code units long, line feeds as blanks, trimmed. Both ends are
    // moved inwards to the nearest word edge, so no word shows cut; only a word longer
    // than the window is cut (never inside a character).
    static QString captionWindow(const QString& text, qint64 location, qint64 length);
    // The caption before the first word: the text's first 90 characters, ending at the
    // last whole word.
    static QString openingCaption(const QString& text);

    const SpeechEngine& engine() const { return *m_engine; }

signals:
    void isSpeakingChanged();
    void isPausedChanged();
    void progressChanged();
    void currentTitleChanged();
    void currentItemIDChanged();
    void activeSnippetChanged();
    void rateMultiplierChanged();
    void selectedVoiceIdentifierChanged();
    void availableVoicesChanged();
    void audioOutputUnavailableChanged();

private:
    void handleEvent(const SpeechEngine::Event& event);
    void handleSpokenRange(qint64 location, qint64 length);
    void handleFinishedOrCancelled(bool completed);
    void handleNoAudioOutput();
    // Not speaking nor paused, no progress, no snippet.
    void clearReadingState();
    void publishAudioTile(bool force);
    void pauseSynthesizer();

    template <typename T>
    void assign(T& field, const T& value, void (SpeechReaderService::*changed)());
    void setSpeaking(bool value);
    void setPaused(bool value);
    void setProgress(double value);
    void setSnippet(const QString& value);

    std::unique_ptr<SpeechEngine> m_engine;
    PlimSuiteTelemetryBus* m_bus;
    LiveTileCallback m_onLiveTileUpdate;

    bool m_isSpeaking = false;
    bool m_isPaused = false;
    double m_progress = 0;
    QString m_currentTitle;
    std::optional<QUuid> m_currentItemID;
    QString m_activeSnippet;
    bool m_audioOutputUnavailable = false;
    double m_rateMultiplier = 1.0;
    std::optional<QString> m_selectedVoiceIdentifier;
    QList<SpeechVoiceOption> m_availableVoices;

    QString m_fullSpokenText;
    qint64 m_totalCharacterCount = 1;
    int m_lastPublishedProgressBucket = -1;
    // The utterance now being read: events of any other one are dropped.
    quint64 m_currentUtterance = 0;
};
