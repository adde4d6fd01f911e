// No process a test starts outlives the test program, even one killed outright (SIGKILL, as
// a test runner's time-out does): a child test program starts one kind of process (the
// desktop program offscreen, on Xvfb or in sway as another user, a bare Xvfb), says so and
// is killed; then none of the processes carrying its mark in their environment is left.
#include "MissingService.h"
#include "SuiteTestHelpers.h"
#include "SwayCompositor.h"
#include "TavrelAppProcess.h"
#include "TestEnvironment.h"
#include "VirtualDisplay.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QUuid>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <optional>
#include <string>

#include <unistd.h>

namespace {

enum class Kind { offscreenProgram, programOnXvfb, bareXvfb, programInSway };

constexpr char kindVariable[] = "TAVREL_KILLED_TEST_KIND";
constexpr char markVariable[] = "TAVREL_KILLED_TEST_MARK";

std::string nameOf(Kind kind)
{
    switch (kind) {
    case Kind::offscreenProgram:
        return "OffscreenProgram";
    case Kind::programOnXvfb:
        return "ProgramOnXvfb";
    case Kind::bareXvfb:
        return "BareXvfb";
    case Kind::programInSway:
        return "ProgramInSway";
    }
    return {};
}

// The names (as /proc/<pid>/comm has them) of the processes a kind starts.
QStringList namesOf(Kind kind)
{
    switch (kind) {
    case Kind::offscreenProgram:
        return { QStringLiteral("Tavrel") };
    case Kind::programOnXvfb:
        return { QStringLiteral("Tavrel"), QStringLiteral("Xvfb") };
    case Kind::bareXvfb:
        return { QStringLiteral("Xvfb") };
    case Kind::programInSway:
        return { QStringLiteral("Tavrel"), QStringLiteral("sway") };
    }
    return {};
}

// One line of the child's report, after "killed-test: ".
void say(const QByteArray& line)
{
    std::fputs(("killed-test: " + line + '\n').constData(), stdout);
    std::fflush(stdout);
}

std::optional<QByteArray> said(const QByteArray& output, const QByteArray& word)
{
    const QByteArray prefix = "killed-test: " + word;
    for (const QByteArray& line : output.split('\n'))
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed();
    return std::nullopt;
}

struct Marked {
    qint64 pid;
    QString name;
};

// The live processes (not ended, not zombies) whose environment holds `mark`.
QList<Marked> markedWith(const QByteArray& mark)
{
    QList<Marked> found;
    const QByteArray entry = QByteArray(markVariable) + '=' + mark;
    for (const QString& name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        const qint64 pid = name.toLongLong(&isPid);
        if (!isPid || pid == ::getpid())
            continue;
        QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
        if (!environ.open(QIODevice::ReadOnly) || !environ.readAll().split('\0').contains(entry))
            continue;
        if (!TestEnvironment::processRuns(pid))
            continue;
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        comm.open(QIODevice::ReadOnly);
        found.append({ pid, QString::fromLocal8Bit(comm.readAll()).trimmed() });
    }
    return found;
}

std::string describe(const QList<Marked>& processes)
{
    std::string text;
    for (const Marked& process : processes)
        text += (text.empty() ? "" : ", ") + process.name.toStdString() + " (" + std::to_string(process.pid) + ")";
    return text.empty() ? "none" : text;
}

} // namespace

