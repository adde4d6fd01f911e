// The frame the user gives the built program's studio window under an X11 window manager is
// its normal frame, however the user gave it, and the manager's own steps towards maximized
// are not (the program tells them by what the manager says: the state it sets, the frame
// extents it writes, the work area):
// - under IceWM, metacity and xfwm4 on a 1366x768 screen (a first window there fills the
//   work area's height but for ReadStudioWindowController::managedFrameGap), the title bar
//   dragged in small steps (12 of 4 px, 24 of 2 px), the bottom-right corner dragged in 12
//   steps of (-4, -4), the window moved to the work area's left edge or its top-left corner,
//   nudged by 3 px, or made taller by the width of the manager's border: each step asked of
//   the manager (a _NET_MOVERESIZE_WINDOW request, as a hand's drag reaches the program: one
//   geometry a step) and taken by the program before the next, the window maximized through
//   the manager 0.3 s later, quit, started again and restored through the manager: it comes
//   back where the user left it (kept managedFrameGap smaller than the work area, where it
//   was made taller), and each quit saves that frame;
// - under metacity on a 1920x1080 screen, a window the user made as wide as the work area
//   (which a manager's first step towards maximized may look like) and then dragged down in
//   steps is saved where the user left it, and restored there, kept managedFrameGap narrower
//   than the work area.
// A quit right after the manager maximized or restored the window saves what the X server
// last said, and the user's frame: under a stand-in manager (StandInWindowManager) that gives
// the window a geometry on its way to maximized (IceWM's maximized geometry, borders past the
// work area; fluxbox's width filled where the window is) and writes the state only later, a
// quit between the two saves the user's frame plain; under one that restores the window in a
// way Qt does not take (its state deleted), the quit saves the frame it gave back plain.
// Restored by a manager that tells the restored window's frame between the program's two fits
// of it, the window ends inside the work area.
#include "MissingService.h"
#include "ReadStudioWindowController.h"
#include "StandInWindowManager.h"
#include "StudioWindowUnderManager.h"
#include "TavrelAppProcess.h"
#include "VirtualDisplay.h"
#include "X11WindowManager.h"

#include <gtest/gtest.h>

#include <functional>
#include <iostream>

using namespace StudioWindowUnderManager;

