// The reader's page shows a lead picture once: when the body's first picture is the same
// picture (the same address, or one that differs only in the size parts publishers add),
// the page shows the body's copy, at the larger of the two sizes, and no lead above it.
#include "ArticleExtractorEngine.h"
#include "FeedParserEngine.h"
#include "ReaderCanvasDocument.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

struct PageCase {
    const char* name;
    const char* lead;
    const char* bodyPicture;
    std::optional<const char*> coverFile;
    QStringList shown; // "cover:ADDRESS" and "body:ADDRESS", in page order
};

// The pictures of the page built for `item`: "cover:ADDRESS" and "body:ADDRESS".
QStringList shownPictures(const ReadingItem& item)
{
    const ReaderCanvasBuild build
        = ReaderCanvasDocument::build(ReaderCanvasInput::from(item, ReaderTypographySettings {}, PlimLanguage::en, 720, 1));
    QStringList shown;
    for (const ReaderCanvasRecord& record : build.records) {
        if (!record.imageAddress.isEmpty()) {
            shown << (record.role == ReaderCanvasRecord::Role::cover ? QStringLiteral("cover:") : QStringLiteral("body:"))
                    + record.imageAddress;
        }
    }
    return shown;
}

// The pictures of the page built for an item with `lead` and a body of a paragraph, the
// picture `bodyPicture` with a caption, and another paragraph.
QStringList shownPictures(const PageCase& c)
{
    ReadingItem item;
    item.id = QUuid::createUuid();
    item.kind = ReadingSourceKind::rssFeed;
    item.title = QStringLiteral("The keeper");
    item.sourceName = QStringLiteral("Keepers");
    item.publishedAt = item.savedAt = QDateTime::currentDateTimeUtc();
    item.leadImageURL = QString::fromUtf8(c.lead);
    if (c.coverFile) {
        item.localCoverPath = QString::fromUtf8(*c.coverFile);
    }
    item.blocks = {
        ReadingContentBlock::paragraph(QUuid::createUuid(), QStringLiteral("The lamp was lit every evening.")),
        ReadingContentBlock::image(QUuid::createUuid(), QString::fromUtf8(c.bodyPicture), QStringLiteral("The keeper")),
        ReadingContentBlock::paragraph(QUuid::createUuid(), QStringLiteral("The boats came home.")),
    };
    return shownPictures(item);
}

} // namespace

TEST(ReaderCanvasLeadPicture, TheSamePictureIsShownOnce)
{
    const PageCase cases[] = {
        { "same address", "https://a.example/keeper.jpg", "https://a.example/keeper.jpg", std::nullopt,
          { "body:https://a.example/keeper.jpg" } },
        { "a 72 px thumbnail of the body's picture", "https://bp.example/-x/AAA/s72-c/keeper.jpg",
          "https://bp.example/-x/AAA/s320/keeper.jpg", std::nullopt, { "body:https://bp.example/-x/AAA/s320/keeper.jpg" } },
        { "a larger lead of the body's small copy", "https://bp.example/-x/AAA/s1600/keeper.jpg",
          "https://bp.example/-x/AAA/s320/keeper.jpg", std::nullopt, { "body:https://bp.example/-x/AAA/s1600/keeper.jpg" } },
        { "a square crop of the body's original", "https://wp.example/up/keeper-150x150.jpg", "https://wp.example/up/keeper.jpg",
          std::nullopt, { "body:https://wp.example/up/keeper.jpg" } },
        { "the original of the body's resized copy", "https://wp.example/keeper.jpg", "https://wp.example/keeper.jpg?resize=300%2C200",
          std::nullopt, { "body:https://wp.example/keeper.jpg" } },
        { "another picture", "https://a.example/harbour.jpg", "https://a.example/keeper.jpg", std::nullopt,
          { "cover:https://a.example/harbour.jpg", "body:https://a.example/keeper.jpg" } },
        { "a book's cover file", "https://a.example/keeper.jpg", "https://a.example/keeper.jpg", "/books/keeper/cover.jpg",
          { "cover:/books/keeper/cover.jpg", "body:https://a.example/keeper.jpg" } },
    };
    for (const PageCase& c : cases) {
        EXPECT_EQ(shownPictures(c).join(u'\n').toStdString(), c.shown.join(u'\n').toStdString()) << c.name;
    }
}

TEST(ReaderCanvasLeadPicture, FeedEntriesAndSavedPagesShowTheirLeadOnce)
{
    // A blog's feed: a 72 px thumbnail of the post's first picture, shown at 320 px in it.
    const QByteArray feed = R"(<?xml version="1.0"?>
<rss version="2.0" xmlns:media="http://search.yahoo.com/mrss/"><channel><title>Keepers</title>
<link>https://keepers.example/</link><item><title>The keeper</title><link>https://keepers.example/2024/05/keeper.html</link>
<guid>k-1</guid><description>&lt;p&gt;The lamp was lit every evening.&lt;/p&gt;&lt;a href="https://bp.example/-x/AAA/s1600/keeper.jpg"&gt;&lt;img src="https://bp.example/-x/AAA/s320/keeper.jpg" width="320"&gt;&lt;/a&gt;&lt;p&gt;The boats came home.&lt;/p&gt;</description>
<media:thumbnail url="https://bp.example/-x/AAA/s72-c/keeper.jpg" height="72" width="72"/></item></channel></rss>)";
    const auto parsed = FeedParserEngine::parse(feed, QUrl(QStringLiteral("https://keepers.example/feeds/posts")));
    ASSERT_TRUE(parsed.has_value());
    ASSERT_EQ(parsed->entries.size(), 1);
    const ReadingItem entry = parsed->entries.front().toReadingItem(QUuid::createUuid(), QStringLiteral("Keepers"), 220);
    EXPECT_EQ(entry.leadImageURL, QStringLiteral("https://bp.example/-x/AAA/s72-c/keeper.jpg")); // stored as the feed says
    EXPECT_EQ(shownPictures(entry).join(u'\n').toStdString(), "body:https://bp.example/-x/AAA/s320/keeper.jpg");

    // A saved page whose og:image is the original of the picture its story opens with.
    const QString page = QStringLiteral(
        "<!DOCTYPE html><html><head><title>The keeper</title>"
        "<meta property=\"og:image\" content=\"https://wp.example/up/keeper.jpg\"></head><body><article><h1>The keeper</h1>"
        "<figure><img src=\"https://wp.example/up/keeper-1024x683.jpg\" alt=\"The keeper\"><figcaption>The keeper at dusk"
        "</figcaption></figure><p>The lighthouse keeper climbed the hundred and twelve steps every evening to light the lamp."
        "</p><p>In the winter storms the boats stayed in the harbour, but the lamp was lit all the same.</p></article></body></html>");
    const ExtractedArticle article = ArticleExtractorEngine::extract(page, QUrl(QStringLiteral("https://wp.example/keeper")));
    ReadingItem saved;
    saved.id = QUuid::createUuid();
    saved.kind = ReadingSourceKind::webArticle;
    saved.title = article.title;
    saved.sourceName = QStringLiteral("wp.example");
    saved.publishedAt = saved.savedAt = QDateTime::currentDateTimeUtc();
    saved.leadImageURL = article.leadImageURL;
    saved.blocks = article.blocks;
    EXPECT_EQ(saved.leadImageURL, QStringLiteral("https://wp.example/up/keeper.jpg"));
    EXPECT_EQ(shownPictures(saved).join(u'\n').toStdString(), "body:https://wp.example/up/keeper.jpg");
}
