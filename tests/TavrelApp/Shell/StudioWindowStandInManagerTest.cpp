// The built program's studio window on Xvfb under a stand-in window manager of the test's own
// (it lists the frame extents request, maps the windows that ask and configures them as they
// ask, drawing no frame), which tells frames no manager draws, or none before the window maps:
// - answered with extents that leave the window no room on the screen (30,000 px on every
//   side; exactly half the screen on every side), the window is mapped (as the X server has
//   it) inside the screen, its quit saves a frame, and the next start from that frame maps
//   the window inside the screen again;
// - where the manager tells its frame only as it maps the window, the window is mapped with
//   room for that frame already: its whole frame lies inside the screen from the moment it
//   maps;
// - where the manager writes a restored window's extents only a moment after it gave the
//   window its size back (none around it while maximized), a window its user put with its
//   client against the work area's corner, its title bar and borders past it, is maximized
//   and restored there with its whole frame inside the work area;
// - where the manager ends at the window's map request (the request lost with it), the window
//   the program shows is mapped all the same within a bound, stays so at a second launch,
//   and a window manager started then (openbox) manages it;
// - where the manager lets the window's first map request go unanswered, a second launch
//   (which asks the running program to show its window) has it mapped;
// - where the manager, too busy to run while the window is placed and mapped on a first start,
//   answers the frame extents request late (moving the window from where it was made, as
//   openbox does) and ends before it handles the window's placement, the window is mapped at
//   the place and size the program gave it: centred at its default size.
#include "MissingService.h"
#include "ReadStudioWindowController.h"
#include "StandInWindowManager.h"
#include "TavrelAppProcess.h"
#include "VirtualDisplay.h"
#include "X11WindowManager.h"

#include <QElapsedTimer>
#include <QSettings>

#include <gtest/gtest.h>

#include <functional>
#include <iostream>

namespace {

std::string describe(const QRect& r)
{
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x"
        + std::to_string(r.height());
}

std::string said(TavrelAppProcess& app)
{
    return "exit " + std::to_string(app.process().exitCode()) + "; program: "
        + app.process().readAll().right(3000).toStdString();
}

QString savedFrameOf(const TavrelAppProcess& app)
{
    QSettings settings(app.home() + QStringLiteral("/config/Korvahn/Tavrel.conf"), QSettings::IniFormat);
    return settings.value(QString::fromLatin1(ReadStudioWindowController::frameAutosaveName)).toString();
}

// Starts the program and waits until the X server has its window mapped inside `screen`;
// the window last seen mapped is left in `mapped`. False when the program does not say its
// window is shown, or the server never has it mapped inside the screen.
bool mapsInside(TavrelAppProcess& app, const QString& display, const QSize& screen,
                std::optional<StandInWindowManager::Mapped>* mapped)
{
    if (!app.start() || !app.waitForWindow())
        return false;
    return TavrelAppProcess::waitFor([&] {
        *mapped = StandInWindowManager::mappedWindowOf(display, app.process().processId());
        return *mapped && !(*mapped)->geometry.isEmpty() && QRect(QPoint(0, 0), screen).contains((*mapped)->geometry);
    });
}

struct Answer {
    const char* name;
    QSize screen;
    // Left, right, top, bottom, as _NET_FRAME_EXTENTS has them.
    QList<uint32_t> extents;
};

void PrintTo(const Answer& answer, std::ostream* out)
{
    *out << answer.name;
}

const Answer answers[] = {
    { "ThirtyThousandOnEverySideOn1366x768", QSize(1366, 768), { 30000, 30000, 30000, 30000 } },
    { "HalfTheScreenOnEverySideOn1366x768", QSize(1366, 768), { 683, 683, 384, 384 } },
    { "HalfTheScreenOnEverySideOn1024x768", QSize(1024, 768), { 512, 512, 384, 384 } },
};

class StudioWindowUnderAManagerLeavingNoRoom : public testing::TestWithParam<Answer> {};

} // namespace

