/*
 * Gives a window a frameless edge with painted buttons and resize grips, and turns the room the
 * buttons take into layout margins. plimUnifiedTitlebarWindow sets up the window first, then its
 * metrics store measures the placed buttons and signals changes; header bars and sidebars find
 * that store through their window and adjust their margins. Buttons, grips and store are all
 * children of the window and watch its events through filters. The buttons and the store are
 * looked up by object name among direct children, so those names work as keys. Widgets without a
 * store fall back to default metrics.
 */
#include "PlimUnifiedTitlebar.h"

#include "LumiformTheme.h"
#include "PlimPaths.h"
#include "PlimSymbol.h"
#include "PlimText.h"
#include "PlimTypography.h"

#include <QAbstractButton>
#include <QEvent>
#include <QHBoxLayout>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QSettings>
#include <QStyle>
#include <QWindow>

#include <cmath>

// Zero stands for "nothing measured" in the first three arguments and picks the fallback for each
// one separately.
PlimUnifiedTitlebarMetrics PlimUnifiedTitlebarMetrics::calculate(qreal maxX, qreal centerY, qreal bottomY,
                                                                 bool isFullScreen, qreal fullscreenLeading, qreal gap,
                                                                 qreal sidebarVerticalGap)
{
    if (isFullScreen) {
        // Full screen has no buttons to clear, so the same margin serves the leading side and the
        // sidebar's top, and the bottom is 0.
        return {fullscreenLeading, 26, 0, fullscreenLeading, true};
    }
    PlimUnifiedTitlebarMetrics m;
    // In the header row the last button ends at 79, so a gap of 14 gives 93, the same as the
    // fallback. Rounding up never eats into the gap.
    m.leadingClearance = maxX > 0 ? std::ceil(maxX + gap) : fallbackLeadingClearance;
    m.trafficLightCenterY = centerY > 0 ? centerY : 26;
    m.trafficLightBottomY = bottomY > 0 ? bottomY : 23;
    // Buttons ending at 33 with a gap of 14 give 47; with the fallback bottom it is 23 + 14 = 37.
    m.sidebarTopClearance = std::ceil(m.trafficLightBottomY + sidebarVerticalGap);
    m.isFullScreen = false;
    return m;
}

// --- window buttons --------------------------------------------------------------------------

namespace {

// These three lengths fix both the size of each button and its place in placeFor; the measured
// clearance follows from them.
constexpr qreal kButtonSide = 14;
constexpr qreal kButtonSpacing = 8;
constexpr qreal kButtonLeading = 21;

// One round window button. It does not decide by itself when its symbol shows: PlimWindowButtons
// sets showSymbol on all three together and must then ask for a repaint.
class TrafficLight : public QAbstractButton {
public:
    TrafficLight(QColor color, QString symbol, QString name, QWidget* parent)
        : QAbstractButton(parent), m_color(color), m_symbol(std::move(symbol))
    {
        setObjectName(name);
        setFixedSize(static_cast<int>(kButtonSide), static_cast<int>(kButtonSide));
        setFocusPolicy(Qt::NoFocus); // reached from the keyboard through the Window menu
        setAttribute(Qt::WA_Hover);
        setCursor(Qt::ArrowCursor);
    }
    bool showSymbol = false;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing, true);
        // The half pixel on each side leaves room for the outer half of the 0.8 wide outline, 0.4,
        // which the widget's edge would otherwise cut.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QColor fill = isEnabled() ? m_color : plimColor(0xFFFFFF, 0.22);
        if (isDown()) {
            fill = fill.darker(118);
        }
        // Taken from the final fill, so the outline darkens with a pressed button and fades with a
        // disabled one.
        p.setPen(QPen(fill.darker(125), 0.8));
        p.setBrush(fill);
        p.drawEllipse(r);
        if (showSymbol && isEnabled()) {
            // The circle is 13 across, so an inset of 3.2 on each side leaves the symbol a square
            // of 6.6.
            PlimSymbol::paint(p, r.adjusted(3.2, 3.2, -3.2, -3.2), m_symbol, plimColor(0x000000, 0.6));
        }
    }

