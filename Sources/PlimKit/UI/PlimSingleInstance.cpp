#include "PlimSingleInstance.h"
#include "PlimSingleInstanceAdaptor.h"

#include "PlimQuitDeadline.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>
#include <QUuid>

#include <algorithm>

namespace {

// How long the release of the name at a quit waits for the bus: D-Bus's own default cut to
// what is left of the quit's deadline, yet this moment at least.
constexpr qint64 releaseTimeoutMs = 25000;
constexpr qint64 releaseFloorMs = 100;

} // namespace

PlimSingleInstance::PlimSingleInstance(QString applicationId, QDBusConnection connection, QObject* parent)
    : QObject(parent), m_applicationId(std::move(applicationId)), m_connection(std::move(connection))
{
}

PlimSingleInstance::~PlimSingleInstance()
{
    if (m_objectRegistered) {
        m_connection.unregisterObject(objectPath(m_applicationId));
    }
    if (!m_nameOwned) {
        return;
    }
    if (!PlimQuitDeadline::hasBegun()) {
        m_connection.unregisterService(m_applicationId);
        return;
    }
    // The bus frees the name by itself once this process's connection closes; releasing it
    // here frees it sooner. During a quit that waits for the bus only within what is left of
    // the quit's deadline (a bus that does not answer would hold the quit for D-Bus's 25 s),
    // yet a moment at least, so that a bus that answers still frees it.
    QDBusMessage release = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                          QStringLiteral("/org/freedesktop/DBus"),
                                                          QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ReleaseName"));
    release << m_applicationId;
    const QDeadlineTimer deadline = PlimQuitDeadline::withinAtLeast(releaseTimeoutMs, releaseFloorMs);
    m_connection.call(release, QDBus::Block, int(std::max<qint64>(1, deadline.remainingTime())));
}

QString PlimSingleInstance::objectPath(const QString& applicationId)
{
    QString path = QStringLiteral("/") + applicationId;
    path.replace(QLatin1Char('.'), QLatin1Char('/'));
    path.replace(QLatin1Char('-'), QLatin1Char('_'));
    return path;
}

QList<QUrl> PlimSingleInstance::argumentsAsUrls(const QStringList& arguments, const QString& workingDirectory)
{
    QList<QUrl> urls;
    for (const QString& argument : arguments) {
        if (argument.isEmpty()) {
            continue;
        }
        const QUrl url(argument, QUrl::StrictMode);
        if (url.isValid() && url.scheme().size() > 1 && !QFileInfo::exists(argument)) {
            urls.append(url);
        } else {
            urls.append(QUrl::fromLocalFile(QDir(workingDirectory).absoluteFilePath(argument)));
        }
    }
    return urls;
}

void PlimSingleInstance::setHandOverTimeouts(int callTimeoutMs, int deadlineMs)
{
    m_callTimeoutMs = std::max(1, callTimeoutMs);
    m_deadlineMs = std::max(0, deadlineMs);
}

void PlimSingleInstance::setNotAnsweringNotice(int afterMs)
{
    m_noticeMs = std::max(0, afterMs);
}

bool PlimSingleInstance::isFirstDelivery(const QVariantMap& platformData)
{
    const QString id = platformData.value(QString::fromLatin1(requestIdKey)).toString();
    if (id.isEmpty()) {
        return true;
    }
    if (m_recentRequestIds.contains(id)) {
        return false;
    }
    // A launch repeats its call only within its deadline: the last few ids are enough.
    m_recentRequestIds.append(id);
    if (m_recentRequestIds.size() > 64) {
        m_recentRequestIds.removeFirst();
    }
    return true;
}

PlimSingleInstance::NameRequest PlimSingleInstance::requestName()
{
    const auto reply = m_connection.interface()->registerService(m_applicationId, QDBusConnectionInterface::DontQueueService,
                                                                 QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid()) {
        return NameRequest::refused;
    }
    if (reply.value() == QDBusConnectionInterface::ServiceRegistered) {
        m_nameOwned = true;
        return NameRequest::owned;
    }
    return NameRequest::taken;
}

QDBusMessage PlimSingleInstance::handOverCall(const QStringList& arguments, const QString& workingDirectory) const
{
    QVariantMap platformData;
    for (const char* variable : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
        const QString token = qEnvironmentVariable(variable);
        if (!token.isEmpty()) {
            platformData.insert(QString::fromLatin1(variable) == QLatin1String("XDG_ACTIVATION_TOKEN")
                                    ? QStringLiteral("activation-token")
                                    : QStringLiteral("desktop-startup-id"),
                                token);
        }
    }
    platformData.insert(QString::fromLatin1(requestIdKey), QUuid::createUuid().toString(QUuid::WithoutBraces));
    QDBusMessage call;
    const QList<QUrl> urls = argumentsAsUrls(arguments, workingDirectory);
    if (urls.isEmpty()) {
        call = QDBusMessage::createMethodCall(m_applicationId, objectPath(m_applicationId),
                                              QStringLiteral("org.freedesktop.Application"), QStringLiteral("Activate"));
        call << platformData;
    } else {
        QStringList uris;
        for (const QUrl& url : urls) {
            uris.append(url.toString(QUrl::FullyEncoded));
        }
        call = QDBusMessage::createMethodCall(m_applicationId, objectPath(m_applicationId),
                                              QStringLiteral("org.freedesktop.Application"), QStringLiteral("Open"));
        call << uris << platformData;
    }
    return call;
}

