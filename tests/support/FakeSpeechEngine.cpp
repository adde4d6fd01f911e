#include "FakeSpeechEngine.h"

quint64 FakeSpeechEngine::speak(const SpeechUtterance& utterance)
{
    ++m_current;
    m_speaking = true;
    m_paused = false;
    calls.append(Call { Call::speak, utterance, m_current });
    return m_current;
}

void FakeSpeechEngine::stopImmediately()
{
    calls.append(Call { Call::stop, {}, m_current });
    const bool wasActive = m_speaking || m_paused;
    m_speaking = false;
    m_paused = false;
    if (cancelOnStop && wasActive) {
        send(EventType::didCancel, m_current);
    }
}

void FakeSpeechEngine::pauseAtWordBoundary()
{
    calls.append(Call { Call::pause, {}, m_current });
    m_paused = true;
}

void FakeSpeechEngine::continueSpeaking()
{
    calls.append(Call { Call::resume, {}, m_current });
    m_paused = false;
}

const SpeechUtterance& FakeSpeechEngine::lastUtterance() const
{
    for (auto it = calls.crbegin(); it != calls.crend(); ++it) {
        if (it->kind == Call::speak) {
            return it->utterance;
        }
    }
    static const SpeechUtterance none;
    return none;
}

void FakeSpeechEngine::send(EventType type, std::optional<quint64> utterance, qint64 location, qint64 length)
{
    if (m_handler) {
        m_handler(Event { type, utterance.value_or(m_current), location, length });
    }
}

void FakeSpeechEngine::sendStart(std::optional<quint64> utterance)
{
    send(EventType::didStart, utterance);
}

void FakeSpeechEngine::sendRange(qint64 location, qint64 length, std::optional<quint64> utterance)
{
    send(EventType::willSpeakRange, utterance, location, length);
}

void FakeSpeechEngine::sendFinish(std::optional<quint64> utterance)
{
    m_speaking = false;
    send(EventType::didFinish, utterance);
}

void FakeSpeechEngine::sendCancel(std::optional<quint64> utterance)
{
    send(EventType::didCancel, utterance);
}

void FakeSpeechEngine::sendPause(std::optional<quint64> utterance)
{
    send(EventType::didPause, utterance);
}

void FakeSpeechEngine::sendContinue(std::optional<quint64> utterance)
{
    send(EventType::didContinue, utterance);
}

void FakeSpeechEngine::sendNoAudioOutput(std::optional<quint64> utterance)
{
    m_speaking = false;
    send(EventType::noAudioOutput, utterance);
}
