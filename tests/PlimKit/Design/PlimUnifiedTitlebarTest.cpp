/*
 * Checks how window button positions become title bar metrics, and how headers and sidebars turn
 * those metrics into margins. The arithmetic is tested alone first, then on real windows, where a
 * store per window publishes new metrics when the buttons or the full-screen state change. The
 * header bar takes its leading margin from there and also carries the drag area, whose
 * double-click action comes from a user setting. Window state changes arrive through the event
 * loop, so the cases wait for them instead of reading the result at once.
 */
#include "PlimPaths.h"
#include "PlimUnifiedTitlebar.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using Metrics = PlimUnifiedTitlebarMetrics;

TEST(PlimUnifiedTitlebarTest, CalculationRoundsUpAndFallsBack)
{
    EXPECT_EQ(Metrics::calculate(78.4, 20, 28.2, false, 16, 14, 14), (Metrics{93, 20, 28.2, 43, false}));
    EXPECT_EQ(Metrics::calculate(78.5, 0, 0, false, 16, 14, 14).leadingClearance, 93);
    EXPECT_EQ(Metrics::calculate(78, 0, 0, false, 16, 14, 14).leadingClearance, 92);
    EXPECT_EQ(Metrics::calculate(0, 0, 0, false, 16, 14, 14), (Metrics{93, 26, 23, 37, false}));
    EXPECT_EQ(Metrics::calculate(70, 12, 19, true, 16, 14, 14), (Metrics{16, 26, 0, 16, true}));
    EXPECT_EQ(Metrics{}, (Metrics{93, 26, 33, 37, false}));
}

TEST(PlimUnifiedTitlebarTest, MeasuresTheKitButtonsAndFullScreen)
{
    QWidget plain;
    plain.resize(800, 600);
    EXPECT_EQ(plimMeasureTitlebarMetrics(&plain), (Metrics{93, 26, 23, 37, false}));

    QWidget window;
    window.resize(1280, 820);
    // Set up before show(): in Qt, changing the window flags of a visible window hides it until it
    // is shown again.
    PlimTitlebarMetricsStore* store = plimUnifiedTitlebarWindow(&window, PlimUnifiedTitlebarMode::unifiedHeader);
    window.show();
    EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);
    const Metrics measured = plimMeasureTitlebarMetrics(&window);
    EXPECT_EQ(measured.leadingClearance, 93); // buttons end at 79, gap 14
    EXPECT_EQ(measured.trafficLightCenterY, 26);
    EXPECT_EQ(measured.trafficLightBottomY, 33);
    EXPECT_EQ(measured.sidebarTopClearance, 47);
    EXPECT_EQ(store->metrics(), measured);

    // Configuring again keeps one set of buttons; hidden buttons do not count.
    plimConfigureUnifiedTitlebar(&window, PlimUnifiedTitlebarMode::unifiedHeader);
    EXPECT_EQ(window.findChildren<PlimWindowButtons*>().size(), 1);
    EXPECT_EQ(plimUnifiedTitlebarWindow(&window, PlimUnifiedTitlebarMode::unifiedHeader), store);
    plimWindowButtons(&window)->zoomButton()->hide();
    // Without the zoom button the row ends at 57, and 57 + 14 = 71. The button is shown again
    // afterwards because the return from full screen expects 93.
    EXPECT_EQ(plimMeasureTitlebarMetrics(&window).leadingClearance, 71);
    plimWindowButtons(&window)->zoomButton()->show();

    QSignalSpy changes(store, &PlimTitlebarMetricsStore::metricsChanged);
    window.showFullScreen();
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->metrics().isFullScreen; }, 60000));
    EXPECT_EQ(store->metrics(), (Metrics{16, 26, 0, 16, true}));
    window.showNormal();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store->metrics().isFullScreen; }, 60000));
    EXPECT_EQ(store->metrics().leadingClearance, 93);
    // Lets late layout and state events publish their metrics before the count is taken; otherwise
    // they would be blamed on the resize below.
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
    }
    const int count = static_cast<int>(changes.count());
    window.resize(1000, 700); // the buttons do not move: nothing republished
    QCoreApplication::processEvents();
    EXPECT_EQ(changes.count(), count);
}

