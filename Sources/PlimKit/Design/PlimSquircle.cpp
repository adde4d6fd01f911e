#include "PlimSquircle.h"

#include <QCache>
#include <QImage>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>

namespace {

// One corner of the continuous curve, in units of the radius, in a frame whose origin is
// the corner, with "a" running along the incoming edge back from the corner and "b" along
// the outgoing edge. The numbers trace a curve whose curvature grows smoothly from zero.
constexpr qreal kExtent = 1.52866483;

struct CornerFrame {
    QPointF corner;
    QPointF alongIn;  // unit vector from the corner back along the incoming edge
    QPointF alongOut; // unit vector from the corner along the outgoing edge
};

QPointF at(const CornerFrame& f, qreal r, qreal a, qreal b)
{
    return f.corner + f.alongIn * (a * r) + f.alongOut * (b * r);
}

void addCorner(QPainterPath& path, const CornerFrame& f, qreal r)
{
    path.lineTo(at(f, r, kExtent, 0));
    path.cubicTo(at(f, r, 1.08849323, 0), at(f, r, 0.86840689, 0), at(f, r, 0.66993427, 0.06549600));
    path.lineTo(at(f, r, 0.63149399, 0.07491100));
    path.cubicTo(at(f, r, 0.37282392, 0.16905899), at(f, r, 0.16905899, 0.37282392), at(f, r, 0.07491100, 0.63149399));
    path.lineTo(at(f, r, 0.06549600, 0.66993427));
    path.cubicTo(at(f, r, 0, 0.86840689), at(f, r, 0, 1.08849323), at(f, r, 0, kExtent));
}

} // namespace

