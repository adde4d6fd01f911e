#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// What a finished child process left behind. The runner never judges the status: a
// non-zero exit is an ordinary result that the caller interprets.
struct PlimProcessResult {
    // The exit status for a normal exit; 128 + the signal number when the child was
    // killed by a signal (as a shell reports it), with `terminatedBySignal` set.
    std::int32_t exitCode = 0;
    bool terminatedBySignal = false;
    int signalNumber = 0;
    // Standard output: everything with full capture, otherwise at most the last 32,768 bytes.
    QByteArray stdoutData;
    // Standard error: always at most the last 32,768 bytes.
    QByteArray stderrData;

    // True only for a normal exit with status 0.
    bool succeeded() const { return !terminatedBySignal && exitCode == 0; }

    // The output as UTF-8; invalid sequences become U+FFFD. Never fails.
    QString stdoutString() const;
    QString stderrString() const;
};

// Errors of the runner, and the kit's words for a missing tool or a failed run.
struct PlimProcessError {
    enum class Kind {
        binaryNotFound,      // `name`
        nonZeroExit,         // `code`, `stderrText`
        cancelled,
        launchFailed,        // `name` (the executable), `systemError` (errno)
        terminatedBySignal,  // `code` (the signal number), `stderrText`
        outputLimitExceeded, // `limit`
    };

    Kind kind = Kind::cancelled;
    QString name;
    std::int32_t code = 0;
    QString stderrText;
    int systemError = 0;
    qint64 limit = 0;

    static PlimProcessError binaryNotFound(const QString& name);
    static PlimProcessError nonZeroExit(std::int32_t code, const QString& stderrText);
    static PlimProcessError cancelled();
    static PlimProcessError launchFailed(const QString& executable, int systemError);
    static PlimProcessError terminatedBySignal(int signalNumber, const QString& stderrText);
    static PlimProcessError outputLimitExceeded(qint64 limit);

    // The error a caller reports for a finished run that did not succeed: a signal death
    // or a non-zero exit. Nothing for a successful run.
    static std::optional<PlimProcessError> fromResult(const PlimProcessResult& result);

    // User-facing text, resolved in the current interface language when read.
    QString errorDescription() const;
};

// A token with which another thread stops a running call. Cancelling is final; it may
// be called any number of times, from any thread, before, during or after a run. A
// cancelled run sends SIGTERM to the child (to its whole group with ownProcessGroup) and,
// when the child has not gone after a short grace, SIGKILL.
class PlimProcessCancellation {
public:
    PlimProcessCancellation() = default;
    PlimProcessCancellation(const PlimProcessCancellation&) = delete;
    PlimProcessCancellation& operator=(const PlimProcessCancellation&) = delete;

    bool isCancelled() const;
    void cancel();

    // Used by the runner: remembers the running (not yet reaped) child and the descriptor
    // that wakes its wait loop, in place of any earlier one; `group`: the process group the
    // child runs in, which is signalled as a whole (0: the child alone). When the token is
    // already cancelled the child is asked to terminate at once.
    void attach(pid_t pid, int wakeFd, pid_t group = 0);
    // Forgets the child; called before it is reaped, so its pid is never signalled after reuse.
    void detach(pid_t pid);

private:
    mutable std::mutex m_mutex;
    bool m_cancelled = false;
    pid_t m_pid = -1;
    pid_t m_group = 0;
    int m_wakeFd = -1;
};

namespace PlimProcessRunner {

// Size of the kept tail of standard error (and of standard output without full capture).
inline constexpr qsizetype tailLimit = 32768;
// Default ceiling of a full standard-output capture.
inline constexpr qint64 defaultFullStdoutLimit = 256LL * 1024 * 1024;
// How long a cancelled child may take to honour SIGTERM before it gets SIGKILL.
inline constexpr int killGraceMilliseconds = 2000;
// How long the pipes are still read after the child has exited (a grandchild may hold
// them open); after that, reading stops.
inline constexpr int drainGraceMilliseconds = 500;

struct Options {
    // Working directory of the child; the caller's when not given.
    std::optional<QString> workingDirectory;
    // Entries added to (or replacing in) the caller's environment; when not given the
    // child inherits the caller's environment unchanged.
    std::optional<QMap<QString, QString>> environment;
    // Keep all of standard output instead of its last 32,768 bytes...
    bool captureFullStdout = false;
    // ...up to this many bytes; beyond it the child is stopped and the run fails with
    // outputLimitExceeded.
    qint64 fullStdoutLimit = defaultFullStdoutLimit;
    // Start the child in a process group of its own and signal the whole group, so that
    // what the child starts (a helper it forks) ends with it: on cancellation and at the
    // output limit (SIGTERM, then SIGKILL), and once the child has ended (what is left of
    // the group gets SIGTERM, and SIGKILL before the child is reaped). The group is led by
    // a keeper, a fork of this process that runs no program and holds the group's number
    // until the run returns, so no other process can take it meanwhile; should this process
    // be killed outright (SIGKILL), the keeper ends the whole group with SIGKILL.
    bool ownProcessGroup = false;
    std::shared_ptr<PlimProcessCancellation> cancellation;
    // Receives the output of both streams as text, decoded across chunk boundaries.
    // Called on the calling thread.
    std::function<void(const QString&)> onOutput;
};

// Starts `executable` (a path; no search, no shell) with `arguments`, standard input
// from /dev/null, and blocks until it has ended and its output has been read.
// Fails with cancelled, launchFailed or outputLimitExceeded.
//
// The child is told to end with the thread that waits for it here (PR_SET_PDEATHSIG,
// SIGKILL): should this process be killed outright (SIGKILL), the child does not wait on for
// ever. What the child starts in turn ends with this process only in a group of its own
// (ownProcessGroup), whose keeper ends it.
std::expected<PlimProcessResult, PlimProcessError> run(const QString& executable,
                                                       const QStringList& arguments,
                                                       const Options& options = {});

// How long endAllRuns waits for the runs it ends to return.
inline constexpr int endAllDeadlineMilliseconds = 15000;

// Ends every run of this process and every run asked for later, for a process that is
// about to end (a command-line tool on SIGINT, SIGTERM, SIGHUP or SIGQUIT): each running
// child, its whole group with ownProcessGroup, is stopped as a cancelled run is (SIGTERM,
// then SIGKILL after killGrace), those runs fail with cancelled, and later runs fail with cancelled
// without starting anything. Blocks until every run has returned (its child reaped), or at
// most endAllDeadlineMilliseconds. Callable from any thread, but not from a signal handler:
// a thread that takes the signal (sigwait, a self-pipe) calls it.
void endAllRuns();

} // namespace PlimProcessRunner
