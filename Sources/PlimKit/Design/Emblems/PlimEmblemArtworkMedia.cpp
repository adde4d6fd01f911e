/*
 * Draws the emblems of the media family as flat shapes laid out around a centre at (50, 50).
 * draw() checks the family, turns the identity into a table index and calls one drawing function,
 * which paints straight into the caller's painter with colours taken from the tone. Shapes are
 * painted back to front, so a cutout must follow the body it sits on or the body would cover it.
 * The functions keep no state between calls.
 */
#include "PlimEmblemArtwork.h"

#include <QPainter>

#include <cmath>
#include <numbers>

using namespace PlimFlatDraw;
using Tone = PlimEmblemTone;
using P = QPointF;

namespace {

void drawPixlume(QPainter& g, const Tone& t)
{
    fill(g, roundedRect(20, 26, 60, 48, 9), t.primary());
    fill(g, polygon({P(26, 68), P(42, 48), P(52, 60), P(60, 52), P(74, 68)}), t.cutout(0.7));
    fillEllipse(g, QRectF(58, 33, 10, 10), t.cutout(0.6));
}
void drawAudiora(QPainter& g, const Tone& t)
{
    // Each bar is centred on y = 50 by starting at 50 - h / 2: the third, 44 high, runs from 28 to
    // 72. A pitch of 9 with a width of 6 leaves gaps of 3.
    const qreal heights[] = {14, 30, 44, 24, 36, 18};
    for (int i = 0; i < 6; ++i) {
        const qreal h = heights[i];
        fill(g, roundedRect(24 + i * 9, 50 - h / 2, 6, h, 3), i % 2 ? t.mid() : t.primary());
    }
}
void drawVidmora(QPainter& g, const Tone& t)
{
    fill(g, roundedRect(20, 28, 60, 44, 9), t.primary());
    fill(g, polygon({P(44, 39), P(60, 50), P(44, 61)}), t.cutout(0.8));
}
void drawPodnest(QPainter& g, const Tone& t)
{
    fill(g, roundedRect(40, 20, 20, 36, 10), t.primary());
    // The arc's circle has its lowest point at 44 + 18 = 62, which is where the post below starts.
    // Moving one means moving the other.
    stroke(g, arc(P(50, 44), 18, 0, 180), t.stroke(), 4);
    fill(g, roundedRect(48, 62, 4, 12, 2), t.mid());
    fill(g, roundedRect(38, 74, 24, 4, 2), t.mid());
}
void drawTunevale(QPainter& g, const Tone& t)
{
    fillEllipse(g, QRectF(28, 58, 18, 14), t.primary());
    fill(g, roundedRect(41, 24, 5, 42, 2.5), t.primary());
    fill(g, polygon({P(46, 24), P(70, 32), P(70, 40), P(46, 33)}), t.mid());
}
void drawFramely(QPainter& g, const Tone& t)
{
    // A stroke 6 wide lies half on each side of its path, so the frame's inner edge is at 30 and
    // the panel, starting at 33, keeps a gap of 3.
    stroke(g, roundedRect(24, 24, 52, 52, 6), t.primary(), 6);
    fill(g, roundedRect(33, 33, 34, 34, 3), t.soft());
}
void drawCastory(QPainter& g, const Tone& t)
{
    fillEllipse(g, QRectF(44, 44, 12, 12), t.primary());
    // The arcs come in opposite pairs, 180 degrees apart and 90 long, which leaves equal openings
    // between them.
    stroke(g, arc(P(50, 50), 16, -135, 90), t.primary(), 4);
    stroke(g, arc(P(50, 50), 16, 45, 90), t.primary(), 4);
    stroke(g, arc(P(50, 50), 27, -135, 90), t.stroke(), 4);
    stroke(g, arc(P(50, 50), 27, 45, 90), t.stroke(), 4);
}
void drawComicra(QPainter& g, const Tone& t)
{
    fill(g, roundedRect(20, 24, 60, 40, 12), t.primary());
    // The tail starts at y = 62, inside the bubble that ends at 64, so no seam shows between the
    // two.
    fill(g, polygon({P(34, 62), P(46, 62), P(30, 76)}), t.primary());
    fill(g, polygon({P(50, 32), P(53, 40), P(61, 41), P(55, 46), P(57, 54), P(50, 50), P(43, 54), P(45, 46), P(39, 41),
                     P(47, 40)}),
         t.cutout(0.7));
}
void drawPhotarc(QPainter& g, const Tone& t)
{
    fill(g, roundedRect(20, 32, 60, 40, 9), t.primary());
    fill(g, roundedRect(36, 25, 20, 9, 3), t.mid());
    fillEllipse(g, QRectF(38, 40, 24, 24), t.cutout(0.8));
    fillEllipse(g, QRectF(44, 46, 12, 12), t.mid());
}
void drawBeatloom(QPainter& g, const Tone& t)
{
    // The order matters here: the body covers the lower half of the first disc, the top face
    // covers the upper edge of the body, and the cutout comes last.
    fillEllipse(g, QRectF(24, 40, 52, 22), t.mid());
    fill(g, roundedRect(24, 51, 52, 16, 4), t.primary());
    fillEllipse(g, QRectF(24, 34, 52, 22), t.primary());
    fillEllipse(g, QRectF(30, 38, 40, 14), t.cutout(0.5));
}
void drawStreamix(QPainter& g, const Tone& t)
{
    // Twelve dots stand 30 degrees apart on a circle of radius 27. Those with i divisible by 3 get
    // the primary tone, which puts them at the right, bottom, left and top.
    for (int i = 0; i < 12; ++i) {
        const double angle = i * std::numbers::pi / 6;
        const QPointF c(50 + 27 * std::cos(angle), 50 + 27 * std::sin(angle));
        fillEllipse(g, QRectF(c.x() - 3, c.y() - 3, 6, 6), i % 3 ? t.mid() : t.primary());
    }
    fill(g, polygon({P(44, 38), P(62, 50), P(44, 62)}), t.primary());
}
void drawLyricon(QPainter& g, const Tone& t)
{
    for (int i = 0; i < 4; ++i) {
        // The last row is 22 wide instead of 34, ending at x = 44, to leave more room beside the
        // note's head.
        fill(g, roundedRect(22, 28 + i * 11, i == 3 ? 22 : 34, 5, 2.5), i % 2 ? t.mid() : t.primary());
    }
    fillEllipse(g, QRectF(58, 60, 14, 11), t.primary());
    fill(g, roundedRect(68, 32, 4, 34, 2), t.primary());
}
void drawRadiona(QPainter& g, const Tone& t)
{
    fill(g, roundedRect(20, 38, 60, 38, 8), t.primary());
    stroke(g, polyline({P(34, 38), P(64, 22)}), t.stroke(), 3);
    fillEllipse(g, QRectF(28, 46, 22, 22), t.cutout(0.7));
    fill(g, roundedRect(56, 48, 16, 4, 2), t.cutout(0.6));
    fill(g, roundedRect(56, 58, 16, 4, 2), t.cutout(0.6));
}
void drawReelcut(QPainter& g, const Tone& t)
{
    fillEllipse(g, QRectF(22, 22, 56, 56), t.primary());
    for (int i = 0; i < 5; ++i) {
        // Starting at minus a quarter turn puts the first hole at the top, centred on (50, 34);
        // the others follow at steps of 72 degrees.
        const double angle = -std::numbers::pi / 2 + i * 2 * std::numbers::pi / 5;
        const QPointF c(50 + 16 * std::cos(angle), 50 + 16 * std::sin(angle));
        fillEllipse(g, QRectF(c.x() - 6, c.y() - 6, 12, 12), t.cutout(0.75));
    }
    fillEllipse(g, QRectF(47, 47, 6, 6), t.cutout(0.6));
}
// The screen application has no drawing of its own: the dispatch draws it in place.
void drawScreenlyInPlace(QPainter& g, const Tone& t)
{
    displayFrame(g, t);
    fill(g, polygon({P(45, 37), P(57, 44.5), P(45, 52)}), t.primary());
    fillEllipse(g, QRectF(67, 29, 6, 6), t.accent());
}

// The order must follow the enum's media cases, since the position is the case value minus 27:
// tavrel is 35 and takes slot 8.
void (*const kDrawings[16])(QPainter&, const Tone&) = {
    drawPixlume, drawAudiora, drawVidmora, drawPodnest, drawTunevale, drawFramely, drawCastory, drawComicra,
    PlimEmblemArtworkMedia::drawTavrel, drawPhotarc, drawBeatloom, drawStreamix, drawLyricon, drawRadiona,
    drawReelcut, drawScreenlyInPlace,
};


} // namespace

