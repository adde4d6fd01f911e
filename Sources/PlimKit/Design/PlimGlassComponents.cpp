/*
 * Draws and lays out the translucent widgets of the interface: backgrounds, cards, buttons,
 * toasts, input fields, a brand mark, a segmented control, a combo box and scroll areas. Most
 * widgets follow one pattern: a setter stores state and calls update(), sizeHint() adds fixed
 * insets to font metrics, and paintEvent() takes the same insets off again before drawing through
 * PlimSquircle and PlimSymbol. Insets therefore come in pairs, and changing one side alone clips
 * or shifts the content. Right-to-left layouts are mirrored by hand in the painting code. Text
 * fields keep their own painting and get their glass from an event filter.
 */
#include "PlimGlassComponents.h"

#include "PlimActivityIndicator.h"
#include "PlimEmblemCanvas.h"
#include "PlimSquircle.h"
#include "PlimSymbol.h"
#include "PlimTextFit.h"
#include "PlimTypography.h"

#include <QAbstractScrollArea>
#include <QScrollBar>
#include <QHBoxLayout>
#include <QLabel>
#include <QEasingCurve>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QTextLayout>
#include <QPlainTextEdit>
#include <QStyle>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWidgetItem>

#include <cmath>

// --- ground background ------------------------------------------------------------------

PlimGroundBackground::PlimGroundBackground(PlimProductPalette palette, QWidget* parent)
    : QWidget(parent), m_palette(palette)
{
    // Tells Qt that paintEvent covers every pixel, so nothing is erased beforehand. This holds as
    // long as the cached pixmap is drawn over the whole rect.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(false);
}

void PlimGroundBackground::setPalette(PlimProductPalette palette)
{
    if (palette != m_palette) {
        m_palette = palette;
        update();
    }
}

// Both gradients start at the leading top corner, so a right-to-left window shows the mirror
// image: the colour named topLeft then sits at the top right.
void PlimGroundBackground::paint(QPainter& painter, const QRectF& rect, PlimProductPalette palette,
                                 Qt::LayoutDirection direction)
{
    const auto stops = PlimProductPalettes::groundStops(palette);
    const bool rtl = direction == Qt::RightToLeft;
    const QPointF leadingTop = rtl ? rect.topRight() : rect.topLeft();
    const QPointF trailingBottom = rtl ? rect.bottomLeft() : rect.bottomRight();
    QLinearGradient gradient(leadingTop, trailingBottom);
    gradient.setColorAt(0.0, stops.topLeft);
    gradient.setColorAt(0.5, stops.middle);
    gradient.setColorAt(1.0, stops.bottomRight);
    painter.fillRect(rect, gradient);

    // The glow stays at 0.09 for the first 20 units and then fades evenly to nothing at 520.
    // Halfway down the fade, at 270 units from the corner, its alpha is 0.045.
    QRadialGradient glow(leadingTop, 520);
    glow.setColorAt(0.0, plimColor(0xFFFFFF, 0.09));
    glow.setColorAt(20.0 / 520.0, plimColor(0xFFFFFF, 0.09));
    glow.setColorAt(1.0, plimColor(0xFFFFFF, 0.0));
    painter.fillRect(rect, glow);
}

void PlimGroundBackground::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The ground holds only smooth gradients: it is rendered at one pixel per point and
    // scaled up, which looks the same on high-density screens at a quarter of the cost
    // while a window is being resized.
    const QString key = QStringLiteral("%1x%2:%3:%4")
                            .arg(width())
                            .arg(height())
                            .arg(static_cast<int>(m_palette))
                            .arg(static_cast<int>(layoutDirection()));
    // The key names everything the picture depends on: width, height, palette and layout
    // direction. Any new input to paint() has to join the key, or a stale pixmap stays on screen.
    if (key != m_cacheKey) {
        m_cache = QPixmap(size());
        QPainter cachePainter(&m_cache);
        paint(cachePainter, QRectF(rect()), m_palette, layoutDirection());
        m_cacheKey = key;
    }
    // The cache has one pixel per point, so on a high-density screen drawPixmap enlarges it.
    // Smooth scaling keeps the enlarged gradient from showing blocks.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawPixmap(rect(), m_cache);
}

// --- glass card -----------------------------------------------------------------------------

PlimGlassCard::PlimGlassCard(qreal padding, qreal cornerRadius, QWidget* parent)
    : QWidget(parent), m_padding(padding), m_cornerRadius(cornerRadius), m_layout(new QVBoxLayout(this))
{
    // Layout margins are whole pixels, so a fractional padding is rounded: 12.5 becomes 13 on all
    // four sides.
    const int inset = static_cast<int>(std::round(padding));
    m_layout->setContentsMargins(inset, inset, inset, inset);
    m_layout->setSpacing(10);
}

void PlimGlassCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRectF shape(rect());
    PlimSquircle::fill(painter, shape, m_cornerRadius, PlimGlassTokens::surface1());
    PlimSquircle::innerBorder(painter, shape, m_cornerRadius, PlimGlassTokens::borderSubtle());
}

// --- buttons --------------------------------------------------------------------------------

