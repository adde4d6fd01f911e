#pragma once

#include <QDBusConnection>
#include <QString>

// A desktop notification: the session bus's notification server
// (org.freedesktop.Notifications) shows a message where the user looks, also for a program
// started from the desktop, whose standard error nobody reads. Without a bus or a server
// nothing is shown and nothing fails: the caller says the same on standard error.
struct PlimDesktopNotification {
    // The application's name and its icon's name (the desktop entry's, e.g. "com.korvahn.tavrel").
    QString appName;
    QString appId;
    QString summary;
    QString body;
    // The notification this one takes the place of (one shown earlier), 0 for a new one.
    uint replacesId = 0;

    // How long a send waits for the server's answer: a server that does not answer holds
    // the caller no longer than that.
    static constexpr int defaultTimeoutMs = 2000;

    // Sends it; the id the server gave it (for a later one to replace), 0 when none was shown.
    uint send(QDBusConnection connection = QDBusConnection::sessionBus(), int timeoutMs = defaultTimeoutMs) const;
    // Takes the notification `id` (from send) away, once what it said no longer holds.
    static void close(uint id, QDBusConnection connection = QDBusConnection::sessionBus(), int timeoutMs = defaultTimeoutMs);
};
