/*
 * Sends and receives named notifications as one signal on the D-Bus session bus. A post is queued
 * on the shared connection, and a flush then makes a round trip to the bus daemon to learn that it
 * has left. On the receiving side each observer gets a receiver object subscribed for its name,
 * which Qt calls from its thread's event loop, and a table from id to receiver lets a token remove
 * it later. The mutex in the private data guards that table as well as the bookkeeping of posts
 * that run on threads of their own.
 */
#include "PlimDistributedCenter.h"

#include "PlimSessionBusReach.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

const QString busDaemonService = QStringLiteral("org.freedesktop.DBus");
const QString busDaemonPath = QStringLiteral("/org/freedesktop/DBus");
const QString busDaemonInterface = QStringLiteral("org.freedesktop.DBus");

// Posting and subscribing both build the signal from these three, so what is sent and what is
// matched cannot drift apart.
QString path() { return QString::fromLatin1(PlimDistributedCenter::objectPath); }
QString interface() { return QString::fromLatin1(PlimDistributedCenter::interfaceName); }
QString member() { return QString::fromLatin1(PlimDistributedCenter::signalName); }

// Each call yields a handle to the same process-wide connection. flush() depends on this: its ping
// follows earlier posts only because they share one connection.
QDBusConnection bus()
{
    return QDBusConnection::sessionBus();
}

} // namespace

// Lives on the main thread; Qt D-Bus delivers the matching signals to its slot there.
class PlimDistributedReceiver : public QObject {
    Q_OBJECT
public:
    PlimDistributedReceiver(QString name, PlimDistributedCenter::Handler handler)
        : m_name(std::move(name))
        , m_handler(std::move(handler))
    {
    }

    const QString& name() const { return m_name; }
    // Callable from any thread, the flag being atomic. A handler already running is not waited
    // for.
    void deactivate() { m_active.store(false); }

public Q_SLOTS:
    void deliver(const QString& name, const QString& object)
    {
        // The match rule already filters on the name; check again so that a bus without
        // argument matching never reaches the wrong handler.
        if (!m_active.load() || name != m_name || !m_handler) {
            return;
        }
        // An empty text becomes no object, so a post with "" and a post without an object look the
        // same to the handler.
        m_handler(name, object.isEmpty() ? std::nullopt : std::optional<QString>(object));
    }

private:
    // Not changed after construction, so removeObserver() can read it from another thread.
    QString m_name;
    PlimDistributedCenter::Handler m_handler;
    std::atomic<bool> m_active { true };
};

struct PlimDistributedCenter::Private {
    std::mutex mutex;
    // Starts at 1 because id 0 marks an invalid observer token.
    quint64 nextId = 1;
    QHash<quint64, QPointer<PlimDistributedReceiver>> receivers;
    // Bounded posts whose caller stopped waiting at their deadline and which have not ended.
    int postsHeld = 0;
};

namespace {

// One bounded post, shared by its caller and its thread.
struct BoundedPost {
    // Waited on with the center's mutex, which guards the three flags below too.
    std::condition_variable finished;
    bool done = false;
    bool abandoned = false;
    bool delivered = false;
};

} // namespace

PlimDistributedCenter::PlimDistributedCenter()
    : d(new Private)
{
}

PlimDistributedCenter::~PlimDistributedCenter()
{
    delete d;
}

PlimDistributedCenter& PlimDistributedCenter::defaultCenter()
{
    // Never destroyed: observers may be removed from static destructors of other objects.
    static PlimDistributedCenter* center = new PlimDistributedCenter;
    return *center;
}

bool PlimDistributedCenter::isAvailable() const
{
    return bus().isConnected();
}

bool PlimDistributedCenter::post(const QString& name, const std::optional<QString>& object)
{
    QDBusConnection connection = bus();
    if (!connection.isConnected()) {
        return false;
    }
    QDBusMessage message = QDBusMessage::createSignal(path(), interface(), member());
    message << name << object.value_or(QString());
    // True means queued for sending, not yet received by the bus.
    return connection.send(message);
}

bool PlimDistributedCenter::flush(int timeoutMilliseconds)
{
    QDBusConnection connection = bus();
    if (!connection.isConnected()) {
        return false;
    }
    // Every message of this connection leaves in the order it was sent, and the bus
    // daemon routes them in that order: once the daemon has answered a call sent after
    // the notifications, they have all been handed to their receivers' queues.
    const QDBusMessage ping = QDBusMessage::createMethodCall(busDaemonService, busDaemonPath,
                                                             QStringLiteral("org.freedesktop.DBus.Peer"),
                                                             QStringLiteral("Ping"));
    const QDBusMessage reply = connection.call(ping, QDBus::Block, timeoutMilliseconds);
    // An error reply and a timeout both count as failure.
    return reply.type() == QDBusMessage::ReplyMessage;
}

