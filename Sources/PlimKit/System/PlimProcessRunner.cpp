#include "PlimProcessRunner.h"

#include "PlimText.h"
#include "PlimTextUtils.h"

#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <vector>

// ---------------------------------------------------------------------------------------
// Result and error

QString PlimProcessResult::stdoutString() const
{
    return QString::fromUtf8(stdoutData);
}

QString PlimProcessResult::stderrString() const
{
    return QString::fromUtf8(stderrData);
}

PlimProcessError PlimProcessError::binaryNotFound(const QString& name)
{
    PlimProcessError error;
    error.kind = Kind::binaryNotFound;
    error.name = name;
    return error;
}

PlimProcessError PlimProcessError::nonZeroExit(std::int32_t code, const QString& stderrText)
{
    PlimProcessError error;
    error.kind = Kind::nonZeroExit;
    error.code = code;
    error.stderrText = stderrText;
    return error;
}

PlimProcessError PlimProcessError::cancelled()
{
    PlimProcessError error;
    error.kind = Kind::cancelled;
    return error;
}

PlimProcessError PlimProcessError::launchFailed(const QString& executable, int systemError)
{
    PlimProcessError error;
    error.kind = Kind::launchFailed;
    error.name = executable;
    error.systemError = systemError;
    return error;
}

PlimProcessError PlimProcessError::terminatedBySignal(int signalNumber, const QString& stderrText)
{
    PlimProcessError error;
    error.kind = Kind::terminatedBySignal;
    error.code = signalNumber;
    error.stderrText = stderrText;
    return error;
}

PlimProcessError PlimProcessError::outputLimitExceeded(qint64 limit)
{
    PlimProcessError error;
    error.kind = Kind::outputLimitExceeded;
    error.limit = limit;
    return error;
}

std::optional<PlimProcessError> PlimProcessError::fromResult(const PlimProcessResult& result)
{
    if (result.terminatedBySignal) {
        return terminatedBySignal(result.signalNumber, result.stderrString());
    }
    if (result.exitCode != 0) {
        return nonZeroExit(result.exitCode, result.stderrString());
    }
    return std::nullopt;
}

QString PlimProcessError::errorDescription() const
{
    switch (kind) {
    case Kind::binaryNotFound:
        return plimText(QStringLiteral("Required executable '") + name + QStringLiteral("' was not found."),
                        QStringLiteral("Gerekli '") + name + QStringLiteral("' aracı bulunamadı."));
    case Kind::nonZeroExit: {
        const QString trimmed = PlimTextUtils::trimmedWhitespace(stderrText);
        if (!trimmed.isEmpty()) {
            return trimmed;
        }
        // Developer-facing: the same in every interface language.
        return QStringLiteral("Process exited with code %1.").arg(code);
    }
    case Kind::cancelled:
        return plimText(QStringLiteral("Operation cancelled."), QStringLiteral("İşlem iptal edildi."));
    case Kind::launchFailed: {
        const QString reason = qt_error_string(systemError);
        return plimText(QStringLiteral("Could not start '%1': %2.").arg(name, reason),
                        QStringLiteral("'%1' başlatılamadı: %2.").arg(name, reason));
    }
    case Kind::terminatedBySignal: {
        const char* signalName = ::sigabbrev_np(code);
        const QString label = signalName ? QStringLiteral("SIG") + QString::fromLatin1(signalName)
                                         : QString::number(code);
        return plimText(QStringLiteral("Process was terminated by signal %1.").arg(label),
                        QStringLiteral("İşlem %1 sinyaliyle sonlandırıldı.").arg(label));
    }
    case Kind::outputLimitExceeded:
        return plimText(QStringLiteral("Process output exceeded the limit of %1 bytes.").arg(limit),
                        QStringLiteral("İşlem çıktısı %1 baytlık sınırı aştı.").arg(limit));
    }
    return {};
}

// ---------------------------------------------------------------------------------------
// Cancellation token

bool PlimProcessCancellation::isCancelled() const
{
    std::lock_guard lock(m_mutex);
    return m_cancelled;
}

namespace {

void wake(int fd)
{
    if (fd < 0) {
        return;
    }
    const char byte = 1;
    ssize_t written;
    do {
        written = ::write(fd, &byte, 1);
    } while (written < 0 && errno == EINTR);
}

} // namespace

