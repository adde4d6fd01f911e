/*
 * Paints round highlight-colour buttons and stacks them in a dark capsule that reports which
 * colour was clicked. The palette builds one dot for each highlight colour, and a dot's click
 * comes out as colorChosen with that dot's colour. Tooltips are filled in by setLanguage, not by
 * the constructor, so it has to be called before they appear and again when the language changes.
 */
#include "ReaderCanvasHoverPalette.h"

#include "LumiformTheme.h"
#include "PlimSquircle.h"
#include "PlimText.h"
#include "PlimTypography.h"

#include <QVBoxLayout>
#include <QPainter>

ReaderCanvasColorDot::ReaderCanvasColorDot(HighlightColor color, qreal diameter, QWidget* parent)
    : QAbstractButton(parent)
    , m_color(color)
    , m_diameter(diameter)
{
    setObjectName(QStringLiteral("colorDot-") + toString(color));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(localizedName(color, PlimLanguage::en));
}

void ReaderCanvasColorDot::setRing(qreal width, const QColor& color)
{
    m_ringWidth = width;
    m_ringColor = color;
    update();
}

void ReaderCanvasColorDot::setFillOpacity(qreal opacity)
{
    m_opacity = opacity;
    update();
}

QSize ReaderCanvasColorDot::sizeHint() const
{
    // Rounded up so a fractional diameter still fits: 12.5 gives a 13 pixel side.
    const int side = static_cast<int>(std::ceil(m_diameter));
    return { side, side };
}

void ReaderCanvasColorDot::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Centred, so a widget laid out larger than its dot keeps the circle in the middle.
    const QRectF circle((width() - m_diameter) / 2, (height() - m_diameter) / 2, m_diameter, m_diameter);
    painter.setPen(Qt::NoPen);
    painter.setBrush(plimColor(hexColor(m_color), m_opacity));
    painter.drawEllipse(circle);
    if (m_ringWidth > 0) {
        painter.setPen(QPen(m_ringColor, m_ringWidth));
        painter.setBrush(Qt::NoBrush);
        // A pen straddles its path, so the path moves in by half the width: a 1 pixel ring on a 13
        // pixel dot runs along a 12 pixel circle and stays inside the edge.
        const qreal half = m_ringWidth / 2;
        painter.drawEllipse(circle.adjusted(half, half, -half, -half));
    }
    if (hasFocus())
        PlimSquircle::focusRing(painter, circle, -1, PlimGlassTokens::textPrimary());
}

ReaderCanvasHoverPalette::ReaderCanvasHoverPalette(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("highlightHoverPalette"));
    // A column of dots: it stands in the page's margin beside the hovered block.
    auto* row = new QVBoxLayout(this);
    row->setContentsMargins(5, 8, 5, 8);
    row->setSpacing(5);
    for (HighlightColor color : allCases<HighlightColor>()) {
        auto* dot = new ReaderCanvasColorDot(color, 13, this);
        // Replaces the "colorDot-" name set by the dot's constructor.
        dot->setObjectName(QStringLiteral("highlightDot-") + toString(color));
        dot->setFixedSize(13, 13);
        dot->setRing(1, QColor(255, 255, 255, qRound(0.7 * 255)));
        // The colour is captured by value because the loop variable is gone by the time of a
        // click.
        connect(dot, &QAbstractButton::clicked, this, [this, color] { emit colorChosen(color); });
        row->addWidget(dot);
        m_dots << dot;
    }
    // With four dots this comes to 23 by 83: 13 + 2 * 5 wide, 4 * 13 + 3 * 5 + 2 * 8 high.
    adjustSize();
}

QString ReaderCanvasHoverPalette::tooltip(HighlightColor color, PlimLanguage language)
{
    return plimText(QStringLiteral("Highlight in ") + localizedName(color, PlimLanguage::en),
                    localizedName(color, PlimLanguage::tr) + QStringLiteral(" ile vurgula"), {}, language);
}

void ReaderCanvasHoverPalette::setLanguage(PlimLanguage language)
{
    for (ReaderCanvasColorDot* dot : m_dots)
        dot->setToolTip(plimToolTip(tooltip(dot->color(), language)));
}

void ReaderCanvasHoverPalette::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, qRound(0.78 * 255)));
    painter.drawPath(PlimSquircle::capsule(QRectF(rect())));
}
