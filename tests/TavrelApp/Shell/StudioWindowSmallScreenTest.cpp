// The built program's studio window on the screens people have, small and scaled ones
// among them: a 1024x768 screen, a 2560x1440 panel at 200 % (1280x720 logical), a 1366x768
// laptop, 1280x800 and 1920x1080; on a Wayland compositor (weston: headless, and with a seat
// where the title bar's button is clicked) and on an X server (Xvfb).
//
// - Maximized with the title bar's button, the window takes the size the compositor gives
//   and the program goes on; quit, it starts again maximized, three times.
// - With a maximized frame saved, every start comes up maximized and keeps running (ten
//   starts on the screens where the window's least size did not fit, three elsewhere).
// - The window, its title bar included, and its bottom controls lie within the screen.
// - A run ended while its window was open (the compositor may end a client) leaves no
//   "maximized" that the next start trusts: that start opens a plain window that fits.
#include "MissingService.h"
#include "ReadStudioWindowController.h"
#include "TavrelAppProcess.h"
#include "VirtualDisplay.h"
#include "WaylandCompositor.h"

#include <QDir>
#include <QRect>
#include <QSettings>
#include <QThread>

#include <gtest/gtest.h>

#include <cctype>
#include <functional>

namespace {

struct Screen {
    const char* name;
    QSize size;    // logical pixels
    int scale;     // device pixels to a logical one
    int starts;    // with a maximized frame saved
};

// The first three are the screens the window's least size once did not fit (or, on
// 1366x768, fitted by a few pixels): ten starts each; three elsewhere.
const Screen screens[] = {
    { "1024x768", QSize(1024, 768), 1, 10 },
    { "1280x720 at 200 %", QSize(1280, 720), 2, 10 },
    { "1366x768", QSize(1366, 768), 1, 10 },
    { "1280x800", QSize(1280, 800), 1, 3 },
    { "1920x1080", QSize(1920, 1080), 1, 3 },
};

// weston's desktop shell keeps a panel of this height at the output's top: a maximized
// window is the output's width and its height less the panel.
constexpr int westonPanel = 32;

QString configFile(const TavrelAppProcess& app)
{
    return app.home() + QStringLiteral("/config/Korvahn/Tavrel.conf");
}

QString settingOf(const TavrelAppProcess& app, const char* key)
{
    QSettings settings(configFile(app), QSettings::IniFormat);
    return settings.value(QString::fromLatin1(key)).toString();
}

void writeSetting(const TavrelAppProcess& app, const char* key, const QVariant& value)
{
    ASSERT_TRUE(QDir().mkpath(app.home() + QStringLiteral("/config/Korvahn")));
    QSettings settings(configFile(app), QSettings::IniFormat);
    settings.setValue(QString::fromLatin1(key), value);
    settings.sync();
    ASSERT_EQ(settings.status(), QSettings::NoError);
}

QRect rectOf(const QString& text)
{
    const QStringList parts = text.split(u' ', Qt::SkipEmptyParts);
    if (parts.size() != 4)
        return {};
    return { parts[0].toInt(), parts[1].toInt(), parts[2].toInt(), parts[3].toInt() };
}

std::string describe(const QRect& r)
{
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x"
        + std::to_string(r.height());
}

bool running(TavrelAppProcess& app)
{
    return app.process().state() == QProcess::Running;
}

// What the program said, and weston's log when there is one, for a failing check.
std::string said(TavrelAppProcess& app, const WaylandCompositor* compositor = nullptr)
{
    std::string text = "exit " + std::to_string(app.process().exitCode()) + "; program: "
        + app.process().readAll().right(3000).toStdString();
    if (compositor)
        text += "\nweston: " + compositor->log().right(2000).toStdString();
    return text;
}

// Waits until the window's frame has stopped changing (a window on Wayland learns its
// title bar and the compositor's size once shown) and `wanted` holds of it, then reads it
// again over a little while: the program must still be running with the same frame (a
// compositor ends a client that draws a size it did not configure as soon as it does).
// False when the program ends meanwhile, or the frame never settles so.
bool settles(TavrelAppProcess& app, QRect* frame, const std::function<bool(const QRect&)>& wanted = {})
{
    QRect before;
    int same = 0;
    const bool settled = TavrelAppProcess::waitFor([&] {
        if (!running(app))
            return true;
        const QRect now = rectOf(app.call(QStringLiteral("WindowFrame")).toString());
        same = now.isValid() && now == before && (!wanted || wanted(now)) ? same + 1 : 0;
        before = now;
        if (same == 0)
            return false;
        QThread::msleep(200);
        return same >= 8;
    });
    *frame = before;
    return settled && running(app);
}

// Starts the program, waits until its window is shown and settles (as above).
bool comesUp(TavrelAppProcess& app, QRect* frame, const std::function<bool(const QRect&)>& wanted = {})
{
    if (!app.start())
        return false;
    if (!TavrelAppProcess::waitFor([&] {
            return !running(app)
                || (app.call(QStringLiteral("IsLoaded")).toBool() && app.call(QStringLiteral("IsWindowVisible")).toBool());
        }) || !running(app))
        return false;
    return settles(app, frame, wanted);
}

// Quits the program as the desktop does at logout (SIGTERM): true when it ended in order.
bool quits(TavrelAppProcess& app)
{
    const auto status = app.terminate();
    return status && *status == 0;
}

// The window's frame fits the screen; the sidebar's import button (the lowest control of
// the sidebar) and the reader pane (the read-aloud bar sits at its bottom) lie inside it,
// where they are shown.
void expectWithinScreen(TavrelAppProcess& app, const QRect& frame, const QSize& screen)
{
    EXPECT_LE(frame.width(), screen.width()) << describe(frame);
    EXPECT_LE(frame.height(), screen.height()) << describe(frame);
    // Placed against the window's content area, which the program maps to the screen the
    // same way (on Wayland only the compositor knows where the window is).
    const QRect content = rectOf(app.call(QStringLiteral("WidgetGeometry"), { QStringLiteral("studioContentArea") }).toString());
    ASSERT_TRUE(content.isValid());
    EXPECT_LE(content.width(), frame.width()) << describe(content);
    EXPECT_LE(content.height(), frame.height()) << describe(content);
    for (const char* name : { "sidebarImportBookButton", "ReaderPaneView", "ReadSidebarView" }) {
        const QRect widget = rectOf(app.call(QStringLiteral("WidgetGeometry"), { QString::fromLatin1(name) }).toString());
        if (!widget.isValid())
            continue;
        EXPECT_TRUE(content.contains(widget)) << name << " at " << describe(widget.translated(-content.topLeft()))
                                              << " in a content area of " << describe(content.translated(-content.topLeft()));
    }
}

class StudioWindowSmallScreen : public testing::TestWithParam<Screen> {};

std::string screenName(const testing::TestParamInfo<Screen>& info)
{
    std::string name;
    for (const char c : std::string(info.param.name))
        if (std::isalnum(static_cast<unsigned char>(c)))
            name += c;
    return name;
}

} // namespace

