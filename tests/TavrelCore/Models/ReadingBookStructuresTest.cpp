#include "ReadingBookStructures.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

TEST(EBookChapterTest, ConstructorAndPlainText)
{
    const auto chapter = [](qint64 words, qint64 minutes) {
        return EBookChapter(QStringLiteral("c"), 0, QString(), QString(), {}, words, minutes);
    };
    EXPECT_EQ(chapter(0, 0).estimatedMinutes, 1);
    EXPECT_EQ(chapter(0, -3).estimatedMinutes, 1);
    EXPECT_EQ(chapter(0, 1).estimatedMinutes, 1);
    EXPECT_EQ(chapter(0, 7).estimatedMinutes, 7);
    EXPECT_EQ(chapter(-5, 1).wordCount, -5);
    EXPECT_EQ(chapter(0, 1).plainText(), QString());

    const EBookChapter mixed(QStringLiteral("c"), 0, QString(), QString(),
                             { ReadingContentBlock::paragraph(QUuid::createUuid(), QStringLiteral("A")),
                               ReadingContentBlock::image(QUuid::createUuid(), QStringLiteral("u"), std::nullopt),
                               ReadingContentBlock::listItem(QUuid::createUuid(), QStringLiteral("B")) },
                             2, 1);
    EXPECT_EQ(mixed.plainText(), QStringLiteral("A\n\n\u2022 B"));
}

TEST(EBookChapterTest, EqualityAndHash)
{
    const QUuid id = QUuid::createUuid();
    const EBookChapter a(QStringLiteral("c"), 0, QStringLiteral("t"), QStringLiteral("h"),
                         { ReadingContentBlock::paragraph(id, QStringLiteral("x")) }, 1, 1);
    EBookChapter b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    b.blocks[0].text = QStringLiteral("y");
    EXPECT_NE(a, b);
    EXPECT_NE(qHash(a), qHash(b));
    const EBookTOCEntry e1(QUuid::createUuid(), QStringLiteral("t"), QStringLiteral("h"), 0, 0);
    EBookTOCEntry e2 = e1;
    e2.id = QUuid::createUuid();
    EXPECT_NE(e1, e2);
}

TEST(ComicPageTest, IdIsMadeByTheConstructorOnly)
{
    EXPECT_EQ(ComicPage(3, QStringLiteral("pages/003.jpg"), QStringLiteral("003.jpg")).id, QStringLiteral("3-pages/003.jpg"));
    EXPECT_EQ(ComicPage(0, QStringLiteral("a.png"), QStringLiteral("a.png")).id, QStringLiteral("0-a.png"));
    EXPECT_EQ(ComicPage(-2, QStringLiteral("a.png"), QStringLiteral("a.png")).id, QStringLiteral("-2-a.png"));
    const auto read = ComicPage::fromJson(QJsonDocument::fromJson(
        R"({"id": "x", "index": 3, "relativePath": "p.jpg", "fileName": "p.jpg"})").object());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->id, QStringLiteral("x"));
}

TEST(BookStructuresTest, JsonRoundTripAndRequiredKeys)
{
    const EBookChapter chapter(QStringLiteral("c1"), 4, QStringLiteral("T"), QStringLiteral("a/b.xhtml"),
                               { ReadingContentBlock::quote(QUuid::createUuid(), QStringLiteral("q")) }, 12, 3);
    const EBookTOCEntry entry(QUuid::createUuid(), QStringLiteral("T"), QStringLiteral("a/b.xhtml#x"), 4, 2);
    const ComicPage page(1, QStringLiteral("p/2.png"), QStringLiteral("2.png"));
    EXPECT_EQ(*EBookChapter::fromJson(chapter.toJson()), chapter);
    EXPECT_EQ(*EBookTOCEntry::fromJson(entry.toJson()), entry);
    EXPECT_EQ(*ComicPage::fromJson(page.toJson()), page);
    EXPECT_EQ(entry.toJson().value(QStringLiteral("id")).toString(), entry.id.toString(QUuid::WithoutBraces).toUpper());

    const auto without = [](QJsonObject object, const char* key) {
        object.remove(QLatin1String(key));
        return object;
    };
    for (const char* key : { "id", "index", "title", "href", "blocks", "wordCount", "estimatedMinutes" }) {
        EXPECT_FALSE(EBookChapter::fromJson(without(chapter.toJson(), key))) << key;
    }
    for (const char* key : { "id", "title", "href", "chapterIndex", "level" }) {
        EXPECT_FALSE(EBookTOCEntry::fromJson(without(entry.toJson(), key))) << key;
    }
    for (const char* key : { "id", "index", "relativePath", "fileName" }) {
        EXPECT_FALSE(ComicPage::fromJson(without(page.toJson(), key))) << key;
    }
    QJsonObject zero = chapter.toJson();
    zero.insert(QStringLiteral("estimatedMinutes"), 0);
    EXPECT_EQ(EBookChapter::fromJson(zero)->estimatedMinutes, 0);
    QJsonObject badBlock = chapter.toJson();
    badBlock.insert(QStringLiteral("blocks"), QJsonArray { QJsonObject {} });
    EXPECT_FALSE(EBookChapter::fromJson(badBlock));
}
