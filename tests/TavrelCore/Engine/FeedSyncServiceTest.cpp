// Fetching, subscribing and synchronising feeds against loopback servers.

#include "FeedSyncService.h"

#include "FeedTestFixtures.h"
#include "LoopbackHttpServer.h"
#include "PlimLanguage.h"
#include "ReadLibraryStore.h"

#include <gtest/gtest.h>

#include <QSet>
#include <QTemporaryDir>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Builds a small RSS 2.0 document whose entries count from 0: with entries = 2 the guids are g0
// and g1 and the links end in /0 and /1. The tests find the cut-off of a long feed by these guids.
// The title goes into the XML unescaped, so it must hold no markup characters such as & or <.
QByteArray rssFeed(const QString& title, int entries, bool withSiteAndIcon = true)
{
    QByteArray xml = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>" + title.toUtf8() + "</title>";
    // Without these elements the channel names neither site nor icon, which is how a test checks
    // that a sync falls back to the stored addresses.
    if (withSiteAndIcon) {
        xml += "<link>https://site.example/</link><image><url>https://site.example/icon.png</url></image>";
    }
    for (int i = 0; i < entries; ++i) {
        const QByteArray n = QByteArray::number(i);
        // The paragraph tags are escaped as entities, so the XML reader sees the body as plain
        // text in the description and not as child elements.
        xml += "<item><title>Entry " + n + "</title><link>https://site.example/" + n + "</link><guid>g" + n
            + "</guid><description>&lt;p&gt;Body of entry " + n + "&lt;/p&gt;</description></item>";
    }
    return xml + "</channel></rss>";
}

FeedSubscription subscription(const QString& title, const QString& feedURL)
{
    return FeedSubscription(QUuid::createUuid(), title, feedURL, QStringLiteral("https://stored.example/"),
                            QStringLiteral("Tech"), QStringLiteral("https://stored.example/icon.png"), std::nullopt,
                            std::nullopt, false);
}

class FeedSyncServiceTest : public ::testing::Test {
protected:
    // The language is set through a static call and so outlives a single test. Many tests compare
    // English messages word for word, so each one starts from English, whatever the test before it
    // left behind.
    void SetUp() override { PlimLanguage::setCurrent(PlimLanguage::en); }
    FeedSyncService service;
};

} // namespace

// --- Subscribing ----------------------------------------------------------------------------

TEST_F(FeedSyncServiceTest, SubscribeBuildsTheSubscriptionAndFirstFiftyItems)
{
    LoopbackHttpServer server;
    server.route("/feed.xml", LoopbackResponse::text(rssFeed(QStringLiteral("Big Feed"), 120), "application/rss+xml"));
    server.route("/old", LoopbackResponse::redirect(server.url(QStringLiteral("/feed.xml"))));

    // The one-second margin keeps the comparison with lastSyncedAt from failing over a timestamp
    // of coarser precision.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    const QUrl url = server.url(QStringLiteral("/old"));
    // The folder is two blanks, which counts as no folder at all: the subscription is filed under
    // "General".
    const auto result = service.fetchAndSubscribe(url, QStringLiteral("  "));
    ASSERT_TRUE(result) << result.error().errorDescription().toStdString();
    const auto& [feed, items] = *result;
    EXPECT_FALSE(feed.id.isNull());
    EXPECT_EQ(feed.title, QStringLiteral("Big Feed"));
    EXPECT_EQ(feed.feedURL, url.toString()); // the address given, not where it redirected
    EXPECT_EQ(feed.siteURL, QStringLiteral("https://site.example/"));
    EXPECT_EQ(feed.iconURL, QStringLiteral("https://site.example/icon.png"));
    EXPECT_EQ(feed.folder, QStringLiteral("General"));
    ASSERT_TRUE(feed.lastSyncedAt);
    EXPECT_GE(*feed.lastSyncedAt, before);
    EXPECT_EQ(feed.lastError, std::nullopt);
    EXPECT_FALSE(feed.isStarterFeed);

    // Subscribing keeps the first 50 of the 120 entries in feed order, so g0 to g49. A later sync
    // has its own, smaller limit of 40, checked in SyncFeedSuccess.
    ASSERT_EQ(items.size(), 50);
    EXPECT_EQ(items.first().guid, QStringLiteral("g0"));
    EXPECT_EQ(items.last().guid, QStringLiteral("g49"));
    for (const ReadingItem& item : items) {
        // Items refer to their feed by the id made during this same call, so the feed and its
        // items have to be stored as a pair.
        EXPECT_EQ(item.feedID, feed.id);
        EXPECT_EQ(item.sourceName, QStringLiteral("Big Feed"));
        EXPECT_EQ(item.kind, ReadingSourceKind::rssFeed);
    }

    // The items came from /feed.xml, so the last request is the one made after the redirect, and
    // these headers are the ones sent on that second hop. It carries no conditional headers, so
    // the server has no reason to answer 304.
    const auto request = server.lastRequest();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->method, "GET");
    EXPECT_EQ(request->header("User-Agent"), FeedSyncService::userAgent);
    EXPECT_EQ(request->header("Accept"), "application/feed+json, application/rss+xml, application/atom+xml, "
                                         "application/xml, text/xml;q=0.9, */*;q=0.5");
    EXPECT_TRUE(request->header("If-None-Match").isEmpty());
    EXPECT_TRUE(request->header("If-Modified-Since").isEmpty());

    // Blanks around a real name are kept as given. Only a folder made up of nothing but blanks is
    // replaced, so " News " and "News" would be two different folders.
    const auto padded = service.fetchAndSubscribe(server.url(QStringLiteral("/feed.xml")), QStringLiteral(" News "));
    ASSERT_TRUE(padded);
    EXPECT_EQ(padded->first.folder, QStringLiteral(" News "));
}