bool PlimDistributedCenter::postAndFlush(const QString& name, const std::optional<QString>& object,
                                         int timeoutMilliseconds)
{
    if (!post(name, object)) {
        return false;
    }
    // False here does not mean the notification was lost: it was queued, only its arrival is
    // unconfirmed.
    return flush(timeoutMilliseconds);
}

bool PlimDistributedCenter::postAndFlushWithin(const QString& name, const std::optional<QString>& object,
                                               int deadlineMilliseconds)
{
    const QDeadlineTimer deadline(std::max(0, deadlineMilliseconds));
    // With 1000 ms, the greeting may take 666 ms, which leaves at least about 334 ms for the post
    // and its flush.
    const int askingMilliseconds = std::max(0, deadlineMilliseconds) * 2 / 3;
    auto post = std::make_shared<BoundedPost>();
    // Held while the thread starts and given up only inside the wait, so the thread cannot record
    // its end before the caller is waiting.
    std::unique_lock lock(d->mutex);
    try {
        // The thread may outlive this call, so it takes copies of the arguments and shares
        // ownership of the post's state. It also goes on using this center and its private data,
        // which therefore have to outlive it.
        std::thread([this, post, name, object, deadline, askingMilliseconds] {
            bool delivered = false;
            // Greeting a bus that does not answer costs the asking time alone; Qt's D-Bus
            // would wait on it without a bound.
            if (PlimSessionBusReach::askSessionBus(askingMilliseconds).answer == PlimSessionBusReach::Answer::answered) {
                // The flush gets only what is left of the common deadline, and at least 1 ms when
                // that has run out.
                delivered = postAndFlush(name, object, static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
            }
            const std::lock_guard ended(d->mutex);
            // Only a post its caller gave up on was counted, so only that one is taken off the
            // count.
            if (post->abandoned) {
                --d->postsHeld;
            }
            post->done = true;
            post->delivered = delivered;
            post->finished.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        // No thread could be started, so nothing was posted or counted.
        return false;
    }
    // The condition is checked once more at the deadline, so a post that ended just in time still
    // reports its own result.
    if (!post->finished.wait_until(lock, deadline.deadline<std::chrono::steady_clock>(), [&] { return post->done; })) {
        // Set under the same lock as the count and the thread's closing step: either the thread
        // ended first and nothing is counted, or it later finds this flag and takes the count
        // back.
        post->abandoned = true;
        ++d->postsHeld;
        return false;
    }
    return post->delivered;
}

bool PlimDistributedCenter::hasPostHeldByBus() const
{
    const std::lock_guard lock(d->mutex);
    return d->postsHeld > 0;
}

PlimDistributedObserver PlimDistributedCenter::addObserver(const QString& name, Handler handler)
{
    auto* receiver = new PlimDistributedReceiver(name, std::move(handler));
    if (QCoreApplication* app = QCoreApplication::instance(); app && receiver->thread() != app->thread()) {
        // Done before subscribing, so that deliveries run on the application's thread from the
        // first one.
        receiver->moveToThread(app->thread());
    }
    QDBusConnection connection = bus();
    if (connection.isConnected()) {
        // The name is matched against the signal's first argument. From here on the handler can
        // run, even before a caller on another thread has its token.
        connection.connect(QString(), path(), interface(), member(), QStringList { name }, QString(), receiver,
                           SLOT(deliver(QString, QString)));
    }
    std::lock_guard lock(d->mutex);
    const quint64 id = d->nextId++;
    // Stored without a bus too, so the token is valid and its removal works as usual.
    d->receivers.insert(id, receiver);
    return PlimDistributedObserver(id);
}

void PlimDistributedCenter::removeObserver(const PlimDistributedObserver& observer)
{
    QPointer<PlimDistributedReceiver> receiver;
    {
        std::lock_guard lock(d->mutex);
        // An unknown or already removed id yields a null pointer, which ends the removal below.
        receiver = d->receivers.take(observer.id());
    }
    if (!receiver) {
        return;
    }
    // Comes before unsubscribing, so that a delivery already queued finds the receiver inactive.
    receiver->deactivate();
    QDBusConnection connection = bus();
    if (connection.isConnected()) {
        connection.disconnect(QString(), path(), interface(), member(), QStringList { receiver->name() }, QString(),
                              receiver.data(), SLOT(deliver(QString, QString)));
    }
    // Deletion is left to the receiver's own thread, so a handler may remove its own observer
    // while it runs.
    receiver->deleteLater();
}

bool PlimDistributedCenter::isNameOwned(const QString& busName, int timeoutMilliseconds) const
{
    QDBusConnection connection = bus();
    if (!connection.isConnected() || busName.isEmpty()) {
        return false;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(busDaemonService, busDaemonPath, busDaemonInterface,
                                                       QStringLiteral("NameHasOwner"));
    call << busName;
    const QDBusMessage reply = connection.call(call, QDBus::Block, timeoutMilliseconds);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        // No answer in time or an error reads as not owned; a caller cannot tell these from a name
        // that is free.
        return false;
    }
    return reply.arguments().constFirst().toBool();
}

#include "PlimDistributedCenter.moc"
