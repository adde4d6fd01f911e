#include "MissingService.h"
#include "SuiteTestHelpers.h"
#include "TestEnvironment.h"
#include "VirtualDisplay.h"
#include "WaylandCompositor.h"
#include "X11WindowManager.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <spawn.h>
#include <string>
#include <unistd.h>

// The servers the tests stop (SIGSTOP), as servers that do not answer, each started through
// the helper the tests start it with. Each leads a process group of its own, so that only
// its test wakes it: the test runner runs every test in its own process group, and once
// that group is left without a parent outside it (the shell that started the runner ends)
// the kernel sends SIGHUP and SIGCONT to the group while it holds a stopped process. And
// a server still ends with its test when the test process dies.

extern char** environ;

namespace {

enum class Kind { xvfb, dbusDaemon, weston, windowManager };

// A server of one kind, as the tests start and stop it.
class TestServer {
public:
    explicit TestServer(Kind kind) : m_kind(kind) { }

    // Nothing once the server runs, else what is missing.
    std::optional<std::string> start()
    {
        switch (m_kind) {
        case Kind::xvfb:
            return m_display.start() ? std::nullopt : std::optional<std::string>("needs Xvfb (xvfb)");
        case Kind::dbusDaemon:
            m_bus = std::make_unique<SuiteTestHelpers::PrivateBus>();
            return m_bus->isRunning() ? std::nullopt : std::optional<std::string>("needs dbus-daemon (dbus-daemon)");
        case Kind::weston:
            return m_compositor.start() ? std::nullopt : std::optional(m_compositor.lastError().toStdString());
        case Kind::windowManager:
            if (!m_display.start())
                return "needs Xvfb (xvfb)";
            return m_manager.start(m_display.display()) ? std::nullopt : std::optional(m_manager.lastError().toStdString());
        }
        return "no such server";
    }

    qint64 processId() const
    {
        switch (m_kind) {
        case Kind::xvfb:
            return m_display.processId();
        case Kind::dbusDaemon:
            return m_bus ? m_bus->processId() : 0;
        case Kind::weston:
            return m_compositor.processId();
        case Kind::windowManager:
            return m_manager.processId();
        }
        return 0;
    }

    // Stops the server (SIGSTOP) and waits until it is stopped.
    bool stop()
    {
        const auto pid = static_cast<pid_t>(processId());
        return pid > 0 && ::kill(pid, SIGSTOP) == 0
            && SuiteTestHelpers::waitUntil([&] { return TestEnvironment::processState(pid) == 'T'; });
    }

private:
    Kind m_kind;
    VirtualDisplay m_display;
    std::unique_ptr<SuiteTestHelpers::PrivateBus> m_bus;
    WaylandCompositor m_compositor;
    X11WindowManager m_manager;
};

constexpr char kindVariable[] = "TAVREL_STOPPED_SERVER_KIND";

const char* nameOf(Kind kind)
{
    switch (kind) {
    case Kind::xvfb:
        return "Xvfb";
    case Kind::dbusDaemon:
        return "DbusDaemon";
    case Kind::weston:
        return "Weston";
    case Kind::windowManager:
        return "WindowManager";
    }
    return "";
}

// One line of a child's report to the test, after "stopped-server: ".
void say(const QByteArray& line)
{
    std::fputs(("stopped-server: " + line + '\n').constData(), stdout);
    std::fflush(stdout);
}

// The words after "stopped-server: <word> " in `output`, when it holds such a line.
std::optional<QByteArray> said(const QByteArray& output, const QByteArray& word)
{
    const QByteArray prefix = "stopped-server: " + word + ' ';
    for (const QByteArray& line : output.split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed();
    }
    return std::nullopt;
}

void ignoreHangUp(int) { }

} // namespace

// The test of a server, as the test runner runs it in a process group of its own (a child
// of the shell below): it starts the server of TAVREL_STOPPED_SERVER_KIND, stops it, says
// "stopped <pid>" and waits to be killed.
TEST(StoppedServerChild, DISABLED_TestThatStopsItsServer)
{
    const QString kind = qEnvironmentVariable(kindVariable);
    if (kind.isEmpty())
        GTEST_SKIP() << "the test of a stopped server, run by StoppedServer";
    // The kernel's SIGHUP to an orphaned group would end this process too: it is caught
    // (its server, started after, gets the default action again with its own program).
    std::signal(SIGHUP, ignoreHangUp);
    TestServer server(static_cast<Kind>(kind.toInt()));
    if (const std::optional<std::string> missing = server.start()) {
        say("missing " + QByteArray::fromStdString(*missing));
        return;
    }
    ASSERT_TRUE(server.stop());
    say("stopped " + QByteArray::number(server.processId()));
    SuiteTestHelpers::waitUntil([] { return false; }, 600000);
}

