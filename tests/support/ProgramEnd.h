#pragma once

// How a program a test started ended, told so that a failing check says what happened: the
// status it exited with, or the signal that killed it by its name ("killed by SIGSEGV";
// QProcess gives the signal's number as the exit code of a crash, which reads as a status),
// and for a signal that dumps core a backtrace of every thread, read by gdb from the core
// dump the program left.
//
// Where a core dump goes is the kernel's choice (/proc/sys/kernel/core_pattern). A file name
// ("core", "core.%p") is written in the crashing process's working folder: each start gets a
// working folder of its own (unless the test set one) and RLIMIT_CORE raised to its hard
// limit. A pattern that pipes dumps to a handler is followed where the handler keeps them to
// be read back (systemd-coredump, through coredumpctl); otherwise the handler is named as
// the reason there is no backtrace.

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <ostream>
#include <string>

class QObject;
class QProcess;
class QTemporaryDir;

namespace ProgramEnd {

// "SIGSEGV"; "signal N" for a number without a name.
std::string signalName(int signal);

// Whether the default action of `signal` writes a core dump (SIGSEGV, SIGABRT, SIGQUIT, ...).
bool dumpsCore(int signal);

// How one start of a program ended.
class Ending {
public:
    enum class Kind { notStarted, failedToStart, running, exited, killed };

    Kind kind() const;
    // The exit status (exited) or the signal (killed); 0 otherwise.
    int code() const;
    bool exited() const { return kind() == Kind::exited; }
    bool killedBy(int signal) const { return kind() == Kind::killed && code() == signal; }
    // One line: "exited with status 3", "killed by SIGSEGV", "still running", "did not
    // start: <why>".
    std::string summary() const;
    // The summary and, for a signal that dumps core, the backtrace of every thread on the
    // lines after it, or why there is none. gdb reads the core dump once, when first asked.
    std::string describe() const;

    // What the test support knows of the run (ProgramEnd.cpp).
    struct State;

private:
    friend class Watch;
    std::shared_ptr<State> m_state;
};

void PrintTo(const Ending& ending, std::ostream* out);

// A program's end where a test compares it with an exit status: the status when it exited,
// empty when it did not (killed, still running, not started). A failing comparison prints
// the whole Ending (the signal by its name, the backtrace).
class ExitStatus : public std::optional<int> {
public:
    ExitStatus() = default;
    explicit ExitStatus(Ending ending);

    const Ending& ending() const { return m_ending; }

    friend bool operator==(const ExitStatus& status, const std::optional<int>& other)
    {
        return static_cast<const std::optional<int>&>(status) == other;
    }
    friend bool operator==(const ExitStatus& status, int other) { return status.has_value() && *status == other; }

private:
    Ending m_ending;
};

void PrintTo(const ExitStatus& status, std::ostream* out);

// Starts programs so that their end can be told. Every start made here:
// - runs the child process modifier set on the QProcess first (it stays set);
// - allows core dumps (RLIMIT_CORE's soft limit raised to its hard one);
// - runs in a working folder of this object's (kept while an Ending of it is), unless the
//   test set a working folder: the kernel writes a core dump named by a plain file name there;
// - dies (SIGKILL) with the thread that starts it (SuiteTestHelpers::diesWithParent), after
//   any change of user the modifier makes;
// - when it ends by a signal that dumps core, writes its Ending (with the backtrace) to this
//   process's standard error, so that a test's output shows it whatever the test's message.
class Watch {
public:
    Watch();
    ~Watch();
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    // Starts `program` with `arguments` in `process` (as QProcess::start; waitForStarted tells
    // whether it started).
    void start(QProcess& process, const QString& program, const QStringList& arguments);

    // How the last start made here in `process` ended (still running while it runs).
    Ending ending(const QProcess& process);
    ExitStatus status(const QProcess& process) { return ExitStatus(ending(process)); }

private:
    void settle(const QProcess& process);

    std::shared_ptr<QTemporaryDir> m_folder;
    std::shared_ptr<Ending::State> m_last;
    std::unique_ptr<QObject> m_context;
    const QProcess* m_watched = nullptr;
};

} // namespace ProgramEnd
