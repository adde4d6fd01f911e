#include "PlimDesktopNotification.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

#include <algorithm>
#include <limits>

namespace {

QDBusMessage serverCall(const QString& method)
{
    return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                                          QStringLiteral("/org/freedesktop/Notifications"),
                                          QStringLiteral("org.freedesktop.Notifications"), method);
}

// Whether the server reads a body as markup; false when it does not answer within `timeoutMs`.
bool serverReadsMarkup(QDBusConnection& connection, int timeoutMs)
{
    const QDBusMessage answer = connection.call(serverCall(QStringLiteral("GetCapabilities")), QDBus::Block,
                                                std::max(1, timeoutMs));
    return answer.type() == QDBusMessage::ReplyMessage && !answer.arguments().isEmpty()
        && answer.arguments().constFirst().toStringList().contains(QStringLiteral("body-markup"));
}

// `text` with "&", "<" and ">" written as the entities a markup-reading server shows as
// those characters.
QString escapedForMarkup(const QString& text)
{
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'&')
            escaped += QStringLiteral("&amp;");
        else if (c == u'<')
            escaped += QStringLiteral("&lt;");
        else if (c == u'>')
            escaped += QStringLiteral("&gt;");
        else
            escaped += c;
    }
    return escaped;
}

// Sends `notification` with the body `shownBody`, waiting `timeoutMs` at most for the
// server's answer; the id the server gave it, 0 when none.
uint notify(const PlimDesktopNotification& notification, const QString& shownBody, QDBusConnection& connection,
            int timeoutMs)
{
    QDBusMessage call = serverCall(QStringLiteral("Notify"));
    QVariantMap hints;
    if (!notification.appId.isEmpty()) {
        // Lets the desktop show it as the application's own (its name and icon).
        hints.insert(QStringLiteral("desktop-entry"), notification.appId);
    }
    // Arguments: app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout
    // (-1: the server's own).
    call << notification.appName << notification.replacesId << notification.appId << notification.summary << shownBody
         << QStringList() << hints << qint32(-1);
    const QDBusMessage answer = connection.call(call, QDBus::Block, std::max(1, timeoutMs));
    if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty()) {
        return 0;
    }
    return answer.arguments().constFirst().toUInt();
}

// What is left of `deadline` as a call's timeout: 1 ms at least (a timeout of 0 or less is
// the bus's default of 25 s), and nothing past it.
int timeoutLeft(const QDeadlineTimer& deadline)
{
    return int(std::clamp<qint64>(deadline.remainingTime(), 1, std::numeric_limits<int>::max()));
}

} // namespace

uint PlimDesktopNotification::send(QDBusConnection connection, int timeoutMs) const
{
    if (!connection.isConnected()) {
        return 0;
    }
    const QString shownBody = serverReadsMarkup(connection, std::min(timeoutMs, capabilitiesTimeoutMs))
        ? escapedForMarkup(body)
        : body;
    return notify(*this, shownBody, connection, timeoutMs);
}

uint PlimDesktopNotification::sendWithin(QDeadlineTimer deadline, QDBusConnection connection) const
{
    if (deadline.isForever()) {
        return send(connection);
    }
    if (!connection.isConnected()) {
        return 0;
    }
    const int capabilitiesMs = std::min(timeoutLeft(deadline) / 2, capabilitiesTimeoutMs);
    const QString shownBody = serverReadsMarkup(connection, capabilitiesMs) ? escapedForMarkup(body) : body;
    return notify(*this, shownBody, connection, timeoutLeft(deadline));
}

void PlimDesktopNotification::close(uint id, QDBusConnection connection, int timeoutMs)
{
    if (id == 0 || !connection.isConnected()) {
        return;
    }
    QDBusMessage call = serverCall(QStringLiteral("CloseNotification"));
    call << id;
    connection.call(call, QDBus::Block, std::max(1, timeoutMs));
}
