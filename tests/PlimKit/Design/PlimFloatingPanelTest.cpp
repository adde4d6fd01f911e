/*
 * Checks where a floating panel is placed, how its controller shows and dismisses it, and how
 * dragging tells a click from a move. The drag tests feed positions through
 * screenMouseLocationProvider, so distances come from a pointer the test sets and not from the
 * real mouse. Callbacks write short words into a list, and the tests compare that list because the
 * order of the notices matters. After a drag the override cursor must be gone, however the drag
 * ended.
 */
#include "PlimFloatingPanel.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

// In the first case half of 875 is 437.5, so the top is 25 + 437.5 - 150 - 40 = 272.5, rounded up
// to 273; the + 1 in the expected value makes up for the cut-off half.
TEST(PlimFloatingPanelTest, PlacementCentresAboveTheMiddleOrAtTheAnchor)
{
    // A 400 x 300 panel on a usable area of 1440 x 875 below a 25-point bar: 40 above the centre.
    EXPECT_EQ(PlimFloatingPanelController::centeredOrigin(QRect(0, 25, 1440, 875), QSize(400, 300)),
              QPoint(520, 25 + 437 - 150 - 40 + 1));
    // Taller than the area: never closer than 24 to its bottom.
    const QPoint tall = PlimFloatingPanelController::centeredOrigin(QRect(0, 0, 800, 600), QSize(300, 590));
    // This bounds y at -14, so the top edge may lie above the area in order to keep the distance
    // at the bottom.
    EXPECT_LE(tall.y() + 590, 600 - 24);

    int dismissed = 0;
    PlimFloatingPanelController controller(QSize(300, 160), false, [&] { ++dismissed; });
    EXPECT_FALSE(controller.isVisible());
    controller.show(true, QRect(100, 200, 50, 20), [] { return new QPushButton(QStringLiteral("content")); });
    ASSERT_TRUE(controller.isVisible());
    EXPECT_EQ(controller.panel()->pos(), QPoint(100, 200));
    EXPECT_EQ(controller.panel()->size(), QSize(300, 160));
    // On a visible panel toggle only closes, which counts as a dismissal; on a hidden one it shows
    // the panel again.
    controller.toggle(true, std::nullopt, [] { return new QWidget; });
    EXPECT_FALSE(controller.isVisible());
    EXPECT_EQ(dismissed, 1);
    controller.toggle(false, std::nullopt, [] { return new QWidget; });
    EXPECT_TRUE(controller.isVisible());
    EXPECT_EQ(controller.panel()->pos(), QPoint(100, 200)); // keeps its place

    // Escape takes the panel down with the same dismissal notice as toggle, so the count goes to
    // 2.
    QTest::keyClick(controller.panel(), Qt::Key_Escape);
    EXPECT_FALSE(controller.isVisible());
    EXPECT_EQ(dismissed, 2);
}

namespace {

// A panel whose pointer position the test sets.
struct DragRig {
    PlimDraggableFloatingPanel panel;
    QPushButton* button;
    QLineEdit* field;
    QPoint pointer{500, 500};
    QStringList events;
    int buttonClicks = 0;

    DragRig()
    {
        auto* layout = new QVBoxLayout(&panel);
        button = new QPushButton(QStringLiteral("Act"));
        field = new QLineEdit;
        layout->addWidget(button);
        layout->addWidget(field);
        panel.resize(220, 120);
        panel.move(300, 300);
        panel.screenMouseLocationProvider = [this] { return pointer; };
        panel.onDragBegan = [this](QRect) { events << QStringLiteral("began"); };
        panel.onDragMoved = [this](QRect) { events << QStringLiteral("moved"); };
        // The final origin is part of the entry, so a test checks the order and the position in
        // one comparison.
        panel.onDragEnded = [this](QPoint origin) { events << QStringLiteral("ended %1,%2").arg(origin.x()).arg(origin.y()); };
        panel.onDragCancelled = [this] { events << QStringLiteral("cancelled"); };
        panel.onEscapePressed = [this] { events << QStringLiteral("escape"); };
        QObject::connect(button, &QPushButton::clicked, [this] { ++buttonClicks; });
        panel.show();
    }
    void press(QWidget* target) { QTest::mousePress(target, Qt::LeftButton, {}, target->rect().center()); }
    void moveBy(QWidget* target, int dx)
    {
        // The pointer moves before the event is sent, because the panel asks the provider while it
        // handles the event. The event's global position agrees with it, and the left button is
        // given as held.
        pointer += QPoint(dx, 0);
        QMouseEvent move(QEvent::MouseMove, QPointF(target->rect().center()), QPointF(target->rect().center()),
                         QPointF(pointer), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &move);
    }
    void release(QWidget* target) { QTest::mouseRelease(target, Qt::LeftButton, {}, target->rect().center()); }
};

} // namespace

