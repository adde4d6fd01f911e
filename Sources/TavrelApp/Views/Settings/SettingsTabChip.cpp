#include "SettingsTabChip.h"

#include "LumiformTheme.h"
#include "PlimGlassComponents.h"
#include "PlimSquircle.h"
#include "PlimSymbol.h"
#include "PlimTypography.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

// The plate's outline is drawn half a pixel in from each edge, the content 10 px in from it,
// then the symbol and a gap before the title.
constexpr qreal outline = 0.5;
constexpr qreal padding = 10;
constexpr qreal paddingTop = 6;
constexpr qreal symbolSide = 13;
constexpr qreal symbolGap = 5;

} // namespace

SettingsTabChip::SettingsTabChip(ReadSettingsView::Tab tab, QString symbol, const QColor& accent, QWidget* parent)
    : QAbstractButton(parent), m_tab(tab), m_symbol(std::move(symbol)), m_accent(accent)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    // Never wider than its title needs; narrower where the header is too narrow for every
    // title, down to the symbol and an ellipsis (a button's own policy keeps it at its hint).
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::toggled, this, &SettingsTabChip::stateChanged);
}

void SettingsTabChip::setLabel(const QString& label)
{
    setText(label);
    stateChanged();
}

QFont SettingsTabChip::labelFont() const
{
    return plimFont(12, isChecked() ? QFont::DemiBold : QFont::Medium);
}

qreal SettingsTabChip::labelRoom(int width)
{
    return width - 2 * outline - 2 * padding - symbolSide - symbolGap;
}

int SettingsTabChip::widthFor(qreal labelWidth)
{
    return int(std::ceil(labelWidth + 2 * outline + 2 * padding + symbolSide + symbolGap));
}

QSize SettingsTabChip::sizeHint() const
{
    // As tall in either state: the bolder font's line.
    const qreal line = QFontMetricsF(plimFont(12, QFont::DemiBold)).height();
    return { widthFor(QFontMetricsF(labelFont()).horizontalAdvance(text())), int(std::ceil(line + 2 * paddingTop)) };
}

QSize SettingsTabChip::minimumSizeHint() const
{
    return { widthFor(QFontMetricsF(labelFont()).horizontalAdvance(QStringLiteral("…"))), sizeHint().height() };
}

QString SettingsTabChip::shownText(const QFont& font) const
{
    return QFontMetricsF(font).elidedText(text(), Qt::ElideRight, std::max<qreal>(labelRoom(width()), 0));
}

void SettingsTabChip::stateChanged()
{
    updateGeometry();
    syncToolTip();
    update();
}

void SettingsTabChip::syncToolTip()
{
    setToolTip(shownLabel() != text() ? plimToolTip(text()) : QString());
}

void SettingsTabChip::resizeEvent(QResizeEvent* event)
{
    QAbstractButton::resizeEvent(event);
    syncToolTip();
}

void SettingsTabChip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRectF shape = QRectF(rect()).adjusted(outline, outline, -outline, -outline);
    const bool active = isChecked();
    PlimSquircle::fill(painter, shape, 8, active ? plimColor(m_accent.rgb() & 0xFFFFFF, 0.28) : PlimGlassTokens::surface1());
    PlimSquircle::innerBorder(painter, shape, 8,
                              active ? plimColor(m_accent.rgb() & 0xFFFFFF, 0.7) : PlimGlassTokens::borderSubtle());
    if (hasFocus())
        PlimSquircle::focusRing(painter, shape, 8, plimColor(0xFFFFFF, 0.55));
    const QColor color = active ? QColor(Qt::white) : PlimGlassTokens::textSecondary();
    const QFont font = labelFont();
    const QRectF content = shape.adjusted(padding, paddingTop, -padding, -paddingTop);
    const QString shown = shownText(font);
    const qreal textWidth = QFontMetricsF(font).horizontalAdvance(shown);
    const qreal x = content.center().x() - (symbolSide + symbolGap + textWidth) / 2;
    PlimSymbol::paint(painter, QRectF(x, content.center().y() - symbolSide / 2, symbolSide, symbolSide), m_symbol, color);
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(QRectF(x + symbolSide + symbolGap, content.top(), textWidth + 1, content.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, shown);
}
