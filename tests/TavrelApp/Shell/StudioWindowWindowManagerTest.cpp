// The built program's studio window under an X11 window manager: openbox on Xvfb, as LXQt
// and LXDE run it, on a 1366x768, a 1024x768 and an 800x600 screen, and on a 1280x800 one
// with the frame saved by a run that placed its client area in the screen's corner (its
// title bar above the screen), and on a 1024x768 one with a frame saved at the least size a
// run allowed that kept room for a frame the manager told late (which comes back as saved). The window's whole frame, title bar and borders included,
// as the X server has it (the window openbox framed it in, and the client's position with
// its _NET_FRAME_EXTENTS), lies inside the screen, at the first start and at the next one
// from the frame saved at the quit, which comes back at the same place and size; openbox
// still offers to maximize it.
// Maximized through openbox (a _NET_WM_STATE request sent to the root window), the window
// is saved as "maximized" with the frame it had before; the next start comes up maximized as
// openbox has it (both maximized states, the frame filling the work area) and its quit saves
// the same; restored through openbox it takes back that frame (1366x768, 1024x768 and
// 800x600), also when the program was started while openbox was stopped (a manager too busy
// to run: it answers the frame extents request only after the window was marked maximized).
// A "maximized" saved with a frame larger than the screen, or with one filling the whole
// screen, comes up maximized and restores inside the screen, with openbox running or stopped
// at the start; one left by a run that did not end in order opens a plain window.
// Under each of the other window managers Debian ships (xfwm4 as Xfce runs it, fluxbox,
// which lists the frame extents request and answers it only once the window maps, IceWM
// with its taskbar, metacity) the first window's whole frame lies inside the work area and
// smaller than it, not maximized; maximized through the manager and quit, the frame saved
// is the one the user had, and restored through the manager after the next start the
// window takes it back. Moved or resized through the manager (openbox, fluxbox, xfwm4,
// metacity, IceWM on 1920x1080) 100 or 250 ms before it maximizes the window, also against
// the work area's edge, the frame saved and restored is the user's; given a geometry on the
// manager's way to maximized as late (its borders dropped, the extents written smaller by
// them; the work area's width filled; IceWM's maximized geometry), the frame before it. Each
// of those acts on the first frame the program chose, waited for however long the manager
// takes.
#include "MissingService.h"
#include "ReadStudioWindowController.h"
#include "StandInWindowManager.h"
#include "StudioWindowUnderManager.h"
#include "TavrelAppProcess.h"
#include "VirtualDisplay.h"
#include "X11WindowManager.h"

#include <QRect>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>

using namespace StudioWindowUnderManager;

namespace {

struct Screen {
    const char* name;
    QSize size;
    // The frame a run left saved ("x y w h"); none: the first start has a fresh profile.
    QString savedFrame;
    // The first start comes back at the saved frame as it is.
    bool comesBackAsSaved = false;
};

// Printed by its name: the tests' names carry no bytes of the value.
void PrintTo(const Screen& screen, std::ostream* out)
{
    *out << screen.name;
}

// Named as the test's parameter.
const Screen screens[] = {
    { "Screen1366x768", QSize(1366, 768), {} },
    { "Screen1024x768", QSize(1024, 768), {} },
    { "Screen800x600", QSize(800, 600), {} },
    { "Screen1280x800FromAFrameSavedAtTheCorner", QSize(1280, 800), QStringLiteral("0 0 1280 800") },
    // Saved by a run whose manager answered late (room kept for a frame: 8 px borders, a
    // 40 px title bar), at the least size that room allowed.
    { "Screen1024x768FromAFrameSavedWithRoomForAFrame", QSize(1024, 768), QStringLiteral("12 40 1000 712"), true },
};

// The window's frame as openbox has it lies inside the screen, title bar and borders
// included, and openbox still offers to maximize and close it.
void expectFramedOnScreen(const X11WindowManager::Frame& frame, const QSize& screen)
{
    const QRect area(QPoint(0, 0), screen);
    EXPECT_GT(frame.extents.top(), 0) << "openbox gave the window no title bar: " << describe(frame);
    EXPECT_EQ(describe(frame.frame), describe(frame.client.marginsAdded(frame.extents))) << describe(frame);
    EXPECT_TRUE(area.contains(frame.frame)) << describe(frame) << " on " << screen.width() << "x" << screen.height();
    EXPECT_TRUE(area.contains(frame.client.marginsAdded(frame.extents)))
        << describe(frame) << " on " << screen.width() << "x" << screen.height();
    for (const char* action : { "_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT", "_NET_WM_ACTION_CLOSE" })
        EXPECT_TRUE(frame.allowedActions.contains(QString::fromLatin1(action)))
            << action << " not offered: " << frame.allowedActions.join(u' ').toStdString();
}

class StudioWindowWindowManager : public testing::TestWithParam<Screen> {};
class StudioWindowMaximizedUnderWindowManager : public testing::TestWithParam<Screen> {};

} // namespace