namespace {

struct UserChange {
    const char* name;
    X11WindowManager::Kind kind;
    QSize screen;
    // The frame saved before the first start (none: the window opens at its default size).
    std::optional<QRect> asked;
    // How many steps the user takes, and each step's client area from the one before (`now`),
    // the first frame and the work area.
    int steps;
    QRect (*step)(const QRect& now, const Frame& first, const QRect& workArea);
    // Whether the frame restored is the user's fitted into the work area (kept
    // managedFrameGap smaller than the area), rather than the user's as it is.
    bool restoredFitted = false;
};

void PrintTo(const UserChange& row, std::ostream* out)
{
    *out << row.name;
}

// Made narrower at the first step (1100 px wide, 150 px from the screen's left edge: room
// beside it for the drag), then dragged right by `by` px a step.
template <int by>
QRect narrowerThenDragged(const QRect& now, const Frame&, const QRect&)
{
    const QRect narrower(150, now.top(), 1100, now.height());
    return now.width() != narrower.width() ? narrower : now.translated(by, 0);
}

// The bottom-right corner up and left, the window kept at least its least size (as a
// manager's interactive resize keeps it).
QRect cornerDragged(const QRect& now, const Frame& first, const QRect&)
{
    return { now.topLeft(), (now.size() - QSize(4, 4)).expandedTo(first.minimumSize) };
}

QRect movedToTheLeftEdge(const QRect& now, const Frame& first, const QRect& workArea)
{
    return { QPoint(workArea.left() + first.extents.left(), now.top()), now.size() };
}

QRect movedToTheTopLeftCorner(const QRect& now, const Frame& first, const QRect& workArea)
{
    return { workArea.topLeft() + QPoint(first.extents.left(), first.extents.top()), now.size() };
}

// As tall as the work area at the first step (the whole frame from its top edge to its
// bottom), then moved as `move` moves it.
template <QRect (*move)(const QRect&, const Frame&, const QRect&)>
QRect tallThen(const QRect& now, const Frame& first, const QRect& workArea)
{
    const QMargins& extents = first.extents;
    if (now.height() + extents.top() + extents.bottom() != workArea.height())
        return { now.left(), workArea.top() + extents.top(), now.width(),
                 workArea.height() - extents.top() - extents.bottom() };
    return move(now, first, workArea);
}

QRect nudged(const QRect& now, const Frame&, const QRect&)
{
    return now.translated(3, 0);
}

// The bottom edge dragged down by the width of the manager's border (the least of its side
// and bottom extents).
QRect tallerByABorder(const QRect& now, const Frame& first, const QRect&)
{
    const QMargins& extents = first.extents;
    return now.adjusted(0, 0, 0, std::min({ extents.left(), extents.right(), extents.bottom() }));
}

// As wide as the work area at the first step (the whole frame from its left edge to its
// right), then down by 4 px a step.
QRect wideThenDraggedDown(const QRect& now, const Frame& first, const QRect& workArea)
{
    const QMargins& extents = first.extents;
    if (now.width() + extents.left() + extents.right() != workArea.width())
        return { workArea.left() + extents.left(), now.top(), workArea.width() - extents.left() - extents.right(),
                 now.height() };
    return now.translated(0, 4);
}

constexpr QSize laptop(1366, 768);

using Kind = X11WindowManager::Kind;

const UserChange userChanges[] = {
    { "IceWMTitleBarDragged12x4px", Kind::icewm, laptop, {}, 13, narrowerThenDragged<4> },
    { "IceWMTitleBarDragged24x2px", Kind::icewm, laptop, {}, 25, narrowerThenDragged<2> },
    { "IceWMCornerDragged12x4px", Kind::icewm, laptop, {}, 12, cornerDragged },
    { "IceWMMovedToTheLeftEdge", Kind::icewm, laptop, {}, 1, movedToTheLeftEdge },
    { "IceWMMovedToTheTopLeftCorner", Kind::icewm, laptop, {}, 1, movedToTheTopLeftCorner },
    { "IceWMNudged3px", Kind::icewm, laptop, {}, 1, nudged },
    { "IceWMMadeTallerByABorder", Kind::icewm, laptop, {}, 1, tallerByABorder, true },
    { "MetacityTitleBarDragged12x4px", Kind::metacity, laptop, {}, 13, narrowerThenDragged<4> },
    { "MetacityTitleBarDragged24x2px", Kind::metacity, laptop, {}, 25, narrowerThenDragged<2> },
    { "MetacityCornerDragged12x4px", Kind::metacity, laptop, {}, 12, cornerDragged },
    { "MetacityMovedToTheLeftEdge", Kind::metacity, laptop, {}, 1, movedToTheLeftEdge },
    { "MetacityMovedToTheTopLeftCorner", Kind::metacity, laptop, {}, 1, movedToTheTopLeftCorner },
    { "MetacityAsTallAsTheWorkAreaThenMovedToTheLeftEdge", Kind::metacity, laptop, {}, 2,
      tallThen<movedToTheLeftEdge>, true },
    { "MetacityAsTallAsTheWorkAreaThenMovedToTheTopLeftCorner", Kind::metacity, laptop, {}, 2,
      tallThen<movedToTheTopLeftCorner>, true },
    { "MetacityNudged3px", Kind::metacity, laptop, {}, 1, nudged },
    { "Xfwm4TitleBarDragged12x4px", Kind::xfwm4, laptop, {}, 13, narrowerThenDragged<4> },
    { "Xfwm4TitleBarDragged24x2px", Kind::xfwm4, laptop, {}, 25, narrowerThenDragged<2> },
    { "Xfwm4CornerDragged12x4px", Kind::xfwm4, laptop, {}, 12, cornerDragged },
    { "Xfwm4MovedToTheLeftEdge", Kind::xfwm4, laptop, {}, 1, movedToTheLeftEdge },
    { "Xfwm4MovedToTheTopLeftCorner", Kind::xfwm4, laptop, {}, 1, movedToTheTopLeftCorner },
    { "Xfwm4Nudged3px", Kind::xfwm4, laptop, {}, 1, nudged },
    { "Xfwm4MadeTallerByABorder", Kind::xfwm4, laptop, {}, 1, tallerByABorder, true },
    { "MetacityAsWideAsTheWorkAreaThenDraggedDown", Kind::metacity, QSize(1920, 1080), QRect(200, 100, 1200, 700), 6,
      wideThenDraggedDown, true },
};

class StudioWindowFrameTheUserGave : public testing::TestWithParam<UserChange> {};

} // namespace

