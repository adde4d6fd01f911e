// The studio window controller: the window is built on first use, keeps its instance
// across close and show, cannot shrink below its minimum, reopens at its saved frame, and
// fits (first, restored, or grown for the drawers) inside the screen's available area.
// Tests that need a screen of a given size run in a child process whose offscreen platform
// has that screen.
#include "ReadStudioWindowController.h"
#include "MainReadStudioView.h"
#include "MissingService.h"
#include "OffscreenScreen.h"
#include "PlimPaths.h"
#include "ReaderPaneView.h"
#include "StudioSampleLibrary.h"
#include "SuiteTestHelpers.h"
#include "TavrelAppProcess.h"
#include "UITestHelpers.h"
#include "WaylandCompositor.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace {

void forgetSavedFrame()
{
    auto defaults = PlimPaths::userDefaults();
    defaults->remove(QString::fromLatin1(ReadStudioWindowController::frameAutosaveName));
    defaults->sync();
}

void saveFrame(const QRect& frame)
{
    auto defaults = PlimPaths::userDefaults();
    defaults->setValue(QString::fromLatin1(ReadStudioWindowController::frameAutosaveName),
                       ReadStudioWindowController::encodeFrame(frame, false));
    defaults->sync();
}

// Runs ReadStudioWindowControllerOnScreen.DISABLED_<test> with the screens `screens`.
void expectOnScreens(const char* test, const QList<QRect>& screens)
{
    std::string where;
    for (const QRect& screen : screens)
        where += " " + describeRect(screen);
    SCOPED_TRACE(testing::Message() << test << " on" << where);
    const auto run = OffscreenScreen::runOnScreens(
        QStringLiteral("ReadStudioWindowControllerOnScreen.DISABLED_") + QString::fromLatin1(test), screens);
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains("[  PASSED  ] 1 test")) << run.output.toStdString();
}

// The same with one screen of `screen`.
void expectOnScreen(const char* test, const QRect& screen)
{
    expectOnScreens(test, { screen });
}

QRect availableArea()
{
    return QGuiApplication::primaryScreen()->availableGeometry();
}

const QSize minimumSize(ReadStudioWindowController::minimumWidth, ReadStudioWindowController::minimumHeight);

// The window's least size on a screen of `area`: its minimum, bounded by the room the area
// leaves inside the window's title bar and borders.
QSize minimumIn(const QWidget* window, const QRect& area)
{
    return minimumSize.boundedTo(area.size() - (window->frameGeometry().size() - window->size()));
}

// The window's whole frame lies inside `area`, or, when it is larger than the area, starts
// at the area's top-left corner; it is never smaller than its least size there.
void expectFitted(const QWidget* window, const QRect& area)
{
    const QRect frame = window->frameGeometry();
    EXPECT_GE(window->width(), minimumIn(window, area).width());
    EXPECT_GE(window->height(), minimumIn(window, area).height());
    EXPECT_GE(frame.left(), area.left()) << "starts left of the screen";
    EXPECT_GE(frame.top(), area.top()) << "starts above the screen";
    if (frame.width() <= area.width()) {
        EXPECT_LE(frame.right(), area.right());
    } else {
        EXPECT_EQ(frame.left(), area.left());
    }
    if (frame.height() <= area.height()) {
        EXPECT_LE(frame.bottom(), area.bottom());
    } else {
        EXPECT_EQ(frame.top(), area.top());
    }
}

// The sample library's window, shown at its first frame (none saved).
struct ShownSampleWindow {
    ShownSampleWindow() { controller.showWindow(); }
    bool forgotten = (forgetSavedFrame(), true); // before anything else is built
    StudioSampleSession session;
    ReadStudioWindowController controller { session.viewModel() };
    const QRect area = availableArea();
};

} // namespace

TEST(ReadStudioWindowController, BuildsTheWindowOnFirstShowCentredAtItsDefaultSize)
{
    expectOnScreen("BuildsTheWindowCentredAtItsDefaultSize", QRect(0, 0, 1920, 1080));
}