TEST_P(StudioWindowUnderAManagerLeavingNoRoom, TheWindowMapsInsideTheScreenAndItsQuitSavesAFrame)
{
    const Answer answer = GetParam();
    VirtualDisplay display;
    PrivateSessionBus bus;
    if (const auto missing = startDisplayAndBus(display, bus, answer.screen)) {
        SKIP_MISSING_SERVICE() << *missing;
    }
    StandInWindowManager manager(display.display(),
                                 { StandInWindowManager::Check::present, true, answer.extents, true, true });
    ASSERT_TRUE(manager.connected());
    TavrelAppProcess app(bus, display.display());

    std::optional<StandInWindowManager::Mapped> first;
    EXPECT_TRUE(mapsInside(app, display.display(), answer.screen, &first))
        << (first ? "mapped at " + describe(first->geometry) : std::string("never mapped")) << "; " << said(app);
    auto quit = app.terminate();
    ASSERT_TRUE(quit && *quit == 0) << said(app);
    const QString saved = savedFrameOf(app);
    const auto frame = ReadStudioWindowController::decodeFrame(saved);
    ASSERT_TRUE(frame.has_value()) << "the quit saved \"" << saved.toStdString() << "\"";
    EXPECT_TRUE(QRect(QPoint(0, 0), answer.screen).contains(*frame)) << saved.toStdString();

    std::optional<StandInWindowManager::Mapped> second;
    EXPECT_TRUE(mapsInside(app, display.display(), answer.screen, &second))
        << "from the saved \"" << saved.toStdString() << "\": "
        << (second ? "mapped at " + describe(second->geometry) : std::string("never mapped")) << "; " << said(app);
    quit = app.terminate();
    ASSERT_TRUE(quit && *quit == 0) << said(app);
}

INSTANTIATE_TEST_SUITE_P(Answers, StudioWindowUnderAManagerLeavingNoRoom, testing::ValuesIn(answers),
                         [](const testing::TestParamInfo<Answer>& info) { return std::string(info.param.name); });

// A manager that lists the request and tells its frame (a title bar of 30 px, borders of 4)
// only as it maps the window: the window waits for no answer, and is mapped where its whole
// frame, once drawn, lies inside the screen (room was kept for it), at a first start on a
// wide and on a 4:3 screen.
TEST(StudioWindowUnderASilentManager, TheWindowMapsWithRoomForTheFrameItIsGivenThen)
{
    for (const QSize screen : { QSize(1366, 768), QSize(1024, 768) }) {
        SCOPED_TRACE(std::to_string(screen.width()) + "x" + std::to_string(screen.height()));
        VirtualDisplay display;
        PrivateSessionBus bus;
        if (const auto missing = startDisplayAndBus(display, bus, screen)) {
            SKIP_MISSING_SERVICE() << *missing;
        }
        const QMargins frame(4, 30, 4, 4);
        StandInWindowManager manager(display.display(), { StandInWindowManager::Check::present, true,
                                                          { uint32_t(frame.left()), uint32_t(frame.right()),
                                                            uint32_t(frame.top()), uint32_t(frame.bottom()) },
                                                          true, false });
        ASSERT_TRUE(manager.connected());
        TavrelAppProcess app(bus, display.display());
        std::optional<StandInWindowManager::Mapped> mapped;
        ASSERT_TRUE(mapsInside(app, display.display(), screen, &mapped)) << said(app);
        const auto whenMapped = manager.geometryWhenMapped(mapped->window);
        ASSERT_TRUE(whenMapped.has_value()) << "the manager did not map the window";
        std::cout << "[ measured ] " << screen.width() << "x" << screen.height() << ": mapped at "
                  << describe(*whenMapped) << std::endl;
        EXPECT_TRUE(QRect(QPoint(0, 0), screen).contains(whenMapped->marginsAdded(frame)))
            << "mapped at " << describe(*whenMapped) << ", its frame " << describe(whenMapped->marginsAdded(frame));
        const auto quit = app.terminate();
        ASSERT_TRUE(quit && *quit == 0) << said(app);
    }
}

