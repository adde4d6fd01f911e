/*
 * Draws the reader pane's small controls by hand and steers keyboard focus around parts that
 * vanish or are rebuilt. The widgets keep plain values that their paint code reads; setters store
 * a value, request a repaint and, where the size depends on it, a new layout. The popover joins
 * the pieces: opening notes the focus before anything is shown, and hiding gives it back before Qt
 * can move it. While shown, it also filters the application's events to notice outside clicks and
 * Escape. The card focus helper works as a pair, with the hold before the old cards go and the
 * placing after the new ones stand.
 */
#include "ReaderControls.h"

#include "LumiformTheme.h"
#include "PlimSquircle.h"
#include "PlimSymbol.h"
#include "PlimTextFit.h"
#include "PlimTextUtils.h"
#include "PlimTypography.h"
#include "ReadingItem.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

// ----- ReaderToolButton ---------------------------------------------------------------------

ReaderToolButton::ReaderToolButton(const QString& symbol, QWidget* parent)
    : PlimGlassButton(QString(), false, parent)
    , m_symbolName(symbol)
    , m_symbolColor(PlimGlassTokens::textPrimary())
    , m_labelFont(font())
{
    // A toolbar button: reached with Tab, but a click leaves the keyboard with the page.
    setFocusPolicy(Qt::TabFocus);
}

void ReaderToolButton::setSymbol(const QString& symbol, const QColor& color)
{
    // Setting the same symbol and colour again costs no repaint, so callers may repeat it freely.
    if (symbol == m_symbolName && color == m_symbolColor)
        return;
    m_symbolName = symbol;
    m_symbolColor = color;
    update();
}

void ReaderToolButton::setLabel(const QString& text, const QFont& font, qreal spacing)
{
    // The parameters hide the widget's own text() and font(), hence this->text(); the label font
    // is kept apart from the widget font.
    if (text == this->text() && font == m_labelFont && spacing == m_spacing)
        return;
    setText(text);
    m_labelFont = font;
    m_spacing = spacing;
    // Text, font and spacing all feed sizeHint(), which is also the minimum size, so the layout
    // has to ask again.
    updateGeometry();
    update();
}

void ReaderToolButton::setSymbolSize(qreal points)
{
    m_symbolSize = points;
    updateGeometry();
    update();
}

void ReaderToolButton::setCompact(bool compact)
{
    if (compact == m_compact)
        return;
    m_compact = compact;
    updateGeometry();
    update();
}

QMarginsF ReaderToolButton::insets() const
{
    // Both sizeHint() and paintEvent() go through this override, so measured and painted padding
    // agree. Compact replaces the left and right values only; top and bottom stay the glass
    // button's.
    QMarginsF in = PlimGlassButton::insets();
    if (m_compact) {
        in.setLeft(4);
        in.setRight(4);
    }
    return in;
}

QSize ReaderToolButton::sizeHint() const
{
    const QFontMetricsF fm(m_labelFont);
    const QMarginsF in = insets();
    // Example: a 14 point symbol, spacing 5 and a text 30 wide give 49; compact insets add 4 + 4
    // for 57, and the focus margin is then added on both sides.
    qreal width = m_symbolSize;
    if (!text().isEmpty())
        width += m_spacing + fm.horizontalAdvance(text());
    // The height uses the button's own font, not the label's, so gaining or losing a label never
    // changes it.
    const qreal height = std::max(m_symbolSize, QFontMetricsF(font()).height());
    return QSizeF(std::ceil(width + in.left() + in.right() + 2 * focusMargin()),
                  std::ceil(height + in.top() + in.bottom() + 2 * focusMargin()))
        .toSize();
}

void ReaderToolButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    const QRectF shape = shapeRect();
    // Painted before the opacity is set, so the ring keeps its full strength on a faded button.
    if (hasFocus())
        PlimSquircle::focusRing(painter, shape, cornerRadius(), plimColor(0xFFFFFF, 0.55));
    painter.setOpacity(currentOpacity() * (isEnabled() ? 1.0 : 0.45));
    PlimSquircle::fill(painter, shape, cornerRadius(), isActive() ? PlimGlassTokens::surface3() : PlimGlassTokens::surface2());
    PlimSquircle::innerBorder(painter, shape, cornerRadius(),
                              isActive() ? PlimGlassTokens::borderStrong() : PlimGlassTokens::borderSubtle());

    const QRectF content = shape.marginsRemoved(insets());
    const QFontMetricsF fm(m_labelFont);
    // Room left for the text once symbol and gap are taken. It can be negative in a very narrow
    // button, so it is raised to 0 before eliding.
    const qreal available = content.width() - m_symbolSize - (text().isEmpty() ? 0 : m_spacing);
    const QString shown = text().isEmpty() ? QString() : fm.elidedText(text(), Qt::ElideRight, std::max<qreal>(0, available));
    const qreal textWidth = shown.isEmpty() ? 0 : fm.horizontalAdvance(shown);
    const qreal total = m_symbolSize + (shown.isEmpty() ? 0 : m_spacing + textWidth);
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    // Symbol and text are centred as one group. With content from 0 to 100, symbol 14, gap 5 and
    // text 31, the total is 50 and start is 25: the symbol stands at 25 and the text at 44. Right
    // to left, the text stands at 25 and the symbol at 61.
    const qreal start = content.center().x() - total / 2;
    const qreal symbolX = rtl ? start + total - m_symbolSize : start;
    const QRectF symbolRect(symbolX, content.center().y() - m_symbolSize / 2, m_symbolSize, m_symbolSize);
    PlimSymbol::paint(painter, symbolRect, m_symbolName, m_symbolColor);
    if (!shown.isEmpty()) {
        const qreal textX = rtl ? start : start + m_symbolSize + m_spacing;
        painter.setPen(isEnabled() ? PlimGlassTokens::textPrimary() : PlimGlassTokens::textMuted());
        painter.setFont(m_labelFont);
        painter.drawText(QRectF(textX, content.top(), textWidth, content.height()),
                         Qt::AlignCenter | Qt::TextSingleLine, shown);
    }
}

// ----- ReaderSymbolButton -------------------------------------------------------------------

ReaderSymbolButton::ReaderSymbolButton(const QString& symbol, qreal pointSize, const QColor& color, QWidget* parent)
    : QAbstractButton(parent), m_symbol(symbol), m_pointSize(pointSize), m_color(color)
{
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    // Makes Qt repaint when the pointer enters or leaves, which the underMouse() opacity in
    // paintEvent() relies on.
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void ReaderSymbolButton::setSymbol(const QString& symbol, const QColor& color)
{
    m_symbol = symbol;
    m_color = color;
    update();
}

QSize ReaderSymbolButton::sizeHint() const
{
    // The 6 extra pixels are the 3 that paintEvent() leaves free on each side: a symbol of 12
    // gives a square of 18.
    const int side = static_cast<int>(std::ceil(m_pointSize + 6));
    return {side, side};
}

void ReaderSymbolButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (hasFocus()) {
        painter.setPen(QPen(plimColor(0xFFFFFF, 0.55), 1.5));
        painter.setBrush(Qt::NoBrush);
        // Inset by half the 1.5 pen, so the stroke is not clipped at the widget's edge.
        painter.drawEllipse(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75));
    }
    // Disabled wins over pressed, and pressed over hovered. Set after the focus ring, which is
    // therefore not dimmed.
    painter.setOpacity(!isEnabled() ? 0.35 : isDown() ? 0.7 : (underMouse() ? 1.0 : 0.92));
    PlimSymbol::paint(painter, QRectF(rect()).adjusted(3, 3, -3, -3), m_symbol, m_color);
}

void ReaderSymbolButton::keyPressEvent(QKeyEvent* event)
{
    // Return and Enter are made to press the button as Space does. Returning here leaves the event
    // accepted, so the key does not travel on to the parent.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        animateClick();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

// ----- ReaderSpinner ------------------------------------------------------------------------

ReaderSpinner::ReaderSpinner(qreal side, const QColor& color, QWidget* parent)
    : QWidget(parent), m_side(side), m_color(color)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize ReaderSpinner::sizeHint() const
{
    const int side = static_cast<int>(std::ceil(m_side));
    return {side, side};
}

void ReaderSpinner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // An eighth of the side, but at least 1.5: a side of 16 gives 2, a side of 8 gives 1.5 instead
    // of 1.
    const qreal pen = std::max<qreal>(1.5, m_side / 8);
    // The stroke is centred on the ring, so the inset keeps its outer half inside the widget.
    const QRectF ring = QRectF(rect()).adjusted(pen, pen, -pen, -pen);
    QColor track = m_color;
    track.setAlphaF(track.alphaF() * 0.25f);
    painter.setPen(QPen(track, pen));
    painter.drawEllipse(ring);
    painter.setPen(QPen(m_color, pen, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise; the minus sign makes the
    // growing angle turn the 100 degree arc clockwise.
    painter.drawArc(ring, -m_angle * 16, 100 * 16);
}

void ReaderSpinner::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Zero means no timer is running. The check matters because a show event can come again
    // without a hide in between, and a second timer would double the speed and leak the first id.
    if (!m_timer)
        m_timer = startTimer(33);
}

void ReaderSpinner::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // A hidden spinner must not keep waking the event loop; clearing the id lets the next show
    // event start a new timer.
    if (m_timer) {
        killTimer(m_timer);
        m_timer = 0;
    }
}

