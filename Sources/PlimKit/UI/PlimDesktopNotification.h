#pragma once

#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QString>

// A desktop notification: the session bus's notification server
// (org.freedesktop.Notifications) shows a message where the user looks, also for a program
// started from the desktop, whose standard error nobody reads. Without a bus or a server
// nothing is shown and nothing fails: the caller says the same on standard error.
//
// The body is plain text. A server that announces "body-markup" among its capabilities
// reads the body as markup (a tag it does not know is dropped with its name, an ampersand
// starts an entity): for such a server send() escapes the body's "&", "<" and ">" first, so
// it shows the words as they were written.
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
    // How long a send waits for the server to tell its capabilities (within its own
    // timeout): a server that does not tell them in time is sent the body as it is.
    static constexpr int capabilitiesTimeoutMs = 500;

    // Sends it; the id the server gave it (for a later one to replace), 0 when none was shown.
    uint send(QDBusConnection connection = QDBusConnection::sessionBus(), int timeoutMs = defaultTimeoutMs) const;
    // The same for a sender that has to be done by `deadline` (a quit's last report): the
    // capabilities and the answer together are waited for until then at most. The
    // capabilities get half of what is left (capabilitiesTimeoutMs at most), so that a server
    // that never tells them still has time to answer the notification. A call the server
    // answers too late has still been sent: the server shows it, only its id is not known.
    // A deadline that never expires waits as send() does.
    uint sendWithin(QDeadlineTimer deadline, QDBusConnection connection = QDBusConnection::sessionBus()) const;
    // Takes the notification `id` (from send) away, once what it said no longer holds.
    static void close(uint id, QDBusConnection connection = QDBusConnection::sessionBus(), int timeoutMs = defaultTimeoutMs);
};
