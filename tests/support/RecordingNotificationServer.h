#pragma once

// A desktop's notification server (org.freedesktop.Notifications) on a bus of the test's:
// it records every notification it is asked to show or to take away, and announces the
// capabilities it is given (a server that lists "body-markup" reads a body as markup).
//
// It answers on a thread and a bus connection of its own, as another program would, so a
// blocking call from the test's own thread (PlimDesktopNotification::send) is answered too.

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

    // Takes the server's name on the bus at `busAddress` (the session bus when empty).
    explicit RecordingNotificationServer(const QString& busAddress = {},
                                         const QStringList& capabilities = { QStringLiteral("body") });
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
