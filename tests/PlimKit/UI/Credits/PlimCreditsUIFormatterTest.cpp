/*
 * Pins down the text and number helpers of the credits screens with tables of input and expected
 * result. They are plain functions without shared state, so the order of the cases does not
 * matter. What the tables have in common is the care for extreme input: NaN, infinity, negative
 * and huge numbers must give short readable text or a value in range. One test also sends cap
 * values through the pre-fill text and back through the parser.
 */
#include "PlimCreditsUIFormatter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace PlimCreditsUIFormatter;

TEST(PlimCreditsUIFormatterTest, CreditsFollowTheInterfaceLanguage)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // At most two decimals, with closing zeros dropped: 99.996 rounds to 100.00 and shows as
    // "100", while 99.99 stays. Turkish swaps the point and the comma. Negative and non-finite
    // amounts become "0".
    const struct {
        double amount;
        PlimLanguage language;
        const char* expected;
    } cases[] = {
        {2500, PlimLanguage::en, "2,500"}, {2500, PlimLanguage::tr, "2.500"}, {12.5, PlimLanguage::en, "12.5"},
        {12.5, PlimLanguage::tr, "12,5"},  {42.25, PlimLanguage::en, "42.25"}, {3, PlimLanguage::en, "3"},
        {99.999, PlimLanguage::en, "100"}, {99.996, PlimLanguage::en, "100"},  {99.99, PlimLanguage::en, "99.99"},
        {-4, PlimLanguage::en, "0"},       {nan, PlimLanguage::tr, "0"},       {inf, PlimLanguage::en, "0"},
        {-inf, PlimLanguage::tr, "0"},     {0.5, PlimLanguage::en, "0.5"},     {1234567, PlimLanguage::tr, "1.234.567"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatCredits(c.amount, c.language), QString::fromUtf8(c.expected)) << c.amount;
    }
}

TEST(PlimCreditsUIFormatterTest, ContextWindowsAndSizes)
{
    // Counts in steps of 1000 and cuts thousands instead of rounding: 999999 gives 999K, not 1M.
    // Millions keep one decimal unless it is zero, so 1048576 is "1M". Zero and below give no
    // text.
    const struct {
        qint64 tokens;
        const char* expected;
    } windows[] = {{512, "512 ctx"},     {128000, "128K ctx"},  {1048576, "1M ctx"}, {1500000, "1.5M ctx"},
                   {999999, "999K ctx"}, {1999, "1K ctx"},      {0, ""},             {-5, ""}};
    for (const auto& c : windows) {
        EXPECT_EQ(formatContextWindow(c.tokens), QString::fromUtf8(c.expected)) << c.tokens;
    }
    // Sizes use steps of 1024, unlike the token counts: 4700000000 / 1073741824 is about 4.38,
    // shown as "4.4 GB". One byte below a full GB still takes the MB branch and rounds to 1024.
    const struct {
        qint64 bytes;
        const char* expected;
    } sizes[] = {{536870912, "512 MB"}, {4700000000, "4.4 GB"}, {1073741824, "1.0 GB"}, {1073741823, "1024 MB"},
                 {0, ""},               {-1, ""}};
    for (const auto& c : sizes) {
        EXPECT_EQ(formatBytes(c.bytes), QString::fromUtf8(c.expected)) << c.bytes;
    }
}

