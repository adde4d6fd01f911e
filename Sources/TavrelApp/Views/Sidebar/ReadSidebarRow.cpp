/*
 * Draws and measures one sidebar row (symbol, one-line title, count badge) and wraps that drawing
 * in a button. The setters and the hover events change a member and ask for a repaint; look() then
 * gathers the state into a Look, which is what the static paint() and idealWidth() work from. They
 * need no widget, so other code can draw identical rows from a Look it fills itself. Measuring and
 * painting take their sizes and fonts from metricsOf() and must add them up the same way, or
 * titles are cut short in rows of their ideal width. The elided titles are kept in one store
 * shared by the rows, for the main thread only.
 */
#include "ReadSidebarRow.h"

#include "LumiformTheme.h"
#include "PlimSquircle.h"
#include "PlimSymbol.h"
#include "PlimTextFit.h"
#include "PlimTypography.h"

#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QPainter>

#include <array>

ReadSidebarRow::ReadSidebarRow(Kind kind, const QColor& accent, QWidget* parent)
    : QAbstractButton(parent)
    , m_kind(kind)
    , m_accent(accent)
{
    // Tab can focus the row but a click does not, so clicking leaves the keyboard focus where it
    // was.
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_Hover, true);
}

void ReadSidebarRow::setContent(const QString& symbol, const QString& title, qsizetype count)
{
    if (m_symbol == symbol && m_title == title && m_count == count)
        return;
    // Compared before the members are overwritten. The symbol is left out because its box has a
    // fixed width per kind.
    const bool geometryChanged = m_title != title || badgeText() != badgeText(count);
    m_symbol = symbol;
    m_title = title;
    m_count = count;
    updateAccessibleText();
    if (geometryChanged)
        updateGeometry();
    update();
}

QString ReadSidebarRow::badgeText() const
{
    return badgeText(m_count);
}

QString ReadSidebarRow::badgeText(qsizetype count)
{
    // Zero and negative counts give an empty string, which the width, the painting and the
    // accessible name all take as no badge.
    return count >= 1 ? QString::number(count) : QString();
}

void ReadSidebarRow::setSelectedRow(bool selected)
{
    if (m_selected == selected)
        return;
    m_selected = selected;
    updateAccessibleText();
    // A repaint is enough: idealWidth() already allows for the bolder selected title, and
    // rowHeight() ignores selection.
    update();
}

void ReadSidebarRow::setWarning(bool warning)
{
    if (m_warning == warning)
        return;
    m_warning = warning;
    // The warning only swaps the symbol and its colour inside the same box, so the geometry stays.
    update();
}

void ReadSidebarRow::updateAccessibleText()
{
    const QString badge = badgeText();
    // A row "News" with 12 unread is announced as "News, 12"; with none, as "News".
    setAccessibleName(badge.isEmpty() ? m_title : m_title + QStringLiteral(", ") + badge);
    setToolTip(plimToolTip(m_title));
}

namespace {

// Pixel sizes of one kind of row. metricsOf() fills this by position, so the order of the fields
// must match its lists.
struct Metrics {
    qreal leading, trailing, vertical, symbolBox, symbolSize, gap, radius;
    QFont titleFont, badgeFont;
};

QFont titleFontOf(ReadSidebarRow::Kind kind, bool selected)
{
    switch (kind) {
    case ReadSidebarRow::Kind::smart: return plimFont(12.5, selected ? QFont::DemiBold : QFont::Medium);
    case ReadSidebarRow::Kind::folder: return plimFont(11.5, QFont::DemiBold);
    case ReadSidebarRow::Kind::feed: return plimFont(12, selected ? QFont::DemiBold : QFont::Normal);
    }
    return plimFont(12);
}

Metrics metricsOf(ReadSidebarRow::Kind kind, bool selected)
{
    switch (kind) {
    case ReadSidebarRow::Kind::smart:
        return { 9, 9, 6.5, 18, 12.5, 9, 8, titleFontOf(kind, selected), plimFont(10.5, QFont::DemiBold, true) };
    case ReadSidebarRow::Kind::folder:
        return { 8, 8, 4.5, 13, 11, 7, 7, titleFontOf(kind, selected), plimFont(10, QFont::DemiBold, true) };
    case ReadSidebarRow::Kind::feed:
        // The leading of 20 indents a feed under its folder: its title starts at 20 + 14 + 7 = 41,
        // a folder's at 8 + 13 + 7 = 28.
        return { 20, 8, 5, 14, 10.5, 7, 7, titleFontOf(kind, selected), plimFont(10, QFont::DemiBold, true) };
    }
    return {};
}

// A row's title as it shows in `width` pixels of `font`: one line, elided, each letter's
// marks bounded (plimElidedLine). The rows painted last keep theirs, so a row painted again
// as the mouse enters or leaves it, or as it is pressed or chosen, lays out no more than
// that line: a feed's title may run to megabytes, or stack thousands of marks on a letter.
QString shownTitle(const QString& title, const QFont& font, qreal width)
{
    struct Shown {
        QString title;
        QFont font;
        qreal width = 0;
        QString line;
    };
    // Rows are painted on the main thread only; a sidebar shows a few dozen at once.
    static std::array<Shown, 64> kept;
    constexpr qsizetype keptTitleLength = 1 << 16;
    // Slots are refilled in turn, 63 being followed by 0. A hit does not renew its slot, so the
    // line stored longest ago goes first, even if it is in use.
    static size_t next = 0;
    // The width must match exactly, so a resized row is elided anew. A slot not yet filled can
    // match only an empty title, and its line is empty too.
    for (const Shown& shown : kept) {
        // Most looks hand over the row's own title, shared, which compares at once.
        if (shown.width == width && shown.title.size() == title.size() && shown.font == font
            && (shown.title.constData() == title.constData() || shown.title == title)) {
            return shown.line;
        }
    }
    const QString line = plimElidedLine(title, QFontMetricsF(font), width);
    // A title of megabytes is not held here past its feed's life; its line is a bounded
    // read of its start all the same.
    if (title.size() <= keptTitleLength) {
        // The kept copy shares the title's buffer and keeps it alive, so an equal address in the
        // search above cannot come from a freed buffer reused for another title.
        kept[next] = { title, font, width, line };
        next = (next + 1) % kept.size();
    }
    return line;
}

} // namespace

