// One running instance per session, with the built program on a private session bus: a
// second launch hands its link or file to the running one and exits, and the running one
// routes it (a link to its confirmation sheet, a comic into the library); beside a running
// instance that does not answer, a launch fails instead of opening a second window.
#include "MissingService.h"
#include "StudioSampleLibrary.h"
#include "TavrelAppProcess.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

// Starts the program and waits until its library is loaded and its window shown.
testing::AssertionResult startsWithItsWindow(TavrelAppProcess& app)
{
    if (!app.start())
        return testing::AssertionFailure() << "cannot start " << qPrintable(TavrelAppProcess::programPath());
    if (!TavrelAppProcess::waitFor([&] {
            return app.call(QStringLiteral("IsLoaded")).toBool() && app.call(QStringLiteral("IsWindowVisible")).toBool();
        }))
        return testing::AssertionFailure() << "no window: " << app.process().readAll().constData();
    return testing::AssertionSuccess();
}

} // namespace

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
        second.setProcessEnvironment(headless);
        second.start(TavrelAppProcess::programPath(),
                     { QStringLiteral("tavrel://subscribe?url=https%3A%2F%2Ffeeds.example.org%2Frss.xml") });
        ASSERT_TRUE(TavrelAppProcess::waitFor([&] { return second.state() == QProcess::NotRunning; }));
        EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second.exitCode(), 0) << second.readAll().constData();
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
    QProcessEnvironment environment = app.environment();
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.remove(QStringLiteral("DISPLAY"));
    lonely.setProcessEnvironment(environment);
    lonely.setProcessChannelMode(QProcess::MergedChannels);
    lonely.start(TavrelAppProcess::programPath(), {});
    ASSERT_TRUE(TavrelAppProcess::waitFor([&] { return lonely.state() == QProcess::NotRunning; }));
    EXPECT_EQ(lonely.exitCode(), 1);
    EXPECT_TRUE(lonely.readAll().contains("xvfb-run")) ;
}

TEST(TavrelSingleInstance, ALaunchBesideAStoppedRunningInstanceSaysSoAndOpensNoWindow)
{
    PrivateSessionBus bus;
    if (!bus.start())
        SKIP_MISSING_SERVICE() << "dbus-daemon is not available (dbus-daemon)";
    TavrelAppProcess app(bus);
    ASSERT_TRUE(startsWithItsWindow(app));
    const pid_t first = pid_t(app.process().processId());
    ASSERT_EQ(::kill(first, SIGSTOP), 0);

    // With a display and without one: the later launch waits for the stopped instance (a
    // short deadline here), then exits with a failure and a message instead of opening a
    // second window on the same library.
    const QString link = QStringLiteral("tavrel://subscribe?url=https%3A%2F%2Ffeeds.example.org%2Frss.xml");
    for (const bool headless : { false, true }) {
        SCOPED_TRACE(headless);
        QProcessEnvironment environment = app.environment();
        environment.insert(QStringLiteral("TAVREL_HANDOVER_DEADLINE_MS"), QStringLiteral("1500"));
        if (headless) {
            environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
            environment.remove(QStringLiteral("DISPLAY"));
        }
        QProcess later;
        later.setProcessEnvironment(environment);
        later.setProcessChannelMode(QProcess::MergedChannels);
        later.start(TavrelAppProcess::programPath(), { link });
        const bool ended = TavrelAppProcess::waitFor([&] { return later.state() == QProcess::NotRunning; }, 60000);
        if (!ended) {
            later.kill();
            later.waitForFinished(10000);
        }
        const QByteArray output = later.readAll();
        ASSERT_TRUE(ended) << output.constData();
        EXPECT_EQ(later.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(later.exitCode(), 1) << output.constData();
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