// A manager that maximizes a window into the work area (a panel of 40 px below it) with no
// frame around it, and restores it as openbox does: the window's geometry first, its frame
// extents (a title bar of 30 px, borders of 4) only 100 ms later. The user moved the window so
// that its client touches the work area's bottom-right corner (its frame past it); maximized
// and restored, the window ends with its whole frame inside the work area.
TEST(StudioWindowUnderAManagerTellingTheFrameLate, RestoredItsWholeFrameEndsInsideTheWorkArea)
{
    const QSize screen(1366, 768);
    const QRect workArea(0, 0, 1366, 728);
    VirtualDisplay display;
    PrivateSessionBus bus;
    if (const auto missing = startDisplayAndBus(display, bus, screen)) {
        SKIP_MISSING_SERVICE() << *missing;
    }
    const QMargins frame(4, 30, 4, 4);
    StandInWindowManager::Maximizing maximizing;
    maximizing.workArea = workArea;
    maximizing.extentsAfterRestoreMs = 100;
    StandInWindowManager manager(display.display(),
                                 { StandInWindowManager::Check::present, true,
                                   { uint32_t(frame.left()), uint32_t(frame.right()), uint32_t(frame.top()),
                                     uint32_t(frame.bottom()) },
                                   true, true },
                                 maximizing);
    ASSERT_TRUE(manager.connected());
    TavrelAppProcess app(bus, display.display());
    std::optional<StandInWindowManager::Mapped> mapped;
    ASSERT_TRUE(mapsInside(app, display.display(), screen, &mapped)) << said(app);
    const quint32 window = mapped->window;
    const auto now = [&] { return StandInWindowManager::mappedWindowOf(display.display(), app.process().processId()); };

    // Moved by its user, as the program has it: its client fits the work area, its frame not.
    const QRect moved(workArea.bottomRight() - QPoint(mapped->geometry.width() - 1, mapped->geometry.height() - 1),
                      mapped->geometry.size());
    ASSERT_FALSE(workArea.contains(moved.marginsAdded(frame))) << describe(moved);
    ASSERT_TRUE(StandInWindowManager::askMove(display.display(), window, moved.topLeft()));
    QRect shown;
    ASSERT_TRUE(TavrelAppProcess::waitFor([&] {
        shown = app.windowFrame();
        return shown == moved.marginsAdded(frame);
    })) << "moved to " << describe(moved) << ", the program has " << describe(shown) << "; " << said(app);

    // Maximized, as the program has it: the manager wrote the state before the size, so the
    // program took the state before the restore below is asked.
    ASSERT_TRUE(X11WindowManager::setMaximized(display.display(), window, true));
    ASSERT_TRUE(TavrelAppProcess::waitFor([&] {
        shown = app.windowFrame();
        return shown.contains(workArea);
    })) << "maximized in " << describe(workArea) << ", the program has " << describe(shown) << "; " << said(app);

    // Restored: the client no longer fills the work area and has its extents again.
    ASSERT_TRUE(X11WindowManager::setMaximized(display.display(), window, false));
    std::optional<StandInWindowManager::Mapped> restored;
    EXPECT_TRUE(TavrelAppProcess::waitFor([&] {
        restored = now();
        return restored && restored->geometry != workArea && restored->extents == frame
            && workArea.contains(restored->geometry.marginsAdded(frame));
    })) << "restored at " << (restored ? describe(restored->geometry) : std::string("none"))
        << ", its frame not inside " << describe(workArea) << "; " << said(app);
    std::cout << "[ measured ] restored at " << (restored ? describe(restored->geometry) : std::string("none"))
              << std::endl;
    const auto quit = app.terminate();
    ASSERT_TRUE(quit && *quit == 0) << said(app);
}

namespace {

// The bound within which a window whose map request was lost is mapped once the manager it
// went to has ended (the program looks a few times a second).
constexpr int mappedAfterTheEndMs = 15000;

// A stand-in manager of `onMap` on a screen of `size`, telling a title bar of 30 px and
// borders of 4 around the windows it maps, and the program for it; the reason to skip when
// a part is missing.
struct StandInDesktop {
    VirtualDisplay display;
    PrivateSessionBus bus;
    std::optional<StandInWindowManager> manager;
    std::optional<TavrelAppProcess> app;

    std::optional<std::string> start(const QSize& size, StandInWindowManager::Behaviour::OnMap onMap)
    {
        if (const auto missing = startDisplayAndBus(display, bus, size))
            return missing;
        StandInWindowManager::Behaviour behaviour { StandInWindowManager::Check::present, true, { 4, 4, 30, 4 }, true, true };
        behaviour.onMap = onMap;
        manager.emplace(display.display(), behaviour);
        app.emplace(bus, display.display());
        return std::nullopt;
    }

    std::optional<StandInWindowManager::Mapped> mapped()
    {
        return StandInWindowManager::mappedWindowOf(display.display(), app->process().processId());
    }

    // Starts the program and waits until it shows its window (as it says) and the manager has
    // had its map request (and, where it ends there, has ended).
    testing::AssertionResult showsTheWindow()
    {
        if (!manager->connected())
            return testing::AssertionFailure() << "the stand-in manager did not take the screen";
        if (!app->start() || !app->waitForWindow())
            return testing::AssertionFailure() << "the program shows no window; " << said(*app);
        if (!TavrelAppProcess::waitFor([this] { return manager->mapRequests() >= 1; }))
            return testing::AssertionFailure() << "the manager had no map request; " << said(*app);
        return testing::AssertionSuccess();
    }

    // Waits at most mappedAfterTheEndMs until the X server has the program's window mapped
    // (and `wanted` holds of it); the window last seen mapped is left in `seen`.
    bool mapsSoon(std::optional<StandInWindowManager::Mapped>* seen,
                  const std::function<bool(const StandInWindowManager::Mapped&)>& wanted = {})
    {
        return TavrelAppProcess::waitFor([&] {
            *seen = mapped();
            return *seen && (!wanted || wanted(**seen));
        }, mappedAfterTheEndMs);
    }
};

} // namespace