private:
    QColor m_color;
    QString m_symbol;
};

// Thin invisible strips along the frameless window's edges that start a system resize.
class ResizeGrip : public QWidget {
public:
    ResizeGrip(Qt::Edges edges, QWidget* window) : QWidget(window), m_edges(edges)
    {
        setObjectName(QStringLiteral("plimResizeGrip"));
        if (edges == Qt::LeftEdge || edges == Qt::RightEdge) {
            setCursor(Qt::SizeHorCursor);
        } else if (edges == Qt::TopEdge || edges == Qt::BottomEdge) {
            setCursor(Qt::SizeVerCursor);
        } else if (edges == (Qt::TopEdge | Qt::LeftEdge) || edges == (Qt::BottomEdge | Qt::RightEdge)) {
            // Opposite corners lie on the same diagonal and share a cursor; top right and bottom
            // left fall to the last branch.
            setCursor(Qt::SizeFDiagCursor);
        } else {
            setCursor(Qt::SizeBDiagCursor);
        }
    }
    // Moves the grip to its edge or corner of a window of this size. Edge strips are 5 thick and
    // stop 12 short of each end, where the corner squares begin, so no two overlap. In 800 x 600
    // the right strip is (795, 12, 5, 576) and the bottom right corner (788, 588, 12, 12).
    void place(const QSize& size)
    {
        constexpr int t = 5, c = 12;
        const int w = size.width(), h = size.height();
        QRect r;
        if (m_edges == Qt::LeftEdge) r = QRect(0, c, t, h - 2 * c);
        else if (m_edges == Qt::RightEdge) r = QRect(w - t, c, t, h - 2 * c);
        else if (m_edges == Qt::TopEdge) r = QRect(c, 0, w - 2 * c, t);
        else if (m_edges == Qt::BottomEdge) r = QRect(c, h - t, w - 2 * c, t);
        else if (m_edges == (Qt::TopEdge | Qt::LeftEdge)) r = QRect(0, 0, c, c);
        else if (m_edges == (Qt::TopEdge | Qt::RightEdge)) r = QRect(w - c, 0, c, c);
        else if (m_edges == (Qt::BottomEdge | Qt::LeftEdge)) r = QRect(0, h - c, c, c);
        else r = QRect(w - c, h - c, c, c);
        setGeometry(r);
        // Content added to the window later would otherwise cover the grip and take its presses.
        raise();
    }

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        // The native handle is null until the window has been created. Once the resize starts, the
        // platform follows the pointer, so no move or release handler is needed.
        if (event->button() == Qt::LeftButton && window()->windowHandle()) {
            window()->windowHandle()->startSystemResize(m_edges);
        }
    }

private:
    Qt::Edges m_edges;
};

} // namespace

PlimWindowButtons::PlimWindowButtons(QWidget* window) : QWidget(window)
{
    // plimWindowButtons searches for this name; changing it in one place only would make every
    // configure call add another set of buttons.
    setObjectName(QStringLiteral("plimWindowButtons"));
    auto* close = new TrafficLight(plimColor(0xFF5F57), QStringLiteral("xmark"), QStringLiteral("plimCloseButton"), this);
    auto* minimize = new TrafficLight(plimColor(0xFEBC2E), QStringLiteral("minus"), QStringLiteral("plimMinimizeButton"), this);
    auto* zoom = new TrafficLight(plimColor(0x28C840), QStringLiteral("arrow.up.left.and.arrow.down.right"),
                                  QStringLiteral("plimZoomButton"), this);
    m_close = close;
    m_minimize = minimize;
    m_zoom = zoom;
    // QWidget::close sends a close event, so the window can still refuse to close.
    connect(close, &QAbstractButton::clicked, window, &QWidget::close);
    connect(minimize, &QAbstractButton::clicked, window, &QWidget::showMinimized);
    // The window is the connection's context, so the lambda cannot run after the window is gone.
    connect(zoom, &QAbstractButton::clicked, window, [window] {
        window->isMaximized() ? window->showNormal() : window->showMaximized();
    });
    const auto tip = [](const char* en, const char* tr) {
        return plimToolTip(plimText(QString::fromUtf8(en), QString::fromUtf8(tr)));
    };
    close->setToolTip(tip("Close", "Kapat"));
    minimize->setToolTip(tip("Minimize", "Küçült"));
    zoom->setToolTip(tip("Zoom", "Büyüt"));
    setAttribute(Qt::WA_Hover);
    // The filters go in last: eventFilter reads the three button pointers and has them assigned by
    // now.
    installEventFilter(this);
    window->installEventFilter(this);
}

