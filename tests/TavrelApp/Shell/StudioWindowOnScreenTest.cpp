// The built program's first window, and one restored from a saved frame larger than the
// screen, on a screen of 1280x800: on an X server (Xvfb) and on a Wayland compositor
// (weston, headless). The whole window, title bar and borders included, fits the screen:
// on X11 inside it, where the program places it; on Wayland, where the compositor places
// it and the program learns neither the desktop's panels nor, before showing, its title
// bar, its size leaves room besides for a desktop's top bar, and every frame it draws (read
// from Wayland's own log of the client's requests) fits the area it opens in.
#include "MissingService.h"
#include "ReadStudioWindowController.h"
#include "TavrelAppProcess.h"
#include "VirtualDisplay.h"
#include "WaylandCompositor.h"

#include <QDir>
#include <QRect>
#include <QSettings>

#include <gtest/gtest.h>

#include <iostream>

namespace {

const QSize screenSize(1280, 800);
// A desktop's top bar (GNOME's is 32 px high): a Wayland window leaves at least this.
constexpr int topBar = 32;

// The window's frame as the program reports it; an invalid rectangle when it reports none.
QRect reportedFrame(TavrelAppProcess& app)
{
    const QStringList parts = app.call(QStringLiteral("WindowFrame")).toString().split(u' ', Qt::SkipEmptyParts);
    if (parts.size() != 4)
        return {};
    return { parts[0].toInt(), parts[1].toInt(), parts[2].toInt(), parts[3].toInt() };
}

// Writes `frame` as the window's saved frame into the program's fresh home.
void saveFrame(TavrelAppProcess& app, const QString& frame)
{
    const QString folder = app.home() + QStringLiteral("/config/Korvahn");
    ASSERT_TRUE(QDir().mkpath(folder));
    QSettings settings(folder + QStringLiteral("/Tavrel.conf"), QSettings::IniFormat);
    settings.setValue(QString::fromLatin1(ReadStudioWindowController::frameAutosaveName), frame);
    settings.sync();
    ASSERT_EQ(settings.status(), QSettings::NoError);
}

} // namespace

TEST(StudioWindowOnScreen, TheFirstAndARestoredWindowFitAScreenOf1280By800OnX11AndWayland)
{
    enum class Platform { x11, wayland };
    struct Case {
        const char* what;
        Platform platform;
        QString savedFrame; // none: the first window
    };
    const QList<Case> cases {
        { "the first window on X11", Platform::x11, {} },
        { "a restored window larger than the screen on X11", Platform::x11, QStringLiteral("0 0 1600 1000") },
        { "the first window on Wayland", Platform::wayland, {} },
        { "a restored window larger than the screen on Wayland", Platform::wayland, QStringLiteral("0 0 1600 1000") },
    };
    // Each row runs to its end whatever an earlier row found.
    const auto run = [](const Case& c) {
        SCOPED_TRACE(c.what);
        VirtualDisplay display;
        WaylandCompositor compositor;
        if (c.platform == Platform::x11) {
            if (!display.start(screenSize)) {
                SKIP_MISSING_SERVICE() << "needs Xvfb (xvfb)";
            }
        } else if (!compositor.start(WaylandCompositor::Kind::Headless, screenSize)) {
            SKIP_MISSING_SERVICE() << compositor.lastError().toStdString();
        }
        PrivateSessionBus bus;
        if (!bus.start()) {
            SKIP_MISSING_SERVICE() << "dbus-daemon is not available (dbus-daemon)";
        }
        TavrelAppProcess app(bus, c.platform == Platform::x11 ? display.display() : QString());
        if (c.platform == Platform::wayland)
            app.useWayland(compositor);
        if (!c.savedFrame.isEmpty()) {
            ASSERT_NO_FATAL_FAILURE(saveFrame(app, c.savedFrame));
        }
        ASSERT_TRUE(app.start());
        ASSERT_TRUE(app.waitForWindow()) << app.process().readAll().toStdString();
        // The decorated frame, once it has stopped changing (a window shown on Wayland
        // learns its title bar then).
        QRect frame;
        QRect before;
        ASSERT_TRUE(TavrelAppProcess::waitFor([&] {
            before = frame;
            frame = reportedFrame(app);
            return frame.isValid() && frame == before;
        }, 60000)) << app.process().readAll().toStdString();

        std::cout << "[ measured ] " << c.what << ": " << frame.x() << "," << frame.y() << " " << frame.width() << "x"
                  << frame.height() << std::endl;
        EXPECT_LE(frame.width(), screenSize.width()) << frame.width() << "x" << frame.height();
        EXPECT_LE(frame.height(), screenSize.height()) << frame.width() << "x" << frame.height();
        if (c.platform == Platform::x11) {
            EXPECT_TRUE(QRect(QPoint(0, 0), screenSize).contains(frame))
                << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
        } else {
            EXPECT_LE(frame.height(), screenSize.height() - topBar) << frame.width() << "x" << frame.height();
        }
        // The window is no smaller than its minimum says.
        EXPECT_GE(frame.width(), ReadStudioWindowController::minimumWidth);
        EXPECT_GE(frame.height(), ReadStudioWindowController::minimumHeight);
        app.terminate();
    };
    for (const Case& c : cases)
        run(c);
}

