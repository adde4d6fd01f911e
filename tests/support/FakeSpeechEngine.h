#pragma once

#include "SpeechEngine.h"

#include <QList>

// A speech engine the test drives by hand: it records what it was asked to do and sends
// the events the test tells it to, like a synthesizer would (through the handler, from
// the calling thread).
class FakeSpeechEngine : public SpeechEngine {
public:
    struct Call {
        enum Kind { speak, stop, pause, resume } kind;
        SpeechUtterance utterance; // for speak
        quint64 number = 0;        // for speak
    };

    void setEventHandler(EventHandler handler) override { m_handler = std::move(handler); }
    quint64 speak(const SpeechUtterance& utterance) override;
    void stopImmediately() override;
    void pauseAtWordBoundary() override;
    void continueSpeaking() override;
    bool isSpeaking() const override { return m_speaking; }
    bool isPaused() const override { return m_paused; }
    QList<SpeechEngineVoice> installedVoices() const override { return voices; }

    // Events of the current (or a given) utterance, as the synthesizer would send them.
    void sendStart(std::optional<quint64> utterance = std::nullopt);
    void sendRange(qint64 location, qint64 length, std::optional<quint64> utterance = std::nullopt);
    void sendFinish(std::optional<quint64> utterance = std::nullopt);
    void sendCancel(std::optional<quint64> utterance = std::nullopt);
    void sendPause(std::optional<quint64> utterance = std::nullopt);
    void sendContinue(std::optional<quint64> utterance = std::nullopt);
    // No sound device: the utterance ends (its cancel is sent by the test).
    void sendNoAudioOutput(std::optional<quint64> utterance = std::nullopt);

    quint64 currentUtterance() const { return m_current; }
    const SpeechUtterance& lastUtterance() const;
    // Whether stopImmediately() sends the cancel of the stopped utterance (as a real
    // synthesizer does, later).
    bool cancelOnStop = true;

    QList<SpeechEngineVoice> voices;
    QList<Call> calls;

private:
    void send(EventType type, std::optional<quint64> utterance, qint64 location = 0, qint64 length = 0);

    EventHandler m_handler;
    quint64 m_current = 0;
    bool m_speaking = false;
    bool m_paused = false;
};