bool PlimWindowButtons::eventFilter(QObject* watched, QEvent* event)
{
    // The hover of the whole strip counts, not that of a single button, so the three symbols
    // appear and vanish together, also over the gaps.
    if (watched == this && (event->type() == QEvent::HoverEnter || event->type() == QEvent::HoverLeave)) {
        const bool show = event->type() == QEvent::HoverEnter;
        for (QAbstractButton* button : {m_close, m_minimize, m_zoom}) {
            // The cast holds because the constructor stores nothing but TrafficLight objects in
            // these pointers.
            static_cast<TrafficLight*>(button)->showSymbol = show;
            button->update();
        }
    }
    // A right-to-left strip hangs on the window's right edge, so a resize has to move it too; the
    // last mode set is used again.
    if (watched == parentWidget()
        && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutDirectionChange
            || event->type() == QEvent::WindowStateChange)) {
        placeFor(m_mode);
    }
    return false;
}

void PlimWindowButtons::placeFor(PlimUnifiedTitlebarMode mode)
{
    m_mode = mode;
    QWidget* window = parentWidget();
    const qreal centerY = mode == PlimUnifiedTitlebarMode::unifiedHeader ? 26 : 18;
    // 21 + 3 * 14 + 2 * 8 + 4 = 83. The strip starts at the window's edge, so the leading inset is
    // part of it.
    const int w = static_cast<int>(kButtonLeading + 3 * kButtonSide + 2 * kButtonSpacing + 4);
    // A centre of 26 puts the top at 19 and the bottom at 33; a centre of 18 gives 11 and 25.
    const int top = static_cast<int>(std::round(centerY - kButtonSide / 2));
    const QRect strip(0, top, w, static_cast<int>(kButtonSide));
    // In a window 800 wide the strip starts at 0 for left-to-right and at 717 for right-to-left.
    setGeometry(QStyle::visualRect(window->layoutDirection(), window->rect(), strip));
    const bool rtl = window->layoutDirection() == Qt::RightToLeft;
    int x = static_cast<int>(kButtonLeading);
    for (QAbstractButton* button : {m_close, m_minimize, m_zoom}) {
        // The order is mirrored inside the strip as well: the lefts are 21, 43 and 65, or 83 - 21
        // - 14 = 48, then 26 and 4, so close stays nearest the leading edge.
        const int left = rtl ? w - x - static_cast<int>(kButtonSide) : x;
        button->move(left, 0);
        x += static_cast<int>(kButtonSide + kButtonSpacing);
    }
    // Full screen hides the buttons, as the platform's own title bars do.
    setVisible(!window->isFullScreen());
    raise();
}

// Only direct children are searched, so buttons belonging to a window nested deeper are not taken
// for this window's own.
PlimWindowButtons* plimWindowButtons(QWidget* window)
{
    return window ? window->findChild<PlimWindowButtons*>(QStringLiteral("plimWindowButtons"), Qt::FindDirectChildrenOnly)
                  : nullptr;
}