PlimStyledButton::PlimStyledButton(const QString& text, QWidget* parent) : QAbstractButton(parent)
{
    setText(text);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    // Makes Qt repaint the button when the pointer enters or leaves, which lets a subclass vary
    // its look with hover.
    setAttribute(Qt::WA_Hover);
    // With a fixed policy a layout gives the button exactly its sizeHint, so whatever changes the
    // content width must also call updateGeometry().
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void PlimStyledButton::setSymbol(const QString& symbol)
{
    m_symbol = symbol;
    updateGeometry();
    update();
}

// The spinner takes the place of the symbol. A button that has no symbol grows by the spinner's
// width while busy, hence updateGeometry() in both directions. Repeating the current state returns
// early, so the animation does not jump back to its first step.
void PlimStyledButton::setBusy(bool busy)
{
    if (busy == m_busy) {
        return;
    }
    m_busy = busy;
    // The timer is made on the first busy state and then kept for later ones, stopped in between.
    // As a child of the button it is destroyed with it.
    if (busy && !m_busyTimer) {
        m_busyTimer = new QTimer(this);
        m_busyTimer->setInterval(PlimActivityIndicator::stepMilliseconds);
        connect(m_busyTimer, &QTimer::timeout, this, [this] {
            m_busyStep = (m_busyStep + 1) % PlimActivityIndicator::stepCount;
            update();
        });
    }
    if (busy) {
        m_busyStep = 0;
        m_busyTimer->start();
    } else if (m_busyTimer) {
        m_busyTimer->stop();
    }
    updateGeometry();
    update();
}

// Adds up what paintLabel places side by side. With a font height of 16 the symbol side is
// round(15.2) = 15, so a text 60 wide needs 60 + 15 + 5 = 80 before the insets and the focus
// margin on both sides. The symbol factor 0.95 and the gap of 5 are repeated in paintLabel and
// must stay equal there.
QSize PlimStyledButton::sizeHint() const
{
    const QFontMetricsF fm(font());
    const QMarginsF in = insets();
    qreal contentWidth = text().isEmpty() ? 0 : fm.horizontalAdvance(text());
    const qreal symbolSide = std::round(fm.height() * 0.95);
    if (!m_symbol.isEmpty() || m_busy) {
        contentWidth += symbolSide + (text().isEmpty() ? 0 : 5);
    }
    const qreal w = contentWidth + in.left() + in.right() + 2 * focusMargin();
    const qreal h = std::max(fm.height(), symbolSide) + in.top() + in.bottom() + 2 * focusMargin();
    // Rounding up first means the widget is not a fraction narrower than its text, which would
    // make paintLabel elide it.
    return QSizeF(std::ceil(w), std::ceil(h)).toSize();
}

QSize PlimStyledButton::minimumSizeHint() const
{
    return sizeHint();
}

// The visible shape is smaller than the widget by the focus margin on each side. That margin is
// where the focus ring has room, since a widget cannot paint outside its own rect.
QRectF PlimStyledButton::shapeRect() const
{
    const qreal m = focusMargin();
    return QRectF(rect()).adjusted(m, m, -m, -m);
}

// Only the rounded shape reacts, not the focus margin or the cut corners. Adding 0.5 tests the
// centre of the pixel instead of its top left corner.
bool PlimStyledButton::hitButton(const QPoint& pos) const
{
    return PlimSquircle::roundedRect(shapeRect(), cornerRadius()).contains(QPointF(pos) + QPointF(0.5, 0.5));
}

void PlimStyledButton::keyPressEvent(QKeyEvent* event)
{
    // Return without modifiers clicks the button, in addition to the keys the base class handles.
    // animateClick() goes through a visible press and release, so the pressed and released signals
    // fire as they do for the mouse.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
        animateClick();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void PlimStyledButton::focusInEvent(QFocusEvent* event)
{
    QAbstractButton::focusInEvent(event);
    update();
}

void PlimStyledButton::focusOutEvent(QFocusEvent* event)
{
    QAbstractButton::focusOutEvent(event);
    update();
}

// Centres symbol and text as one group in the rect. In a rect 100 wide from x = 0, with a symbol
// of 15 and a gap of 5, the text may take 80. If it needs only 60 the group is 80 wide and starts
// at 10, which puts the symbol at 10 to 25 and the text at 30 to 90.
void PlimStyledButton::paintLabel(QPainter& painter, const QRectF& rect) const
{
    const QFontMetricsF fm(font());
    const qreal symbolSide = std::round(fm.height() * 0.95);
    const bool hasSymbol = !m_symbol.isEmpty() || m_busy;
    const qreal gap = (hasSymbol && !text().isEmpty()) ? 5 : 0;
    const qreal available = rect.width() - (hasSymbol ? symbolSide + gap : 0);
    // The width left for text can turn negative in a very narrow button, so it is held at zero
    // before eliding.
    const QString shown = fm.elidedText(text(), Qt::ElideRight, std::max<qreal>(0, available));
    const qreal textWidth = shown.isEmpty() ? 0 : fm.horizontalAdvance(shown);
    const qreal total = textWidth + (hasSymbol ? symbolSide + gap : 0);
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    qreal x = rect.center().x() - total / 2;
    const QColor color = labelColor();
    QRectF symbolRect, textRect;
    // Right-to-left puts the text first and the symbol after it. The group keeps its start and
    // total width, so only the order inside it changes.
    if (rtl) {
        textRect = QRectF(x, rect.top(), textWidth, rect.height());
        symbolRect = QRectF(x + textWidth + gap, rect.center().y() - symbolSide / 2, symbolSide, symbolSide);
    } else {
        symbolRect = QRectF(x, rect.center().y() - symbolSide / 2, symbolSide, symbolSide);
        textRect = QRectF(x + (hasSymbol ? symbolSide + gap : 0), rect.top(), textWidth, rect.height());
    }
    if (m_busy) {
        // The mini spinner is a little smaller than a symbol.
        const qreal inset = symbolSide * 0.12;
        PlimActivityIndicator::paint(painter, symbolRect.adjusted(inset, inset, -inset, -inset), color, m_busyStep);
    } else if (hasSymbol) {
        PlimSymbol::paint(painter, symbolRect, m_symbol, color);
    }
    if (!shown.isEmpty()) {
        painter.setPen(color);
        painter.setFont(font());
        painter.drawText(textRect, Qt::AlignCenter | Qt::TextSingleLine, shown);
    }
}

PlimPrimaryButton::PlimPrimaryButton(const QString& text, QWidget* parent)
    : PlimStyledButton(text, parent), m_press(new QVariantAnimation(this))
{
    setFont(plimFont(13, QFont::DemiBold));
    m_press->setDuration(120);
    m_press->setEasingCurve(QEasingCurve::OutCubic);
    // m_progress runs from 0 at rest to 1 when fully pressed, and currentScale() reads it on each
    // repaint.
    connect(m_press, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_progress = value.toReal();
        update();
    });
    // Starts from the current progress instead of a fixed end. A release at 0.4 therefore runs
    // from 0.4 back to 0 without a jump. The animation is stopped first so that new end values are
    // not applied to a running one.
    const auto animateTo = [this](qreal target) {
        m_press->stop();
        m_press->setStartValue(m_progress);
        m_press->setEndValue(target);
        m_press->start();
    };
    connect(this, &QAbstractButton::pressed, this, [animateTo] { animateTo(1.0); });
    connect(this, &QAbstractButton::released, this, [animateTo] { animateTo(0.0); });
}

qreal PlimPrimaryButton::currentScale() const
{
    // A full press shrinks the button to 0.98 of its size.
    return 1.0 - 0.02 * m_progress;
}

QColor PlimPrimaryButton::fillColor() const
{
    return plimColor(0xFFFFFF, isDown() ? 0.82 : 0.96);
}

QColor PlimPrimaryButton::labelColor() const
{
    return isEnabled() ? plimColor(0x000000, 0.9) : plimColor(0x000000, 0.45);
}

void PlimPrimaryButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    const QRectF shape = shapeRect();
    if (hasFocus()) {
        PlimSquircle::focusRing(painter, shape, cornerRadius(), plimColor(0xFFFFFF, 0.55));
    }
    // Moving the centre to the origin, scaling and moving back shrinks the button around its
    // middle. A shape 100 wide is drawn 98 wide at full press, one unit in on each side. The focus
    // ring is painted before this and keeps its size.
    painter.translate(shape.center());
    painter.scale(currentScale(), currentScale());
    painter.translate(-shape.center());
    QColor fill = fillColor();
    if (!isEnabled()) {
        // This replaces the alpha from fillColor(); the two are not multiplied.
        fill.setAlphaF(0.5f);
    }
    PlimSquircle::fill(painter, shape, cornerRadius(), fill);
    paintLabel(painter, shape.marginsRemoved(insets()));
}

