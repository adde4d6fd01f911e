/*
 * Checks the emblem renderer from size arithmetic to finished pixels. A point size and a scale
 * become a limited pixel count, which goes into the cache key and sets the size of the image.
 * Pixel checks then sample rendered bitmaps at points of the drawing's own grid, while the flat
 * tone and the artwork families are drawn through painters that the tests scale themselves.
 * Rendered images stay in a shared cache, so the test that compares cached objects empties it
 * first.
 */
#include "PlimEmblemArtwork.h"
#include "PlimEmblemCanvas.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// The bitmap pixel of a design-grid point for an n-pixel rendering.
QPoint gridToPixel(double x, double y, int n)
{
    // Grid point (50, 50) lands on the middle of the bitmap, and 60 grid units fill 88% of its
    // side. For n = 256, k is about 3.755, so (25, 68) becomes pixel (34, 195).
    const double k = n * 0.88 / 60.0;
    return QPoint(static_cast<int>(std::floor(n / 2.0 + (x - 50) * k)), static_cast<int>(std::floor(n / 2.0 + (y - 50) * k)));
}

// Uses the width for both axes, so the image must be square. The point must lie within about 34
// units of the centre on each axis, or the pixel falls outside the bitmap.
int alphaAt(const QImage& image, double x, double y)
{
    return qAlpha(image.pixel(gridToPixel(x, y, image.width())));
}

} // namespace

TEST(PlimEmblemCanvasTest, PixelSizesFollowTheLimits)
{
    // 32 at 0.5 stays 32, so this scale below 1 counts as 1; 32 at 4 gives 96, not 128. 20.25 at 2
    // is 40.5 and rounds up to 41.
    const struct {
        double point;
        double scale;
        int pixels;
    } cases[] = {{8, 1, 16}, {32, 2, 64}, {32, 0.5, 32}, {32, 4, 96}, {20.25, 2, 41}, {10, 1, 16}};
    for (const auto& row : cases) {
        EXPECT_EQ(PlimEmblemRenderer::pixelSize(row.point, row.scale), row.pixels) << row.point << "@" << row.scale;
    }
    const auto small = PlimEmblemRenderer::image(PlimAppIdentity::tavrel, 8, 1, false);
    EXPECT_EQ(small->image.width(), 16);
    // A request for 8 points is raised to 10 while the bitmap has 16 pixels, so the image carries
    // a pixel ratio of 1.6.
    EXPECT_DOUBLE_EQ(small->pointSize, 10);
    EXPECT_NEAR(small->image.deviceIndependentSize().width(), 10, 1e-9);
}

TEST(PlimEmblemCanvasTest, OddSizesNeverReachAnAllocationOutsideTheLimits)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (double point : {nan, inf, -inf, 1e12, -5.0}) {
        for (double scale : {nan, inf, -inf, 1e9, 2.0}) {
            const int n = PlimEmblemRenderer::pixelSize(point, scale);
            EXPECT_GE(n, PlimEmblemRenderer::minimumPixels);
            EXPECT_LE(n, PlimEmblemRenderer::maximumPixels);
        }
    }
    // NaN compares false with every number, so a bare min/max clamp need not catch it; here it has
    // to end at 16.
    EXPECT_EQ(PlimEmblemRenderer::pixelSize(nan, 1), 16);
    const auto huge = PlimEmblemRenderer::image(PlimAppIdentity::tavrel, 1e12, 1e9, false);
    EXPECT_LE(huge->image.width(), PlimEmblemRenderer::maximumPixels);
    // PNG sizes: no lower limit of 16, but never 0 or below, never beyond the maximum.
    for (int pixels : {8, 0, -5, 1 << 20}) {
        QImage decoded;
        ASSERT_TRUE(decoded.loadFromData(PlimEmblemRenderer::pngData(PlimAppIdentity::tavrel, pixels), "PNG")) << pixels;
        EXPECT_EQ(decoded.width(), std::clamp(pixels, 1, PlimEmblemRenderer::maximumPixels));
    }
}

TEST(PlimEmblemCanvasTest, CacheKeyNamesThePointSizeAndTheTemplateFlag)
{
    PlimEmblemRenderer::clearCache();
    EXPECT_EQ(PlimEmblemRenderer::cacheKey(PlimAppIdentity::tavrel, 32, 2, false), QStringLiteral("tavrel_64_32_glass"));
    const auto first = PlimEmblemRenderer::image(PlimAppIdentity::tavrel, 32, 2, false);
    EXPECT_EQ(PlimEmblemRenderer::image(PlimAppIdentity::tavrel, 32, 2, false), first); // cached object
    // Same pixel count, different point size: each image keeps its own point size.
    const auto other = PlimEmblemRenderer::image(PlimAppIdentity::tavrel, 21.333, 3, false);
    // 21.333 x 3 is 63.999, which rounds to the same 64 pixels as 32 x 2, so a key made of pixels
    // alone would mix up the two.
    EXPECT_EQ(other->image.width(), 64);
    EXPECT_NE(other, first);
    EXPECT_NEAR(other->image.deviceIndependentSize().width(), 21.333, 1e-6);
    EXPECT_NEAR(first->image.deviceIndependentSize().width(), 32, 1e-9);
    // Template and glass: two images, identical pixels, only the first a template.
    const auto tpl = PlimEmblemRenderer::image(PlimAppIdentity::tavrel, 32, 2, true);
    EXPECT_NE(tpl, first);
    EXPECT_TRUE(tpl->isTemplate);
    EXPECT_FALSE(first->isTemplate);
    EXPECT_EQ(tpl->image, first->image);
}

