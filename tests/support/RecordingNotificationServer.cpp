#include "RecordingNotificationServer.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <QUuid>
#include <QVariantMap>

namespace {

const QString serverService = QStringLiteral("org.freedesktop.Notifications");
const QString serverPath = QStringLiteral("/org/freedesktop/Notifications");

} // namespace

// What the server was asked, shared by its thread and the test's.
struct RecordingNotificationServerState {
    mutable QMutex mutex;
    QStringList capabilities;
    QList<RecordingNotificationServer::Shown> shown;
    QList<uint> closed;
    uint nextId = 100;
};

// The server's D-Bus face. It lives on the server's thread, so calls to it are answered
// while the test's thread waits for them.
class RecordingNotificationServerObject : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    explicit RecordingNotificationServerObject(std::shared_ptr<RecordingNotificationServerState> shared)
        : m_shared(std::move(shared))
    {
    }

public slots:
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int expireTimeout)
    {
        Q_UNUSED(appIcon);
        Q_UNUSED(actions);
        Q_UNUSED(hints);
        Q_UNUSED(expireTimeout);
        const QMutexLocker lock(&m_shared->mutex);
        const uint id = replacesId ? replacesId : m_shared->nextId++;
        m_shared->shown.append({ appName, replacesId, summary, body, id });
        return id;
    }
    QStringList GetCapabilities()
    {
        const QMutexLocker lock(&m_shared->mutex);
        return m_shared->capabilities;
    }
    void CloseNotification(uint id)
    {
        const QMutexLocker lock(&m_shared->mutex);
        m_shared->closed.append(id);
    }
    QString GetServerInformation(QString& vendor, QString& version, QString& specVersion)
    {
        vendor = QStringLiteral("Tavrel tests");
        version = QStringLiteral("1");
        specVersion = QStringLiteral("1.2");
        return QStringLiteral("recording-notification-server");
    }

private:
    std::shared_ptr<RecordingNotificationServerState> m_shared;
};

RecordingNotificationServer::RecordingNotificationServer(const QString& busAddress, const QStringList& capabilities)
    : m_shared(std::make_shared<RecordingNotificationServerState>())
    , m_thread(std::make_unique<QThread>())
    , m_connectionName(QStringLiteral("recording-notification-server-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
{
    m_shared->capabilities = capabilities;
    QDBusConnection connection = busAddress.isEmpty()
        ? QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connectionName)
        : QDBusConnection::connectToBus(busAddress, m_connectionName);
    if (!connection.isConnected()) {
        m_error = QStringLiteral("no bus: ") + connection.lastError().message();
        return;
    }
    // Exported here, then moved to the server's thread, where the calls to it are answered.
    auto* server = new RecordingNotificationServerObject(m_shared);
    m_object = server;
    if (!connection.registerObject(serverPath, server, QDBusConnection::ExportAllSlots)) {
        m_error = QStringLiteral("could not export the server: ") + connection.lastError().message();
        return;
    }
    m_thread->setObjectName(QStringLiteral("recording-notification-server"));
    m_thread->start();
    server->moveToThread(m_thread.get());
    if (!connection.registerService(serverService)) {
        m_error = QStringLiteral("the server's name is taken: ") + connection.lastError().message();
        return;
    }
    m_running = true;
}

RecordingNotificationServer::~RecordingNotificationServer()
{
    {
        QDBusConnection connection(m_connectionName);
        if (connection.isConnected()) {
            connection.unregisterService(serverService);
            connection.unregisterObject(serverPath);
        }
    }
    QDBusConnection::disconnectFromBus(m_connectionName);
    m_thread->quit();
    m_thread->wait();
    delete m_object; // its thread has ended
}

QList<RecordingNotificationServer::Shown> RecordingNotificationServer::shown() const
{
    const QMutexLocker lock(&m_shared->mutex);
    return m_shared->shown;
}

QList<uint> RecordingNotificationServer::closed() const
{
    const QMutexLocker lock(&m_shared->mutex);
    return m_shared->closed;
}

void RecordingNotificationServer::clear()
{
    const QMutexLocker lock(&m_shared->mutex);
    m_shared->shown.clear();
    m_shared->closed.clear();
}

#include "RecordingNotificationServer.moc"