PlimGlassButton::PlimGlassButton(const QString& text, bool isActive, QWidget* parent)
    : PlimStyledButton(text, parent), m_isActive(isActive)
{
    setFont(plimFont(12.5, QFont::Medium));
}

void PlimGlassButton::setActive(bool active)
{
    if (active != m_isActive) {
        m_isActive = active;
        update();
    }
}

// The font decides both the text width and the symbol side, so the size hint has to be asked for
// again.
void PlimGlassButton::setCompactFont(bool compact)
{
    setFont(compact ? plimFont(PlimTextStyle::caption, QFont::Medium) : plimFont(12.5, QFont::Medium));
    updateGeometry();
}

QColor PlimGlassButton::labelColor() const
{
    return isEnabled() ? PlimGlassTokens::textPrimary() : PlimGlassTokens::textMuted();
}

void PlimGlassButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRectF shape = shapeRect();
    if (hasFocus()) {
        PlimSquircle::focusRing(painter, shape, cornerRadius(), plimColor(0xFFFFFF, 0.55));
    }
    // Set after the focus ring, so the ring keeps its full strength while surface, border and
    // label fade together.
    painter.setOpacity(currentOpacity());
    PlimSquircle::fill(painter, shape, cornerRadius(), m_isActive ? PlimGlassTokens::surface3() : PlimGlassTokens::surface2());
    PlimSquircle::innerBorder(painter, shape, cornerRadius(),
                              m_isActive ? PlimGlassTokens::borderStrong() : PlimGlassTokens::borderSubtle());
    paintLabel(painter, shape.marginsRemoved(insets()));
}

// The parent owns the returned button. With a null parent the caller has to take care of it.
PlimGlassButton* plimCompactGlassButton(const QString& text, const QString& symbol, const QString& objectName,
                                        QWidget* parent, bool isActive)
{
    auto* button = new PlimGlassButton(text, isActive, parent);
    button->setObjectName(objectName);
    button->setSymbol(symbol);
    button->setCompactFont(true);
    return button;
}

// --- flow layout ----------------------------------------------------------------------------

PlimFlowLayout::PlimFlowLayout(qreal spacing, qreal lineSpacing, QWidget* parent)
    : QLayout(parent), m_spacing(spacing), m_lineSpacing(lineSpacing)
{
    // Without explicit margins a layout may take them from the widget style. Zero lets the rows
    // start at the edge of the host.
    setContentsMargins(0, 0, 0, 0);
}

PlimFlowLayout::~PlimFlowLayout()
{
    // The layout owns its items, and takeAt() returns null once the list is empty, which ends the
    // loop. Deleting the item that wraps a widget does not delete the widget.
    while (QLayoutItem* item = takeAt(0)) {
        delete item;
    }
}

// Finds the size of the wrapped rows without placing anything. Three items of 40 by 20, spacing 8,
// line spacing 6 and width 100: the second ends at 88 and fits, the third would end at 136 and
// wraps, giving a height of 20 + 6 + 20 = 46. Without a width everything stays in one row, 136 by
// 20.
QSizeF PlimFlowLayout::measure(const QList<QSizeF>& sizes, std::optional<qreal> availableWidth, qreal spacing,
                               qreal lineSpacing)
{
    const qreal available = availableWidth.value_or(std::numeric_limits<qreal>::infinity());
    qreal x = 0, rowHeight = 0, finished = 0, widest = 0;
    for (const QSizeF& size : sizes) {
        // The test x > 0 keeps an item that is wider than the whole row from leaving an empty row
        // above itself. The half unit of tolerance stops rounding in the sizes from forcing a
        // wrap.
        if (x > 0 && x + size.width() > available + 0.5) {
            finished += rowHeight + lineSpacing;
            x = 0;
            rowHeight = 0;
        }
        widest = std::max(widest, x + size.width());
        rowHeight = std::max(rowHeight, size.height());
        x += size.width() + spacing;
    }
    // With a given width that width is returned, not the width used. An empty list has height
    // zero, and the last row adds no line spacing.
    return {std::isfinite(available) ? available : widest, finished + rowHeight};
}

// Applies the same wrapping rule and tolerance as measure(). If the two drifted apart, the height
// promised by heightForWidth() would no longer fit the rows. The height of the bounds is not
// consulted, so rows can run past the bottom. Frames are always left to right here; setGeometry
// mirrors them.
QList<QRectF> PlimFlowLayout::place(const QList<QSizeF>& sizes, const QRectF& bounds, qreal spacing, qreal lineSpacing)
{
    QList<QRectF> frames;
    qreal x = bounds.left(), y = bounds.top(), rowHeight = 0;
    for (const QSizeF& size : sizes) {
        if (x > bounds.left() && x + size.width() > bounds.right() + 0.5) {
            y += rowHeight + lineSpacing;
            x = bounds.left();
            rowHeight = 0;
        }
        frames.append(QRectF(QPointF(x, y), size));
        rowHeight = std::max(rowHeight, size.height());
        x += size.width() + spacing;
    }
    return frames;
}

void PlimFlowLayout::addItem(QLayoutItem* item)
{
    // The layout owns the item from here on and deletes it in its destructor unless takeAt() hands
    // it out first.
    m_items.append(item);
}

int PlimFlowLayout::count() const
{
    return static_cast<int>(m_items.size());
}

QLayoutItem* PlimFlowLayout::itemAt(int index) const
{
    return (index >= 0 && index < m_items.size()) ? m_items.at(index) : nullptr;
}

// Gives the item to the caller, who must then delete it. An index out of range yields null instead
// of failing, which loops that empty the layout rely on.
QLayoutItem* PlimFlowLayout::takeAt(int index)
{
    return (index >= 0 && index < m_items.size()) ? m_items.takeAt(index) : nullptr;
}

// Items that report themselves empty, such as those of hidden widgets, are left out so they leave
// no gap. The result can thus be shorter than m_items, and setGeometry has to skip the same items
// to stay in step.
QList<QSizeF> PlimFlowLayout::itemSizes() const
{
    QList<QSizeF> sizes;
    for (QLayoutItem* item : m_items) {
        if (!item->isEmpty()) {
            sizes.append(QSizeF(item->sizeHint()));
        }
    }
    return sizes;
}

