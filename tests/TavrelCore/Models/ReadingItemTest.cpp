#include "ReadModelFixtures.h"
#include "ReadLibraryStore.h"

#include "PlimJSON.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace ReadModelFixtures;

namespace {

ReadingItem itemWith(qint64 wordCount, qint64 minutes, qint64 chapter, qint64 page, double progress)
{
    return ReadingItem(uuid(1), ReadingSourceKind::webArticle, std::nullopt, QString(), std::nullopt, QString(),
                       std::nullopt, std::nullopt, std::nullopt, std::nullopt, QString(), {}, std::nullopt, {}, {}, {},
                       utc(2024, 1, 1), utc(2024, 1, 1), std::nullopt, false, false, wordCount, minutes, chapter, page,
                       progress, {});
}

ReadingItem book(int chapterCount, qint64 currentChapter)
{
    ReadingItem item = bareItem();
    item = ReadingItem(item.id, ReadingSourceKind::epubBook, std::nullopt, QString(), std::nullopt,
                       QStringLiteral("Book"), std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                       QStringLiteral("excerpt"), { paragraph(QStringLiteral("own block")) }, std::nullopt, {}, {}, {},
                       utc(2024, 1, 1), utc(2024, 1, 1), std::nullopt, false, false, 0, 1, currentChapter, 0, 0, {});
    for (int i = 0; i < chapterCount; ++i) {
        item.chapters.append(EBookChapter(QStringLiteral("c%1").arg(i), i, QStringLiteral("Chapter %1").arg(i),
                                          QString(), { paragraph(QStringLiteral("text %1").arg(i)) }, 10, 1));
    }
    return item;
}

} // namespace

TEST(ReadingSourceKindTest, RawValuesLabelsAndSymbols)
{
    ASSERT_EQ(allCases<ReadingSourceKind>().size(), 4);
    EXPECT_EQ(allCases<ReadingSourceKind>().first(), ReadingSourceKind::rssFeed);
    EXPECT_EQ(fromString<ReadingSourceKind>(QStringLiteral("cbzComic")), ReadingSourceKind::cbzComic);
    EXPECT_FALSE(fromString<ReadingSourceKind>(QStringLiteral("CbzComic")));
    EXPECT_FALSE(fromString<ReadingSourceKind>(QString()));
    for (const ReadingSourceKind kind : allCases<ReadingSourceKind>()) {
        EXPECT_EQ(fromString<ReadingSourceKind>(toString(kind)), kind);
    }
    EXPECT_EQ(localizedLabel(ReadingSourceKind::rssFeed, PlimLanguage::tr), QStringLiteral("RSS"));
    EXPECT_EQ(localizedLabel(ReadingSourceKind::webArticle, PlimLanguage::en), QStringLiteral("Web"));
    EXPECT_EQ(localizedLabel(ReadingSourceKind::epubBook, PlimLanguage::de), QStringLiteral("EPUB"));
    EXPECT_EQ(localizedLabel(ReadingSourceKind::cbzComic), QStringLiteral("CBZ"));
    EXPECT_EQ(symbolName(ReadingSourceKind::cbzComic), QStringLiteral("photo.stack.fill"));
    EXPECT_EQ(symbolName(ReadingSourceKind::rssFeed), QStringLiteral("dot.radiowaves.up.forward"));
}