// On weston with a seat: the title bar's maximize button, a quit, and three starts that
// each come up maximized and run.
TEST_P(StudioWindowSmallScreen, MaximizedByTheTitleBarItQuitsAndStartsAgainMaximized)
{
    const Screen screen = GetParam();
    WaylandCompositor compositor;
    if (!compositor.start(WaylandCompositor::Kind::WithSeat, screen.size, screen.scale)) {
        SKIP_MISSING_SERVICE() << compositor.lastError().toStdString();
    }
    PrivateSessionBus bus;
    if (!bus.start()) {
        SKIP_MISSING_SERVICE() << "dbus-daemon is not available (dbus-daemon)";
    }
    TavrelAppProcess app(bus);
    app.useWayland(compositor);
    // The output before the window: its ground and panel, once the shell has drawn them.
    ASSERT_TRUE(compositor.movePointerOffOutput()) << compositor.lastError().toStdString();
    QImage ground;
    ASSERT_TRUE(TavrelAppProcess::waitFor([&] {
        const QImage now = compositor.outputPicture();
        const bool still = !now.isNull() && now == ground && now.pixel(now.width() - 1, now.height() - 1) != qRgb(0, 0, 0);
        ground = now;
        QThread::msleep(300);
        return still;
    }, 60000)) << "the output's picture cannot be read or never settles";

    QRect frame;
    ASSERT_TRUE(comesUp(app, &frame)) << said(app, &compositor);
    expectWithinScreen(app, frame, screen.size);
    ASSERT_LT(frame.width(), screen.size.width()) << "opens maximized already: " << describe(frame);

    // Where the compositor put the window: the part of the output that is not its ground,
    // below its panel. The pointer is moved off the output first (its picture would count).
    ASSERT_TRUE(compositor.movePointerOffOutput()) << compositor.lastError().toStdString();
    const QImage picture = compositor.outputPicture();
    ASSERT_EQ(picture.size(), ground.size());
    const int scale = screen.scale;
    QRect found;
    for (int y = westonPanel * scale; y < picture.height(); ++y) {
        int count = 0;
        int left = -1;
        int right = -1;
        for (int x = 0; x < picture.width(); ++x) {
            if (picture.pixel(x, y) == ground.pixel(x, y))
                continue;
            ++count;
            if (left < 0)
                left = x;
            right = x;
        }
        if (count >= frame.width() * scale / 2)
            found |= QRect(left, y, right - left + 1, 1);
    }
    ASSERT_TRUE(found.isValid()) << "no window on the output";
    const QPoint corner(found.left() / scale, found.top() / scale);
    EXPECT_LE(std::abs(found.width() / scale - frame.width()), 2) << describe(found) << " for " << describe(frame);
    // Qt's title bar: its maximize button is the second from the right, 18 px wide, 5 px
    // from the close button, which is 8 px from the right edge; both in the bar's middle.
    const QPoint maximize = corner + QPoint(frame.width() - 8 - 18 - 5 - 9, 15);
    ASSERT_TRUE(compositor.clickOutput(maximize)) << compositor.lastError().toStdString();
    ASSERT_TRUE(TavrelAppProcess::waitFor([&] {
        return !running(app) || rectOf(app.call(QStringLiteral("WindowFrame")).toString()).width() == screen.size.width();
    }, 60000)) << "not maximized; " << said(app, &compositor);
    const auto maximizedFrame = [&](const QRect& f) { return f.width() == screen.size.width(); };
    ASSERT_TRUE(settles(app, &frame, maximizedFrame)) << "maximizing ended the program; " << said(app, &compositor);
    expectWithinScreen(app, frame, screen.size);
    EXPECT_EQ(frame.size(), QSize(screen.size.width(), screen.size.height() - westonPanel)) << describe(frame);
    ASSERT_TRUE(quits(app)) << said(app, &compositor);
    EXPECT_TRUE(settingOf(app, ReadStudioWindowController::frameAutosaveName).endsWith(QStringLiteral(" maximized")))
        << settingOf(app, ReadStudioWindowController::frameAutosaveName).toStdString();

    for (int start = 1; start <= 3; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        ASSERT_TRUE(comesUp(app, &frame, maximizedFrame)) << said(app, &compositor);
        expectWithinScreen(app, frame, screen.size);
        ASSERT_TRUE(quits(app)) << said(app, &compositor);
    }
}

