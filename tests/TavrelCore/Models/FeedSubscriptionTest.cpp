#include "FeedSubscription.h"
#include "PlimLocalizationStore.h"
#include "ReadLibraryStore.h"
#include "ReadingItem.h"
#include "TestEnvironment.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include "ReadModelFixtures.h"

namespace {

FeedSubscription withFolder(const QString& folder)
{
    return FeedSubscription(QUuid::createUuid(), QStringLiteral("T"), QStringLiteral("https://x.test/feed"),
                            std::nullopt, folder, std::nullopt, std::nullopt, std::nullopt, false);
}

} // namespace

TEST(FeedSubscriptionTest, BlankFolderBecomesGeneralOnlyInTheConstructor)
{
    EXPECT_EQ(withFolder(QString()).folder, QStringLiteral("General"));
    EXPECT_EQ(withFolder(QStringLiteral("  \n")).folder, QStringLiteral("General"));
    EXPECT_EQ(withFolder(QStringLiteral("\u2028\t")).folder, QStringLiteral("General"));
    EXPECT_EQ(withFolder(QStringLiteral("  Tech  ")).folder, QStringLiteral("  Tech  "));
    EXPECT_EQ(withFolder(QStringLiteral("General")).folder, QStringLiteral("General"));
    FeedSubscription feed = withFolder(QStringLiteral("Tech"));
    feed.folder = QString();
    EXPECT_EQ(feed.folder, QString());
}

TEST(FeedSubscriptionTest, JsonKeysAndRoundTrip)
{
    const FeedSubscription bare = withFolder(QStringLiteral("Tech"));
    QStringList keys = bare.toJson().keys();
    EXPECT_EQ(keys, (QStringList { "feedURL", "folder", "id", "isStarterFeed", "title" }));
    EXPECT_EQ(*FeedSubscription::fromJson(bare.toJson()), bare);

    const FeedSubscription full(QUuid::createUuid(), QStringLiteral("T"), QStringLiteral("https://x.test/feed"),
                                QStringLiteral("https://x.test"), QStringLiteral("News"), QStringLiteral("https://x.test/i.png"),
                                QDateTime(QDate(2024, 5, 1), QTime(6, 0), Qt::UTC), QStringLiteral("HTTP 500"), true);
    EXPECT_EQ(full.toJson().size(), 9);
    EXPECT_EQ(full.toJson().value(QStringLiteral("lastSyncedAt")).toString(), QStringLiteral("2024-05-01T06:00:00Z"));
    EXPECT_EQ(*FeedSubscription::fromJson(full.toJson()), full);

    FeedSubscription other = full;
    other.lastError.reset();
    EXPECT_NE(other, full);
    EXPECT_NE(qHash(other), qHash(full));
}

TEST(FeedSubscriptionTest, DecodingRules)
{
    const QJsonObject good = withFolder(QStringLiteral("Tech")).toJson();
    const auto with = [&](const char* key, const QJsonValue& value) { return FeedSubscription::fromJson(ReadModelFixtures::withKey(good, key, value)); };
    for (const char* key : { "id", "title", "feedURL", "folder", "isStarterFeed" }) {
        EXPECT_FALSE(with(key, QJsonValue(QJsonValue::Undefined))) << key;
        EXPECT_FALSE(with(key, QJsonValue(QJsonValue::Null))) << key;
    }
    EXPECT_FALSE(with("siteURL", QJsonValue(QJsonValue::Null))->siteURL);
    EXPECT_FALSE(with("siteURL", 3));
    EXPECT_FALSE(with("lastSyncedAt", QStringLiteral("yesterday")));
    EXPECT_EQ(with("folder", QString())->folder, QString()); // no "General" on reading
    EXPECT_EQ(with("folder", QStringLiteral("  "))->folder, QStringLiteral("  "));
}

TEST(FeedFormatTest, RawValues)
{
    EXPECT_EQ(fromString<FeedFormat>(QStringLiteral("jsonFeed")), FeedFormat::jsonFeed);
    EXPECT_FALSE(fromString<FeedFormat>(QStringLiteral("JSONFeed")));
    EXPECT_EQ(allCases<FeedFormat>(), (QList<FeedFormat> { FeedFormat::rss2, FeedFormat::atom1, FeedFormat::jsonFeed }));
    for (const FeedFormat format : allCases<FeedFormat>()) {
        EXPECT_EQ(fromString<FeedFormat>(toString(format)), format);
    }
}

