// One running instance per session, with the built program on a private session bus: a
// second launch hands its link or file to the running one and exits, and the running one
// routes it (a link to its confirmation sheet, a comic into the library); beside a running
// instance that does not answer, a launch fails instead of opening a second window, and says
// so as a desktop notification too (early, then when it gives up; the early one is taken away
// when the running one answers after all).
#include "MissingService.h"
#include "PlimSingleInstance.h"
#include "RecordingNotificationServer.h"
#include "StudioSampleLibrary.h"
#include "TavrelAppProcess.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QEventLoop>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <optional>

#include <unistd.h>

namespace {

// Starts the program and waits until its library is loaded and its window shown.
testing::AssertionResult startsWithItsWindow(TavrelAppProcess& app)
{
    if (!app.start())
        return testing::AssertionFailure() << "cannot start " << qPrintable(TavrelAppProcess::programPath());
    if (!TavrelAppProcess::waitFor([&] {
            return app.call(QStringLiteral("IsLoaded")).toBool() && app.call(QStringLiteral("IsWindowVisible")).toBool();
        }))
        return testing::AssertionFailure() << "no window (" << app.ending().describe()
                                           << "): " << app.process().readAll().constData();
    return testing::AssertionSuccess();
}

// The environment of a launch beside a running instance that does not answer: a short
// deadline (and notice time, when given) stand in for the real ones; `headless` without any
// display, as from a terminal.
QProcessEnvironment unansweredLaunchEnvironment(const TavrelAppProcess& app, bool headless, int deadlineMs,
                                                std::optional<int> noticeMs = std::nullopt)
{
    QProcessEnvironment environment = app.environment();
    environment.insert(QStringLiteral("TAVREL_HANDOVER_DEADLINE_MS"), QString::number(deadlineMs));
    if (noticeMs)
        environment.insert(QStringLiteral("TAVREL_HANDOVER_NOTICE_MS"), QString::number(*noticeMs));
    if (headless) {
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        environment.remove(QStringLiteral("DISPLAY"));
    }
    return environment;
}

// Waits for `launch` to end; false (and the launch killed) when it did not in time.
bool endsInTime(QProcess& launch)
{
    if (TavrelAppProcess::waitFor([&] { return launch.state() == QProcess::NotRunning; }, 60000))
        return true;
    launch.kill();
    launch.waitForFinished(10000);
    return false;
}

} // namespace

// A first instance that hangs: it owns the application's name and serves its object, then
// its thread does not come back to its events (it reads its standard input), so no call to
// it is answered, until it reads the line "answer": from then on it answers. Run by the
// test below as a child.
TEST(TavrelSingleInstanceHungOwner, DISABLED_OwnsTheNameAndNeverAnswers)
{
    PlimSingleInstance instance(QStringLiteral("com.korvahn.tavrel"));
    if (instance.claim({}, QDir::currentPath()) != PlimSingleInstance::Role::primary) {
        std::puts("name not owned");
        return;
    }
    std::puts("name owned");
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line) && line != "answer") {
    }
    if (!std::cin)
        return;
    QEventLoop serving;
    serving.exec();
}

