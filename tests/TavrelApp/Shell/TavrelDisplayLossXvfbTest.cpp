// The built program on a virtual display of its own (Xvfb) whose X server dies under the
// window, as a session's server that ends, an `ssh -X` link that drops: the program ends
// by itself, as a quit does (what it cannot save is said on standard error, in the desktop
// notification and in the log), within the quit's bound, with the exit status that says
// the display went away, never by a signal (it crashed in its static clean-up) nor hanging
// on work left on a worker (a keyring that never answers).
#include "LeftLocks.h"
#include "MissingService.h"
#include "PlimFileIO.h"
#include "RecordingNotificationServer.h"
#include "SilentSecretService.h"
#include "TavrelAppProcess.h"
#include "TavrelMain.h"
#include "VirtualDisplay.h"

#include <QDir>
#include <QElapsedTimer>

#include <csignal>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// The longest the program may take to end once its display is gone: the quit's one deadline
// (3 s) and what a quit beside held locks or silent peers takes after it on a busy machine,
// with more to spare. The program that crashed did so 0.5-1.8 s after the loss; the one that
// hung was still there 30 s later.
constexpr int endAfterTheLossMs = 10000;

const QString reportHead = QStringLiteral("Tavrel quit without saving everything:");
const QString unsavedFrame = QStringLiteral("so these were not saved: the window's size and place");

// Starts an X server and a session bus of the test's own; what is missing when one does not
// start.
std::optional<std::string> startDisplayAndBus(VirtualDisplay& display, PrivateSessionBus& bus)
{
    if (!display.start())
        return "needs Xvfb (xvfb)";
    if (!bus.start())
        return "dbus-daemon is not available (dbus-daemon)";
    return std::nullopt;
}

// Starts the program on its display and waits for its window; sets `lacksX11` (and starts
// nothing more) when Qt's X11 platform plugin is missing.
void startOnItsDisplay(TavrelAppProcess& app, bool* lacksX11)
{
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForWindow()) << app.process().readAll().toStdString();
    *lacksX11 = app.process().peek(1 << 20).contains("Could not load the Qt platform plugin \"xcb\"");
}

// Waits for the program to end by itself; false when it is still running after a minute.
bool waitForItsEnd(TavrelAppProcess& app)
{
    return TavrelAppProcess::waitFor([&] { return app.process().state() == QProcess::NotRunning; }, 60000);
}

