/*
 * Runs frameless windows that stay on top: one shown, placed and dismissed by a controller, one
 * the user drags by hand, and a handle that reports being pulled out of its window. The controller
 * refills its panel on each show and routes Escape, and loss of focus if asked, through one hide
 * step that also tells the owner. The draggable panel reads the mouse through an application-wide
 * filter: a press only arms a drag, and the move threshold decides between click and drag. Both
 * drags measure in screen coordinates and pair each override cursor with one restore, tracked by a
 * flag.
 */
#include "PlimFloatingPanel.h"

#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QTextEdit>
#include <QVBoxLayout>

#include <cmath>

// --- controller panel -------------------------------------------------------------------------

PlimFloatingPanel::PlimFloatingPanel(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setProperty("plimPanel", true);
    setObjectName(QStringLiteral("plimFloatingPanel"));
}

void PlimFloatingPanel::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        if (onEscapePressed) {
            onEscapePressed();
        }
        return;
    }
    QWidget::keyPressEvent(event);
}

PlimFloatingPanelController::PlimFloatingPanelController(QSize size, bool dismissOnResignKey,
                                                         std::function<void()> onDismiss, QObject* parent)
    : QObject(parent), m_size(size), m_dismissOnResignKey(dismissOnResignKey), m_onDismiss(std::move(onDismiss))
{
}

PlimFloatingPanelController::~PlimFloatingPanelController()
{
    // The panel has no parent widget, so the controller must delete it. Doing so in the body keeps
    // the members that the event filter reads alive meanwhile.
    delete m_panel;
}

bool PlimFloatingPanelController::isVisible() const
{
    return m_panel && m_panel->isVisible();
}

PlimFloatingPanel* PlimFloatingPanelController::ensurePanel()
{
    if (!m_panel) {
        auto* panel = new PlimFloatingPanel();
        panel->installEventFilter(this);
        // The panel's callback holds a guarded pointer, so an Escape that outlives the controller
        // does nothing.
        QPointer<PlimFloatingPanelController> self(this);
        panel->onEscapePressed = [self] {
            if (self) {
                self->hide();
            }
        };
        m_panel = panel;
    }
    return panel();
}

QPoint PlimFloatingPanelController::centeredOrigin(const QRect& available, QSize size)
{
    // For a 600x400 panel in a 1920x1040 area at (0, 0), x is 960 - 300 = 660 and the top is 520 -
    // 200 - 40 = 280. The bottom limit takes over only when the panel is more than 32 taller than
    // the area: with heights 760 and 700 it gives -84 instead of -70.
    const qreal x = available.x() + available.width() / 2.0 - size.width() * 0.5;
    // 40 above the centre, but the bottom edge never closer than 24 to the usable bottom.
    const qreal centredTop = available.y() + available.height() / 2.0 - size.height() * 0.5 - 40;
    const qreal lowestTop = available.y() + available.height() - 24 - size.height();
    return QPoint(static_cast<int>(std::round(x)), static_cast<int>(std::round(std::min(centredTop, lowestTop))));
}

void PlimFloatingPanelController::show(bool centeredOnActiveScreen, std::optional<QRect> anchorFrame,
                                       const std::function<QWidget*()>& content)
{
    PlimFloatingPanel* panel = ensurePanel();
    // A widget holds one layout at a time, so the old one must go before the new one is created.
    // Its widgets survive that and are removed separately, with deleteLater because show may be
    // called from a handler inside the old content. The content function must therefore return a
    // fresh widget each time: one from an earlier show is already due for deletion.
    delete panel->layout();
    for (QWidget* child : panel->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        child->deleteLater();
    }
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    if (QWidget* built = content ? content() : nullptr) {
        layout->addWidget(built);
    }
    panel->resize(m_size);
    // An anchor wins over centring, and only its top-left corner counts, since the size stays
    // m_size. With neither, the panel stays where it was.
    if (anchorFrame) {
        panel->move(anchorFrame->topLeft());
    } else if (centeredOnActiveScreen) {
        QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
        // screenAt gives null when the pointer lies on no screen, for example in a gap between
        // monitors.
        if (!screen) {
            screen = QGuiApplication::primaryScreen();
        }
        if (!screen && !QGuiApplication::screens().isEmpty()) {
            screen = QGuiApplication::screens().first();
        }
        if (screen) {
            panel->move(centeredOrigin(screen->availableGeometry(), m_size));
        }
    }
    panel->show();
    panel->raise();
    // Activation brings keyboard input to the panel, which Escape needs, and lets a later loss of
    // focus arrive as WindowDeactivate.
    panel->activateWindow();
}

void PlimFloatingPanelController::hide()
{
    if (m_panel) {
        m_panel->hide();
    }
    // Runs even if no panel was ever built or it was already hidden, so the callback must tolerate
    // repeated calls.
    if (m_onDismiss) {
        m_onDismiss();
    }
}