void ReaderSpinner::timerEvent(QTimerEvent*)
{
    // 12 degrees every 33 ms is 30 steps, about one second, per turn. The remainder keeps the
    // angle from 0 to 359: 348 + 12 becomes 0.
    m_angle = (m_angle + 12) % 360;
    update();
}

// ----- ReaderElidedLabel --------------------------------------------------------------------

ReaderElidedLabel::ReaderElidedLabel(const QFont& font, const QColor& color, QWidget* parent)
    : QWidget(parent), m_color(color)
{
    setFont(font);
    // The layout may give any width regardless of the hint; paintEvent() elides to whatever it
    // gets.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void ReaderElidedLabel::setText(const QString& text)
{
    if (text == m_text)
        return;
    m_text = text;
    // A negative width means unmeasured; the next sizeHint() measures the new text.
    m_hintWidth = -1;
    // Decided by length alone, not by whether the line is really elided: 40 code units get no
    // tooltip, 41 get one. An empty string also clears the tooltip of the previous text.
    setToolTip(text.size() > 40 ? plimToolTip(PlimTextUtils::cappedText(text, shownTitleCharacterLimit)) : QString());
    updateGeometry();
    update();
}

QSize ReaderElidedLabel::sizeHint() const
{
    const QFontMetricsF fm(font());
    // Layouts ask for hints often, so the width is measured once and kept until the text or font
    // changes. The cache and the work counter are mutable because this method is const.
    if (m_hintWidth < 0) {
        // A text cut short is taken as widestHint wide, unmeasured: its start alone holds
        // more characters than that has pixels, and a character is at least a pixel wide.
        bool cut = false;
        const QString start = plimShownStart(m_text, widestHint, 1, cut);
        if (cut) {
            m_hintWidth = widestHint;
        } else {
            m_work += quint64(start.size());
            // The extra pixel makes up for toSize() rounding to nearest. A text 99.4 wide would
            // otherwise get a hint of 99 and be elided at its own preferred width; with it the
            // hint is 100.
            m_hintWidth = std::min<qreal>(widestHint, fm.horizontalAdvance(start) + 1);
        }
    }
    return QSizeF(m_hintWidth, fm.height()).toSize();
}

QSize ReaderElidedLabel::minimumSizeHint() const
{
    // Zero width lets a layout squeeze the label as far as it needs, while the line keeps its full
    // height.
    return {0, sizeHint().height()};
}

void ReaderElidedLabel::changeEvent(QEvent* event)
{
    // The cached width belongs to the old font.
    if (event->type() == QEvent::FontChange) {
        m_hintWidth = -1;
        updateGeometry();
    }
    QWidget::changeEvent(event);
}

void ReaderElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.setPen(m_color);
    painter.setFont(font());
    // Elided afresh for the current width on each paint, with the characters handled added to the
    // same counter as the measuring.
    const QString shown = plimElidedLine(m_text, QFontMetricsF(font()), width(), &m_work);
    painter.drawText(rect(), Qt::AlignVCenter | (layoutDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft)
                                 | Qt::TextSingleLine,
                     shown);
}

// ----- ReaderDivider ------------------------------------------------------------------------

ReaderDivider::ReaderDivider(Qt::Orientation orientation, QWidget* parent) : QWidget(parent)
{
    // Only the thickness is fixed; the length follows the layout.
    if (orientation == Qt::Vertical)
        setFixedWidth(1);
    else
        setFixedHeight(1);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ReaderDivider::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), PlimGlassTokens::borderSubtle());
}

// ----- ReaderFocusReturn --------------------------------------------------------------------

