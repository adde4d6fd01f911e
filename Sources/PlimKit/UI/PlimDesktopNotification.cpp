#include "PlimDesktopNotification.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

#include <algorithm>

namespace {

QDBusMessage serverCall(const QString& method)
{
    return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                                          QStringLiteral("/org/freedesktop/Notifications"),
                                          QStringLiteral("org.freedesktop.Notifications"), method);
}

} // namespace

uint PlimDesktopNotification::send(QDBusConnection connection, int timeoutMs) const
{
    if (!connection.isConnected()) {
        return 0;
    }
    QDBusMessage call = serverCall(QStringLiteral("Notify"));
    QVariantMap hints;
    if (!appId.isEmpty()) {
        // Lets the desktop show it as the application's own (its name and icon).
        hints.insert(QStringLiteral("desktop-entry"), appId);
    }
    // Arguments: app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout
    // (-1: the server's own).
    call << appName << replacesId << appId << summary << body << QStringList() << hints << qint32(-1);
    const QDBusMessage answer = connection.call(call, QDBus::Block, std::max(1, timeoutMs));
    if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty()) {
        return 0;
    }
    return answer.arguments().constFirst().toUInt();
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