void PlimProcessCancellation::cancel()
{
    std::lock_guard lock(m_mutex);
    m_cancelled = true;
    if (m_pid > 0) {
        ::kill(m_group > 0 ? -m_group : m_pid, SIGTERM);
        wake(m_wakeFd);
    }
}

void PlimProcessCancellation::attach(pid_t pid, int wakeFd, pid_t group)
{
    std::lock_guard lock(m_mutex);
    m_pid = pid;
    m_group = group;
    m_wakeFd = wakeFd;
    if (m_cancelled && m_pid > 0) {
        ::kill(m_group > 0 ? -m_group : m_pid, SIGTERM);
        wake(m_wakeFd);
    }
}

void PlimProcessCancellation::detach(pid_t pid)
{
    std::lock_guard lock(m_mutex);
    if (m_pid == pid) {
        m_pid = -1;
        m_wakeFd = -1;
    }
}

// ---------------------------------------------------------------------------------------
// Runner

namespace {

using Clock = std::chrono::steady_clock;

class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { reset(); }
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    void reset(int fd = -1)
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = fd;
    }

private:
    int m_fd = -1;
};

// Makes a close-on-exec pipe whose ends are never 0, 1 or 2 (when the caller's standard
// streams are closed, a new pipe could otherwise land on them and be clobbered by the
// redirections of the child).
bool makePipe(FileDescriptor& readEnd, FileDescriptor& writeEnd)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return false;
    }
    for (int& fd : fds) {
        if (fd <= 2) {
            const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
            ::close(fd);
            fd = moved;
        }
    }
    readEnd.reset(fds[0]);
    writeEnd.reset(fds[1]);
    return readEnd.valid() && writeEnd.valid();
}

void setNonBlocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) {
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    }
}

// Decodes a byte stream as UTF-8 across chunk boundaries: a multi-byte character split
// between two chunks is held back until its remaining bytes arrive. Invalid sequences
// become U+FFFD.
class Utf8StreamDecoder {
public:
    QString decode(const char* data, qsizetype size)
    {
        if (m_pending.isEmpty()) {
            const qsizetype cut = completeLength(data, size);
            m_pending = QByteArray(data + cut, size - cut);
            return QString::fromUtf8(data, cut);
        }
        QByteArray bytes = m_pending;
        bytes.append(data, size);
        const qsizetype cut = completeLength(bytes.constData(), bytes.size());
        m_pending = bytes.mid(cut);
        return QString::fromUtf8(bytes.constData(), cut);
    }

    QString finish()
    {
        QString rest = QString::fromUtf8(m_pending);
        m_pending.clear();
        return rest;
    }

private:
    // Length of the prefix that does not end inside an unfinished multi-byte sequence.
    static qsizetype completeLength(const char* data, qsizetype size)
    {
        const qsizetype lowest = size > 3 ? size - 3 : 0;
        for (qsizetype i = size - 1; i >= lowest; --i) {
            const auto byte = static_cast<unsigned char>(data[i]);
            if ((byte & 0xC0) == 0x80) {
                continue; // continuation byte: keep looking for its lead
            }
            int expected = 1;
            if (byte >= 0xF0 && byte <= 0xF4) {
                expected = 4;
            } else if (byte >= 0xE0) {
                expected = byte <= 0xEF ? 3 : 1;
            } else if (byte >= 0xC2) {
                expected = 2;
            }
            return (size - i < expected) ? i : size;
        }
        return size;
    }

    QByteArray m_pending;
};

// Collected output of one stream: everything, or a bounded tail. The tail is trimmed
// lazily (at twice the limit) so that many small chunks cost no repeated moves.
class StreamBuffer {
public:
    explicit StreamBuffer(bool bounded) : m_bounded(bounded) {}

    void append(const char* data, qsizetype size)
    {
        if (m_bounded && size >= PlimProcessRunner::tailLimit) {
            m_data = QByteArray(data + size - PlimProcessRunner::tailLimit, PlimProcessRunner::tailLimit);
            return;
        }
        const qsizetype needed = m_data.size() + size;
        if (needed > m_data.capacity()) {
            // Grow geometrically: a full capture of many megabytes must not be copied over
            // and over.
            m_data.reserve(std::max(needed, 2 * m_data.capacity()));
        }
        m_data.append(data, size);
        if (m_bounded && m_data.size() > 2 * PlimProcessRunner::tailLimit) {
            m_data.remove(0, m_data.size() - PlimProcessRunner::tailLimit);
        }
    }