// The margins come off the width before measuring and go back onto the height. Rounding up keeps a
// fractional last row from being cut.
int PlimFlowLayout::heightForWidth(int width) const
{
    const QMargins m = contentsMargins();
    const QSizeF size = measure(itemSizes(), qreal(width - m.left() - m.right()), m_spacing, m_lineSpacing);
    return static_cast<int>(std::ceil(size.height())) + m.top() + m.bottom();
}

QSize PlimFlowLayout::sizeHint() const
{
    const QMargins m = contentsMargins();
    // With no width to wrap at, the preferred size is that of a single row.
    const QSizeF size = measure(itemSizes(), std::nullopt, m_spacing, m_lineSpacing);
    return QSize(static_cast<int>(std::ceil(size.width())) + m.left() + m.right(),
                 static_cast<int>(std::ceil(size.height())) + m.top() + m.bottom());
}

// Takes the largest minimum width and height among the items, because the rows can wrap until each
// item has a row to itself.
QSize PlimFlowLayout::minimumSize() const
{
    QSize size;
    for (QLayoutItem* item : m_items) {
        size = size.expandedTo(item->minimumSize());
    }
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

void PlimFlowLayout::setGeometry(const QRect& rect)
{
    // The base class records the rect, which geometry() reports afterwards.
    QLayout::setGeometry(rect);
    const QRectF bounds = QRectF(rect).marginsRemoved(QMarginsF(contentsMargins()));
    const QList<QRectF> frames = place(itemSizes(), bounds, m_spacing, m_lineSpacing);
    const QWidget* host = parentWidget();
    // Counts only the items that are placed, since frames has no entry for the empty ones.
    // Advancing it for a skipped item would shift every later item and run past the end of the
    // list.
    int index = 0;
    for (QLayoutItem* item : m_items) {
        if (item->isEmpty()) {
            continue;
        }
        // Rounds outwards to whole pixels, so a frame from 48.5 to 88.5 becomes 48 to 89 and the
        // item does not lose part of its width.
        const QRect frame = frames.at(index++).toAlignedRect();
        // Mirrors the frame inside the layout's rect when the host runs right to left. In a rect
        // 200 wide, a frame 40 wide at x = 10 moves to x = 150, again 10 away from its edge.
        item->setGeometry(host ? QStyle::visualRect(host->layoutDirection(), rect, frame) : frame);
    }
}

// --- toast ----------------------------------------------------------------------------------

namespace {
constexpr qreal kToastShadowBlur = 12;
// Left, top, right and bottom space around the capsule for its shadow. The bottom is deeper
// because the shadow is moved down by 4: 12 of blur plus 4 makes 16.
constexpr QMarginsF kToastShadowRoom(12, 10, 12, 16);
} // namespace

// Two texts are kept: the message as given goes to assistive technology, and the result of
// plimBoundedMarks is what gets measured and drawn.
PlimToastBanner::PlimToastBanner(const QString& message, bool isError, QWidget* parent)
    : QWidget(parent), m_message(message), m_shownMessage(plimBoundedMarks(message)), m_isError(isError)
{
    setFont(plimFont(PlimTextStyle::callout, QFont::Medium));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(message);
}

// Updates both texts, the error state and the accessible name together. The size follows the text,
// so the layout is notified as well as the painting.
void PlimToastBanner::setMessage(const QString& message, bool isError)
{
    m_message = message;
    m_shownMessage = plimBoundedMarks(message);
    m_isError = isError;
    setAccessibleName(message);
    updateGeometry();
    update();
}

QString PlimToastBanner::symbolName() const
{
    return m_isError ? QStringLiteral("exclamationmark.triangle.fill") : QStringLiteral("checkmark.circle.fill");
}

QColor PlimToastBanner::symbolColor() const
{
    return m_isError ? PlimGlassTokens::warning() : PlimGlassTokens::success();
}

// The preferred size holds the message on one line. With a font height of 16 and a text 200 wide,
// the capsule is 16 + 16 + 8 + 200 + 16 = 256 by 36, and the shadow room makes the widget 280 by
// 62.
QSize PlimToastBanner::sizeHint() const
{
    const QFontMetricsF fm(font());
    const qreal symbol = std::round(fm.height());
    const qreal w = 16 + symbol + 8 + fm.horizontalAdvance(m_shownMessage) + 16;
    const qreal h = 10 + std::max(symbol, fm.height()) + 10;
    return QSizeF(std::ceil(w + kToastShadowRoom.left() + kToastShadowRoom.right()),
                  std::ceil(h + kToastShadowRoom.top() + kToastShadowRoom.bottom()))
        .toSize();
}

namespace {

// A toast's message laid out over lines of `width`: broken between words, and inside a
// word only where one is longer than a line (an address quoted in an error).
void layOutToastMessage(QTextLayout& layout, qreal width, Qt::LayoutDirection direction)
{
    // Leading alignment follows the text direction set below, so right-to-left messages line up on
    // the right.
    QTextOption option(Qt::AlignLeading);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTextDirection(direction);
    layout.setTextOption(option);
    // Keeps the shaped text after endLayout(), which spares the work being done again when the
    // same layout is drawn.
    layout.setCacheEnabled(true);
    layout.beginLayout();
    qreal y = 0;
    // createLine() returns an invalid line when the text is used up. Each line needs its width
    // before its height is read, because the width decides which words fall on it.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
}

} // namespace

bool PlimToastBanner::hasHeightForWidth() const
{
    return true;
}

// Takes the same insets off the width that sizeHint adds. A width of 280 with a font height of 16
// leaves 200 for the text, so a message that just fits gives 62 again, and one that wraps to two
// lines of 16 gives 78. If no width is left for text, the height of one line is used.
int PlimToastBanner::heightForWidth(int width) const
{
    const QFontMetricsF fm(font());
    const qreal symbol = std::round(fm.height());
    const qreal textWidth = width - kToastShadowRoom.left() - kToastShadowRoom.right() - 16 - symbol - 8 - 16;
    qreal text = fm.height();
    if (textWidth > 0) {
        QTextLayout layout(m_shownMessage, font());
        layOutToastMessage(layout, textWidth, layoutDirection());
        text = std::max(text, layout.boundingRect().height());
    }
    return int(std::ceil(10 + std::max(symbol, text) + 10 + kToastShadowRoom.top() + kToastShadowRoom.bottom()));
}

QRectF PlimToastBanner::capsuleRect() const
{
    return QRectF(rect()).marginsRemoved(kToastShadowRoom);
}

void PlimToastBanner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRectF capsule = capsuleRect();
    const QFontMetricsF fm(font());
    // A message of one line sits in a capsule; one wrapped over several lines in a rounded
    // rectangle, whose corners leave its lines whole.
    const bool oneLine = capsule.height() < 10 + 2 * fm.lineSpacing() + 10;
    // The number of lines is read from the height the widget was given, not from the text. With a
    // line spacing of 16 the limit is 52, so a capsule 36 high counts as one line.
    const qreal radius = oneLine ? -1 : 14;
    PlimSquircle::paintShadow(painter, capsule, radius, plimColor(0x000000, 0.35), kToastShadowBlur, QPointF(0, 4));
    PlimSquircle::fill(painter, capsule, radius, plimColor(0x000000, 0.84));
    PlimSquircle::innerBorder(painter, capsule, radius, PlimGlassTokens::borderSubtle());

    const qreal symbol = std::round(fm.height());
    const QRectF content = capsule.marginsRemoved(QMarginsF(16, 10, 16, 10));
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    // The symbol takes its side plus a gap of 8 from the leading edge, and the text gets the rest.
    // These numbers have to match heightForWidth(), or the lines would break differently from what
    // was measured.
    const QRectF textRect = rtl ? QRectF(content.left(), content.top(), content.width() - symbol - 8, content.height())
                                : QRectF(content.left() + symbol + 8, content.top(), content.width() - symbol - 8,
                                         content.height());
    // The symbol stands beside the first line.
    const qreal firstLine = oneLine ? content.center().y() : content.top() + fm.height() / 2;
    const QRectF symbolRect(rtl ? content.right() - symbol : content.left(), firstLine - symbol / 2, symbol, symbol);
    PlimSymbol::paint(painter, symbolRect, symbolName(), symbolColor());
    painter.setPen(Qt::white);
    painter.setFont(font());
    // The message's ink stays in the capsule (a letter of a quoted name may carry a stack of
    // marks), whose insets leave room above and below for the accents of ordinary writing.
    const PlimTextClip clip(painter, QRectF(textRect.left(), capsule.top(), textRect.width(), capsule.height()));
    // A single line is elided if the widget is narrower than its preferred size. A taller banner
    // wraps instead and shows the whole message.
    if (oneLine) {
        painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeading | Qt::TextSingleLine,
                         fm.elidedText(m_shownMessage, Qt::ElideRight, textRect.width()));
    } else {
        QTextLayout layout(m_shownMessage, font());
        // Uses the same layout routine as heightForWidth(), with the same text and font, so the
        // drawn lines fill the height that was reserved for them.
        layOutToastMessage(layout, textRect.width(), layoutDirection());
        layout.draw(&painter, textRect.topLeft());
    }
}

