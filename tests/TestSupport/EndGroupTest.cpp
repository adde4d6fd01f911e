// SuiteTestHelpers::endGroup ends the whole process group a test started, not only its
// leader, and a stopped member ends by the signal sent to it, as a server that was only
// stopped by its test.
#include "SuiteTestHelpers.h"
#include "TestEnvironment.h"

#include <QProcess>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <csignal>

#include <unistd.h>

// A shell that leads the group and a child of it in the same group: ending the group ends
// the child too, which a signal to the leader alone would leave running once its shell ends.
TEST(EndGroup, EndsTheMembersBesideTheLeader)
{
    QProcess leader;
    SuiteTestHelpers::startsInItsOwnGroup(leader);
    leader.start(QStringLiteral("/bin/sh"), { QStringLiteral("-c"), QStringLiteral("sleep 600 & echo $!; wait") });
    ASSERT_TRUE(leader.waitForStarted(60000));
    ASSERT_TRUE(SuiteTestHelpers::waitUntil([&] { return leader.canReadLine() || leader.state() == QProcess::NotRunning; }));
    const auto member = static_cast<pid_t>(leader.readLine().trimmed().toInt());
    ASSERT_GT(member, 0);
    const auto endMember = qScopeGuard([&] {
        if (TestEnvironment::processRuns(member))
            ::kill(member, SIGKILL);
    });
    ASSERT_EQ(::getpgid(member), static_cast<pid_t>(leader.processId()));

    SuiteTestHelpers::endGroup(leader);
    EXPECT_EQ(leader.state(), QProcess::NotRunning);
    EXPECT_TRUE(SuiteTestHelpers::waitUntil([&] { return !TestEnvironment::processRuns(member); }))
        << "the leader's child outlived the end of its group";
}

// A stopped server (SIGSTOP, as a test stops one that must not answer) ends by the SIGTERM
// its group is sent, as soon as it is sent: it is continued, and handles it. Left stopped it
// would only end by the SIGKILL after the grace time.
TEST(EndGroup, AStoppedMemberEndsByTheSignalSentToIt)
{
    QProcess server;
    SuiteTestHelpers::startsInItsOwnGroup(server);
    server.start(QStringLiteral("/bin/sleep"), { QStringLiteral("600") });
    ASSERT_TRUE(server.waitForStarted(60000));
    const auto pid = static_cast<pid_t>(server.processId());
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    ASSERT_TRUE(SuiteTestHelpers::waitUntil([&] { return TestEnvironment::processState(pid) == 'T'; }));

    // The grace time is long beside what a continued process takes to handle SIGTERM.
    SuiteTestHelpers::endGroup(server, 30000);
    ASSERT_EQ(server.state(), QProcess::NotRunning);
    EXPECT_EQ(server.exitStatus(), QProcess::CrashExit);
    EXPECT_EQ(server.exitCode(), SIGTERM) << "ended by signal " << server.exitCode() << ", not by the SIGTERM sent";
}
