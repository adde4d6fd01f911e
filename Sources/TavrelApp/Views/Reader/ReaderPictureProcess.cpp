/*
 * Draws SVG text as an image in a separate program, so that the drawing runs outside this process
 * and can be killed at any moment. draw() checks the text and packs it into a request, and run()
 * hands that over as standard input, reads a header and pixels from standard output, and keeps the
 * tail of standard error for the failure text. run() blocks its caller until the program has ended
 * and been reaped. Other threads reach a running program through a Stop token, for one drawing, or
 * stopAll(), for every one; after stopAll() nothing starts until resume().
 */
#include "ReaderPictureProcess.h"

#include "PictureRenderProtocol.h"
#include "PlimSpawn.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program; run() passes it on so that the child gets this
// process's environment.
extern char** environ;

namespace ReaderPictureProcess {
namespace {

namespace Protocol = PictureRenderProtocol;
using Clock = std::chrono::steady_clock;

// Every drawing process running, so that stopAll() reaches them; `stopping` keeps new ones
// from starting meanwhile.
struct Running {
    // Guards both fields below. run() holds it across the spawn as well, so no process can start
    // unseen by stopAll().
    std::mutex mutex;
    // A pid is here from its successful spawn until just before it is reaped, so each one listed
    // still belongs to our own child.
    std::set<pid_t> pids;
    bool stopping = false;
};

Running& running()
{
    // Allocated once and never deleted, so threads still drawing while the program exits do not
    // find a destroyed mutex.
    static Running* state = new Running;
    return *state;
}

// Sole owner of a file descriptor, with -1 for none. Copying is disabled because two owners would
// close the same number twice, and the second close could hit a descriptor opened since.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { reset(); }
    int get() const { return m_fd; }
    // Gives the descriptor up without closing it; the caller must close it from then on.
    int release() { return std::exchange(m_fd, -1); }
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

// The request as an in-memory file: the process reads it as its standard input, and
// nothing here has to write into a pipe it may have stopped reading.
int inputFile(const QByteArray& input)
{
    Descriptor fd(::memfd_create("tavrel-picture", MFD_CLOEXEC));
    if (fd.get() < 0)
        return -1;
    const char* data = input.constData();
    qsizetype left = input.size();
    // write() may take fewer bytes than offered, so the rest is offered again from where it
    // stopped.
    while (left > 0) {
        const ssize_t put = ::write(fd.get(), data, size_t(left));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return -1;
        data += put;
        left -= put;
    }
    // The child's standard input will share this file offset. Without the rewind it would start at
    // the end and read nothing.
    if (::lseek(fd.get(), 0, SEEK_SET) != 0)
        return -1;
    return fd.release();
}

// What a process that ended without an answer left to say.
QString failure(int status, const QByteArray& errorTail, bool timedOut, bool cancelled, const Limits& limits)
{
    QString detail = QString::fromUtf8(errorTail).trimmed();
    // Keeps the last line alone: "warning\nbad path\n" is trimmed first and then becomes "bad
    // path". Without the trim, the final newline would leave an empty detail.
    const qsizetype lastLine = detail.lastIndexOf(u'\n');
    if (lastLine >= 0)
        detail = detail.mid(lastLine + 1);
    // Cancelling and timing out come before the status, because both end the process with SIGKILL
    // and would otherwise be reported as "was killed".
    if (cancelled)
        return QStringLiteral("the picture was no longer wanted");
    if (timedOut)
        return QStringLiteral("drawing the picture took longer than %1 s").arg(limits.deadline.count() / 1000.0);
    // Searches the whole tail rather than the last line, since other output may follow the memory
    // message.
    if (errorTail.contains("bad_alloc") || errorTail.contains("out of memory"))
        return QStringLiteral("drawing the picture needed more than %1 MB of memory").arg(limits.memoryMB);
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        if (signal == SIGXCPU)
            return QStringLiteral("drawing the picture took more than %1 s of processor time").arg(limits.cpuSeconds);
        if (signal == SIGKILL)
            return QStringLiteral("the picture drawing process was killed");
        return QStringLiteral("drawing the picture failed (signal %1%2)")
            .arg(signal)
            .arg(detail.isEmpty() ? QString() : QStringLiteral(": ") + detail);
    }
    // With nothing on standard error the exit code stands in: exit code 3 gives "status 3".
    if (detail.isEmpty())
        detail = QStringLiteral("status %1").arg(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return QStringLiteral("drawing the picture failed: ") + detail;
}

} // namespace

// Called from another thread than the one in run(). The flag is set under the same lock that
// attach() takes, so whichever comes second sees the other and sends the signal.
void Stop::cancel()
{
    std::lock_guard lock(m_mutex);
    m_cancelled = true;
    // The test matters: kill() with 0 or -1 would signal a whole process group or every process it
    // may reach.
    if (m_pid > 0)
        ::kill(m_pid, SIGKILL);
}

// Catches a cancel that came after the spawn but before the pid was known here.
void Stop::attach(pid_t pid)
{
    std::lock_guard lock(m_mutex);
    m_pid = pid;
    if (m_cancelled)
        ::kill(pid, SIGKILL);
}

// Must come before the process is reaped; afterwards the pid may belong to a stranger and cancel()
// would kill it.
void Stop::detach()
{
    std::lock_guard lock(m_mutex);
    m_pid = -1;
}

QString programPath()
{
    // Read again on each call and taken as it stands, ahead of the remembered path below.
    const QByteArray named = qgetenv("TAVREL_PICTURE_RENDER");
    if (!named.isEmpty())
        return QFile::decodeName(named);
    static const QString found = [] {
        const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/tavrel-picture-render");
        if (QFileInfo(beside).isExecutable())
            return beside;
#ifdef TAVREL_PICTURE_RENDER_BUILD_PATH
        const QString built = QStringLiteral(TAVREL_PICTURE_RENDER_BUILD_PATH);
        if (QFileInfo(built).isExecutable())
            return built;
#endif
        // Returned even when nothing executable was found, so that the error from run() names a
        // path.
        return beside;
    }();
    return found;
}

QByteArray request(const QByteArray& svgText, QSize box, bool enlarge)
{
    Protocol::Request header {};
    std::memcpy(header.magic, Protocol::requestMagic, 4);
    // A box with either side at zero or less is empty and sends 0 for both: 0 x 200 goes out as 0
    // x 0, which means no box. Larger sides are capped at the protocol's limit.
    header.boxWidth = box.isEmpty() ? 0 : std::uint32_t(std::min(box.width(), int(Protocol::maxSide)));
    header.boxHeight = box.isEmpty() ? 0 : std::uint32_t(std::min(box.height(), int(Protocol::maxSide)));
    header.flags = enlarge ? Protocol::enlargeFlag : 0;
    // Narrowed to 32 bits; draw() has already refused texts above the protocol's maximum.
    header.textBytes = std::uint32_t(svgText.size());
    // The struct's raw bytes are the wire format, so both programs must agree on its layout and
    // byte order.
    return QByteArray(reinterpret_cast<const char*>(&header), sizeof header) + svgText;
}

std::expected<Drawing, QString> draw(const QByteArray& svgText, QSize box, bool enlarge, const Limits& limits, Stop* stop)
{
    if (svgText.isEmpty() || svgText.size() > qsizetype(Protocol::maxTextBytes))
        return std::unexpected(QStringLiteral("the picture's text is empty or too long"));
    // The box goes along twice: inside the request for the program, and to run() for checking the
    // size that comes back.
    return run(programPath(), {}, request(svgText, box, enlarge), box, limits, stop);
}

std::expected<Drawing, QString> run(const QString& program, const QStringList& arguments, const QByteArray& input,
                                    QSize box, const Limits& limits, Stop* stop)
{
    const auto started = Clock::now();
    // Counts from before the spawn, so starting the program uses up part of the allowance.
    const auto deadline = started + limits.deadline;
    Descriptor in(inputFile(input));
    int outPipe[2];
    int errPipe[2];
    // Close-on-exec keeps these ends out of children that other threads start meanwhile. A stray
    // copy of a write end would keep the pipe open and delay its end of file.
    if (in.get() < 0 || ::pipe2(outPipe, O_CLOEXEC) != 0)
        return std::unexpected(QStringLiteral("the picture cannot be handed over: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    // Owned at once, so that a failure of the second pipe2() closes the first pair.
    Descriptor outRead(outPipe[0]);
    Descriptor outWrite(outPipe[1]);
    if (::pipe2(errPipe, O_CLOEXEC) != 0)
        return std::unexpected(QStringLiteral("the picture cannot be handed over: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    Descriptor errRead(errPipe[0]);
    Descriptor errWrite(errPipe[1]);
    ::fcntl(outRead.get(), F_SETFL, ::fcntl(outRead.get(), F_GETFL) | O_NONBLOCK);
    ::fcntl(errRead.get(), F_SETFL, ::fcntl(errRead.get(), F_GETFL) | O_NONBLOCK);

    PlimSpawnFileActions actions;
    // The copies made by dup2 lose close-on-exec and survive into the program, while everything
    // from descriptor 3 up is closed.
    posix_spawn_file_actions_adddup2(&actions.actions, in.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions.actions, outWrite.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions.actions, errWrite.get(), STDERR_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions.actions, 3);
    PlimSpawnAttributes attributes;
    attributes.defaultSignals();

    std::vector<QByteArray> argumentBytes { QFile::encodeName(program),
                                            "--memory-mb", QByteArray::number(limits.memoryMB),
                                            "--cpu-seconds", QByteArray::number(limits.cpuSeconds) };
    for (const QString& argument : arguments)
        argumentBytes.push_back(argument.toLocal8Bit());
    // These pointers lead into argumentBytes, which must therefore be complete before this loop
    // and stay unchanged until the spawn.
    std::vector<char*> argv;
    for (QByteArray& bytes : argumentBytes)
        argv.push_back(bytes.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    {
        Running& state = running();
        std::lock_guard lock(state.mutex);
        // Checked under the lock that also covers the spawn and the insert. stopAll() thus either
        // comes first and is seen here, or waits and finds the pid in the list.
        if (state.stopping || (stop && stop->isCancelled()))
            return std::unexpected(QStringLiteral("the picture was no longer wanted"));
        const int error = ::posix_spawn(&pid, argumentBytes.front().constData(), &actions.actions, &attributes.attributes,
                                        argv.data(), environ);
        if (error != 0)
            return std::unexpected(QStringLiteral("the picture drawing program %1 cannot be started: %2")
                                       .arg(program, QString::fromLocal8Bit(std::strerror(error))));
        state.pids.insert(pid);
    }
    if (stop)
        stop->attach(pid);
    // The parent's write ends must go, or reading would never reach end of file: the pipe would
    // still have a writer.
    in.reset();
    outWrite.reset();
    errWrite.reset();

    // The answer: its header, then exactly the pixels it announces (bounded by the box and
    // the protocol's caps), read straight into the picture.
    Protocol::Answer answer {};
    qsizetype headerRead = 0;
    QImage image;
    qsizetype pixelBytes = 0;
    qsizetype pixelsRead = 0;
    QByteArray errorTail;
    QString answerProblem;
    bool timedOut = false;
    bool outOpen = true;
    bool errOpen = true;
    char scratch[4096];
    // Both pipes are served together; a program blocked on a full error pipe would otherwise never
    // finish its answer.
    while (outOpen || errOpen) {
        const auto now = Clock::now();
        if (now >= deadline) {
            timedOut = true;
            break;
        }
        // Leaves without a signal of its own; the waiting loop further down makes sure the process
        // is killed.
        if (stop && stop->isCancelled())
            break;
        pollfd fds[2];
        nfds_t count = 0;
        if (outOpen)
            fds[count++] = { outRead.get(), POLLIN, 0 };
        if (errOpen)
            fds[count++] = { errRead.get(), POLLIN, 0 };
        // Rounded up, so that 0.4 ms left becomes 1 ms and not a busy loop of zero waits. The cap
        // of 100 ms lets a silent program's cancellation be noticed soon.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        const int ready = ::poll(fds, count, int(std::min<long long>(wait, 100)));
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0)
            continue;
        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].revents == 0)
                continue;
            const bool isOut = fds[i].fd == outRead.get();
            char* into = scratch;
            size_t room = sizeof scratch;
            // Chooses where the bytes land. With 10 header bytes in, the next read starts at byte
            // 10 and asks for the remainder alone, so pixels cannot spill into the header. After a
            // problem the output drains into scratch and is dropped.
            if (isOut && answerProblem.isEmpty()) {
                if (headerRead < qsizetype(sizeof answer)) {
                    into = reinterpret_cast<char*>(&answer) + headerRead;
                    room = sizeof answer - size_t(headerRead);
                } else if (pixelsRead < pixelBytes) {
                    into = reinterpret_cast<char*>(image.bits()) + pixelsRead;
                    room = size_t(pixelBytes - pixelsRead);
                }
            }
            const ssize_t got = ::read(fds[i].fd, into, room);
            if (got < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            // End of file and a real error are treated alike: this stream is no longer polled.
            if (got <= 0) {
                (isOut ? outOpen : errOpen) = false;
                continue;
            }
            if (!isOut) {
                errorTail.append(scratch, got);
                // Bounds what a talkative program can make us keep: 4000 bytes plus 200 more is
                // over the limit, and the newest 2048 stay.
                if (errorTail.size() > 4096)
                    errorTail = errorTail.right(2048);
                continue;
            }
            if (!answerProblem.isEmpty())
                continue;
            // Scratch is used here once header and pixels are complete, so a single further byte
            // is already too much.
            if (into == scratch) {
                answerProblem = QStringLiteral("the picture drawing program said more than it announced");
                ::kill(pid, SIGKILL);
                continue;
            }
            if (headerRead < qsizetype(sizeof answer)) {
                headerRead += got;
                if (headerRead < qsizetype(sizeof answer))
                    continue;
                // Scaled down to fit a box (if any), never past it.
                const bool fits = box.isEmpty()
                    || (answer.width <= std::uint32_t(box.width()) && answer.height <= std::uint32_t(box.height()));
                // Checked before anything is allocated. The product is taken in 64 bits, because
                // 65536 x 65536 x 4 would wrap to 0 in 32.
                if (std::memcmp(answer.magic, Protocol::answerMagic, 4) != 0 || answer.width == 0 || answer.height == 0
                    || answer.width > Protocol::maxSide || answer.height > Protocol::maxSide
                    || std::uint64_t(answer.width) * answer.height * 4 > Protocol::maxPixelBytes || !fits) {
                    answerProblem = QStringLiteral("the picture drawing program's answer is not one the reader asked for");
                    ::kill(pid, SIGKILL);
                    continue;
                }
                image = QImage(int(answer.width), int(answer.height), QImage::Format_ARGB32_Premultiplied);
                if (image.isNull()) {
                    answerProblem = QStringLiteral("out of memory for the picture");
                    ::kill(pid, SIGKILL);
                    continue;
                }
                // This format has four bytes per pixel and no row padding, so 100 x 50 expects
                // 20000 bytes, the same tightly packed rows the program sends.
                pixelBytes = image.sizeInBytes();
                continue;
            }
            pixelsRead += got;
        }
    }
    // Its output is closed, or it is being stopped: it is ending, or it closed its output and
    // runs on. Until it has ended it stays on the running list and attached to its stop
    // token, so that a cancel or stopAll() still reaches it, and it is killed at the deadline.
    // It is watched without being reaped (the pid of a process not yet reaped is never
    // reused), and reaped only once nothing can signal it any more.
    const auto stopping = [] {
        Running& state = running();
        std::lock_guard lock(state.mutex);
        return state.stopping;
    };
    bool killed = false;
    for (;;) {
        // Zeroed because WNOHANG reports "still running" as success with si_pid at 0; the pid
        // appears there once the process has ended.
        siginfo_t ended {};
        const int waited = ::waitid(P_PID, id_t(pid), &ended, WEXITED | WNOHANG | WNOWAIT);
        if (waited < 0 && errno == EINTR)
            continue;
        if (waited < 0 || ended.si_pid == pid)
            break;
        if (!killed) {
            // Evaluated only while the process still runs, so one that ended in time is not called
            // late because of this check.
            timedOut = timedOut || Clock::now() >= deadline;
            if (timedOut || (stop && stop->isCancelled()) || stopping()) {
                ::kill(pid, SIGKILL);
                killed = true;
            }
        }
        ::usleep(2000);
    }
    {
        // Erasing and detaching happen before waitpid() frees the pid. The token's lock is taken
        // inside this one; keep that order, as taking them the other way round elsewhere could
        // deadlock.
        Running& state = running();
        std::lock_guard lock(state.mutex);
        state.pids.erase(pid);
        if (stop)
            stop->detach();
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const bool cancelled = stop && stop->isCancelled();
    // Comes first because such a process was killed from here, and its status would hide the
    // actual reason.
    if (!answerProblem.isEmpty())
        return std::unexpected(answerProblem);
    const bool exitedCleanly = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    // A cancelled drawing is dropped even when its picture arrived whole.
    if (!exitedCleanly || timedOut || cancelled)
        return std::unexpected(failure(status, errorTail, timedOut, cancelled, limits));
    // Covers a clean exit with an incomplete header, where no image was made, and one with too few
    // pixels.
    if (image.isNull() || pixelsRead != pixelBytes)
        return std::unexpected(QStringLiteral("the picture drawing program's answer ended early"));
    return Drawing { std::move(image), QSize(int(answer.declaredWidth), int(answer.declaredHeight)) };
}

// Signals and returns without waiting; each run() still reaps its own process and reports the
// failure.
void stopAll()
{
    Running& state = running();
    std::lock_guard lock(state.mutex);
    state.stopping = true;
    for (const pid_t pid : state.pids)
        ::kill(pid, SIGKILL);
}

// Lets new drawings start. Those already signalled by stopAll() still end.
void resume()
{
    Running& state = running();
    std::lock_guard lock(state.mutex);
    state.stopping = false;
}

// Falls as each run() sees its process ended, slightly before that process is reaped.
int runningCount()
{
    Running& state = running();
    std::lock_guard lock(state.mutex);
    return int(state.pids.size());
}

} // namespace ReaderPictureProcess
