/*
 * Turns emblem drawings made on a 100-unit grid into bitmaps, caches them and shows them in a
 * widget. A request goes through image(), which looks up a key and on a miss has renderBitmap()
 * set up the grid transform and pass the painter to drawFlatEmblem(), which picks the artwork to
 * run. Colours come from a tone whose roles yield either a plain colour or a cut-out, and
 * PlimFlatDraw turns both into painter state. Cut-outs erase what lies below them, so they need a
 * transparent layer and a fixed drawing order. The cache is the only shared mutable state here,
 * and one mutex guards it.
 */
#include "PlimEmblemCanvas.h"

#include "PlimEmblemArtwork.h"

#include <QBuffer>
#include <QCache>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

QColor withAlpha(const QColor& color, qreal alpha)
{
    QColor copy = color;
    copy.setAlphaF(static_cast<float>(std::clamp<qreal>(alpha, 0, 1)));
    return copy;
}

} // namespace

// --- tone -----------------------------------------------------------------------------

const PlimEmblemTone& PlimEmblemTone::whiteGlass()
{
    static const PlimEmblemTone tone{QColor::fromRgbF(1, 1, 1, 0.98f), QColor::fromRgbF(1, 1, 1, 0.72f), true};
    return tone;
}

PlimEmblemTone PlimEmblemTone::flatLight(const QColor& primary, const QColor& accent)
{
    return {primary, accent, false};
}

PlimFlatPaint PlimEmblemTone::primary() const { return PlimFlatPaint::fill(primaryColor); }
PlimFlatPaint PlimEmblemTone::mid() const { return PlimFlatPaint::fill(withAlpha(primaryColor, 0.46)); }
PlimFlatPaint PlimEmblemTone::soft() const { return PlimFlatPaint::fill(withAlpha(primaryColor, isWhiteGlass ? 0.16 : 0.11)); }
PlimFlatPaint PlimEmblemTone::stroke() const { return PlimFlatPaint::fill(withAlpha(primaryColor, isWhiteGlass ? 0.42 : 0.28)); }
PlimFlatPaint PlimEmblemTone::accent() const { return PlimFlatPaint::fill(accentColor); }
PlimFlatPaint PlimEmblemTone::primaryAlpha(qreal alpha) const { return PlimFlatPaint::fill(withAlpha(primaryColor, alpha)); }
PlimFlatPaint PlimEmblemTone::accentAlpha(qreal alpha) const { return PlimFlatPaint::fill(withAlpha(accentColor, alpha)); }

PlimFlatPaint PlimEmblemTone::onPrimaryAccent() const
{
    // An accent colour would hardly show on near-white glass, so the detail is cut out instead:
    // 0.86 removed from 0.98 coverage leaves about 0.14.
    return isWhiteGlass ? PlimFlatPaint::cut(0.86) : PlimFlatPaint::fill(accentColor);
}

PlimFlatPaint PlimEmblemTone::cutout(qreal strength) const
{
    if (isWhiteGlass) {
        // Cuts are made stronger than asked and kept within 0.55 to 1: 0.4 becomes 0.46 and is
        // raised to 0.55, 0.8 becomes 0.92, and 0.9 becomes 1.035 and is capped at 1.
        return PlimFlatPaint::cut(std::min(std::max(strength * 1.15, 0.55), 1.0));
    }
    return PlimFlatPaint::fill(QColor::fromRgbF(238 / 255.0f, 241 / 255.0f, 247 / 255.0f,
                                                static_cast<float>(std::clamp<qreal>(strength, 0, 1))));
}

// --- painting rules and shared shapes -----------------------------------------------------