// --- glass input field ----------------------------------------------------------------------

namespace {

// Paints the field's glass background under the field's own painting.
class GlassFieldPainter : public QObject {
public:
    // The field is the parent, so the filter lives as long as the field and m_field stays valid
    // while events arrive.
    GlassFieldPainter(QWidget* field, qreal radius, QColor fill)
        : QObject(field), m_field(field), m_radius(radius), m_fill(fill)
    {
    }

protected:
    // The filter sees a paint event before the widget does. It draws the glass, its painter is
    // destroyed at the end of the block, and returning false lets the widget draw text and cursor
    // on top. The painter must be gone by then, because a widget accepts only one active painter
    // at a time.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            auto* target = static_cast<QWidget*>(watched);
            QPainter painter(target);
            QRectF shape(target->rect());
            // The mapping gives the field's origin as the viewport sees it. For a viewport placed
            // at (2, 2) that is (-2, -2), so the corners and border stay those of the field and
            // the viewport clips what lies outside it.
            if (target != m_field) {
                // A scroll area's viewport: paint the whole field's shape in viewport coordinates.
                shape = QRectF(target->mapFrom(m_field, QPoint(0, 0)), QSizeF(m_field->size()));
            }
            PlimSquircle::fill(painter, shape, m_radius, m_fill);
            PlimSquircle::innerBorder(painter, shape, m_radius,
                                      m_field->hasFocus() ? plimColor(0xFFFFFF, 0.42) : PlimGlassTokens::borderSubtle());
        } else if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
            // The border colour depends on focus, so gaining or losing it needs a repaint.
            m_field->update();
        }
        return false;
    }

private:
    QWidget* m_field;
    qreal m_radius;
    QColor m_fill;
};

} // namespace

// Turns an existing field into a glass one: palette first, then an event filter that paints the
// background, then padding in whichever way the field's type supports. Call it once per field,
// since each call adds another filter and the translucent fills would stack. A null field is
// ignored.
void plimGlassInputField(QWidget* field, qreal cornerRadius, qreal horizontalPadding, qreal verticalPadding,
                         std::optional<QColor> fill)
{
    if (!field) {
        return;
    }
    field->setFont(plimFont(12.5));
    // The brighter border painted by the filter shows focus, so the platform's own ring is
    // switched off.
    field->setAttribute(Qt::WA_MacShowFocusRect, false);
    QPalette palette = field->palette();
    palette.setColor(QPalette::Text, PlimGlassTokens::textPrimary());
    palette.setColor(QPalette::WindowText, PlimGlassTokens::textPrimary());
    palette.setColor(QPalette::PlaceholderText, PlimGlassTokens::textMuted());
    // Base and Window are made transparent because the field paints after the filter, and an
    // opaque background would cover the glass.
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Window, Qt::transparent);
    palette.setColor(QPalette::Highlight, plimColor(0xFFFFFF, 0.28));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    field->setPalette(palette);
    auto* painterFilter = new GlassFieldPainter(field, cornerRadius, fill.value_or(PlimGlassTokens::surface2()));
    const int h = static_cast<int>(std::round(horizontalPadding));
    const int v = static_cast<int>(std::round(verticalPadding));
    if (auto* line = qobject_cast<QLineEdit*>(field)) {
        line->setFrame(false);
        // Text margins move the text inside the line edit without shrinking the widget, so the
        // glass still reaches its edges.
        line->setTextMargins(h, v, h, v);
        line->installEventFilter(painterFilter);
    } else if (auto* area = qobject_cast<QAbstractScrollArea*>(field)) {
        area->setFrameShape(QFrame::NoFrame);
        area->viewport()->setAutoFillBackground(false);
        // Both widgets need the filter: the viewport receives the paint events for the content,
        // while focus events arrive at the area itself.
        area->installEventFilter(painterFilter);
        area->viewport()->installEventFilter(painterFilter);
        if (auto* text = qobject_cast<QTextEdit*>(field)) {
            // A document has one margin for all four sides, so the larger padding wins: 10 and 6
            // give 10 all round.
            text->document()->setDocumentMargin(std::max(h, v));
            // Pasted text loses its formatting, so it takes on the font and colours set above.
            text->setAcceptRichText(false);
        } else if (auto* plain = qobject_cast<QPlainTextEdit*>(field)) {
            plain->document()->setDocumentMargin(std::max(h, v));
        }
    } else {
        field->setContentsMargins(h, v, h, v);
        field->installEventFilter(painterFilter);
    }
}

