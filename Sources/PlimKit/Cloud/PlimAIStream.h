#pragma once

#include "PlimAIClient.h"

#include <QMetaType>
#include <QObject>
#include <QThread>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

Q_DECLARE_METATYPE(PlimAIClientError)

// One streamed answer running on a thread of its own: the request starts when the stream
// is made, pieces of the answer are buffered (without limit) until the consumer takes
// them, and the consumer may stop at any moment.
//
// Two ways to consume: Qt signals (connected with a receiver on the consumer's thread, they
// arrive queued there), or `next()`
// from any thread. Destroying the stream, or `cancel()`, aborts the request; nothing is
// delivered after that, and neither an error nor a balance is reported.
class PlimAIStream : public QObject {
    Q_OBJECT

public:
    struct Event {
        enum class Kind { delta, completed, cancelled, failed };
        Kind kind = Kind::delta;
        QString text;                            // for `delta`
        std::optional<PlimAIClientError> error;  // for `failed`
    };

    PlimAIStream(PlimAIClient client, QString systemPrompt, QString userPrompt, PlimAIConfig config,
                 std::optional<QString> apiKey, QObject* parent = nullptr);
    ~PlimAIStream() override;

    // Stops the request (any thread). The stream then ends `cancelled`.
    void cancel();

    // The next event, waiting at most `timeout`; nothing when none came in time. After the
    // last event (completed, cancelled or failed) every call returns it again.
    std::optional<Event> next(std::chrono::milliseconds timeout = std::chrono::milliseconds::max());

    bool isFinished() const;

signals:
    void deltaReceived(const QString& delta);
    void completed();
    void cancelled();
    void failed(const PlimAIClientError& error);

private:
    void push(Event event);

    PlimCancellationToken m_token;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Event> m_events;
    std::optional<Event> m_last;
    std::unique_ptr<QThread> m_thread;
};