// The first start (or one from the frame a run left), a quit, and the start from the frame
// that quit saved: both frames inside the screen, the second where the first was.
TEST_P(StudioWindowWindowManager, TheWholeFrameStartsOnScreenAndComesBackWhereItWas)
{
    const Screen screen = GetParam();
    VirtualDisplay display;
    PrivateSessionBus bus;
    if (const auto missing = startDisplayAndBus(display, bus, screen.size)) {
        SKIP_MISSING_SERVICE() << *missing;
    }
    X11WindowManager manager;
    if (!manager.start(display.display())) {
        SKIP_MISSING_SERVICE() << manager.lastError().toStdString();
    }
    TavrelAppProcess app(bus, display.display());
    if (!screen.savedFrame.isEmpty()) {
        ASSERT_NO_FATAL_FAILURE(saveFrame(app, screen.savedFrame));
    }

    X11WindowManager::Frame first;
    ASSERT_TRUE(comesUp(app, manager, &first)) << said(app);
    std::cout << "[ measured ] " << screen.name << ", first start: " << describe(first) << std::endl;
    expectFramedOnScreen(first, screen.size);
    const auto quit = app.terminate();
    ASSERT_TRUE(quit && *quit == 0) << said(app);
    const QString saved = savedFrameOf(app);
    ASSERT_FALSE(saved.isEmpty());
    if (screen.comesBackAsSaved) {
        EXPECT_EQ(text(saved), text(screen.savedFrame)) << describe(first);
    }

    X11WindowManager::Frame second;
    ASSERT_TRUE(comesUp(app, manager, &second)) << said(app);
    std::cout << "[ measured ] " << screen.name << ", from the saved \"" << saved.toStdString()
              << "\": " << describe(second) << std::endl;
    expectFramedOnScreen(second, screen.size);
    EXPECT_EQ(describe(second.frame), describe(first.frame)) << describe(second) << " after " << describe(first);
    EXPECT_EQ(describe(second.client), describe(first.client)) << describe(second) << " after " << describe(first);
    const auto secondQuit = app.terminate();
    ASSERT_TRUE(secondQuit && *secondQuit == 0) << said(app);
    EXPECT_EQ(text(savedFrameOf(app)), text(saved)) << "the frame moved between two starts";
}

INSTANTIATE_TEST_SUITE_P(Screens, StudioWindowWindowManager, testing::ValuesIn(screens),
                         [](const testing::TestParamInfo<Screen>& info) { return std::string(info.param.name); });

// Maximized through openbox (a _NET_WM_STATE request, as a user's title bar button or key
// does), the window is saved at the quit as "maximized" with the frame it had before, and the
// next start comes up maximized as openbox has it: both states, its frame filling the work
// area. Its quit saves the same again; restored through openbox, the window takes back the
// normal frame it was maximized from, and that quit saves it plain.
TEST_P(StudioWindowMaximizedUnderWindowManager, MaximizedAtTheQuitComesBackMaximizedAndRestoresToItsFrame)
{
    const Screen screen = GetParam();
    Desktop desktop;
    if (const auto missing = desktop.start(screen.size)) {
        SKIP_MISSING_SERVICE() << *missing;
    }
    const X11WindowManager& manager = desktop.manager;
    TavrelAppProcess app(desktop.bus, desktop.display.display());

    X11WindowManager::Frame normal;
    ASSERT_TRUE(comesUp(app, manager, &normal)) << said(app);
    std::cout << "[ measured ] " << screen.name << ", first start: " << describe(normal) << std::endl;
    ASSERT_FALSE(normal.maximized()) << describe(normal);
    expectFramedOnScreen(normal, screen.size);
    const auto workArea = desktop.workArea();
    ASSERT_TRUE(workArea.has_value());
    ASSERT_TRUE(manager.setMaximized(normal.window, true));
    X11WindowManager::Frame maximized;
    ASSERT_TRUE(settles(app, manager, &maximized, fills(*workArea)))
        << describe(maximized) << " is not maximized in " << describe(*workArea) << "; " << said(app);
    auto quit = app.terminate();
    ASSERT_TRUE(quit && *quit == 0) << said(app);
    const QString saved = savedFrameOf(app);
    EXPECT_EQ(text(saved), text(ReadStudioWindowController::encodeFrame(normal.client, true))) << describe(normal);

    X11WindowManager::Frame restored;
    EXPECT_TRUE(comesUp(app, manager, &restored, fills(*workArea)))
        << "from the saved \"" << saved.toStdString() << "\": " << describe(restored) << ", not maximized in "
        << describe(*workArea) << "; " << said(app);
    std::cout << "[ measured ] " << screen.name << ", from the saved \"" << saved.toStdString()
              << "\": " << describe(restored) << std::endl;
    quit = app.terminate();
    ASSERT_TRUE(quit && *quit == 0) << said(app);
    EXPECT_EQ(text(savedFrameOf(app)), text(saved)) << "the second quit did not keep the frame and \"maximized\"";

    // Started again while openbox is too busy to run.
    ASSERT_TRUE(startsBeforeTheManagerRuns(app, desktop.manager)) << said(app);
    X11WindowManager::Frame again;
    ASSERT_TRUE(settles(app, manager, &again, fills(*workArea)))
        << "mapped before openbox ran: " << describe(again) << ", not maximized in " << describe(*workArea) << "; "
        << said(app);
    ASSERT_TRUE(manager.setMaximized(again.window, false));
    X11WindowManager::Frame unmaximized;
    EXPECT_TRUE(settles(app, manager, &unmaximized, plain)) << describe(unmaximized) << "; " << said(app);
    std::cout << "[ measured ] " << screen.name << ", mapped before openbox ran, restored through openbox: " << describe(unmaximized) << std::endl;
    EXPECT_EQ(describe(unmaximized.client), describe(normal.client)) << describe(unmaximized) << " after " << describe(normal);
    EXPECT_EQ(describe(unmaximized.frame), describe(normal.frame)) << describe(unmaximized) << " after " << describe(normal);
    expectFramedOnScreen(unmaximized, screen.size);
    quit = app.terminate();
    ASSERT_TRUE(quit && *quit == 0) << said(app);
    EXPECT_EQ(text(savedFrameOf(app)), text(ReadStudioWindowController::encodeFrame(normal.client, false)));
}