TEST(ReadingItemTest, ConstructorClampsOnlyWhatItMust)
{
    const ReadingItem low = itemWith(-5, 0, -2, -1, -0.5);
    EXPECT_EQ(low.wordCount, 0);
    EXPECT_EQ(low.estimatedMinutes, 1);
    EXPECT_EQ(low.currentChapterIndex, 0);
    EXPECT_EQ(low.currentPageIndex, 0);
    EXPECT_EQ(low.readingProgress, 0);
    EXPECT_EQ(itemWith(0, -3, 0, 0, 0).estimatedMinutes, 1);
    EXPECT_EQ(itemWith(0, 7, 0, 0, 0).estimatedMinutes, 7);
    EXPECT_EQ(itemWith(0, 1, 0, 0, 1.7).readingProgress, 1);
    EXPECT_EQ(itemWith(0, 1, 0, 0, std::nan("")).readingProgress, 0);
    EXPECT_EQ(itemWith(0, 1, 0, 0, std::numeric_limits<double>::infinity()).readingProgress, 1);
    EXPECT_DOUBLE_EQ(itemWith(0, 1, 0, 0, 0.42).readingProgress, 0.42);

    ReadingItem nine = book(3, 9);
    EXPECT_EQ(nine.currentChapterIndex, 9);
    EXPECT_EQ(nine.currentChapter()->title, QStringLiteral("Chapter 2"));
    nine.currentChapterIndex = -4; // assignment stores as is
    EXPECT_EQ(nine.currentChapterIndex, -4);
    EXPECT_EQ(nine.currentChapter()->title, QStringLiteral("Chapter 0"));
}

TEST(ReadingItemTest, ActiveContentByKind)
{
    const ReadingItem withChapters = book(3, 1);
    ASSERT_EQ(withChapters.activeBlocks().size(), 1);
    EXPECT_EQ(withChapters.activeBlocks().first().text, QStringLiteral("text 1"));
    EXPECT_EQ(withChapters.activeChapterTitle(), QStringLiteral("Chapter 1"));
    EXPECT_EQ(withChapters.activePlainText(), QStringLiteral("text 1"));

    const ReadingItem noChapters = book(0, 0);
    EXPECT_EQ(noChapters.activeBlocks().first().text, QStringLiteral("own block"));
    EXPECT_FALSE(noChapters.activeChapterTitle());
    EXPECT_FALSE(noChapters.currentChapter());
    EXPECT_EQ(noChapters.activePlainText(), QStringLiteral("excerpt"));

    ReadingItem comic = bareItem();
    comic = ReadingItem(comic.id, ReadingSourceKind::cbzComic, std::nullopt, QString(), std::nullopt,
                        QStringLiteral("Comic"), std::nullopt, std::nullopt, std::nullopt, std::nullopt, QString(),
                        { paragraph(QStringLiteral("x")) }, std::nullopt, book(2, 0).chapters, {}, {}, utc(2024, 1, 1),
                        utc(2024, 1, 1), std::nullopt, false, false, 0, 1, 0, 0, 0, {});
    EXPECT_TRUE(comic.activeBlocks().isEmpty());
    EXPECT_EQ(comic.activePlainText(), QStringLiteral("Comic"));
    EXPECT_FALSE(comic.activeChapterTitle()); // chapters present, but not a book

    ReadingItem article = bareItem();
    article.excerpt = QStringLiteral("fallback");
    article.blocks = { paragraph(QStringLiteral("A")),
                       ReadingContentBlock::image(QUuid::createUuid(), QStringLiteral("u"), std::nullopt),
                       paragraph(QStringLiteral("B")) };
    EXPECT_EQ(article.activePlainText(), QStringLiteral("A\n\nB"));
    article.blocks = { ReadingContentBlock::image(QUuid::createUuid(), QStringLiteral("u"), std::nullopt) };
    EXPECT_EQ(article.activePlainText(), QStringLiteral("fallback"));
    article.blocks = { paragraph(QStringLiteral("   ")) }; // spaces are not dropped
    EXPECT_EQ(article.activePlainText(), QStringLiteral("   "));
    article.blocks.clear();
    EXPECT_EQ(article.activePlainText(), QStringLiteral("fallback"));
}

TEST(ReadingItemTest, DisplayProgressPercent)
{
    const struct {
        double progress;
        qint64 percent;
    } cases[] = { { -0.1, 0 }, { 0.125, 13 }, { 0.994, 99 }, { 1, 100 }, { 0, 0 } };
    for (const auto& c : cases) {
        ReadingItem item = bareItem();
        item.readingProgress = c.progress;
        EXPECT_EQ(item.displayProgressPercent(), c.percent) << c.progress;
    }
    ReadingItem item = bareItem();
    item.readingProgress = 1.7;
    EXPECT_EQ(item.displayProgressPercent(), 100);
    item.readingProgress = std::nan("");
    EXPECT_EQ(item.displayProgressPercent(), 0);
}