TEST(ReadStudioWindowControllerOnScreen, DISABLED_BuildsTheWindowCentredAtItsDefaultSize)
{
    forgetSavedFrame();
    StudioSampleSession session;
    ReadStudioWindowController controller(session.viewModel());
    EXPECT_EQ(controller.window(), nullptr);
    controller.showWindow();
    ReadStudioWindow* window = controller.window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Tavrel — by Korvahn"));
    EXPECT_EQ(window->size(), QSize(1280, 820));
    EXPECT_EQ(window->minimumSize(), QSize(1040, 680));
    EXPECT_NE(window->findChild<MainReadStudioView*>(), nullptr);
    const QRect screen = availableArea();
    // Centred (within the window frame's margins).
    EXPECT_LE((window->geometry().center() - screen.center()).manhattanLength(), 8);
    // The minimum holds.
    window->resize(600, 400);
    EXPECT_EQ(window->size(), QSize(1040, 680));
}

TEST(ReadStudioWindowController, ClosingHidesTheSameWindowAndShowingBringsItBack)
{
    StudioSampleSession session;
    ReadStudioWindowController controller(session.viewModel());
    controller.showWindow();
    QPointer<ReadStudioWindow> first = controller.window();
    EXPECT_TRUE(first->close());
    EXPECT_FALSE(first->isVisible());
    ASSERT_TRUE(first) << "closing must not destroy the window";
    controller.showWindow();
    EXPECT_EQ(controller.window(), first.data());
    EXPECT_TRUE(first->isVisible());
    // A minimised window is restored by the next show.
    first->showMinimized();
    controller.showWindow();
    EXPECT_FALSE(first->windowState() & Qt::WindowMinimized);
}

TEST(ReadStudioWindowController, ReopensAtTheSavedFrame)
{
    expectOnScreen("ReopensAtTheSavedFrame", QRect(0, 0, 1920, 1080));
}

TEST(ReadStudioWindowControllerOnScreen, DISABLED_ReopensAtTheSavedFrame)
{
    forgetSavedFrame();
    StudioSampleSession session;
    const QRect screen = availableArea();
    const QRect moved(screen.left() + 37, screen.top() + 23, 1111, 707);
    {
        ReadStudioWindowController controller(session.viewModel());
        controller.showWindow();
        controller.window()->setGeometry(moved);
        controller.window()->close(); // saves the frame
    }
    EXPECT_EQ(ReadStudioWindowController::savedFrame(), std::optional<QRect>(moved));
    ReadStudioWindowController again(session.viewModel());
    again.showWindow();
    EXPECT_EQ(again.window()->geometry(), moved);
}

TEST(ReadStudioWindowController, FrameTextRoundTripsAndRejectsNonsense)
{
    for (const QRect& frame : { QRect(0, 0, 1280, 820), QRect(-300, 40, 1040, 680), QRect(5, 6, 7, 8) }) {
        for (const bool maximized : { false, true }) {
            bool readMaximized = !maximized;
            EXPECT_EQ(ReadStudioWindowController::decodeFrame(ReadStudioWindowController::encodeFrame(frame, maximized),
                                                              &readMaximized),
                      std::optional<QRect>(frame));
            EXPECT_EQ(readMaximized, maximized);
        }
    }
    for (const char* text : { "", "1 2 3", "a b c d", "0 0 0 100", "0 0 100 -5", "0 0 999999 10", "1 2 3 4 5 6" })
        EXPECT_FALSE(ReadStudioWindowController::decodeFrame(QString::fromLatin1(text))) << text;

    // A frame left on a screen that is gone is not used: the window opens centred.
    auto defaults = PlimPaths::userDefaults();
    defaults->setValue(QString::fromLatin1(ReadStudioWindowController::frameAutosaveName),
                       QStringLiteral("50000 50000 1200 800"));
    defaults->sync();
    EXPECT_FALSE(ReadStudioWindowController::savedFrame());
    forgetSavedFrame();
}

// The first window is its default size where the screen has room for it, and otherwise as
// large as the screen's available area allows (never below its minimum), centred, and never
// above or left of the screen.
TEST(ReadStudioWindowController, TheFirstWindowFitsTheScreen)
{
    for (const QRect& screen : { QRect(0, 0, 1280, 800), QRect(0, 0, 1040, 760), QRect(0, 0, 1366, 768),
                                 QRect(300, 40, 1280, 800), QRect(0, 0, 800, 600) })
        expectOnScreen("FirstWindowFitsItsScreen", screen);
}