// A "maximized" saved with a frame larger than the screen (saved on a larger one), or one
// filling the whole screen, title bar and borders left out, comes up maximized in the work
// area, also where openbox runs only once the window is mapped; restored through openbox its
// frame is fitted inside the screen. A "maximized" left by a run that did not end in order
// (the in-use mark still set) opens a plain window inside the screen, whose quit saves no
// "maximized" and clears the mark.
struct OtherRun {
    const char* name;
    QSize size;
    QString savedFrame;
    // Started while openbox is stopped (startsBeforeTheManagerRuns).
    bool busyManager;
};

void PrintTo(const OtherRun& run, std::ostream* out)
{
    *out << run.name;
}

const OtherRun otherRuns[] = {
    { "Screen1366x768FromALargerFrame", QSize(1366, 768), QStringLiteral("0 0 1900 1000 maximized"), false },
    { "Screen1366x768FromALargerFrameUnderABusyManager", QSize(1366, 768), QStringLiteral("0 0 1900 1000 maximized"), true },
    { "Screen800x600FromTheWholeScreenUnderABusyManager", QSize(800, 600), QStringLiteral("0 0 800 600 maximized"), true },
    { "Screen1920x1080FromTheCornerUnderABusyManager", QSize(1920, 1080), QStringLiteral("0 0 1280 820 maximized"), true },
    { "Screen1920x1080FromTheCorner", QSize(1920, 1080), QStringLiteral("0 0 1280 820 maximized"), false },
};

class StudioWindowMaximizedUnderWindowManagerFromOtherRuns : public testing::TestWithParam<OtherRun> {};

TEST_P(StudioWindowMaximizedUnderWindowManagerFromOtherRuns, ComesUpMaximizedAndRestoresInsideTheScreenAndAnUntrustedOnePlain)
{
    const OtherRun run = GetParam();
    const QSize size = run.size;
    Desktop desktop;
    if (const auto missing = desktop.start(size)) {
        SKIP_MISSING_SERVICE() << *missing;
    }
    const X11WindowManager& manager = desktop.manager;
    TavrelAppProcess app(desktop.bus, desktop.display.display());
    const QString markKey = QString::fromLatin1(ReadStudioWindowController::frameInUseName);
    const std::string savedText = run.savedFrame.toStdString();

    // The last run ended with its window open.
    ASSERT_NO_FATAL_FAILURE(saveFrame(app, run.savedFrame));
    ASSERT_TRUE(app.writeSetting(markKey, true));
    X11WindowManager::Frame untrusted;
    EXPECT_TRUE(comesUp(app, manager, &untrusted, plain)) << describe(untrusted) << "; " << said(app);
    std::cout << "[ measured ] " << run.name << ", from an untrusted \"" << savedText << "\": " << describe(untrusted)
              << std::endl;
    expectFramedOnScreen(untrusted, size);
    auto quit = app.terminate();
    ASSERT_TRUE(quit && *quit == 0) << said(app);
    EXPECT_FALSE(savedFrameOf(app).endsWith(QStringLiteral("maximized"))) << savedFrameOf(app).toStdString();
    EXPECT_FALSE(app.setting(markKey).isValid()) << "the mark outlived a quit";

    // Saved by a run that ended in order.
    ASSERT_NO_FATAL_FAILURE(saveFrame(app, run.savedFrame));
    const auto workArea = desktop.workArea();
    ASSERT_TRUE(workArea.has_value());
    X11WindowManager::Frame larger;
    if (run.busyManager) {
        ASSERT_TRUE(startsBeforeTheManagerRuns(app, desktop.manager)) << said(app);
        EXPECT_TRUE(settles(app, manager, &larger, fills(*workArea)))
            << describe(larger) << ", not maximized in " << describe(*workArea) << "; " << said(app);
    } else {
        EXPECT_TRUE(comesUp(app, manager, &larger, fills(*workArea)))
            << describe(larger) << ", not maximized in " << describe(*workArea) << "; " << said(app);
    }
    std::cout << "[ measured ] " << run.name << ", from the saved \"" << savedText << "\": " << describe(larger)
              << std::endl;
    ASSERT_TRUE(manager.setMaximized(larger.window, false));
    X11WindowManager::Frame restored;
    EXPECT_TRUE(settles(app, manager, &restored, plain)) << describe(restored) << "; " << said(app);
    std::cout << "[ measured ] " << run.name << ", restored through openbox: " << describe(restored) << std::endl;
    expectFramedOnScreen(restored, size);
    // The frame given back is the one the saved frame fits to, as the plain start took it
    // (openbox, which knows no normal frame for a window it mapped maximized, gives it back
    // at its maximized size, late under load).
    EXPECT_EQ(describe(restored.client), describe(untrusted.client))
        << "restored " << describe(restored) << ", the plain start " << describe(untrusted) << "; " << said(app);
    quit = app.terminate();
    ASSERT_TRUE(quit && *quit == 0) << said(app);
    bool maximized = true;
    const auto fitted = ReadStudioWindowController::decodeFrame(savedFrameOf(app), &maximized);
    ASSERT_TRUE(fitted.has_value()) << savedFrameOf(app).toStdString();
    EXPECT_FALSE(maximized);
    EXPECT_EQ(describe(*fitted), describe(restored.client)) << savedFrameOf(app).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Runs, StudioWindowMaximizedUnderWindowManagerFromOtherRuns, testing::ValuesIn(otherRuns),
                         [](const testing::TestParamInfo<OtherRun>& info) { return std::string(info.param.name); });

