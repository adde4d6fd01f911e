// The frame an X11 window manager tells before a window maps: under openbox it is the frame
// the manager then draws around the mapped window; beside managers that do not answer as
// EWMH says (none at all, one that ended and left its check behind, one that does not offer
// the request, one that stays silent, answers that are not four cardinals, a frame that
// leaves a window less than half the screen along an axis) nothing is known and nothing is
// taken. Each test runs again in a process of its own with Qt's X11 platform on a fresh X
// server.
#include "MissingService.h"
#include "PlimFrameExtents.h"
#include "SuiteTestHelpers.h"
#include "StandInWindowManager.h"
#include "VirtualDisplay.h"
#include "X11WindowManager.h"

#include <QGuiApplication>
#include <QWindow>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <initializer_list>

namespace {

// Set in the process that runs a test on the X server: the server's display.
constexpr char x11DisplayVariable[] = "TAVREL_FRAME_EXTENTS_TEST_DISPLAY";

// Runs `test` of this program again with Qt's X11 platform on a fresh X server, under
// openbox where asked, once at each of Qt's `scales` (device pixels to a logical one).
void runOnX11(const char* test, bool underOpenbox, std::initializer_list<int> scales)
{
    VirtualDisplay display;
    if (!display.start(QSize(1024, 768))) {
        SKIP_MISSING_SERVICE() << "needs Xvfb (xvfb)";
    }
    X11WindowManager manager;
    if (underOpenbox && !manager.start(display.display())) {
        SKIP_MISSING_SERVICE() << manager.lastError().toStdString();
    }
    for (const int scale : scales) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        const auto run = SuiteTestHelpers::runSelf(QString::fromLatin1(test),
                                                   { { QString::fromLatin1(x11DisplayVariable), display.display() },
                                                     { QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb") },
                                                     { QStringLiteral("DISPLAY"), display.display() },
                                                     { QStringLiteral("WAYLAND_DISPLAY"), QString() },
                                                     { QStringLiteral("QT_SCALE_FACTOR"), QString::number(scale) } },
                                                   300000);
        if (run.output.contains("Could not load the Qt platform plugin \"xcb\"")) {
            SKIP_MISSING_SERVICE() << "Qt's X11 platform plugin is missing (qt6-qpa-plugins)";
        }
        EXPECT_TRUE(run.finished && run.exitCode == 0 && run.output.contains("[  PASSED  ] 1 test."))
            << "the test on the X server did not pass:\n" << run.output.constData();
    }
}

std::string describe(const QMargins& m)
{
    return std::to_string(m.left()) + "," + std::to_string(m.top()) + "," + std::to_string(m.right()) + ","
        + std::to_string(m.bottom());
}

std::string describe(const std::optional<QMargins>& m)
{
    return m ? describe(*m) : std::string("none");
}

} // namespace

// Under openbox the extents asked before a window maps are those of the frame openbox then
// puts around it: a decorated window, a frameless one and a tool window; at Qt's scale 1
// and 2 (the extents in logical pixels).
TEST(PlimFrameExtents, UnderOpenboxTheAnswerBeforeMappingIsTheFrameItDraws)
{
    if (qEnvironmentVariableIsEmpty(x11DisplayVariable)) {
        runOnX11("PlimFrameExtents.UnderOpenboxTheAnswerBeforeMappingIsTheFrameItDraws", true, { 1, 2 });
        return;
    }
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    const QString display = qEnvironmentVariable(x11DisplayVariable);
    struct Case {
        const char* what;
        Qt::WindowFlags flags;
    };
    const Case cases[] = {
        { "a decorated window", Qt::Window },
        { "a frameless window", Qt::Window | Qt::FramelessWindowHint },
        { "a tool window", Qt::Tool },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QWindow window;
        window.setFlags(c.flags);
        window.setGeometry(120, 140, 400, 300);
        window.create();
        const qreal scale = window.devicePixelRatio();
        EXPECT_FALSE(PlimFrameExtents::current(&window).has_value()) << "extents before the manager was asked";
        // Generous: the call ends as soon as openbox answers.
        const auto asked = PlimFrameExtents::request(&window, 120000);
        ASSERT_TRUE(asked.has_value()) << "openbox gave no extents";
        EXPECT_EQ(PlimFrameExtents::current(&window), asked);
        if (!(c.flags & Qt::FramelessWindowHint)) {
            EXPECT_GT(asked->top(), asked->bottom()) << "a title bar above: " << describe(asked);
        }
        window.show();
        std::optional<X11WindowManager::Frame> shown;
        ASSERT_TRUE(SuiteTestHelpers::waitUntil([&] {
            shown = X11WindowManager::frameOf(display, getpid());
            return shown.has_value();
        }, 120000)) << "openbox never mapped the window";
        // The frame openbox drew, around the client, in device pixels.
        const QMargins drawn(shown->client.left() - shown->frame.left(), shown->client.top() - shown->frame.top(),
                             shown->frame.right() - shown->client.right(), shown->frame.bottom() - shown->client.bottom());
        EXPECT_EQ(drawn, shown->extents) << describe(drawn) << " drawn, " << describe(shown->extents) << " said";
        // In logical pixels: the least that covers the frame's device pixels on every side.
        const auto covers = [scale](int logical, int device) {
            return logical * scale >= device && (logical - 1) * scale < device;
        };
        EXPECT_TRUE(covers(asked->left(), shown->extents.left()) && covers(asked->top(), shown->extents.top())
                    && covers(asked->right(), shown->extents.right()) && covers(asked->bottom(), shown->extents.bottom()))
            << describe(asked) << " asked at scale " << scale << ", " << describe(shown->extents) << " drawn";
        window.destroy();
        ASSERT_TRUE(SuiteTestHelpers::waitUntil([&] { return !X11WindowManager::frameOf(display, getpid()); }, 120000));
    }
}

