#pragma once

#include <QColor>
#include <QList>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

// The colour vocabulary of the kit's dark glass look: nine product palettes (each a deep
// background gradient and one accent) and twelve glass tokens for translucent surfaces,
// borders, text levels and status signals. Every colour is sRGB.

// An sRGB colour from 0xRRGGBB (bits 24-31 are ignored) and an opacity taken unchanged.
QColor plimColor(std::uint32_t hex, qreal opacity = 1.0);

enum class PlimProductPalette { deepViolet, deepCrimson, deepAmber, deepEmerald, deepCobalt, deepIndigo, deepAbyss,
                                deepCoral, deepCyan };

namespace PlimProductPalettes {

// The case name ("deepAmber").
QString rawValue(PlimProductPalette palette);
// Exact, case-sensitive match of one of the nine names.
std::optional<PlimProductPalette> fromRawValue(const QString& rawValue);
// The nine palettes in declaration order.
const QList<PlimProductPalette>& allCases();

struct GroundStops {
    QColor topLeft;
    QColor middle;
    QColor bottomRight;
};
struct RGBStop {
    double r = 0;
    double g = 0;
    double b = 0;
    bool operator==(const RGBStop&) const = default;
};

// The background gradient's three stops, lightest at the top left.
GroundStops groundStops(PlimProductPalette palette);
// The palette's bright accent colour.
QColor accentColor(PlimProductPalette palette);
// The ground stops as byte / 255 rounded to the nearest 0.001.
std::array<RGBStop, 3> rgbStops(PlimProductPalette palette);

} // namespace PlimProductPalettes

// Twelve fixed colours laid over any palette. Created once, on first use (thread-safe),
// then shared.
namespace PlimGlassTokens {
const QColor& surface1();      // white 0.06: glass card fill
const QColor& surface2();      // white 0.10: resting glass button, input field
const QColor& surface3();      // white 0.16: active glass button
const QColor& borderSubtle();  // white 0.14
const QColor& borderStrong();  // white 0.28
const QColor& textPrimary();   // white 0.96
const QColor& textSecondary(); // white 0.72
const QColor& textMuted();     // white 0.50
const QColor& success();       // 0x3EE6A8
const QColor& warning();       // 0xFFB84D
const QColor& danger();        // 0xFF647C
const QColor& accentViolet();  // 0xA98BFF
} // namespace PlimGlassTokens
