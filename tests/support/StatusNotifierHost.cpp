/*
 * Registrations reach the watcher object on the worker thread, which appends each new address to a
 * list guarded by a mutex; items() and waitForItem() read that list from the caller's thread. An
 * address taken from it goes to read() or activate(), which split it into bus name and object
 * path, send an asynchronous call over the host's own connection and pump events until the reply.
 * The constructor exports the object, starts the thread and claims the name in that order, and the
 * destructor undoes this with the thread stopped before the object is deleted.
 */
#include "StatusNotifierHost.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <QUuid>
#include <QVariantMap>

#include <algorithm>

namespace {

const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString watcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString itemInterface = QStringLiteral("org.kde.StatusNotifierItem");

// Runs the event loop of the calling thread until `call` is answered or time runs out.
bool await(QDBusPendingCall& call, int timeoutMs)
{
    // Polls instead of blocking, because the item that has to answer may live on the calling
    // thread and could not reply if that thread slept in a wait. A timeout and an error reply both
    // give false.
    QDeadlineTimer deadline(timeoutMs);
    while (!call.isFinished() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return call.isFinished() && !call.isError();
}

bool isArgument(const QVariant& value)
{
    // QtDBus hands over compound values it has not unpacked as a QDBusArgument. Callers check this
    // before casting, so a property that is missing or of a simple type is skipped rather than
    // read as a structure.
    return value.metaType() == QMetaType::fromType<QDBusArgument>();
}

// "<bus name><object path>" into its two parts.
std::pair<QString, QString> splitAddress(const QString& address)
{
    // The first slash ends the bus name, which cannot contain one: ":1.42/StatusNotifierItem" has
    // it at index 5 and gives ":1.42" and "/StatusNotifierItem".
    const qsizetype slash = address.indexOf(u'/');
    if (slash < 0) {
        return { address, QStringLiteral("/StatusNotifierItem") };
    }
    return { address.left(slash), address.mid(slash) };
}

// One picture of the a(iiay) list: width, height, ARGB32 pixels in network byte order.
QList<QImage> readPixmaps(const QDBusArgument& argument)
{
    QList<QImage> images;
    argument.beginArray();
    while (!argument.atEnd()) {
        int width = 0;
        int height = 0;
        QByteArray bytes;
        argument.beginStructure();
        argument >> width >> height >> bytes;
        argument.endStructure();
        // A 22 by 22 picture must bring exactly 22 * 22 * 4 = 1936 bytes, or the loop below would
        // read past the data or leave some over. The structure is already closed here, so skipping
        // a bad entry leaves the argument at the next one.
        if (width <= 0 || height <= 0 || bytes.size() != qsizetype(width) * height * 4) {
            continue;
        }
        QImage image(width, height, QImage::Format_ARGB32);
        const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
        for (int y = 0; y < height; ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < width; ++x) {
                const uchar* p = data + (qsizetype(y) * width + x) * 4;
                // The bytes come as alpha, red, green, blue, so FF 10 20 30 becomes the pixel
                // 0xFF102030. Building it from single bytes gives the same result whatever the
                // byte order of the machine.
                line[x] = qRgba(p[1], p[2], p[3], p[0]);
            }
        }
        images << image;
    }
    argument.endArray();
    return images;
}

} // namespace

// The items registered so far, shared by the watcher's thread and the test's.
struct StatusNotifierHostState {
    // Held for every access to the list, since registration and reading happen on different
    // threads.
    mutable QMutex mutex;
    QStringList items;
};

// The watcher's D-Bus face. It lives on the host's thread, so calls to it are answered
// while the test's GUI thread waits for them.
class StatusNotifierWatcherObject : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)

public:
    explicit StatusNotifierWatcherObject(std::shared_ptr<StatusNotifierHostState> shared)
        : m_shared(std::move(shared))
    {
    }
    QStringList registeredItems() const
    {
        const QMutexLocker lock(&m_shared->mutex);
        return m_shared->items;
    }
    bool isHostRegistered() const { return true; }
    int protocolVersion() const { return 0; }

public slots:
    // An item names either its bus name (its object then sits at /StatusNotifierItem) or
    // its object path on the caller's connection.
    void RegisterStatusNotifierItem(const QString& serviceOrPath, const QDBusMessage& message)
    {
        // QtDBus fills in the trailing message parameter itself; the caller sends only the string.
        // A path such as "/Tray" sent by ":1.42" becomes ":1.42/Tray", so both forms end up as the
        // full address splitAddress() takes apart.
        const QString address = serviceOrPath.startsWith(u'/') ? message.service() + serviceOrPath
                                                               : serviceOrPath + QStringLiteral("/StatusNotifierItem");
        const QMutexLocker lock(&m_shared->mutex);
        // Registering the same address twice keeps one entry. Entries stay for the life of the
        // host, in order of registration, even when their item has gone.
        if (!m_shared->items.contains(address)) {
            m_shared->items << address;
        }
    }
    // Accepted so that a caller gets a normal reply; nothing is stored, as
    // IsStatusNotifierHostRegistered is true regardless.
    void RegisterStatusNotifierHost(const QString& service) { Q_UNUSED(service); }

private:
    std::shared_ptr<StatusNotifierHostState> m_shared;
};

QImage StatusNotifierHost::Item::largestIcon() const
{
    // Starts as a null image of area 0. The comparison is strict, so of two pictures with equal
    // area the earlier one is kept.
    QImage largest;
    for (const QImage& image : iconPixmaps) {
        if (image.width() * image.height() > largest.width() * largest.height()) {
            largest = image;
        }
    }
    return largest;
}