void plimConfigureUnifiedTitlebar(QWidget* window, PlimUnifiedTitlebarMode mode)
{
    if (!window) {
        return;
    }
    if (!(window->windowFlags() & Qt::FramelessWindowHint)) {
        // Changing window flags hides a visible window, so it has to be shown again; one that was
        // hidden stays hidden.
        const bool visible = window->isVisible();
        window->setWindowFlag(Qt::FramelessWindowHint, true);
        if (visible) {
            window->show();
        }
    }
    PlimWindowButtons* buttons = plimWindowButtons(window);
    // The buttons' presence also stands for the grips: both are made in this branch, so a second
    // call adds neither.
    if (!buttons) {
        buttons = new PlimWindowButtons(window);
        for (Qt::Edges edges : {Qt::Edges(Qt::LeftEdge), Qt::Edges(Qt::RightEdge), Qt::Edges(Qt::TopEdge),
                                Qt::Edges(Qt::BottomEdge), Qt::TopEdge | Qt::LeftEdge, Qt::TopEdge | Qt::RightEdge,
                                Qt::BottomEdge | Qt::LeftEdge, Qt::BottomEdge | Qt::RightEdge}) {
            auto* grip = new ResizeGrip(edges, window);
            // Placed by hand once, as no resize event need follow.
            grip->place(window->size());
            // Watches the window on behalf of one grip. It is the grip's child, so it goes away
            // with it and never holds a dangling pointer to it.
            struct GripPlacer : QObject {
                GripPlacer(ResizeGrip* g, QWidget* w) : QObject(g), grip(g), window(w) { w->installEventFilter(this); }
                bool eventFilter(QObject*, QEvent* e) override
                {
                    if (e->type() == QEvent::Resize || e->type() == QEvent::WindowStateChange) {
                        grip->place(window->size());
                        // A maximised or full-screen window has no edges to drag.
                        grip->setVisible(!window->isFullScreen() && !window->isMaximized());
                    }
                    return false;
                }
                ResizeGrip* grip;
                QWidget* window;
            };
            new GripPlacer(grip, window);
        }
    }
    window->setProperty("plimTitlebarMode", static_cast<int>(mode));
    buttons->placeFor(mode);
    buttons->show();
}

// Measures the buttons where they stand now, so placeFor must have run before. A null window, or
// one without kit buttons, passes zeros on and gets the fallbacks of calculate.
PlimUnifiedTitlebarMetrics plimMeasureTitlebarMetrics(QWidget* window, qreal fullscreenLeading, qreal gap)
{
    if (window && window->isFullScreen()) {
        return PlimUnifiedTitlebarMetrics::calculate(0, 0, 0, true, fullscreenLeading, gap, 0);
    }
    qreal maxX = 0, bottom = 0, center = 0;
    if (PlimWindowButtons* buttons = plimWindowButtons(window)) {
        const bool rtl = window->layoutDirection() == Qt::RightToLeft;
        for (QAbstractButton* button : {buttons->closeButton(), buttons->minimizeButton(), buttons->zoomButton()}) {
            // isHidden, not isVisible: before the window is first shown its children are not
            // visible yet but not hidden either, and they must count already.
            if (!button || button->isHidden() || buttons->isHidden() || button->width() <= 0 || button->height() <= 0) {
                continue;
            }
            // The floating-point rectangle ends at left + width, 65 + 14 = 79, where
            // QRect::right() would give 78.
            const QRectF r(QPointF(button->mapTo(window, QPoint(0, 0))), QSizeF(button->size()));
            // Right-to-left distances run from the right edge. At width 800 the zoom button's left
            // is 717 + 4 = 721, so it reaches 79, the same as in left-to-right.
            const qreal trailingEdge = rtl ? window->width() - r.left() : r.right();
            maxX = std::max(maxX, trailingEdge);
            bottom = std::max(bottom, r.bottom());
            // The buttons share one row, so the centre of whichever comes last serves for all.
            center = r.center().y();
        }
    }
    return PlimUnifiedTitlebarMetrics::calculate(maxX, center, bottom, false, fullscreenLeading, gap,
                                                 PlimUnifiedTitlebarMetrics::sidebarTrafficLightVerticalGap);
}

// --- metrics store ----------------------------------------------------------------------------