TEST(PlimEmblemCanvasTest, ReaderEmblemPixelsAreTheDrawingsAlphas)
{
    const QImage image = PlimEmblemRenderer::renderBitmap(PlimAppIdentity::tavrel, 256);
    EXPECT_EQ(alphaAt(image, 50, 50), 0);   // the gap between the pages
    EXPECT_EQ(alphaAt(image, 20, 20), 0);   // outside the book
    EXPECT_EQ(alphaAt(image, 50, 80), 0);
    EXPECT_NEAR(alphaAt(image, 25, 68), 250, 2);  // left page, white at 0.98
    EXPECT_NEAR(alphaAt(image, 55, 65), 117, 2);  // right page, 0.46
    EXPECT_NEAR(alphaAt(image, 64, 35), 250, 2);  // ribbon over the right page
    EXPECT_NEAR(alphaAt(image, 64, 46), 117, 3);  // the notch shows the page below
    // Text lines punched out of the left page: 0.98 x (1 - 0.805) and 0.98 x (1 - 0.6325).
    EXPECT_NEAR(alphaAt(image, 35, 41.8), 49, 3);
    EXPECT_NEAR(alphaAt(image, 35, 50.8), 92, 3);
    EXPECT_NEAR(alphaAt(image, 31, 59.8), 92, 3);
    EXPECT_NEAR(alphaAt(image, 40, 59.8), 250, 2); // the third line is shorter
}

TEST(PlimEmblemCanvasTest, FlatToneUsesTheAccentAndNoCutouts)
{
    const QColor accent(0xFF, 0xA9, 0x5C);
    const PlimEmblemTone tone = PlimEmblemTone::flatLight(QColor(20, 30, 40), accent);
    QImage image(200, 200, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    // Two pixels per grid unit on a 200-pixel image, so grid point (35, 42) is pixel (70, 84).
    painter.scale(2, 2);
    PlimEmblemArtworkMedia::drawTavrel(painter, tone);
    EXPECT_EQ(painter.compositionMode(), QPainter::CompositionMode_SourceOver);
    painter.end();
    EXPECT_EQ(image.pixelColor(128, 70).rgb(), accent.rgb()); // ribbon at (64, 35)
    EXPECT_EQ(qAlpha(image.pixel(70, 84)), 255);             // text line painted, not punched
    EXPECT_EQ(tone.cutout(0.7), PlimFlatPaint::fill(QColor::fromRgbF(238 / 255.0f, 241 / 255.0f, 247 / 255.0f, 0.7f)));
    // Glass cutouts have a lower bound: 0.3 is lifted to 0.55, while 0.95 ends at full strength.
    EXPECT_EQ(PlimEmblemTone::whiteGlass().cutout(0.3).strength, 0.55);
    EXPECT_EQ(PlimEmblemTone::whiteGlass().cutout(0.95).strength, 1.0);
}

TEST(PlimEmblemCanvasTest, DispatchDrawsEveryIdentityInItsOwnFamily)
{
    QImage scratch(8, 8, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&scratch);
    // A family's draw answers false for an identity that is not its own; these two refuse tavrel.
    EXPECT_FALSE(PlimEmblemArtworkProductivity::draw(PlimAppIdentity::tavrel, painter, PlimEmblemTone::whiteGlass()));
    EXPECT_FALSE(PlimEmblemArtworkSystemNet::draw(PlimAppIdentity::tavrel, painter, PlimEmblemTone::whiteGlass()));
    painter.end();
    for (PlimAppIdentity identity : PlimAppIdentities::allCases()) {
        QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.scale(0.64, 0.64);
        EXPECT_TRUE(PlimEmblemRenderer::drawFlatEmblem(identity, p, PlimEmblemTone::whiteGlass()));
        p.end();
        int covered = 0;
        for (int y = 0; y < 64; ++y) {
            for (int x = 0; x < 64; ++x) {
                covered += qAlpha(image.pixel(x, y)) > 0;
            }
        }
        // 200 of the 4096 pixels is about 5%, enough to tell a drawn emblem from an empty bitmap.
        EXPECT_GT(covered, 200) << qPrintable(PlimAppIdentities::rawValue(identity));
    }
}