// The child: starts the processes of TAVREL_KILLED_TEST_KIND through the test support, says
// "started" and waits to be killed.
TEST(KilledTestChild, DISABLED_StartsItsProcessesAndWaits)
{
    const QString kindText = qEnvironmentVariable(kindVariable);
    if (kindText.isEmpty())
        GTEST_SKIP() << "the child of KilledTestProcesses";
    const auto kind = static_cast<Kind>(kindText.toInt());
    PrivateSessionBus bus;
    VirtualDisplay display;
    SwayCompositor sway;
    QProcess bareServer;
    std::unique_ptr<TavrelAppProcess> app;
    switch (kind) {
    case Kind::offscreenProgram:
        if (!bus.start())
            return say("missing dbus-daemon is not available (dbus-daemon)");
        app = std::make_unique<TavrelAppProcess>(bus);
        break;
    case Kind::programOnXvfb:
        if (const auto missing = startDisplayAndBus(display, bus))
            return say("missing " + QByteArray::fromStdString(*missing));
        app = std::make_unique<TavrelAppProcess>(bus, display.display());
        break;
    case Kind::bareXvfb: {
        // As a test starts an Xvfb of its own settings: a plain QProcess, tied to the test.
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty())
            return say("missing needs Xvfb (xvfb)");
        SuiteTestHelpers::diesWithThisProcess(bareServer);
        bareServer.start(xvfb, { QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"), QStringLiteral("tcp") });
        ASSERT_TRUE(bareServer.waitForStarted(60000));
        // Up once it has written its display: a server killed while it still writes to this
        // process would end by SIGPIPE instead, as one left quiet would not.
        ASSERT_TRUE(SuiteTestHelpers::waitUntil([&] { return bareServer.canReadLine() || bareServer.state() != QProcess::Running; }, 120000));
        ASSERT_EQ(bareServer.state(), QProcess::Running);
        break;
    }
    case Kind::programInSway: {
        QString why;
        if (!SwayCompositor::available(&why))
            return say("missing " + why.toUtf8());
        ASSERT_TRUE(sway.start({ 1024, 768 })) << sway.lastError().toStdString();
        ASSERT_TRUE(bus.start(sway.runsAsOtherUser()));
        app = std::make_unique<TavrelAppProcess>(bus);
        app->useWayland(sway.environment());
        if (sway.runsAsOtherUser()) {
            ASSERT_TRUE(app->runAsOtherUser());
        }
        break;
    }
    }
    // The program is up and quiet: it would end by SIGPIPE if it still wrote to this
    // process once killed, as one left quiet would not.
    if (app) {
        ASSERT_TRUE(app->start());
        ASSERT_TRUE(app->waitForWindow()) << app->process().readAll().toStdString();
    }
    say("started");
    SuiteTestHelpers::waitUntil([] { return false; }, 600000);
}

class KilledTestProcesses : public ::testing::TestWithParam<Kind> { };

TEST_P(KilledTestProcesses, NoneOutlivesTheTestProgram)
{
    const QByteArray mark = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kindVariable), QString::number(static_cast<int>(GetParam())));
    environment.insert(QString::fromLatin1(markVariable), QString::fromLatin1(mark));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Whatever fails, nothing the child started is left by this test.
    const auto endAll = qScopeGuard([&] {
        if (child.state() != QProcess::NotRunning) {
            child.kill();
            child.waitForFinished(10000);
        }
        for (const Marked& left : markedWith(mark))
            ::kill(static_cast<pid_t>(left.pid), SIGKILL);
    });
    child.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--gtest_filter=KilledTestChild.DISABLED_StartsItsProcessesAndWaits"),
                                                           QStringLiteral("--gtest_also_run_disabled_tests") });
    ASSERT_TRUE(child.waitForStarted(60000));
    QByteArray output;
    // Generous: a loaded machine may take long to start the child and its servers.
    ASSERT_TRUE(SuiteTestHelpers::waitUntil([&] {
        output += child.readAllStandardOutput();
        return said(output, "started") || said(output, "missing") || child.state() == QProcess::NotRunning;
    }, 240000)) << output.toStdString();
    if (const auto missing = said(output, "missing "))
        SKIP_MISSING_SERVICE() << missing->toStdString();
    ASSERT_TRUE(said(output, "started")) << output.toStdString();

    // Every kind of process the child started runs, each carrying the mark.
    QList<Marked> running;
    ASSERT_TRUE(SuiteTestHelpers::waitUntil([&] {
        running = markedWith(mark);
        for (const QString& name : namesOf(GetParam()))
            if (std::none_of(running.cbegin(), running.cend(), [&](const Marked& process) { return process.name == name; }))
                return false;
        return true;
    }, 60000)) << "running: " << describe(running);

    ASSERT_EQ(::kill(static_cast<pid_t>(child.processId()), SIGKILL), 0);
    ASSERT_TRUE(child.waitForFinished(60000));
    QList<Marked> left;
    EXPECT_TRUE(SuiteTestHelpers::waitUntil([&] {
        left = markedWith(mark);
        return left.isEmpty();
    }, 60000)) << "left running after the test program was killed: " << describe(left);
}

INSTANTIATE_TEST_SUITE_P(EachKind, KilledTestProcesses,
                         ::testing::Values(Kind::offscreenProgram, Kind::programOnXvfb, Kind::bareXvfb, Kind::programInSway),
                         [](const ::testing::TestParamInfo<Kind>& info) { return nameOf(info.param); });