    qsizetype size() const { return m_data.size(); }

    QByteArray take()
    {
        if (m_bounded && m_data.size() > PlimProcessRunner::tailLimit) {
            m_data.remove(0, m_data.size() - PlimProcessRunner::tailLimit);
        }
        return std::move(m_data);
    }

private:
    bool m_bounded;
    QByteArray m_data;
};

int openPidFd(pid_t pid)
{
#ifdef SYS_pidfd_open
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) {
        ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
        return static_cast<int>(fd);
    }
#else
    Q_UNUSED(pid);
#endif
    return -1;
}

// True once the child has ended; it is not reaped, so its pid stays ours.
bool hasExited(pid_t pid)
{
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    for (;;) {
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
            return info.si_pid == pid;
        }
        if (errno != EINTR) {
            return true; // ECHILD: reaped elsewhere (SIGCHLD ignored); nothing left to wait for
        }
    }
}

// Owns the running child until it has been reaped.
struct ChildReaper {
    pid_t pid;
    PlimProcessCancellation* token; // the caller's, if any
    PlimProcessCancellation* stop;  // the run's own (endAllRuns)
    pid_t group; // the process group the child runs in, its keeper's (GroupKeeper); 0: none
    bool reaped = false;

    // Where a signal for the child goes: the child, or its whole group.
    pid_t target() const { return group > 0 ? -group : pid; }

    void detach()
    {
        for (PlimProcessCancellation* holder : { token, stop }) {
            if (holder) {
                holder->detach(pid);
            }
        }
    }

    pid_t reap(int& status)
    {
        detach(); // before reaping, so the pid can never be signalled after reuse
        if (group > 0) {
            // What is left of the group, its keeper too; the unreaped keeper keeps the
            // group's number ours.
            ::kill(-group, SIGKILL);
        }
        reaped = true;
        pid_t result;
        do {
            result = ::waitpid(pid, &status, 0);
        } while (result < 0 && errno == EINTR);
        return result;
    }