ReadSidebarRow::Look ReadSidebarRow::look() const
{
    Look look;
    look.kind = m_kind;
    look.accent = m_accent;
    look.symbol = m_symbol;
    look.title = m_title;
    look.count = m_count;
    look.selected = m_selected;
    look.warning = m_warning;
    look.hovered = m_hovered;
    // Pressed, focus and direction are asked of the button at this moment; only hover needs a
    // member, set by enterEvent() and leaveEvent().
    look.pressed = isDown();
    look.focused = hasFocus();
    look.rightToLeft = layoutDirection() == Qt::RightToLeft;
    return look;
}

int ReadSidebarRow::rowHeight(Kind kind)
{
    // Measured unselected whatever the state, so choosing a row never moves the ones below it. A
    // feed title 15 high gives 15 + 2 * 5 = 25.
    const Metrics m = metricsOf(kind, false);
    const qreal titleHeight = std::max(QFontMetricsF(m.titleFont).height(), m.symbolSize);
    return qCeil(titleHeight + 2 * m.vertical);
}

int ReadSidebarRow::idealWidth(const Look& look)
{
    const Metrics m = metricsOf(look.kind, look.selected);
    // Wide enough for the whole title and the badge (with the selected, bolder title).
    QFont widest = m.titleFont;
    widest.setWeight(std::max(widest.weight(), look.kind == Kind::feed || look.kind == Kind::smart ? QFont::DemiBold : widest.weight()));
    qreal badge = 0;
    if (const QString text = badgeText(look.count); !text.isEmpty())
        badge = QFontMetricsF(m.badgeFont).horizontalAdvance(text) + (look.kind == Kind::smart ? 13 : 0) + 6;
    // A smart row with a title 100 wide and badge digits 14 wide needs 9 + 18 + 9 + 100 + (14 + 13
    // + 6) + 9 = 178. The 13 and 6 are the capsule padding and title gap of paint().
    const qreal width = m.leading + m.symbolBox + m.gap + QFontMetricsF(widest).horizontalAdvance(plimBoundedMarks(look.title))
        + badge + m.trailing;
    return qCeil(width);
}

QSize ReadSidebarRow::sizeHint() const
{
    return QSize(idealWidth(look()), rowHeight(m_kind));
}

QSize ReadSidebarRow::minimumSizeHint() const
{
    const QSize hint = sizeHint();
    // A layout may narrow the row to 60, where the title is elided, but may not lower it.
    return QSize(60, hint.height());
}

void ReadSidebarRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paint(painter, QRectF(rect()), look());
}