namespace PlimFlatDraw {

namespace {

// Changes the painter's pen, brush and possibly its composition mode without putting them back, so
// callers wrap it in save() and restore(). Otherwise one cut-out would make later shapes erase
// too.
void applyPaint(QPainter& painter, const PlimFlatPaint& paint, bool asStroke, qreal lineWidth)
{
    QColor color = paint.color;
    if (paint.kind == PlimFlatPaint::Kind::cutout) {
        // DestinationOut looks only at the source's alpha, so the black is arbitrary and the
        // strength does the work: 0.55 over coverage 0.98 leaves 0.98 x 0.45 = 0.44.
        painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        color = QColor::fromRgbF(0, 0, 0, static_cast<float>(std::clamp<qreal>(paint.strength, 0, 1)));
    }
    if (asStroke) {
        // The width is in the painter's units, so strokes scale with the emblem: 3 grid units in a
        // 64-pixel bitmap come out about 2.8 pixels wide.
        painter.setPen(QPen(color, lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
    } else {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
    }
}

} // namespace

void fill(QPainter& painter, const QPainterPath& path, const PlimFlatPaint& paint)
{
    painter.save();
    applyPaint(painter, paint, false, 0);
    QPainterPath winding = path;
    // QPainterPath defaults to the odd-even rule, which would leave holes where subpaths overlap.
    // The rule is set on a copy because the caller's path is const.
    winding.setFillRule(Qt::WindingFill);
    painter.drawPath(winding);
    painter.restore();
}

void fillEllipse(QPainter& painter, const QRectF& rect, const PlimFlatPaint& paint)
{
    QPainterPath path;
    path.addEllipse(rect);
    fill(painter, path, paint);
}

void stroke(QPainter& painter, const QPainterPath& path, const PlimFlatPaint& paint, qreal lineWidth)
{
    painter.save();
    applyPaint(painter, paint, true, lineWidth);
    painter.drawPath(path);
    painter.restore();
}

QPainterPath roundedRect(qreal x, qreal y, qreal width, qreal height, qreal radius)
{
    QPainterPath path;
    path.addRoundedRect(QRectF(x, y, width, height), radius, radius);
    return path;
}

QPainterPath polygon(std::initializer_list<QPointF> points)
{
    QPainterPath path = polyline(points);
    path.closeSubpath();
    return path;
}

QPainterPath polyline(std::initializer_list<QPointF> points)
{
    QPainterPath path;
    bool first = true;
    for (const QPointF& point : points) {
        if (first) {
            path.moveTo(point);
            first = false;
        } else {
            path.lineTo(point);
        }
    }
    return path;
}

QPainterPath arc(const QPointF& center, qreal radius, qreal startDegrees, qreal spanDegrees)
{
    // Qt measures angles counter-clockwise with y up; the grid's y points down.
    const QRectF box(center.x() - radius, center.y() - radius, 2 * radius, 2 * radius);
    QPainterPath path;
    // Without this move, arcTo() would first draw a line from the path's current position to the
    // start of the arc. For centre (50, 50), radius 10, start 0 and span 90, the arc runs from
    // (60, 50) to (50, 60).
    path.arcMoveTo(box, -startDegrees);
    path.arcTo(box, -startDegrees, -spanDegrees);
    return path;
}

void displayFrame(QPainter& painter, const PlimEmblemTone& tone)
{
    // Screen and stand share the centre line x = 50 (21 + 58 / 2 and 38 + 24 / 2). The stroke
    // reaches 1.5 units past the screen's lower edge at 64, which leaves 4.5 units clear above the
    // stand.
    const QPainterPath screen = roundedRect(21, 25, 58, 39, 8.5);
    fill(painter, screen, tone.soft());
    stroke(painter, screen, tone.primary(), 3);
    fill(painter, roundedRect(38, 70, 24, 4.6, 2.3), tone.primaryAlpha(0.82));
}

void foldedSheet(QPainter& painter, const PlimEmblemTone& tone)
{
    QPainterPath outline;
    outline.moveTo(33, 22);
    outline.lineTo(56, 22);
    outline.lineTo(73, 39);
    outline.lineTo(73, 72);
    // The control points lie 3.3 units along each tangent, about 0.55 of the 6-unit radius, which
    // makes the curve a close match for a quarter circle.
    outline.cubicTo(73, 75.3, 70.3, 78, 67, 78);
    outline.lineTo(33, 78);
    outline.cubicTo(29.7, 78, 27, 75.3, 27, 72);
    outline.lineTo(27, 28);
    outline.cubicTo(27, 24.7, 29.7, 22, 33, 22);
    outline.closeSubpath();
    fill(painter, outline, tone.primary());

    // The fold lies inside the page, below its diagonal edge, so it has to be painted after the
    // page: on white glass it is a cut and needs coverage beneath it to remove.
    QPainterPath corner;
    corner.moveTo(56, 22);
    corner.lineTo(56, 34);
    corner.cubicTo(56, 36.8, 58.2, 39, 61, 39);
    corner.lineTo(73, 39);
    corner.closeSubpath();
    fill(painter, corner, tone.isWhiteGlass ? PlimFlatPaint::cut(0.55) : PlimFlatPaint::fill(tone.accentColor));
}

void splitShield(QPainter& painter, const PlimEmblemTone& tone)
{
    QPainterPath left;
    left.moveTo(48.7, 23);
    left.lineTo(27, 31.4);
    left.cubicTo(27, 49.4, 33.8, 65.4, 48.7, 76);
    left.closeSubpath();
    fill(painter, left, tone.primary());

    // Mirrors the left half about x = 50 (27 and 73, 33.8 and 66.2), so a change to one half needs
    // the same change in the other. The fainter mid tone sets the two apart.
    QPainterPath right;
    right.moveTo(51.3, 23);
    right.lineTo(73, 31.4);
    right.cubicTo(73, 49.4, 66.2, 65.4, 51.3, 76);
    right.closeSubpath();
    fill(painter, right, tone.mid());
}

} // namespace PlimFlatDraw

// --- renderer -------------------------------------------------------------------------------

namespace PlimEmblemRenderer {

namespace {

// Lookups need this lock as well as inserts, because QCache::object() updates the order in which
// entries are evicted.
std::mutex& cacheMutex()
{
    static std::mutex mutex;
    return mutex;
}

QCache<QString, std::shared_ptr<const PlimEmblemImage>>& cache()
{
    // Entries are inserted at the default cost of 1, so the maximum cost acts as a count. Eviction
    // deletes only the cache's own shared_ptr; an image a caller still holds stays alive.
    static QCache<QString, std::shared_ptr<const PlimEmblemImage>> store(cacheCountLimit);
    return store;
}

// The largest point size whose scale-3 rendering still fits the pixel limit.
constexpr qreal kMaximumPointSize = maximumPixels / 3.0;

} // namespace

qreal clampedPointSize(qreal pointSize)
{
    // Non-finite sizes are sorted out first because std::clamp would pass NaN through. NaN and
    // minus infinity give 10, plus infinity gives the maximum.
    if (!std::isfinite(pointSize)) {
        return std::isnan(pointSize) || pointSize < 0 ? 10.0 : kMaximumPointSize;
    }
    return std::clamp<qreal>(pointSize, 10.0, kMaximumPointSize);
}

int pixelSize(qreal pointSize, qreal scale)
{
    const qreal p = clampedPointSize(pointSize);
    const qreal s = std::isfinite(scale) ? std::clamp<qreal>(scale, 1.0, 3.0) : (std::isnan(scale) ? 1.0 : (scale < 0 ? 1.0 : 3.0));
    // 13.5 points at scale 1 round to 14 and are then raised to 16 pixels; 20 points at scale 2
    // give 40.
    const long n = std::lround(p * s); // halves go away from zero
    return static_cast<int>(std::clamp<long>(n, minimumPixels, maximumPixels));
}

QString cacheKey(PlimAppIdentity identity, qreal pointSize, qreal scale, bool asTemplate)
{
    // The scale counts only through the pixel count, so scales 3 and 5 share an entry. The point
    // size is still needed: 20 points at scale 2 and 40 points at scale 1 both have 40 pixels but
    // differ in device pixel ratio. Sizes that agree to 8 significant digits share a key.
    return QStringLiteral("%1_%2_%3_%4")
        .arg(PlimAppIdentities::rawValue(identity))
        .arg(pixelSize(pointSize, scale))
        .arg(clampedPointSize(pointSize), 0, 'g', 8)
        .arg(asTemplate ? QStringLiteral("tpl") : QStringLiteral("glass"));
}

QImage renderBitmap(PlimAppIdentity identity, int pixels)
{
    // The lower bound is 1, not minimumPixels, so pngData() can produce images smaller than those
    // image() makes.
    const int n = std::clamp(pixels, 1, maximumPixels);
    QImage bitmap(n, n, QImage::Format_ARGB32_Premultiplied);
    if (bitmap.isNull()) {
        return bitmap;
    }
    // A new QImage holds uninitialised memory, so it must be cleared before anything is blended
    // onto it.
    bitmap.fill(Qt::transparent);
    QPainter painter(&bitmap);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    // The bitmap starts transparent and holds nothing but the emblem, so it is the
    // emblem's own transparency layer: cut-outs remove only what the emblem drew.
    const qreal k = n * 0.88 / 60.0;
    // The call made last acts on a point first: the grid centre moves to the origin, is scaled,
    // then lands on the bitmap centre. With n = 100, k is 1.467, so grid x = 20 maps to 6 and x =
    // 80 to 94.
    painter.translate(n / 2.0, n / 2.0);
    painter.scale(k, k);
    painter.translate(-50, -50);
    drawFlatEmblem(identity, painter, PlimEmblemTone::whiteGlass());
    painter.end();
    return bitmap;
}

std::shared_ptr<const PlimEmblemImage> image(PlimAppIdentity identity, qreal pointSize, qreal scale,
                                             bool asTemplate)
{
    const QString key = cacheKey(identity, pointSize, scale, asTemplate);
    {
        // The lock covers the lookup but not the rendering, so a slow drawing does not hold up
        // other threads. Two threads that miss the same key both render; the later insert replaces
        // the earlier entry and both results stay valid.
        std::lock_guard lock(cacheMutex());
        if (auto* cached = cache().object(key)) {
            // The shared_ptr is copied while the lock is held, because an insert elsewhere could
            // evict the entry and delete the object this pointer refers to.
            return *cached;
        }
    }
    const qreal p = clampedPointSize(pointSize);
    const int n = pixelSize(pointSize, scale);
    auto rendered = std::make_shared<PlimEmblemImage>();
    rendered->image = renderBitmap(identity, n);
    // Makes the logical size equal the point size even where the pixel count was raised: 10 points
    // at scale 1 give 16 pixels and a ratio of 1.6.
    rendered->image.setDevicePixelRatio(n / p);
    rendered->pointSize = p;
    rendered->isTemplate = asTemplate;
    rendered->cacheKey = key;
    std::shared_ptr<const PlimEmblemImage> result = rendered;
    std::lock_guard lock(cacheMutex());
    cache().insert(key, new std::shared_ptr<const PlimEmblemImage>(result));
    return result;
}

QByteArray pngData(PlimAppIdentity identity, int pixels)
{
    const QImage bitmap = renderBitmap(identity, pixels);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (bitmap.isNull() || !buffer.open(QIODevice::WriteOnly) || !bitmap.save(&buffer, "PNG")) {
        return {};
    }
    return bytes;
}

bool drawFlatEmblem(PlimAppIdentity identity, QPainter& painter, const PlimEmblemTone& tone)
{
    // The productivity artwork is tried for every identity, and its false result is what passes
    // the request on. The family is consulted only after that.
    if (PlimEmblemArtworkProductivity::draw(identity, painter, tone)) {
        return true;
    }
    if (PlimAppIdentities::family(identity) == PlimEmblemFamily::media) {
        PlimEmblemArtworkMedia::draw(identity, painter, tone);
        return true;
    }
    return PlimEmblemArtworkSystemNet::draw(identity, painter, tone);
}

void clearCache()
{
    std::lock_guard lock(cacheMutex());
    cache().clear();
}

int cachedCount()
{
    std::lock_guard lock(cacheMutex());
    return static_cast<int>(cache().count());
}

} // namespace PlimEmblemRenderer

// --- view -----------------------------------------------------------------------------------

PlimAppEmblem::PlimAppEmblem(PlimAppIdentity app, qreal size, bool asTemplate, QWidget* parent)
    : QWidget(parent), m_app(app), m_size(std::isfinite(size) ? std::clamp<qreal>(size, 1, 1024) : 16), m_asTemplate(asTemplate)
{
    // sizeHint() reads m_size, which the initialiser list has already set. Inside a constructor
    // the call resolves to this class's version, not to a subclass override.
    setFixedSize(sizeHint());
}

QSize PlimAppEmblem::sizeHint() const
{
    // Rounds up so that a fractional emblem fits: 16.5 gives a 17-unit widget, and paintEvent()
    // centres the emblem with 0.25 to spare on each side.
    const int side = static_cast<int>(std::ceil(m_size));
    return {side, side};
}

std::shared_ptr<const PlimEmblemImage> PlimAppEmblem::currentImage() const
{
    // The widget accepts sizes from 1 to 1024, but the renderer clamps points to 10 and about
    // 682.7. A size of 4 therefore shows a 20-pixel rendering shrunk into its square, and 1000
    // shows a 1365-pixel one enlarged.
    return PlimEmblemRenderer::image(m_app, m_size, 2, m_asTemplate);
}

void PlimAppEmblem::paintEmblem(QPainter& painter, const QRectF& rect, const PlimEmblemImage& image, const QColor& tint)
{
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    if (image.isTemplate) {
        // Painting on this copy detaches it from the shared pixel data, so the cached image keeps
        // its own colours.
        QImage tinted = image.image;
        {
            QPainter p(&tinted);
            // SourceIn replaces the colour but multiplies the tint's alpha by the emblem's, so
            // cut-outs and soft areas keep their shape. The inner block ends this painter before
            // the image is drawn.
            p.setCompositionMode(QPainter::CompositionMode_SourceIn);
            p.fillRect(QRectF(QPointF(0, 0), tinted.deviceIndependentSize()), tint);
        }
        painter.drawImage(rect, tinted);
    } else {
        painter.drawImage(rect, image.image);
    }
    painter.restore();
}

void PlimAppEmblem::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const qreal side = m_size;
    const QRectF target((width() - side) / 2.0, (height() - side) / 2.0, side, side);
    // The temporary shared_ptr lives until the call returns, so the image stays valid even if the
    // cache drops it during painting.
    paintEmblem(painter, target, *currentImage(), palette().color(QPalette::WindowText));
}