TEST(PlimFloatingPanelTest, SmallMovesClickLargerOnesDragTheWholeDistance)
{
    DragRig rig;
    rig.press(rig.button);
    rig.moveBy(rig.button, 3);
    rig.release(rig.button);
    EXPECT_EQ(rig.buttonClicks, 1);
    EXPECT_TRUE(rig.events.isEmpty());
    EXPECT_EQ(rig.panel.pos(), QPoint(300, 300));

    // The pointer already stands at 503 from the first round. The panel still moves by exactly 5,
    // so the distance counts from the latest press and includes the part below the drag threshold.
    rig.press(rig.button);
    rig.moveBy(rig.button, 5);
    EXPECT_TRUE(rig.panel.isDragging());
    EXPECT_TRUE(rig.panel.hasPushedCursor());
    EXPECT_EQ(rig.panel.pos(), QPoint(305, 300));
    rig.release(rig.button);
    // A single move past the threshold yields both the start and the first move notice.
    EXPECT_EQ(rig.events, (QStringList{QStringLiteral("began"), QStringLiteral("moved"), QStringLiteral("ended 305,300")}));
    EXPECT_EQ(rig.buttonClicks, 1); // the release ended a drag, not a click
    EXPECT_FALSE(rig.panel.hasPushedCursor());
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST(PlimFloatingPanelTest, TextFieldsNeverMoveThePanelAndEscapeCancelsADrag)
{
    DragRig rig;
    rig.press(rig.field);
    rig.moveBy(rig.field, 30);
    rig.release(rig.field);
    EXPECT_EQ(rig.panel.pos(), QPoint(300, 300));
    EXPECT_TRUE(rig.events.isEmpty());

    rig.press(rig.button);
    rig.moveBy(rig.button, 10);
    // Escape during a drag does two things in this order: it cancels the drag, then reports the
    // key. Without a drag only the second remains, as checked next.
    QTest::keyClick(&rig.panel, Qt::Key_Escape);
    EXPECT_EQ(rig.events, (QStringList{QStringLiteral("began"), QStringLiteral("moved"), QStringLiteral("cancelled"),
                                       QStringLiteral("escape")}));
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    rig.events.clear();
    QTest::keyClick(&rig.panel, Qt::Key_Escape);
    EXPECT_EQ(rig.events, QStringList{QStringLiteral("escape")});

    // Hiding during a drag ends it with a cancel notice, and the cursor is popped once.
    rig.events.clear();
    rig.press(rig.button);
    rig.moveBy(rig.button, 10);
    rig.panel.hide();
    EXPECT_EQ(rig.events.last(), QStringLiteral("cancelled"));
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST(PlimFloatingPanelTest, TearOffReportsLeavingReturningAndTheDrop)
{
    QWidget host;
    host.setGeometry(100, 100, 400, 300);
    QStringList events;
    auto* region = new PlimTearOffDragRegion([&](bool outside) { events << (outside ? "out" : "in"); },
                                             [&](QPoint p) { events << QStringLiteral("drop %1,%2").arg(p.x()).arg(p.y()); },
                                             &host);
    region->setGeometry(10, 10, 100, 30);
    QPoint pointer(150, 120);
    region->screenMouseLocationProvider = [&] { return pointer; };
    host.show();
    // Read after show, since the window frame can add to the geometry set before.
    const QRect frame = host.frameGeometry();
    // Moves the simulated pointer, then sends a move with the left button held. The local position
    // stays at (5, 5), so it is the pointer that tells the region how far the drag has gone.
    const auto drag = [&](QPoint to) {
        pointer = to;
        QTest::mouseMove(region, region->rect().center());
        QMouseEvent move(QEvent::MouseMove, QPointF(5, 5), QPointF(5, 5), QPointF(to), Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(region, &move);
    };

    QTest::mousePress(region, Qt::LeftButton);
    QTest::mouseRelease(region, Qt::LeftButton);
    EXPECT_TRUE(events.isEmpty()); // press and release without movement

    // Within 8 points nothing happens, even across the edge.
    pointer = QPoint(frame.right() - 2, 120);
    QTest::mousePress(region, Qt::LeftButton);
    // From 2 inside the edge to 5 outside it is 7 points, just below the threshold of 8.
    drag(QPoint(frame.right() + 5, 120));
    QTest::mouseRelease(region, Qt::LeftButton);
    EXPECT_TRUE(events.isEmpty());

    // 3 points outside still counts as inside; leave, come back, release inside: no drop.
    pointer = QPoint(frame.right() - 20, 120);
    QTest::mousePress(region, Qt::LeftButton);
    // 23 points of travel start the drag, yet no notice comes, because 3 points past the edge lie
    // within the tolerance; 40 points do not.
    drag(QPoint(frame.right() + 3, 120));
    EXPECT_TRUE(events.isEmpty());
    drag(QPoint(frame.right() + 40, 120));
    drag(QPoint(frame.right() - 30, 120));
    QTest::mouseRelease(region, Qt::LeftButton);
    EXPECT_EQ(events, (QStringList{"out", "in"}));

    // Released outside: out, in at the release, then the drop point; replaced callbacks apply.
    events.clear();
    QStringList replaced;
    pointer = QPoint(frame.right() - 20, 120);
    QTest::mousePress(region, Qt::LeftButton);
    drag(QPoint(frame.right() + 60, 140));
    // Swapped in the middle of a drag, which goes on: the first pair has already received "out",
    // and the new pair gets the rest.
    region->setCallbacks([&](bool outside) { replaced << (outside ? "out" : "in"); },
                         [&](QPoint p) { replaced << QStringLiteral("drop %1,%2").arg(p.x()).arg(p.y()); });
    QTest::mouseRelease(region, Qt::LeftButton);
    EXPECT_EQ(events, QStringList{"out"});
    // The "in" comes before the drop even though the pointer is still outside, so a host can undo
    // its tear-off look before it handles the drop.
    EXPECT_EQ(replaced, (QStringList{"in", QStringLiteral("drop %1,140").arg(frame.right() + 60)}));
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}