TEST_F(FeedSyncServiceTest, TheFormatReadIsRecordedOnTheSubscriptionAndEachSync)
{
    LoopbackHttpServer server;
    server.route("/rss", LoopbackResponse::text(rssFeed(QStringLiteral("R"), 1), "application/rss+xml"));
    // RSS 1.0 is RDF with its items beside the channel instead of inside it. It is still recorded
    // as rss2 and gets the "RSS" badge, because the format tells the families apart, not the
    // versions.
    server.route("/rdf", LoopbackResponse::text("<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" "
                                                "xmlns=\"http://purl.org/rss/1.0/\"><channel rdf:about=\"x\"><title>D"
                                                "</title></channel><item rdf:about=\"1\"><title>a</title></item></rdf:RDF>",
                                                "application/rdf+xml"));
    server.route("/atom", LoopbackResponse::text("<feed xmlns=\"http://www.w3.org/2005/Atom\"><title>A</title>"
                                                 "<entry><id>1</id><title>a</title></entry></feed>",
                                                 "application/atom+xml"));
    server.route("/json", LoopbackResponse::text(R"({"version":"https://jsonfeed.org/version/1.1","title":"J",)"
                                                 R"("items":[{"id":"1","title":"a"}]})",
                                                 "application/feed+json"));
    const struct {
        const char* path;
        FeedFormat format;
        const char* badge;
    } cases[] = {
        { "/rss", FeedFormat::rss2, "RSS" },
        { "/rdf", FeedFormat::rss2, "RSS" },
        { "/atom", FeedFormat::atom1, "Atom" },
        { "/json", FeedFormat::jsonFeed, "JSON" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto subscribed = service.fetchAndSubscribe(server.url(QString::fromLatin1(c.path)), QString());
        ASSERT_TRUE(subscribed) << subscribed.error().errorDescription().toStdString();
        EXPECT_EQ(subscribed->first.format, c.format);
        EXPECT_EQ(badgeLabel(*subscribed->first.format), QLatin1StringView(c.badge));

        // A subscription stored before the format was recorded learns it on its next sync.
        FeedSubscription stored = subscribed->first;
        // Clearing the format shows that syncFeed takes it from the document just read and does
        // not copy it from the subscription handed in.
        stored.format.reset();
        const FeedSyncResult synced = service.syncFeed(stored);
        ASSERT_TRUE(synced.isSuccess());
        EXPECT_EQ(synced.format, c.format);
    }
    // Registering the path again makes the same address serve something that is no feed. A failed
    // sync reports no format, so a caller must not take the empty value as a new format and
    // overwrite the recorded one with it.
    server.route("/json", LoopbackResponse::text("not a feed", "text/plain"));
    EXPECT_EQ(service.syncFeed(subscription(QStringLiteral("J"), server.url(QStringLiteral("/json")).toString())).format,
              std::nullopt);
}

TEST_F(FeedSyncServiceTest, SubscribeFailures)
{
    // The error holds one of two causes: a fetch error when no usable answer arrived, or a parse
    // error when a body arrived but could not be read as a feed. Callers tell them apart by which
    // accessor returns something.
    LoopbackHttpServer server;
    server.route("/missing", LoopbackResponse::status(404, "gone"));
    server.route("/empty", LoopbackResponse::text(QByteArray()));
    server.route("/html", LoopbackResponse::html("<html><body><p>Not a feed</p></body></html>"));

    const auto missing = service.fetchAndSubscribe(server.url(QStringLiteral("/missing")), QString());
    ASSERT_FALSE(missing);
    ASSERT_TRUE(missing.error().fetchError());
    EXPECT_EQ(*missing.error().fetchError(), ArticleExtractionError::httpStatus(404));
    EXPECT_EQ(missing.error().errorDescription(), QStringLiteral("Server returned HTTP 404."));

    const auto empty = service.fetchAndSubscribe(server.url(QStringLiteral("/empty")), QString());
    ASSERT_FALSE(empty);
    // An empty body on a successful answer counts as a parse error and not as a fetch error, since
    // the transfer itself went well.
    ASSERT_TRUE(empty.error().parseError());
    EXPECT_EQ(*empty.error().parseError(), FeedParseError::emptyData());

    const auto html = service.fetchAndSubscribe(server.url(QStringLiteral("/html")), QString());
    ASSERT_FALSE(html);
    ASSERT_TRUE(html.error().parseError());
    // Only the kind is compared, which leaves the detail carried by the error free to change.
    EXPECT_EQ(html.error().parseError()->kind(), FeedParseError::Kind::unsupportedFormat);
}

TEST_F(FeedSyncServiceTest, OnlyHttpAndHttpsAreFetched)
{
    // These addresses are well-formed URLs, so it is the scheme that gets them refused and not the
    // "Invalid feed URL" check. Subscribing and syncing are both tried, because a stored
    // subscription reaches syncFeed without passing through fetchAndSubscribe.
    for (const char* address :
         { "file:///etc/passwd", "qrc:/feeds/x.xml", "data:text/xml,%3Crss/%3E", "ftp://x.example/f" }) {
        SCOPED_TRACE(address);
        const auto subscribed = service.fetchAndSubscribe(QUrl(QString::fromLatin1(address)), QString());
        ASSERT_FALSE(subscribed);
        ASSERT_TRUE(subscribed.error().fetchError());
        EXPECT_TRUE(subscribed.error().errorDescription().contains(QStringLiteral("http and https")))
            << subscribed.error().errorDescription().toStdString();

        // The same refusal arrives in another shape here: syncFeed has no error return and puts
        // the text into the result's errorMessage.
        const FeedSyncResult result = service.syncFeed(subscription(QStringLiteral("Local"), QString::fromLatin1(address)));
        EXPECT_FALSE(result.isSuccess());
        EXPECT_TRUE(result.items.isEmpty());
        EXPECT_TRUE(result.errorMessage->contains(QStringLiteral("http and https")))
            << result.errorMessage->toStdString();
    }
}

TEST_F(FeedSyncServiceTest, OversizedBodiesAreRefused)
{
    LoopbackHttpServer server;
    QByteArray huge = rssFeed(QStringLiteral("Huge"), 1);
    // The filler alone is maxFeedBytes long, so with the markup around it the body is certain to
    // be over the limit. It goes in just before the channel's closing tag, which keeps the XML
    // well-formed, so a failure can't be blamed on broken markup.
    huge.insert(huge.indexOf("</channel>"), "<description>" + QByteArray(FeedSyncService::maxFeedBytes, 'x') + "</description>");
    server.route("/huge", LoopbackResponse::text(huge, "application/rss+xml"));
    const FeedSyncResult result = service.syncFeed(subscription(QStringLiteral("Huge"), server.url(QStringLiteral("/huge")).toString()));
    EXPECT_FALSE(result.isSuccess());
    EXPECT_TRUE(result.items.isEmpty());

    // The size cap is the reason, and the message says so.
    const auto subscribed = service.fetchAndSubscribe(server.url(QStringLiteral("/huge")), QString());
    ASSERT_FALSE(subscribed.has_value());
    ASSERT_NE(subscribed.error().fetchError(), nullptr);
    ASSERT_TRUE(subscribed.error().fetchError()->transportError().has_value());
    const PlimHTTPError& error = *subscribed.error().fetchError()->transportError();
    EXPECT_EQ(error.kind, PlimHTTPError::Kind::bodyTooLarge);
    EXPECT_EQ(error.limit, FeedSyncService::maxFeedBytes);
    ASSERT_TRUE(result.errorMessage.has_value());
    // Both entry points must give the same wording for the same cause, so the text from the sync
    // is compared with the one from subscribing and not with a fixed string.
    EXPECT_EQ(*result.errorMessage, subscribed.error().errorDescription());
    EXPECT_TRUE(result.errorMessage->contains(QStringLiteral("larger than"))) << result.errorMessage->toStdString();
}

// --- One subscription -----------------------------------------------------------------------

TEST_F(FeedSyncServiceTest, SyncFeedSuccess)
{
    LoopbackHttpServer server;
    server.route("/feed", LoopbackResponse::text(rssFeed(QStringLiteral("Feed Says"), 120), "application/rss+xml"));
    server.route("/bare", LoopbackResponse::text(rssFeed(QStringLiteral("Bare"), 2, false), "application/rss+xml"));

    // A title already stored wins over the feed's own: the result and the items say "My Name"
    // although the document says "Feed Says". This keeps a name the user chose from being undone
    // by a sync.
    const FeedSubscription named = subscription(QStringLiteral("My Name"), server.url(QStringLiteral("/feed")).toString());
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    const FeedSyncResult result = service.syncFeed(named);
    ASSERT_TRUE(result.isSuccess()) << result.errorMessage->toStdString();
    EXPECT_EQ(result.feedID, named.id);
    EXPECT_EQ(result.feedTitle, QStringLiteral("My Name"));
    EXPECT_EQ(result.updatedSiteURL, QStringLiteral("https://site.example/"));
    EXPECT_EQ(result.updatedIconURL, QStringLiteral("https://site.example/icon.png"));
    // A sync keeps the first 40 of the 120 entries, so the last one is g39.
    ASSERT_EQ(result.items.size(), 40);
    EXPECT_EQ(result.items.last().guid, QStringLiteral("g39"));
    for (const ReadingItem& item : result.items) {
        EXPECT_EQ(item.sourceName, QStringLiteral("My Name"));
        EXPECT_EQ(item.feedID, named.id);
    }
    EXPECT_GE(result.syncedAt, before);

    // An empty stored title is filled from the document, and the items take the same name as their
    // source.
    FeedSubscription untitled = subscription(QString(), server.url(QStringLiteral("/bare")).toString());
    const FeedSyncResult bare = service.syncFeed(untitled);
    ASSERT_TRUE(bare.isSuccess());
    EXPECT_EQ(bare.feedTitle, QStringLiteral("Bare"));
    EXPECT_EQ(bare.items.first().sourceName, QStringLiteral("Bare"));
    EXPECT_EQ(bare.updatedSiteURL, untitled.siteURL); // the feed names none: the stored ones stay
    EXPECT_EQ(bare.updatedIconURL, untitled.iconURL);

    // Only a truly empty title is replaced. Three blanks count as a title and stay, unlike a blank
    // folder name in fetchAndSubscribe.
    untitled.title = QStringLiteral("   ");
    EXPECT_EQ(service.syncFeed(untitled).feedTitle, QStringLiteral("   "));
}

TEST_F(FeedSyncServiceTest, SyncFeedFailuresAreReportedInTheResult)
{
    LoopbackHttpServer server;
    server.route("/404", LoopbackResponse::status(404));
    // A 304 is reported as a failure with its status, like any other answer that brings no feed,
    // and not as a sync that found nothing new.
    server.route("/304", LoopbackResponse::status(304));
    server.route("/broken", LoopbackResponse::text("<rss><channel>", "application/rss+xml"));
    // The attribute names run from a0 to a99999 and are all different, because a repeated name is
    // an XML error of its own and would hide the limit of 256 that this case is about.
    QByteArray attributes;
    for (int i = 0; i < 100000; ++i) {
        attributes += " a" + QByteArray::number(i) + "=\"v\"";
    }
    server.route("/attributes", LoopbackResponse::text("<rss><channel><title>T</title><item><guid" + attributes
                                                           + ">g</guid></item></channel></rss>",
                                                       "application/rss+xml"));

    struct Case {
        const char* name;
        QString feedURL;
        QString message;
        // When true, the message only has to begin with the given text. The parse errors need
        // this, as the details after the prefix depend on the parser.
        bool contains = false;
    };
    const Case cases[] = {
        { "empty address", QString(), QStringLiteral("Invalid feed URL") },
        { "not a URL", QStringLiteral("http://[::1"), QStringLiteral("Invalid feed URL") },
        { "blanks", QStringLiteral("not a url"), QStringLiteral("Invalid feed URL") },
        { "leading blank", QStringLiteral(" ") + server.url(QStringLiteral("/404")).toString(),
          QStringLiteral("Invalid feed URL") },
        { "404", server.url(QStringLiteral("/404")).toString(), QStringLiteral("Server returned HTTP 404.") },
        { "304", server.url(QStringLiteral("/304")).toString(), QStringLiteral("Server returned HTTP 304.") },
        { "broken", server.url(QStringLiteral("/broken")).toString(), QStringLiteral("XML feed parse error: "), true },
        { "one element with 100,000 attributes", server.url(QStringLiteral("/attributes")).toString(),
          QStringLiteral("XML feed parse error: An element carries more than 256 attributes"), true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FeedSubscription stored = subscription(QStringLiteral("Stored"), c.feedURL);
        // The cases share one server, so its counter keeps growing. Taking the count before each
        // sync lets the check below see whether this very case sent anything.
        const int requestsBefore = server.requestCount();
        const FeedSyncResult result = service.syncFeed(stored);
        ASSERT_FALSE(result.isSuccess());
        if (c.contains) {
            EXPECT_TRUE(result.errorMessage->startsWith(c.message)) << result.errorMessage->toStdString();
        } else {
            EXPECT_EQ(*result.errorMessage, c.message);
        }
        // A failed result still carries the subscription's id, title, site and icon, so a caller
        // can apply it like a successful one without losing stored data.
        EXPECT_EQ(result.feedID, stored.id);
        EXPECT_EQ(result.feedTitle, QStringLiteral("Stored"));
        EXPECT_EQ(result.updatedSiteURL, stored.siteURL);
        EXPECT_EQ(result.updatedIconURL, stored.iconURL);
        EXPECT_TRUE(result.items.isEmpty());
        EXPECT_TRUE(result.syncedAt.isValid());
        if (c.message == QStringLiteral("Invalid feed URL")) {
            EXPECT_EQ(server.requestCount(), requestsBefore); // nothing was sent
        }
    }

    // The text is put together in the language current at the time of the sync, so the result
    // holds a finished Turkish sentence and a later change of language does not translate it.
    PlimLanguage::setCurrent(PlimLanguage::tr);
    const FeedSyncResult turkish = service.syncFeed(subscription(QStringLiteral("S"), server.url(QStringLiteral("/404")).toString()));
    EXPECT_EQ(*turkish.errorMessage, QStringLiteral("Sunucu HTTP 404 yanıtı döndürdü."));
    PlimLanguage::setCurrent(PlimLanguage::en);
}

// An entry whose id holds a lone UTF-16 surrogate is stored with U+FFFD in its place; the
// next sync must bring it with the same id, or it would be added again at every sync.
TEST_F(FeedSyncServiceTest, AnEntryWithALoneSurrogateIsKnownAtTheNextSync)
{
    // 0xD83D is the first half of a surrogate pair with no second half after it. UTF-8 has no
    // valid form for it, so this document is served as raw UTF-16 units. JSON can write the same
    // half as an escape.
    const QString rss = QStringLiteral("<rss version=\"2.0\"><channel><title>T</title><item><title>t</title><guid>x")
        + QChar(char16_t(0xD83D)) + QStringLiteral("</guid></item></channel></rss>");
    LoopbackHttpServer server;
    // The first entry has the lone half in its id. The second has no id, only a url ending in the
    // other kind of half, so its link serves as the key and must survive in the same way.
    server.route("/json", LoopbackResponse::json(R"({"title":"J","items":[{"id":"x\ud83d","title":"t"},)"
                                                 R"({"url":"https://j.example/\udc00","title":"u"}]})"));
    server.route("/utf16", LoopbackResponse::text(FeedTestFixtures::utf16Units(rss), "application/rss+xml"));
    for (const char* path : { "/json", "/utf16" }) {
        SCOPED_TRACE(path);
        QTemporaryDir library;
        ASSERT_TRUE(library.isValid());
        const FeedSubscription feed = subscription(QStringLiteral("F"), server.url(QString::fromLatin1(path)).toString());
        const FeedSyncResult first = service.syncFeed(feed);
        ASSERT_TRUE(first.isSuccess()) << first.errorMessage->toStdString();
        ASSERT_FALSE(first.items.isEmpty());
        ASSERT_TRUE(ReadLibraryStore(library.path()).saveItems(first.items));

        // A second store object reads the items back, so what is compared has been through the
        // library folder and is not the list still held in memory.
        const QList<ReadingItem> stored = ReadLibraryStore(library.path()).loadItems();
        ASSERT_EQ(stored.size(), first.items.size());
        const FeedSyncResult second = service.syncFeed(feed);
        ASSERT_TRUE(second.isSuccess());
        // The key a merge knows an entry by: its guid, which is the link when the feed gives none.
        QSet<QString> storedKeys;
        for (const ReadingItem& item : stored) {
            storedKeys.insert(item.guid.value_or(QString()));
        }
        // Equal counts together with the key check below mean that no entry was dropped or added
        // between the two syncs.
        ASSERT_EQ(second.items.size(), stored.size());
        for (const ReadingItem& item : second.items) {
            EXPECT_TRUE(storedKeys.contains(item.guid.value_or(QString()))) << item.title.toStdString();
        }
    }
}

TEST_F(FeedSyncServiceTest, AddressesWithCharactersToEncodeAreFetched)
{
    // Imported OPML files carry addresses such as "?tags=a|b" as written; they are sent
    // percent-encoded, never refused as invalid.
    LoopbackHttpServer server;
    server.route("/f", LoopbackResponse::text(rssFeed(QStringLiteral("Piped"), 2), "application/rss+xml"));
    // The query is joined on as plain text, so the address reaches syncFeed just as an import
    // would store it, with no earlier encoding by QUrl.
    const QString address = server.url(QStringLiteral("/f")).toString() + QStringLiteral("?tags=a|b&q={x}^");
    const FeedSyncResult result = service.syncFeed(subscription(QStringLiteral("Piped"), address));
    ASSERT_TRUE(result.isSuccess()) << result.errorMessage->toStdString();
    EXPECT_EQ(result.items.size(), 2);
    const auto request = server.lastRequest();
    ASSERT_TRUE(request);
    // The characters |, {, } and ^ become %7C, %7B, %7D and %5E, while ?, = and & keep their
    // meaning as separators. Encoding those too would change which parameters the server sees.
    EXPECT_EQ(request->target, "/f?tags=a%7Cb&q=%7Bx%7D%5E");
}

// --- Many subscriptions ---------------------------------------------------------------------

TEST_F(FeedSyncServiceTest, SyncAllOfNothingIsNothing)
{
    EXPECT_TRUE(service.syncAll({}, 6).isEmpty());
}

TEST_F(FeedSyncServiceTest, ResultsComeInCompletionOrder)
{
    LoopbackHttpServer slow;
    LoopbackHttpServer fast1;
    LoopbackHttpServer fast2;
    // The first feed answers only once the other two have been reported (or after a
    // minute, should they never be), however slow the machine is.
    slow.route("/f", LoopbackResponse::text(rssFeed(QStringLiteral("Slow"), 1)).held());
    fast1.route("/f", LoopbackResponse::text(rssFeed(QStringLiteral("Fast 1"), 1)));
    fast2.route("/f", LoopbackResponse::status(500));
    // Atomic because the sync callback raises it while the releaser thread polls it.
    std::atomic<int> callbacks = 0;
    // Holds back the slow answer until two results have been reported. It needs a thread of its
    // own, since syncAll does not return before the slow feed is done and the test body could not
    // release it.
    std::thread releaser([&] {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (callbacks < 2 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
        }
        slow.releaseHeld();
    });

    const QList<FeedSubscription> feeds = {
        subscription(QString(), slow.url(QStringLiteral("/f")).toString()),
        subscription(QString(), fast1.url(QStringLiteral("/f")).toString()),
        subscription(QString(), fast2.url(QStringLiteral("/f")).toString()),
    };
    // The limit of 6 is above the three feeds, so the slow one takes up a place without blocking
    // the other two. With a limit of 1 it would block them, and only the deadline would end the
    // wait.
    const QList<FeedSyncResult> results
        = service.syncAll(feeds, 6, std::nullopt, [&](const FeedSyncResult&) { ++callbacks; });
    // Joined before the first ASSERT, because a failing ASSERT returns from the test and
    // destroying a std::thread that is still joinable ends the whole program.
    releaser.join();
    ASSERT_EQ(results.size(), 3);
    EXPECT_EQ(callbacks.load(), 3);
    // The slow feed was first in the input and comes last in the output. Results therefore have to
    // be matched to subscriptions by feedID and never by position.
    EXPECT_EQ(results.last().feedID, feeds[0].id);
    EXPECT_EQ(results.last().feedTitle, QStringLiteral("Slow"));
    QSet<QUuid> ids;
    for (const FeedSyncResult& result : results) {
        ids.insert(result.feedID);
        if (result.feedID == feeds[2].id) {
            EXPECT_EQ(*result.errorMessage, QStringLiteral("Server returned HTTP 500."));
        }
    }
    // Three distinct ids among three results mean that no feed was left out or reported twice. The
    // one that failed with HTTP 500 counts as a result too.
    EXPECT_EQ(ids.size(), 3);
}

TEST_F(FeedSyncServiceTest, DuplicatesAreSynchronisedTwice)
{
    LoopbackHttpServer server;
    server.route("/f", LoopbackResponse::text(rssFeed(QStringLiteral("Dup"), 1)));
    const FeedSubscription feed = subscription(QString(), server.url(QStringLiteral("/f")).toString());
    // Nothing is merged by id or address: the same subscription listed twice gives two requests
    // and two results, so a caller who wants one of each must remove duplicates first.
    const QList<FeedSyncResult> results = service.syncAll({ feed, feed }, 6);
    ASSERT_EQ(results.size(), 2);
    EXPECT_EQ(results[0].feedID, feed.id);
    EXPECT_EQ(results[1].feedID, feed.id);
    EXPECT_EQ(server.requestCount("/f"), 2);
}

TEST_F(FeedSyncServiceTest, CancelledSyncStillAnswersForEveryFeed)
{
    LoopbackHttpServer server;
    server.route("/f", LoopbackResponse::text(rssFeed(QStringLiteral("C"), 1)));
    PlimCancellationToken token;
    // Cancelled before the call, so no feed has a chance to start. A result still comes back for
    // each of the two, so the caller can rely on one result per subscription even then.
    token.cancel();
    const QList<FeedSubscription> feeds = { subscription(QString(), server.url(QStringLiteral("/f")).toString()),
                                            subscription(QString(), server.url(QStringLiteral("/f")).toString()) };
    const QList<FeedSyncResult> results = service.syncAll(feeds, 6, token);
    ASSERT_EQ(results.size(), 2);
    // The expected text comes from an error of the same kind, so the test follows the wording and
    // does not repeat it.
    PlimHTTPError cancelled;
    cancelled.kind = PlimHTTPError::Kind::cancelled;
    for (const FeedSyncResult& result : results) {
        EXPECT_FALSE(result.isSuccess());
        EXPECT_EQ(result.errorMessage, cancelled.errorDescription());
    }
    // Nothing was asked of the server.
    EXPECT_EQ(server.connectionCount(), 0);
    EXPECT_EQ(server.requestCount(), 0);
}

// Every feed on its own port, so that no per-host connection limit of the HTTP stack can
// hide a broken bound: the servers count the requests in flight across all of them.
class ConcurrencyProbe {
public:
    explicit ConcurrencyProbe(int feeds)
    {
        for (int i = 0; i < feeds; ++i) {
            auto server = std::make_unique<LoopbackHttpServer>();
            const QByteArray body = rssFeed(QStringLiteral("Feed %1").arg(i), 3);
            // The handler captures this, so the probe must stay at one address and outlive the
            // requests. The body is captured by value because the local variable is gone by the
            // time a request comes in.
            server->route("/feed", [this, body](const LoopbackRequest&) {
                enter();
                // Keeps a request in flight for a while after the gate opens, so one that was
                // started beyond the limit would overlap with the others and show up in the
                // maximum.
                std::this_thread::sleep_for(60ms);
                // The count drops before the answer is sent. The other way round, the pool could
                // see the answer and start the next feed while this one still counted, and a
                // correct pool would seem to exceed its limit.
                leave();
                return LoopbackResponse::text(body, "application/rss+xml");
            });
            subscriptions.append(subscription(QString(), server->url(QStringLiteral("/feed")).toString()));
            servers.push_back(std::move(server));
        }
    }

    // The first `gate` requests wait (up to 60 s: a loaded machine may be slow to start them)
    // until all of them have arrived, so a correct pool reaches exactly its limit; later
    // requests pass straight through.
    int gate = 0;
    // Counts requests that have come in so far and never goes down, unlike inFlight. That is why
    // the gate stays open once reached: with a gate of 3, the fourth request finds 4 >= 3 and does
    // not wait.
    std::atomic<int> arrived { 0 };
    std::atomic<int> inFlight { 0 };
    // The highest value inFlight has reached, which is what the test compares with the expected
    // window.
    std::atomic<int> maxInFlight { 0 };
    QList<FeedSubscription> subscriptions;

private:
    void enter()
    {
        // Raised before waiting at the gate, so requests held there count as in flight.
        const int now = ++inFlight;
        int seen = maxInFlight.load();
        // Raises the maximum without a lock. A failed exchange loads the current value into seen,
        // and the loop ends once that is no lower than now: with now = 3 and seen = 2, if another
        // thread has just stored 4, seen becomes 4 and the 4 stays.
        while (now > seen && !maxInFlight.compare_exchange_weak(seen, now)) {
        }
        // The count changes under the mutex the waiters use. Otherwise a thread that had just
        // found the gate closed could miss the notification before falling asleep.
        std::unique_lock lock(m_mutex);
        ++arrived;
        m_changed.notify_all();
        // The timeout keeps a pool that starts too few requests from hanging the test. The wait
        // then simply ends, and the low maximum makes the comparison fail.
        m_changed.wait_for(lock, 60s, [this] { return arrived >= gate; });
    }
    void leave() { --inFlight; }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    // Declared last and so destroyed first: the handlers use the mutex, the condition variable and
    // the counters, which must still exist while the servers go away.
    std::vector<std::unique_ptr<LoopbackHttpServer>> servers;
};

TEST_F(FeedSyncServiceTest, SyncAllKeepsTheWindowFullButNeverExceedsIt)
{
    struct Case {
        int feeds;
        int maxConcurrent;
        // The limit brought into the range from 1 to the number of feeds: 100 with 7 feeds gives
        // 7, and -4 gives 1.
        int expectedWindow;
    };
    const Case cases[] = {
        { 9, 6, 6 },   // the application's and the tool's limit
        { 7, 3, 3 },
        { 7, 100, 7 }, // a limit above the count starts everything at once
        { 7, 0, 1 },   // 0 or less: one after another
        { 7, -4, 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.feeds << " feeds, limit " << c.maxConcurrent);
        // A new probe for each case starts its counters at 0 and gives the case its own servers.
        ConcurrencyProbe probe(c.feeds);
        // Set before syncAll, because the handlers read it while requests run. It has to equal the
        // window: a higher gate would hold the requests for the full 60 seconds, and a lower one
        // would no longer prove that the window fills up.
        probe.gate = c.expectedWindow;
        const QList<FeedSyncResult> results = service.syncAll(probe.subscriptions, c.maxConcurrent);
        ASSERT_EQ(results.size(), c.feeds);
        for (const FeedSyncResult& result : results) {
            EXPECT_TRUE(result.isSuccess()) << result.errorMessage.value_or(QString()).toStdString();
            EXPECT_EQ(result.items.size(), 3);
        }
        EXPECT_EQ(probe.arrived.load(), c.feeds);
        // Equality checks both sides at once. With 9 feeds and a limit of 6, a result of 7 means
        // the bound was broken and 5 means a place was left empty.
        EXPECT_EQ(probe.maxInFlight.load(), c.expectedWindow);
    }
}
