#pragma once

#include <QColor>
#include <QPainterPath>
#include <QRectF>

class QPainter;

// Continuous-corner shapes and the kit's stroke and shadow rules, shared by every glass
// component so that all of them draw the same curvature and the same 1-point borders.
namespace PlimSquircle {

// A rounded rectangle whose corners ease into the edges with continuous curvature (the
// curve starts about 1.53 radii from the corner instead of one). A radius too large for
// the rectangle turns the shape into a capsule.
QPainterPath roundedRect(const QRectF& rect, qreal radius);
// A capsule (stadium) filling the rectangle.
QPainterPath capsule(const QRectF& rect);

// Fills roundedRect(rect, radius).
void fill(QPainter& painter, const QRectF& rect, qreal radius, const QColor& color);
// A 1-point border inside the shape's edge: the shape inset by half the line width, butt
// caps, miter joins, miter limit 10. A radius < 0 means a capsule.
void innerBorder(QPainter& painter, const QRectF& rect, qreal radius, const QColor& color, qreal lineWidth = 1.0);

// A soft drop shadow of the shape (a gaussian-like blur of `blurRadius` points), painted
// below it at `offset`. The blurred mask is cached per size, radius, blur and pixel ratio,
// so repeated paints of an unchanged shape cost one image blit.
void paintShadow(QPainter& painter, const QRectF& rect, qreal radius, const QColor& color, qreal blurRadius,
                 const QPointF& offset);

// The visible keyboard-focus ring of the kit: 2 points in `color`, 2.5 points outside the shape.
void focusRing(QPainter& painter, const QRectF& rect, qreal radius, const QColor& color);

} // namespace PlimSquircle