StatusNotifierHost::StatusNotifierHost()
    : m_shared(std::make_shared<StatusNotifierHostState>())
    , m_thread(std::make_unique<QThread>())
    , m_connectionName(QStringLiteral("status-notifier-host-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
{
    // The unique name gives each host a bus connection separate from the process's shared one, so
    // several hosts can exist in one process.
    QDBusConnection connection = QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connectionName);
    if (!connection.isConnected()) {
        m_error = QStringLiteral("no session bus: ") + connection.lastError().message();
        return;
    }
    // Exported here (the bus connection may give the object helpers of its own as children),
    // then moved with them to the host's thread, where the calls to it are answered.
    auto* watcher = new StatusNotifierWatcherObject(m_shared);
    m_watcher = watcher;
    if (!connection.registerObject(watcherPath, watcher,
                                   QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties)) {
        m_error = QStringLiteral("could not export the watcher: ") + connection.lastError().message();
        return;
    }
    m_thread->setObjectName(QStringLiteral("status-notifier-host"));
    m_thread->start();
    watcher->moveToThread(m_thread.get());
    // Claimed last, so that whoever sees the name appear finds the object exported and its thread
    // started. On failure the thread is already running, and the destructor ends it.
    if (!connection.registerService(watcherService)) {
        m_error = QStringLiteral("the watcher's name is taken: ") + connection.lastError().message();
        return;
    }
    m_running = true;
}

StatusNotifierHost::~StatusNotifierHost()
{
    {
        // This copy of the connection goes out of scope before disconnectFromBus() drops the name,
        // so it does not keep the connection alive.
        QDBusConnection connection(m_connectionName);
        if (connection.isConnected()) {
            connection.unregisterService(watcherService);
            connection.unregisterObject(watcherPath);
        }
    }
    QDBusConnection::disconnectFromBus(m_connectionName);
    // Also holds after an early return in the constructor: quitting and waiting on a thread that
    // never started returns at once, and the watcher pointer is then null or still deletable here.
    m_thread->quit();
    m_thread->wait();
    delete m_watcher; // its thread has ended
}

QStringList StatusNotifierHost::items() const
{
    const QMutexLocker lock(&m_shared->mutex);
    return m_shared->items;
}

QString StatusNotifierHost::waitForItem(int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    while (items().isEmpty() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    // Read again after the loop, so an item that registered just as the time ran out still counts.
    // With several items the first to register is returned.
    const QStringList registered = items();
    return registered.isEmpty() ? QString() : registered.constFirst();
}

std::optional<StatusNotifierHost::Item> StatusNotifierHost::read(const QString& address, int timeoutMs) const
{
    const auto [service, path] = splitAddress(address);
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                          QStringLiteral("GetAll"));
    message << itemInterface;
    // The same limit applies to the bus call and to the local wait.
    QDBusPendingCall call = QDBusConnection(m_connectionName).asyncCall(message, timeoutMs);
    if (!await(call, timeoutMs)) {
        return std::nullopt;
    }
    const QList<QVariant> arguments = call.reply().arguments();
    if (arguments.isEmpty()) {
        return std::nullopt;
    }
    QVariantMap properties;
    // The property map may arrive still packed or already as a QVariantMap; both are handled.
    if (isArgument(arguments.constFirst())) {
        qvariant_cast<QDBusArgument>(arguments.constFirst()) >> properties;
    } else {
        properties = arguments.constFirst().toMap();
    }
    // A reply without properties counts as no item. A single missing property only leaves its
    // field empty.
    if (properties.isEmpty()) {
        return std::nullopt;
    }
    Item item;
    item.id = properties.value(QStringLiteral("Id")).toString();
    item.title = properties.value(QStringLiteral("Title")).toString();
    item.status = properties.value(QStringLiteral("Status")).toString();
    item.category = properties.value(QStringLiteral("Category")).toString();
    item.iconName = properties.value(QStringLiteral("IconName")).toString();
    const QVariant pixmaps = properties.value(QStringLiteral("IconPixmap"));
    if (isArgument(pixmaps)) {
        item.iconPixmaps = readPixmaps(qvariant_cast<QDBusArgument>(pixmaps));
    }
    const QVariant toolTip = properties.value(QStringLiteral("ToolTip"));
    if (isArgument(toolTip)) {
        // (icon name, pictures, title, text)
        const QDBusArgument argument = qvariant_cast<QDBusArgument>(toolTip);
        QString iconName;
        argument.beginStructure();
        argument >> iconName;
        // The pictures are dropped, but they must be read: the argument is consumed in order, and
        // the title comes after them.
        readPixmaps(argument);
        argument >> item.toolTipTitle >> item.toolTipText;
        argument.endStructure();
    }
    const QVariant menu = properties.value(QStringLiteral("Menu"));
    if (menu.metaType() == QMetaType::fromType<QDBusObjectPath>()) {
        item.menuPath = qvariant_cast<QDBusObjectPath>(menu).path();
    }
    return item;
}

bool StatusNotifierHost::activate(const QString& address, int x, int y, int timeoutMs) const
{
    const auto [service, path] = splitAddress(address);
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, itemInterface, QStringLiteral("Activate"));
    message << x << y;
    QDBusPendingCall call = QDBusConnection(m_connectionName).asyncCall(message, timeoutMs);
    // True means the item replied without an error, not that the click had any visible effect.
    return await(call, timeoutMs);
}

#include "StatusNotifierHost.moc"
