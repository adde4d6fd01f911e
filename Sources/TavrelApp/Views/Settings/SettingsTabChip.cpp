#include "SettingsTabChip.h"

#include "LumiformTheme.h"
#include "PlimGlassComponents.h"
#include "PlimSquircle.h"
#include "PlimSymbol.h"
#include "PlimTypography.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QStyle>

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
// Between two chips of the strip.
constexpr int chipSpacing = 6;

} // namespace

SettingsTabChip::SettingsTabChip(ReadSettingsView::Tab tab, QString symbol, const QColor& accent, QWidget* parent)
    : QAbstractButton(parent), m_tab(tab), m_symbol(std::move(symbol)), m_accent(accent)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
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

SettingsTabStrip::SettingsTabStrip(QWidget* parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

void SettingsTabStrip::addChip(SettingsTabChip* chip)
{
    chip->setParent(this);
    m_chips << chip;
    // A chip chosen or left asks for another width: placed again at once, shown or not (Qt
    // tells a parent without a layout of a child's new size only while it is visible).
    connect(chip, &QAbstractButton::toggled, this, [this] {
        updateGeometry();
        place();
    });
    updateGeometry();
    place();
}

QSize SettingsTabStrip::rowOf(bool least) const
{
    QSize size(std::max<int>(0, int(m_chips.size()) - 1) * chipSpacing, 0);
    for (const SettingsTabChip* chip : m_chips) {
        const int width = least ? chip->minimumSizeHint().width() : chip->sizeHint().width();
        size = { size.width() + width, std::max(size.height(), chip->sizeHint().height()) };
    }
    return size;
}

QSize SettingsTabStrip::sizeHint() const
{
    return rowOf(false);
}

QSize SettingsTabStrip::minimumSizeHint() const
{
    return rowOf(true);
}

bool SettingsTabStrip::event(QEvent* event)
{
    // A chip asked for another size (its title or its state changed).
    if (event->type() == QEvent::LayoutRequest) {
        updateGeometry();
        place();
    }
    return QWidget::event(event);
}

void SettingsTabStrip::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    place();
}

void SettingsTabStrip::place()
{
    const int wanted = sizeHint().width();
    const int least = minimumSizeHint().width();
    // The share of what the chips can give up that they keep: all of it with room to spare.
    const qreal kept = width() >= wanted || wanted <= least ? 1.0 : qreal(std::max(0, width() - least)) / (wanted - least);
    int x = 0;
    int given = 0;  // what the chips placed so far took beyond their least widths
    qreal owed = 0; // the same, unrounded
    for (SettingsTabChip* chip : std::as_const(m_chips)) {
        const int floor = chip->minimumSizeHint().width();
        owed += (chip->sizeHint().width() - floor) * kept;
        const int extra = int(std::floor(owed)) - given;
        given += extra;
        const QSize size(floor + extra, chip->sizeHint().height());
        const QRect place(QPoint(x, (height() - size.height()) / 2), size);
        chip->setGeometry(QStyle::visualRect(layoutDirection(), rect(), place));
        chip->syncToolTip();
        x += size.width() + chipSpacing;
    }
}
