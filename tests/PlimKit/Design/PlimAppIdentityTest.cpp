/*
 * Checks the table of application identities and the ways a name is turned into one. The first
 * case walks the whole table, the second feeds loosely written names to resolve(), and the third
 * checks the order in which resolveFirst() tries its candidates. Adding an identity means updating
 * the totals and perhaps the index expected here.
 */
#include "PlimAppIdentity.h"

#include <QSet>

#include <gtest/gtest.h>

TEST(PlimAppIdentityTest, CasesFamiliesAndRawIds)
{
    const auto& all = PlimAppIdentities::allCases();
    ASSERT_EQ(all.size(), 75);
    EXPECT_EQ(all.indexOf(PlimAppIdentity::tavrel), 35);
    QSet<QString> ids;
    // Indexed by the family's enum value, so a fourth family would need a larger array.
    int counts[3] = {0, 0, 0};
    for (PlimAppIdentity identity : all) {
        const QString id = PlimAppIdentities::rawValue(identity);
        for (QChar c : id) {
            EXPECT_TRUE(c >= QLatin1Char('a') && c <= QLatin1Char('z')) << qPrintable(id);
        }
        ids.insert(id);
        ++counts[static_cast<int>(PlimAppIdentities::family(identity))];
        EXPECT_EQ(PlimAppIdentities::fromRawValue(id), identity);
    }
    // The set drops duplicates, so a size equal to the list's means no two identities share an id.
    EXPECT_EQ(ids.size(), 75);
    EXPECT_EQ(counts[0], 27);
    EXPECT_EQ(counts[1], 16);
    EXPECT_EQ(counts[2], 32);
    EXPECT_EQ(PlimAppIdentities::family(PlimAppIdentity::tavrel), PlimEmblemFamily::media);
}

TEST(PlimAppIdentityTest, ResolveNormalisesNamesAsDocumented)
{
    // Case, spaces and hyphens do not matter, but the remaining letters must match: "tav-rel"
    // resolves, "tavrel-cli" does not.
    const struct {
        const char* name;
        std::optional<PlimAppIdentity> expected;
    } cases[] = {
        {"com.korvahn.tavrel", PlimAppIdentity::tavrel},
        {"com.korvahn.tavrel.", PlimAppIdentity::tavrel},
        {"Tavrel", PlimAppIdentity::tavrel},
        {"TAVREL", PlimAppIdentity::tavrel},
        {"Tav rel", PlimAppIdentity::tavrel},
        {"tav-rel", PlimAppIdentity::tavrel},
        {"tavrel2", std::nullopt},
        {"tavr\u00e9l", std::nullopt},
        {"Tavrel.app", std::nullopt},
        {"tavrel-cli", std::nullopt},
        {"...", std::nullopt},
        {"", std::nullopt},
        {"Ledger", PlimAppIdentity::ledgerly},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(PlimAppIdentities::resolve(QString::fromUtf8(row.name)), row.expected) << row.name;
    }
    // Unlike resolve(), which accepts this spelling above, the raw lookup is case-sensitive.
    EXPECT_FALSE(PlimAppIdentities::fromRawValue(QStringLiteral("Tavrel")));
}

TEST(PlimAppIdentityTest, CurrentPrefersTheBundleIdentifierThenFallsBackInOrder)
{
    EXPECT_EQ(PlimAppIdentities::resolveFirst(QStringLiteral("com.korvahn.tavrel"), QStringLiteral("Notara"),
                                              QStringLiteral("Ledgerly"), QStringLiteral("x")),
              PlimAppIdentity::tavrel);
    EXPECT_EQ(PlimAppIdentities::resolveFirst(std::nullopt, std::nullopt, std::nullopt, QStringLiteral("tavrel")),
              PlimAppIdentity::tavrel);
    // A candidate that is present but unknown does not end the search, and the third wins over the
    // fourth.
    EXPECT_EQ(PlimAppIdentities::resolveFirst(QStringLiteral("org.example.other"), std::nullopt,
                                              QStringLiteral("Notara"), QStringLiteral("tavrel")),
              PlimAppIdentity::notara);
    // The test program itself is none of the suite's applications.
    EXPECT_FALSE(PlimAppIdentities::current());
}