TEST(TavrelSingleInstance, ALaunchBesideAHungInstanceSaysSoOnTheDesktopEarlyAndWhenItGivesUp)
{
    PrivateSessionBus bus;
    if (!bus.start())
        SKIP_MISSING_SERVICE() << "dbus-daemon is not available (dbus-daemon)";
    TavrelAppProcess app(bus); // its environment and home; the program itself is not started
    RecordingNotificationServer server(bus.address());
    ASSERT_TRUE(server.isRunning()) << server.lastError().toStdString();

    QProcess hung;
    hung.setProcessEnvironment(app.environment());
    hung.start(QCoreApplication::applicationFilePath(),
               { QStringLiteral("--gtest_filter=TavrelSingleInstanceHungOwner.DISABLED_OwnsTheNameAndNeverAnswers"),
                 QStringLiteral("--gtest_also_run_disabled_tests") });
    QByteArray hungOutput;
    ASSERT_TRUE(TavrelAppProcess::waitFor([&] {
        hungOutput += hung.readAllStandardOutput();
        return hungOutput.contains("name owned") || hung.state() == QProcess::NotRunning;
    }));
    ASSERT_TRUE(hungOutput.contains("name owned")) << hungOutput.constData() << hung.readAllStandardError().constData();

    // From the desktop (a display, nobody reading standard error) and from a terminal
    // without one.
    for (const bool headless : { false, true }) {
        SCOPED_TRACE(headless);
        server.clear();
        QProcess later;
        ProgramEnd::Watch watch;
        later.setProcessEnvironment(unansweredLaunchEnvironment(app, headless, 3000, 300));
        watch.start(later, TavrelAppProcess::programPath(), { QStringLiteral("tavrel://open") });
        // The notice comes while the launch is still waiting (it waits for the server's answer).
        EXPECT_TRUE(TavrelAppProcess::waitFor([&] { return !server.shown().isEmpty() || later.state() == QProcess::NotRunning; }));
        EXPECT_FALSE(server.shown().isEmpty()) << "no notice before the launch ended";
        const bool ended = endsInTime(later);
        const QString errors = QString::fromUtf8(later.readAllStandardError());
        ASSERT_TRUE(ended) << errors.toStdString();
        EXPECT_EQ(watch.status(later), 1) << errors.toStdString();

        // Once early, then the final message in its place; the same on standard error.
        const QList<RecordingNotificationServer::Shown> shown = server.shown();
        ASSERT_EQ(shown.size(), 2);
        const RecordingNotificationServer::Shown& early = shown.at(0);
        const RecordingNotificationServer::Shown& final = shown.at(1);
        EXPECT_EQ(early.appName, QStringLiteral("Tavrel"));
        EXPECT_EQ(early.summary, QStringLiteral("Tavrel is not responding"));
        EXPECT_TRUE(early.body.contains(QStringLiteral("is not answering yet"))) << early.body.toStdString();
        EXPECT_EQ(early.replacesId, 0u);
        EXPECT_EQ(final.summary, QStringLiteral("Tavrel is not responding"));
        EXPECT_TRUE(final.body.startsWith(QStringLiteral("Tavrel is already running but is not responding, so this start opened no window")))
            << final.body.toStdString();
        EXPECT_EQ(final.replacesId, early.id);
        EXPECT_EQ(errors.count(early.body), 1) << errors.toStdString();
        EXPECT_EQ(errors.count(final.body), 1) << errors.toStdString();
        EXPECT_LT(errors.indexOf(early.body), errors.indexOf(final.body)) << errors.toStdString();
        EXPECT_FALSE(errors.contains(QStringLiteral("xvfb-run"))) << errors.toStdString();
    }

    // The running instance answers after the notice: the launch hands over, and the notice
    // that no longer holds is taken away.
    server.clear();
    QProcess later;
    ProgramEnd::Watch watch;
    later.setProcessEnvironment(unansweredLaunchEnvironment(app, false, 120000, 300));
    watch.start(later, TavrelAppProcess::programPath(), { QStringLiteral("tavrel://open") });
    ASSERT_TRUE(TavrelAppProcess::waitFor([&] { return !server.shown().isEmpty() || later.state() == QProcess::NotRunning; }));
    ASSERT_EQ(server.shown().size(), 1);
    hung.write("answer\n");
    const bool ended = endsInTime(later);
    const QString errors = QString::fromUtf8(later.readAllStandardError());
    ASSERT_TRUE(ended) << errors.toStdString();
    EXPECT_EQ(watch.status(later), 0) << errors.toStdString();
    EXPECT_EQ(server.shown().size(), 1);
    EXPECT_EQ(server.closed(), QList<uint> { server.shown().at(0).id });
    hung.kill();
    hung.waitForFinished(10000);
}