// The shell that starts the test runner, in a session of its own: it starts the test above
// in a process group of its own, as a shell starts a job (no tie to the shell's life: the
// runner's own group has none), says "child <pid>" and ends once its standard input does.
TEST(StoppedServerChild, DISABLED_ShellThatStartsTheTest)
{
    if (qEnvironmentVariableIsEmpty(kindVariable))
        GTEST_SKIP() << "the shell of a stopped server's test, run by StoppedServer";
    const QByteArray program = QFile::encodeName(QCoreApplication::applicationFilePath());
    QByteArray filter = "--gtest_filter=StoppedServerChild.DISABLED_TestThatStopsItsServer";
    QByteArray disabled = "--gtest_also_run_disabled_tests";
    char* arguments[] = { const_cast<char*>(program.constData()), filter.data(), disabled.data(), nullptr };
    posix_spawnattr_t attributes;
    ASSERT_EQ(posix_spawnattr_init(&attributes), 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t child = 0;
    const int started = posix_spawn(&child, program.constData(), nullptr, &attributes, arguments, environ);
    posix_spawnattr_destroy(&attributes);
    ASSERT_EQ(started, 0);
    say("child " + QByteArray::number(child));
    char ignored = 0;
    while (::read(STDIN_FILENO, &ignored, 1) > 0) { }
}

class StoppedServer : public ::testing::TestWithParam<Kind> { };

TEST_P(StoppedServer, LeadsAProcessGroupOfItsOwn)
{
    TestServer server(GetParam());
    if (const std::optional<std::string> missing = server.start())
        SKIP_MISSING_SERVICE() << *missing;
    const auto pid = static_cast<pid_t>(server.processId());
    ASSERT_GT(pid, 0);
    EXPECT_EQ(::getpgid(pid), pid);
    EXPECT_NE(::getpgid(pid), ::getpgrp());
}

// The shell that started the test's runner ends while the server is stopped: the server
// stays stopped. Then the test process dies: the server ends with it.
TEST_P(StoppedServer, StaysStoppedWhenTheShellThatStartedItsTestEndsAndEndsWithItsTest)
{
    QProcess shell;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kindVariable), QString::number(static_cast<int>(GetParam())));
    shell.setProcessEnvironment(environment);
    // The test's standard error stays the test's; its output (and the shell's) comes here.
    shell.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    shell.setChildProcessModifier([] { ::setsid(); });
    shell.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--gtest_filter=StoppedServerChild.DISABLED_ShellThatStartsTheTest"),
                                                           QStringLiteral("--gtest_also_run_disabled_tests") });
    ASSERT_TRUE(shell.waitForStarted(60000));
    QByteArray output;
    pid_t child = 0;
    pid_t server = 0;
    // Whatever fails, nothing started here is left: the test's group (and the server in it,
    // where it is not in its own) and the server.
    const auto endAll = qScopeGuard([&] {
        if (child > 0)
            ::kill(-child, SIGKILL);
        if (TestEnvironment::processRuns(server))
            ::kill(server, SIGKILL);
    });
    // Generous: a loaded machine may take long to start the test program and its server.
    ASSERT_TRUE(SuiteTestHelpers::waitUntil([&] {
        output += shell.readAllStandardOutput();
        return said(output, "stopped") || said(output, "missing") || shell.state() == QProcess::NotRunning;
    }, 180000)) << output.toStdString();
    child = said(output, "child").value_or("0").toInt();
    if (const std::optional<QByteArray> missing = said(output, "missing"))
        SKIP_MISSING_SERVICE() << missing->toStdString();
    server = said(output, "stopped").value_or("0").toInt();
    ASSERT_GT(child, 0) << output.toStdString();
    ASSERT_GT(server, 0) << output.toStdString();

    // The shell ends: the test's group is left without a parent outside it. The kernel has
    // sent what it sends by the time the shell's end is known.
    shell.closeWriteChannel();
    ASSERT_TRUE(shell.waitForFinished(60000));
    EXPECT_EQ(TestEnvironment::processState(server), 'T') << "the server was woken (or ended)";

    // The test process dies.
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    EXPECT_TRUE(SuiteTestHelpers::waitUntil([&] { return !TestEnvironment::processRuns(server); }))
        << "the server outlived its test";
}

INSTANTIATE_TEST_SUITE_P(EachKind, StoppedServer,
                         ::testing::Values(Kind::xvfb, Kind::dbusDaemon, Kind::weston, Kind::windowManager),
                         [](const ::testing::TestParamInfo<Kind>& info) { return std::string(nameOf(info.param)); });
