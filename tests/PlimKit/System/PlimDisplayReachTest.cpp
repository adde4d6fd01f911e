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

#include <cstdlib>
#include <future>
#include <memory>

#include <signal.h>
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
