/*
 * Pins the palette names, the hex colour builder, the gradient stops and the glass tokens to
 * colours written out here, so a changed shade or name has to be changed in both places. Most
 * cases compare one accessor with a literal or with plimColor. The last case calls the token
 * accessors from several threads and compares addresses as well as values.
 */
#include "LumiformTheme.h"

#include <gtest/gtest.h>

#include <array>
#include <latch>
#include <thread>
#include <vector>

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
        // The round trip also proves the names distinct: if two palettes shared one, the lookup
        // could give back only one of them.
        EXPECT_EQ(PlimProductPalettes::fromRawValue(PlimProductPalettes::rawValue(palette)), palette);
    }
}

TEST(LumiformThemeTest, HexColourIgnoresTheTopByteAndKeepsOpacity)
{
    EXPECT_EQ(plimColor(0xFFA95C, 1), PlimProductPalettes::accentColor(PlimProductPalette::deepAmber));
    // The 0xAB in the top byte is not taken as alpha; opacity comes from the second argument
    // alone.
    EXPECT_EQ(plimColor(0xABFFA95C, 1), plimColor(0xFFA95C, 1));
    const QColor half = plimColor(0x3EE6A8, 0.5);
    EXPECT_EQ(half.rgb() & 0xFFFFFF, 0x3EE6A8u);
    // An alpha rounded to 8 bits may turn 0.5 into 128/255, about 0.50196, so the tolerance has to
    // stay just above 0.00196.
    EXPECT_NEAR(half.alphaF(), 0.5, 0.002);
}

TEST(LumiformThemeTest, RgbStopsAreRoundedFractionsOfTheGroundStops)
{
    using Stop = PlimProductPalettes::RGBStop;
    const auto crimson = PlimProductPalettes::rgbStops(PlimProductPalette::deepCrimson);
    // Each fraction is a colour byte over 255, kept to three decimals: 122/255 = 0.4784 becomes
    // 0.478.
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
        // rgb() reports full alpha whatever the token's opacity, so the colour is compared here
        // and the opacity on its own below.
        EXPECT_EQ(row.color.rgb() & 0xFFFFFF, 0xFFFFFFu);
        EXPECT_NEAR(row.color.alphaF(), row.alpha, 0.002);
    }
    EXPECT_EQ(PlimGlassTokens::accentViolet(), PlimProductPalettes::accentColor(PlimProductPalette::deepViolet));
    EXPECT_EQ(PlimGlassTokens::warning(), plimColor(0xFFB84D));
    EXPECT_EQ(PlimGlassTokens::success(), plimColor(0x3EE6A8));
    EXPECT_EQ(PlimGlassTokens::danger(), plimColor(0xFF647C));
}

// Each token is created once and shared: threads that ask for the tokens at the same moment,
// before anything else did, all get the same object holding the right colour.
TEST(LumiformThemeTest, GlassTokensAreCreatedOnceAndSharedAcrossThreads)
{
    using Token = const QColor& (*)();
    // Function pointers, so filling the table calls no accessor; this test's first calls happen
    // inside the threads.
    const std::array<Token, 12> tokens { &PlimGlassTokens::danger,       &PlimGlassTokens::success,
                                         &PlimGlassTokens::warning,      &PlimGlassTokens::accentViolet,
                                         &PlimGlassTokens::surface1,     &PlimGlassTokens::surface2,
                                         &PlimGlassTokens::surface3,     &PlimGlassTokens::borderSubtle,
                                         &PlimGlassTokens::borderStrong, &PlimGlassTokens::textPrimary,
                                         &PlimGlassTokens::textSecondary, &PlimGlassTokens::textMuted };
    constexpr int threadCount = 8;
    // Each thread writes only to its own row, which is why neither array needs a lock.
    std::array<std::array<const QColor*, 12>, threadCount> seen {};
    std::array<std::array<QRgb, 12>, threadCount> values {};
    // The count must equal the number of threads: with a higher one, arrive_and_wait() would never
    // return.
    std::latch start(threadCount);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        // t is copied because the loop goes on changing it; the captured references stay valid
        // until the joins below.
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (std::size_t i = 0; i < tokens.size(); ++i) {
                const QColor& color = tokens[i]();
                seen[t][i] = &color;
                values[t][i] = color.rgba();
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const QColor* shared = &tokens[i]();
        for (int t = 0; t < threadCount; ++t) {
            EXPECT_EQ(seen[t][i], shared) << "token " << i << " in thread " << t;
            EXPECT_EQ(values[t][i], shared->rgba()) << "token " << i << " in thread " << t;
        }
    }
    // The loop above compares tokens only with themselves, so this ties one of them, danger, to a
    // known colour.
    EXPECT_EQ(tokens[0]().rgba(), plimColor(0xFF647C).rgba());
}