TEST(PlimUnifiedTitlebarTest, HeaderBarKeepsClearOfTheButtonsInBothDirections)
{
    auto* content = new QLabel(QStringLiteral("Tavrel"));
    // The arguments after the content are the minimum height, the trailing margin and the vertical
    // margin, which gives 93 leading, 18 trailing and 8 above and below.
    PlimUnifiedHeaderBar loose(content, 52, 18, 8);
    EXPECT_EQ(loose.leadingInset(), 93); // no window metrics: the defaults
    EXPECT_GE(loose.minimumHeight(), 52);
    EXPECT_EQ(loose.layout()->contentsMargins(), QMargins(93, 8, 18, 8));

    // In a window that keeps the desktop's title bar (no kit buttons), the window buttons
    // are up there: the header starts at the plain margin.
    QWidget decorated;
    decorated.resize(900, 600);
    auto* decoratedHeader = new PlimUnifiedHeaderBar(new QLabel(QStringLiteral("Header")), 52, 18, 8, Qt::transparent,
                                                     &decorated);
    decorated.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(decoratedHeader->leadingInset(), 16);
    EXPECT_EQ(decoratedHeader->layout()->contentsMargins(), QMargins(16, 8, 18, 8));

    QWidget window;
    window.resize(900, 600);
    auto* column = new QVBoxLayout(&window);
    // Built before the window has its title bar store, so the header must pick up the window's
    // metrics later, not only at construction.
    auto* header = new PlimUnifiedHeaderBar(new QLabel(QStringLiteral("Header")), 52, 18, 8);
    column->addWidget(header);
    auto* sidebar = new QWidget;
    new QVBoxLayout(sidebar);
    column->addWidget(sidebar);
    PlimTitlebarMetricsStore* store = plimUnifiedTitlebarWindow(&window, PlimUnifiedTitlebarMode::unifiedHeader);
    // The clearance goes into the top margin of the sidebar's layout, which is why the sidebar was
    // given one above. The 6 is added to the measured 47, making 53.
    plimSidebarTitlebarClearance(sidebar, 6);
    window.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(header->leadingInset(), store->metrics().leadingClearance);
    EXPECT_EQ(sidebar->layout()->contentsMargins().top(), 47 + 6);

    window.setLayoutDirection(Qt::RightToLeft);
    QCoreApplication::processEvents();
    // Leading and trailing swap sides with the direction: the 93 that clears the buttons moves to
    // the right, the 18 to the left.
    EXPECT_EQ(header->layout()->contentsMargins().right(), 93);
    EXPECT_EQ(header->layout()->contentsMargins().left(), 18);
    // A child's geometry is relative to its parent, so the button row's own position is added
    // before comparing with the window's width.
    const QRect close = plimWindowButtons(&window)->closeButton()->geometry().translated(plimWindowButtons(&window)->pos());
    EXPECT_GT(close.left(), window.width() - 40); // the buttons sit at the right edge

    window.showFullScreen();
    ASSERT_TRUE(QTest::qWaitFor([&] { return header->leadingInset() == 16; }, 60000));
}

// A window sizes itself to its layout's minimum while it is being shown, before the
// header's first showing: the header nested deeper than the window (as in a real window's
// content) already has the desktop-title-bar margin by then, so the window does not open
// wider than it needs and stay that way.
TEST(PlimUnifiedTitlebarTest, AWindowOpensNoWiderThanItsSettledMinimum)
{
    QWidget window;
    window.resize(200, 200);
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    auto* content = new QWidget;
    auto* inner = new QVBoxLayout(content);
    inner->setContentsMargins(0, 0, 0, 0);
    auto* wide = new QWidget;
    wide->setMinimumWidth(600);
    // At this point `content` is not in the window yet, so the header cannot know its final window
    // while being constructed.
    inner->addWidget(new PlimUnifiedHeaderBar(wide, 52, 18, 8, Qt::transparent, content));
    column->addWidget(content);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QCoreApplication::processEvents();
    EXPECT_EQ(window.minimumSizeHint().width(), 16 + 600 + 18);
    // With the default clearance the minimum would be 93 + 600 + 18 = 711. A layout widens a
    // window to its minimum but does not shrink it when the minimum drops to 634, so a margin
    // corrected too late would show here.
    EXPECT_EQ(window.width(), window.minimumSizeHint().width());
}

TEST(PlimUnifiedTitlebarTest, DoubleClickFollowsTheUserSetting)
{
    using Action = PlimWindowDragArea::DoubleClickAction;
    EXPECT_EQ(PlimWindowDragArea::doubleClickAction(QStringLiteral("Minimize")), Action::minimize);
    EXPECT_EQ(PlimWindowDragArea::doubleClickAction(QStringLiteral("None")), Action::none);
    EXPECT_EQ(PlimWindowDragArea::doubleClickAction(QStringLiteral("Maximize")), Action::zoom);
    // The setting is matched with its exact case: "none" is not "None" and so falls to zoom, as
    // does an unset value.
    EXPECT_EQ(PlimWindowDragArea::doubleClickAction(QStringLiteral("none")), Action::zoom);
    EXPECT_EQ(PlimWindowDragArea::doubleClickAction(QVariant()), Action::zoom);

    QWidget window;
    window.resize(600, 400);
    auto* header = new PlimUnifiedHeaderBar(new QLabel(QStringLiteral("x")), 52, 18, 8, Qt::transparent, &window);
    // The window has no layout, so the header is placed by hand to put the clicked point (300, 20)
    // inside the drag area.
    header->setGeometry(0, 0, 600, 52);
    window.show();
    PlimWindowDragArea* drag = header->dragArea();
    QSignalSpy handled(drag, &PlimWindowDragArea::doubleClickHandled);
    QSignalSpy dragged(drag, &PlimWindowDragArea::windowDragStarted);

    PlimPaths::userDefaults()->setValue(QStringLiteral("AppleActionOnDoubleClick"), QStringLiteral("None"));
    QTest::mouseDClick(drag, Qt::LeftButton, {}, QPoint(300, 20));
    ASSERT_EQ(handled.count(), 1);
    EXPECT_EQ(handled.last().first().value<Action>(), Action::none);
    EXPECT_FALSE(window.isMinimized());

    // Changed with the drag area already in use: the setting has to be read at each double-click,
    // not kept from construction.
    PlimPaths::userDefaults()->setValue(QStringLiteral("AppleActionOnDoubleClick"), QStringLiteral("Minimize"));
    QTest::mouseDClick(drag, Qt::LeftButton, {}, QPoint(300, 20));
    EXPECT_EQ(handled.last().first().value<Action>(), Action::minimize);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.isMinimized(); }, 60000));
    PlimPaths::userDefaults()->remove(QStringLiteral("AppleActionOnDoubleClick"));

    // Compared with a baseline, so drags already reported during the double-clicks do not matter;
    // one press must add exactly one.
    const int before = static_cast<int>(dragged.count());
    QTest::mousePress(drag, Qt::LeftButton, {}, QPoint(300, 20));
    EXPECT_EQ(dragged.count(), before + 1);
}
