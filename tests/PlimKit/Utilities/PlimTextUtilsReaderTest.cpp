// Two short texts compared as a reader reads them: case, spacing, typographic quotes and
// dashes, and punctuation at a word's ends aside; letters, digits and symbols counted; the
// Turkish dotted and dotless i kept apart, with a capital I standing for either.

#include "PlimTextUtils.h"

#include <gtest/gtest.h>

TEST(PlimTextUtilsReader, TextsReadAlikeOnlyWhenAReaderCannotTellThemApart)
{
    struct Pair {
        const char* a;
        const char* b;
        bool alike;
    };
    const Pair pairs[] = {
        // Read alike.
        { "Bridge reopens after repairs", "  BRIDGE   reopens\tafter repairs!", true },
        { "Bridge reopens: after repairs", "Bridge reopens \u2014 after repairs", true },
        { "\u201CQuoted\u201D headline", "\"Quoted\" headline", true },
        { "Don\u2019t stop", "Don't stop", true },
        { "Co\u2013op", "Co-op", true },
        { "Soft\u00ADhyphen\u200B", "Softhyphen", true },
        { "Stra\u00DFe", "STRA\u1E9EE", true },
        { "Cafe\u0301", "Caf\u00E9", true },
        // Told apart.
        { "C++", "C", false },
        { "Q&A", "QA", false },
        { "1/2 price", "12 price", false },
        { "50% off", "50 off", false },
        { "C#", "C", false },
        { "me@home", "mehome", false },
        { "Web site", "Website", false },
        { "Co-op", "Coop", false },
        { "It's", "Its", false },
        { "Bridge", "", false },
        // Turkish i: i and ı are two letters, İ pairs with i, I with either.
        { "Kil", "K\u0131l", false },
        { "KIL", "kil", true },
        { "KIL", "k\u0131l", true },
        { "K\u0130L", "kil", true },
        { "K\u0130L", "k\u0131l", false },
        { "K\u0130L", "KIL", true },
        { "i\u0307stanbul", "\u0130STANBUL", true },
        { "K\u0131\u015F geldi", "KI\u015E GELD\u0130", true },
        { "K\u0131\u015F geldi", "KI\u015E GELDI", true },
        { "Ki\u015F geldi", "K\u0131\u015F geldi", false },
    };
    for (const Pair& pair : pairs) {
        const QString a = QString::fromUtf8(pair.a);
        const QString b = QString::fromUtf8(pair.b);
        EXPECT_EQ(PlimTextUtils::readsAlike(a, b), pair.alike) << pair.a << " / " << pair.b;
        EXPECT_EQ(PlimTextUtils::readsAlike(b, a), pair.alike) << pair.b << " / " << pair.a;
    }
    // Punctuation alone leaves nothing to read (callers check for an empty key).
    EXPECT_TRUE(PlimTextUtils::readerKey(QStringLiteral(" \u2014 ... ")).isEmpty());
}