// A wide, a 4:3 and a small screen from the table above.
INSTANTIATE_TEST_SUITE_P(Screens, StudioWindowMaximizedUnderWindowManager, testing::Values(screens[0], screens[1], screens[2]),
                         [](const testing::TestParamInfo<Screen>& info) { return std::string(info.param.name); });

namespace {

struct UnderManager {
    const char* name;
    X11WindowManager::Kind kind;
    QSize size;
};

void PrintTo(const UnderManager& row, std::ostream* out)
{
    *out << row.name;
}

const UnderManager underManagers[] = {
    { "Xfwm4On1366x768", X11WindowManager::Kind::xfwm4, QSize(1366, 768) },
    { "Xfwm4On1024x768", X11WindowManager::Kind::xfwm4, QSize(1024, 768) },
    { "Xfwm4On800x600", X11WindowManager::Kind::xfwm4, QSize(800, 600) },
    { "FluxboxOn1366x768", X11WindowManager::Kind::fluxbox, QSize(1366, 768) },
    { "FluxboxOn800x600", X11WindowManager::Kind::fluxbox, QSize(800, 600) },
    { "IceWMOn1366x768", X11WindowManager::Kind::icewm, QSize(1366, 768) },
    { "IceWMOn1024x768", X11WindowManager::Kind::icewm, QSize(1024, 768) },
    { "MetacityOn1366x768", X11WindowManager::Kind::metacity, QSize(1366, 768) },
};

class StudioWindowUnderEachWindowManager : public testing::TestWithParam<UnderManager> {};

} // namespace

// The first window fits the work area, smaller than it; maximized through the manager, its
// quit saves the frame from before with "maximized"; the next start comes up maximized, and
// restored through the manager the window takes that frame back, whose quit saves it plain.
TEST_P(StudioWindowUnderEachWindowManager, TheFirstFrameFitsAndAMaximizedQuitKeepsTheUsersFrame)
{
    const UnderManager row = GetParam();
    Desktop desktop;
    if (const auto missing = desktop.start(row.size, row.kind)) {
        SKIP_MISSING_SERVICE() << *missing;
    }
    const X11WindowManager& manager = desktop.manager;
    const auto workArea = desktop.workArea();
    ASSERT_TRUE(workArea.has_value());
    TavrelAppProcess app(desktop.bus, desktop.display.display());

    X11WindowManager::Frame normal;
    ASSERT_TRUE(comesUp(app, manager, &normal)) << said(app);
    std::cout << "[ measured ] " << row.name << ", first start: " << describe(normal) << std::endl;
    EXPECT_FALSE(normal.maximized()) << "the first window came up maximized: " << describe(normal);
    expectFramedInside(normal, *workArea);

    ASSERT_TRUE(manager.setMaximized(normal.window, true));
    X11WindowManager::Frame maximized;
    ASSERT_TRUE(settles(app, manager, &maximized, maximizedBothWays)) << describe(maximized) << "; " << said(app);
    auto quit = app.terminate();
    ASSERT_TRUE(quit && *quit == 0) << said(app);
    const QString saved = savedFrameOf(app);
    EXPECT_EQ(text(saved), text(ReadStudioWindowController::encodeFrame(normal.client, true)))
        << "maximized " << describe(maximized) << " from " << describe(normal);

    X11WindowManager::Frame again;
    ASSERT_TRUE(comesUp(app, manager, &again, maximizedBothWays))
        << "from the saved \"" << saved.toStdString() << "\": " << describe(again) << "; " << said(app);
    ASSERT_TRUE(manager.setMaximized(again.window, false));
    X11WindowManager::Frame restored;
    EXPECT_TRUE(settles(app, manager, &restored, plain)) << describe(restored) << "; " << said(app);
    std::cout << "[ measured ] " << row.name << ", from the saved \"" << saved.toStdString()
              << "\", restored through the manager: " << describe(restored) << std::endl;
    EXPECT_EQ(describe(restored.client), describe(normal.client)) << describe(restored) << " after " << describe(normal);
    expectFramedInside(restored, *workArea);
    quit = app.terminate();
    ASSERT_TRUE(quit && *quit == 0) << said(app);
    EXPECT_EQ(text(savedFrameOf(app)), text(ReadStudioWindowController::encodeFrame(normal.client, false)));
}

