#include "LumiformTheme.h"

#include <gtest/gtest.h>

TEST(LumiformThemeTest, PaletteNamesAreExactAndOrdered)
{
    EXPECT_EQ(PlimProductPalettes::fromRawValue(QStringLiteral("deepAmber")), PlimProductPalette::deepAmber);
    EXPECT_FALSE(PlimProductPalettes::fromRawValue(QStringLiteral("DeepAmber")));
    EXPECT_FALSE(PlimProductPalettes::fromRawValue(QStringLiteral("deepamber")));
    const auto& all = PlimProductPalettes::allCases();
    ASSERT_EQ(all.size(), 9);
    EXPECT_EQ(all.first(), PlimProductPalette::deepViolet);
    EXPECT_EQ(all.last(), PlimProductPalette::deepCyan);
    for (PlimProductPalette palette : all) {
        EXPECT_EQ(PlimProductPalettes::fromRawValue(PlimProductPalettes::rawValue(palette)), palette);
    }
}

TEST(LumiformThemeTest, HexColourIgnoresTheTopByteAndKeepsOpacity)
{
    EXPECT_EQ(plimColor(0xFFA95C, 1), PlimProductPalettes::accentColor(PlimProductPalette::deepAmber));
    EXPECT_EQ(plimColor(0xABFFA95C, 1), plimColor(0xFFA95C, 1));
    const QColor half = plimColor(0x3EE6A8, 0.5);
    EXPECT_EQ(half.rgb() & 0xFFFFFF, 0x3EE6A8u);
    EXPECT_NEAR(half.alphaF(), 0.5, 0.002);
}

TEST(LumiformThemeTest, RgbStopsAreRoundedFractionsOfTheGroundStops)
{
    using Stop = PlimProductPalettes::RGBStop;
    const auto crimson = PlimProductPalettes::rgbStops(PlimProductPalette::deepCrimson);
    EXPECT_EQ(crimson[0], (Stop{0.478, 0.133, 0.282}));
    EXPECT_EQ(crimson[1], (Stop{0.29, 0.086, 0.204}));
    EXPECT_EQ(crimson[2], (Stop{0.141, 0.051, 0.114}));
    const auto amber = PlimProductPalettes::rgbStops(PlimProductPalette::deepAmber);
    EXPECT_EQ(amber[0], (Stop{0.471, 0.235, 0.118}));
    const auto ground = PlimProductPalettes::groundStops(PlimProductPalette::deepViolet);
    EXPECT_EQ(ground.topLeft.rgb() & 0xFFFFFF, 0x462A7Du);
    EXPECT_EQ(ground.bottomRight.rgb() & 0xFFFFFF, 0x1D133Bu);
}

TEST(LumiformThemeTest, GlassTokensAreWhiteAtTheirOpacitiesOrSolidSignals)
{
    const struct {
        const QColor& color;
        double alpha;
    } whites[] = {{PlimGlassTokens::surface1(), 0.06},     {PlimGlassTokens::surface2(), 0.10},
                  {PlimGlassTokens::surface3(), 0.16},     {PlimGlassTokens::borderSubtle(), 0.14},
                  {PlimGlassTokens::borderStrong(), 0.28}, {PlimGlassTokens::textPrimary(), 0.96},
                  {PlimGlassTokens::textSecondary(), 0.72}, {PlimGlassTokens::textMuted(), 0.50}};
    for (const auto& row : whites) {
        EXPECT_EQ(row.color.rgb() & 0xFFFFFF, 0xFFFFFFu);
        EXPECT_NEAR(row.color.alphaF(), row.alpha, 0.002);
    }
    EXPECT_EQ(PlimGlassTokens::accentViolet(), PlimProductPalettes::accentColor(PlimProductPalette::deepViolet));
    EXPECT_EQ(PlimGlassTokens::warning(), plimColor(0xFFB84D));
    EXPECT_EQ(&PlimGlassTokens::danger(), &PlimGlassTokens::danger()); // created once, shared
}