bool readerCanTakeFocusNow(const QWidget* target)
{
    // isVisible() also requires every ancestor to be shown, so a widget on a hidden page is
    // refused.
    return target && target->isVisible() && target->isEnabled() && target->focusPolicy() != Qt::NoFocus;
}

void ReaderFocusReturn::follow(QWidget* part, bool shown, QWidget* fallback, Qt::FocusReason reason)
{
    // Only changes of state count. Opening a part that is already open therefore cannot overwrite
    // the note of where the focus first came from.
    if (shown == m_shown)
        return;
    m_shown = shown;
    // The window's focus widget, whether or not the window is the active one now.
    QWidget* focus = part ? part->window()->focusWidget() : nullptr;
    const bool inside = focus && (focus == part || part->isAncestorOf(focus));
    if (shown) {
        // Nothing is noted when the focus is already inside the part, or when a home is set and
        // the focus is not on a descendant of it. Going then uses the fallback.
        m_before = inside || (m_home && focus && !m_home->isAncestorOf(focus)) ? nullptr : focus;
        return;
    }
    // Taken and cleared in one step, so a note serves one closing at most. The QPointer reads null
    // if the noted widget has been deleted meanwhile.
    const QPointer<QWidget> before = std::exchange(m_before, nullptr);
    // Past this line `part` cannot be null, since a null part has no focus inside it.
    if (!inside)
        return;
    for (QWidget* target : { before.data(), fallback }) {
        // A target within the part would disappear along with it, and one in another window would
        // not receive this window's focus, so both are passed over.
        if (target && target != part && !part->isAncestorOf(target) && target->window() == part->window()
            && readerCanTakeFocusNow(target)) {
            target->setFocus(reason);
            return;
        }
    }
}

// ----- ReaderCardFocus ----------------------------------------------------------------------

void ReaderCardFocus::hold(const QList<QWidget*>& cards, QWidget* holder)
{
    // Drops any earlier hold, so that if no focused card is found now, a later place() does
    // nothing.
    m_holder = nullptr;
    if (!holder)
        return;
    QWidget* focus = holder->window()->focusWidget();
    if (!focus)
        return;
    for (qsizetype index = 0; index < cards.size(); ++index) {
        QWidget* card = cards.at(index);
        // isAncestorOf() is false for the card itself, so only focus on something inside a card
        // counts.
        if (!card || !card->isAncestorOf(focus))
            continue;
        // Either name may be empty; place() treats an empty name as matching nothing and falls
        // back on the index.
        m_card = card->objectName();
        m_control = focus->objectName();
        m_index = int(index);
        m_holder = holder;
        // Parked where hiding the old cards cannot move it (a widget that takes no focus
        // by itself may still hold it).
        holder->setFocus(Qt::OtherFocusReason);
        return;
    }
}

void ReaderCardFocus::place(const QList<QWidget*>& cards, QWidget* fallback, Qt::FocusReason reason)
{
    // Ends the hold whatever happens below, so a second place() without a new hold() does nothing.
    const QPointer<QWidget> holder = std::exchange(m_holder, nullptr);
    if (!holder)
        return;
    // The focus went elsewhere meanwhile (a rebuild that showed something else): it stays.
    if (holder->window()->focusWidget() != holder)
        return;
    // A control of `card` that Tab reaches: the one of the noted name, else the first.
    const auto controlIn = [&](QWidget* card) -> QWidget* {
        // A new child widget counts as hidden until it is first shown. The explicit flag tells a
        // card hidden on purpose, which is skipped, from one its layout has not shown yet.
        if (!card || (card->isHidden() && card->testAttribute(Qt::WA_WState_ExplicitShowHide)))
            return nullptr;
        QWidget* first = nullptr;
        // The search covers all descendants in object tree order, which need not be the tab order.
        for (QWidget* child : card->findChildren<QWidget*>()) {
            // isVisibleTo() asks whether the child would be visible if the card were, so it also
            // works for a card not shown yet. The focus policy is tested by its Tab bit, so
            // controls focused only by clicking are left out.
            if (!child->isVisibleTo(card) || !child->isEnabled() || !(child->focusPolicy() & Qt::TabFocus))
                continue;
            if (!m_control.isEmpty() && child->objectName() == m_control)
                return child;
            if (!first)
                first = child;
        }
        return first;
    };
    // Candidates in order of preference: cards of the noted name, the card at the old place, the
    // one before it. A card may be listed twice; that only repeats a failed try.
    QList<QWidget*> candidates;
    for (QWidget* card : cards)
        if (card && !m_card.isEmpty() && card->objectName() == m_card)
            candidates << card;
    if (!cards.isEmpty()) {
        // If card 2 of five was removed, its successor now stands at index 2. If index 4 was held
        // and three cards remain, this gives 2, with card 1 as the next choice.
        const qsizetype at = std::min<qsizetype>(m_index, cards.size() - 1);
        candidates << cards.at(at);
        if (at > 0)
            candidates << cards.at(at - 1);
    }
    for (QWidget* card : candidates) {
        if (QWidget* control = controlIn(card)) {
            // A card just laid out is shown by its layout a moment later; it is shown now.
            if (!card->isVisible() && card->parentWidget() && card->parentWidget()->isVisible())
                card->show();
            // Still false if something between control and window is hidden; then the next
            // candidate is tried.
            if (control->isVisible()) {
                control->setFocus(reason);
                return;
            }
        }
    }
    // If the fallback cannot take it either, the focus simply stays on the holder.
    if (fallback && readerCanTakeFocusNow(fallback))
        fallback->setFocus(reason);
}

