/*
 * Draws the emblems of the system and network family. As in the other families, draw() tests the
 * family and calls a function from a table ordered like the enum, here offset by 43. The functions
 * paint back to front into the shared painter, so bodies precede the cutouts on them, and a
 * function that moves or rotates the coordinates restores them before returning. Small helpers
 * supply outlined ellipses and rows of chip pins, and some emblems build on a common shield or
 * display frame.
 */
#include "PlimEmblemArtwork.h"

#include <QPainter>

#include <cmath>
#include <numbers>

using namespace PlimFlatDraw;
using Tone = PlimEmblemTone;
using P = QPointF;

namespace {

// Wraps the rectangle's ellipse in a path so that it can be stroked as an outline instead of
// filled.
QPainterPath ellipse(const QRectF& rect)
{
    QPainterPath path;
    path.addEllipse(rect);
    return path;
}

// Spreads count pins evenly, with the first centred on from and the last on to. With vertical set,
// at is the top of the pins and the row runs across; otherwise at is their left edge and the row
// runs down.
void pins(QPainter& g, const Tone& t, qreal from, qreal to, int count, bool vertical, qreal at, qreal length)
{
    // There is one gap fewer than there are pins, so count must be at least 2. From 36 to 64 with
    // 4 pins, the step is 28 / 3, about 9.33, giving centres near 36, 45.3, 54.7 and 64.
    const qreal step = (to - from) / (count - 1);
    for (int i = 0; i < count; ++i) {
        const qreal c = from + i * step;
        fill(g, vertical ? roundedRect(c - 1.6, at, 3.2, length, 1.6) : roundedRect(at, c - 1.6, length, 3.2, 1.6),
             t.mid());
    }
}

void drawDiskorb(QPainter& g, const Tone& t)
{
    fillEllipse(g, QRectF(22, 22, 56, 56), t.primary());
    fillEllipse(g, QRectF(43, 43, 14, 14), t.cutout(0.8));
    stroke(g, polyline({P(62, 66), P(70, 56)}), t.mid(), 4);
}
void drawNetsentry(QPainter& g, const Tone& t)
{
    // Repeating the first point closes the triangle. The lines come before the nodes, which then
    // cover the corners.
    stroke(g, polyline({P(30, 66), P(50, 32), P(70, 66), P(30, 66)}), t.stroke(), 3);
    for (const P& c : {P(50, 32), P(30, 66), P(70, 66)}) {
        fillEllipse(g, QRectF(c.x() - 8, c.y() - 8, 16, 16), t.primary());
    }
    fillEllipse(g, QRectF(45, 53, 10, 10), t.accent());
}
void drawMemora(QPainter& g, const Tone& t)
{
    fill(g, roundedRect(20, 34, 60, 28, 5), t.primary());
    for (int i = 0; i < 3; ++i) {
        fill(g, roundedRect(27 + i * 17, 40, 12, 16, 2.5), t.cutout(0.55));
    }
    // The board ends at y = 34 + 28 = 62, so pins starting at 63 leave a gap of 1 below it.
    pins(g, t, 26, 74, 8, true, 63, 7);
}
void drawCpuvane(QPainter& g, const Tone& t)
{
    fill(g, roundedRect(30, 30, 40, 40, 7), t.primary());
    fill(g, roundedRect(40, 40, 20, 20, 4), t.cutout(0.7));
    // The body spans 30 to 70. Pins 7 long starting at 21 end at 28, and those on the far side
    // start at 72, so there is a gap of 2 on all four sides.
    pins(g, t, 36, 64, 4, true, 21, 7);
    pins(g, t, 36, 64, 4, true, 72, 7);
    pins(g, t, 36, 64, 4, false, 21, 7);
    pins(g, t, 36, 64, 4, false, 72, 7);
}
void drawVaultkey(QPainter& g, const Tone& t)
{
    stroke(g, ellipse(QRectF(22, 34, 28, 28)), t.primary(), 7);
    // The shaft is 7 high from 44.5, which centres it on the ring's middle at y = 48, and it
    // starts inside the ring's stroke so that the two connect.
    fill(g, roundedRect(48, 44.5, 30, 7, 3), t.primary());
    fill(g, roundedRect(64, 51, 5, 10, 2), t.mid());
    fill(g, roundedRect(72, 51, 5, 7, 2), t.mid());
}
void drawShieldon(QPainter& g, const Tone& t)
{
    // The shield is the base for the tick and has to be painted before it.
    splitShield(g, t);
    stroke(g, polyline({P(39, 48), P(47, 56), P(62, 40)}), PlimFlatPaint::cut(0.8), 5);
}
void drawPortscout(QPainter& g, const Tone& t)
{
    stroke(g, ellipse(QRectF(24, 24, 36, 36)), t.primary(), 6);
    fillEllipse(g, QRectF(33, 33, 18, 18), t.soft());
    g.save();
    // The lens is centred on (42, 42) and this origin lies on the same diagonal, so the handle,
    // turned by 45 degrees, points straight away from the lens.
    g.translate(63, 63);
    g.rotate(45);
    fill(g, roundedRect(-5, -5, 24, 10, 5), t.primary());
    g.restore();
}
void drawWifilume(QPainter& g, const Tone& t)
{
    fillEllipse(g, QRectF(44, 62, 12, 12), t.primary());
    // All arcs share the dot's centre, (50, 68), with radii growing by 13. The outer one sweeps 80
    // degrees instead of 90; starting at -130 rather than -135 keeps its middle at -90, in line
    // with the others.
    stroke(g, arc(P(50, 68), 16, -135, 90), t.primary(), 5);
    stroke(g, arc(P(50, 68), 29, -135, 90), t.mid(), 5);
    stroke(g, arc(P(50, 68), 42, -130, 80), t.stroke(), 5);
}
void drawBackupra(QPainter& g, const Tone& t)
{
    // A sweep of 300 degrees leaves an opening of 60, beside which the arrowhead sits.
    stroke(g, arc(P(50, 50), 24, -60, 300), t.primary(), 6);
    fill(g, polygon({P(58, 22), P(72, 30), P(58, 38)}), t.primary());
    fill(g, roundedRect(42, 44, 16, 14, 3), t.mid());
}
void drawCleanora(QPainter& g, const Tone& t)
{
    fill(g, polygon({P(44, 22), P(49, 41), P(66, 46), P(49, 51), P(44, 70), P(39, 51), P(22, 46), P(39, 41)}), t.primary());
    fill(g, polygon({P(66, 54), P(69, 63), P(78, 66), P(69, 69), P(66, 78), P(63, 69), P(54, 66), P(63, 63)}), t.mid());
}
void drawProcvue(QPainter& g, const Tone& t)
{
    displayFrame(g, t);
    const qreal heights[] = {10, 18, 13, 24};
    for (int i = 0; i < 4; ++i) {
        // Subtracting the height from 57 stands all bars on one baseline: the last, 24 high,
        // starts at y = 33 and is the one that carries the accent.
        fill(g, roundedRect(31 + i * 10, 57 - heights[i], 6, heights[i], 2), i == 3 ? t.accent() : t.primary());
    }
}
void drawLogvane(QPainter& g, const Tone& t)
{
    for (int i = 0; i < 4; ++i) {
        const qreal y = 28 + i * 13;
        fillEllipse(g, QRectF(22, y, 8, 8), i == 1 ? t.accent() : t.primary());
        // The bar is 5 high and the dot 8, so an offset of 1.5 centres them on each other. Odd
        // rows are shorter and use the mid tone.
        fill(g, roundedRect(36, y + 1.5, i % 2 ? 30 : 42, 5, 2.5), i % 2 ? t.mid() : t.primary());
    }
}
void drawFirewarden(QPainter& g, const Tone& t)
{
    splitShield(g, t);
    QPainterPath flame;
    // The flame starts and ends at (50, 36), so closing the path adds no visible edge.
    flame.moveTo(50, 36);
    flame.cubicTo(58, 46, 60, 52, 56, 60);
    flame.cubicTo(53, 65, 47, 65, 44, 60);
    flame.cubicTo(41, 54, 45, 48, 50, 36);
    flame.closeSubpath();
    fill(g, flame, t.cutout(0.75));
}
void drawDnsora(QPainter& g, const Tone& t)
{
    fillEllipse(g, QRectF(24, 24, 52, 52), t.soft());
    stroke(g, ellipse(QRectF(24, 24, 52, 52)), t.primary(), 4);
    // An ellipse as tall as the globe but only 24 wide serves as the meridian.
    stroke(g, ellipse(QRectF(38, 24, 24, 52)), t.stroke(), 3);
    stroke(g, polyline({P(26, 50), P(74, 50)}), t.stroke(), 3);
}
void drawPacketra(QPainter& g, const Tone& t)
{
    fill(g, roundedRect(24, 48, 24, 24, 4), t.primary());
    fill(g, roundedRect(52, 48, 24, 24, 4), t.mid());
    fill(g, roundedRect(38, 22, 24, 24, 4), t.primary());
    fill(g, roundedRect(46, 32, 8, 4, 2), t.cutout(0.6));
}
void drawSyncbridge(QPainter& g, const Tone& t)
{
    // The arcs start 180 degrees apart and sweep 130 each, leaving two openings of 50. Each
    // arrowhead is the other mirrored through the centre: (68, 30) becomes (32, 70). Changes to
    // one side need the same reflection on the other.
    stroke(g, arc(P(50, 50), 24, 200, 130), t.primary(), 6);
    fill(g, polygon({P(68, 30), P(76, 44), P(62, 44)}), t.primary());
    stroke(g, arc(P(50, 50), 24, 20, 130), t.mid(), 6);
    fill(g, polygon({P(32, 70), P(24, 56), P(38, 56)}), t.mid());
}
void drawCloudmesh(QPainter& g, const Tone& t)
{
    // Three discs and a rectangle overlap in one tone to form a single outline; the rectangle
    // fills the space between the discs down to y = 70.
    fillEllipse(g, QRectF(22, 46, 24, 24), t.primary());
    fillEllipse(g, QRectF(34, 30, 32, 32), t.primary());
    fillEllipse(g, QRectF(54, 44, 24, 24), t.primary());
    fill(g, roundedRect(34, 54, 32, 16, 2), t.primary());
    fillEllipse(g, QRectF(46, 54, 8, 8), t.cutout(0.6));
}
void drawTermina(QPainter& g, const Tone& t)
{
    fill(g, roundedRect(20, 26, 60, 48, 8), t.primary());
    stroke(g, polyline({P(31, 40), P(40, 48), P(31, 56)}), t.mid(), 4);
    fill(g, roundedRect(45, 54, 16, 4, 2), t.cutout(0.7));
}
void drawSshnest(QPainter& g, const Tone& t)
{
    // The shackle's centre lies on the body's top edge, y = 42. It is painted first so that the
    // body covers its ends.
    stroke(g, arc(P(50, 42), 13, 180, 180), t.mid(), 6);
    fill(g, roundedRect(28, 42, 44, 34, 7), t.primary());
    fillEllipse(g, QRectF(45, 51, 10, 10), t.cutout(0.8));
    fill(g, roundedRect(48, 58, 4, 9, 2), t.cutout(0.8));
}
void drawBattera(QPainter& g, const Tone& t)
{
    stroke(g, roundedRect(20, 34, 54, 32, 7), t.primary(), 4);
    // The outline is 4 wide, so its outer edge is at 74 + 2 = 76, exactly where the terminal
    // begins.
    fill(g, roundedRect(76, 44, 5, 12, 2.5), t.primary());
    fill(g, roundedRect(26, 40, 30, 20, 3), t.accent());
}
void drawThermix(QPainter& g, const Tone& t)
{
    stroke(g, roundedRect(43, 20, 14, 46, 7), t.primary(), 4);
    fillEllipse(g, QRectF(39, 58, 22, 22), t.primary());
    // The column ends at y = 64, inside the bulb that starts at 58, so it has to be painted after
    // the bulb to stay visible there.
    fill(g, roundedRect(48, 36, 4, 28, 2), t.mid());
}
void drawFanwise(QPainter& g, const Tone& t)
{
    for (int i = 0; i < 3; ++i) {
        // Saving and restoring for each blade keeps the transforms from adding up. Without it the
        // second blade would already start from a moved origin, and the angles would accumulate.
        g.save();
        g.translate(50, 50);
        g.rotate(i * 120);
        fillEllipse(g, QRectF(-7, -30, 14, 28), i == 0 ? t.primary() : t.mid());
        g.restore();
    }
    // Painted last to cover the inner ends of the blades, which stop 2 short of the centre.
    fillEllipse(g, QRectF(44, 44, 12, 12), t.primary());
}
void drawUsbscope(QPainter& g, const Tone& t)
{
    stroke(g, polyline({P(50, 24), P(50, 72)}), t.primary(), 4);
    // The branches leave the trunk at different heights, 60 and 54. The end shapes follow the
    // lines so that they cover the tips.
    stroke(g, polyline({P(50, 60), P(34, 48), P(34, 40)}), t.primary(), 4);
    stroke(g, polyline({P(50, 54), P(66, 44), P(66, 36)}), t.primary(), 4);
    fillEllipse(g, QRectF(43, 68, 14, 14), t.primary());
    fill(g, roundedRect(61, 28, 10, 9, 2), t.mid());
    fillEllipse(g, QRectF(29, 32, 10, 10), t.mid());
}
void drawBluelink(QPainter& g, const Tone& t)
{
    g.save();
    g.translate(50, 50);
    g.rotate(-45);
    // The links run from -26 to 4 and from -4 to 26 along the rotated axis, so they interlock over
    // a length of 8 around the centre.
    stroke(g, roundedRect(-26, -9, 30, 18, 9), t.primary(), 5);
    stroke(g, roundedRect(-4, -9, 30, 18, 9), t.mid(), 5);
    g.restore();
}
void drawPrintly(QPainter& g, const Tone& t)
{
    // The upper sheet precedes the body, which hides its lower edge, while the output sheet
    // follows and lies over the body.
    fill(g, roundedRect(34, 20, 32, 18, 3), t.mid());
    fill(g, roundedRect(20, 36, 60, 28, 7), t.primary());
    fill(g, roundedRect(32, 54, 36, 24, 3), t.mid());
    fillEllipse(g, QRectF(66, 42, 6, 6), t.cutout(0.7));
}
void drawDriveguard(QPainter& g, const Tone& t)
{
    fill(g, roundedRect(20, 36, 60, 28, 7), t.primary());
    fill(g, roundedRect(28, 48, 28, 4, 2), t.cutout(0.6));
    fillEllipse(g, QRectF(64, 46, 8, 8), t.accent());
}
void drawUptimer(QPainter& g, const Tone& t)
{
    stroke(g, arc(P(50, 58), 28, 180, 180), t.stroke(), 6);
    // Covers the first 120 of the track's 180 degrees, two thirds, from the same start and on top
    // of it.
    stroke(g, arc(P(50, 58), 28, 180, 120), t.primary(), 6);
    // With y growing downwards a negative angle points up, so the needle's tip is near (65.6,
    // 42.4).
    const double angle = -std::numbers::pi / 4;
    stroke(g, polyline({P(50, 58), P(50 + 22 * std::cos(angle), 58 + 22 * std::sin(angle))}), t.primary(), 4);
    fillEllipse(g, QRectF(45, 53, 10, 10), t.primary());
}
void drawPingora(QPainter& g, const Tone& t)
{
    stroke(g, ellipse(QRectF(22, 22, 56, 56)), t.stroke(), 3);
    stroke(g, ellipse(QRectF(34, 34, 32, 32)), t.stroke(), 3);
    // Sweeps 50 degrees clockwise from the top. The dot painted next is centred on (62, 36), about
    // 41 degrees from the top, and therefore lies inside the sector.
    fill(g, [] { QPainterPath p; p.moveTo(50, 50); p.arcTo(QRectF(22, 22, 56, 56), 90, -50); p.closeSubpath(); return p; }(),
         t.mid());
    fillEllipse(g, QRectF(58, 32, 8, 8), t.primary());
}
void drawVpnest(QPainter& g, const Tone& t)
{
    splitShield(g, t);
    fillEllipse(g, QRectF(43, 38, 14, 14), t.cutout(0.8));
    // The slot starts at y = 48, above the circle's lower edge at 52, so the two parts of the
    // keyhole join.
    fill(g, roundedRect(47, 48, 6, 14, 2), t.cutout(0.8));
}
void drawPasskeep(QPainter& g, const Tone& t)
{
    fill(g, roundedRect(18, 34, 64, 32, 10), t.primary());
    for (int i = 0; i < 4; ++i) {
        // Dots start at 27 and end at 73, which leaves 9 on either side of the body.
        fillEllipse(g, QRectF(27 + i * 12, 45, 10, 10), t.cutout(0.75));
    }
}
void drawUpdatra(QPainter& g, const Tone& t)
{
    fill(g, polygon({P(44, 20), P(56, 20), P(56, 44), P(66, 44), P(50, 62), P(34, 44), P(44, 44)}), t.primary());
    stroke(g, polyline({P(26, 62), P(26, 74), P(74, 74), P(74, 62)}), t.mid(), 5);
}
void drawBootly(QPainter& g, const Tone& t)
{
    // The sweep of 280 degrees leaves an opening of 80 around -90, through which the vertical line
    // passes.
    stroke(g, arc(P(50, 52), 24, -50, 280), t.primary(), 6);
    stroke(g, polyline({P(50, 22), P(50, 48)}), t.primary(), 6);
}

// The position is the case value minus 43, so diskorb takes slot 0 and bootly, with the value 74,
// slot 31. A new case needs its function at the matching place.
void (*const kDrawings[32])(QPainter&, const Tone&) = {
    drawDiskorb, drawNetsentry, drawMemora, drawCpuvane, drawVaultkey, drawShieldon, drawPortscout, drawWifilume,
    drawBackupra, drawCleanora, drawProcvue, drawLogvane, drawFirewarden, drawDnsora, drawPacketra, drawSyncbridge,
    drawCloudmesh, drawTermina, drawSshnest, drawBattera, drawThermix, drawFanwise, drawUsbscope, drawBluelink,
    drawPrintly, drawDriveguard, drawUptimer, drawPingora, drawVpnest, drawPasskeep, drawUpdatra, drawBootly,
};

} // namespace

namespace PlimEmblemArtworkSystemNet {

bool draw(PlimAppIdentity identity, QPainter& painter, const PlimEmblemTone& tone)
{
    // Rejecting the other families first keeps the subtraction below from going negative.
    if (PlimAppIdentities::family(identity) != PlimEmblemFamily::systemNet) {
        return false;
    }
    kDrawings[static_cast<int>(identity) - 43](painter, tone);
    return true;
}

} // namespace PlimEmblemArtworkSystemNet
