// The starter subscriptions and the welcome guide of a new library.

#include "StarterFeedsCatalog.h"

#include "ArticleExtractorEngine.h"

#include <QSet>
#include <QUrl>

#include <gtest/gtest.h>

TEST(StarterFeedsCatalogTest, SixStarterFeedsWithFreshIds)
{
    const QList<FeedSubscription> first = StarterFeedsCatalog::defaultStarterFeeds();
    const QList<FeedSubscription> second = StarterFeedsCatalog::defaultStarterFeeds();
    ASSERT_EQ(first.size(), 6);
    ASSERT_EQ(second.size(), 6);

    const QStringList titles = { QStringLiteral("Swift.org Blog"), QStringLiteral("Daring Fireball"),
                                 QStringLiteral("Ars Technica"), QStringLiteral("Hacker News Frontpage"),
                                 QStringLiteral("Quanta Magazine"), QStringLiteral("Nature News") };
    const QStringList folders = { QStringLiteral("Swift & Apple"), QStringLiteral("Swift & Apple"), QStringLiteral("Tech"),
                                  QStringLiteral("Tech"), QStringLiteral("Science"), QStringLiteral("Science") };
    QSet<QUuid> ids;
    QSet<QString> feedURLs;
    for (qsizetype i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        const FeedSubscription& feed = first[i];
        EXPECT_EQ(feed.title, titles[i]);
        EXPECT_EQ(feed.folder, folders[i]);
        EXPECT_TRUE(feed.isStarterFeed);
        EXPECT_EQ(feed.iconURL, std::nullopt);
        EXPECT_EQ(feed.lastSyncedAt, std::nullopt);
        EXPECT_EQ(feed.lastError, std::nullopt);
        const QUrl feedURL(feed.feedURL);
        EXPECT_EQ(feedURL.scheme(), QStringLiteral("https"));
        EXPECT_FALSE(feedURL.host().isEmpty());
        ASSERT_TRUE(feed.siteURL);
        EXPECT_EQ(QUrl(*feed.siteURL).scheme(), QStringLiteral("https"));

        EXPECT_EQ(second[i].title, feed.title);
        EXPECT_EQ(second[i].folder, feed.folder);
        EXPECT_EQ(second[i].feedURL, feed.feedURL);
        EXPECT_EQ(second[i].siteURL, feed.siteURL);
        EXPECT_NE(second[i].id, feed.id);
        ids.insert(feed.id);
        ids.insert(second[i].id);
        feedURLs.insert(feed.feedURL.toLower());
    }
    EXPECT_EQ(ids.size(), 12);
    EXPECT_EQ(feedURLs.size(), 6);
    EXPECT_TRUE(first[0].title.contains(QUrl(first[0].feedURL).host().section(QLatin1Char('.'), -2, -2),
                                        Qt::CaseInsensitive)); // the blog's name holds its site's name
}

TEST(StarterFeedsCatalogTest, WelcomeGuideInEnglishAndTurkish)
{
    const ReadingItem english = StarterFeedsCatalog::welcomeGuideItem(PlimLanguage::en);
    const ReadingItem turkish = StarterFeedsCatalog::welcomeGuideItem(PlimLanguage::tr);

    for (const ReadingItem* item : { &english, &turkish }) {
        EXPECT_FALSE(item->id.isNull());
        EXPECT_EQ(item->kind, ReadingSourceKind::webArticle);
        EXPECT_EQ(item->feedID, std::nullopt);
        EXPECT_EQ(item->sourceName, QStringLiteral("Tavrel Guide"));
        EXPECT_EQ(item->guid, QStringLiteral("tavrel://welcome-guide-v1"));
        EXPECT_EQ(item->author, QStringLiteral("Korvahn"));
        ASSERT_TRUE(item->url);
        EXPECT_EQ(QUrl(*item->url).scheme(), QStringLiteral("https"));
        EXPECT_TRUE(item->isStarred);
        EXPECT_FALSE(item->isRead);
        EXPECT_EQ(item->tags, (QStringList { QStringLiteral("guide"), QStringLiteral("tavrel") }));
        EXPECT_EQ(item->publishedAt, item->savedAt);
        ASSERT_EQ(item->blocks.size(), 9);
        using Kind = ReadingContentBlock::Kind;
        const Kind kinds[] = { Kind::heading, Kind::paragraph, Kind::quote, Kind::heading, Kind::listItem,
                               Kind::listItem, Kind::listItem, Kind::listItem, Kind::codeBlock };
        for (int i = 0; i < 9; ++i) {
            EXPECT_EQ(item->blocks[i].kind, kinds[i]);
        }
        EXPECT_EQ(item->blocks[0].level, 2);
        EXPECT_EQ(item->blocks[3].level, 3);

        QStringList plain;
        for (const ReadingContentBlock& block : item->blocks) {
            plain << block.plainText();
            // A Linux reader is never told about macOS-only keys or tools.
            EXPECT_FALSE(block.text.contains(QChar(0x2318))) << block.text.toStdString();
            EXPECT_FALSE(block.text.contains(QStringLiteral("macOS"))) << block.text.toStdString();
            EXPECT_FALSE(block.text.contains(QStringLiteral("Mac'"))) << block.text.toStdString();
        }
        const qint64 words = ArticleExtractorEngine::countWords(plain.join(QLatin1Char(' ')));
        EXPECT_EQ(item->wordCount, words);
        EXPECT_EQ(item->estimatedMinutes, std::max<qint64>(1, (words + 219) / 220));
    }

    EXPECT_EQ(english.title, QStringLiteral("Welcome to Tavrel — Offline Reading Studio"));
    EXPECT_EQ(turkish.title, QStringLiteral("Tavrel'e Hoş Geldiniz — Çevrimdışı Okuma Stüdyosu"));
    EXPECT_TRUE(english.excerpt.startsWith(QStringLiteral("Unified RSS/Atom/JSON reader")));
    EXPECT_TRUE(turkish.excerpt.startsWith(QStringLiteral("Birleşik RSS/Atom/JSON okuyucu")));
    EXPECT_NE(english.blocks[1].text, turkish.blocks[1].text);
    EXPECT_EQ(english.url, turkish.url);
    EXPECT_NE(english.wordCount, turkish.wordCount);
    EXPECT_TRUE(english.blocks[4].text.contains(QStringLiteral("Ctrl+L")));
    EXPECT_TRUE(turkish.blocks[5].text.contains(QStringLiteral("Ctrl+I")));

    // The automation sample is the same in every language and points at starter feed 1.
    EXPECT_EQ(english.blocks[8].text, turkish.blocks[8].text);
    const FeedSubscription firstStarter = StarterFeedsCatalog::defaultStarterFeeds().first();
    const QStringList lines = english.blocks[8].text.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], QStringLiteral("# Automation via tavrel:// URL Scheme"));
    EXPECT_EQ(lines[1], QStringLiteral("xdg-open \"tavrel://save?url=%1\"").arg(*firstStarter.siteURL));
    EXPECT_EQ(lines[2], QStringLiteral("xdg-open \"tavrel://subscribe?url=%1\"").arg(firstStarter.feedURL));
}