// ----- ReaderPopover ------------------------------------------------------------------------

namespace {
// Least distance in pixels kept from the host's edges when choosing a place.
constexpr int kPopoverMargin = 8;
constexpr qreal kPopoverRadius = 12;
} // namespace

ReaderPopover::ReaderPopover(QWidget* host, QWidget* content) : QWidget(host), m_host(host), m_content(content)
{
    setObjectName(QStringLiteral("readerPopover"));
    auto* layout = new QVBoxLayout(this);
    // The strip above the content is reserved for the arrow; reposition() moves it below when the
    // popover opens upwards.
    layout->setContentsMargins(0, arrowHeight, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(content);
    setAttribute(Qt::WA_StyledBackground, false);
    // An explicit hide keeps Qt from showing the popover along with its host.
    hide();
    // This filter stays for the popover's whole life and reports host resizes; the
    // application-wide one exists only while the popover is shown.
    host->installEventFilter(this);
}

ReaderPopover::~ReaderPopover()
{
    // Covers destruction while shown, when this class's hideEvent() can no longer run to remove
    // the filter.
    if (m_filtering)
        qApp->removeEventFilter(this);
}

void ReaderPopover::popUp(QWidget* anchor)
{
    // The anchor comes first because reposition() measures from it. The focus is noted before the
    // content can take it, and the place is set before showing so the popover does not appear at
    // an old spot.
    m_anchor = anchor;
    m_focusReturn.follow(this, true);
    reposition();
    show();
    raise();
}

void ReaderPopover::setVisible(bool visible)
{
    // The keyboard goes back where it came from, or to the anchor.
    if (!visible)
        m_focusReturn.follow(this, false, m_anchor, Qt::PopupFocusReason);
    QWidget::setVisible(visible);
}

void ReaderPopover::reposition()
{
    const QSize size = sizeHint().expandedTo(minimumSizeHint());
    const QRect hostRect = m_host->rect();
    QRect anchorRect;
    // mapTo() requires the host to be an ancestor of the anchor. Without an anchor the rectangle
    // stays invalid, and the popover is centred near the host's top.
    if (m_anchor)
        anchorRect = QRect(m_anchor->mapTo(m_host, QPoint(0, 0)), m_anchor->size());
    const int width = std::min(size.width(), std::max(0, hostRect.width() - 2 * kPopoverMargin));
    const int height = size.height();
    const int anchorCentre = anchorRect.isValid() ? anchorRect.center().x() : hostRect.center().x();
    // Never below the margin, so the bounds of the clamp that follows stay in order even in a
    // narrow host.
    const int maxX = std::max(kPopoverMargin, hostRect.width() - width - kPopoverMargin);
    // Example: host 400 wide, popover 200, anchor centre 380. Centring asks for 280, but maxX is
    // 192, so x is 192.
    const int x = std::clamp(anchorCentre - width / 2, kPopoverMargin, maxX);
    int y = anchorRect.isValid() ? anchorRect.bottom() + 3 : kPopoverMargin;
    m_arrowOnTop = true;
    // Opens upwards only if it overflows below and fits above. In a host 400 high with an anchor
    // from 300 to 323, a popover of 120 would run from 326 to 446, past 392, so it goes to 300 - 3
    // - 120 = 177.
    if (y + height > hostRect.height() - kPopoverMargin && anchorRect.isValid()
        && anchorRect.top() - 3 - height >= kPopoverMargin) {
        y = anchorRect.top() - 3 - height;
        m_arrowOnTop = false;
    }
    // Last resort when neither side has room: shifted to stay within the host, or started at its
    // top edge if it is taller than the host.
    y = std::max(0, std::min(y, hostRect.height() - height));
    // The margins add up to one arrow height either way, so the height measured above still holds
    // after a flip.
    layout()->setContentsMargins(0, m_arrowOnTop ? arrowHeight : 0, 0, m_arrowOnTop ? 0 : arrowHeight);
    // Relative to the popover and kept off the rounded corners. In the example of width 200, 380 -
    // 192 = 188 is limited to 200 - 12 - 8 = 180.
    m_arrowX = std::clamp<qreal>(anchorCentre - x, kPopoverRadius + arrowHeight, width - kPopoverRadius - arrowHeight);
    setGeometry(x, y, width, height);
    update();
}

void ReaderPopover::dismiss()
{
    // Does nothing while the host is hidden, so a popover that went away with its host is not
    // closed by this.
    if (isVisible())
        hide();
}

void ReaderPopover::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // The half pixels centre the one-pixel border on whole pixels; the arrow's strip is left out
    // of the card.
    const QRectF card = QRectF(rect()).adjusted(0.5, m_arrowOnTop ? arrowHeight : 0.5, -0.5, m_arrowOnTop ? -0.5 : -arrowHeight);
    QPainterPath path = PlimSquircle::roundedRect(card, kPopoverRadius);
    QPainterPath arrow;
    const qreal tipY = m_arrowOnTop ? 0.5 : height() - 0.5;
    // The arrow's base reaches one pixel into the card, so the union below is a single outline
    // with no border line across the base.
    const qreal baseY = m_arrowOnTop ? card.top() + 1 : card.bottom() - 1;
    arrow.moveTo(m_arrowX - arrowHeight, baseY);
    arrow.lineTo(m_arrowX, tipY);
    arrow.lineTo(m_arrowX + arrowHeight, baseY);
    arrow.closeSubpath();
    path = path.united(arrow);
    painter.fillPath(path, plimColor(0x231E1A, 0.98));
    painter.setPen(QPen(PlimGlassTokens::borderStrong(), 1));
    painter.drawPath(path);
}