// On headless weston with a maximized frame saved: every start comes up maximized and runs.
TEST_P(StudioWindowSmallScreen, WithAMaximizedFrameSavedEveryStartComesUpMaximized)
{
    const Screen screen = GetParam();
    WaylandCompositor compositor;
    if (!compositor.start(WaylandCompositor::Kind::Headless, screen.size, screen.scale)) {
        SKIP_MISSING_SERVICE() << compositor.lastError().toStdString();
    }
    PrivateSessionBus bus;
    if (!bus.start()) {
        SKIP_MISSING_SERVICE() << "dbus-daemon is not available (dbus-daemon)";
    }
    TavrelAppProcess app(bus);
    app.useWayland(compositor);
    // As a run on this screen saves it: its normal frame and "maximized".
    ASSERT_NO_FATAL_FAILURE(writeSetting(app, ReadStudioWindowController::frameAutosaveName,
                                         QStringLiteral("32 32 %1 %2 maximized")
                                             .arg(screen.size.width() - 70)
                                             .arg(screen.size.height() - 97)));
    const auto maximizedFrame = [&](const QRect& f) { return f.width() == screen.size.width(); };
    for (int start = 1; start <= screen.starts; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        QRect frame;
        ASSERT_TRUE(comesUp(app, &frame, maximizedFrame)) << said(app, &compositor);
        expectWithinScreen(app, frame, screen.size);
        ASSERT_TRUE(quits(app)) << said(app, &compositor);
    }
}