    ~ChildReaper()
    {
        if (!reaped) {
            detach();
            ::kill(target(), SIGKILL);
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
};

// Every run in progress, so that endAllRuns reaches each of them.
struct RunRegistry {
    std::mutex mutex;
    std::condition_variable changed;
    bool ending = false;
    std::vector<PlimProcessCancellation*> runs;
};

RunRegistry& registry()
{
    // Never destroyed: a run may still be returning on another thread while the process exits.
    static RunRegistry* const instance = new RunRegistry;
    return *instance;
}

// Keeps one run's own token in the registry from before its child starts until the run
// returns; a run begun once the runner is ending starts cancelled.
class RunEntry {
public:
    explicit RunEntry(PlimProcessCancellation& stop) : m_stop(stop)
    {
        RunRegistry& runs = registry();
        std::lock_guard lock(runs.mutex);
        if (runs.ending) {
            m_stop.cancel();
        }
        runs.runs.push_back(&m_stop);
    }
    ~RunEntry()
    {
        RunRegistry& runs = registry();
        {
            std::lock_guard lock(runs.mutex);
            std::erase(runs.runs, &m_stop);
        }
        runs.changed.notify_all();
    }
    RunEntry(const RunEntry&) = delete;
    RunEntry& operator=(const RunEntry&) = delete;

private:
    PlimProcessCancellation& m_stop;
};

// What the child does between fork and exec, all of it prepared before the fork: the child
// of a threaded process may only make async-signal-safe calls.
struct ChildSetup {
    const char* path = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    const char* workingDirectory = nullptr;
    int stdoutFd = -1;
    int stderrFd = -1;
    // Close-on-exec: stays open until the exec, which closes it; a failure before that
    // writes its errno here.
    int reportFd = -1;
    // The process group to join (its keeper's), or 0 to stay in this process's.
    pid_t group = 0;
    pid_t parent = -1;
    // Where closing stops when the kernel has no close_range.
    int highestFd = 1023;
};

// Moves `size` bytes through `fd` with `transfer` (::read or ::write), in as many calls as
// it takes, until end of file or an error; the number of bytes moved. Async-signal-safe: the
// child reports through it between fork and exec.
template <typename Transfer>
size_t transferWhole(int fd, char* bytes, size_t size, Transfer transfer)
{
    size_t moved = 0;
    while (moved < size) {
        const ssize_t n = transfer(fd, bytes + moved, size - moved);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        moved += static_cast<size_t>(n);
    }
    return moved;
}

[[noreturn]] void failInChild(int reportFd, int error)
{
    transferWhole(reportFd, reinterpret_cast<char*>(&error), sizeof error, ::write);
    ::_exit(127);
}

// Closes every descriptor from 3 up but `kept`.
void closeDescriptorsExcept(int kept, int highest)
{
#ifdef SYS_close_range
    const bool below = kept <= 3 || ::syscall(SYS_close_range, 3U, static_cast<unsigned>(kept - 1), 0U) == 0;
    if (below && ::syscall(SYS_close_range, static_cast<unsigned>(kept + 1), ~0U, 0U) == 0) {
        return;
    }
#endif
    for (int fd = 3; fd <= highest; ++fd) {
        if (fd != kept) {
            ::close(fd);
        }
    }
}

// The child's side of the start: default signal dispositions (the parent blocked every
// signal around the fork, so no handler of the parent's runs here), the group its keeper
// leads when asked, death with the thread that forked it, the working directory, the standard
// streams, no other descriptor, an empty signal mask, then the program.
[[noreturn]] void startInChild(const ChildSetup& setup)
{
    struct sigaction byDefault;
    std::memset(&byDefault, 0, sizeof byDefault);
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    for (int signal = 1; signal < NSIG; ++signal) {
        if (signal != SIGKILL && signal != SIGSTOP) {
            ::sigaction(signal, &byDefault, nullptr);
        }
    }
    if (setup.group > 0 && ::setpgid(0, setup.group) != 0) {
        failInChild(setup.reportFd, errno);
    }
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
        failInChild(setup.reportFd, errno);
    }
    // The parent died before the death signal was asked for: no one is left to wait for
    // this child, and no signal will come.
    if (::getppid() != setup.parent) {
        ::_exit(127);
    }
    if (setup.workingDirectory && ::chdir(setup.workingDirectory) != 0) {
        failInChild(setup.reportFd, errno);
    }
    const int input = ::open("/dev/null", O_RDONLY);
    if (input < 0) {
        failInChild(setup.reportFd, errno);
    }
    if (input != STDIN_FILENO) {
        if (::dup2(input, STDIN_FILENO) < 0) {
            failInChild(setup.reportFd, errno);
        }
        ::close(input);
    }
    if (::dup2(setup.stdoutFd, STDOUT_FILENO) < 0 || ::dup2(setup.stderrFd, STDERR_FILENO) < 0) {
        failInChild(setup.reportFd, errno);
    }
    closeDescriptorsExcept(setup.reportFd, setup.highestFd);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(setup.path, setup.argv, setup.envp);
    failInChild(setup.reportFd, errno);
}

// The errno a child reported before its exec, or 0 once the exec closed the report pipe.
int childStartError(int reportFd)
{
    int error = 0;
    const size_t got = transferWhole(reportFd, reinterpret_cast<char*>(&error), sizeof error, ::read);
    return got == sizeof error ? (error != 0 ? error : ECHILD) : 0;
}

// The keeper of a run's process group (ownProcessGroup): a fork of this process that runs no
// program, leads the group before the child joins it, and holds the group's number until it
// is reaped. Every signal stays blocked in it (as around the fork), so only SIGKILL ends it.
// It waits for end of file on `watchFd`, whose other end this process alone holds: that
// comes only when this process has ended, killed outright (SIGKILL) too, since the runner
// kills the keeper (SIGKILL to the group) before closing its end. Then it ends the whole
// group, itself included, with SIGKILL: what the child started (a helper it forks, which no
// death signal of the runner's reaches) does not outlive this process.
[[noreturn]] void keepGroup(int watchFd, int highestFd)
{
    // The parent makes it the group's leader too; whichever comes first, the group is there.
    ::setpgid(0, 0);
    closeDescriptorsExcept(watchFd, highestFd);
    char byte = 0;
    while (::read(watchFd, &byte, 1) < 0 && errno == EINTR) {
    }
    // Never the group it was forked in (the caller's, a shell's job) should it not lead one.
    if (::getpgrp() == ::getpid()) {
        ::kill(0, SIGKILL);
    }
    ::_exit(0);
}

// Owns a run's group keeper: kills it (and whatever is left of its group) and reaps it when
// the run returns, after the child has been reaped; then closes the watched pipe.
class GroupKeeper {
public:
    GroupKeeper() = default;
    GroupKeeper(const GroupKeeper&) = delete;
    GroupKeeper& operator=(const GroupKeeper&) = delete;
    ~GroupKeeper()
    {
        if (m_pid <= 0) {
            return;
        }
        ::kill(-m_pid, SIGKILL);
        ::kill(m_pid, SIGKILL); // not yet leading its group
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
    }