void ReaderPopover::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Removed on every hide, including one caused by the host, so a popover out of sight does not
    // inspect the application's events. showEvent() installs it again.
    if (m_filtering) {
        qApp->removeEventFilter(this);
        m_filtering = false;
    }
    // Hidden with its host (another face shown) is no dismissal: it comes back with it.
    if (isHidden())
        emit dismissed();
}

void ReaderPopover::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Show events can repeat without a hide between them; the flag keeps installing and removing
    // in step.
    if (!m_filtering) {
        qApp->installEventFilter(this);
        m_filtering = true;
    }
}

bool ReaderPopover::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_host) {
        if (event->type() == QEvent::Resize && isVisible())
            reposition();
        // The host's events are only observed here, never consumed.
        return false;
    }
    if (!isVisible())
        return false;
    if (event->type() == QEvent::MouseButtonPress) {
        // Qt delivers a press to the native window object before the widget, so the first pass is
        // ignored and the widget's own is judged.
        if (!watched->isWidgetType())
            return false;
        // Global coordinates, because the press may belong to any widget and its local position
        // means nothing here.
        const QPoint global = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
        const bool inside = rect().contains(mapFromGlobal(global));
        // A press on the anchor is left to the anchor: closing here would make its own click open
        // the popover again.
        const bool onAnchor = m_anchor && m_anchor->rect().contains(m_anchor->mapFromGlobal(global));
        // The press is not consumed, so one click both closes the popover and reaches what was
        // clicked.
        if (!inside && !onAnchor)
            dismiss();
    } else if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        dismiss();
        // Escape is consumed, so it closes the popover without also acting on what lies behind it.
        return true;
    }
    return false;
}

int readerPercent(double fraction)
{
    // Infinities count as 0 too, rather than as 100 or -100.
    if (!std::isfinite(fraction))
        return 0;
    // Clamping first bounds the result to -100 to 100, so the cast cannot overflow: 1.7 gives 100,
    // 0.125 gives 13 and -0.125 gives -13.
    return static_cast<int>(std::lround(std::clamp(fraction, -1.0, 1.0) * 100));
}
