#include "ReadModelFixtures.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace ReadModelFixtures;

TEST(HighlightColorTest, Table)
{
    ASSERT_EQ(allCases<HighlightColor>().size(), 4);
    EXPECT_EQ(allCases<HighlightColor>().first(), HighlightColor::amber);
    EXPECT_FALSE(fromString<HighlightColor>(QStringLiteral("Amber")));
    EXPECT_EQ(fromString<HighlightColor>(QStringLiteral("coral")), HighlightColor::coral);
    QStringList tags;
    for (const HighlightColor color : allCases<HighlightColor>()) {
        tags << markdownTag(color);
    }
    EXPECT_EQ(tags, (QStringList { "Amber", "Emerald", "Cyan", "Coral" }));
    EXPECT_EQ(hexColor(HighlightColor::cyan), 3729663u);
    EXPECT_EQ(hexColor(HighlightColor::coral), 0xFF6B9Du);
    EXPECT_EQ(localizedName(HighlightColor::emerald, PlimLanguage::tr), QStringLiteral("Zümrüt"));
    EXPECT_EQ(localizedName(HighlightColor::emerald, PlimLanguage::en), QStringLiteral("Emerald"));
}

TEST(ReadingAnnotationTest, ConstructorTrimsQuoteAndNote)
{
    const ReadingAnnotation a(uuid(1), uuid(2), QStringLiteral("T"), std::nullopt, std::nullopt,
                              ReadingSourceKind::epubBook, std::nullopt, QStringLiteral("  first\nsecond \n"),
                              QStringLiteral(" \n\t "), HighlightColor::cyan, utc(2024, 1, 1), utc(2023, 1, 1));
    EXPECT_EQ(a.quote, QStringLiteral("first\nsecond"));
    EXPECT_EQ(a.note, QString());
    EXPECT_EQ(a.updatedAt, utc(2023, 1, 1)); // not checked against createdAt
    ReadingAnnotation b = a;
    b.quote = QStringLiteral("  kept  "); // assignment does not trim
    EXPECT_EQ(b.quote, QStringLiteral("  kept  "));
    b = a;
    b.updatedAt = utc(2024, 2, 2);
    EXPECT_NE(a, b);
}

TEST(ReadingAnnotationTest, JsonForm)
{
    const ReadingAnnotation bare = annotation(1, uuid(2), utc(2024, 5, 1, 8, 30));
    const QJsonObject object = bare.toJson();
    EXPECT_EQ(object.size(), 9);
    for (const char* key : { "itemURL", "itemAuthor", "chapterTitle" }) {
        EXPECT_FALSE(object.contains(QLatin1String(key)));
    }
    EXPECT_EQ(object.value(QStringLiteral("createdAt")).toString(), QStringLiteral("2024-05-01T08:30:00Z"));
    EXPECT_EQ(*ReadingAnnotation::fromJson(object), bare);
    QJsonObject nulls = object;
    for (const char* key : { "itemURL", "itemAuthor", "chapterTitle" }) {
        nulls.insert(QLatin1String(key), QJsonValue::Null);
    }
    EXPECT_EQ(*ReadingAnnotation::fromJson(nulls), bare);

    ReadingAnnotation full = bare;
    full.itemURL = QStringLiteral("https://x.test");
    full.itemAuthor = QStringLiteral("A");
    full.chapterTitle = QStringLiteral("C");
    EXPECT_EQ(*ReadingAnnotation::fromJson(full.toJson()), full);

    QJsonObject spaced = object;
    spaced.insert(QStringLiteral("quote"), QStringLiteral("  spaced "));
    EXPECT_EQ(ReadingAnnotation::fromJson(spaced)->quote, QStringLiteral("  spaced ")); // decoding trims nothing

    const auto with = [&](const char* key, const QJsonValue& value) { return ReadingAnnotation::fromJson(ReadModelFixtures::withKey(object, key, value)); };
    for (const char* key : { "id", "itemID", "itemTitle", "sourceKind", "quote", "note", "color", "createdAt",
                             "updatedAt" }) {
        EXPECT_FALSE(with(key, QJsonValue(QJsonValue::Undefined))) << key;
    }
    EXPECT_FALSE(with("color", QStringLiteral("Amber")));
    EXPECT_FALSE(with("sourceKind", QStringLiteral("book")));
    EXPECT_FALSE(with("createdAt", QStringLiteral("2024-05-01")));
}