TEST(PlimCreditsUIFormatterTest, CapFieldsParseAndPrefill)
{
    // Blank text and 0 are valid and mean no cap, which differs from invalid text. A comma is read
    // as the decimal point, so "1.000,5" has two of them and fails. Spaces inside a number are
    // dropped, but a tab there is not.
    const struct {
        const char* text;
        bool valid;
        std::optional<double> value;
    } cases[] = {{"  ", true, std::nullopt}, {"0", true, std::nullopt}, {"2,5", true, 2.5},   {"1 500", true, 1500},
                 {"-3", false, std::nullopt}, {"abc", false, std::nullopt}, {"1.000,5", false, std::nullopt},
                 {"1e3", true, 1000},         {"inf", false, std::nullopt}, {"nan", false, std::nullopt},
                 {"1\t5", false, std::nullopt}, {" 12.5\n", true, 12.5}};
    for (const auto& c : cases) {
        EXPECT_EQ(parseLimitInput(QString::fromUtf8(c.text)), (LimitInput{c.valid, c.value})) << c.text;
    }
    // 250.001 is whole after rounding to two decimals and loses them; 12.5 keeps both. No cap,
    // zero and infinity give an empty field.
    EXPECT_EQ(editableNumberText(250.001), QStringLiteral("250"));
    EXPECT_EQ(editableNumberText(12.5), QStringLiteral("12.50"));
    EXPECT_EQ(editableNumberText(std::nullopt), QString());
    EXPECT_EQ(editableNumberText(0), QString());
    EXPECT_EQ(editableNumberText(std::numeric_limits<double>::infinity()), QString());
    EXPECT_EQ(editableNumberText(1e300), QStringLiteral("9223372036854775807")); // clamped, never an exponent
    // Whatever the pre-fill writes, the parser reads back.
    for (double cap : {0.004, 1.0, 12.5, 250.0, 0.25, 99999.99}) {
        const LimitInput back = parseLimitInput(editableNumberText(cap));
        ASSERT_TRUE(back.valid) << cap;
        // 0.004 rounds to zero at two decimals, and the parser reads zero as no cap. From 0.005 up
        // the value survives within half of the last decimal.
        if (cap < 0.005) {
            EXPECT_FALSE(back.value.has_value());
        } else {
            // A lost value turns into -1, which fails this comparison with a message instead of
            // throwing.
            EXPECT_NEAR(back.value.value_or(-1), cap, 0.005) << cap;
        }
    }
}

TEST(PlimCreditsUIFormatterTest, PricesRatesAndConversionsStayReadable)
{
    // Prices keep up to four decimals and rates two, so 0.00016 is "0.0002" as a price but "0×" as
    // a rate. Tiny negative values must not become "-0", and 2e21, too large for a qint64, is
    // written out in full.
    const struct {
        double value;
        const char* price;
        const char* rate;
    } cases[] = {{1.25, "1.25", "1.25×"},    {1.0, "1", "1×"},         {0.75, "0.75", "0.75×"},
                 {0.00016, "0.0002", "0×"},  {1e-9, "0", "0×"},        {2e21, "2000000000000000000000", "2000000000000000000000×"},
                 {1.5, "1.5", "1.5×"},       {-0.00001, "0", "0×"},    {std::nan(""), "0", "0×"}};
    for (const auto& c : cases) {
        EXPECT_EQ(formatPrice(c.value), QString::fromUtf8(c.price)) << c.value;
        EXPECT_EQ(formatRate(c.value), QString::fromUtf8(c.rate)) << c.value;
    }
    EXPECT_EQ(clampedUnit(std::nan("")), 0);
    EXPECT_EQ(clampedUnit(-0.5), 0);
    EXPECT_EQ(clampedUnit(0.4), 0.4);
    EXPECT_EQ(clampedUnit(7), 1);
    // Infinity gives 0, not 1, so values that are not finite have to be caught before the limits
    // are applied.
    EXPECT_EQ(clampedUnit(std::numeric_limits<double>::infinity()), 0);
    // Values outside the qint64 range stop at its ends, since converting them directly is
    // undefined in C++. Halves round away from zero, and the last check passes narrower limits of
    // its own.
    EXPECT_EQ(clampedRound(1e300), std::numeric_limits<qint64>::max());
    EXPECT_EQ(clampedRound(-1e300), std::numeric_limits<qint64>::min());
    EXPECT_EQ(clampedRound(std::nan("")), 0);
    EXPECT_EQ(clampedRound(2.5), 3);
    EXPECT_EQ(clampedRound(-2.5), -3);
    EXPECT_EQ(clampedRound(5000, 0, 999), 999);
}
