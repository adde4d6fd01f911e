#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QWidget>

class QAbstractButton;
class QHBoxLayout;

// Window chrome for windows whose content reaches up to the top edge: the window is
// frameless, the kit draws the three window buttons (close, minimise, zoom) at the
// leading top corner over the content, and a metrics record tells the content how much
// room to leave them. The record is kept current per window while it resizes, changes
// direction or enters and leaves full screen.

enum class PlimUnifiedTitlebarMode { unifiedHeader, fullHeightSidebar };

struct PlimUnifiedTitlebarMetrics {
    qreal leadingClearance = 93;
    qreal trafficLightCenterY = 26;
    qreal trafficLightBottomY = 33;
    qreal sidebarTopClearance = 37;
    bool isFullScreen = false;

    static constexpr qreal standardHeight = 52;
    static constexpr qreal fallbackLeadingClearance = 93;
    static constexpr qreal fullscreenLeadingMargin = 16;
    static constexpr qreal trafficLightGap = 14;
    static constexpr qreal sidebarTrafficLightVerticalGap = 14;

    bool operator==(const PlimUnifiedTitlebarMetrics&) const = default;

    // The metrics of a measurement: in full screen the margins, otherwise the buttons'
    // right edge + gap rounded up (93 without buttons), the centre (26), the bottom (23)
    // and bottom + vertical gap rounded up.
    static PlimUnifiedTitlebarMetrics calculate(qreal trafficLightMaxX, qreal trafficLightCenterY,
                                                qreal trafficLightBottomY, bool isFullScreen, qreal fullscreenLeading,
                                                qreal gap, qreal sidebarVerticalGap);
};

// The three window buttons the kit draws (close, minimise, zoom), 14 points each, 8 apart.
class PlimWindowButtons : public QWidget {
    Q_OBJECT
public:
    explicit PlimWindowButtons(QWidget* window);
    QAbstractButton* closeButton() const { return m_close; }
    QAbstractButton* minimizeButton() const { return m_minimize; }
    QAbstractButton* zoomButton() const { return m_zoom; }
    // Places the buttons for the mode (centre 26 below the top in the header row, 18 with
    // a full-height sidebar), 21 from the leading edge.
    void placeFor(PlimUnifiedTitlebarMode mode);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QAbstractButton* m_close;
    QAbstractButton* m_minimize;
    QAbstractButton* m_zoom;
    PlimUnifiedTitlebarMode m_mode = PlimUnifiedTitlebarMode::unifiedHeader;
};

// Makes `window` a frameless window with the kit's buttons and resize edges. Idempotent:
// configuring again only moves the buttons for the new mode.
void plimConfigureUnifiedTitlebar(QWidget* window, PlimUnifiedTitlebarMode mode);
// The window's kit buttons, or none when the window was not configured.
PlimWindowButtons* plimWindowButtons(QWidget* window);

// Measures the window: full screen gives the full-screen metrics; otherwise each visible
// kit button with a positive size counts (right edge measured from the leading edge).
PlimUnifiedTitlebarMetrics plimMeasureTitlebarMetrics(QWidget* window, qreal fullscreenLeading = 16, qreal gap = 14);

// The metrics of one window, republished only when a field changes.
class PlimTitlebarMetricsStore : public QObject {
    Q_OBJECT
public:
    explicit PlimTitlebarMetricsStore(QWidget* window, PlimUnifiedTitlebarMode mode, qreal fullscreenLeading,
                                      qreal gap);
    const PlimUnifiedTitlebarMetrics& metrics() const { return m_metrics; }
    // Measures again and publishes a change.
    void report();
    int reportCount() const { return m_changes; }

    // The store of the window holding `widget`, or none (the default metrics apply).
    static PlimTitlebarMetricsStore* forWidget(const QWidget* widget);
    // The metrics a widget sees: its window's store, else the defaults.
    static PlimUnifiedTitlebarMetrics metricsFor(const QWidget* widget);

signals:
    void metricsChanged(const PlimUnifiedTitlebarMetrics& metrics);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> m_window;
    qreal m_fullscreenLeading;
    qreal m_gap;
    PlimUnifiedTitlebarMetrics m_metrics;
    std::optional<PlimUnifiedTitlebarMetrics> m_lastReported;
    int m_changes = 0;
};

// Configures the window and attaches its metrics store (created once per window).
PlimTitlebarMetricsStore* plimUnifiedTitlebarWindow(QWidget* window, PlimUnifiedTitlebarMode mode,
                                                    qreal fullscreenLeading = 16, qreal trafficLightGap = 14);

// A transparent area that moves the window when dragged and answers a double click as the
// user's setting "AppleActionOnDoubleClick" asks: "Minimize" minimises, "None" does
// nothing, anything else (or no setting) zooms.
class PlimWindowDragArea : public QWidget {
    Q_OBJECT
public:
    explicit PlimWindowDragArea(QWidget* parent = nullptr);
    // The action of a double click for a setting value.
    enum class DoubleClickAction { minimize, none, zoom };
    static DoubleClickAction doubleClickAction(const QVariant& setting);

signals:
    // A press started moving the window (emitted whether or not the platform could).
    void windowDragStarted();
    void doubleClickHandled(DoubleClickAction action);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
};

// A header row under the window buttons: its content starts at the leading clearance
// (the full-screen margin in full screen), with the trailing and vertical paddings, at
// least `minHeight` tall, on `backgroundColor` with a window drag area behind the content,
// and raised above overlapping siblings.
class PlimUnifiedHeaderBar : public QWidget {
    Q_OBJECT
public:
    PlimUnifiedHeaderBar(QWidget* content, qreal minHeight = 52, qreal trailingPadding = 18, qreal verticalPadding = 8,
                         QColor backgroundColor = Qt::transparent, QWidget* parent = nullptr);
    PlimWindowDragArea* dragArea() const { return m_drag; }
    QWidget* content() const { return m_content; }
    // The leading inset in force.
    qreal leadingInset() const { return m_leading; }
    void applyMetrics(const PlimUnifiedTitlebarMetrics& metrics);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    void attachToStore();
    void relayout();
    QWidget* m_content;
    PlimWindowDragArea* m_drag;
    QHBoxLayout* m_layout;
    qreal m_trailing;
    qreal m_vertical;
    QColor m_background;
    qreal m_leading = 93;
    QPointer<PlimTitlebarMetricsStore> m_store;
};

// Keeps the top of a sidebar clear of the window buttons: its layout's top margin
// follows the metrics' sidebar clearance + `extraTop`.
void plimSidebarTitlebarClearance(QWidget* sidebar, qreal extraTop = 0);
