#pragma once

// Lock files as QLockFile writes them, put in place by a test: left by a process that has
// ended, or naming one that runs.

#include <QByteArray>
#include <QString>

#include <array>
#include <memory>
#include <string>
#include <sys/types.h>

class QProcess;
class QTemporaryDir;

namespace LeftLocks {

// The modes a lock of root has: its umask's (022, 077), or none at all.
constexpr std::array<mode_t, 3> modesOfRoot { 0644, 0600, 0000 };

// "lock mode 644", for a test's trace.
std::string describeMode(mode_t mode);

// A process id no process has now: a child that has ended.
qint64 pidOfAnEndedProcess();

// The lines QLockFile writes for process `pid` running `program` on this machine.
QByteArray lines(qint64 pid, const QByteArray& program);

// A lock file far larger than any QLockFile writes: 22 MB at `path`, beginning with `start`,
// the rest zeros that take no room on disk.
constexpr qint64 oversizedBytes = qint64(22) << 20;
bool plantOversized(const QString& path, const QByteArray& start);

// Writes `lines` to `path` as a file of root with `mode`, last written an hour ago (what a
// killed "sudo" run leaves).
bool plantAsRoot(const QString& path, const QByteArray& lines, mode_t mode);

// Makes `path` a lock held by this process as QLockFile holds it: its lines, in a file of
// root (mode 644), and a flock kept while the descriptor returned stays open (close it to let
// go); -1 when it could not be made.
int holdAsThisProcess(const QString& path);

// How a RunningProgram is started, as a user, a shell or a launcher starts a program.
enum class StartedBy {
    path,            // its absolute path (the link's, when started through one)
    relativePath,    // "./<name>" from its folder
    nameInPath,      // its bare name, found by the shell through a PATH naming its folder
    hiddenLink,      // the absolute path of a link to it in a folder only this user may enter
    longCommandLine, // its absolute path, with a megabyte of arguments after it
    noPathArgument,  // its absolute path, with a first argument that is no path ("worker: idle"),
                     // as a daemon names itself (a shell's `exec -a`)
};

// A real program of this process's user, running until it goes: /bin/sleep as a binary
// named `name`, in a folder every user can reach (so another user can follow links to it),
// started through a link named `startedAs` beside it when that is given (the process's
// name is then the link's, its binary `name`), the way `startedBy` says. Given `holding`, a
// lock file, it holds that file's flock for as long as it runs, as QLockFile's holder does:
// taken before it starts, on a descriptor kept through every exec.
class RunningProgram {
public:
    explicit RunningProgram(const QString& name, const QString& startedAs = {}, StartedBy startedBy = StartedBy::path,
                            const QString& holding = {});
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    // 0 when it could not be started.
    qint64 pid() const;
    // Renames its binary while it runs (to "<name>.old"); whether that was done.
    bool renameBinary();

private:
    std::unique_ptr<QProcess> m_process;
    QString m_binary;
    std::unique_ptr<QTemporaryDir> m_ownFolder;
};

// A child of this process that has ended under the name `name` (its /proc/N/comm, as a
// program of that file name is named) and that this process leaves uncollected until it goes:
// a zombie, whose number still answers kill() and keeps its name, and which runs nothing.
class Zombie {
public:
    explicit Zombie(const QByteArray& name);
    ~Zombie();
    Zombie(const Zombie&) = delete;
    Zombie& operator=(const Zombie&) = delete;

    // 0 when it could not be made.
    qint64 pid() const;

private:
    pid_t m_pid = 0;
};

} // namespace LeftLocks