    // Forks the keeper (every signal blocked by the caller) and makes it lead a group of
    // its own; false, with errno, when it cannot be.
    bool start(int highestFd)
    {
        FileDescriptor watchRead;
        if (!makePipe(watchRead, m_watch)) {
            return false;
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            keepGroup(watchRead.get(), highestFd);
        }
        if (m_pid < 0) {
            return false;
        }
        // Here as well as in the keeper, so that the group is there before the child joins it.
        return ::setpgid(m_pid, m_pid) == 0;
    }

    // The group's number: the keeper's pid (0 when there is no keeper).
    pid_t group() const { return m_pid > 0 ? m_pid : 0; }

private:
    pid_t m_pid = -1;
    FileDescriptor m_watch; // close-on-exec: no child keeps it past its exec
};

int highestDescriptor()
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > 65536) {
        return 65535;
    }
    return static_cast<int>(limit.rlim_cur) - 1;
}

int millisecondsUntil(Clock::time_point deadline, Clock::time_point now)
{
    if (deadline <= now) {
        return 0;
    }
    const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    return remaining > 60000 ? 60000 : static_cast<int>(remaining);
}

} // namespace

namespace PlimProcessRunner {

std::expected<PlimProcessResult, PlimProcessError> run(const QString& executable,
                                                       const QStringList& arguments,
                                                       const Options& options)
{
    const std::shared_ptr<PlimProcessCancellation>& token = options.cancellation;
    // The run's own token, which endAllRuns cancels.
    PlimProcessCancellation stop;
    const RunEntry entry(stop);
    if ((token && token->isCancelled()) || stop.isCancelled()) {
        return std::unexpected(PlimProcessError::cancelled());
    }

    // The executable is resolved against the caller's directory, not the child's.
    const QString program = QFileInfo(executable).isRelative() && !executable.isEmpty()
        ? QFileInfo(executable).absoluteFilePath()
        : executable;
    const QByteArray programPath = QFile::encodeName(program);

    FileDescriptor outRead, outWrite, errRead, errWrite, wakeRead, wakeWrite, reportRead, reportWrite;
    if (!makePipe(outRead, outWrite) || !makePipe(errRead, errWrite) || !makePipe(wakeRead, wakeWrite)
        || !makePipe(reportRead, reportWrite)) {
        return std::unexpected(PlimProcessError::launchFailed(program, errno ? errno : EMFILE));
    }
    setNonBlocking(outRead.get());
    setNonBlocking(errRead.get());
    setNonBlocking(wakeRead.get());
    setNonBlocking(wakeWrite.get());

    QByteArray workingDirectory;
    if (options.workingDirectory) {
        workingDirectory = QFile::encodeName(*options.workingDirectory);
    }

    std::vector<QByteArray> argumentBytes;
    argumentBytes.reserve(static_cast<size_t>(arguments.size()) + 1);
    argumentBytes.push_back(programPath);
    for (const QString& argument : arguments) {
        argumentBytes.push_back(argument.toLocal8Bit());
    }
    std::vector<char*> argv;
    argv.reserve(argumentBytes.size() + 1);
    for (QByteArray& bytes : argumentBytes) {
        argv.push_back(bytes.data());
    }
    argv.push_back(nullptr);

    std::vector<QByteArray> environmentBytes;
    std::vector<char*> envp;
    if (options.environment) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (auto it = options.environment->cbegin(); it != options.environment->cend(); ++it) {
            environment.insert(it.key(), it.value());
        }
        const QStringList entries = environment.toStringList();
        environmentBytes.reserve(static_cast<size_t>(entries.size()));
        for (const QString& entry : entries) {
            environmentBytes.push_back(entry.toLocal8Bit());
        }
        envp.reserve(environmentBytes.size() + 1);
        for (QByteArray& bytes : environmentBytes) {
            envp.push_back(bytes.data());
        }
        envp.push_back(nullptr);
    }

