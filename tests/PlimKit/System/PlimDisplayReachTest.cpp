// The display check against a real X server (Xvfb) that resets itself when its last client
// leaves, as a bare X server does.
#include "MissingService.h"
#include "PlimDisplayReach.h"
#include "SuiteTestHelpers.h"
#include "VirtualDisplay.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace {

// The inodes of the sockets this process holds open.
QSet<quint64> openSockets()
{
    QSet<quint64> inodes;
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    for (const QString& entry : descriptors.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = QFileInfo(descriptors.filePath(entry)).symLinkTarget();
        const QString name = QFileInfo(target).fileName();
        if (name.startsWith(QStringLiteral("socket:[")))
            inodes.insert(name.mid(8, name.size() - 9).toULongLong());
    }
    return inodes;
}

// Whether one of `inodes` is a local socket connected to its peer: a client's connection
// to a listening server is connected once the kernel has queued it, whether or not the
// server runs.
bool oneIsConnected(const QSet<quint64>& inodes)
{
    QFile table(QStringLiteral("/proc/net/unix"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    // "Num RefCount Protocol Flags Type St Inode Path"; St 03 is a connected socket.
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 7 && fields[5] == "03" && inodes.contains(fields[6].toULongLong()))
            return true;
    }
    return false;
}

// A listening socket at `name` (abstract when it starts with a NUL byte); -1 when it cannot
// be bound.
int listenAt(const QByteArray& name)
{
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (static_cast<size_t>(name.size()) >= sizeof(address.sun_path))
        return -1;
    std::memcpy(address.sun_path, name.constData(), static_cast<size_t>(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + static_cast<size_t>(name.size()));
    if (fd >= 0 && (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 || ::listen(fd, 16) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The X display of a server that drops the first clients that connect, each once it has
// its set-up request, as an X server does with the clients it is still setting up when it
// resets; later clients are passed through to a real X server. Taken as a display number
// no X server holds (its lock file made meanwhile).
class DroppingDisplay {
public:
    DroppingDisplay(const QString& server, int drops)
        : m_server(server.mid(server.indexOf(QLatin1Char(':')) + 1).section(QLatin1Char('.'), 0, 0).toLocal8Bit())
        , m_drops(drops)
    {
        for (int number = 950; number < 1000 && m_listener < 0; ++number) {
            const QByteArray lock = "/tmp/.X" + QByteArray::number(number) + "-lock";
            const int lockFd = ::open(lock.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
            if (lockFd < 0)
                continue;
            const QByteArray pid = QByteArray::number(::getpid()).rightJustified(10) + '\n';
            [[maybe_unused]] const auto written = ::write(lockFd, pid.constData(), static_cast<size_t>(pid.size()));
            ::close(lockFd);
            m_listener = listenAt(QByteArray(1, '\0') + "/tmp/.X11-unix/X" + QByteArray::number(number));
            if (m_listener < 0) {
                ::unlink(lock.constData());
                continue;
            }
            m_lockFile = lock;
            m_display = QStringLiteral(":%1").arg(number);
        }
        if (m_listener >= 0 && ::pipe2(m_stop, O_CLOEXEC) == 0)
            m_threads.emplace_back([this] { serve(); });
    }

    ~DroppingDisplay()
    {
        if (m_stop[1] >= 0)
            ::close(m_stop[1]); // every thread sees its end
        for (std::thread& thread : m_threads)
            thread.join();
        for (const int fd : { m_listener, m_stop[0] })
            if (fd >= 0)
                ::close(fd);
        if (!m_lockFile.isEmpty())
            ::unlink(m_lockFile.constData());
    }

    DroppingDisplay(const DroppingDisplay&) = delete;
    DroppingDisplay& operator=(const DroppingDisplay&) = delete;

    // ":N"; empty when no display could be taken.
    QString display() const { return m_display; }
    int dropped() const { return m_dropped.load(); }

private:
    bool stopped() const
    {
        pollfd stop { m_stop[0], POLLIN, 0 };
        return ::poll(&stop, 1, 0) != 0;
    }

    void serve()
    {
        for (;;) {
            pollfd watched[2] = { { m_stop[0], POLLIN, 0 }, { m_listener, POLLIN, 0 } };
            if (::poll(watched, 2, -1) < 0 || watched[0].revents != 0)
                return;
            const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            if (m_dropped.load() < m_drops) {
                // The set-up request came: the client is being set up when it is dropped.
                char request[12];
                pollfd readable { client, POLLIN, 0 };
                if (::poll(&readable, 1, 10000) > 0)
                    [[maybe_unused]] const auto got = ::recv(client, request, sizeof(request), 0);
                ++m_dropped;
                ::close(client);
                continue;
            }
            const int server = connectTo(QByteArray(1, '\0') + "/tmp/.X11-unix/X" + m_server);
            if (server < 0) {
                ::close(client);
                continue;
            }
            m_threads.emplace_back([this, client, server] { pass(client, server); });
        }
    }

    // A socket connected to `name`, or -1.
    static int connectTo(const QByteArray& name)
    {
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, name.constData(), static_cast<size_t>(name.size()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + static_cast<size_t>(name.size()));
        if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    // Passes bytes between a client and the server until either end closes.
    void pass(int client, int server)
    {
        pollfd watched[3] = { { m_stop[0], POLLIN, 0 }, { client, POLLIN, 0 }, { server, POLLIN, 0 } };
        for (bool open = true; open;) {
            if (::poll(watched, 3, -1) < 0 || watched[0].revents != 0)
                break;
            for (int from = 1; from <= 2 && open; ++from) {
                if (watched[from].revents == 0)
                    continue;
                char buffer[65536];
                const ssize_t got = ::recv(watched[from].fd, buffer, sizeof(buffer), 0);
                open = got > 0 && ::send(watched[3 - from].fd, buffer, static_cast<size_t>(got), MSG_NOSIGNAL) == got;
            }
        }
        ::close(client);
        ::close(server);
    }

    QByteArray m_server;
    int m_drops;
    int m_listener = -1;
    int m_stop[2] = { -1, -1 };
    QByteArray m_lockFile;
    QString m_display;
    std::atomic<int> m_dropped { 0 };
    std::vector<std::thread> m_threads;
};

} // namespace

// A client that connects just as the last one leaves, its set-up still unanswered, is
// dropped by the server's reset that follows, though the server is there and takes new
// clients once reset: the check connects again and holds an answering connection. The
// server is stopped while the check's connection is queued and the last client leaves, so
// it meets both at once when it runs again.
TEST(PlimDisplayReachX11, AClientDroppedByTheServersResetConnectsAgain)
{
    VirtualDisplay display;
    if (!display.start({}, VirtualDisplay::Reset::whenLastClientLeaves)) {
        SKIP_MISSING_SERVICE() << "needs Xvfb (xvfb)";
    }
    const QByteArray name = display.display().toLocal8Bit();
    xcb_connection_t* last = xcb_connect(name.constData(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(last), 0) << "the server took no first client";

    const pid_t server = static_cast<pid_t>(display.processId());
    const QSet<quint64> before = openSockets();
    ASSERT_EQ(::kill(server, SIGSTOP), 0);
    // The server runs again whatever the test's end.
    const std::shared_ptr<void> resume(nullptr, [server](void*) { ::kill(server, SIGCONT); });
    // A deadline no stopped moment reaches: the check is to find the server answering, not
    // to give up on it.
    auto check = std::async(std::launch::async, [&display] { return PlimDisplayReach::connectX11(display.display(), 120000); });
    const bool queued = SuiteTestHelpers::waitUntil([&] { return oneIsConnected(openSockets() - before); });
    xcb_disconnect(last);
    ::kill(server, SIGCONT);
    const std::unique_ptr<PlimDisplayReach::X11Connection> connection = check.get();
    ASSERT_TRUE(queued) << "the check's connection never reached the server";
    ASSERT_TRUE(connection) << "the server was taken for one that cannot be reached";
    // The connection is the reset server's, and it answers.
    xcb_get_input_focus_reply_t* reply = xcb_get_input_focus_reply(connection->get(), xcb_get_input_focus(connection->get()), nullptr);
    EXPECT_NE(reply, nullptr);
    std::free(reply);
}

// On a busy machine a client may meet a server's reset more than once in a row: the check
// connects again as long as the server drops what connects, within its deadline, and holds
// the connection that is answered at last.
TEST(PlimDisplayReachX11, AServerThatDropsSeveralClientsInARowIsConnectedToOnceItAnswers)
{
    VirtualDisplay server;
    if (!server.start()) {
        SKIP_MISSING_SERVICE() << "needs Xvfb (xvfb)";
    }
    const DroppingDisplay display(server.display(), 4);
    ASSERT_FALSE(display.display().isEmpty()) << "no display number was free";
    PlimDisplayReach::Answer answer = PlimDisplayReach::Answer::unreachable;
    const std::unique_ptr<PlimDisplayReach::X11Connection> connection
        = PlimDisplayReach::connectX11(display.display(), 60000, &answer);
    EXPECT_EQ(display.dropped(), 4);
    ASSERT_TRUE(connection) << "the server was taken for one that cannot be reached";
    EXPECT_EQ(answer, PlimDisplayReach::Answer::answered);
    xcb_get_input_focus_reply_t* reply = xcb_get_input_focus_reply(connection->get(), xcb_get_input_focus(connection->get()), nullptr);
    EXPECT_NE(reply, nullptr);
    std::free(reply);

    // A display nothing holds fails at once, not at the end of the deadline: only a server
    // that takes the connection is tried again.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(PlimDisplayReach::connectX11(QStringLiteral(":987"), 60000, &answer));
    EXPECT_EQ(answer, PlimDisplayReach::Answer::unreachable);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
}
