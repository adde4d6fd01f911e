#pragma once

// The speech engine on espeak-ng.
//
// espeak-ng synthesizes in its synchronous (retrieval) mode on a worker thread of the
// engine; the samples go to the audio device through pcaudiolib (the library espeak-ng
// itself plays through), and each word event is handed on when its audio is due, so the
// spoken position follows what is heard. Pausing stops at the current word (espeak-ng
// cannot pause): continuing speaks the text again from that word, with event positions
// still counted from the start of the whole text. Word positions, which espeak-ng counts
// in characters (code points) of its UTF-8 input, are mapped to UTF-16 code units.
//
// When no sound device can be opened (a machine without sound, a device that is gone),
// the audio mode speaks nothing: the utterance reports noAudioOutput and ends with a
// cancel, so nothing pretends to be heard. The device is tried again at every utterance.
//
// In memory mode nothing is played: the samples are kept (for tests and tools) and the
// events are handed on as soon as they are produced. Silent real-time mode plays nothing
// but keeps the speaking pace.
//
// espeak-ng is one instance per process: all engines share it, one utterance at a time.

#include "SpeechEngine.h"

#include <QByteArray>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class ESpeakSpeechEngine : public SpeechEngine {
public:
    // audioDevice: played, words paced by the sound (nothing spoken without a device);
    // silentRealTime: not played, words paced by the clock as if it were;
    // memory: not played, samples kept, words handed on as soon as they are computed.
    enum class Output { audioDevice, silentRealTime, memory };

    // `audioDevice`: the sound device the audio mode plays on, as pcaudiolib names it (a
    // PulseAudio sink or an ALSA device); empty for the system's default.
    explicit ESpeakSpeechEngine(Output output = Output::audioDevice, const QString& audioDevice = {});
    ~ESpeakSpeechEngine() override;

    void setEventHandler(EventHandler handler) override;
    quint64 speak(const SpeechUtterance& utterance) override;
    void stopImmediately() override;
    void pauseAtWordBoundary() override;
    void continueSpeaking() override;
    bool isSpeaking() const override;
    bool isPaused() const override;
    QList<SpeechEngineVoice> installedVoices() const override;

    // False when espeak-ng or its data could not be loaded (speaking then ends at once
    // with a cancel).
    static bool isAvailable();
    // Words per minute for an engine rate (0.5 -> 175), 80...450.
    static int wordsPerMinute(float rate);

    // Memory mode: the samples synthesized so far (16-bit mono at sampleRate()).
    qint64 synthesizedSampleCount() const;
    static int sampleRate();

    struct Job;

private:
    friend class ESpeakCallbackBridge;

    void run();
    void emitEvent(const Event& event);
    void synthesize(Job& job);

    Output m_output;
    QByteArray m_audioDevice;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    EventHandler m_handler;
    std::deque<std::shared_ptr<Job>> m_queue;
    std::shared_ptr<Job> m_running;
    // A paused utterance: the job to continue from its current word.
    std::shared_ptr<Job> m_paused;
    quint64 m_nextUtterance = 1;
    bool m_quit = false;
    qint64 m_samples = 0;
    std::thread m_worker;
};