PlimTitlebarMetricsStore::PlimTitlebarMetricsStore(QWidget* window, PlimUnifiedTitlebarMode, qreal fullscreenLeading,
                                                   qreal gap)
    : QObject(window), m_window(window), m_fullscreenLeading(fullscreenLeading), m_gap(gap)
{
    // forWidget finds the store by this name. The window must not be null here, as the filter is
    // installed on it.
    setObjectName(QStringLiteral("plimTitlebarMetricsStore"));
    window->installEventFilter(this);
}

void PlimTitlebarMetricsStore::report()
{
    if (!m_window) {
        return;
    }
    const PlimUnifiedTitlebarMetrics measured = plimMeasureTitlebarMetrics(m_window, m_fullscreenLeading, m_gap);
    // On the first call nothing has been reported yet, so the measurement goes on to be compared
    // with the default metrics; if it equals them, no signal is sent.
    if (m_lastReported && *m_lastReported == measured) {
        return;
    }
    m_lastReported = measured;
    if (measured != m_metrics) {
        // Stored before the signal goes out, so a slot that calls metrics() reads the new values.
        m_metrics = measured;
        ++m_changes;
        emit metricsChanged(m_metrics);
    }
}

bool PlimTitlebarMetricsStore::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window) {
        switch (event->type()) {
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::WindowStateChange:
        case QEvent::LayoutDirectionChange:
        case QEvent::LayoutRequest:
            // The buttons may still stand in their old place at this point. The repeat below costs
            // one measurement and stays silent when nothing moved.
            report();
            // Once more after the window's own handlers (the buttons move on the same event).
            QMetaObject::invokeMethod(this, [this] { report(); }, Qt::QueuedConnection);
            break;
        default:
            break;
        }
    }
    return false;
}

// Looks in the widget's current window each time, so the answer can change when the widget is
// moved to another window; callers that keep the store have to ask again.
PlimTitlebarMetricsStore* PlimTitlebarMetricsStore::forWidget(const QWidget* widget)
{
    const QWidget* window = widget ? widget->window() : nullptr;
    return window ? window->findChild<PlimTitlebarMetricsStore*>(QStringLiteral("plimTitlebarMetricsStore"),
                                                                 Qt::FindDirectChildrenOnly)
                  : nullptr;
}

PlimUnifiedTitlebarMetrics PlimTitlebarMetricsStore::metricsFor(const QWidget* widget)
{
    const PlimTitlebarMetricsStore* store = forWidget(widget);
    // A copy of the moment: it does not follow later changes as a connection to metricsChanged
    // does.
    return store ? store->metrics() : PlimUnifiedTitlebarMetrics{};
}

PlimTitlebarMetricsStore* plimUnifiedTitlebarWindow(QWidget* window, PlimUnifiedTitlebarMode mode,
                                                    qreal fullscreenLeading, qreal trafficLightGap)
{
    // The buttons must exist and be placed before the store measures them.
    plimConfigureUnifiedTitlebar(window, mode);
    PlimTitlebarMetricsStore* store = PlimTitlebarMetricsStore::forWidget(window);
    // An existing store is kept along with the margin and gap it was created with; those passed in
    // a later call have no effect on it.
    if (!store) {
        store = new PlimTitlebarMetricsStore(window, mode, fullscreenLeading, trafficLightGap);
    }
    // Measures at once, so a header or sidebar that attaches next finds current values without
    // waiting for an event.
    store->report();
    return store;
}

// --- drag area --------------------------------------------------------------------------------

PlimWindowDragArea::PlimWindowDragArea(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("plimWindowDragArea"));
    setFocusPolicy(Qt::NoFocus);
}

// Only a string is compared, and exactly: "minimize" in lower case, a number or an unset value all
// zoom.
PlimWindowDragArea::DoubleClickAction PlimWindowDragArea::doubleClickAction(const QVariant& setting)
{
    if (setting.typeId() == QMetaType::QString) {
        const QString value = setting.toString();
        if (value == QLatin1String("Minimize")) {
            return DoubleClickAction::minimize;
        }
        if (value == QLatin1String("None")) {
            return DoubleClickAction::none;
        }
    }
    return DoubleClickAction::zoom;
}