// --- brand mark -----------------------------------------------------------------------------

namespace PlimBrandMarkGeometry {

// Corner points of one closed outline, listed in order around it, in view box units that
// paintSuiteMark scales to the target. The list is built on first use and stays alive until the
// program ends, so the reference may be kept. The other pieces work the same way.
const QList<QPointF>& topRightPiece()
{
    static const QList<QPointF> piece{{31.95, 3.93}, {46.21, 12.7}, {46.21, 28.72}, {60.73, 37.39},
                                      {49.34, 43.59}, {34.02, 34.57}, {34.07, 18.85}, {20.96, 10.63}};
    return piece;
}

const QList<QPointF>& leftPiece()
{
    static const QList<QPointF> piece{{17.69, 12.39}, {29.83, 19.8}, {29.83, 34.67}, {13.65, 44.25},
                                      {13.71, 59.01}, {1.81, 51.66}, {1.86, 38.05}, {17.69, 28.47}};
    return piece;
}

const QList<QPointF>& bottomRightPiece()
{
    static const QList<QPointF> piece{{31.95, 38.1}, {48.48, 47.98}, {62.19, 40.27}, {62.19, 51.66},
                                      {48.08, 60.07}, {31.9, 50.8}, {16.28, 59.62}, {16.33, 47.27}};
    return piece;
}

const QList<QList<QPointF>>& allPieces()
{
    static const QList<QList<QPointF>> pieces{topRightPiece(), leftPiece(), bottomRightPiece()};
    return pieces;
}

} // namespace PlimBrandMarkGeometry

// A size that is not finite becomes 24, and any other is held between 1 and 1024: 0 gives 1 and
// 5000 gives 1024. The finite check has to come first, because clamp would pass a NaN straight
// through.
PlimBrandMark::PlimBrandMark(qreal size, PlimBrandMarkStyle style, QWidget* parent)
    : QWidget(parent), m_size(std::isfinite(size) ? std::clamp<qreal>(size, 1, 1024) : 24), m_style(style)
{
    setFixedSize(sizeHint());
}

QSize PlimBrandMark::sizeHint() const
{
    const int side = static_cast<int>(std::ceil(m_size));
    return {side, side};
}

// No value means that paintEvent draws the suite mark instead of an app emblem. The last return
// covers a kind outside the listed cases.
std::optional<PlimAppIdentity> PlimBrandMark::shownIdentity() const
{
    switch (m_style.kind()) {
    case PlimBrandMarkStyle::Kind::app: return m_style.identity();
    case PlimBrandMarkStyle::Kind::currentApp: return PlimAppIdentities::current();
    case PlimBrandMarkStyle::Kind::pemrinSuite: return std::nullopt;
    }
    return std::nullopt;
}

void PlimBrandMark::paintSuiteMark(QPainter& painter, const QRectF& rect)
{
    // The painter belongs to the caller, so the render hint changed here is undone by restore() at
    // the end.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    const qreal w = rect.width(), h = rect.height();
    // The gradients span the whole rect and not each piece, so light runs across the three pieces
    // as if they were one body. The body darkens from top left to bottom right.
    QLinearGradient body(rect.topLeft(), rect.topLeft() + QPointF(w, h));
    body.setColorAt(0.0, Qt::white);
    body.setColorAt(0.55, plimColor(0xEEF1F6));
    body.setColorAt(1.0, plimColor(0xC3CAD8));
    // The sheen runs from bottom left to top right and is visible only between 0.3 and 0.7,
    // peaking at 0.55 in the middle. That forms a soft diagonal band.
    QLinearGradient sheen(rect.topLeft() + QPointF(0, h), rect.topLeft() + QPointF(w, 0));
    sheen.setColorAt(0.0, plimColor(0xFFFFFF, 0));
    sheen.setColorAt(0.3, plimColor(0xFFFFFF, 0));
    sheen.setColorAt(0.5, plimColor(0xFFFFFF, 0.55));
    sheen.setColorAt(0.7, plimColor(0xFFFFFF, 0));
    sheen.setColorAt(1.0, plimColor(0xFFFFFF, 0));
    const qreal unit = PlimBrandMarkGeometry::viewBoxSize;
    for (const auto& piece : PlimBrandMarkGeometry::allPieces()) {
        QPainterPath path;
        path.setFillRule(Qt::WindingFill);
        for (int i = 0; i < piece.size(); ++i) {
            // Scales x and y separately, so a point in the middle of the view box lands in the
            // middle of the rect, and a rect that is not square stretches the mark.
            const QPointF p(rect.left() + piece[i].x() * w / unit, rect.top() + piece[i].y() * h / unit);
            i == 0 ? path.moveTo(p) : path.lineTo(p);
        }
        path.closeSubpath();
        painter.fillPath(path, body);
        painter.fillPath(path, sheen);
    }
    painter.restore();
}

void PlimBrandMark::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The widget's side is rounded up to whole pixels while the mark keeps its exact size and is
    // centred. A size of 24.5 gives a widget of 25 with 0.25 free on each side.
    const QRectF target((width() - m_size) / 2.0, (height() - m_size) / 2.0, m_size, m_size);
    if (const auto identity = shownIdentity()) {
        const auto image = PlimEmblemRenderer::image(*identity, m_size, 2, false);
        PlimAppEmblem::paintEmblem(painter, target, *image, Qt::white);
    } else {
        paintSuiteMark(painter, target);
    }
}

// --- symbol views -----------------------------------------------------------------------------

PlimSymbolView::PlimSymbolView(QString symbol, qreal pointSize, QColor color, QWidget* parent)
    : QWidget(parent), m_symbol(std::move(symbol)), m_pointSize(pointSize), m_color(color)
{
    setFixedSize(sizeHint());
}

// Only symbol and colour change. The side depends on the point size alone, so no new geometry is
// needed.
void PlimSymbolView::setSymbol(const QString& symbol, const QColor& color)
{
    m_symbol = symbol;
    m_color = color;
    update();
}

QSize PlimSymbolView::sizeHint() const
{
    const int side = static_cast<int>(std::ceil(m_pointSize));
    return {side, side};
}

