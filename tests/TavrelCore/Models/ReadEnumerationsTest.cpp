#include "ReadEnumerations.h"

#include <QSet>

#include <gtest/gtest.h>

template <typename E>
void expectRawValuesRoundTrip()
{
    for (const E value : allCases<E>()) {
        EXPECT_EQ(fromString<E>(toString(value)), value);
    }
}

TEST(ReadEnumerationsTest, CasesInOrderAndRawValues)
{
    ASSERT_EQ(allCases<SmartViewKind>().size(), 6);
    EXPECT_EQ(allCases<SmartViewKind>().first(), SmartViewKind::inboxUnread);
    EXPECT_EQ(allCases<SmartViewKind>().last(), SmartViewKind::allItems);
    ASSERT_EQ(allCases<ReaderTheme>().size(), 4);
    EXPECT_EQ(allCases<ReaderTheme>().first(), ReaderTheme::deepSeaGlass);
    ASSERT_EQ(allCases<ReaderFontFamily>().size(), 3);
    EXPECT_EQ(allCases<ReaderFontFamily>().first(), ReaderFontFamily::serif);
    ASSERT_EQ(allCases<ComicLayoutMode>().size(), 3);
    EXPECT_EQ(allCases<ComicLayoutMode>().first(), ComicLayoutMode::singleFit);
    expectRawValuesRoundTrip<SmartViewKind>();
    expectRawValuesRoundTrip<ReaderTheme>();
    expectRawValuesRoundTrip<ReaderFontFamily>();
    expectRawValuesRoundTrip<ComicLayoutMode>();

    EXPECT_EQ(fromString<SmartViewKind>(QStringLiteral("readLater")), SmartViewKind::readLater);
    EXPECT_FALSE(fromString<SmartViewKind>(QStringLiteral("ReadLater")));
    EXPECT_FALSE(fromString<SmartViewKind>(QStringLiteral(" readLater ")));
    EXPECT_EQ(toString(ComicLayoutMode::twoPageSpread), QStringLiteral("twoPageSpread"));
    EXPECT_FALSE(fromString<ComicLayoutMode>(QStringLiteral("spread")));
}

TEST(ReadEnumerationsTest, TitlesColoursAndSymbols)
{
    EXPECT_EQ(localizedTitle(ComicLayoutMode::singleWidth, PlimLanguage::tr), QStringLiteral("Genişliğe Sığdır"));
    EXPECT_EQ(localizedTitle(ComicLayoutMode::singleWidth, PlimLanguage::en), QStringLiteral("Fit Width"));
    EXPECT_EQ(localizedTitle(SmartViewKind::ebooksAndComics, PlimLanguage::tr), QStringLiteral("E-Kitap & Çizgi Roman"));
    EXPECT_EQ(localizedTitle(SmartViewKind::allItems, PlimLanguage::en), QStringLiteral("All Library"));
    EXPECT_EQ(localizedName(ReaderTheme::deepSeaGlass, PlimLanguage::tr), QStringLiteral("Deep Sea Glass"));
    EXPECT_EQ(localizedName(ReaderTheme::warmPaper, PlimLanguage::tr), QStringLiteral("Sıcak Kağıt"));
    EXPECT_EQ(localizedName(ReaderFontFamily::mono, PlimLanguage::tr), QStringLiteral("Mono"));
    EXPECT_EQ(symbolName(SmartViewKind::highlightsNotebook), QStringLiteral("highlighter"));
    EXPECT_EQ(symbolName(ComicLayoutMode::twoPageSpread), QStringLiteral("book.pages"));

    EXPECT_TRUE(isLightCanvas(ReaderTheme::warmPaper));
    EXPECT_TRUE(isLightCanvas(ReaderTheme::sepia));
    EXPECT_FALSE(isLightCanvas(ReaderTheme::deepSeaGlass));
    EXPECT_EQ(backgroundHex(ReaderTheme::obsidianMidnight), 921362u);
    EXPECT_EQ(accentHex(ReaderTheme::deepSeaGlass), 0xFFA95Cu);
    EXPECT_EQ(primaryTextHex(ReaderTheme::sepia), 0x3A2C1Du);
    EXPECT_EQ(secondaryTextHex(ReaderTheme::warmPaper), 0x62584Du);
}

TEST(ReadSidebarSelectionTest, EqualityAndHashing)
{
    const auto tech = ReadSidebarSelection::folder(QStringLiteral("Tech"));
    EXPECT_EQ(tech, ReadSidebarSelection::folder(QStringLiteral("Tech")));
    EXPECT_NE(tech, ReadSidebarSelection::folder(QStringLiteral("tech")));
    EXPECT_NE(ReadSidebarSelection::smart(SmartViewKind::starred), ReadSidebarSelection::folder(QStringLiteral("starred")));
    const QUuid id = QUuid::createUuid();
    EXPECT_EQ(ReadSidebarSelection::feed(id), ReadSidebarSelection::feed(id));
    EXPECT_NE(ReadSidebarSelection::feed(id), ReadSidebarSelection::feed(QUuid::createUuid()));
    QSet<ReadSidebarSelection> set { tech, ReadSidebarSelection::smart(SmartViewKind::starred), ReadSidebarSelection::feed(id) };
    EXPECT_TRUE(set.contains(ReadSidebarSelection::folder(QStringLiteral("Tech"))));
    EXPECT_FALSE(set.contains(ReadSidebarSelection::folder(QStringLiteral("starred"))));
    EXPECT_EQ(ReadSidebarSelection::feed(id).kind(), ReadSidebarSelection::Kind::feed);
    EXPECT_EQ(ReadSidebarSelection::feed(id).feedID(), id);
}