    ChildSetup setup;
    setup.path = programPath.constData();
    setup.argv = argv.data();
    setup.envp = options.environment ? envp.data() : environ;
    setup.workingDirectory = options.workingDirectory ? workingDirectory.constData() : nullptr;
    setup.stdoutFd = outWrite.get();
    setup.stderrFd = errWrite.get();
    setup.reportFd = reportWrite.get();
    setup.parent = ::getpid();
    setup.highestFd = highestDescriptor();

    // Declared before the child's reaper: the keeper goes only after the child is reaped.
    GroupKeeper keeper;
    // Every signal stays blocked from the fork until the child has set its dispositions to
    // their defaults: a handler of this process never runs in the child (nor in the keeper,
    // which keeps them blocked).
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    if (options.ownProcessGroup && !keeper.start(setup.highestFd)) {
        const int keeperError = errno ? errno : EAGAIN;
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        return std::unexpected(PlimProcessError::launchFailed(program, keeperError));
    }
    setup.group = keeper.group();
    const pid_t pid = ::fork();
    if (pid == 0) {
        startInChild(setup);
    }
    const int forkError = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (pid < 0) {
        return std::unexpected(PlimProcessError::launchFailed(program, forkError));
    }
    outWrite.reset();
    errWrite.reset();
    reportWrite.reset();
    // Returns once the child has run its program (the exec closed the pipe) or failed.
    if (const int startError = childStartError(reportRead.get())) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return std::unexpected(PlimProcessError::launchFailed(program, startError));
    }

    FileDescriptor pidFd(openPidFd(pid));
    // Attaching checks the tokens once more: a cancel that arrived while the child was being
    // started stops it now rather than after it has run to its end.
    stop.attach(pid, wakeWrite.get(), keeper.group());
    if (token) {
        token->attach(pid, wakeWrite.get(), keeper.group());
    }
    // Should the output callback throw, the child is still stopped, forgotten by the tokens
    // and reaped before the exception leaves: no zombie, and no stale pid left to signal.
    ChildReaper reaper {pid, token.get(), &stop, keeper.group()};
    const auto cancelled = [&] { return (token && token->isCancelled()) || stop.isCancelled(); };

    const bool keepFullStdout = options.captureFullStdout;
    const qint64 fullLimit = options.fullStdoutLimit > 0 ? options.fullStdoutLimit : defaultFullStdoutLimit;
    StreamBuffer out(!keepFullStdout);
    StreamBuffer err(true);
    Utf8StreamDecoder outDecoder, errDecoder;
    const bool hasCallback = static_cast<bool>(options.onOutput);

    bool exited = false;
    bool stopRequested = false; // cancellation or output limit: SIGTERM sent, SIGKILL pending
    bool killed = false;
    bool limitExceeded = false;
    Clock::time_point exitedAt;
    Clock::time_point killAt;

    std::vector<char> chunk(64 * 1024);

    auto deliver = [&](Utf8StreamDecoder& decoder, const char* data, qsizetype size) {
        if (!hasCallback) {
            return;
        }
        const QString text = decoder.decode(data, size);
        if (!text.isEmpty()) {
            options.onOutput(text);
        }
    };

    // Reads what a stream has now; closes it at end of file.
    auto drain = [&](FileDescriptor& fd, bool isStdout) {
        for (;;) {
            const ssize_t n = ::read(fd.get(), chunk.data(), chunk.size());
            if (n > 0) {
                if (isStdout) {
                    if (keepFullStdout && out.size() + n > fullLimit) {
                        limitExceeded = true;
                        fd.reset();
                        return;
                    }
                    out.append(chunk.data(), n);
                    deliver(outDecoder, chunk.data(), n);
                } else {
                    err.append(chunk.data(), n);
                    deliver(errDecoder, chunk.data(), n);
                }
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                return;
            }
            fd.reset(); // end of file or a read error
            return;
        }
    };

    for (;;) {
        const Clock::time_point now = Clock::now();
        if (!exited && hasExited(pid)) {
            exited = true;
            exitedAt = now;
            if (reaper.group > 0) {
                ::kill(-reaper.group, SIGTERM); // what the child started and left behind
            }
        }
        if (!exited && !stopRequested && (cancelled() || limitExceeded)) {
            stopRequested = true;
            killAt = now + std::chrono::milliseconds(killGraceMilliseconds);
            if (limitExceeded) {
                ::kill(reaper.target(), SIGTERM);
            }
        }
        if (!exited && stopRequested && !killed && now >= killAt) {
            ::kill(reaper.target(), SIGKILL);
            killed = true;
        }
        if (exited && !outRead.valid() && !errRead.valid()) {
            break;
        }
        if (exited && now - exitedAt >= std::chrono::milliseconds(drainGraceMilliseconds)) {
            break; // a grandchild holds the pipes open: stop reading
        }

        int timeout = -1;
        if (exited) {
            timeout = millisecondsUntil(exitedAt + std::chrono::milliseconds(drainGraceMilliseconds), now);
        } else {
            if (!pidFd.valid()) {
                timeout = 10;
            }
            if (stopRequested && !killed) {
                const int untilKill = millisecondsUntil(killAt, now);
                timeout = timeout < 0 ? untilKill : std::min(timeout, untilKill);
            }
        }

        pollfd fds[4];
        nfds_t count = 0;
        int outIndex = -1, errIndex = -1, wakeIndex = -1;
        if (outRead.valid()) {
            outIndex = static_cast<int>(count);
            fds[count++] = {outRead.get(), POLLIN, 0};
        }
        if (errRead.valid()) {
            errIndex = static_cast<int>(count);
            fds[count++] = {errRead.get(), POLLIN, 0};
        }
        if (wakeRead.valid()) {
            wakeIndex = static_cast<int>(count);
            fds[count++] = {wakeRead.get(), POLLIN, 0};
        }
        if (!exited && pidFd.valid()) {
            fds[count++] = {pidFd.get(), POLLIN, 0};
        }
        const int ready = ::poll(fds, count, timeout);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            // poll itself failed: fall back to a short sleep so the loop still ends.
            ::usleep(10000);
            continue;
        }
        if (wakeIndex >= 0 && fds[wakeIndex].revents) {
            char discard[64];
            while (::read(wakeRead.get(), discard, sizeof discard) > 0) {
            }
        }
        if (outIndex >= 0 && fds[outIndex].revents) {
            drain(outRead, true);
        }
        if (errIndex >= 0 && fds[errIndex].revents) {
            drain(errRead, false);
        }
    }

    int status = 0;
    const pid_t reaped = reaper.reap(status);

    if (hasCallback) {
        for (Utf8StreamDecoder* decoder : {&outDecoder, &errDecoder}) {
            const QString rest = decoder->finish();
            if (!rest.isEmpty()) {
                options.onOutput(rest);
            }
        }
    }

    if (cancelled()) {
        return std::unexpected(PlimProcessError::cancelled());
    }
    if (limitExceeded) {
        return std::unexpected(PlimProcessError::outputLimitExceeded(fullLimit));
    }

    PlimProcessResult result;
    if (reaped != pid) {
        // The status was taken by someone else (SIGCHLD ignored): unknown, never success.
        result.exitCode = -1;
    } else if (WIFSIGNALED(status)) {
        result.terminatedBySignal = true;
        result.signalNumber = WTERMSIG(status);
        result.exitCode = 128 + result.signalNumber;
    } else {
        result.exitCode = WEXITSTATUS(status);
    }
    result.stdoutData = out.take();
    result.stderrData = err.take();
    return result;
}

void endAllRuns()
{
    RunRegistry& runs = registry();
    std::unique_lock lock(runs.mutex);
    runs.ending = true;
    for (PlimProcessCancellation* stop : runs.runs) {
        stop->cancel();
    }
    runs.changed.wait_for(lock, std::chrono::milliseconds(endAllDeadlineMilliseconds), [&] { return runs.runs.empty(); });
}

} // namespace PlimProcessRunner