INSTANTIATE_TEST_SUITE_P(Managers, StudioWindowUnderEachWindowManager, testing::ValuesIn(underManagers),
                         [](const testing::TestParamInfo<UnderManager>& info) { return std::string(info.param.name); });

// The window is moved or resized through the manager (a _NET_MOVERESIZE_WINDOW request, as a
// drag of its title bar or border ends) and maximized through the manager a moment later (a
// double-click on the title bar): the quit saves its normal frame with "maximized", and
// restored after the next start the window takes that frame back. A frame the user gave is
// the normal one however soon the maximize follows; geometries on the way to maximized, as
// a manager takes a window there in steps and tells them (its borders dropped around the
// same frame, the extents it writes smaller by them; the work area's width filled; IceWM's
// maximized geometry, its borders past the work area), are not, and the frame before them
// is. Each acts on the frame the program chose for its first window.
namespace {

struct ChangeBeforeMaximized {
    const char* name;
    X11WindowManager::Kind kind;
    // The client area the window is given, from its first frame (client and extents) in the
    // work area.
    QRect (*change)(const X11WindowManager::Frame& first, const QRect& workArea);
    // Whether it is the normal frame (else the first frame is).
    bool changeIsNormal;
    // The time between the change taken and the maximize asked.
    int pauseMs;
    // The frame extents written on the window just before the change, as the manager writes
    // the frame it draws (none: the manager's own stay).
    QMargins (*extentsWritten)(const X11WindowManager::Frame& first) = nullptr;
};

void PrintTo(const ChangeBeforeMaximized& row, std::ostream* out)
{
    *out << row.name;
}

QRect movedByTheUser(const X11WindowManager::Frame& first, const QRect&)
{
    return first.client.translated(-20, -10);
}

QRect grownByTheUser(const X11WindowManager::Frame& first, const QRect&)
{
    return { first.client.topLeft(), first.client.size() + QSize(220, 80) };
}

QRect shrunkByTheUser(const X11WindowManager::Frame& first, const QRect&)
{
    return { first.client.topLeft(), first.client.size() - QSize(120, 60) };
}

// Dragged against the work area's left edge, the rest kept.
QRect movedToTheLeftEdge(const X11WindowManager::Frame& first, const QRect& workArea)
{
    return { QPoint(workArea.left() + first.extents.left(), first.client.top()), first.client.size() };
}

// The width of the manager's border: the least of its side and bottom extents.
int borderOf(const QMargins& extents)
{
    return std::min({ extents.left(), extents.right(), extents.bottom() });
}

// A manager's steps towards maximized, each alone: its borders dropped around the same frame
// (the client grown by the width of a border on every side, the extents written smaller by
// it), the work area's width filled, or the geometry IceWM gives a maximized window (its
// client as wide as the work area and its title bar at the area's top, its borders past the
// area's edges).
QRect bordersDropped(const X11WindowManager::Frame& first, const QRect&)
{
    const int border = borderOf(first.extents);
    return first.client.marginsAdded(QMargins(border, border, border, border));
}

QMargins extentsWithoutBorders(const X11WindowManager::Frame& first)
{
    const int border = borderOf(first.extents);
    return first.extents - QMargins(border, border, border, border);
}

QRect widthFilled(const X11WindowManager::Frame& first, const QRect& workArea)
{
    const QMargins& extents = first.extents;
    return { workArea.left() + extents.left(), first.client.top(), workArea.width() - extents.left() - extents.right(),
             first.client.height() };
}

QRect maximizedAsIceWMHasIt(const X11WindowManager::Frame& first, const QRect& workArea)
{
    return workArea.adjusted(0, first.extents.top() - borderOf(first.extents), 0, 0);
}

const ChangeBeforeMaximized changesBeforeMaximized[] = {
    { "OpenboxMoved100msBefore", X11WindowManager::Kind::openbox, movedByTheUser, true, 100 },
    { "OpenboxMoved250msBefore", X11WindowManager::Kind::openbox, movedByTheUser, true, 250 },
    { "OpenboxResized100msBefore", X11WindowManager::Kind::openbox, grownByTheUser, true, 100 },
    { "OpenboxResized250msBefore", X11WindowManager::Kind::openbox, grownByTheUser, true, 250 },
    { "OpenboxShrunk100msBefore", X11WindowManager::Kind::openbox, shrunkByTheUser, true, 100 },
    { "OpenboxMovedToTheLeftEdge100msBefore", X11WindowManager::Kind::openbox, movedToTheLeftEdge, true, 100 },
    { "OpenboxBordersDroppedBefore", X11WindowManager::Kind::openbox, bordersDropped, false, 100, extentsWithoutBorders },
    { "OpenboxWidthFilledBefore", X11WindowManager::Kind::openbox, widthFilled, false, 100 },
    { "FluxboxMoved100msBefore", X11WindowManager::Kind::fluxbox, movedByTheUser, true, 100 },
    { "FluxboxResized100msBefore", X11WindowManager::Kind::fluxbox, grownByTheUser, true, 100 },
    { "FluxboxResized250msBefore", X11WindowManager::Kind::fluxbox, grownByTheUser, true, 250 },
    { "Xfwm4Moved100msBefore", X11WindowManager::Kind::xfwm4, movedByTheUser, true, 100 },
    { "Xfwm4Resized100msBefore", X11WindowManager::Kind::xfwm4, grownByTheUser, true, 100 },
    { "Xfwm4BordersDroppedBefore", X11WindowManager::Kind::xfwm4, bordersDropped, false, 100, extentsWithoutBorders },
    { "MetacityMoved100msBefore", X11WindowManager::Kind::metacity, movedByTheUser, true, 100 },
    { "MetacityResized100msBefore", X11WindowManager::Kind::metacity, grownByTheUser, true, 100 },
    { "IceWMMoved100msBefore", X11WindowManager::Kind::icewm, movedByTheUser, true, 100 },
    { "IceWMResized100msBefore", X11WindowManager::Kind::icewm, grownByTheUser, true, 100 },
    { "IceWMMaximizedGeometryBefore", X11WindowManager::Kind::icewm, maximizedAsIceWMHasIt, false, 100 },
};

class StudioWindowChangedJustBeforeMaximized : public testing::TestWithParam<ChangeBeforeMaximized> {};

} // namespace