// On Wayland the window opens with room for its title bar, which the client learns only
// once shown: whatever it draws, from its first frame on, fits the area it opens in (the
// screen less room for the desktop's panels), the first window and one restored from a
// frame larger than the screen alike, on a 1280x800 and on a 1024x768 screen.
TEST(StudioWindowOnScreen, OnWaylandEveryFrameTheWindowDrawsFitsItsOpeningArea)
{
    struct Case {
        const char* what;
        QSize screen;
        QString savedFrame; // none: the first window
    };
    const QList<Case> cases {
        { "the first window on 1280x800", QSize(1280, 800), {} },
        { "a restored window larger than 1280x800", QSize(1280, 800), QStringLiteral("0 0 1600 1000") },
        { "the first window on 1024x768", QSize(1024, 768), {} },
    };
    const auto run = [](const Case& c) {
        SCOPED_TRACE(c.what);
        WaylandCompositor compositor;
        if (!compositor.start(WaylandCompositor::Kind::Headless, c.screen)) {
            SKIP_MISSING_SERVICE() << compositor.lastError().toStdString();
        }
        PrivateSessionBus bus;
        if (!bus.start()) {
            SKIP_MISSING_SERVICE() << "dbus-daemon is not available (dbus-daemon)";
        }
        TavrelAppProcess app(bus);
        app.useWayland(compositor);
        QProcessEnvironment environment = app.environment();
        environment.insert(QStringLiteral("WAYLAND_DEBUG"), QStringLiteral("client"));
        app.process().setProcessEnvironment(environment);
        if (!c.savedFrame.isEmpty()) {
            ASSERT_NO_FATAL_FAILURE(saveFrame(app, c.savedFrame));
        }
        ASSERT_TRUE(app.start());
        ASSERT_TRUE(app.waitForWindow()) << app.process().readAll().right(3000).toStdString();
        QRect frame;
        QRect before;
        ASSERT_TRUE(TavrelAppProcess::waitFor([&] {
            before = frame;
            frame = reportedFrame(app);
            return frame.isValid() && frame == before;
        }, 60000));
        app.terminate();
        const QList<QSize> sizes = WaylandClientLog::committedSizes(app.process().readAll());
        ASSERT_FALSE(sizes.isEmpty()) << "no window geometry in the Wayland log";
        const QSize opening = c.screen - QSize(ReadStudioWindowController::waylandPanelsRoom.left()
                                                   + ReadStudioWindowController::waylandPanelsRoom.right(),
                                               ReadStudioWindowController::waylandPanelsRoom.top()
                                                   + ReadStudioWindowController::waylandPanelsRoom.bottom());
        for (const QSize& size : sizes) {
            EXPECT_LE(size.width(), opening.width()) << size.width() << "x" << size.height();
            EXPECT_LE(size.height(), opening.height()) << size.width() << "x" << size.height();
        }
    };
    for (const Case& c : cases)
        run(c);
}