TEST(ReadStudioWindowControllerOnScreen, DISABLED_FirstWindowFitsItsScreen)
{
    forgetSavedFrame();
    StudioSampleSession session;
    ReadStudioWindowController controller(session.viewModel());
    controller.showWindow();
    ReadStudioWindow* window = controller.window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    const QRect area = availableArea();
    // The room the area leaves for the window inside its title bar and borders.
    const QSize room = area.size() - (window->frameGeometry().size() - window->size());
    const QSize expected = QSize(ReadStudioWindowController::defaultWidth, ReadStudioWindowController::defaultHeight)
                               .boundedTo(room)
                               .expandedTo(minimumSize.boundedTo(room));
    EXPECT_EQ(window->size(), expected);
    expectFitted(window, area);
    // A screen smaller than the window's least size holds the whole window.
    EXPECT_TRUE(area.contains(window->frameGeometry()));
    if (expected.width() <= room.width() && expected.height() <= room.height()) {
        EXPECT_LE(std::abs(window->frameGeometry().center().x() - area.center().x()), 2);
        EXPECT_LE(std::abs(window->frameGeometry().center().y() - area.center().y()), 2);
    }
}

// A saved frame that no longer fits the screen (left partly outside it, or saved on a
// larger screen) is pulled inside when the window is built again; one that fits is kept.
TEST(ReadStudioWindowController, ARestoredFrameIsPulledInsideTheScreen)
{
    for (const QRect& screen : { QRect(0, 0, 1280, 800), QRect(0, 0, 1040, 760), QRect(200, 30, 1366, 768) })
        expectOnScreen("RestoredFramesArePulledInside", screen);
}

