/*
 * Runs one streaming request on a worker thread and turns its outcome into events. The worker
 * calls push() for each piece and once for the end; push() stores the event under m_mutex, wakes
 * next() and then emits the matching signal. cancel() only signals m_token, and the worker itself
 * reports the end that follows.
 */
#include "PlimAIStream.h"


PlimAIStream::PlimAIStream(PlimAIClient client, QString systemPrompt, QString userPrompt, PlimAIConfig config,
                           std::optional<QString> apiKey, QObject* parent)
    : QObject(parent)
{
    qRegisterMetaType<PlimAIClientError>();
    m_thread.reset(QThread::create([this, client = std::move(client), systemPrompt = std::move(systemPrompt),
                            userPrompt = std::move(userPrompt), config = std::move(config),
                            apiKey = std::move(apiKey)] {
        const auto result = client.completeStreaming(
            systemPrompt, userPrompt, config, apiKey,
            [this](const QString& delta) {
                if (m_token.isCancelled()) {
                    return false;
                }
                push(Event { Event::Kind::delta, delta, std::nullopt });
                return true;
            },
            m_token);
        if (!result) {
            // Both must hold: a network error that merely coincides with cancel() is still
            // reported as failed, with its error.
            if (m_token.isCancelled() && result.error().isCancellation()) {
                push(Event { Event::Kind::cancelled, {}, std::nullopt });
            } else {
                push(Event { Event::Kind::failed, {}, result.error() });
            }
        } else if (*result == PlimAIClient::StreamEnd::cancelled) {
            push(Event { Event::Kind::cancelled, {}, std::nullopt });
        } else {
            push(Event { Event::Kind::completed, {}, std::nullopt });
        }
        // The thread's own network manager goes with the thread's storage when it ends.
    }));
    m_thread->start();
}

PlimAIStream::~PlimAIStream()
{
    // Signals emitted from here on would reach a half-destroyed object.
    blockSignals(true);
    m_token.cancel();
    // The worker uses this object's members, so it must end before they are destroyed. Cancelling
    // first keeps this from waiting for the whole answer.
    m_thread->wait();
}

void PlimAIStream::cancel()
{
    m_token.cancel();
}

bool PlimAIStream::isFinished() const
{
    std::lock_guard lock(m_mutex);
    return m_last.has_value();
}

void PlimAIStream::push(Event event)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_last) {
            return;
        }
        if (event.kind != Event::Kind::delta) {
            m_last = event;
        } else {
            m_events.push_back(event);
        }
    }
    // The lock is released by now, so a directly connected slot can call next() or isFinished()
    // without deadlocking.
    m_changed.notify_all();
    switch (event.kind) {
    case Event::Kind::delta: emit deltaReceived(event.text); break;
    case Event::Kind::completed: emit completed(); break;
    case Event::Kind::cancelled: emit cancelled(); break;
    case Event::Kind::failed: emit failed(*event.error); break;
    }
}

std::optional<PlimAIStream::Event> PlimAIStream::next(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    const auto ready = [this] { return !m_events.empty() || m_last.has_value(); };
    // wait_for() adds the timeout to the current time, which would overflow for max().
    if (timeout == std::chrono::milliseconds::max()) {
        m_changed.wait(lock, ready);
    } else if (!m_changed.wait_for(lock, timeout, ready)) {
        return std::nullopt;
    }
    // Buffered pieces go before the end: with two pieces and completed stored, calls return piece,
    // piece, completed, completed.
    if (!m_events.empty()) {
        Event event = std::move(m_events.front());
        m_events.pop_front();
        return event;
    }
    return m_last;
}
