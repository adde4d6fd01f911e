#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QWidget>

#include <functional>
#include <optional>

// Marker for widgets that track mouse drags themselves: a draggable panel never turns a
// press on them (or inside them) into a window move.
class PlimCustomDragTrackingView {
public:
    virtual ~PlimCustomDragTrackingView() = default;
};

// The controller's panel: a frameless, always-on-top tool window that hides on Escape.
class PlimFloatingPanel : public QWidget {
    Q_OBJECT
public:
    explicit PlimFloatingPanel(QWidget* parent = nullptr);
    std::function<void()> onEscapePressed;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// Creates one floating panel on first use and shows it centred on the screen under the
// pointer (40 above the centre, never closer than 24 to the bottom of the usable area)
// or at an anchor; hides it on Escape and, when asked, as soon as it loses focus; every
// hide ends with onDismiss.
class PlimFloatingPanelController : public QObject {
    Q_OBJECT
public:
    PlimFloatingPanelController(QSize size, bool dismissOnResignKey, std::function<void()> onDismiss = {},
                                QObject* parent = nullptr);
    ~PlimFloatingPanelController() override;

    bool isVisible() const;
    PlimFloatingPanel* panel() const { return static_cast<PlimFloatingPanel*>(m_panel.data()); }
    // Builds the content anew (each show replaces it) and places and shows the panel.
    void show(bool centeredOnActiveScreen, std::optional<QRect> anchorFrame, const std::function<QWidget*()>& content);
    void hide();
    void toggle(bool centeredOnActiveScreen, std::optional<QRect> anchorFrame, const std::function<QWidget*()>& content);

    // The top-left corner for a panel of `size` centred in `available` (y downwards).
    static QPoint centeredOrigin(const QRect& available, QSize size);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    PlimFloatingPanel* ensurePanel();
    QSize m_size;
    bool m_dismissOnResignKey;
    std::function<void()> m_onDismiss;
    // Held as a plain widget: the panel's own destruction still reaches the event filter.
    QPointer<QWidget> m_panel;
};

// A floating panel that moves itself when dragged by hand (after 4 points), reports the
// drag, and leaves text fields, sliders, scroll bars and drag-tracking views alone. A
// drag always ends in exactly one of onDragEnded or onDragCancelled (Escape, losing focus,
// hiding).
class PlimDraggableFloatingPanel : public QWidget {
    Q_OBJECT
public:
    explicit PlimDraggableFloatingPanel(QWidget* parent = nullptr);
    ~PlimDraggableFloatingPanel() override;

    std::function<void()> onEscapePressed;
    std::function<void(QRect)> onDragBegan;
    std::function<void(QRect)> onDragMoved;
    std::function<void(QPoint)> onDragEnded;
    std::function<void()> onDragCancelled;
    // Where the pointer is, in screen coordinates (tests replace it).
    std::function<QPoint()> screenMouseLocationProvider;

    bool isTrackingPotentialDrag() const { return m_tracking; }
    bool isDragging() const { return m_dragging; }
    bool hasPushedCursor() const { return m_pushedCursor; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void resetDrag(bool notifyCancel);
    bool startsOnTrackingView(QWidget* target) const;

    bool m_tracking = false;
    bool m_dragging = false;
    bool m_pushedCursor = false;
    bool m_sendingSubstitute = false;
    QPoint m_startScreen;
    QPoint m_startOrigin;
};

// A handle that can be torn off its window: pressing and dragging reports when the pointer
// leaves the window's frame grown by 4 points (and when it comes back), and a release
// outside hands the drop point, in screen coordinates, to the owner. Draws nothing; shows
// an open hand, a closed hand while dragging (after 8 points).
class PlimTearOffDragRegion : public QWidget, public PlimCustomDragTrackingView {
    Q_OBJECT
public:
    PlimTearOffDragRegion(std::function<void(bool)> onTearOffStateChanged, std::function<void(QPoint)> onTearOffDropped,
                          QWidget* parent = nullptr);
    void setCallbacks(std::function<void(bool)> onTearOffStateChanged, std::function<void(QPoint)> onTearOffDropped);
    std::function<QPoint()> screenMouseLocationProvider;
    bool isTracking() const { return m_tracking; }
    bool isOutsideHost() const { return m_outside; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QPoint pointer() const;
    std::function<void(bool)> m_onStateChanged;
    std::function<void(QPoint)> m_onDropped;
    bool m_tracking = false;
    bool m_outside = false;
    bool m_pushedCursor = false;
    QPoint m_start;
};