void PlimFloatingPanelController::toggle(bool centeredOnActiveScreen, std::optional<QRect> anchorFrame,
                                         const std::function<QWidget*()>& content)
{
    if (isVisible()) {
        hide();
    } else {
        show(centeredOnActiveScreen, anchorFrame, content);
    }
}

bool PlimFloatingPanelController::eventFilter(QObject* watched, QEvent* event)
{
    // Matching watched against m_panel first also proves the pointer is not null before it is
    // used. The visibility test keeps a deactivation after hiding from running the dismiss
    // callback again.
    if (event->type() == QEvent::WindowDeactivate && watched == m_panel.data() && m_dismissOnResignKey && m_panel->isVisible()) {
        hide();
    }
    return false;
}

// --- draggable panel --------------------------------------------------------------------------

PlimDraggableFloatingPanel::PlimDraggableFloatingPanel(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("plimDraggableFloatingPanel"));
    setProperty("plimPanel", true);
    // Must not be left empty: the event filter calls it without a check.
    screenMouseLocationProvider = [] { return QCursor::pos(); };
    // Mouse events go to the widget under the pointer: watch them for the whole application
    // and act only on those aimed at this panel.
    qApp->installEventFilter(this);
}

PlimDraggableFloatingPanel::~PlimDraggableFloatingPanel()
{
    qApp->removeEventFilter(this);
    if (m_pushedCursor) {
        QGuiApplication::restoreOverrideCursor();
    }
}

bool PlimDraggableFloatingPanel::startsOnTrackingView(QWidget* target) const
{
    // Walks up from the pressed widget because the target is often an inner part, such as the
    // viewport of a text edit. The marker class is not a QObject, hence dynamic_cast.
    for (QWidget* w = target; w && w != this; w = w->parentWidget()) {
        if (qobject_cast<QLineEdit*>(w) || qobject_cast<QTextEdit*>(w) || qobject_cast<QPlainTextEdit*>(w)
            || qobject_cast<QAbstractSlider*>(w) || qobject_cast<QScrollBar*>(w) || qobject_cast<QAbstractSpinBox*>(w)
            || dynamic_cast<PlimCustomDragTrackingView*>(w)) {
            return true;
        }
    }
    return false;
}

bool PlimDraggableFloatingPanel::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    // The substitute release sent further down passes through this same filter, and the flag lets
    // it reach its control untouched.
    if (m_sendingSubstitute
        || (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease)) {
        return false;
    }
    auto* target = qobject_cast<QWidget*>(watched);
    if (!target || target->window() != this) {
        return false;
    }
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (type == QEvent::MouseButtonPress) {
        if (mouse->button() != Qt::LeftButton) {
            return false;
        }
        // A new left press drops whatever an earlier drag left behind, including its cursor, in
        // case the release never arrived.
        m_tracking = false;
        m_dragging = false;
        if (m_pushedCursor) {
            QGuiApplication::restoreOverrideCursor();
            m_pushedCursor = false;
        }
        if (startsOnTrackingView(target)) {
            return false;
        }
        m_tracking = true;
        m_startScreen = screenMouseLocationProvider();
        m_startOrigin = pos();
        // The press still goes to the control, so a plain click works as usual.
        return false;
    }
    if (type == QEvent::MouseMove) {
        if (!m_tracking || !(mouse->buttons() & Qt::LeftButton)) {
            return false;
        }
        const QPoint d = screenMouseLocationProvider() - m_startScreen;
        if (!m_dragging) {
            // A move of (2, 3) is about 3.6 long and stays a click; (3, 3) is about 4.2 and starts
            // the drag.
            if (std::hypot(d.x(), d.y()) < 4.0) {
                return false;
            }
            m_dragging = true;
            if (!m_pushedCursor) {
                QGuiApplication::setOverrideCursor(Qt::ClosedHandCursor);
                m_pushedCursor = true;
            }
            // The position is always the starting corner plus the whole distance since the press,
            // so rounding or skipped moves cannot add up to drift. The first step also covers the
            // distance spent on the threshold, and it reports both began and moved.
            move(m_startOrigin + d);
            if (onDragBegan) {
                onDragBegan(frameGeometry());
            }
        } else {
            move(m_startOrigin + d);
        }
        if (onDragMoved) {
            onDragMoved(frameGeometry());
        }
        return true;
    }
    // Release.
    if (mouse->button() != Qt::LeftButton) {
        return false;
    }
    if (!m_dragging) {
        m_tracking = false;
        return false;
    }
    const QPoint origin = pos();
    // The state is cleared before the substitute and the callback run. If either hides the panel,
    // resetDrag finds no drag and does not report a cancel on top of the end.
    m_tracking = false;
    m_dragging = false;
    if (m_pushedCursor) {
        QGuiApplication::restoreOverrideCursor();
        m_pushedCursor = false;
    }
    // Let the control under the pointer finish its tracking without acting on a release
    // that ended a window move: it gets a release far outside itself instead.
    QMouseEvent substitute(QEvent::MouseButtonRelease, QPointF(-10000, -10000), QPointF(-10000, -10000),
                           mouse->globalPosition(), Qt::LeftButton, Qt::NoButton, mouse->modifiers());
    m_sendingSubstitute = true;
    QCoreApplication::sendEvent(target, &substitute);
    m_sendingSubstitute = false;
    if (onDragEnded) {
        onDragEnded(origin);
    }
    return true;
}

