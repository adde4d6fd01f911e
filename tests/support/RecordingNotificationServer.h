#pragma once

// A desktop's notification server (org.freedesktop.Notifications) on a bus of the test's:
// it records every notification it is asked to show or to take away, and announces the
// capabilities it is given (a server that lists "body-markup" reads a body as markup).
//
// It answers on a thread and a bus connection of its own, as another program would, so a
// blocking call from the test's own thread (PlimDesktopNotification::send) is answered too.
// It can also play a desktop that fails its callers: one that never answers, answers late,
// answers with values of the wrong types, or leaves the bus when it is called. Whatever it
// does, it records what it was asked.

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

class QThread;
class QObject;
struct RecordingNotificationServerState;

class RecordingNotificationServer {
public:
    struct Shown {
        QString appName;
        uint replacesId = 0;
        QString summary;
        QString body;
        uint id = 0;
    };

    // How it answers a call (Notify, GetCapabilities, CloseNotification).
    enum class Answers {
        promptly,
        never,           // no answer at all: the caller waits until its own timeout
        late,            // after lateAnswerMs
        withWrongTypes,  // at once, with an integer for the capabilities and a text for an id
        byLeavingTheBus, // it leaves the bus (its connection closes) at its first call
    };
    static constexpr int lateAnswerMs = 10000;
    static const char* toString(Answers answers);

    // Takes the server's name on the bus at `busAddress` (the session bus when empty).
    explicit RecordingNotificationServer(const QString& busAddress = {},
                                         const QStringList& capabilities = { QStringLiteral("body") },
                                         Answers answers = Answers::promptly);
    ~RecordingNotificationServer();
    RecordingNotificationServer(const RecordingNotificationServer&) = delete;
    RecordingNotificationServer& operator=(const RecordingNotificationServer&) = delete;

    // True once the server owns its name; else lastError() says why.
    bool isRunning() const { return m_running; }
    QString lastError() const { return m_error; }

    // What it was asked to show, in order (a notification that replaced another among them).
    QList<Shown> shown() const;
    // The ids it was asked to take away, in order.
    QList<uint> closed() const;
    void clear();

private:
    std::shared_ptr<RecordingNotificationServerState> m_shared;
    std::unique_ptr<QThread> m_thread;
    QObject* m_object = nullptr;
    QString m_connectionName;
    bool m_running = false;
    QString m_error;
};
