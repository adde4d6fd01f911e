/*
 * Draws a spinning ring of fading spokes. A timer advances the step and requests a repaint, and
 * paintEvent() passes the current step and colour to paint(), which works from its arguments
 * alone. The show and hide events start and stop the timer, so a hidden indicator causes no ticks,
 * and the step is kept for the next show.
 */
#include "PlimActivityIndicator.h"

#include "LumiformTheme.h"

#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <numbers>

PlimActivityIndicator::PlimActivityIndicator(Size size, QColor color, QWidget* parent)
    : QWidget(parent)
    , m_size(size)
    , m_color(color.isValid() ? color : PlimGlassTokens::textSecondary())
    , m_timer(new QTimer(this))
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_timer->setInterval(stepMilliseconds);
    connect(m_timer, &QTimer::timeout, this, [this] {
        m_step = (m_step + 1) % stepCount;
        update();
    });
}

void PlimActivityIndicator::setColor(const QColor& color)
{
    m_color = color;
    update();
}

bool PlimActivityIndicator::isAnimating() const
{
    return m_timer->isActive();
}

QSize PlimActivityIndicator::sizeHint() const
{
    const int side = m_size == Size::mini ? 11 : 15;
    return {side, side};
}

void PlimActivityIndicator::paint(QPainter& painter, const QRectF& rect, const QColor& color, int step)
{
    const qreal side = std::min(rect.width(), rect.height());
    if (side <= 0) {
        return;
    }
    const QPointF centre = rect.center();
    const qreal outer = side / 2;
    const qreal inner = outer * 0.45;
    const qreal width = std::max<qreal>(1.2, side * 0.12);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The remainder keeps its sign in C++, so stepCount is added to bring a negative step - i back
    // into range.
    for (int i = 0; i < stepCount; ++i) {
        // Spoke i trails the opaque one by `age` steps.
        const int age = ((step - i) % stepCount + stepCount) % stepCount;
        QColor spoke = color;
        // Opacity falls by 0.12 per step of age and stops at 0.18 from age 7 on, scaled by the
        // colour's own alpha.
        spoke.setAlphaF(color.alphaF() * std::max(0.18, 1.0 - age * 0.12));
        // Subtracting a quarter turn puts spoke 0 at the top.
        const qreal angle = (static_cast<qreal>(i) / stepCount) * 2 * std::numbers::pi - std::numbers::pi / 2;
        const QPointF direction(std::cos(angle), std::sin(angle));
        painter.setPen(QPen(spoke, width, Qt::SolidLine, Qt::RoundCap));
        // The round cap adds half the width, so the line ends that much earlier: for side 15, 6.6
        // + 0.9 = 7.5.
        painter.drawLine(centre + direction * inner, centre + direction * (outer - width / 2));
    }
    painter.restore();
}

void PlimActivityIndicator::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paint(painter, QRectF(rect()), m_color, m_step);
}

void PlimActivityIndicator::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_timer->start();
}

void PlimActivityIndicator::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_timer->stop();
}
