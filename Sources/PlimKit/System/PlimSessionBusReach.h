#pragma once

#include <QString>

// Whether the session bus answers, asked before Qt's D-Bus connects to it: Qt's connection
// (libdbus) waits without a useful bound on a bus daemon that takes the connection and
// never answers (a stopped dbus-daemon), at the first QDBusConnection::sessionBus() and
// every call after it.
//
// The bus is found as libdbus finds it: the addresses of DBUS_SESSION_BUS_ADDRESS (a list
// separated by ';', tried in order), else the socket "bus" in XDG_RUNTIME_DIR. Each Unix
// socket (`unix:path=`, `unix:abstract=`) is connected to and greeted as a D-Bus client
// greets the daemon (a NUL byte and an AUTH line); the daemon answers with the mechanisms
// it takes. Other transports (tcp, autolaunch, ...) are left to Qt and count as answering.
namespace PlimSessionBusReach {

// How long the bus has to answer before it is said not to.
inline constexpr int answerDeadlineMs = 5000;

enum class Answer {
    // The first address that took the connection answered (or is left to Qt).
    answered,
    // No bus address, or none took the connection: Qt's D-Bus finds no bus at once.
    unreachable,
    // The first address that took the connection did not answer within the deadline.
    silent,
};

struct Reach {
    Answer answer = Answer::unreachable;
    // The address that answered or did not, as written in the variable (or
    // "unix:path=<XDG_RUNTIME_DIR>/bus"); empty when unreachable.
    QString address;
};

// Asks the bus of the addresses `addresses` (DBUS_SESSION_BUS_ADDRESS's form).
Reach ask(const QString& addresses, int deadlineMs = answerDeadlineMs);
// Asks the session bus this process would connect to.
Reach askSessionBus(int deadlineMs = answerDeadlineMs);

} // namespace PlimSessionBusReach