// Only an EWMH manager that runs and lists the request is asked, and only an answer of
// four cardinals that leaves at least half the screen along each axis is taken (in logical
// pixels, rounded up: the scale is 2).
TEST(PlimFrameExtents, OnlyAnAnsweringManagerIsAskedAndOnlyAWellFormedAnswerTaken)
{
    if (qEnvironmentVariableIsEmpty(x11DisplayVariable)) {
        runOnX11("PlimFrameExtents.OnlyAnAnsweringManagerIsAskedAndOnlyAWellFormedAnswerTaken", false, { 2 });
        return;
    }
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    const QString display = qEnvironmentVariable(x11DisplayVariable);
    using Check = StandInWindowManager::Check;
    struct Case {
        const char* what;
        std::optional<StandInWindowManager::Behaviour> manager; // none: no manager at all
        bool asked;                                       // whether the manager hears the request
        std::optional<QMargins> extents;                  // what request() and current() give
    };
    const QList<uint32_t> good { 4, 6, 27, 9 }; // left, right, top, bottom in device pixels
    const Case cases[] = {
        { "a manager that answers", StandInWindowManager::Behaviour { Check::present, true, good }, true,
          QMargins(2, 14, 3, 5) },
        { "no manager", std::nullopt, false, std::nullopt },
        { "a manager that ended, its check window gone", StandInWindowManager::Behaviour { Check::gone, true, good }, false,
          std::nullopt },
        { "a manager that does not list the request", StandInWindowManager::Behaviour { Check::present, false, good }, false,
          std::nullopt },
        { "a manager that stays silent", StandInWindowManager::Behaviour { Check::present, true, {} }, true, std::nullopt },
        { "an answer of three values", StandInWindowManager::Behaviour { Check::present, true, { 4, 6, 27 } }, true,
          std::nullopt },
        { "an extent beyond X11's range", StandInWindowManager::Behaviour { Check::present, true, { 4, 6, 70000, 9 } }, true,
          std::nullopt },
        // The screen is 1024x768 device pixels: a frame may take half of it along each axis,
        // its two sides together, no more.
        { "a title bar of 30000 px", StandInWindowManager::Behaviour { Check::present, true, { 4, 6, 30000, 9 } }, true,
          std::nullopt },
        { "borders wider than half the screen", StandInWindowManager::Behaviour { Check::present, true, { 513, 4, 27, 9 } },
          true, std::nullopt },
        { "a frame of half the screen on each side", StandInWindowManager::Behaviour { Check::present, true, { 512, 512, 384, 384 } },
          true, std::nullopt },
        { "borders taking more than half the width together",
          StandInWindowManager::Behaviour { Check::present, true, { 300, 213, 27, 9 } }, true, std::nullopt },
        { "a title bar and border taking more than half the height",
          StandInWindowManager::Behaviour { Check::present, true, { 4, 6, 380, 5 } }, true, std::nullopt },
        { "a frame of half the screen along each axis",
          StandInWindowManager::Behaviour { Check::present, true, { 256, 256, 192, 192 } }, true, QMargins(128, 96, 128, 96) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<StandInWindowManager> manager;
        if (c.manager) {
            manager.emplace(display, *c.manager);
            ASSERT_TRUE(manager->connected());
        }
        QWindow window;
        window.setGeometry(100, 100, 300, 200);
        window.create();
        ASSERT_EQ(window.devicePixelRatio(), 2.0);
        // A manager that is not to be asked would answer at once if it were: the deadline is
        // generous for those and for the one that answers; the others wait it out.
        const bool waitsItOut = c.asked && !c.extents;
        const auto extents = PlimFrameExtents::request(&window, waitsItOut ? 300 : 120000);
        EXPECT_EQ(extents, c.extents) << describe(extents);
        if (manager && c.asked) {
            // The request reached the manager.
            EXPECT_TRUE(SuiteTestHelpers::waitUntil([&] { return manager->requests() == 1; }, 120000))
                << manager->requests() << " requests";
            // Its answer, once written, is still not taken when it is not well formed.
            EXPECT_EQ(PlimFrameExtents::current(&window), c.extents) << describe(PlimFrameExtents::current(&window));
        } else if (manager) {
            EXPECT_EQ(manager->requests(), 0) << "a manager that does not answer as EWMH says was asked";
        }
    }
}

// A window asked to map under a manager that ends at the request stays unmapped, and says so
// (isWithdrawn) where a manager that iconified a window does not; the manager read before
// (its selection's owner and its check window) differs from the one read after (none);
// mapped again, with no manager left, the window is mapped at once where Qt has it.
TEST(PlimFrameExtents, TellsAWindowWhoseMapWasLostWithItsManager)
{
    if (qEnvironmentVariableIsEmpty(x11DisplayVariable)) {
        runOnX11("PlimFrameExtents.TellsAWindowWhoseMapWasLostWithItsManager", false, { 1 });
        return;
    }
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    const QString display = qEnvironmentVariable(x11DisplayVariable);
    StandInWindowManager::Behaviour behaviour { StandInWindowManager::Check::present, true, { 4, 4, 30, 4 }, true, true };
    behaviour.onMap = StandInWindowManager::Behaviour::OnMap::ends;
    StandInWindowManager manager(display, behaviour);
    ASSERT_TRUE(manager.connected());

    QWindow window;
    window.setGeometry(100, 120, 300, 200);
    window.create();
    const auto before = PlimFrameExtents::manager(&window);
    ASSERT_TRUE(before.has_value());
    EXPECT_NE(before->selectionOwner, 0u) << "no owner of WM_S0";
    EXPECT_NE(before->checkWindow, 0u) << "no check window";
    EXPECT_TRUE(PlimFrameExtents::isWithdrawn(&window)) << "a window never shown";

    // Iconified by a manager (its WM_STATE says so): unmapped, but not lost.
    QWindow iconified;
    iconified.create();
    {
        xcb_connection_t* other = xcb_connect(display.toLocal8Bit().constData(), nullptr);
        ASSERT_EQ(xcb_connection_has_error(other), 0);
        xcb_intern_atom_reply_t* state = xcb_intern_atom_reply(other, xcb_intern_atom(other, 0, 8, "WM_STATE"), nullptr);
        ASSERT_NE(state, nullptr);
        const uint32_t iconic[2] = { 3, 0 };
        xcb_change_property(other, XCB_PROP_MODE_REPLACE, xcb_window_t(iconified.winId()), state->atom, state->atom, 32, 2,
                            iconic);
        std::free(xcb_get_input_focus_reply(other, xcb_get_input_focus(other), nullptr));
        std::free(state);
        xcb_disconnect(other);
    }
    EXPECT_FALSE(PlimFrameExtents::isWithdrawn(&iconified)) << "an iconified window taken for a lost one";

    window.show();
    ASSERT_TRUE(SuiteTestHelpers::waitUntil([&] { return manager.ended(); }, 120000)) << "the manager had no map request";
    EXPECT_TRUE(PlimFrameExtents::isWithdrawn(&window)) << "the map request was lost with the manager";
    // The server lets the manager's selection and check window go as it takes the end of the
    // manager's connection, which may come a moment after the manager ended.
    std::optional<PlimFrameExtents::Manager> after;
    SuiteTestHelpers::waitUntil([&] {
        after = PlimFrameExtents::manager(&window);
        return after && after->selectionOwner == 0u && after->checkWindow == 0u;
    }, 30000);
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->selectionOwner, 0u);
    EXPECT_EQ(after->checkWindow, 0u) << "the check window of a manager that ended";
    EXPECT_NE(*before, *after);

    PlimFrameExtents::mapAgain(&window);
    std::optional<StandInWindowManager::Mapped> mapped;
    EXPECT_TRUE(SuiteTestHelpers::waitUntil([&] {
        mapped = StandInWindowManager::mappedWindowOf(display, getpid());
        return mapped.has_value();
    }, 120000)) << "not mapped again";
    EXPECT_FALSE(PlimFrameExtents::isWithdrawn(&window));
    ASSERT_TRUE(mapped.has_value());
    EXPECT_EQ(mapped->geometry, QRect(100, 120, 300, 200));
}