TEST(ReadingItemTest, FormattedReadingTime)
{
    ReadingItem article = bareItem();
    article.estimatedMinutes = 7;
    EXPECT_EQ(article.formattedReadingTime(PlimLanguage::en), QStringLiteral("7 min read"));
    EXPECT_EQ(article.formattedReadingTime(PlimLanguage::tr), QStringLiteral("7 dk okuma"));

    ReadingItem twelve = book(12, 0);
    twelve.estimatedMinutes = 45;
    EXPECT_EQ(twelve.formattedReadingTime(PlimLanguage::en), QStringLiteral("12 ch · 45 min"));
    EXPECT_EQ(twelve.formattedReadingTime(PlimLanguage::tr), QStringLiteral("12 böl · 45 dk"));
    twelve.estimatedMinutes = 125;
    EXPECT_EQ(twelve.formattedReadingTime(PlimLanguage::en), QStringLiteral("12 ch · 2h 5m"));
    EXPECT_EQ(twelve.formattedReadingTime(PlimLanguage::tr), QStringLiteral("12 böl · 2s 5dk"));
    twelve.estimatedMinutes = 60;
    EXPECT_EQ(twelve.formattedReadingTime(PlimLanguage::en), QStringLiteral("12 ch · 1h 0m"));

    ReadingItem comic = bareItem();
    comic.kind = ReadingSourceKind::cbzComic;
    for (int i = 0; i < 24; ++i) {
        comic.comicPages.append(ComicPage(i, QStringLiteral("%1.jpg").arg(i), QStringLiteral("%1.jpg").arg(i)));
    }
    EXPECT_EQ(comic.formattedReadingTime(PlimLanguage::en), QStringLiteral("24 pages"));
    EXPECT_EQ(comic.formattedReadingTime(PlimLanguage::tr), QStringLiteral("24 sayfa"));
    comic.comicPages.resize(1);
    EXPECT_EQ(comic.formattedReadingTime(PlimLanguage::en), QStringLiteral("1 pages"));
}

TEST(ReadingItemTest, ResolvedComicPageURL)
{
    ReadingItem comic = bareItem();
    comic.kind = ReadingSourceKind::cbzComic;
    comic.comicPages = { ComicPage(0, QStringLiteral("p/001.jpg"), QStringLiteral("001.jpg")),
                         ComicPage(1, QStringLiteral("p/002.jpg"), QStringLiteral("002.jpg")) };
    EXPECT_FALSE(comic.resolvedComicPageURL(0)); // no folder
    comic.bookDirectoryPath = QStringLiteral("/x/Books/c");
    EXPECT_EQ(comic.resolvedComicPageURL(0), QUrl::fromLocalFile(QStringLiteral("/x/Books/c/p/001.jpg")));
    EXPECT_FALSE(comic.resolvedComicPageURL(-1));
    EXPECT_FALSE(comic.resolvedComicPageURL(2));
}

TEST(ReadingItemTest, EqualityCoversEveryField)
{
    ReadingItem a = fullItem();
    ReadingItem b = fullItem();
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    b.isStarred = !b.isStarred;
    EXPECT_NE(a, b);
    b = fullItem();
    b.chapters[0].blocks[0].text = QStringLiteral("other");
    EXPECT_NE(a, b);
    b = fullItem();
    b.author.reset();
    EXPECT_NE(a, b);
}