QDBusMessage PlimSingleInstance::callWithin(const QDBusMessage& call, int timeoutMs) const
{
    // This thread's events keep flowing while it waits, so the hand-over also works when both
    // ends share a thread. The wait is this launch's own, bounded by its own timer: it never
    // rests on the bus library's reply time-out alone (QDBus::BlockWithGui can miss a reply
    // that comes before it starts to listen, and then waits with no bound at all).
    QDBusPendingCallWatcher pending(m_connection.asyncCall(call, timeoutMs));
    if (!pending.isFinished()) {
        QEventLoop wait;
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&pending, &QDBusPendingCallWatcher::finished, &wait, &QEventLoop::quit);
        QObject::connect(&limit, &QTimer::timeout, &wait, &QEventLoop::quit);
        limit.start(timeoutMs);
        wait.exec(QEventLoop::ExcludeUserInputEvents);
    }
    if (!pending.isFinished()) {
        return QDBusMessage::createError(QDBusError::NoReply, QStringLiteral("No answer within the call's time."));
    }
    return pending.reply();
}

PlimSingleInstance::Role PlimSingleInstance::claim(const QStringList& arguments, const QString& workingDirectory)
{
    if (!m_connection.isConnected() || !m_connection.interface()) {
        return Role::standalone;
    }
    // The object is served before the name is taken, so a launch that finds the name
    // owned never meets an owner without its object.
    if (!m_objectRegistered) {
        if (!m_adaptor) {
            m_adaptor = new PlimSingleInstanceAdaptor(this);
        }
        m_objectRegistered = m_connection.registerObject(objectPath(m_applicationId), m_adaptor,
                                                         QDBusConnection::ExportAllSlots);
        if (!m_objectRegistered) {
            return Role::standalone;
        }
    }
    const auto notServing = [this](Role role) {
        m_connection.unregisterObject(objectPath(m_applicationId));
        m_objectRegistered = false;
        return role;
    };

    QDeadlineTimer deadline(m_deadlineMs);
    QDeadlineTimer notice(m_noticeMs);
    bool noticeDue = m_noticeMs < m_deadlineMs;
    QDBusMessage call;
    int pauseMs = 50;
    for (;;) {
        // Asked again on every try: an owner that went away (a first launch that crashed or
        // was killed) leaves the name to this one.
        switch (requestName()) {
        case NameRequest::owned:
            return Role::primary;
        case NameRequest::refused:
            return notServing(Role::standalone);
        case NameRequest::taken:
            break;
        }
        if (call.type() != QDBusMessage::InvalidMessage && noticeDue && notice.hasExpired()) {
            noticeDue = false;
            emit notAnsweringYet();
        }
        if (call.type() != QDBusMessage::InvalidMessage && deadline.hasExpired()) {
            return notServing(Role::unanswered);
        }
        if (call.type() == QDBusMessage::InvalidMessage) {
            call = handOverCall(arguments, workingDirectory);
        }
        // A call waits no longer than the notice is due, so the notice comes on time.
        const qint64 left = noticeDue ? std::min(deadline.remainingTime(), notice.remainingTime()) : deadline.remainingTime();
        const int timeoutMs = int(std::clamp<qint64>(left, 1, m_callTimeoutMs));
        const QDBusMessage answer = callWithin(call, timeoutMs);
        if (answer.type() == QDBusMessage::ReplyMessage) {
            return notServing(Role::handedOver);
        }
        if (!m_connection.isConnected()) {
            return notServing(Role::standalone);
        }
        // Not served yet (no object, no method), paused or busy (no reply in time), or gone
        // (no owner): try again. A call that timed out may still be delivered later; the
        // request id keeps the owner from acting on it twice.
        const qint64 pauseFor = std::min<qint64>(pauseMs, deadline.remainingTime());
        if (pauseFor > 0) {
            QEventLoop pause;
            QTimer::singleShot(int(pauseFor), &pause, &QEventLoop::quit);
            pause.exec(QEventLoop::ExcludeUserInputEvents);
        }
        pauseMs = std::min(pauseMs * 2, 500);
    }
}