TEST(StudioWindowUnderAManagerEndingAtTheMap, TheWindowIsMappedAndANewManagerManagesIt)
{
    const QSize screen(1366, 768);
    StandInDesktop on;
    if (const auto missing = on.start(screen, StandInWindowManager::Behaviour::OnMap::ends)) {
        SKIP_MISSING_SERVICE() << *missing;
    }
    ASSERT_TRUE(on.showsTheWindow());
    TavrelAppProcess& app = *on.app;
    ASSERT_TRUE(on.manager->ended());

    QElapsedTimer sinceTheEnd;
    sinceTheEnd.start();
    std::optional<StandInWindowManager::Mapped> mapped;
    EXPECT_TRUE(on.mapsSoon(&mapped)) << "the window the program shows is not mapped " << mappedAfterTheEndMs
                                      << " ms after its manager ended; " << said(app);
    std::cout << "[ measured ] mapped " << sinceTheEnd.elapsed() << " ms after the manager ended" << std::endl;
    ASSERT_TRUE(mapped.has_value());
    EXPECT_TRUE(QRect(QPoint(0, 0), screen).contains(mapped->geometry)) << describe(mapped->geometry);

    // A second launch hands over and leaves the window on the screen.
    EXPECT_EQ(app.run(TavrelAppProcess::programPath(), {}), std::optional<int>(0));
    EXPECT_TRUE(on.mapped().has_value()) << "unmapped after a second launch; " << said(app);

    // A manager started now finds the window mapped and manages it.
    X11WindowManager openbox;
    if (!openbox.start(on.display.display())) {
        SKIP_MISSING_SERVICE() << openbox.lastError().toStdString();
    }
    std::optional<X11WindowManager::Frame> managed;
    EXPECT_TRUE(TavrelAppProcess::waitFor([&] {
        managed = openbox.frameOf(app.process().processId());
        return managed.has_value();
    })) << "openbox does not manage the window; " << said(app);
    const auto quit = app.terminate();
    ASSERT_TRUE(quit && *quit == 0) << said(app);
}

TEST(StudioWindowUnderAManagerLosingTheMap, ASecondLaunchHasTheWindowMapped)
{
    StandInDesktop on;
    if (const auto missing = on.start(QSize(1366, 768), StandInWindowManager::Behaviour::OnMap::dropsFirst)) {
        SKIP_MISSING_SERVICE() << *missing;
    }
    ASSERT_TRUE(on.showsTheWindow());
    TavrelAppProcess& app = *on.app;
    // The program says its window is shown, and the server has it unmapped.
    ASSERT_FALSE(on.mapped().has_value()) << "the manager mapped the window at its first request";

    EXPECT_EQ(app.run(TavrelAppProcess::programPath(), {}), std::optional<int>(0));
    std::optional<StandInWindowManager::Mapped> mapped;
    EXPECT_TRUE(on.mapsSoon(&mapped)) << "a second launch left the window unmapped; " << said(app);
    const auto quit = app.terminate();
    ASSERT_TRUE(quit && *quit == 0) << said(app);
}

TEST(StudioWindowUnderAManagerAnsweringLateAndEnding, TheFirstStartIsMappedWhereTheProgramPlacedIt)
{
    const QSize screen(1920, 1080);
    StandInDesktop on;
    if (const auto missing = on.start(screen, StandInWindowManager::Behaviour::OnMap::answersLateAndEnds)) {
        SKIP_MISSING_SERVICE() << *missing;
    }
    ASSERT_TRUE(on.showsTheWindow());
    TavrelAppProcess& app = *on.app;
    ASSERT_TRUE(on.manager->ended());
    ASSERT_EQ(on.manager->requests(), 1) << "the manager did not answer the frame extents request";

    // Centred at the default size, as under a manager that answers in time.
    const QRect placed(QPoint((screen.width() - ReadStudioWindowController::defaultWidth) / 2,
                              (screen.height() - ReadStudioWindowController::defaultHeight) / 2),
                       QSize(ReadStudioWindowController::defaultWidth, ReadStudioWindowController::defaultHeight));
    std::optional<StandInWindowManager::Mapped> mapped;
    EXPECT_TRUE(on.mapsSoon(&mapped, [&](const StandInWindowManager::Mapped& m) { return m.geometry == placed; }))
        << (mapped ? "mapped at " + describe(mapped->geometry) : std::string("never mapped")) << ", not at "
        << describe(placed) << "; " << said(app);
    const auto quit = app.terminate();
    ASSERT_TRUE(quit && *quit == 0) << said(app);
    EXPECT_EQ(savedFrameOf(app).toStdString(), ReadStudioWindowController::encodeFrame(placed, false).toStdString());
}