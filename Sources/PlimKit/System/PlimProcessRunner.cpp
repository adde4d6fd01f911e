#include "PlimProcessRunner.h"

#include "PlimSpawn.h"
#include "PlimText.h"
#include "PlimTextUtils.h"

#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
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
        ::kill(m_group ? -m_pid : m_pid, SIGTERM);
        wake(m_wakeFd);
    }
}

void PlimProcessCancellation::attach(pid_t pid, int wakeFd, bool group)
{
    std::lock_guard lock(m_mutex);
    m_pid = pid;
    m_group = group;
    m_wakeFd = wakeFd;
    if (m_cancelled && m_pid > 0) {
        ::kill(m_group ? -m_pid : m_pid, SIGTERM);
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
    PlimProcessCancellation* token;
    bool group; // the child leads a process group of its own
    bool reaped = false;

    // Where a signal for the child goes: the child, or its whole group.
    pid_t target() const { return group ? -pid : pid; }

    pid_t reap(int& status)
    {
        if (token) {
            token->detach(pid); // before reaping, so the pid can never be signalled after reuse
        }
        if (group) {
            // What is left of the group; the unreaped child keeps the group's number ours.
            ::kill(-pid, SIGKILL);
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
            if (token) {
                token->detach(pid);
            }
            ::kill(target(), SIGKILL);
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
};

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
    if (token && token->isCancelled()) {
        return std::unexpected(PlimProcessError::cancelled());
    }

    // The executable is resolved against the caller's directory, not the child's.
    const QString program = QFileInfo(executable).isRelative() && !executable.isEmpty()
        ? QFileInfo(executable).absoluteFilePath()
        : executable;
    const QByteArray programPath = QFile::encodeName(program);

    FileDescriptor outRead, outWrite, errRead, errWrite, wakeRead, wakeWrite;
    if (!makePipe(outRead, outWrite) || !makePipe(errRead, errWrite)
        || (token && !makePipe(wakeRead, wakeWrite))) {
        return std::unexpected(PlimProcessError::launchFailed(program, errno ? errno : EMFILE));
    }
    setNonBlocking(outRead.get());
    setNonBlocking(errRead.get());
    if (token) {
        setNonBlocking(wakeRead.get());
        setNonBlocking(wakeWrite.get());
    }

    PlimSpawnFileActions actions;
    QByteArray workingDirectory;
    if (options.workingDirectory) {
        workingDirectory = QFile::encodeName(*options.workingDirectory);
        posix_spawn_file_actions_addchdir_np(&actions.actions, workingDirectory.constData());
    }
    posix_spawn_file_actions_addopen(&actions.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions.actions, outWrite.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions.actions, errWrite.get(), STDERR_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions.actions, 3);

    PlimSpawnAttributes attributes;
    attributes.defaultSignals();
    if (options.ownProcessGroup) {
        short flags = 0;
        posix_spawnattr_getflags(&attributes.attributes, &flags);
        posix_spawnattr_setpgroup(&attributes.attributes, 0);
        posix_spawnattr_setflags(&attributes.attributes, static_cast<short>(flags | POSIX_SPAWN_SETPGROUP));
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

    pid_t pid = -1;
    const int spawnError = ::posix_spawn(&pid, programPath.constData(), &actions.actions, &attributes.attributes,
                                         argv.data(), options.environment ? envp.data() : environ);
    if (spawnError != 0) {
        return std::unexpected(PlimProcessError::launchFailed(program, spawnError));
    }
    outWrite.reset();
    errWrite.reset();

    FileDescriptor pidFd(openPidFd(pid));
    // Attaching checks the token once more: a cancel that arrived while the child was being
    // started stops it now rather than after it has run to its end.
    if (token) {
        token->attach(pid, wakeWrite.get(), options.ownProcessGroup);
    }
    // Should the output callback throw, the child is still stopped, forgotten by the token
    // and reaped before the exception leaves: no zombie, and no stale pid left to signal.
    ChildReaper reaper {pid, token.get(), options.ownProcessGroup};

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
            if (reaper.group) {
                ::kill(-pid, SIGTERM); // what the child started and left behind
            }
        }
        if (!exited && !stopRequested && ((token && token->isCancelled()) || limitExceeded)) {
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

    if (token && token->isCancelled()) {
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

} // namespace PlimProcessRunner
