#include "ESpeakSpeechEngine.h"

#include "PlimAppLogger.h"

#include <QByteArray>

#include <espeak-ng/speak_lib.h>
#include <pcaudiolib/audio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cmath>
#include <string>

// One stretch of speech: the whole utterance, or its rest after a pause.
struct ESpeakSpeechEngine::Job {
    quint64 utterance = 0;
    QString text;          // the whole utterance text
    qint64 startOffset = 0; // UTF-16 offset where this stretch begins
    SpeechUtterance settings;
    bool isContinuation = false;
    std::atomic<bool> started { false };
    std::atomic<bool> stopRequested { false };
    std::atomic<bool> pauseRequested { false };
    // Continue was asked for while the pause was still taking effect.
    bool continueAfterPause = false;
    // UTF-16 offset of the last word handed on (where a pause continues from).
    std::atomic<qint64> currentWordOffset { 0 };
    // UTF-16 offset of every code point of the stretch, plus its end.
    std::vector<qint64> codePointOffsets;
    std::chrono::steady_clock::time_point audioStart;
    bool audioStarted = false;
    ESpeakSpeechEngine* engine = nullptr;
};

namespace {

// The process's espeak-ng: initialised once, used by one utterance at a time.
struct ESpeakRuntime {
    std::mutex synthesis;
    bool available = false;
    int sampleRate = 22050;
    QList<SpeechEngineVoice> voices;
    // The open sound device (none until an utterance is played, or after a failure) and
    // the name it was opened with.
    audio_object* audio = nullptr;
    QByteArray audioDevice;

    // Opens `device` for playing unless it is open already; false when it cannot be.
    bool openAudio(const QByteArray& device);
    void closeAudio();

    static ESpeakRuntime& shared()
    {
        static ESpeakRuntime runtime;
        return runtime;
    }

private:
    ESpeakRuntime();
};

int synthCallback(short* samples, int count, espeak_EVENT* events);

ESpeakRuntime::ESpeakRuntime()
{
    // espeak-ng switches the process's character-type locale to C.UTF-8; a UTF-8 locale the
    // user had (Turkish casing rules included) is put back, which espeak-ng reads as well.
    const char* current = std::setlocale(LC_CTYPE, nullptr);
    const std::string userLocale = current ? current : "";
    const int rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 200, nullptr, espeakINITIALIZE_DONT_EXIT);
    const QByteArray lowered = QByteArray::fromStdString(userLocale).toLower();
    if (lowered.contains("utf-8") || lowered.contains("utf8")) {
        std::setlocale(LC_CTYPE, userLocale.c_str());
    }
    if (rate <= 0) {
        PlimAppLogger::shared(QStringLiteral("Tavrel")).warn(QStringLiteral("espeak-ng could not be initialised"), QStringLiteral("speech"));
        return;
    }
    available = true;
    sampleRate = rate;
    espeak_SetSynthCallback(synthCallback);
    if (const espeak_VOICE** list = espeak_ListVoices(nullptr)) {
        for (; *list; ++list) {
            const espeak_VOICE* voice = *list;
            // "languages" is a list of (priority byte, zero-terminated name) pairs; the
            // first name is the voice's own language.
            const char* language = voice->languages ? voice->languages + 1 : "";
            if (!voice->identifier || !voice->name) {
                continue;
            }
            voices.append(SpeechEngineVoice { QString::fromUtf8(voice->identifier), QString::fromUtf8(voice->name),
                                              QString::fromUtf8(language), 1 });
        }
    }
}

bool ESpeakRuntime::openAudio(const QByteArray& device)
{
    if (audio && audioDevice == device) {
        return true;
    }
    closeAudio();
    audio_object* object = create_audio_device_object(device.isEmpty() ? nullptr : device.constData(), "Tavrel",
                                                      "Read aloud");
    if (!object) {
        return false;
    }
    if (audio_object_open(object, AUDIO_OBJECT_FORMAT_S16LE, uint32_t(sampleRate), 1) != 0) {
        audio_object_destroy(object);
        return false;
    }
    audio = object;
    audioDevice = device;
    return true;
}