TEST(ReadStudioWindowControllerOnScreen, DISABLED_RestoredFramesArePulledInside)
{
    StudioSampleSession session;
    const QRect area = availableArea();
    struct Case {
        const char* name;
        QRect saved;
    };
    const QList<Case> cases {
        { "past the right and bottom edges", QRect(area.right() - 400, area.bottom() - 300, 1040, 680) },
        { "above and left of the screen", QRect(area.left() - 150, area.top() - 60, 1040, 680) },
        { "from a larger screen", QRect(area.left() + 10, area.top() + 10, area.width() + 300, area.height() + 200) },
        { "above the screen at the default size", QRect(area.left(), area.top() - 10, 1280, 820) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        saveFrame(c.saved);
        ReadStudioWindowController controller(session.viewModel());
        controller.showWindow();
        ReadStudioWindow* window = controller.window();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        expectFitted(window, area);
        const QSize room = area.size() - (window->frameGeometry().size() - window->size());
        EXPECT_EQ(window->size(), c.saved.size().boundedTo(room).expandedTo(minimumSize.boundedTo(room)));
        window->hide();
    }
    // One that fits stays where it was saved.
    const QRect inside(area.left() + 5, area.top() + 7, minimumSize.width(), minimumSize.height());
    if (area.contains(inside)) {
        saveFrame(inside);
        ReadStudioWindowController controller(session.viewModel());
        controller.showWindow();
        EXPECT_EQ(controller.window()->geometry(), inside);
    }
}

// Both drawers need more than the narrowest window has beside the columns: the window's
// minimum grows to what they need, the window grows with it, and moves back left so that
// it stays on its screen.
TEST(ReadStudioWindowController, AWindowGrownForBothDrawersStaysOnItsScreen)
{
    expectOnScreen("AWindowGrownForBothDrawersStaysOnItsScreen", QRect(0, 0, 1600, 900));
}

TEST(ReadStudioWindowControllerOnScreen, DISABLED_AWindowGrownForBothDrawersStaysOnItsScreen)
{
    ShownSampleWindow shown;
    ReadStudioViewModel& vm = shown.session.viewModel();
    ReadStudioWindow* window = shown.controller.window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    // At the screen's right edge, at the narrowest width.
    window->setGeometry(shown.area.right() + 1 - minimumSize.width(), shown.area.top() + 20, minimumSize.width(), 700);
    ASSERT_TRUE(SuiteTestHelpers::waitUntil([&] { return window->width() == minimumSize.width(); }));
    vm.setSidebarSelection(ReadSidebarSelection::smart(SmartViewKind::allItems));
    vm.selectItem(shown.session.contents().feedArticleID);
    vm.setShowHighlightsDrawer(true);
    vm.setShowAIDrawer(true);
    auto* view = window->findChild<MainReadStudioView*>();
    ASSERT_TRUE(view);
    const int pane = ReaderPaneView::columnMinimumWidth + ReaderPaneView::highlightsMinimumWidth
        + ReaderPaneView::aiMinimumWidth + 2;
    ASSERT_TRUE(SuiteTestHelpers::waitUntil([&] {
        return window->minimumWidth() > minimumSize.width() && window->width() == window->minimumWidth()
            && view->readerPane()->width() >= pane && window->frameGeometry().right() <= shown.area.right();
    })) << "window " << window->width() << " (minimum " << window->minimumWidth() << ") at " << window->x()
        << ", reader " << view->readerPane()->width();
    expectFitted(window, shown.area);
    EXPECT_EQ(window->frameGeometry().right(), shown.area.right());
}

// On a screen with no room for the window to grow for its drawers, the sidebar and then
// the item stream fold away while the drawers need the room: the window stays on the
// screen and every drawer is whole inside it. They come back when the drawers close.
// Clicked from the toolbar: Highlights, then AI, then both closed again.
TEST(ReadStudioWindowController, OnASmallScreenTheColumnsFoldForTheDrawers)
{
    for (const QRect& screen : { QRect(0, 0, 1040, 760), QRect(0, 0, 1280, 800) })
        expectOnScreen("ColumnsFoldForTheDrawers", screen);
}

TEST(ReadStudioWindowControllerOnScreen, DISABLED_ColumnsFoldForTheDrawers)
{
    ShownSampleWindow shown;
    ReadStudioViewModel& vm = shown.session.viewModel();
    ReadStudioWindow* window = shown.controller.window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    vm.setSidebarSelection(ReadSidebarSelection::smart(SmartViewKind::allItems));
    vm.selectItem(shown.session.contents().feedArticleID);
    auto* view = window->findChild<MainReadStudioView*>();
    ASSERT_TRUE(view);
    auto* highlightsButton = window->findChild<QWidget*>(QStringLiteral("toolbarHighlights"));
    auto* aiButton = window->findChild<QWidget*>(QStringLiteral("toolbarAI"));
    auto* sidebar = window->findChild<QWidget*>(QStringLiteral("ReadSidebarView"));
    auto* stream = window->findChild<QWidget*>(QStringLiteral("ReadItemStreamView"));
    ASSERT_TRUE(highlightsButton && aiButton && sidebar && stream);
    // Laid out whole inside the studio (which scrolls where the window is narrower than it).
    const auto whole = [&](const char* name) {
        const auto* widget = window->findChild<QWidget*>(QString::fromLatin1(name));
        return widget && widget->isVisibleTo(window) && widget->width() > 0
            && view->rect().contains(QRect(widget->mapTo(view, QPoint(0, 0)), widget->size()));
    };
    // Inside the screen, or (a window frame wider than a screen of the minimum's width) at
    // its left edge.
    const auto inside = [&] {
        const QRect frame = window->frameGeometry();
        return frame.left() >= shown.area.left()
            && (frame.right() <= shown.area.right() || (frame.left() == shown.area.left() && window->width() == minimumSize.width()));
    };
    const auto settled = [&](const std::function<bool()>& condition) {
        return SuiteTestHelpers::waitUntil([&] {
            return condition() && inside() && window->width() >= window->minimumWidth();
        });
    };
    const auto describe = [&] {
        return testing::Message() << "window " << window->geometry().x() << "+" << window->width() << " (minimum "
                                  << window->minimumWidth() << "), sidebar " << sidebar->isVisible() << ", stream "
                                  << stream->isVisible() << ", reader " << view->readerPane()->width();
    };

    QTest::mouseClick(highlightsButton, Qt::LeftButton);
    ASSERT_TRUE(settled([&] { return vm.showHighlightsDrawer() && whole("ReaderHighlightsDrawer"); })) << describe();
    QTest::mouseClick(window->findChild<QWidget*>(QStringLiteral("toolbarAI")), Qt::LeftButton);
    ASSERT_TRUE(settled([&] {
        return vm.showAIDrawer() && whole("ReaderHighlightsDrawer") && whole("ReaderAIDrawer") && whole("readerColumn");
    })) << describe();
    EXPECT_FALSE(sidebar->isVisible()) << "no room for the sidebar beside both drawers";
    EXPECT_GE(window->findChild<QWidget*>(QStringLiteral("readerColumn"))->width(), ReaderPaneView::columnMinimumWidth);
    EXPECT_GE(window->findChild<QWidget*>(QStringLiteral("ReaderAIDrawer"))->width(), ReaderPaneView::aiMinimumWidth);
    expectFitted(window, shown.area);

    QTest::mouseClick(window->findChild<QWidget*>(QStringLiteral("toolbarAI")), Qt::LeftButton);
    QTest::mouseClick(window->findChild<QWidget*>(QStringLiteral("toolbarHighlights")), Qt::LeftButton);
    ASSERT_TRUE(settled([&] {
        return !vm.showAIDrawer() && !vm.showHighlightsDrawer() && sidebar->isVisible() && stream->isVisible()
            && whole("readerColumn");
    })) << describe();
    EXPECT_EQ(window->minimumWidth(), minimumIn(window, shown.area).width());
    expectFitted(window, shown.area);
}

namespace {

// The studio window over the sample library, an article shown with both drawers open.
struct DrawersWindow {
    DrawersWindow()
    {
        window = shown.controller.window();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        vm().setSidebarSelection(ReadSidebarSelection::smart(SmartViewKind::allItems));
        vm().selectItem(shown.session.contents().feedArticleID);
        vm().setShowHighlightsDrawer(true);
        vm().setShowAIDrawer(true);
        view = window->findChild<MainReadStudioView*>();
        sidebar = window->findChild<QWidget*>(QStringLiteral("ReadSidebarView"));
        stream = window->findChild<QWidget*>(QStringLiteral("ReadItemStreamView"));
    }
    ReadStudioViewModel& vm() { return shown.session.viewModel(); }
    // Shown, and laid out whole inside the studio (which scrolls where the window is
    // narrower than it).
    bool whole(const char* name) const
    {
        const auto* widget = window->findChild<QWidget*>(QString::fromLatin1(name));
        return widget && view && widget->isVisibleTo(window) && widget->width() > 0
            && view->rect().contains(QRect(widget->mapTo(view, QPoint(0, 0)), widget->size()));
    }
    bool drawersWhole() const { return whole("ReaderHighlightsDrawer") && whole("ReaderAIDrawer") && whole("readerColumn"); }
    // The window's frame inside `area`, or (a frame wider than a screen of the minimum's
    // width) at its left edge.
    bool inside(const QRect& area) const
    {
        const QRect frame = window->frameGeometry();
        return area.contains(frame)
            || (frame.left() == area.left() && window->width() == minimumSize.width() && frame.top() >= area.top());
    }
    testing::Message describe() const
    {
        return testing::Message() << "window " << window->frameGeometry().x() << "+" << window->frameGeometry().width()
                                  << " (minimum " << window->minimumWidth() << ") on "
                                  << window->screen()->availableGeometry().x() << "+"
                                  << window->screen()->availableGeometry().width() << ", sidebar " << sidebar->isVisible()
                                  << ", stream " << stream->isVisible() << ", reader " << view->readerPane()->width();
    }

    ShownSampleWindow shown;
    ReadStudioWindow* window = nullptr;
    MainReadStudioView* view = nullptr;
    QWidget* sidebar = nullptr;
    QWidget* stream = nullptr;
};

} // namespace

// With both drawers open on a screen as wide as the window's minimum, the sidebar folds.
// Made wider than the screen, the window has room for every column again and they come
// back; made narrow again, they fold so that the window fits the screen with every drawer
// whole inside it.
TEST(ReadStudioWindowController, AResizeUnfoldsAndFoldsTheColumnsForTheDrawers)
{
    expectOnScreen("AResizeUnfoldsAndFoldsTheColumns", QRect(0, 0, 1040, 760));
}

TEST(ReadStudioWindowControllerOnScreen, DISABLED_AResizeUnfoldsAndFoldsTheColumns)
{
    DrawersWindow w;
    ASSERT_TRUE(w.view && w.sidebar && w.stream);
    ASSERT_TRUE(SuiteTestHelpers::waitUntil([&] { return w.drawersWhole() && !w.sidebar->isVisible() && w.inside(w.shown.area); }))
        << w.describe();

    w.window->resize(1700, w.window->height());
    ASSERT_TRUE(SuiteTestHelpers::waitUntil([&] {
        return w.window->width() == 1700 && w.sidebar->isVisible() && w.stream->isVisible() && w.drawersWhole();
    })) << w.describe();
    EXPECT_GE(w.view->readerPane()->width(), ReaderPaneView::columnMinimumWidth + ReaderPaneView::highlightsMinimumWidth
                                                 + ReaderPaneView::aiMinimumWidth + 2);

    w.window->resize(minimumSize.width(), w.window->height());
    ASSERT_TRUE(SuiteTestHelpers::waitUntil([&] {
        return !w.sidebar->isVisible() && w.drawersWhole() && w.inside(w.shown.area) && w.window->width() >= w.window->minimumWidth();
    })) << w.describe();
    expectFitted(w.window, w.shown.area);
}

// Moved to a smaller screen, the window with both drawers folds its sidebar and is brought
// inside that screen with every drawer whole; moved back to the larger one, the columns
// come back.
TEST(ReadStudioWindowController, MovedToAnotherScreenTheColumnsFollowItsRoom)
{
    expectOnScreens("ColumnsFollowTheScreen", { QRect(0, 0, 1920, 1080), QRect(1920, 0, 1040, 760) });
}

TEST(ReadStudioWindowControllerOnScreen, DISABLED_ColumnsFollowTheScreen)
{
    DrawersWindow w;
    ASSERT_TRUE(w.view && w.sidebar && w.stream);
    const QList<QScreen*> screens = QGuiApplication::screens();
    ASSERT_EQ(screens.size(), 2);
    QScreen* large = screens.at(0);
    QScreen* small = screens.at(1);
    ASSERT_EQ(w.window->screen(), large);
    ASSERT_TRUE(SuiteTestHelpers::waitUntil([&] {
        return w.drawersWhole() && w.sidebar->isVisible() && w.stream->isVisible() && w.inside(large->availableGeometry());
    })) << w.describe();
    ASSERT_GT(w.window->frameGeometry().width(), small->availableGeometry().width()) << "fits the small screen as it is";

    const auto moveTo = [&](QScreen* screen) {
        const QRect area = screen->availableGeometry();
        w.window->move(area.topLeft() + QPoint(20, 20));
        // Where the platform does not tell a window its new screen by its position, the
        // window is put on it as the desktop would.
        if (w.window->windowHandle()->screen() != screen)
            w.window->windowHandle()->setScreen(screen);
    };
    moveTo(small);
    ASSERT_TRUE(SuiteTestHelpers::waitUntil([&] {
        return w.window->screen() == small && !w.sidebar->isVisible() && w.drawersWhole()
            && w.inside(small->availableGeometry());
    })) << w.describe();
    expectFitted(w.window, small->availableGeometry());

    moveTo(large);
    ASSERT_TRUE(SuiteTestHelpers::waitUntil([&] {
        return w.window->screen() == large && w.sidebar->isVisible() && w.stream->isVisible() && w.drawersWhole()
            && w.inside(large->availableGeometry());
    })) << w.describe();
}

// A window maximized by its platform (Qt's own title bar on Wayland sets the state on the
// window handle, and the widget hears of it only once the compositor confirms) is the
// compositor's to size from that moment: handed to a smaller screen meanwhile, the program
// asks it for no other geometry (on Wayland a maximized window drawn at another size than
// the configured one ends the program).
TEST(ReadStudioWindowController, AWindowMaximizedByItsPlatformIsNotResizedByTheProgram)
{
    expectOnScreens("AWindowMaximizedByItsPlatformIsNotResized", { QRect(0, 0, 1920, 1080), QRect(1920, 0, 1040, 760) });
}

TEST(ReadStudioWindowControllerOnScreen, DISABLED_AWindowMaximizedByItsPlatformIsNotResized)
{
    ShownSampleWindow shown;
    ReadStudioWindow* window = shown.controller.window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    const QList<QScreen*> screens = QGuiApplication::screens();
    ASSERT_EQ(screens.size(), 2);
    ASSERT_EQ(window->screen(), screens.at(0));
    const QRect normal = window->geometry();
    ASSERT_GT(window->frameGeometry().width(), screens.at(1)->availableGeometry().width());

    window->windowHandle()->setWindowStates(Qt::WindowMaximized);
    window->windowHandle()->setScreen(screens.at(1));
    EXPECT_EQ(window->geometry(), normal) << "asked for " << describeRect(window->geometry());
    ASSERT_TRUE(SuiteTestHelpers::waitUntil([&] { return window->isMaximized(); }));
}

namespace {

// The part of `widget` the window shows: its rectangle in the window's coordinates, cut by
// every widget it lies in (a scrolled area shows only what lies in its viewport).
QRect shownPart(const QWidget* widget)
{
    const QWidget* window = widget->window();
    QRect shown(widget->mapTo(window, QPoint(0, 0)), widget->size());
    for (const QWidget* outer = widget->parentWidget(); outer; outer = outer->parentWidget())
        shown &= QRect(outer->mapTo(window, QPoint(0, 0)), outer->size());
    return shown;
}

// Whether the whole of `widget` is in sight, once every scroll area it lies in has been
// scrolled to it as far as it goes, innermost first.
bool reachedByScrolling(QWidget* widget)
{
    for (QWidget* outer = widget->parentWidget(); outer; outer = outer->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(outer))
            area->ensureWidgetVisible(widget, 0, 0);
    return shownPart(widget).size() == widget->size();
}

} // namespace

// On a screen smaller than the window's least size (a 1024x768 screen, a 1280x720 one less
// its panel, an 800x600 and a 1024x600 one), the window's minimum is what the screen holds
// and the whole window lies on it; the columns fold where they need to, and the rest
// scrolls: with an article read aloud, the read-aloud bar and the sidebar's import button
// are inside the window, on the screens that hold the columns' height in sight without
// scrolling, on lower ones brought wholly into sight by scrolling (never cut off), while
// the window keeps its frame.
TEST(ReadStudioWindowController, OnASmallScreenTheWholeWindowAndItsBottomControlsFit)
{
    for (const QRect& screen : { QRect(0, 0, 1024, 768), QRect(0, 0, 1280, 656), QRect(0, 0, 800, 600),
                                 QRect(0, 0, 1024, 600) })
        expectOnScreen("TheWholeWindowFitsASmallScreen", screen);
}

TEST(ReadStudioWindowControllerOnScreen, DISABLED_TheWholeWindowFitsASmallScreen)
{
    ShownSampleWindow shown;
    ReadStudioViewModel& vm = shown.session.viewModel();
    ReadStudioWindow* window = shown.controller.window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    vm.setSidebarSelection(ReadSidebarSelection::smart(SmartViewKind::allItems));
    vm.selectItem(shown.session.contents().feedArticleID);
    vm.setShowAudioTransportBar(true);
    const auto shownWidget = [&](const char* name) {
        auto* widget = window->findChild<QWidget*>(QString::fromLatin1(name));
        return widget && widget->isVisible() ? widget : nullptr;
    };
    ASSERT_TRUE(SuiteTestHelpers::waitUntil([&] { return shownWidget("ReaderAudioTransportBar") != nullptr; }));
    QApplication::processEvents();
    const QRect frame = window->frameGeometry();
    EXPECT_TRUE(shown.area.contains(frame)) << describeRect(frame) << " on " << describeRect(shown.area);
    // Reached wherever they are: in sight, or scrolled to.
    for (const char* name : { "ReaderAudioTransportBar", "sidebarImportBookButton" }) {
        SCOPED_TRACE(name);
        QWidget* widget = shownWidget(name);
        if (!widget) {
            // The sidebar folds away where the screen is narrow; the read-aloud bar shows.
            EXPECT_STRNE(name, "ReaderAudioTransportBar");
            continue;
        }
        EXPECT_TRUE(reachedByScrolling(widget)) << "shows " << describeRect(shownPart(widget)) << " of "
                                                << widget->width() << "x" << widget->height() << " in a window of "
                                                << window->width() << "x" << window->height();
        EXPECT_TRUE(window->rect().contains(shownPart(widget)));
    }
    EXPECT_EQ(window->frameGeometry(), frame) << "the window moved or grew to show them";
    auto* area = window->findChild<QScrollArea*>(QStringLiteral("studioContentArea"));
    ASSERT_TRUE(area);
    // Back at the top, as the window opened.
    area->verticalScrollBar()->setValue(0);
    area->horizontalScrollBar()->setValue(0);
    // In sight: inside the part of the content area that shows.
    const auto inSight = [&](const char* name) {
        const auto* widget = window->findChild<QWidget*>(QString::fromLatin1(name));
        return widget && widget->isVisible()
            && area->viewport()->rect().contains(QRect(widget->mapTo(area->viewport(), QPoint(0, 0)), widget->size()));
    };
    const QSize least = window->minimumSize();
    EXPECT_LE(least.width(), shown.area.width());
    EXPECT_LE(least.height(), shown.area.height());
    // Where the window holds the whole studio, nothing scrolls and both are in sight.
    if (area->horizontalScrollBar()->maximum() == 0 && area->verticalScrollBar()->maximum() == 0) {
        EXPECT_TRUE(inSight("ReaderAudioTransportBar"));
        const auto* sidebar = window->findChild<QWidget*>(QStringLiteral("ReadSidebarView"));
        if (sidebar && sidebar->isVisible()) {
            EXPECT_TRUE(inSight("sidebarImportBookButton"));
        }
    }
    // Maximized, the window takes the screen's area, whatever its content would need.
    window->showMaximized();
    ASSERT_TRUE(SuiteTestHelpers::waitUntil([&] {
        return window->isMaximized() && window->frameGeometry().size() == shown.area.size();
    })) << window->frameGeometry().width() << "x" << window->frameGeometry().height();
}

// A saved "maximized" is trusted after a run that ended in order (its controller ended and
// removed the mark its window set); after one that ended with its window open (the mark
// left), the window opens as a plain window.
TEST(ReadStudioWindowController, AMaximizedFrameIsTrustedOnlyAfterARunThatEndedInOrder)
{
    StudioSampleSession session;
    auto defaults = PlimPaths::userDefaults();
    const QString frameKey = QString::fromLatin1(ReadStudioWindowController::frameAutosaveName);
    const QString markKey = QString::fromLatin1(ReadStudioWindowController::frameInUseName);
    const QRect area = availableArea();
    const QString maximizedFrame = ReadStudioWindowController::encodeFrame(
        QRect(area.topLeft() + QPoint(10, 10), QSize(800, 560)), true);
    for (const bool marked : { false, true }) {
        SCOPED_TRACE(marked ? "after a run that ended with its window open" : "after a run that ended in order");
        defaults->setValue(frameKey, maximizedFrame);
        if (marked)
            defaults->setValue(markKey, true);
        else
            defaults->remove(markKey);
        defaults->sync();
        {
            ReadStudioWindowController controller(session.viewModel());
            controller.showWindow();
            EXPECT_EQ(controller.window()->isMaximized(), !marked);
            defaults->sync();
            EXPECT_TRUE(defaults->contains(markKey)) << "no mark while the window is open";
        }
        defaults->sync();
        EXPECT_FALSE(defaults->contains(markKey)) << "the mark outlived the controller";
    }
    forgetSavedFrame();
}

// On Wayland, where the window learns its title bar only once the compositor has
// configured it, its decorated frame is fitted then: a window that is larger than the area
// it opens in by that time (its size changed after it was built) is brought inside it.
// Run on weston, in a child process of this program that is a client of it.
TEST(ReadStudioWindowController, OnWaylandTheFrameIsFittedOnceTheCompositorConfiguredIt)
{
    WaylandCompositor compositor;
    if (!compositor.start(WaylandCompositor::Kind::Headless, QSize(1280, 800))) {
        SKIP_MISSING_SERVICE() << compositor.lastError().toStdString();
    }
    const QProcessEnvironment client = compositor.environment();
    const auto run = SuiteTestHelpers::runSelf(
        QStringLiteral("ReadStudioWindowControllerOnScreen.DISABLED_TheFrameIsFittedOnceConfigured"),
        { { QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland") },
          { QStringLiteral("WAYLAND_DISPLAY"), client.value(QStringLiteral("WAYLAND_DISPLAY")) },
          { QStringLiteral("DISPLAY"), QString() } },
        180000);
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains("[  PASSED  ] 1 test")) << run.output.toStdString();
}

TEST(ReadStudioWindowControllerOnScreen, DISABLED_TheFrameIsFittedOnceConfigured)
{
    ASSERT_TRUE(QGuiApplication::platformName().startsWith(QLatin1String("wayland")));
    ShownSampleWindow shown;
    ReadStudioWindow* window = shown.controller.window();
    // Made larger than the screen before the compositor's first configure.
    window->resize(1600, 1000);
    const QRect area = ReadStudioWindowController::openingArea(window->screen());
    ASSERT_TRUE(SuiteTestHelpers::waitUntil([&] {
        const QRect frame = window->frameGeometry();
        return window->windowHandle()->isExposed() && !window->windowHandle()->frameMargins().isNull()
            && frame.width() <= area.width() && frame.height() <= area.height();
    })) << window->frameGeometry().width() << "x" << window->frameGeometry().height() << " in " << area.width() << "x"
        << area.height();
}