void PlimSymbolView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    PlimSymbol::paint(painter, QRectF(rect()), m_symbol, m_color);
}

PlimSymbolButton::PlimSymbolButton(QString symbol, qreal pointSize, QColor color, const QString& accessibleName,
                                   QWidget* parent)
    : QAbstractButton(parent), m_symbol(std::move(symbol)), m_pointSize(pointSize), m_color(color)
{
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    // The button shows no text, so the same name serves assistive technology and the tooltip.
    setAccessibleName(accessibleName);
    setToolTip(plimToolTip(accessibleName));
    setFixedSize(sizeHint());
}

QSize PlimSymbolButton::sizeHint() const
{
    // The 6 extra units are the 3 on each side that paintEvent takes off again, so a symbol of 13
    // sits in a button of 19 and leaves room for the focus circle.
    const int side = static_cast<int>(std::ceil(m_pointSize + 6));
    return {side, side};
}

void PlimSymbolButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRectF symbolRect = QRectF(rect()).adjusted(3, 3, -3, -3);
    if (hasFocus()) {
        painter.setPen(QPen(plimColor(0xFFFFFF, 0.55), 1.5));
        painter.setBrush(Qt::NoBrush);
        // The pen is 1.5 wide and centred on the outline, so moving the circle in by half of that
        // keeps the whole stroke inside the widget.
        painter.drawEllipse(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75));
    }
    // Set after the focus circle so that the circle is not dimmed. Being pressed counts before
    // hovering.
    painter.setOpacity(isDown() ? 0.7 : (underMouse() ? 1.0 : 0.92));
    PlimSymbol::paint(painter, symbolRect, m_symbol, m_color);
}

void PlimSymbolButton::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        animateClick();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

// Builds a row with a symbol sized to the text: a font height of 16 gives round(14.4) = 14. The
// label has the only stretch and takes the remaining width, and its object name lets callers find
// it inside the row, which is all they get back.
QWidget* plimSymbolLabel(const QString& symbol, const QString& text, const QFont& font, const QColor& textColor,
                         const QColor& symbolColor, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    const qreal side = std::round(QFontMetricsF(font).height() * 0.9);
    layout->addWidget(new PlimSymbolView(symbol, side, symbolColor, row), 0, Qt::AlignVCenter);
    QLabel* label = plimLabel(text, font, textColor, row);
    label->setObjectName(QStringLiteral("plimSymbolLabelText"));
    layout->addWidget(label, 1, Qt::AlignVCenter);
    return row;
}

// --- segmented control ------------------------------------------------------------------------

PlimSegmentedControl::PlimSegmentedControl(QStringList titles, QWidget* parent)
    : QWidget(parent), m_titles(std::move(titles))
{
    setFocusPolicy(Qt::StrongFocus);
    setFont(plimFont(PlimTextStyle::caption, QFont::Medium));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// Changes the selection without emitting selectionChanged, so code can bring the control in line
// with its own state without starting a loop. An index out of range or already selected does
// nothing.
void PlimSegmentedControl::setSelectedIndex(int index)
{
    if (index >= 0 && index < segmentCount() && index != m_selected) {
        m_selected = index;
        update();
    }
}

// The path for mouse and keyboard: the same checks as setSelectedIndex, plus the signal. It is
// emitted last, so a receiver already sees the new index.
void PlimSegmentedControl::choose(int index)
{
    if (index >= 0 && index < segmentCount() && index != m_selected) {
        m_selected = index;
        update();
        emit selectionChanged(index);
    }
}

QSize PlimSegmentedControl::sizeHint() const
{
    const QFontMetricsF fm(font());
    qreal widest = 0;
    for (const QString& title : m_titles) {
        widest = std::max(widest, fm.horizontalAdvance(title));
    }
    // All segments are as wide as the longest title plus 16. Three titles of at most 40 need 56 *
    // 3 = 168, plus 4 inside the track and 6 for the focus ring: 178. paintEvent then allows 52
    // for each title, which leaves some slack for the heavier font of the selected one.
    return QSizeF(std::ceil((widest + 16) * segmentCount() + 4 + 6), std::ceil(fm.height() + 10 + 6)).toSize();
}

// Painting and mouse handling both use this rect, so a click lands on the segment that is seen
// there. Right to left, index 0 of 3 takes the last place. The lower limit of 1 avoids dividing by
// zero when there are no titles.
QRectF PlimSegmentedControl::segmentRect(int index) const
{
    const QRectF track = QRectF(rect()).adjusted(3, 3, -3, -3);
    const qreal w = (track.width() - 4) / std::max(1, segmentCount());
    const int visual = layoutDirection() == Qt::RightToLeft ? segmentCount() - 1 - index : index;
    return QRectF(track.left() + 2 + visual * w, track.top() + 2, w, track.height() - 4);
}

void PlimSegmentedControl::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRectF track = QRectF(rect()).adjusted(3, 3, -3, -3);
    if (hasFocus()) {
        PlimSquircle::focusRing(painter, track, 8, plimColor(0xFFFFFF, 0.55));
    }
    PlimSquircle::fill(painter, track, 8, PlimGlassTokens::surface2());
    PlimSquircle::innerBorder(painter, track, 8, PlimGlassTokens::borderSubtle());
    const QFontMetricsF fm(font());
    for (int i = 0; i < segmentCount(); ++i) {
        const QRectF segment = segmentRect(i);
        const bool selected = i == m_selected;
        if (selected) {
            PlimSquircle::fill(painter, segment, 6, PlimGlassTokens::surface3());
            PlimSquircle::innerBorder(painter, segment, 6, PlimGlassTokens::borderStrong());
        }
        painter.setPen(selected ? PlimGlassTokens::textPrimary() : PlimGlassTokens::textSecondary());
        painter.setFont(selected ? plimFont(PlimTextStyle::caption, QFont::DemiBold) : font());
        painter.drawText(segment, Qt::AlignCenter, fm.elidedText(m_titles.at(i), Qt::ElideRight, segment.width() - 4));
    }
}

void PlimSegmentedControl::mousePressEvent(QMouseEvent* event)
{
    for (int i = 0; i < segmentCount(); ++i) {
        // A press on the rim around the segments matches none of them and leaves the selection
        // alone.
        if (segmentRect(i).contains(event->position())) {
            choose(i);
            return;
        }
    }
}

