#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>

#include <sys/types.h>

class QProcess;

// Helpers of the suite-messaging tests: event-loop waits, stub tools, and re-running the
// test program itself as a second process (a peer on the same session bus).
namespace SuiteTestHelpers {

// Runs the main event loop until `condition` holds or `timeoutMilliseconds` pass;
// returns the condition's last value.
bool waitUntil(const std::function<bool()>& condition, int timeoutMilliseconds = 60000);

// Runs the event loop for about `milliseconds`.
void spin(int milliseconds);

// Posts a notice of this process's own on the session bus and runs the event loop until
// it comes back. The bus keeps the messages of one connection in order and this process
// receives them in order, so by then every notice posted earlier (by this process, or by
// one that flushed its notices and ended) has been delivered to its observers, and the
// connection is delivering (a new connection holds back what it receives until the event
// loop first runs). False without a session bus or when the notice did not come back.
bool waitForBusRoundTrip(int timeoutMilliseconds = 60000);

// Writes an executable shell script (mode 0755) holding "#!/bin/sh\n" + `body`.
void writeScript(const QString& path, const QByteArray& body);

struct ChildRun {
    int exitCode = -1;
    bool finished = false;
    QByteArray output;
};

// Runs this test program again with only `testFilter` selected, the current environment
// plus `environment` (an empty value removes the variable), and waits for it to finish.
ChildRun runSelf(const QString& testFilter, const QMap<QString, QString>& environment,
                 int timeoutMilliseconds = 120000);

// Ties the calling process (a child between its fork and its exec) to the thread that
// started it: SIGKILL when that thread ends, the test program's death (SIGKILL, a time-out's)
// included. `parent` is the starting process's id, taken before the start. The kernel clears
// the tie at a change of user or group and at the exec of a set-user-ID program: it comes
// after any change of user. Async-signal-safe.
void diesWithParent(pid_t parent);

// Makes `process`, when it is next started, die (SIGKILL) as soon as the thread that starts
// it ends: the child process modifier set so far runs first (a change of user it makes
// would clear the tie), then diesWithParent. Called after any other modifier is set.
void diesWithThisProcess(QProcess& process);

// Makes `process` start in a process group of its own, tied to this process (its child
// process modifier, replacing any set before). A process a test stops (SIGSTOP) or signals
// as a group starts so: stopped in the test's group, it would be woken by whoever else
// signals that group, and by the kernel, which sends SIGHUP and SIGCONT to a group holding
// a stopped process once the group is left without a parent outside it (the shell that
// started the test runner ends). What is sent to the test's group does not reach this
// group, so the process is killed (SIGKILL) as soon as the thread that started it ends
// (diesWithParent): nothing is left running, or stopped, when the test process dies.
void startsInItsOwnGroup(QProcess& process);

// What startsInItsOwnGroup does in the child, for a child process modifier that does more:
// `parent` is the starting process's id, taken before the start. Async-signal-safe.
void becomeGroupLeader(pid_t parent);

// Ends a process started with startsInItsOwnGroup and what it started in its group:
// SIGTERM to the group, continued (SIGCONT) so that a stopped member handles it, then
// SIGKILL when the process has not ended within `graceMilliseconds`.
void endGroup(QProcess& process, int graceMilliseconds = 3000);

// A D-Bus session bus of its own (a dbus-daemon started for one test), for checks that
// must not hear other test processes sharing the test command's bus. Every test's private
// bus starts here.
class PrivateBus {
public:
    struct Options {
        // Starts the machine's services on demand, as a session bus does (the machine's
        // session configuration). Without, a call to a name nobody owns fails at once.
        bool startsServices = true;
        // Lets in processes of every user, not only this one's (a program the test runs as
        // another user): its socket is in /tmp, where they can reach it.
        bool everyUser = false;
        // The daemon's standard error goes to the test's; without, it is dropped.
        bool showsErrors = true;
    };

    PrivateBus() : PrivateBus(Options {}) { }
    explicit PrivateBus(const Options& options);
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool isRunning() const { return !m_address.isEmpty(); }
    // The address to hand to a child as DBUS_SESSION_BUS_ADDRESS.
    const QString& address() const { return m_address; }
    // The daemon's process (to stop and continue it, as a bus that does not answer).
    qint64 processId() const;

private:
    struct Process;
    Process* m_process = nullptr;
    QString m_address;
};

// The permission bits of a file or folder (e.g. 0600).
int permissions(const QString& path);

} // namespace SuiteTestHelpers
