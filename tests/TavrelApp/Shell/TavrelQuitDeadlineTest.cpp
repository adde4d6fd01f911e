// The built program's quit ends within its deadline whatever the programs it talks to do:
// a keyring that owns the Secret Service's name but never answers (one waiting on an
// unlock prompt nobody answers looks like this), asked by the Settings window whether a
// key is saved, and a session bus that does not answer (its daemon stopped). Each run ends
// by SIGTERM; the test reads the exit status and the time from the signal to the end.
#include "MissingService.h"
#include "SilentSecretService.h"
#include "StatusNotifierHost.h"
#include "TavrelAppProcess.h"
#include "VirtualDisplay.h"

#include <QElapsedTimer>

#include <iostream>
#include <optional>
#include <signal.h>

#include <gtest/gtest.h>

namespace {

// The longest such a quit may take: the quit's deadline (3 s) and, as for a quit beside held
// locks, up to 2 s for the rest on a busy machine (TavrelAppProcess::quitBesideHeldLocksMs),
// with a second more to spare. Waiting for the keyring or the bus as they would be waited for
// otherwise held the quit 17-49 s (the keyring) and 25 s at least (the bus).
constexpr int quitBesideSilentPeersMs = TavrelAppProcess::quitBesideHeldLocksMs + 2000;

const QString reportHead = QStringLiteral("Tavrel quit without saving everything");

// The bus's daemon stopped for as long as it lives (as a bus that does not answer), then
// continued.
class StoppedBus {
public:
    explicit StoppedBus(qint64 pid) : m_pid(pid) { m_stopped = pid > 0 && ::kill(pid_t(pid), SIGSTOP) == 0; }
    ~StoppedBus()
    {
        if (m_stopped)
            ::kill(pid_t(m_pid), SIGCONT);
    }
    StoppedBus(const StoppedBus&) = delete;
    StoppedBus& operator=(const StoppedBus&) = delete;
    bool isStopped() const { return m_stopped; }

private:
    qint64 m_pid;
    bool m_stopped = false;
};

// SIGTERM to the program, and what its quit gave: the exit status, the time from the
// signal to the end (printed as measured) and what it said on its way out.
struct TimedQuit {
    std::optional<int> status;
    qint64 elapsed = 0;
    QString output;
};

TimedQuit quitAndTime(TavrelAppProcess& app, const char* what)
{
    QElapsedTimer clock;
    clock.start();
    TimedQuit quit;
    quit.status = app.terminate(90000);
    quit.elapsed = clock.elapsed();
    std::cout << "[ measured ] quit " << what << " took " << quit.elapsed << " ms" << std::endl;
    quit.output = QString::fromUtf8(app.process().readAll());
    return quit;
}

TEST(TavrelQuitDeadline, AQuitEndsWithinItsDeadlineWhileTheKeyringNeverAnswersWhetherAKeyIsSaved)
{
    PrivateSessionBus bus;
    if (!bus.start())
        SKIP_MISSING_SERVICE() << "dbus-daemon is not available (dbus-daemon)";
    SilentSecretService keyring(bus.address());
    ASSERT_TRUE(keyring.isRunning()) << keyring.lastError().toStdString();
    TavrelAppProcess app(bus);
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForWindow()) << app.process().readAll().toStdString();
    // Opening Settings (a control set to what it is) makes its AI card ask the keyring
    // whether a key is saved, on a worker; the keyring takes the call and never answers.
    ASSERT_TRUE(app.call(QStringLiteral("SetSettingsControl"), { QStringLiteral("startInMenuBarOnlyToggle"), QStringLiteral("false") })
                    .toBool());
    ASSERT_TRUE(TavrelAppProcess::waitFor([&] { return keyring.callsReceived() > 0; }, 60000));

    const TimedQuit quit = quitAndTime(app, "while the keyring never answers");
    EXPECT_EQ(quit.status, std::optional<int>(0)) << quit.output.toStdString();
    EXPECT_LT(quit.elapsed, quitBesideSilentPeersMs) << quit.output.toStdString();
    // A presence check writes nothing: nothing is said unsaved.
    EXPECT_FALSE(quit.output.contains(reportHead)) << quit.output.toStdString();
}

TEST(TavrelQuitDeadline, AQuitEndsWithinItsDeadlineWhileTheSessionBusDoesNotAnswer)
{
    PrivateSessionBus bus;
    if (!bus.start())
        SKIP_MISSING_SERVICE() << "dbus-daemon is not available (dbus-daemon)";
    TavrelAppProcess app(bus);
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForWindow()) << app.process().readAll().toStdString();
    const StoppedBus stopped(bus.processId());
    ASSERT_TRUE(stopped.isStopped());

    const TimedQuit quit = quitAndTime(app, "while the session bus does not answer");
    EXPECT_EQ(quit.status, std::optional<int>(0)) << quit.output.toStdString();
    EXPECT_LT(quit.elapsed, quitBesideSilentPeersMs) << quit.output.toStdString();
}

// The same with the program's tray item shown in a desktop's tray (an X server and a tray
// host on the program's bus): the item is given back to the bus at the quit.
TEST(TavrelQuitDeadline, AQuitWithATrayItemEndsWithinItsDeadlineWhileTheSessionBusDoesNotAnswer)
{
    VirtualDisplay display;
    if (!display.start())
        SKIP_MISSING_SERVICE() << "needs Xvfb (xvfb)";
    PrivateSessionBus bus;
    if (!bus.start())
        SKIP_MISSING_SERVICE() << "dbus-daemon is not available (dbus-daemon)";
    // The tray host takes its name on the session bus it is given: the program's.
    const QByteArray ownBus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
    StatusNotifierHost host;
    qputenv("DBUS_SESSION_BUS_ADDRESS", ownBus);
    ASSERT_TRUE(host.isRunning()) << host.lastError().toStdString();
    TavrelAppProcess app(bus, display.display());
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForWindow()) << app.process().readAll().toStdString();
    const QString output = QString::fromUtf8(app.process().readAll());
    if (output.contains(QStringLiteral("Could not load the Qt platform plugin \"xcb\"")))
        SKIP_MISSING_SERVICE() << "Qt's X11 platform plugin is missing (qt6-qpa-plugins)";
    ASSERT_FALSE(host.waitForItem().isEmpty()) << output.toStdString();
    const StoppedBus stopped(bus.processId());
    ASSERT_TRUE(stopped.isStopped());

    const TimedQuit quit = quitAndTime(app, "with a tray item while the session bus does not answer");
    EXPECT_EQ(quit.status, std::optional<int>(0)) << quit.output.toStdString();
    EXPECT_LT(quit.elapsed, quitBesideSilentPeersMs) << quit.output.toStdString();
}

} // namespace