TEST(FeedSubscriptionTest, FormatIsStoredOnlyWhenKnown)
{
    FeedSubscription feed = withFolder(QStringLiteral("Tech"));
    EXPECT_FALSE(feed.toJson().contains(QStringLiteral("format")));
    const auto bytes = [](const FeedSubscription& subscription) {
        ReadJsonWriter writer(false);
        subscription.writeJson(writer);
        return writer.take();
    };
    EXPECT_FALSE(bytes(feed).contains("format"));

    for (const FeedFormat format : allCases<FeedFormat>()) {
        feed.format = format;
        EXPECT_EQ(feed.toJson().value(QStringLiteral("format")).toString(), toString(format));
        EXPECT_EQ(*FeedSubscription::fromJson(feed.toJson()), feed);
        // The file writer keeps its keys sorted: "format" between "folder" and "id".
        const QByteArray written = bytes(feed);
        EXPECT_TRUE(written.contains("\"folder\":\"Tech\",\"format\":\"" + toString(format).toUtf8() + "\",\"id\""))
            << written.toStdString();
        ReadJsonReader reader(written);
        FeedSubscription read;
        ASSERT_TRUE(FeedSubscription::read(reader, read)) << reader.error().toStdString();
        EXPECT_EQ(read, feed);
    }
    FeedSubscription other = feed;
    other.format = FeedFormat::rss2;
    EXPECT_NE(other, feed);
    EXPECT_NE(qHash(other), qHash(feed));

    // A value this version does not know, null, or a value of another type reads as
    // unknown: the hint never fails the subscription, nor the list it is in.
    const QJsonObject good = withFolder(QStringLiteral("Tech")).toJson();
    const struct {
        const char* name;
        QJsonValue value;
        std::optional<FeedFormat> read;
    } formats[] = {
        { "known", QStringLiteral("atom1"), FeedFormat::atom1 },
        { "unknown text", QStringLiteral("rss3"), std::nullopt },
        { "null", QJsonValue(QJsonValue::Null), std::nullopt },
        { "number", QJsonValue(3), std::nullopt },
        { "boolean", QJsonValue(true), std::nullopt },
        { "object", QJsonObject { { QStringLiteral("name"), QStringLiteral("rss2") } }, std::nullopt },
        { "array", QJsonArray { QStringLiteral("rss2") }, std::nullopt },
    };
    for (const auto& c : formats) {
        SCOPED_TRACE(c.name);
        const auto one = FeedSubscription::fromJson(ReadModelFixtures::withKey(good, "format", c.value));
        ASSERT_TRUE(one) << one.error().message.toStdString();
        EXPECT_EQ(one->format, c.read);
        EXPECT_EQ(one->title, feed.title);

        // In the subscriptions file, beside a subscription without the key.
        const QJsonArray list { ReadModelFixtures::withKey(good, "format", c.value), good };
        const auto decoded = ReadLibraryStore::decodeFeeds(QJsonDocument(list).toJson());
        ASSERT_TRUE(decoded) << decoded.error().message.toStdString();
        ASSERT_EQ(decoded->size(), 2);
        EXPECT_EQ(decoded->at(0).format, c.read);
    }

    EXPECT_EQ(badgeLabel(FeedFormat::rss2), QStringLiteral("RSS"));
    EXPECT_EQ(badgeLabel(FeedFormat::atom1), QStringLiteral("Atom"));
    EXPECT_EQ(badgeLabel(FeedFormat::jsonFeed), QStringLiteral("JSON"));
}

// The "RSS" badge of a feed read as RSS is the label of feed items, through the same texts:
// a language pack that words it otherwise words both alike, in every language.
TEST(FeedSubscriptionTest, RssBadgeGoesThroughTheTexts)
{
    const QString folder = TestEnvironment::makeTempDirectory(QStringLiteral("pack"));
    const QString pack = folder + QStringLiteral("/mine.json");
    QFile file(pack);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"RSS":"Feed"})");
    file.close();
    PlimLocalizationStore& store = PlimLocalizationStore::shared();
    ASSERT_TRUE(store.loadJSONPack(pack).has_value());
    for (const PlimLanguage language : { PlimLanguage(PlimLanguage::en), PlimLanguage(PlimLanguage::tr), PlimLanguage(PlimLanguage::de) }) {
        SCOPED_TRACE(language.rawValue().toStdString());
        EXPECT_EQ(localizedLabel(ReadingSourceKind::rssFeed, language), QStringLiteral("Feed"));
        EXPECT_EQ(badgeLabel(FeedFormat::rss2, language), QStringLiteral("Feed"));
        EXPECT_EQ(badgeLabel(FeedFormat::atom1, language), QStringLiteral("Atom"));
    }
    store.clearCustomPack();
    EXPECT_EQ(badgeLabel(FeedFormat::rss2, PlimLanguage::en), QStringLiteral("RSS"));
}