void PlimWindowDragArea::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        // The base class ignores the press, which lets it travel on to the parent widget.
        QWidget::mousePressEvent(event);
        return;
    }
    if (QWindow* handle = window()->windowHandle()) {
        // The platform carries the move from here on, so the drag needs no further mouse handling.
        handle->startSystemMove();
    }
    emit windowDragStarted();
}

void PlimWindowDragArea::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    // Read at each double click, not kept, so a changed setting takes effect without rebuilding
    // the widget.
    const DoubleClickAction action =
        doubleClickAction(PlimPaths::userDefaults()->value(QStringLiteral("AppleActionOnDoubleClick")));
    QWidget* w = window();
    switch (action) {
    case DoubleClickAction::minimize: w->showMinimized(); break;
    case DoubleClickAction::none: break;
    case DoubleClickAction::zoom: w->isMaximized() ? w->showNormal() : w->showMaximized(); break;
    }
    // Sent for "none" as well, and after the window has been asked to change.
    emit doubleClickHandled(action);
}

// --- header bar -------------------------------------------------------------------------------

PlimUnifiedHeaderBar::PlimUnifiedHeaderBar(QWidget* content, qreal minHeight, qreal trailingPadding,
                                           qreal verticalPadding, QColor backgroundColor, QWidget* parent)
    : QWidget(parent), m_content(content), m_drag(new PlimWindowDragArea(this)), m_layout(new QHBoxLayout(this)),
      m_trailing(trailingPadding), m_vertical(verticalPadding), m_background(backgroundColor)
{
    setObjectName(QStringLiteral("plimUnifiedHeaderBar"));
    setMinimumHeight(static_cast<int>(std::ceil(minHeight)));
    m_layout->setSpacing(0);
    if (content) {
        m_layout->addWidget(content, 1, Qt::AlignVCenter);
    }
    // Behind the content, so the content's own controls get the mouse first.
    m_drag->lower();
    // Starts with the default clearance of 93 until attachToStore finds better values.
    applyMetrics(PlimUnifiedTitlebarMetrics{});
}

void PlimUnifiedHeaderBar::applyMetrics(const PlimUnifiedTitlebarMetrics& metrics)
{
    m_leading = metrics.leadingClearance;
    relayout();
}

// With a leading inset of 93 and a trailing one of 18, left and right are 93 and 18, or 18 and 93
// in right-to-left.
void PlimUnifiedHeaderBar::relayout()
{
    const int leading = static_cast<int>(std::round(m_leading));
    const int trailing = static_cast<int>(std::round(m_trailing));
    const int vertical = static_cast<int>(std::round(m_vertical));
    // Layout margins are physical: swap them for right-to-left.
    if (layoutDirection() == Qt::RightToLeft) {
        m_layout->setContentsMargins(trailing, vertical, leading, vertical);
    } else {
        m_layout->setContentsMargins(leading, vertical, trailing, vertical);
    }
}

// Binds the header to the store of the window it is in now. It may run any number of times: the
// same store returns early, while having none goes on each time, because the window's buttons or
// flags may have changed since.
void PlimUnifiedHeaderBar::attachToStore()
{
    PlimTitlebarMetricsStore* store = PlimTitlebarMetricsStore::forWidget(this);
    if (store && store == m_store) {
        return;
    }
    if (m_store) {
        // Without this, a header moved to another window would still follow the old one.
        disconnect(m_store, nullptr, this, nullptr);
    }
    m_store = store;
    if (store) {
        connect(store, &PlimTitlebarMetricsStore::metricsChanged, this, &PlimUnifiedHeaderBar::applyMetrics);
        // The signal only reports changes, so the values already in force are fetched here.
        applyMetrics(store->metrics());
        return;
    }
    PlimUnifiedTitlebarMetrics metrics;
    // A window without the kit's buttons keeps the desktop's own title bar, which
    // holds the window buttons: nothing in the header needs to make room for them.
    QWidget* top = window();
    // A header that is its own window, or a frameless window without kit buttons, keeps the
    // default clearance.
    if (top && top != this && !plimWindowButtons(top)
        && !(top->windowFlags() & Qt::FramelessWindowHint)) {
        metrics.leadingClearance = PlimUnifiedTitlebarMetrics::fullscreenLeadingMargin;
    }
    applyMetrics(metrics);
}