TEST_P(StudioWindowChangedJustBeforeMaximized, ItsNormalFrameIsSavedAndComesBackOnRestore)
{
    const ChangeBeforeMaximized row = GetParam();
    ProgramOnDesktop on;
    if (const auto missing = on.start(row.kind)) {
        SKIP_MISSING_SERVICE() << *missing;
    }
    const X11WindowManager& manager = on.desktop.manager;
    const auto workArea = on.workArea;
    ASSERT_TRUE(workArea.has_value());
    TavrelAppProcess& app = *on.app;

    // The first window at the frame the program chose, however long a busy manager takes.
    X11WindowManager::Frame first;
    ASSERT_TRUE(comesUp(app, manager, &first, chosenFirstFrame(*workArea)))
        << describe(first) << " is not the first frame the program chose in " << describe(*workArea) << "; "
        << said(app);
    // The window's content, under its menu bar, as the program has it.
    const QRect firstContent = app.widgetGeometry(QStringLiteral("studioContentArea"));
    ASSERT_TRUE(firstContent.isValid()) << said(app);
    if (row.extentsWritten) {
        ASSERT_TRUE(manager.setFrameExtents(first.window, row.extentsWritten(first)));
    }
    // The manager has given the window that size (at that place, or where it keeps such a
    // window), and the program has taken the client area the manager gave.
    std::string seen;
    const auto changed = givenThroughTheManager(app, manager, first, firstContent, first.client,
                                                row.change(first, *workArea), true, &seen);
    ASSERT_TRUE(changed.has_value()) << seen;
    const QRect normal = row.changeIsNormal ? *changed : first.client;
    expectKeptThroughMaximize(app, manager, first.window, normal, row.pauseMs,
                              "changed to " + describe(*changed) + " from " + describe(first));
}

INSTANTIATE_TEST_SUITE_P(Managers, StudioWindowChangedJustBeforeMaximized, testing::ValuesIn(changesBeforeMaximized),
                         [](const testing::TestParamInfo<ChangeBeforeMaximized>& info) { return std::string(info.param.name); });

