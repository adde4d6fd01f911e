#include "ReadSidebarRow.h"

#include "LumiformTheme.h"
#include "PlimSquircle.h"
#include "PlimSymbol.h"
#include "PlimTypography.h"

#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QPainter>

ReadSidebarRow::ReadSidebarRow(Kind kind, const QColor& accent, QWidget* parent)
    : QAbstractButton(parent)
    , m_kind(kind)
    , m_accent(accent)
{
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_Hover, true);
}

void ReadSidebarRow::setContent(const QString& symbol, const QString& title, qsizetype count)
{
    if (m_symbol == symbol && m_title == title && m_count == count)
        return;
    const bool geometryChanged = m_title != title || badgeText() != (count >= 1 ? QString::number(count) : QString());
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
    return m_count >= 1 ? QString::number(m_count) : QString();
}

void ReadSidebarRow::setSelectedRow(bool selected)
{
    if (m_selected == selected)
        return;
    m_selected = selected;
    updateAccessibleText();
    update();
}

void ReadSidebarRow::setWarning(bool warning)
{
    if (m_warning == warning)
        return;
    m_warning = warning;
    update();
}

void ReadSidebarRow::setStatusText(const QString& text)
{
    if (m_statusText == text)
        return;
    m_statusText = text;
    updateAccessibleText();
}

void ReadSidebarRow::updateAccessibleText()
{
    const QString badge = badgeText();
    setAccessibleName(badge.isEmpty() ? m_title : m_title + QStringLiteral(", ") + badge);
    setAccessibleDescription(m_statusText);
    setToolTip(plimToolTip(m_statusText.isEmpty() ? m_title : m_title + u'\n' + m_statusText));
}

ReadSidebarRow::Metrics ReadSidebarRow::metrics() const
{
    switch (m_kind) {
    case Kind::smart:
        return { 9, 9, 6.5, 18, 12.5, 9, 8, titleFont(), plimFont(10.5, QFont::DemiBold, true) };
    case Kind::folder:
        return { 8, 8, 4.5, 13, 11, 7, 7, titleFont(), plimFont(10, QFont::DemiBold, true) };
    case Kind::feed:
        return { 20, 8, 5, 14, 10.5, 7, 7, titleFont(), plimFont(10, QFont::DemiBold, true) };
    }
    return {};
}

QFont ReadSidebarRow::titleFont() const
{
    switch (m_kind) {
    case Kind::smart: return plimFont(12.5, m_selected ? QFont::DemiBold : QFont::Medium);
    case Kind::folder: return plimFont(11.5, QFont::DemiBold);
    case Kind::feed: return plimFont(12, m_selected ? QFont::DemiBold : QFont::Normal);
    }
    return plimFont(12);
}

QSize ReadSidebarRow::sizeHint() const
{
    const Metrics m = metrics();
    const qreal titleHeight = std::max(QFontMetricsF(m.titleFont).height(), m.symbolSize);
    const qreal height = titleHeight + 2 * m.vertical;
    // Wide enough for the whole title and the badge (with the selected, bolder title).
    QFont widest = m.titleFont;
    widest.setWeight(std::max(widest.weight(), m_kind == Kind::feed || m_kind == Kind::smart ? QFont::DemiBold : widest.weight()));
    qreal badge = 0;
    if (const QString text = badgeText(); !text.isEmpty())
        badge = QFontMetricsF(m.badgeFont).horizontalAdvance(text) + (m_kind == Kind::smart ? 13 : 0) + 6;
    const qreal width = m.leading + m.symbolBox + m.gap + QFontMetricsF(widest).horizontalAdvance(m_title) + badge + m.trailing;
    return QSize(qCeil(width), qCeil(height));
}

QSize ReadSidebarRow::minimumSizeHint() const
{
    const QSize hint = sizeHint();
    return QSize(60, hint.height());
}

void ReadSidebarRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    const Metrics m = metrics();
    const QRectF shape = QRectF(rect());
    const bool rtl = layoutDirection() == Qt::RightToLeft;

    // Background.
    if (m_selected) {
        QColor fill = m_accent;
        fill.setAlphaF(m_kind == Kind::folder ? 0.16 : 0.2);
        PlimSquircle::fill(painter, shape, m.radius, fill);
        if (m_kind == Kind::smart) {
            QColor stroke = m_accent;
            stroke.setAlphaF(0.5);
            PlimSquircle::innerBorder(painter, shape, m.radius, stroke);
        }
    } else if (m_hovered || isDown()) {
        PlimSquircle::fill(painter, shape, m.radius, PlimGlassTokens::surface1());
    }
    if (hasFocus())
        PlimSquircle::innerBorder(painter, shape, m.radius, plimColor(0xFFFFFF, 0.55), 1.5);

    // Colours of this state.
    QColor symbolColor, titleColor, badgeColor;
    switch (m_kind) {
    case Kind::smart:
        symbolColor = m_selected ? m_accent : PlimGlassTokens::textSecondary();
        titleColor = m_selected ? PlimGlassTokens::textPrimary() : PlimGlassTokens::textSecondary();
        badgeColor = m_selected ? plimColor(0x000000, 0.88) : PlimGlassTokens::textSecondary();
        break;
    case Kind::folder:
        symbolColor = m_selected ? m_accent : PlimGlassTokens::textMuted();
        titleColor = m_selected ? PlimGlassTokens::textPrimary() : PlimGlassTokens::textSecondary();
        badgeColor = PlimGlassTokens::textMuted();
        break;
    case Kind::feed:
        symbolColor = m_warning ? PlimGlassTokens::warning() : (m_selected ? m_accent : PlimGlassTokens::textMuted());
        titleColor = m_selected ? PlimGlassTokens::textPrimary() : PlimGlassTokens::textSecondary();
        badgeColor = m_selected ? m_accent : PlimGlassTokens::textSecondary();
        break;
    }

    // Badge first: the title takes what is left.
    const QString badge = badgeText();
    qreal badgeWidth = 0;
    QRectF badgeRect;
    if (!badge.isEmpty()) {
        const QFontMetricsF fm(m.badgeFont);
        const qreal textWidth = fm.horizontalAdvance(badge);
        const bool capsule = m_kind == Kind::smart;
        const qreal w = textWidth + (capsule ? 13 : 0);
        const qreal h = fm.height() + (capsule ? 3 : 0);
        badgeWidth = w;
        const qreal x = rtl ? m.trailing : shape.width() - m.trailing - w;
        badgeRect = QRectF(x, (shape.height() - h) / 2, w, h);
        if (capsule)
            PlimSquircle::fill(painter, badgeRect, h / 2, m_selected ? m_accent : PlimGlassTokens::surface2());
        painter.setFont(m.badgeFont);
        painter.setPen(badgeColor);
        painter.drawText(badgeRect, Qt::AlignCenter, badge);
    }

    const qreal symbolX = rtl ? shape.width() - m.leading - m.symbolBox : m.leading;
    const QRectF symbolRect(symbolX + (m.symbolBox - m.symbolSize) / 2, (shape.height() - m.symbolSize) / 2,
                            m.symbolSize, m.symbolSize);
    const QString symbol = m_kind == Kind::feed
        ? (m_warning ? QStringLiteral("exclamationmark.triangle.fill") : m_symbol)
        : m_symbol;
    PlimSymbol::paint(painter, symbolRect, symbol, symbolColor);

    const qreal titleStart = m.leading + m.symbolBox + m.gap;
    const qreal titleEnd = m.trailing + (badgeWidth > 0 ? badgeWidth + 6 : 0);
    const qreal titleWidth = std::max<qreal>(0, shape.width() - titleStart - titleEnd);
    const QRectF titleRect(rtl ? titleEnd : titleStart, 0, titleWidth, shape.height());
    painter.setFont(m.titleFont);
    painter.setPen(titleColor);
    const QString shown = QFontMetricsF(m.titleFont).elidedText(m_title, Qt::ElideRight, titleWidth);
    painter.drawText(titleRect, Qt::AlignVCenter | (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::TextSingleLine, shown);
}

void ReadSidebarRow::contextMenuEvent(QContextMenuEvent* event)
{
    if (m_kind != Kind::feed) {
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