bool PlimUnifiedHeaderBar::event(QEvent* event)
{
    // Polish comes before the window first sizes itself to its layout's minimum: the
    // header's clearance must be right by then, or the window opens as wide as the
    // clearance for window buttons it does not have.
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::Polish || event->type() == QEvent::Show) {
        // Qt sends ParentChange only to the widget that is moved itself; when an ancestor moves to
        // another window, the later Show brings the header to the new store.
        attachToStore();
        raise();
    } else if (event->type() == QEvent::LayoutDirectionChange) {
        relayout();
    }
    return QWidget::event(event);
}

void PlimUnifiedHeaderBar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The drag area is not in the layout, so it is sized by hand to fill the whole header, margins
    // included.
    m_drag->setGeometry(rect());
    m_drag->lower();
}

void PlimUnifiedHeaderBar::paintEvent(QPaintEvent*)
{
    if (m_background.alpha() > 0) {
        QPainter painter(this);
        painter.fillRect(rect(), m_background);
    }
}

// --- sidebar clearance ------------------------------------------------------------------------

namespace {

// Ties one sidebar's top margin to the metrics of the window it is in. It is the sidebar's child
// and filters its events, so it lasts as long as the sidebar and follows it to another window.
class SidebarClearance : public QObject {
public:
    SidebarClearance(QWidget* sidebar, qreal extraTop) : QObject(sidebar), m_sidebar(sidebar), m_extraTop(extraTop)
    {
        setObjectName(QStringLiteral("plimSidebarClearance"));
        sidebar->installEventFilter(this);
        attach();
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show) {
            attach();
        }
        return false;
    }

private:
    void attach()
    {
        PlimTitlebarMetricsStore* store = PlimTitlebarMetricsStore::forWidget(m_sidebar);
        if (store != m_store) {
            if (m_store) {
                disconnect(m_store, nullptr, this, nullptr);
            }
            m_store = store;
            if (store) {
                // The lambda is bound to this object, which is what the disconnect above matches
                // on.
                connect(store, &PlimTitlebarMetricsStore::metricsChanged, this,
                        [this](const PlimUnifiedTitlebarMetrics& m) { apply(m); });
            }
        }
        // Applied even when the store is the same, because the sidebar may have been given its
        // layout since the last time.
        apply(store ? store->metrics() : PlimUnifiedTitlebarMetrics{});
    }
    void apply(const PlimUnifiedTitlebarMetrics& metrics)
    {
        if (QLayout* layout = m_sidebar->layout()) {
            QMargins margins = layout->contentsMargins();
            // Replaces the top margin instead of adding to it, so repeated calls do not pile up;
            // the other three stay. Buttons ending at 25 give a clearance of 39, and an extraTop
            // of 8 makes it 47.
            margins.setTop(static_cast<int>(std::round(metrics.sidebarTopClearance + m_extraTop)));
            layout->setContentsMargins(margins);
        }
    }
    QWidget* m_sidebar;
    qreal m_extraTop;
    QPointer<PlimTitlebarMetricsStore> m_store;
};

} // namespace

void plimSidebarTitlebarClearance(QWidget* sidebar, qreal extraTop)
{
    if (sidebar) {
        // An earlier clearance goes first, or two objects with different extraTop values would
        // keep overwriting the same margin. Deleting null does nothing.
        delete sidebar->findChild<QObject*>(QStringLiteral("plimSidebarClearance"), Qt::FindDirectChildrenOnly);
        new SidebarClearance(sidebar, extraTop);
    }
}