TEST(ReadingItemTest, JsonRoundTripAndOptionalKeys)
{
    const ReadingItem full = fullItem();
    const QJsonObject object = full.toJson();
    EXPECT_EQ(object.value(QStringLiteral("id")).toString(), QStringLiteral("00000000-0000-4000-8000-000000000001"));
    EXPECT_EQ(object.value(QStringLiteral("publishedAt")).toString(), QStringLiteral("2024-05-01T08:30:00Z"));
    EXPECT_EQ(object.value(QStringLiteral("kind")).toString(), QStringLiteral("rssFeed"));
    EXPECT_EQ(object.size(), 27);
    auto decoded = ReadingItem::fromJson(object);
    ASSERT_TRUE(decoded) << decoded.error().message.toStdString();
    EXPECT_EQ(*decoded, full);

    const ReadingItem bare = bareItem();
    const QJsonObject bareObject = bare.toJson();
    EXPECT_EQ(bareObject.size(), 19);
    for (const char* key : { "feedID", "guid", "author", "url", "leadImageURL", "localCoverPath", "bookDirectoryPath",
                             "lastOpenedAt" }) {
        EXPECT_FALSE(bareObject.contains(QLatin1String(key))) << key;
    }
    EXPECT_EQ(bareObject.value(QStringLiteral("blocks")).toArray().size(), 0);
    EXPECT_EQ(*ReadingItem::fromJson(bareObject), bare);

    // Dates lose their fraction of a second through the file.
    ReadingItem fractional = bareItem();
    fractional.savedAt = utc(2024, 1, 2, 3, 4, 5).addMSecs(678);
    const auto reread = ReadingItem::fromJson(fractional.toJson());
    EXPECT_EQ(reread->savedAt, utc(2024, 1, 2, 3, 4, 5));
}

TEST(ReadingItemTest, DecodingIsStrictWhereItMustBe)
{
    const QJsonObject good = fullItem().toJson();
    const auto with = [&](const char* key, const QJsonValue& value) { return ReadingItem::fromJson(ReadModelFixtures::withKey(good, key, value)); };
    // Required keys: missing, null and mistyped all fail.
    for (const char* key : { "id", "kind", "sourceName", "title", "excerpt", "blocks", "chapters", "tableOfContents",
                             "comicPages", "publishedAt", "savedAt", "isRead", "isStarred", "wordCount",
                             "estimatedMinutes", "currentChapterIndex", "currentPageIndex", "readingProgress",
                             "tags" }) {
        EXPECT_FALSE(with(key, QJsonValue(QJsonValue::Undefined))) << key;
        EXPECT_FALSE(with(key, QJsonValue(QJsonValue::Null))) << key;
    }
    EXPECT_FALSE(with("isRead", 1));
    EXPECT_FALSE(with("wordCount", 1.5));
    EXPECT_FALSE(with("wordCount", 1e30));
    EXPECT_FALSE(with("tags", QJsonArray { 1 }));
    EXPECT_FALSE(with("kind", QStringLiteral("RssFeed")));
    EXPECT_FALSE(with("kind", QStringLiteral("pdf")));
    EXPECT_FALSE(with("id", QStringLiteral("not-a-uuid")));
    EXPECT_FALSE(with("feedID", QStringLiteral("nope")));
    EXPECT_FALSE(with("savedAt", QStringLiteral("2024-05-01T08:30:00.5Z")));
    EXPECT_FALSE(with("savedAt", QStringLiteral("2024-05-01T08:30:00")));
    EXPECT_FALSE(with("savedAt", QStringLiteral("2024-05-01T08:30:00+01:00")));
    EXPECT_FALSE(with("author", 5)); // optional but mistyped

    // Optional keys: missing or null give an absent field; unknown keys are ignored.
    EXPECT_FALSE(with("lastOpenedAt", QJsonValue(QJsonValue::Null))->lastOpenedAt);
    EXPECT_FALSE(with("lastOpenedAt", QJsonValue(QJsonValue::Undefined))->lastOpenedAt);
    EXPECT_TRUE(with("somethingNew", true));

    // Values are taken as stored, without the constructor's clamps.
    const auto raw = with("estimatedMinutes", 0);
    EXPECT_EQ(raw->estimatedMinutes, 0);
    EXPECT_EQ(with("readingProgress", 1.5)->readingProgress, 1.5);
    EXPECT_EQ(with("currentChapterIndex", -3)->currentChapterIndex, -3);
    EXPECT_TRUE(ReadingItem::fromJson(QJsonValue(QStringLiteral("x"))).error().message.size() > 0);
}