void ReadSidebarRow::paint(QPainter& painter, const QRectF& shape, const Look& look)
{
    // Paired with the restore at the end, so the caller's painter keeps its font, pen and hints
    // when several rows share it.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    const Metrics m = metricsOf(look.kind, look.selected);
    const bool rtl = look.rightToLeft;
    const qreal left = shape.left();
    const qreal top = shape.top();

    // Background.
    if (look.selected) {
        // Selection comes before hover and press: a selected row looks the same under the mouse.
        QColor fill = look.accent;
        fill.setAlphaF(look.kind == Kind::folder ? 0.16 : 0.2);
        PlimSquircle::fill(painter, shape, m.radius, fill);
        if (look.kind == Kind::smart) {
            QColor stroke = look.accent;
            stroke.setAlphaF(0.5);
            PlimSquircle::innerBorder(painter, shape, m.radius, stroke);
        }
    } else if (look.hovered || look.pressed) {
        PlimSquircle::fill(painter, shape, m.radius, PlimGlassTokens::surface1());
    }
    if (look.focused)
        PlimSquircle::innerBorder(painter, shape, m.radius, plimColor(0xFFFFFF, 0.55), 1.5);

    // Colours of this state.
    QColor symbolColor, titleColor, badgeColor;
    switch (look.kind) {
    case Kind::smart:
        symbolColor = look.selected ? look.accent : PlimGlassTokens::textSecondary();
        titleColor = look.selected ? PlimGlassTokens::textPrimary() : PlimGlassTokens::textSecondary();
        badgeColor = look.selected ? plimColor(0x000000, 0.88) : PlimGlassTokens::textSecondary();
        break;
    case Kind::folder:
        symbolColor = look.selected ? look.accent : PlimGlassTokens::textMuted();
        titleColor = look.selected ? PlimGlassTokens::textPrimary() : PlimGlassTokens::textSecondary();
        badgeColor = PlimGlassTokens::textMuted();
        break;
    case Kind::feed:
        // A warning outranks selection in the symbol's colour, so a failing feed stays marked when
        // chosen.
        symbolColor = look.warning ? PlimGlassTokens::warning() : (look.selected ? look.accent : PlimGlassTokens::textMuted());
        titleColor = look.selected ? PlimGlassTokens::textPrimary() : PlimGlassTokens::textSecondary();
        badgeColor = look.selected ? look.accent : PlimGlassTokens::textSecondary();
        break;
    }

    // Badge first: the title takes what is left.
    const QString badge = badgeText(look.count);
    // Stays 0 without a badge, and the title then gets the 6 pixel gap as well.
    qreal badgeWidth = 0;
    if (!badge.isEmpty()) {
        const QFontMetricsF fm(m.badgeFont);
        const qreal textWidth = fm.horizontalAdvance(badge);
        const bool capsule = look.kind == Kind::smart;
        const qreal w = textWidth + (capsule ? 13 : 0);
        const qreal h = fm.height() + (capsule ? 3 : 0);
        badgeWidth = w;
        const qreal x = left + (rtl ? m.trailing : shape.width() - m.trailing - w);
        const QRectF badgeRect(x, top + (shape.height() - h) / 2, w, h);
        if (capsule)
            PlimSquircle::fill(painter, badgeRect, h / 2, look.selected ? look.accent : PlimGlassTokens::surface2());
        painter.setFont(m.badgeFont);
        painter.setPen(badgeColor);
        painter.drawText(badgeRect, Qt::AlignCenter, badge);
    }

    const qreal symbolX = left + (rtl ? shape.width() - m.leading - m.symbolBox : m.leading);
    const QRectF symbolRect(symbolX + (m.symbolBox - m.symbolSize) / 2, top + (shape.height() - m.symbolSize) / 2,
                            m.symbolSize, m.symbolSize);
    const QString symbol = look.kind == Kind::feed && look.warning ? QStringLiteral("exclamationmark.triangle.fill")
                                                                    : look.symbol;
    PlimSymbol::paint(painter, symbolRect, symbol, symbolColor);

    const qreal titleStart = m.leading + m.symbolBox + m.gap;
    const qreal titleEnd = m.trailing + (badgeWidth > 0 ? badgeWidth + 6 : 0);
    // A feed row 200 wide with a badge of 14 leaves 200 - 41 - (8 + 14 + 6) = 131, from 41 to 172,
    // or from 28 to 159 right to left. In a very narrow row the difference is negative and is held
    // at 0.
    const qreal titleWidth = std::max<qreal>(0, shape.width() - titleStart - titleEnd);
    const QRectF titleRect(left + (rtl ? titleEnd : titleStart), top, titleWidth, shape.height());
    painter.setFont(m.titleFont);
    painter.setPen(titleColor);
    // The title's ink stays in its row, whose height leaves room for ordinary accents: a
    // letter carrying a stack of marks would draw over the rows around it.
    plimDrawTextInBox(painter, titleRect, Qt::AlignVCenter | (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::TextSingleLine,
                      shownTitle(look.title, m.titleFont, titleWidth));
    painter.restore();
}

void ReadSidebarRow::contextMenuEvent(QContextMenuEvent* event)
{
    if (m_kind != Kind::feed) {
        // An ignored event goes on to the parent widget, which may offer a menu of its own.
        event->ignore();
        return;
    }
    emit contextMenuRequested(event->globalPos());
    event->accept();
}

void ReadSidebarRow::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void ReadSidebarRow::leaveEvent(QEvent* event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}