// A panel put along the top of the screen while the window is maximized (a desktop's top bar
// starting late) takes the top of the work area: restored through openbox, which gives the
// window back its frame from before, the window is brought inside the smaller work area, and
// that frame is saved at the quit.
TEST(StudioWindowMaximizedUnderWindowManagerWhenTheWorkAreaShrinks, RestoresInsideTheNewWorkArea)
{
    ProgramOnDesktop on;
    if (const auto missing = on.start(X11WindowManager::Kind::openbox)) {
        SKIP_MISSING_SERVICE() << *missing;
    }
    const X11WindowManager& manager = on.desktop.manager;
    const auto workArea = on.workArea;
    ASSERT_TRUE(workArea.has_value());
    TavrelAppProcess& app = *on.app;

    X11WindowManager::Frame normal;
    ASSERT_TRUE(comesUp(app, manager, &normal, plain)) << said(app);
    ASSERT_TRUE(manager.setMaximized(normal.window, true));
    X11WindowManager::Frame maximized;
    ASSERT_TRUE(settles(app, manager, &maximized, fills(*workArea))) << describe(maximized) << "; " << said(app);
    // A panel lower than the window's frame top reaches.
    const int panel = normal.frame.top() + 60;
    ASSERT_TRUE(manager.addTopPanel(panel));
    const QRect smaller = workArea->adjusted(0, panel, 0, 0);
    ASSERT_TRUE(TavrelAppProcess::waitFor([&] { return manager.workArea() == smaller; }))
        << describe(manager.workArea().value_or(QRect()));
    ASSERT_TRUE(settles(app, manager, &maximized, fills(smaller))) << describe(maximized) << "; " << said(app);

    ASSERT_TRUE(manager.setMaximized(normal.window, false));
    X11WindowManager::Frame restored;
    EXPECT_TRUE(settles(app, manager, &restored, [&](const X11WindowManager::Frame& frame) {
        return plain(frame) && smaller.contains(frame.client.marginsAdded(frame.extents));
    })) << describe(restored) << " outside the work area " << describe(smaller) << " after " << describe(normal)
        << "; " << said(app);
    const auto quit = app.terminate();
    ASSERT_TRUE(quit && *quit == 0) << said(app);
    EXPECT_EQ(text(savedFrameOf(app)), text(ReadStudioWindowController::encodeFrame(restored.client, false)));
}

namespace {

// A frame smaller than the window's least size, as a manager that lets the user shrink the
// window past it (IceWM) leaves saved.
struct SmallFrame {
    const char* name;
    X11WindowManager::Kind kind;
    QSize size;
    QString savedFrame;
};

void PrintTo(const SmallFrame& row, std::ostream* out)
{
    *out << row.name;
}

const SmallFrame smallFrames[] = {
    { "IceWMOn1366x768", X11WindowManager::Kind::icewm, QSize(1366, 768), QStringLiteral("151 43 956 537") },
    { "IceWMOn1024x768", X11WindowManager::Kind::icewm, QSize(1024, 768), QStringLiteral("40 43 956 537") },
};

class StudioWindowFromAFrameBelowItsLeastSize : public testing::TestWithParam<SmallFrame> {};

} // namespace

// Started from a saved frame smaller than its least size, the window comes back at its least
// size (or the room its work area has), its whole frame inside the work area, as the
// manager has it once it has settled there; its quit saves that frame.
TEST_P(StudioWindowFromAFrameBelowItsLeastSize, ComesBackAtItsLeastSizeInsideTheWorkArea)
{
    const SmallFrame row = GetParam();
    ProgramOnDesktop on;
    if (const auto missing = on.start(row.kind, row.size)) {
        SKIP_MISSING_SERVICE() << *missing;
    }
    ASSERT_TRUE(on.workArea.has_value());
    TavrelAppProcess& app = *on.app;
    ASSERT_NO_FATAL_FAILURE(saveFrame(app, row.savedFrame));
    const auto least = ReadStudioWindowController::decodeFrame(row.savedFrame);
    ASSERT_TRUE(least.has_value());

    // Grown past the saved frame and fitted inside the work area (under load the program may
    // take the frame the manager gives it a while after it first settled).
    X11WindowManager::Frame shown;
    EXPECT_TRUE(comesUp(app, on.desktop.manager, &shown, [&](const X11WindowManager::Frame& frame) {
        return plain(frame) && framedInside(frame, *on.workArea) && frame.client.width() > least->width()
            && frame.client.height() > least->height();
    })) << describe(shown) << " not grown past " << describe(*least) << " inside " << describe(*on.workArea) << "; "
        << said(app);
    std::cout << "[ measured ] " << row.name << ", from the saved \"" << row.savedFrame.toStdString()
              << "\": " << describe(shown) << std::endl;
    EXPECT_FALSE(shown.maximized()) << describe(shown);
    expectFramedInside(shown, *on.workArea);
    const auto quit = app.terminate();
    ASSERT_TRUE(quit && *quit == 0) << said(app);
    EXPECT_EQ(text(savedFrameOf(app)), text(ReadStudioWindowController::encodeFrame(shown.client, false)));
}

INSTANTIATE_TEST_SUITE_P(Managers, StudioWindowFromAFrameBelowItsLeastSize, testing::ValuesIn(smallFrames),
                         [](const testing::TestParamInfo<SmallFrame>& info) { return std::string(info.param.name); });

namespace {

const UnderManager busyManagers[] = {
    { "IceWMOn1366x768", X11WindowManager::Kind::icewm, QSize(1366, 768) },
    { "Xfwm4On1366x768", X11WindowManager::Kind::xfwm4, QSize(1366, 768) },
};

class StudioWindowMaximizedUnderABusyManager : public testing::TestWithParam<UnderManager> {};

} // namespace