void ESpeakRuntime::closeAudio()
{
    if (audio) {
        audio_object_close(audio);
        audio_object_destroy(audio);
        audio = nullptr;
    }
    audioDevice.clear();
}

std::chrono::milliseconds eventLead()
{
    return std::chrono::milliseconds(60);
}

} // namespace

// espeak-ng's callback: the job is the synthesis's user data; the words are handed on
// through its engine.
class ESpeakCallbackBridge {
public:
    static int handle(short* samples, int count, espeak_EVENT* events)
    {
        if (!events) {
            return 0;
        }
        auto* job = static_cast<ESpeakSpeechEngine::Job*>(events->user_data);
        if (!job) {
            return 0;
        }
        ESpeakSpeechEngine* engine = job->engine;
        ESpeakRuntime& runtime = ESpeakRuntime::shared();
        const bool paced = engine->m_output != ESpeakSpeechEngine::Output::memory;
        if (samples && count > 0) {
            if (paced) {
                if (!job->audioStarted) {
                    job->audioStarted = true;
                    job->audioStart = std::chrono::steady_clock::now();
                }
                if (engine->m_output == ESpeakSpeechEngine::Output::audioDevice && runtime.audio) {
                    audio_object_write(runtime.audio, samples, std::size_t(count) * sizeof(short));
                }
            } else {
                std::lock_guard lock(engine->m_mutex);
                engine->m_samples += count;
            }
        }
        for (espeak_EVENT* event = events; event->type != espeakEVENT_LIST_TERMINATED; ++event) {
            if (job->stopRequested || job->pauseRequested) {
                return 1;
            }
            if (event->type != espeakEVENT_WORD || event->length <= 0) {
                continue;
            }
            // text_position counts characters from 1.
            const auto& offsets = job->codePointOffsets;
            const qint64 last = qint64(offsets.size()) - 1;
            const qint64 first = std::clamp<qint64>(event->text_position - 1, 0, last);
            const qint64 end = std::clamp<qint64>(first + event->length, first, last);
            if (paced && job->audioStarted) {
                // Hand the word on when its sound is due, not when it was computed.
                const auto due = job->audioStart + std::chrono::milliseconds(event->audio_position) - eventLead();
                std::unique_lock lock(engine->m_mutex);
                engine->m_wake.wait_until(lock, due, [&] { return job->stopRequested || job->pauseRequested || engine->m_quit; });
                if (job->stopRequested || job->pauseRequested || engine->m_quit) {
                    return 1;
                }
            }
            const qint64 location = job->startOffset + offsets[std::size_t(first)];
            job->currentWordOffset = location;
            engine->emitEvent(SpeechEngine::Event { SpeechEngine::EventType::willSpeakRange, job->utterance, location,
                                                    offsets[std::size_t(end)] - offsets[std::size_t(first)] });
        }
        return (job->stopRequested || job->pauseRequested) ? 1 : 0;
    }
};

namespace {

int synthCallback(short* samples, int count, espeak_EVENT* events)
{
    return ESpeakCallbackBridge::handle(samples, count, events);
}

} // namespace

ESpeakSpeechEngine::ESpeakSpeechEngine(Output output, const QString& audioDevice)
    : m_output(output)
    , m_audioDevice(audioDevice.toUtf8())
{
    m_worker = std::thread([this] { run(); });
}

ESpeakSpeechEngine::~ESpeakSpeechEngine()
{
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
        m_handler = {};
        if (m_running) {
            m_running->stopRequested = true;
        }
        m_queue.clear();
    }
    m_wake.notify_all();
    m_worker.join();
}

bool ESpeakSpeechEngine::isAvailable()
{
    return ESpeakRuntime::shared().available;
}