// The arrows follow what is seen: in a right-to-left layout the left arrow goes to the next index,
// because the segments are mirrored. A step past either end gives an index that choose() ignores,
// so the selection stops there and does not wrap around.
void PlimSegmentedControl::keyPressEvent(QKeyEvent* event)
{
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    switch (event->key()) {
    case Qt::Key_Left: choose(m_selected + (rtl ? 1 : -1)); return;
    case Qt::Key_Right: choose(m_selected + (rtl ? -1 : 1)); return;
    case Qt::Key_Home: choose(0); return;
    case Qt::Key_End: choose(segmentCount() - 1); return;
    default: QWidget::keyPressEvent(event);
    }
}

// --- glass combo box --------------------------------------------------------------------------

PlimGlassComboBox::PlimGlassComboBox(QWidget* parent) : QComboBox(parent)
{
    setFont(plimFont(12.5));
    setFocusPolicy(Qt::StrongFocus);
    QPalette palette = this->palette();
    // paintEvent takes its colours from the glass tokens and not from this palette. These opaque
    // colours serve what Qt draws itself, such as the popup list, where nothing should shine
    // through.
    palette.setColor(QPalette::Base, plimColor(0x2A211C));
    palette.setColor(QPalette::Window, plimColor(0x2A211C));
    palette.setColor(QPalette::Text, plimColor(0xF4F4F6));
    palette.setColor(QPalette::WindowText, plimColor(0xF4F4F6));
    palette.setColor(QPalette::ButtonText, plimColor(0xF4F4F6));
    palette.setColor(QPalette::Highlight, plimColor(0x5A4638));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    setPalette(palette);
}

QSize PlimGlassComboBox::sizeHint() const
{
    const QFontMetricsF fm(font());
    qreal widest = 0;
    for (int i = 0; i < count(); ++i) {
        widest = std::max(widest, fm.horizontalAdvance(itemText(i)));
    }
    // The widest item plus 10 at the leading side, 26 for the chevron side and 6 for the focus
    // ring: an item of 80 gives 122. All items count, so choosing another one does not change the
    // width.
    return QSizeF(std::ceil(widest + 10 + 26 + 6), std::ceil(fm.height() + 12 + 6)).toSize();
}

QSize PlimGlassComboBox::minimumSizeHint() const
{
    const QFontMetricsF fm(font());
    // The box may shrink to 60 wide, and paintEvent elides the current text to fit.
    return QSizeF(60, std::ceil(fm.height() + 12 + 6)).toSize();
}

void PlimGlassComboBox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRectF shape = QRectF(rect()).adjusted(3, 3, -3, -3);
    if (hasFocus()) {
        PlimSquircle::focusRing(painter, shape, 8, plimColor(0xFFFFFF, 0.55));
    }
    PlimSquircle::fill(painter, shape, 8, PlimGlassTokens::surface2());
    PlimSquircle::innerBorder(painter, shape, 8, PlimGlassTokens::borderSubtle());
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    // The chevron is 12 wide and stands 8 from the trailing edge. It uses 20 of the 26 units kept
    // free of text, which leaves a gap of 6.
    const QRectF chevron(rtl ? shape.left() + 8 : shape.right() - 8 - 12, shape.center().y() - 6, 12, 12);
    PlimSymbol::paint(painter, chevron, QStringLiteral("chevron.up.chevron.down"), PlimGlassTokens::textSecondary());
    const QRectF textRect = rtl ? shape.adjusted(26, 0, -10, 0) : shape.adjusted(10, 0, -26, 0);
    painter.setPen(PlimGlassTokens::textPrimary());
    painter.setFont(font());
    painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeading,
                     QFontMetricsF(font()).elidedText(currentText(), Qt::ElideRight, textRect.width()));
}

// --- scroll areas -----------------------------------------------------------------------------

void plimGlassScrollArea(QAbstractScrollArea* area)
{
    area->setFrameShape(QFrame::NoFrame);
    area->setAutoFillBackground(false);
    // The viewport is a widget of its own with its own background, so clearing the area's
    // background alone would still leave it filled.
    area->viewport()->setAutoFillBackground(false);
    const QString bar = QStringLiteral(
        "QScrollBar { background: transparent; width: 10px; height: 10px; margin: 2px; }"
        "QScrollBar::handle { background: rgba(255,255,255,0.22); border-radius: 3px; min-height: 24px; min-width: 24px; }"
        "QScrollBar::handle:hover { background: rgba(255,255,255,0.34); }"
        "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }"
        "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }");
    // The sheet is set on the two bars and not on the area, so it does not cascade into the
    // content.
    area->verticalScrollBar()->setStyleSheet(bar);
    area->horizontalScrollBar()->setStyleSheet(bar);
}

PlimVerticalScrollArea::PlimVerticalScrollArea(QWidget* parent) : QScrollArea(parent)
{
    plimGlassScrollArea(this);
    // fitContent() sets the size of the content itself, so the scroll area's own resizing is
    // turned off.
    setWidgetResizable(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

// The scroll area takes ownership of the content and deletes the one it held before. The content
// must not be null, as it is used right away.
void PlimVerticalScrollArea::setContent(QWidget* content)
{
    setWidget(content);
    content->setAutoFillBackground(false); // setWidget turns it on
    content->installEventFilter(this);
    fitContent();
}

// Gives the content the viewport's width and at least its height. In a viewport of 300 by 200,
// content needing 120 becomes 300 by 200 and can fill the space, while content needing 500 becomes
// 300 by 500 and scrolls.
void PlimVerticalScrollArea::fitContent()
{
    QWidget* content = widget();
    if (!content) {
        return;
    }
    const int width = viewport()->width();
    int height = content->hasHeightForWidth() ? content->heightForWidth(width) : content->sizeHint().height();
    height = std::max(height, viewport()->height());
    // Skipping an unchanged size avoids a resize event and another round of layout.
    if (content->size() != QSize(width, height)) {
        content->resize(width, height);
    }
}

void PlimVerticalScrollArea::resizeEvent(QResizeEvent* event)
{
    QScrollArea::resizeEvent(event);
    // The content's height can depend on the viewport's width, so it is worked out again after
    // each resize.
    fitContent();
}

bool PlimVerticalScrollArea::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == widget() && event->type() == QEvent::LayoutRequest) {
        // The filter runs before the content has handled the request, so its size hints may still
        // be old. The queued call runs once control is back in the event loop, and it is dropped
        // if this area is destroyed first.
        QMetaObject::invokeMethod(this, [this] { fitContent(); }, Qt::QueuedConnection);
    }
    return QScrollArea::eventFilter(watched, event);
}

PlimGlassPlate::PlimGlassPlate(QColor color, qreal radius, QWidget* parent)
    : QWidget(parent), m_color(color), m_radius(radius)
{
}

void PlimGlassPlate::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The plate fills its whole rect, so its size is entirely up to the layout or the caller.
    PlimSquircle::fill(painter, QRectF(rect()), m_radius, m_color);
}
