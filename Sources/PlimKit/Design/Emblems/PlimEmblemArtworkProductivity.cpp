/*
 * Draws the emblems of the productivity family. draw() accepts only identities of that family and
 * uses the enum value directly as the index into a table of drawing functions. Each function
 * composes a few shapes around (50, 50), from back to front, in tones supplied by the caller; text
 * rows on several sheets come from one shared helper. In this file onPrimaryAccent() marks accents
 * lying on a primary-toned body, while accent() is used over the soft tone.
 */
#include "PlimEmblemArtwork.h"

#include <QPainter>

using namespace PlimFlatDraw;
using Tone = PlimEmblemTone;
using P = QPointF;

namespace {

// Paints one rounded bar per width, all starting at x, with gap measured from top to top. With y =
// 36 and three widths, the rows begin at 36, 45 and 54. The bars are cutouts, so the sheet has to
// be painted first; an empty list paints nothing.
void textLines(QPainter& g, const Tone& t, qreal x, qreal y, std::initializer_list<qreal> widths, qreal gap = 9)
{
    qreal row = y;
    for (qreal w : widths) {
        fill(g, roundedRect(x, row, w, 3.6, 1.8), t.cutout(0.55));
        row += gap;
    }
}

void drawNotara(QPainter& g, const Tone& t)
{
    fill(g, roundedRect(26, 22, 48, 56, 8), t.primary());
    textLines(g, t, 33, 36, {34, 34, 22});
    fillEllipse(g, QRectF(58, 62, 8, 8), t.onPrimaryAccent());
}
void drawLedgerly(QPainter& g, const Tone& t)
{
    fill(g, roundedRect(24, 24, 52, 52, 7), t.primary());
    for (int i = 0; i < 4; ++i) {
        fill(g, roundedRect(30, 34 + i * 9, 40, 2.4, 1.2), t.cutout(0.5));
    }
    fill(g, roundedRect(44, 30, 2.4, 40, 1.2), t.cutout(0.5));
}
void drawPlannix(QPainter& g, const Tone& t)
{
    fill(g, roundedRect(23, 26, 54, 50, 9), t.primary());
    fill(g, roundedRect(23, 26, 54, 12, 6), t.mid());
    // Columns start at 31, 42, 53 and 64, and each dot is 5 wide, so the grid ends at 69 and keeps
    // a margin of 8 on both sides of the body.
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 4; ++c) {
            fillEllipse(g, QRectF(31 + c * 11, 44 + r * 10, 5, 5), t.cutout(0.6));
        }
    }
}
void drawTaskvale(QPainter& g, const Tone& t)
{
    for (int i = 0; i < 3; ++i) {
        // Rows start at 28, 44 and 60. The bar is 6 high and offset by 3, which centres it on its
        // 12-high box.
        const qreal y = 28 + i * 16;
        stroke(g, roundedRect(24, y, 12, 12, 3.5), i == 0 ? t.primary() : t.stroke(), 3);
        fill(g, roundedRect(42, y + 3, i == 2 ? 22 : 34, 6, 3), i == 0 ? t.primary() : t.mid());
    }
    // The tick's points are fixed to the first box, which spans 24 to 36 across and 28 to 40 down;
    // they do not follow the loop's spacing.
    stroke(g, polyline({P(27, 34), P(29.5, 36.5), P(33.5, 31.5)}), t.primary(), 2.4);
}
void drawDocuvio(QPainter& g, const Tone& t)
{
    foldedSheet(g, t);
    textLines(g, t, 34, 50, {30, 24, 30});
}
void drawSlidemint(QPainter& g, const Tone& t)
{
    fill(g, roundedRect(20, 26, 60, 40, 7), t.primary());
    fill(g, roundedRect(47.5, 66, 5, 10, 2), t.mid());
    for (int i = 0; i < 3; ++i) {
        // Heights grow as 8, 15 and 22, and subtracting each from 58 keeps all the bars on one
        // baseline.
        const qreal h = 8 + i * 7;
        fill(g, roundedRect(34 + i * 12, 58 - h, 7, h, 2), t.cutout(0.6));
    }
}
void drawSheetora(QPainter& g, const Tone& t)
{
    fill(g, roundedRect(22, 24, 56, 52, 8), t.primary());
    // All four lines go into a single path and are stroked once, so the crossings are not painted
    // by separate strokes. They split the body into thirds, with verticals near 40.7 and 59.3, and
    // stop short of its edges.
    QPainterPath grid;
    for (int i = 1; i < 3; ++i) {
        grid.moveTo(22 + i * 56 / 3.0, 30);
        grid.lineTo(22 + i * 56 / 3.0, 72);
        grid.moveTo(26, 24 + i * 52 / 3.0);
        grid.lineTo(74, 24 + i * 52 / 3.0);
    }
    stroke(g, grid, t.cutout(0.5), 2.2);
}
void drawMailnest(QPainter& g, const Tone& t)
{
    fill(g, roundedRect(20, 28, 60, 44, 8), t.primary());
    stroke(g, polyline({P(25, 34), P(50, 53), P(75, 34)}), t.cutout(0.6), 3.2);
}
void drawCalendo(QPainter& g, const Tone& t)
{
    fill(g, roundedRect(24, 28, 52, 48, 8), t.primary());
    fill(g, roundedRect(32, 22, 5, 12, 2.5), t.mid());
    fill(g, roundedRect(63, 22, 5, 12, 2.5), t.mid());
    fill(g, roundedRect(40, 46, 20, 20, 5), t.cutout(0.7));
}
void drawFormwise(QPainter& g, const Tone& t)
{
    fill(g, roundedRect(24, 22, 52, 56, 8), t.primary());
    for (int i = 0; i < 3; ++i) {
        fill(g, roundedRect(31, 31 + i * 14, 38, 8, 3), t.cutout(0.5));
    }
    // Overlaps the lower right corner of the third field, so it has to be painted after the loop.
    fillEllipse(g, QRectF(60, 65, 9, 9), t.onPrimaryAccent());
}
void drawScribbo(QPainter& g, const Tone& t)
{
    // The pencil is described upright around the origin, from -30 to 30, then turned and moved to
    // the centre; its tip lands at the lower left, near (29, 71). The restore is needed because
    // the caller's painter is shared and would otherwise stay rotated.
    g.save();
    g.translate(50, 50);
    g.rotate(45);
    fill(g, roundedRect(-7, -30, 14, 44, 4), t.primary());
    fill(g, polygon({P(-7, 16), P(7, 16), P(0, 30)}), t.mid());
    fill(g, roundedRect(-7, -22, 14, 4, 1.5), t.cutout(0.6));
    g.restore();
}
void drawMindloom(QPainter& g, const Tone& t)
{
    // The links are stroked first so that the nodes and the hub cover their ends. Both node lists
    // must hold the same points, or lines and dots drift apart.
    QPainterPath links;
    for (const P& node : {P(28, 30), P(72, 30), P(28, 70), P(72, 70)}) {
        links.moveTo(50, 50);
        links.lineTo(node);
    }
    stroke(g, links, t.stroke(), 3);
    for (const P& node : {P(28, 30), P(72, 30), P(28, 70), P(72, 70)}) {
        fillEllipse(g, QRectF(node.x() - 6, node.y() - 6, 12, 12), t.mid());
    }
    fillEllipse(g, QRectF(39, 39, 22, 22), t.primary());
}
void drawClipvault(QPainter& g, const Tone& t)
{
    fill(g, roundedRect(26, 26, 48, 52, 8), t.primary());
    fill(g, roundedRect(39, 20, 22, 11, 4), t.mid());
    textLines(g, t, 34, 42, {32, 32, 20});
}
void drawPagecraft(QPainter& g, const Tone& t)
{
    // The rear sheet goes first, shifted by 8 to the right and 8 up, so that it shows only along
    // two edges of the front one.
    fill(g, roundedRect(34, 22, 40, 50, 7), t.mid());
    fill(g, roundedRect(26, 30, 40, 50, 7), t.primary());
    textLines(g, t, 32, 44, {26, 26, 16});
}
void drawSignly(QPainter& g, const Tone& t)
{
    QPainterPath signature;
    signature.moveTo(24, 58);
    // The control points on either side of (40, 50) share its x, so the curve passes through that
    // join vertically and without a kink.
    signature.cubicTo(32, 30, 40, 30, 40, 50);
    signature.cubicTo(40, 66, 52, 38, 58, 48);
    signature.cubicTo(62, 56, 68, 50, 76, 44);
    stroke(g, signature, t.primary(), 4);
    stroke(g, polyline({P(24, 70), P(76, 70)}), t.stroke(), 3);
}
void drawInvoira(QPainter& g, const Tone& t)
{
    // The lower edge alternates between y = 78 and y = 74 to form the torn teeth.
    fill(g, polygon({P(28, 22), P(72, 22), P(72, 78), P(66, 74), P(61, 78), P(55, 74), P(50, 78), P(45, 74),
                     P(39, 78), P(34, 74), P(28, 78)}),
         t.primary());
    textLines(g, t, 34, 32, {32, 24, 32});
    // The bar ends at 50 + 16 = 66, the same right edge as the longest text row, 34 + 32.
    fill(g, roundedRect(50, 60, 16, 5, 2.5), t.onPrimaryAccent());
}
void drawTimetrak(QPainter& g, const Tone& t)
{
    fillEllipse(g, QRectF(24, 24, 52, 52), t.primary());
    fill(g, roundedRect(48, 32, 4, 20, 2), t.cutout(0.8));
    fill(g, roundedRect(48, 48, 16, 4, 2), t.cutout(0.8));
}
void drawFocusly(QPainter& g, const Tone& t)
{
    // The stroke takes a path, so the circle is built in place. The radii 27, 17 and 7 shrink by
    // an equal 10.
    stroke(g, [] { QPainterPath p; p.addEllipse(QRectF(23, 23, 54, 54)); return p; }(), t.stroke(), 4);
    fillEllipse(g, QRectF(33, 33, 34, 34), t.mid());
    fillEllipse(g, QRectF(43, 43, 14, 14), t.primary());
}
void drawHabitra(QPainter& g, const Tone& t)
{
    // The circles are 22 wide but only 21 apart, so neighbours overlap by 1 and each later one
    // lies on top.
    fillEllipse(g, QRectF(18, 38, 22, 22), t.primary());
    fillEllipse(g, QRectF(39, 38, 22, 22), t.mid());
    fillEllipse(g, QRectF(60, 38, 22, 22), t.soft());
}
void drawContacto(QPainter& g, const Tone& t)
{
    fill(g, roundedRect(22, 26, 56, 48, 9), t.primary());
    fillEllipse(g, QRectF(30, 36, 16, 16), t.cutout(0.7));
    fill(g, roundedRect(27, 55, 22, 11, 5.5), t.cutout(0.7));
    textLines(g, t, 54, 40, {16, 12});
}
void drawJourno(QPainter& g, const Tone& t)
{
    fill(g, roundedRect(27, 22, 46, 56, 7), t.primary());
    fill(g, roundedRect(27, 22, 9, 56, 4), t.mid());
    fill(g, polygon({P(60, 22), P(68, 22), P(68, 40), P(64, 36), P(60, 40)}), t.onPrimaryAccent());
}
void drawBudgetra(QPainter& g, const Tone& t)
{
    fillEllipse(g, QRectF(24, 24, 52, 52), t.mid());
    QPainterPath wedge;
    wedge.moveTo(50, 50);
    // Qt measures angles counter-clockwise from three o'clock, so 90 is the top and the negative
    // sweep runs clockwise. The wedge covers 130 of 360 degrees, about 36 percent of the disc;
    // starting from the centre and closing the path gives it straight sides.
    wedge.arcTo(QRectF(24, 24, 52, 52), 90, -130);
    wedge.closeSubpath();
    fill(g, wedge, t.primary());
}
void drawQuotix(QPainter& g, const Tone& t)
{
    // Both marks share one shape shifted by x. The tail begins at y = 48, inside the dot that ends
    // at 54, so the two join.
    for (qreal x : {28.0, 52.0}) {
        fillEllipse(g, QRectF(x, 36, 18, 18), t.primary());
        fill(g, polygon({P(x + 2, 48), P(x + 12, 50), P(x + 4, 66)}), t.primary());
    }
}
void drawDeskpad(QPainter& g, const Tone& t)
{
    // The soft fill goes under an outline on the same rectangle; painted afterwards, it would
    // cover the inner half of the stroke.
    fill(g, roundedRect(20, 30, 60, 40, 6), t.soft());
    stroke(g, roundedRect(20, 30, 60, 40, 6), t.primary(), 3);
    fill(g, roundedRect(58, 38, 14, 14, 3), t.accent());
}
void drawSnipora(QPainter& g, const Tone& t)
{
    QPainterPath rings;
    rings.addEllipse(QRectF(24, 56, 16, 16));
    rings.addEllipse(QRectF(60, 56, 16, 16));
    stroke(g, rings, t.primary(), 4);
    // The blades mirror each other around x = 50 and cross at (50, 42); the second one, in the mid
    // tone, passes over the first.
    stroke(g, polyline({P(36, 58), P(64, 26)}), t.primary(), 4);
    stroke(g, polyline({P(64, 58), P(36, 26)}), t.mid(), 4);
}
void drawBoardly(QPainter& g, const Tone& t)
{
    fill(g, roundedRect(22, 24, 16, 52, 5), t.primary());
    fill(g, roundedRect(42, 24, 16, 38, 5), t.mid());
    fill(g, roundedRect(62, 24, 16, 26, 5), t.soft());
}
void drawIdeaforge(QPainter& g, const Tone& t)
{
    fillEllipse(g, QRectF(31, 20, 38, 38), t.primary());
    // The neck overlaps the bulb by 4 and has the same tone, so both read as one shape, while the
    // base below is set apart by 3.
    fill(g, roundedRect(40, 54, 20, 12, 3), t.primary());
    fill(g, roundedRect(42, 69, 16, 6, 3), t.mid());
    fill(g, roundedRect(44, 58, 12, 2.6, 1.3), t.cutout(0.6));
}

using Drawing = void (*)(QPainter&, const Tone&);
// The order must match the enum from its first case. The fixed size rejects extra entries, but a
// missing one would leave a null pointer in the last slot.
constexpr Drawing kDrawings[27] = {
    drawNotara, drawLedgerly, drawPlannix, drawTaskvale, drawDocuvio, drawSlidemint, drawSheetora,
    drawMailnest, drawCalendo, drawFormwise, drawScribbo, drawMindloom, drawClipvault, drawPagecraft,
    drawSignly, drawInvoira, drawTimetrak, drawFocusly, drawHabitra, drawContacto, drawJourno, drawBudgetra,
    drawQuotix, drawDeskpad, drawSnipora, drawBoardly, drawIdeaforge,
};

} // namespace

namespace PlimEmblemArtworkProductivity {

bool draw(PlimAppIdentity identity, QPainter& painter, const PlimEmblemTone& tone)
{
    // The table index needs no offset because this family opens the enum; the check keeps it from
    // reaching the later families' values.
    if (PlimAppIdentities::family(identity) != PlimEmblemFamily::productivity) {
        return false;
    }
    kDrawings[static_cast<int>(identity)](painter, tone);
    return true;
}

} // namespace PlimEmblemArtworkProductivity