namespace PlimSquircle {

QPainterPath roundedRect(const QRectF& rect, qreal radius)
{
    QPainterPath path;
    if (rect.isEmpty()) {
        return path;
    }
    const qreal half = std::min(rect.width(), rect.height()) / 2.0;
    radius = std::max<qreal>(0, radius);
    if (radius <= 0) {
        path.addRect(rect);
        return path;
    }
    if (radius * kExtent > half) {
        // Too little edge left for the easing: a plain circular rounding (a capsule at the limit).
        const qreal r = std::min(radius, half);
        path.addRoundedRect(rect, r, r);
        return path;
    }
    const qreal l = rect.left(), t = rect.top(), rt = rect.right(), b = rect.bottom();
    path.moveTo(l + radius * kExtent, t);
    addCorner(path, {{rt, t}, {-1, 0}, {0, 1}}, radius);  // top right
    addCorner(path, {{rt, b}, {0, -1}, {-1, 0}}, radius); // bottom right
    addCorner(path, {{l, b}, {1, 0}, {0, -1}}, radius);   // bottom left
    addCorner(path, {{l, t}, {0, 1}, {1, 0}}, radius);    // top left
    path.closeSubpath();
    return path;
}

QPainterPath capsule(const QRectF& rect)
{
    QPainterPath path;
    const qreal r = std::min(rect.width(), rect.height()) / 2.0;
    path.addRoundedRect(rect, r, r);
    return path;
}

void fill(QPainter& painter, const QRectF& rect, qreal radius, const QColor& color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawPath(radius < 0 ? capsule(rect) : roundedRect(rect, radius));
    painter.restore();
}

void innerBorder(QPainter& painter, const QRectF& rect, qreal radius, const QColor& color, qreal lineWidth)
{
    const qreal inset = lineWidth / 2.0;
    const QRectF inner = rect.adjusted(inset, inset, -inset, -inset);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPen pen(color, lineWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(radius < 0 ? capsule(inner) : roundedRect(inner, std::max<qreal>(0, radius - inset)));
    painter.restore();
}

namespace {

// Three box-blur passes approximate a gaussian; each pass runs over rows and columns of
// the alpha channel only.
void boxBlurAlpha(QImage& image, int radius)
{
    if (radius < 1) {
        return;
    }
    const int w = image.width(), h = image.height();
    std::vector<int> line(std::max(w, h));
    auto pass = [&](bool horizontal) {
        const int length = horizontal ? w : h;
        const int count = horizontal ? h : w;
        for (int k = 0; k < count; ++k) {
            auto pixel = [&](int i) -> uchar& {
                return horizontal ? image.scanLine(k)[i * 4 + 3] : image.scanLine(i)[k * 4 + 3];
            };
            for (int i = 0; i < length; ++i) {
                line[i] = pixel(i);
            }
            int sum = 0;
            const int window = 2 * radius + 1;
            for (int i = -radius; i <= radius; ++i) {
                sum += (i >= 0 && i < length) ? line[i] : 0;
            }
            for (int i = 0; i < length; ++i) {
                pixel(i) = static_cast<uchar>(sum / window);
                const int out = i - radius, in = i + radius + 1;
                sum -= (out >= 0 && out < length) ? line[out] : 0;
                sum += (in >= 0 && in < length) ? line[in] : 0;
            }
        }
    };
    for (int n = 0; n < 3; ++n) {
        pass(true);
        pass(false);
    }
}

} // namespace

void paintShadow(QPainter& painter, const QRectF& rect, qreal radius, const QColor& color, qreal blurRadius,
                 const QPointF& offset)
{
    if (rect.isEmpty() || !std::isfinite(blurRadius)) {
        return;
    }
    const qreal dpr = std::clamp<qreal>(painter.device() ? painter.device()->devicePixelRatioF() : 1.0, 1.0, 4.0);
    const qreal margin = std::clamp<qreal>(blurRadius, 0, 64);
    const QSizeF logical(rect.width() + 2 * margin, rect.height() + 2 * margin);
    const QSize pixels((logical * dpr).toSize());
    if (pixels.width() > 8192 || pixels.height() > 8192) {
        return;
    }
    const QString key = QStringLiteral("%1x%2:%3:%4:%5:%6")
                            .arg(pixels.width())
                            .arg(pixels.height())
                            .arg(radius)
                            .arg(margin)
                            .arg(dpr)
                            .arg(color.rgba(), 0, 16);
    static QCache<QString, QImage> cache(64 * 1024 * 1024 / 4 / 1024); // cost in KiB of pixels
    QImage* cached = cache.object(key);
    if (!cached) {
        QImage mask(pixels, QImage::Format_ARGB32);
        mask.fill(Qt::transparent);
        {
            QPainter p(&mask);
            p.setRenderHint(QPainter::Antialiasing, true);
            p.scale(dpr, dpr);
            p.setPen(Qt::NoPen);
            p.setBrush(Qt::black);
            p.drawPath(radius < 0 ? capsule(QRectF(QPointF(margin, margin), rect.size()))
                                  : roundedRect(QRectF(QPointF(margin, margin), rect.size()), radius));
        }
        // A gaussian of sigma ~ blur/2 is close to three box passes of radius ~ sigma.
        boxBlurAlpha(mask, static_cast<int>(std::round(margin * dpr / 2.0)));
        QImage tinted(pixels, QImage::Format_ARGB32_Premultiplied);
        tinted.fill(Qt::transparent);
        {
            QPainter p(&tinted);
            p.drawImage(0, 0, mask);
            p.setCompositionMode(QPainter::CompositionMode_SourceIn);
            p.fillRect(tinted.rect(), color);
        }
        tinted.setDevicePixelRatio(dpr);
        cached = new QImage(tinted);
        cache.insert(key, cached, std::max(1, static_cast<int>(pixels.width() * pixels.height() / 1024)));
    }
    painter.drawImage(rect.topLeft() + offset - QPointF(margin, margin), *cached);
}

void focusRing(QPainter& painter, const QRectF& rect, qreal radius, const QColor& color)
{
    const QRectF ring = rect.adjusted(-2.5, -2.5, 2.5, 2.5);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(color, 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(radius < 0 ? capsule(ring) : roundedRect(ring, radius + 2.5));
    painter.restore();
}

} // namespace PlimSquircle
