#pragma once

#include "PlimAppIdentity.h"

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QWidget>

#include <memory>

class QPainter;

// How a shape of an emblem is painted: a colour, or a cut-out that removes the given
// fraction (0..1) of the coverage already drawn below it (destination-out).
struct PlimFlatPaint {
    enum class Kind { color, cutout };
    Kind kind = Kind::color;
    QColor color;
    qreal strength = 0;

    static PlimFlatPaint fill(const QColor& color) { return {Kind::color, color, 0}; }
    static PlimFlatPaint cut(qreal strength) { return {Kind::cutout, QColor(), strength}; }
    bool operator==(const PlimFlatPaint&) const = default;
};

// The colour roles every emblem drawing paints with. The white-glass tone is the one the
// renderer uses; a flat tone paints the cut-out roles as a light grey-blue instead.
struct PlimEmblemTone {
    QColor primaryColor;
    QColor accentColor;
    bool isWhiteGlass = false;

    static const PlimEmblemTone& whiteGlass();
    static PlimEmblemTone flatLight(const QColor& primary, const QColor& accent);

    PlimFlatPaint primary() const;
    PlimFlatPaint mid() const;
    PlimFlatPaint soft() const;
    PlimFlatPaint stroke() const;
    PlimFlatPaint accent() const;
    PlimFlatPaint primaryAlpha(qreal alpha) const;
    PlimFlatPaint accentAlpha(qreal alpha) const;
    PlimFlatPaint onPrimaryAccent() const;
    PlimFlatPaint cutout(qreal strength) const;
};

// Painting rules and the three shared shapes of the 100-unit design grid (origin top
// left, y down). Each call paints in a saved graphics state of its own.
namespace PlimFlatDraw {

void fill(QPainter& painter, const QPainterPath& path, const PlimFlatPaint& paint);
void fillEllipse(QPainter& painter, const QRectF& rect, const PlimFlatPaint& paint);
void stroke(QPainter& painter, const QPainterPath& path, const PlimFlatPaint& paint, qreal lineWidth);
// A rounded rectangle path (circular corners, as the design grid's drawings use).
QPainterPath roundedRect(qreal x, qreal y, qreal width, qreal height, qreal radius);
// A closed polygon through the points.
QPainterPath polygon(std::initializer_list<QPointF> points);
// An open polyline through the points.
QPainterPath polyline(std::initializer_list<QPointF> points);
// An arc about a centre, from `startDegrees` sweeping `spanDegrees` (clockwise on screen,
// 0 = pointing right).
QPainterPath arc(const QPointF& center, qreal radius, qreal startDegrees, qreal spanDegrees);

// A screen on a stand.
void displayFrame(QPainter& painter, const PlimEmblemTone& tone);
// A page with a folded top-right corner.
void foldedSheet(QPainter& painter, const PlimEmblemTone& tone);
// A shield in two halves with a 2.6-unit gap.
void splitShield(QPainter& painter, const PlimEmblemTone& tone);

} // namespace PlimFlatDraw

// A rendered emblem: the bitmap (its device pixel ratio makes its logical size the point
// size), the point size asked for and the template flag.
struct PlimEmblemImage {
    QImage image;
    qreal pointSize = 0;
    bool isTemplate = false;
    QString cacheKey;
};

// Renders emblems into cached bitmaps. Sizes are clamped so that no request, however
// odd (not a number, negative, enormous), reaches an allocation outside 16..2048 pixels.
namespace PlimEmblemRenderer {

inline constexpr int minimumPixels = 16;
inline constexpr int maximumPixels = 2048;
inline constexpr int cacheCountLimit = 256;

// p = max(point size, 10) (not a number counts as 10; capped so p x 3 stays within the
// maximum); s = scale within 1..3 (not a number counts as 1); n = round(p x s) half away
// from zero, at least 16 and at most 2048.
qreal clampedPointSize(qreal pointSize);
int pixelSize(qreal pointSize, qreal scale);
// "<raw id>_<n>_<p>_glass|tpl": the pixel count and the point size both identify the image.
QString cacheKey(PlimAppIdentity identity, qreal pointSize, qreal scale, bool asTemplate);

// The cached rendering (the same object for the same key until the cache evicts it).
std::shared_ptr<const PlimEmblemImage> image(PlimAppIdentity identity, qreal pointSize, qreal scale,
                                             bool asTemplate);
// A PNG of a fresh rendering at exactly `pixelSize` (clamped to 1..2048); empty bytes when
// encoding fails. Not cached.
QByteArray pngData(PlimAppIdentity identity, int pixelSize);
// Draws the identity's artwork in the painter's current space, which must already be the
// design grid. True when a drawing was made.
bool drawFlatEmblem(PlimAppIdentity identity, QPainter& painter, const PlimEmblemTone& tone);
// A fresh bitmap of n x n pixels (n clamped to 1..2048) with the white-glass emblem:
// the grid centre on the bitmap centre, 60 units spanning 88 % of the side.
QImage renderBitmap(PlimAppIdentity identity, int pixelSize);
// Drops every cached image (tests and memory pressure).
void clearCache();
int cachedCount();

} // namespace PlimEmblemRenderer

// Shows an identity's emblem in a square of `size` points, always from the scale-2
// rendering; as a template it is tinted with the widget's text colour.
class PlimAppEmblem : public QWidget {
    Q_OBJECT
public:
    PlimAppEmblem(PlimAppIdentity app, qreal size, bool asTemplate = false, QWidget* parent = nullptr);
    PlimAppIdentity app() const { return m_app; }
    qreal emblemSize() const { return m_size; }
    bool asTemplate() const { return m_asTemplate; }
    QSize sizeHint() const override;
    // The rendering the widget shows.
    std::shared_ptr<const PlimEmblemImage> currentImage() const;

    // Paints an emblem rendering into `rect`, tinted with `tint` for a template.
    static void paintEmblem(QPainter& painter, const QRectF& rect, const PlimEmblemImage& image, const QColor& tint);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    PlimAppIdentity m_app;
    qreal m_size;
    bool m_asTemplate;
};