namespace PlimEmblemArtworkMedia {

// Also callable directly, without draw(). The two pages leave a gap of 4 around x = 50 as the
// fold.
void drawTavrel(QPainter& g, const PlimEmblemTone& t)
{
    fill(g, roundedRect(22, 27, 26, 46, 6), t.primary());
    fill(g, roundedRect(52, 27, 26, 46, 6), t.mid());
    fill(g, roundedRect(28, 40, 14, 3.6, 1.8), t.cutout(0.7));
    fill(g, roundedRect(28, 49, 14, 3.6, 1.8), t.cutout(0.55));
    fill(g, roundedRect(28, 58, 10, 3.6, 1.8), t.cutout(0.55));
    // The point at (64, 43.5) cuts the ribbon's notched end. On white glass the ribbon uses the
    // primary colour instead of the accent.
    fill(g, polygon({P(59, 27), P(69, 27), P(69, 48), P(64, 43.5), P(59, 48)}),
         PlimFlatPaint::fill(t.isWhiteGlass ? t.primaryColor : t.accentColor));
}

bool draw(PlimAppIdentity identity, QPainter& painter, const PlimEmblemTone& tone)
{
    // This check also keeps the table index within 0 to 15.
    if (PlimAppIdentities::family(identity) != PlimEmblemFamily::media) {
        return false;
    }
    kDrawings[static_cast<int>(identity) - 27](painter, tone);
    return true;
}

} // namespace PlimEmblemArtworkMedia