// Started from a saved "maximized" while the manager is too busy to run (it answers the frame
// extents request only after the window was marked maximized and mapped), the window comes up
// maximized as the manager has it, also where its normal frame had to be fitted (saved below
// the window's least size, or larger than the screen); restored through the manager, its
// whole frame lies inside the work area (once the program has fitted the frame the manager
// gave back, which under load comes a while after the manager's own steps).
TEST_P(StudioWindowMaximizedUnderABusyManager, ComesUpMaximizedAndRestoresInsideTheWorkArea)
{
    const UnderManager row = GetParam();
    ProgramOnDesktop on;
    if (const auto missing = on.start(row.kind, row.size)) {
        SKIP_MISSING_SERVICE() << *missing;
    }
    ASSERT_TRUE(on.workArea.has_value());
    const QRect workArea = *on.workArea;
    TavrelAppProcess& app = *on.app;
    X11WindowManager& manager = on.desktop.manager;
    for (const QRect normal : { QRect(120, 60, 1100, 640), QRect(0, 0, 1900, 1000) }) {
        SCOPED_TRACE("saved " + describe(normal) + " maximized");
        ASSERT_NO_FATAL_FAILURE(saveFrame(app, ReadStudioWindowController::encodeFrame(normal, true)));
        ASSERT_TRUE(startsBeforeTheManagerRuns(app, manager)) << said(app);
        X11WindowManager::Frame maximized;
        EXPECT_TRUE(settles(app, manager, &maximized, maximizedBothWays))
            << "mapped before the manager ran: " << describe(maximized) << "; " << said(app);
        std::cout << "[ measured ] " << row.name << ", mapped before the manager ran: " << describe(maximized)
                  << std::endl;
        ASSERT_TRUE(manager.setMaximized(maximized.window, false));
        X11WindowManager::Frame restored;
        EXPECT_TRUE(settles(app, manager, &restored, [&](const X11WindowManager::Frame& frame) {
            return plain(frame) && framedInside(frame, workArea);
        })) << describe(restored) << " not restored inside " << describe(workArea) << "; " << said(app);
        std::cout << "[ measured ] " << row.name << ", restored through the manager: " << describe(restored) << std::endl;
        expectFramedInside(restored, workArea);
        const auto quit = app.terminate();
        ASSERT_TRUE(quit && *quit == 0) << said(app);
    }
}

INSTANTIATE_TEST_SUITE_P(Managers, StudioWindowMaximizedUnderABusyManager, testing::ValuesIn(busyManagers),
                         [](const testing::TestParamInfo<UnderManager>& info) { return std::string(info.param.name); });

// A "maximized" saved with a frame below the window's least size comes up maximized under
// xfwm4, which remembers the frame it mapped the window at (placed at the least size before
// the menu bar counted in it) and refuses to give a window back a frame below the least size
// it asks. Laid out again while maximized (the reader opens the settings and picks another
// language), the window asks no more than that frame; restored through xfwm4 it is given its
// frame back, grown to its least size, its whole frame inside the work area.
TEST(StudioWindowMaximizedFromAFrameBelowItsLeastSize, IsLaidOutAgainAndRestoresUnderXfwm4)
{
    ProgramOnDesktop on;
    if (const auto missing = on.start(X11WindowManager::Kind::xfwm4, QSize(1366, 768))) {
        SKIP_MISSING_SERVICE() << *missing;
    }
    ASSERT_TRUE(on.workArea.has_value());
    TavrelAppProcess& app = *on.app;
    const X11WindowManager& manager = on.desktop.manager;
    ASSERT_NO_FATAL_FAILURE(saveFrame(app, QStringLiteral("120 60 1100 640 maximized")));
    X11WindowManager::Frame maximized;
    ASSERT_TRUE(comesUp(app, manager, &maximized, maximizedBothWays)) << describe(maximized) << "; " << said(app);

    ASSERT_TRUE(app.call(QStringLiteral("SetSettingsControl"), { QStringLiteral("languagePicker"), QStringLiteral("tr") })
                    .toBool())
        << said(app);
    // The settings laid out in the window, and with them the window's least size.
    ASSERT_TRUE(TavrelAppProcess::waitFor([&] { return app.widgetGeometry(QStringLiteral("settingsTitle")).isValid(); }))
        << said(app);
    const auto least = StandInWindowManager::leastSizeOf(on.desktop.display.display(), maximized.window);
    ASSERT_TRUE(least.has_value());
    EXPECT_TRUE(least->width() <= 1100 && least->height() <= 680)
        << "asks " << least->width() << "x" << least->height() << " while maximized, above the 1100x680 it was mapped at";

    ASSERT_TRUE(manager.setMaximized(maximized.window, false));
    X11WindowManager::Frame restored;
    EXPECT_TRUE(settles(app, manager, &restored, [&](const X11WindowManager::Frame& frame) {
        return plain(frame) && framedInside(frame, *on.workArea);
    })) << describe(restored) << " not restored inside " << describe(*on.workArea) << "; " << said(app);
    std::cout << "[ measured ] restored through xfwm4: " << describe(restored) << std::endl;
    const auto quit = app.terminate();
    ASSERT_TRUE(quit && *quit == 0) << said(app);
}