int ESpeakSpeechEngine::sampleRate()
{
    return ESpeakRuntime::shared().sampleRate;
}

int ESpeakSpeechEngine::wordsPerMinute(float rate)
{
    const double wpm = 175.0 * (1.0 + (double(rate) - 0.5) / 0.22);
    return int(std::lround(std::clamp(wpm, 80.0, 450.0)));
}

qint64 ESpeakSpeechEngine::synthesizedSampleCount() const
{
    std::lock_guard lock(m_mutex);
    return m_samples;
}

QList<SpeechEngineVoice> ESpeakSpeechEngine::installedVoices() const
{
    return ESpeakRuntime::shared().voices;
}

void ESpeakSpeechEngine::setEventHandler(EventHandler handler)
{
    std::lock_guard lock(m_mutex);
    m_handler = std::move(handler);
}

void ESpeakSpeechEngine::emitEvent(const Event& event)
{
    EventHandler handler;
    {
        std::lock_guard lock(m_mutex);
        handler = m_handler;
    }
    if (handler) {
        handler(event);
    }
}

quint64 ESpeakSpeechEngine::speak(const SpeechUtterance& utterance)
{
    auto job = std::make_shared<Job>();
    job->settings = utterance;
    job->text = utterance.text;
    job->engine = this;
    {
        std::lock_guard lock(m_mutex);
        job->utterance = m_nextUtterance++;
        m_queue.push_back(job);
    }
    m_wake.notify_all();
    return job->utterance;
}

void ESpeakSpeechEngine::stopImmediately()
{
    std::vector<quint64> cancelled;
    {
        std::lock_guard lock(m_mutex);
        if (m_running) {
            m_running->stopRequested = true; // the worker reports the cancel
        }
        for (const auto& job : m_queue) {
            cancelled.push_back(job->utterance);
        }
        m_queue.clear();
        if (m_paused) {
            cancelled.push_back(m_paused->utterance);
            m_paused.reset();
        }
    }
    m_wake.notify_all();
    for (const quint64 utterance : cancelled) {
        emitEvent(Event { EventType::didCancel, utterance, 0, 0 });
    }
}

void ESpeakSpeechEngine::pauseAtWordBoundary()
{
    std::shared_ptr<Job> notStarted;
    {
        std::lock_guard lock(m_mutex);
        if (m_running) {
            m_running->pauseRequested = true; // the worker keeps it and reports the pause
        } else if (!m_queue.empty()) {
            // Still waiting for the worker: kept to start later from its beginning.
            notStarted = m_queue.front();
            m_queue.pop_front();
            m_paused = notStarted;
        } else {
            return;
        }
    }
    m_wake.notify_all();
    if (notStarted) {
        emitEvent(Event { EventType::didPause, notStarted->utterance, 0, 0 });
    }
}

namespace {

// The rest of a paused utterance, from the word that was being spoken.
std::shared_ptr<ESpeakSpeechEngine::Job> continuationOf(const ESpeakSpeechEngine::Job& previous)
{
    auto job = std::make_shared<ESpeakSpeechEngine::Job>();
    job->utterance = previous.utterance;
    job->text = previous.text;
    job->settings = previous.settings;
    job->settings.preUtteranceDelaySeconds = 0;
    job->startOffset = previous.currentWordOffset;
    job->isContinuation = previous.started;
    job->started = previous.started.load();
    job->engine = previous.engine;
    return job;
}

} // namespace

void ESpeakSpeechEngine::continueSpeaking()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_paused) {
            m_queue.push_front(continuationOf(*m_paused));
            m_paused.reset();
        } else if (m_running && m_running->pauseRequested) {
            // The pause has not taken effect yet: continue as soon as it has.
            m_running->continueAfterPause = true;
        } else {
            return;
        }
    }
    m_wake.notify_all();
}

bool ESpeakSpeechEngine::isSpeaking() const
{
    std::lock_guard lock(m_mutex);
    return m_running || !m_queue.empty() || m_paused;
}