TEST(TavrelDisplayLoss, TheProgramQuitsWithTheDisplayLostStatusWhenItsXServerDies)
{
    enum class Beside { nothing, aHeldSettingsFile, aKeyringThatNeverAnswers };
    struct Case {
        const char* what;
        Beside beside;
    };
    const QList<Case> cases {
        { "with nothing held", Beside::nothing },
        { "while another program holds the settings file", Beside::aHeldSettingsFile },
        { "while the keyring never answers whether a key is saved", Beside::aKeyringThatNeverAnswers },
    };
    // Each row runs to its end whatever an earlier row found.
    const auto run = [](const Case& c) {
        VirtualDisplay display;
        PrivateSessionBus bus;
        if (const std::optional<std::string> missing = startDisplayAndBus(display, bus))
            SKIP_MISSING_SERVICE() << *missing;
        RecordingNotificationServer notifications(bus.address());
        ASSERT_TRUE(notifications.isRunning()) << notifications.lastError().toStdString();
        std::unique_ptr<SilentSecretService> keyring;
        if (c.beside == Beside::aKeyringThatNeverAnswers) {
            keyring = std::make_unique<SilentSecretService>(bus.address());
            ASSERT_TRUE(keyring->isRunning()) << keyring->lastError().toStdString();
        }
        TavrelAppProcess app(bus, display.display());
        bool lacksX11 = false;
        ASSERT_NO_FATAL_FAILURE(startOnItsDisplay(app, &lacksX11));
        if (lacksX11)
            SKIP_MISSING_SERVICE() << "Qt's X11 platform plugin is missing (qt6-qpa-plugins)";

        int held = -1;
        if (c.beside == Beside::aHeldSettingsFile) {
            const QString settingsFolder = app.home() + QStringLiteral("/config/Korvahn");
            ASSERT_TRUE(QDir().mkpath(settingsFolder));
            held = LeftLocks::holdAsThisProcess(settingsFolder + QStringLiteral("/Tavrel.conf.lock"));
            ASSERT_GE(held, 0);
        } else if (c.beside == Beside::aKeyringThatNeverAnswers) {
            // Opening Settings makes its AI card ask the keyring, on a worker, whether a key
            // is saved; the keyring takes the call and never answers.
            ASSERT_TRUE(app.call(QStringLiteral("SetSettingsControl"), { QStringLiteral("startInMenuBarOnlyToggle"), QStringLiteral("false") })
                            .toBool());
            ASSERT_TRUE(TavrelAppProcess::waitFor([&] { return keyring->callsReceived() > 0; }, 60000));
        }

        QElapsedTimer clock;
        clock.start();
        ASSERT_TRUE(display.kill());
        const bool ended = waitForItsEnd(app);
        const qint64 elapsed = clock.elapsed();
        std::cout << "[ measured ] the end after the display's loss " << c.what << " took " << elapsed << " ms" << std::endl;
        const QString output = QString::fromUtf8(app.process().readAll());
        if (held >= 0)
            ::close(held);
        ASSERT_TRUE(ended) << output.toStdString();
        EXPECT_LT(elapsed, endAfterTheLossMs) << output.toStdString();
        ASSERT_EQ(app.process().exitStatus(), QProcess::NormalExit) << "ended by a signal\n" << output.toStdString();
        EXPECT_EQ(app.process().exitCode(), TavrelMain::displayLostStatus) << output.toStdString();
        EXPECT_TRUE(app.logMessages().contains(QStringLiteral("The display went away"))) << app.logMessages().toStdString();

        if (c.beside == Beside::aHeldSettingsFile) {
            // The window's frame, written at every quit, waited for the lock no longer than
            // the quit's deadline and was said unsaved: on standard error, in the one
            // notification and, with its key, in the log.
            const qsizetype reportAt = output.indexOf(reportHead);
            ASSERT_GE(reportAt, 0) << output.toStdString();
            EXPECT_TRUE(output.sliced(reportAt).contains(unsavedFrame)) << output.toStdString();
            const QList<RecordingNotificationServer::Shown> shown = notifications.shown();
            ASSERT_EQ(shown.size(), 1) << output.toStdString();
            EXPECT_TRUE(shown.first().body.startsWith(reportHead) && shown.first().body.contains(unsavedFrame))
                << shown.first().body.toStdString();
            EXPECT_TRUE(app.logMessages().contains(QStringLiteral("Tavrel.conf): com.korvahn.tavrel.studioWindow"))) << app.logMessages().toStdString();
        } else {
            // A presence check writes nothing: nothing is said unsaved.
            EXPECT_FALSE(output.contains(reportHead)) << output.toStdString();
            EXPECT_TRUE(notifications.shown().isEmpty()) << output.toStdString();
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        run(c);
    }
}

// SIGHUP, which the program gets when the terminal or the ssh session it was started from
// goes away, quits through the event loop as SIGTERM does: the quit's path runs (the
// frame is saved) and the program ends with status 0.
TEST(TavrelDisplayLoss, AHangUpQuitsAsATerminationDoes)
{
    VirtualDisplay display;
    PrivateSessionBus bus;
    if (const std::optional<std::string> missing = startDisplayAndBus(display, bus))
        SKIP_MISSING_SERVICE() << *missing;
    TavrelAppProcess app(bus, display.display());
    bool lacksX11 = false;
    ASSERT_NO_FATAL_FAILURE(startOnItsDisplay(app, &lacksX11));
    if (lacksX11)
        SKIP_MISSING_SERVICE() << "Qt's X11 platform plugin is missing (qt6-qpa-plugins)";
    ASSERT_EQ(::kill(pid_t(app.process().processId()), SIGHUP), 0);
    const bool ended = waitForItsEnd(app);
    const QString output = QString::fromUtf8(app.process().readAll());
    ASSERT_TRUE(ended) << output.toStdString();
    ASSERT_EQ(app.process().exitStatus(), QProcess::NormalExit) << "ended by a signal\n" << output.toStdString();
    EXPECT_EQ(app.process().exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(PlimFileIO::readFile(app.home() + QStringLiteral("/config/Korvahn/Tavrel.conf")).value_or(QByteArray()).contains("com.korvahn.tavrel.studioWindow"))
        << "the frame was written at the quit\n" << output.toStdString();
}

} // namespace