// Ends a drag without moving the panel back. A press that never became a drag is dropped silently,
// and a second call does nothing, so Escape followed by a hide reports one cancel.
void PlimDraggableFloatingPanel::resetDrag(bool notifyCancel)
{
    const bool wasDragging = m_dragging;
    m_tracking = false;
    m_dragging = false;
    if (m_pushedCursor) {
        QGuiApplication::restoreOverrideCursor();
        m_pushedCursor = false;
    }
    if (notifyCancel && wasDragging && onDragCancelled) {
        onDragCancelled();
    }
}

void PlimDraggableFloatingPanel::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        resetDrag(true);
        if (onEscapePressed) {
            onEscapePressed();
        }
        return;
    }
    QWidget::keyPressEvent(event);
}

void PlimDraggableFloatingPanel::hideEvent(QHideEvent* event)
{
    resetDrag(true);
    QWidget::hideEvent(event);
}

void PlimDraggableFloatingPanel::changeEvent(QEvent* event)
{
    // ActivationChange comes on gaining focus as well as losing it, so the current state has to be
    // checked.
    if (event->type() == QEvent::ActivationChange && !isActiveWindow()) {
        resetDrag(true);
    }
    QWidget::changeEvent(event);
}

// --- tear-off region --------------------------------------------------------------------------

PlimTearOffDragRegion::PlimTearOffDragRegion(std::function<void(bool)> onTearOffStateChanged,
                                             std::function<void(QPoint)> onTearOffDropped, QWidget* parent)
    : QWidget(parent), m_onStateChanged(std::move(onTearOffStateChanged)), m_onDropped(std::move(onTearOffDropped))
{
    setObjectName(QStringLiteral("plimTearOffDragRegion"));
    setCursor(Qt::OpenHandCursor);
    screenMouseLocationProvider = [] { return QCursor::pos(); };
}

void PlimTearOffDragRegion::setCallbacks(std::function<void(bool)> onTearOffStateChanged,
                                         std::function<void(QPoint)> onTearOffDropped)
{
    m_onStateChanged = std::move(onTearOffStateChanged);
    m_onDropped = std::move(onTearOffDropped);
}

QPoint PlimTearOffDragRegion::pointer() const
{
    return screenMouseLocationProvider ? screenMouseLocationProvider() : QCursor::pos();
}

void PlimTearOffDragRegion::mousePressEvent(QMouseEvent*)
{
    // Not passing the event to the base class leaves it accepted, so Qt keeps sending moves and
    // the release here even when the pointer is outside the window.
    m_tracking = true;
    m_outside = false;
    m_start = pointer();
}

void PlimTearOffDragRegion::mouseMoveEvent(QMouseEvent*)
{
    if (!m_tracking || !window()) {
        return;
    }
    const QRect host = window()->frameGeometry();
    const QPoint p = pointer();
    const QPoint d = p - m_start;
    if (std::hypot(d.x(), d.y()) < 8.0) {
        return;
    }
    if (!m_pushedCursor) {
        QGuiApplication::setOverrideCursor(Qt::ClosedHandCursor);
        m_pushedCursor = true;
    }
    // Frame and pointer are both in screen coordinates. For a frame 300 wide starting at x = 100,
    // the grown area spans 96 to 403, so 404 is outside. The owner is told only when the answer
    // changes, not on each move.
    const bool outside = !host.adjusted(-4, -4, 4, 4).contains(p);
    if (outside != m_outside) {
        m_outside = outside;
        if (m_onStateChanged) {
            m_onStateChanged(outside);
        }
    }
}

void PlimTearOffDragRegion::mouseReleaseEvent(QMouseEvent*)
{
    if (!m_tracking) {
        return;
    }
    // Both values are taken before the state is reset. The owner first hears that the outside
    // state is over, then the cursor is restored, and the drop comes last, when the handle is
    // ready for a new press.
    const bool wasOutside = m_outside;
    const QPoint p = pointer();
    m_tracking = false;
    if (m_outside) {
        m_outside = false;
        if (m_onStateChanged) {
            m_onStateChanged(false);
        }
    }
    if (m_pushedCursor) {
        QGuiApplication::restoreOverrideCursor();
        m_pushedCursor = false;
    }
    if (wasOutside && m_onDropped) {
        m_onDropped(p);
    }
}