bool ESpeakSpeechEngine::isPaused() const
{
    std::lock_guard lock(m_mutex);
    return m_paused != nullptr;
}

void ESpeakSpeechEngine::run()
{
    for (;;) {
        std::shared_ptr<Job> job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_quit || !m_queue.empty(); });
            if (m_quit) {
                return;
            }
            job = m_queue.front();
            m_queue.pop_front();
            m_running = job;
        }
        synthesize(*job);
        EventType ending;
        bool report = true;
        {
            std::lock_guard lock(m_mutex);
            m_running.reset();
            if (job->stopRequested) {
                ending = EventType::didCancel;
            } else if (job->pauseRequested) {
                ending = EventType::didPause;
                if (job->continueAfterPause) {
                    m_queue.push_front(continuationOf(*job));
                } else {
                    m_paused = job;
                }
            } else {
                ending = EventType::didFinish;
            }
            report = !m_quit;
        }
        if (report) {
            emitEvent(Event { ending, job->utterance, 0, 0 });
        }
    }
}

void ESpeakSpeechEngine::synthesize(Job& job)
{
    ESpeakRuntime& runtime = ESpeakRuntime::shared();
    if (job.settings.preUtteranceDelaySeconds > 0) {
        std::unique_lock lock(m_mutex);
        m_wake.wait_for(lock, std::chrono::duration<double>(job.settings.preUtteranceDelaySeconds),
                        [&] { return job.stopRequested || job.pauseRequested || m_quit; });
    }
    if (job.stopRequested || job.pauseRequested || m_quit) {
        return;
    }
    std::lock_guard synthesis(runtime.synthesis);
    // Nothing is started that cannot be heard: without a sound device the utterance says
    // so and ends (the device is tried again at the next one).
    if (runtime.available && m_output == Output::audioDevice && !runtime.openAudio(m_audioDevice)) {
        PlimAppLogger::shared(QStringLiteral("Tavrel")).warn(QStringLiteral("no audio output for read-aloud"), QStringLiteral("speech"));
        emitEvent(Event { EventType::noAudioOutput, job.utterance, 0, 0 });
        job.stopRequested = true;
        return;
    }
    emitEvent(Event { job.isContinuation ? EventType::didContinue : EventType::didStart, job.utterance, 0, 0 });
    job.started = true;
    if (!runtime.available) {
        job.stopRequested = true;
        return;
    }

    // The stretch to speak and the UTF-16 offset of each of its code points.
    const QString stretch = job.text.mid(job.startOffset);
    job.codePointOffsets.clear();
    job.codePointOffsets.reserve(std::size_t(stretch.size()) + 1);
    for (qsizetype i = 0; i < stretch.size(); ++i) {
        job.codePointOffsets.push_back(i);
        if (stretch.at(i).isHighSurrogate() && i + 1 < stretch.size() && stretch.at(i + 1).isLowSurrogate()) {
            ++i;
        }
    }
    job.codePointOffsets.push_back(stretch.size());
    job.currentWordOffset = job.startOffset;
    const QByteArray utf8 = stretch.toUtf8();

    if (job.settings.voiceIdentifier) {
        espeak_SetVoiceByName(job.settings.voiceIdentifier->toUtf8().constData());
    }
    espeak_SetParameter(espeakRATE, wordsPerMinute(job.settings.rate), 0);
    espeak_SetParameter(espeakPITCH, std::clamp(int(std::lround(50.0 * job.settings.pitchMultiplier)), 0, 100), 0);
    unsigned int identifier = 0;
    espeak_Synth(utf8.constData(), std::size_t(utf8.size()) + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, &identifier, &job);
    if (m_output == Output::audioDevice && runtime.audio) {
        if (job.stopRequested || job.pauseRequested) {
            audio_object_flush(runtime.audio);
        } else {
            audio_object_drain(runtime.audio);
        }
    }
}
