/*
 * Supplies the product palettes and the fixed glass colours as QColor values. One constant table
 * holds each palette's name, gradient and accent; the palette functions either index it by enum
 * value or walk it in order. plimColor() turns the packed hex values into colours for both
 * palettes and tokens, while rgbStops() derives rounded fractions from the same hex values.
 * Nothing changes after first use, so callers may keep the returned references.
 */
#include "LumiformTheme.h"

#include <cmath>

QColor plimColor(std::uint32_t hex, qreal opacity)
{
    // Each shift brings one byte to the bottom: 0xFFA95C gives red 255, green 169 and blue 92.
    QColor color = QColor::fromRgb((hex >> 16) & 0xFF, (hex >> 8) & 0xFF, hex & 0xFF);
    color.setAlphaF(static_cast<float>(opacity));
    return color;
}

namespace {

struct PaletteRow {
    PlimProductPalette palette;
    const char* name;
    std::uint32_t topLeft;
    std::uint32_t middle;
    std::uint32_t bottomRight;
    std::uint32_t accent;
};

// Rows must stand in the enum's declaration order, because row() uses the enum value as the index.
// A swapped pair would still compile but give both palettes the wrong name and colours.
constexpr PaletteRow kPalettes[] = {
    {PlimProductPalette::deepViolet, "deepViolet", 0x462A7D, 0x311F59, 0x1D133B, 0xA98BFF},
    {PlimProductPalette::deepCrimson, "deepCrimson", 0x7A2248, 0x4A1634, 0x240D1D, 0xFF6B9D},
    {PlimProductPalette::deepAmber, "deepAmber", 0x783C1E, 0x4A2515, 0x24130C, 0xFFA95C},
    {PlimProductPalette::deepEmerald, "deepEmerald", 0x156256, 0x103F3D, 0x0B2124, 0x47E6C1},
    {PlimProductPalette::deepCobalt, "deepCobalt", 0x1D4E89, 0x16335E, 0x0D1C38, 0x5CC4FF},
    {PlimProductPalette::deepIndigo, "deepIndigo", 0x24347A, 0x182356, 0x0D1433, 0x7CA4FF},
    {PlimProductPalette::deepAbyss, "deepAbyss", 0x1F4A5C, 0x153445, 0x0C1F2B, 0x66D9EF},
    {PlimProductPalette::deepCoral, "deepCoral", 0x6E1F63, 0x471645, 0x240B26, 0xF472D0},
    {PlimProductPalette::deepCyan, "deepCyan", 0x0D5668, 0x0B3A4A, 0x07202B, 0x38E8FF},
};

const PaletteRow& row(PlimProductPalette palette)
{
    // The index is not checked, so the argument must be one of the declared palettes, not an
    // arbitrary integer cast to the enum.
    return kPalettes[static_cast<int>(palette)];
}

PlimProductPalettes::RGBStop fractions(std::uint32_t hex)
{
    // For 0x783C1E the bytes are 120, 60 and 30, which give 0.471, 0.235 and 0.118. Dividing by
    // 255.0 rather than 255 avoids integer division.
    const auto round3 = [](unsigned byte) { return std::round(byte / 255.0 * 1000.0) / 1000.0; };
    return {round3((hex >> 16) & 0xFF), round3((hex >> 8) & 0xFF), round3(hex & 0xFF)};
}

} // namespace

namespace PlimProductPalettes {

QString rawValue(PlimProductPalette palette)
{
    return QString::fromLatin1(row(palette).name);
}

std::optional<PlimProductPalette> fromRawValue(const QString& rawValue)
{
    for (const auto& entry : kPalettes) {
        if (rawValue == QLatin1String(entry.name)) {
            return entry.palette;
        }
    }
    // Unknown names, including an empty string, end here, so callers choose their own fallback.
    return std::nullopt;
}

const QList<PlimProductPalette>& allCases()
{
    static const QList<PlimProductPalette> cases = [] {
        QList<PlimProductPalette> list;
        for (const auto& entry : kPalettes) {
            list.append(entry.palette);
        }
        return list;
    }();
    return cases;
}

GroundStops groundStops(PlimProductPalette palette)
{
    const auto& entry = row(palette);
    return {plimColor(entry.topLeft), plimColor(entry.middle), plimColor(entry.bottomRight)};
}

QColor accentColor(PlimProductPalette palette)
{
    return plimColor(row(palette).accent);
}

std::array<RGBStop, 3> rgbStops(PlimProductPalette palette)
{
    const auto& entry = row(palette);
    return {fractions(entry.topLeft), fractions(entry.middle), fractions(entry.bottomRight)};
}

} // namespace PlimProductPalettes

namespace PlimGlassTokens {

// Each token becomes a function with its own static, so no colour depends on the order in which
// other files' globals are initialised. Commas in an expression must sit inside parentheses, as in
// the plimColor() calls, or the macro would see extra arguments.
#define PLIM_TOKEN(name, expression)                                                                                   \
    const QColor& name()                                                                                               \
    {                                                                                                                  \
        static const QColor color = expression;                                                                        \
        return color;                                                                                                  \
    }

// The white tokens differ only in alpha, so the palette behind them shows through. Tokens without
// a second argument are opaque.
PLIM_TOKEN(surface1, plimColor(0xFFFFFF, 0.06))
PLIM_TOKEN(surface2, plimColor(0xFFFFFF, 0.10))
PLIM_TOKEN(surface3, plimColor(0xFFFFFF, 0.16))
PLIM_TOKEN(borderSubtle, plimColor(0xFFFFFF, 0.14))
PLIM_TOKEN(borderStrong, plimColor(0xFFFFFF, 0.28))
PLIM_TOKEN(textPrimary, plimColor(0xFFFFFF, 0.96))
PLIM_TOKEN(textSecondary, plimColor(0xFFFFFF, 0.72))
PLIM_TOKEN(textMuted, plimColor(0xFFFFFF, 0.50))
PLIM_TOKEN(success, plimColor(0x3EE6A8))
PLIM_TOKEN(warning, plimColor(0xFFB84D))
PLIM_TOKEN(danger, plimColor(0xFF647C))
PLIM_TOKEN(accentViolet, plimColor(0xA98BFF))

#undef PLIM_TOKEN

} // namespace PlimGlassTokens