TEST_P(StudioWindowFrameTheUserGave, IsSavedMaximizedAndComesBackOnRestore)
{
    const UserChange row = GetParam();
    ProgramOnDesktop on;
    if (const auto missing = on.start(row.kind, row.screen)) {
        SKIP_MISSING_SERVICE() << *missing;
    }
    const X11WindowManager& manager = on.desktop.manager;
    ASSERT_TRUE(on.workArea.has_value());
    const QRect workArea = *on.workArea;
    TavrelAppProcess& app = *on.app;
    if (row.asked) {
        ASSERT_NO_FATAL_FAILURE(saveFrame(app, ReadStudioWindowController::encodeFrame(*row.asked, false)));
    }

    // The first window at the frame the program chose, however long a busy manager takes.
    Frame first;
    ASSERT_TRUE(comesUp(app, manager, &first, chosenFirstFrame(workArea, row.asked)))
        << describe(first) << " is not the first frame the program chose in " << describe(workArea) << "; "
        << said(app);
    const QRect firstContent = app.widgetGeometry(QStringLiteral("studioContentArea"));
    ASSERT_TRUE(firstContent.isValid()) << said(app);

    // Step by step, as a hand drags: each asked of the manager, and taken by the program (its
    // content moved and resized as the manager moved and resized the client) before the next.
    QRect now = first.client;
    std::string done;
    for (int i = 0; i < row.steps; ++i) {
        std::string seen;
        const auto given = givenThroughTheManager(app, manager, first, firstContent, now,
                                                  row.step(now, first, workArea), false, &seen);
        ASSERT_TRUE(given.has_value()) << "step " << i + 1 << ", " << seen;
        now = *given;
        done += " " + describe(now);
    }
    std::cout << "[ measured ] " << row.name << ": from " << describe(first) << " through" << done << std::endl;

    std::optional<QRect> restored;
    if (row.restoredFitted) {
        const QMargins& extents = first.extents;
        const int gap = ReadStudioWindowController::managedFrameGap;
        const QSize room = workArea.marginsRemoved(extents).size() - QSize(gap, gap);
        restored = ReadStudioWindowController::fittedFrame(QRect(now.topLeft(), now.size().boundedTo(room)), QSize(),
                                                           workArea, extents);
    }
    expectKeptThroughMaximize(app, manager, first.window, now, 300,
                              std::string(row.name) + " from " + describe(first) + " through" + done, restored);
}

INSTANTIATE_TEST_SUITE_P(Managers, StudioWindowFrameTheUserGave, testing::ValuesIn(userChanges),
                         [](const testing::TestParamInfo<UserChange>& info) { return std::string(info.param.name); });

namespace {

// A screen (1920x1080 unless asked) whose work area leaves 40 px at the bottom for a panel,
// under a stand-in manager that frames windows with a title bar of 30 px and borders of 4
// (written as it maps them), maximizes them into the work area and restores them
// (StandInWindowManager), and the program beside it.
struct StandInDesktop {
    static constexpr QMargins frame { 4, 30, 4, 4 };

    explicit StandInDesktop(const QSize& screen = QSize(1920, 1080))
        : screen(screen), workArea(0, 0, screen.width(), screen.height() - 40)
    {
    }

    const QSize screen;
    const QRect workArea;
    VirtualDisplay display;
    PrivateSessionBus bus;
    std::optional<StandInWindowManager> manager;
    std::optional<TavrelAppProcess> app;

    // Nothing once all run, else the reason to skip. The manager maximizes into the work area.
    std::optional<std::string> start(StandInWindowManager::Maximizing maximizing)
    {
        maximizing.workArea = workArea;
        if (const auto missing = startDisplayAndBus(display, bus, screen))
            return missing;
        manager.emplace(display.display(),
                        StandInWindowManager::Behaviour { StandInWindowManager::Check::present, true,
                                                          { uint32_t(frame.left()), uint32_t(frame.right()),
                                                            uint32_t(frame.top()), uint32_t(frame.bottom()) },
                                                          true, true },
                        maximizing);
        app.emplace(bus, display.display());
        return std::nullopt;
    }