TEST(ReadingItemTest, NonFiniteProgressIsWrittenAsItsClampedValue)
{
    ReadingItem item = bareItem();
    item.readingProgress = std::nan("");
    auto bytes = ReadLibraryStore::encodeItems({ item });
    ASSERT_TRUE(bytes);
    EXPECT_EQ(ReadLibraryStore::decodeItems(*bytes)->first().readingProgress, 0);
    item.readingProgress = std::numeric_limits<double>::infinity();
    bytes = ReadLibraryStore::encodeItems({ item });
    EXPECT_EQ(ReadLibraryStore::decodeItems(*bytes)->first().readingProgress, 1);
    EXPECT_EQ(item.toJson().value(QStringLiteral("readingProgress")).toDouble(), 1);
}

TEST(ReadingItemTest, ReadsAFileFromAnotherWriter)
{
    // Keys in another order, escaped slashes, lower-case UUIDs, extra keys, integers
    // written as floating point.
    const QByteArray json = R"([{
        "tags": ["a\/b"], "title": "T", "sourceName": "S", "kind": "webArticle",
        "id": "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee", "excerpt": "", "blocks": [
          {"image": {"url": "https:\/\/x.test\/i.png", "id": "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE", "caption": null}},
          {"heading": {"text": "H", "level": 2.0, "id": "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeee1", "style": "x"}, "note": 1}
        ],
        "chapters": [], "tableOfContents": [], "comicPages": [],
        "publishedAt": "2024-05-01T08:30:00Z", "savedAt": "2024-05-01T08:30:01Z",
        "isRead": false, "isStarred": true, "wordCount": 10, "estimatedMinutes": 1,
        "currentChapterIndex": 0, "currentPageIndex": 0, "readingProgress": 0.5,
        "url": "https:\/\/x.test\/a", "futureField": {"nested": true}
    }])";
    const auto items = ReadLibraryStore::decodeItems(json);
    ASSERT_TRUE(items) << items.error().message.toStdString();
    ASSERT_EQ(items->size(), 1);
    const ReadingItem& item = items->first();
    EXPECT_EQ(item.url, QStringLiteral("https://x.test/a"));
    EXPECT_EQ(item.tags, QStringList { QStringLiteral("a/b") });
    EXPECT_EQ(item.blocks.at(0).url, QStringLiteral("https://x.test/i.png"));
    EXPECT_FALSE(item.blocks.at(0).caption);
    EXPECT_EQ(item.blocks.at(1).level, 2);
    EXPECT_EQ(item.id, QUuid(QStringLiteral("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE")));
    // Written back: upper-case UUIDs, no "\/", the caption key left out.
    const QByteArray written = *ReadLibraryStore::encodeItems(*items);
    EXPECT_TRUE(written.contains("\"AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE\""));
    EXPECT_FALSE(written.contains("\\/"));
    EXPECT_FALSE(written.contains("caption"));
    EXPECT_FALSE(written.contains("futureField"));
}

TEST(ReadingItemTest, StreamedFileMatchesTheKitWriter)
{
    const QList<ReadingItem> items { fullItem(), bareItem() };
    QJsonArray array;
    for (const ReadingItem& item : items) {
        array.append(item.toJson());
    }
    const auto expected = PlimJSON::write(array, PlimJSON::WriteOptions { .pretty = true });
    ASSERT_TRUE(expected);
    EXPECT_EQ(*ReadLibraryStore::encodeItems(items), *expected);
    EXPECT_EQ(*ReadLibraryStore::encodeItems({}), *PlimJSON::write(QJsonArray(), PlimJSON::WriteOptions { .pretty = true }));
}
