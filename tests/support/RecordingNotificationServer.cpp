/*
 * Puts a fake desktop notification service on a bus and records what clients ask of it. The
 * constructor connects, exports the object, moves it to a thread of its own and claims the service
 * name last. Shown and closed notifications are then recorded under a mutex on that thread, while
 * the test reads copies from its own. The destructor withdraws from the bus, ends the thread and
 * only then deletes the object.
 */
#include "RecordingNotificationServer.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <QTimer>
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
class RecordingNotificationServerObject : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    using Answers = RecordingNotificationServer::Answers;

    RecordingNotificationServerObject(std::shared_ptr<RecordingNotificationServerState> shared, Answers answers)
        : m_shared(std::move(shared)), m_answers(answers)
    {
    }

public slots:
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int expireTimeout)
    {
        // Unused here, yet the slot must keep all eight parameters, since QtDBus matches a call to
        // a slot by its argument types.
        Q_UNUSED(appIcon);
        Q_UNUSED(actions);
        Q_UNUSED(hints);
        Q_UNUSED(expireTimeout);
        uint id = 0;
        {
            const QMutexLocker lock(&m_shared->mutex);
            // With replacesId 0 the first notification gets id 100 and the next 101; a call
            // replacing 100 returns 100 and uses up no new id.
            id = replacesId ? replacesId : m_shared->nextId++;
            m_shared->shown.append({ appName, replacesId, summary, body, id });
        }
        // The wrong answer is a string such as "id 100" where the caller expects an unsigned
        // integer.
        answer({ id }, { QStringLiteral("id %1").arg(id) });
        return id;
    }
    QStringList GetCapabilities()
    {
        QStringList capabilities;
        {
            const QMutexLocker lock(&m_shared->mutex);
            capabilities = m_shared->capabilities;
        }
        answer({ capabilities }, { 7 });
        return capabilities;
    }
    void CloseNotification(uint id)
    {
        {
            const QMutexLocker lock(&m_shared->mutex);
            m_shared->closed.append(id);
        }
        answer({}, { QStringLiteral("closed") });
    }
    // The non-const references are output arguments to QtDBus, so the reply carries four strings,
    // the return value first. It does not go through answer(), so it replies at once whatever
    // Answers was chosen.
    QString GetServerInformation(QString& vendor, QString& version, QString& specVersion)
    {
        vendor = QStringLiteral("Tavrel tests");
        version = QStringLiteral("1");
        specVersion = QStringLiteral("1.2");
        return QStringLiteral("recording-notification-server");
    }

private:
    // Answers the call being served as the server is set to: a prompt answer is the slot's
    // return value (`values`); any other is sent (or not) by hand, the slot's return value
    // then being dropped.
    void answer(const QVariantList& values, const QVariantList& wrongValues)
    {
        if (m_answers == Answers::promptly)
            return;
        // Stops QtDBus from sending the slot's return value; with never, nothing follows and the
        // caller waits until its own timeout.
        setDelayedReply(true);
        switch (m_answers) {
        case Answers::promptly:
        case Answers::never:
            break;
        case Answers::late: {
            QDBusConnection bus = connection();
            const QDBusMessage reply = message().createReply(values);
            // The connection and reply are captured by value because the call's context is gone
            // once the slot returns. The timer leaves the thread free for further calls meanwhile,
            // and is dropped if this object is destroyed first.
            QTimer::singleShot(RecordingNotificationServer::lateAnswerMs, this, [bus, reply]() mutable { bus.send(reply); });
            break;
        }
        case Answers::withWrongTypes:
            connection().send(message().createReply(wrongValues));
            break;
        case Answers::byLeavingTheBus:
            // The bus tells every caller still waiting that no answer comes.
            QDBusConnection::disconnectFromBus(connection().name());
            break;
        }
    }

    std::shared_ptr<RecordingNotificationServerState> m_shared;
    const Answers m_answers;
};

const char* RecordingNotificationServer::toString(Answers answers)
{
    switch (answers) {
    case Answers::promptly: return "answers promptly";
    case Answers::never: return "never answers";
    case Answers::late: return "answers after 10 s";
    case Answers::withWrongTypes: return "answers with values of the wrong types";
    case Answers::byLeavingTheBus: return "leaves the bus when called";
    }
    return "";
}

// A failed step leaves its reason in m_error and returns before m_running is set. The UUID gives
// each server a connection of its own, as connectToBus returns the existing connection for a name
// already in use.
RecordingNotificationServer::RecordingNotificationServer(const QString& busAddress, const QStringList& capabilities,
                                                         Answers answers)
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
    auto* server = new RecordingNotificationServerObject(m_shared, answers);
    m_object = server;
    if (!connection.registerObject(serverPath, server, QDBusConnection::ExportAllSlots)) {
        m_error = QStringLiteral("could not export the server: ") + connection.lastError().message();
        return;
    }
    m_thread->setObjectName(QStringLiteral("recording-notification-server"));
    m_thread->start();
    // Called from the constructing thread, since an object can only be pushed out of the thread it
    // lives in. The name is claimed after this, so a client that finds the service finds the
    // object ready.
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
        // The block drops this handle before disconnectFromBus, which closes the connection only
        // when no copy refers to it. The check covers a server that never connected or has already
        // left the bus.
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

// The id counter and capabilities stay, so new ids given after a clear go on from the earlier
// ones.
void RecordingNotificationServer::clear()
{
    const QMutexLocker lock(&m_shared->mutex);
    m_shared->shown.clear();
    m_shared->closed.clear();
}

#include "RecordingNotificationServer.moc"