    // Starts the program and waits until it shows its window (shows()).
    std::optional<StandInWindowManager::Mapped> comesUp(std::string* seen)
    {
        if (!manager->connected()) {
            *seen = "the stand-in manager did not take the screen";
            return std::nullopt;
        }
        if (!app->start() || !app->waitForWindow()) {
            *seen = said(*app);
            return std::nullopt;
        }
        return shows(seen);
    }

    // Asks the manager to maximize `window` and waits until the program has its frame
    // filling the work area; false, with what was seen in `seen`, when it never does.
    bool maximizes(quint32 window, std::string* seen)
    {
        QRect shown;
        const bool maximized = X11WindowManager::setMaximized(display.display(), window, true)
            && TavrelAppProcess::waitFor([&] {
                   shown = app->windowFrame();
                   return shown == workArea;
               });
        *seen = "maximized in " + describe(workArea) + ", the program has " + describe(shown) + "; " + said(*app);
        return maximized;
    }

    // The program's window as the X server has it, once the program has taken its client
    // area: its client `where` holds of (anywhere, where none is given) with the manager's
    // frame around it, as the manager framed it in no state. None when the program ends or
    // never gets there.
    // What was seen last is left in `seen`.
    std::optional<StandInWindowManager::Mapped> shows(std::string* seen, const std::function<bool(const QRect&)>& where = {})
    {
        std::optional<StandInWindowManager::Mapped> mapped;
        QRect shown;
        const bool there = TavrelAppProcess::waitFor([&] {
            mapped = StandInWindowManager::mappedWindowOf(display.display(), app->process().processId());
            // The content under the menu bar, as the program has it: across the client's
            // width, down to its bottom.
            shown = app->widgetGeometry(QStringLiteral("studioContentArea"));
            return app->process().state() != QProcess::Running
                || (mapped && mapped->extents == frame && (!where || where(mapped->geometry))
                    && shown.left() == mapped->geometry.left() && shown.width() == mapped->geometry.width()
                    && shown.bottom() == mapped->geometry.bottom());
        });
        *seen = (mapped ? "mapped at " + describe(mapped->geometry) + (mapped->extents ? " with extents" : " without extents")
                        : std::string("not mapped"))
            + ", the program has its content at " + describe(shown) + "; " + said(*app);
        return there && app->process().state() == QProcess::Running ? mapped : std::nullopt;
    }
};

} // namespace

namespace {

// A manager's geometry before its state, and the client area it gives in the work area from
// the window's frame before (StandInWindowManager::Maximizing::geometryFirst).
struct GeometryBeforeState {
    const char* name;
    StandInWindowManager::Maximizing::GeometryFirst kind;
    QRect (*client)(const QRect& before, const QRect& workArea);
};

void PrintTo(const GeometryBeforeState& row, std::ostream* out)
{
    *out << row.name;
}

const GeometryBeforeState geometriesBeforeState[] = {
    { "MaximizedAsIceWM", StandInWindowManager::Maximizing::GeometryFirst::maximizedAsIceWM,
      [](const QRect&, const QRect& area) {
          const QMargins& frame = StandInDesktop::frame;
          return area.adjusted(0, frame.top() - frame.left(), 0, 0);
      } },
    { "WidthFilledInPlace", StandInWindowManager::Maximizing::GeometryFirst::widthFilledInPlace,
      [](const QRect& before, const QRect& area) {
          const QMargins& frame = StandInDesktop::frame;
          return QRect(before.topLeft(), QSize(area.width() - frame.left() - frame.right(), before.height()));
      } },
};

class StudioWindowQuitBetweenTheManagersGeometryAndItsState : public testing::TestWithParam<GeometryBeforeState> {};

} // namespace