// On headless weston and on Xvfb: the first window fits the screen with its bottom
// controls; and after a run that ended with its window open (SIGKILL, as a compositor ends
// a client), a saved "maximized" is not trusted: the start opens a plain window that fits,
// and runs.
TEST_P(StudioWindowSmallScreen, TheWindowFitsAndARunEndedOutOfOrderLeavesNoMaximized)
{
    const Screen screen = GetParam();
    for (const bool wayland : { true, false }) {
        SCOPED_TRACE(wayland ? "Wayland" : "X11");
        WaylandCompositor compositor;
        VirtualDisplay display;
        if (wayland) {
            if (!compositor.start(WaylandCompositor::Kind::Headless, screen.size, screen.scale)) {
                SKIP_MISSING_SERVICE() << compositor.lastError().toStdString();
            }
        } else if (!display.start(screen.size)) {
            SKIP_MISSING_SERVICE() << "needs Xvfb (xvfb)";
        }
        PrivateSessionBus bus;
        if (!bus.start()) {
            SKIP_MISSING_SERVICE() << "dbus-daemon is not available (dbus-daemon)";
        }
        TavrelAppProcess app(bus, wayland ? QString() : display.display());
        if (wayland)
            app.useWayland(compositor);
        QRect frame;
        ASSERT_TRUE(comesUp(app, &frame)) << said(app, wayland ? &compositor : nullptr);
        expectWithinScreen(app, frame, screen.size);
        if (!wayland) {
            EXPECT_TRUE(QRect(QPoint(0, 0), screen.size).contains(frame)) << describe(frame);
        }
        // Ended with its window open, and a maximized frame saved as such a run saves it.
        app.process().kill();
        app.process().waitForFinished(30000);
        ASSERT_EQ(settingOf(app, ReadStudioWindowController::frameInUseName), QStringLiteral("true"));
        ASSERT_NO_FATAL_FAILURE(writeSetting(app, ReadStudioWindowController::frameAutosaveName,
                                             QStringLiteral("0 0 %1 %2 maximized")
                                                 .arg(screen.size.width() - 100)
                                                 .arg(screen.size.height() - 100)));
        ASSERT_TRUE(comesUp(app, &frame)) << said(app, wayland ? &compositor : nullptr);
        expectWithinScreen(app, frame, screen.size);
        ASSERT_TRUE(quits(app)) << said(app, wayland ? &compositor : nullptr);
        EXPECT_FALSE(settingOf(app, ReadStudioWindowController::frameAutosaveName).endsWith(QStringLiteral(" maximized")))
            << "maximized after a run ended out of order: " << describe(frame);
        EXPECT_EQ(settingOf(app, ReadStudioWindowController::frameInUseName), QString()) << "the mark outlived a quit";
    }
}

INSTANTIATE_TEST_SUITE_P(Screens, StudioWindowSmallScreen, testing::ValuesIn(screens), screenName);