TEST(TavrelSingleInstance, SecondLaunchHandsItsLinkAndFileToTheRunningInstance)
{
    PrivateSessionBus bus;
    if (!bus.start())
        SKIP_MISSING_SERVICE() << "dbus-daemon is not available (dbus-daemon)";
    TavrelAppProcess app(bus);
    ASSERT_TRUE(startsWithItsWindow(app));
    const int itemsBefore = app.call(QStringLiteral("ItemTitles")).toStringList().size();

    // A tavrel:// link from a launch without any display (a terminal, a browser's helper):
    // handed over, nothing fetched, the subscription waits for confirmation.
    QProcessEnvironment headless = app.environment();
    headless.remove(QStringLiteral("QT_QPA_PLATFORM"));
    headless.remove(QStringLiteral("DISPLAY"));
    {
        QProcess second;
        ProgramEnd::Watch watch;
        second.setProcessEnvironment(headless);
        watch.start(second, TavrelAppProcess::programPath(),
                    { QStringLiteral("tavrel://subscribe?url=https%3A%2F%2Ffeeds.example.org%2Frss.xml") });
        ASSERT_TRUE(TavrelAppProcess::waitFor([&] { return second.state() == QProcess::NotRunning; }));
        EXPECT_EQ(watch.status(second), 0) << second.readAll().constData();
    }
    EXPECT_TRUE(TavrelAppProcess::waitFor([&] {
        return app.call(QStringLiteral("PendingConfirmation")).toString()
            == QStringLiteral("subscribeFeed https://feeds.example.org/rss.xml");
    }));

    // A comic opened with the program while it runs: imported by the running instance.
    const QString comic = app.home() + QStringLiteral("/Handed Over.cbz");
    ASSERT_TRUE(StudioSampleLibrary::writeSampleCBZ(comic, 3));
    EXPECT_EQ(app.run(TavrelAppProcess::programPath(), { comic }), std::optional<int>(0));
    EXPECT_TRUE(TavrelAppProcess::waitFor([&] {
        return app.call(QStringLiteral("ItemTitles")).toStringList().size() == itemsBefore + 1;
    }));

    // Only the first instance runs a window; it quits cleanly on SIGTERM.
    EXPECT_EQ(app.terminate(), std::optional<int>(0));
}

TEST(TavrelSingleInstance, WithoutADisplayAndNoRunningInstanceItSaysHowToStartOne)
{
    PrivateSessionBus bus;
    if (!bus.start())
        SKIP_MISSING_SERVICE() << "dbus-daemon is not available (dbus-daemon)";
    TavrelAppProcess app(bus);
    QProcess lonely;
    ProgramEnd::Watch watch;
    QProcessEnvironment environment = app.environment();
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.remove(QStringLiteral("DISPLAY"));
    lonely.setProcessEnvironment(environment);
    lonely.setProcessChannelMode(QProcess::MergedChannels);
    watch.start(lonely, TavrelAppProcess::programPath(), {});
    ASSERT_TRUE(TavrelAppProcess::waitFor([&] { return lonely.state() == QProcess::NotRunning; }));
    EXPECT_EQ(watch.status(lonely), 1);
    EXPECT_TRUE(lonely.readAll().contains("xvfb-run")) ;
}

TEST(TavrelSingleInstance, ALaunchBesideAStoppedRunningInstanceSaysSoAndOpensNoWindow)
{
    PrivateSessionBus bus;
    if (!bus.start())
        SKIP_MISSING_SERVICE() << "dbus-daemon is not available (dbus-daemon)";
    TavrelAppProcess app(bus);
    // A group of its own: stopped in this program's group, which the test runner may leave
    // orphaned, it would be sent SIGHUP and SIGCONT as soon as a later launch ends.
    SuiteTestHelpers::startsInItsOwnGroup(app.process());
    ASSERT_TRUE(startsWithItsWindow(app));
    const pid_t first = pid_t(app.process().processId());
    ASSERT_EQ(::kill(first, SIGSTOP), 0);

    // With a display and without one: the later launch waits for the stopped instance (a
    // short deadline here), then exits with a failure and a message instead of opening a
    // second window on the same library.
    const QString link = QStringLiteral("tavrel://subscribe?url=https%3A%2F%2Ffeeds.example.org%2Frss.xml");
    for (const bool headless : { false, true }) {
        SCOPED_TRACE(headless);
        QProcess later;
        ProgramEnd::Watch watch;
        later.setProcessEnvironment(unansweredLaunchEnvironment(app, headless, 1500));
        later.setProcessChannelMode(QProcess::MergedChannels);
        watch.start(later, TavrelAppProcess::programPath(), { link });
        const bool ended = endsInTime(later);
        const QByteArray output = later.readAll();
        ASSERT_TRUE(ended) << output.constData();
        EXPECT_EQ(watch.status(later), 1) << output.constData();
        EXPECT_TRUE(output.contains("Tavrel is already running but is not responding")) << output.constData();
        EXPECT_FALSE(output.contains("xvfb-run")) << output.constData();
    }

    // Woken up, the first instance takes the link that reached it meanwhile, and quits cleanly.
    ASSERT_EQ(::kill(first, SIGCONT), 0);
    EXPECT_TRUE(TavrelAppProcess::waitFor([&] {
        return app.call(QStringLiteral("PendingConfirmation")).toString()
            == QStringLiteral("subscribeFeed https://feeds.example.org/rss.xml");
    }));
    EXPECT_EQ(app.terminate(), std::optional<int>(0));
}