// Maximized by a manager that gives the window a geometry on the way there before it writes
// the state (IceWM's maximized geometry, its borders past the work area's edges; fluxbox's
// width filled, as it reaches the client: the new size where the window is), and quit once
// the program has that geometry and before the state comes: the quit saves the frame the user
// left, plain, as the server last said.
TEST_P(StudioWindowQuitBetweenTheManagersGeometryAndItsState, SavesTheUsersFramePlain)
{
    const GeometryBeforeState row = GetParam();
    StandInDesktop on;
    StandInWindowManager::Maximizing maximizing;
    maximizing.geometryFirst = row.kind;
    maximizing.stateAfterGeometryMs = 600000;
    if (const auto missing = on.start(maximizing)) {
        SKIP_MISSING_SERVICE() << *missing;
    }
    TavrelAppProcess& app = *on.app;
    std::string seen;
    const auto first = on.comesUp(&seen);
    ASSERT_TRUE(first.has_value()) << seen;
    const QRect user = first->geometry;

    ASSERT_TRUE(X11WindowManager::setMaximized(on.display.display(), first->window, true));
    const QRect given = row.client(user, on.workArea);
    ASSERT_TRUE(on.shows(&seen, [&](const QRect& client) { return client == given; })) << seen;
    const auto quit = app.terminate();
    ASSERT_TRUE(quit && *quit == 0) << said(app);
    EXPECT_EQ(text(savedFrameOf(app)), text(ReadStudioWindowController::encodeFrame(user, false)))
        << "given " << describe(given) << " from " << describe(user);
}

INSTANTIATE_TEST_SUITE_P(Managers, StudioWindowQuitBetweenTheManagersGeometryAndItsState,
                         testing::ValuesIn(geometriesBeforeState),
                         [](const testing::TestParamInfo<GeometryBeforeState>& info) { return std::string(info.param.name); });

// Restored by the manager in a way the program does not take (the state deleted: Qt keeps the
// window maximized), its frame given back: the quit saves that frame plain, as the server last
// said.
TEST(StudioWindowQuitRightAfterTheManager, RestoredSavesTheFramePlain)
{
    StandInDesktop on;
    StandInWindowManager::Maximizing maximizing;
    maximizing.restoreDeletesState = true;
    if (const auto missing = on.start(maximizing)) {
        SKIP_MISSING_SERVICE() << *missing;
    }
    TavrelAppProcess& app = *on.app;
    std::string seen;
    const auto first = on.comesUp(&seen);
    ASSERT_TRUE(first.has_value()) << seen;
    const QRect user = first->geometry;

    ASSERT_TRUE(on.maximizes(first->window, &seen)) << seen;
    ASSERT_TRUE(X11WindowManager::setMaximized(on.display.display(), first->window, false));
    ASSERT_TRUE(on.shows(&seen, [&](const QRect& client) { return client == user; })) << seen;
    const auto quit = app.terminate();
    ASSERT_TRUE(quit && *quit == 0) << said(app);
    EXPECT_EQ(text(savedFrameOf(app)), text(ReadStudioWindowController::encodeFrame(user, false)))
        << "restored to " << describe(user);
}

// On a 1366x768 screen (its work area 728 px tall: the window's least size is bounded by the
// room its frame leaves), maximized by a manager that draws no frame around a maximized
// window, and restored by one that tells the restored window's frame only 60 ms after the
// program has asked for its first size since (after its layout took the room it saw without a
// frame, between the restored window's two fits): the window ends with its whole frame inside
// the work area, its least size counted with the frame the manager tells by then.
TEST(StudioWindowRestoredByAManagerTellingTheFrameBetweenTheFits, ItsWholeFrameEndsInsideTheWorkArea)
{
    StandInDesktop on(QSize(1366, 768));
    StandInWindowManager::Maximizing maximizing;
    maximizing.extentsAfterFirstRequestMs = 60;
    if (const auto missing = on.start(maximizing)) {
        SKIP_MISSING_SERVICE() << *missing;
    }
    TavrelAppProcess& app = *on.app;
    std::string seen;
    const auto first = on.comesUp(&seen);
    ASSERT_TRUE(first.has_value()) << seen;

    ASSERT_TRUE(on.maximizes(first->window, &seen)) << seen;
    ASSERT_TRUE(X11WindowManager::setMaximized(on.display.display(), first->window, false));
    const QMargins& frame = StandInDesktop::frame;
    std::optional<StandInWindowManager::Mapped> restored;
    EXPECT_TRUE(TavrelAppProcess::waitFor([&] {
        restored = StandInWindowManager::mappedWindowOf(on.display.display(), app.process().processId());
        return restored && restored->extents == frame && restored->geometry != on.workArea
            && on.workArea.contains(restored->geometry.marginsAdded(frame));
    })) << "restored at " << (restored ? describe(restored->geometry) : std::string("none")) << " from "
        << describe(first->geometry) << ", its frame not inside " << describe(on.workArea) << "; " << said(app);
    const auto quit = app.terminate();
    ASSERT_TRUE(quit && *quit == 0) << said(app);
}

