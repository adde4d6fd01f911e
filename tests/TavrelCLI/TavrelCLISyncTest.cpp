// tavrel sync: every subscribed feed fetched and its new entries stored, one failing feed
// alone, nothing written when nothing is new.
#include "TavrelCLITestSupport.h"

using namespace TavrelCLITestSupport;

namespace {

// The fixture fills a library with three subscriptions and one known item, and each test runs the
// sync command on it, some after replacing a seeded file or list. The tests then compare the
// printed counts and the stored items with what the served feeds hold. The expected numbers follow
// from the seeds: the first feed has three entries, one of them known, the second fails and the
// third has two, so a first sync adds 2 + 0 + 2 = 4.
class TavrelCLISync : public ::testing::Test {
protected:
    void SetUp() override
    {
        server.route("/rss.xml", LoopbackResponse::text(fixture(QStringLiteral("rss.xml")), "application/rss+xml"));
        server.route("/atom.xml", LoopbackResponse::text(fixture(QStringLiteral("atom.xml")), "application/atom+xml"));
        server.route("/feed.json", LoopbackResponse::text(fixture(QStringLiteral("feed.json")), "application/feed+json"));
        server.route("/broken", LoopbackResponse::status(503, "down"));
        // The first feed answers last, so completion order differs from library order.
        LoopbackResponse slow = LoopbackResponse::text(fixture(QStringLiteral("rss.xml")), "application/rss+xml");
        server.route("/slow-rss.xml", slow.withDelay(std::chrono::milliseconds(400)));
        // The titles differ from the feeds' own, "Harbour" against "Harbour Notes", so the source
        // name of a new item shows which of the two was used.
        rss = makeFeed(QStringLiteral("Harbour"), server.url("/slow-rss.xml"));
        broken = makeFeed(QStringLiteral("Broken Feed"), server.url("/broken"));
        atom = makeFeed(QStringLiteral("Field"), server.url("/atom.xml"));
        // This order is the library order, which decides where each feed's block of new entries
        // lands.
        seedFeeds(runner, { rss, broken, atom });
        // Shares its address and id with one entry of the first feed but not its title, and is
        // marked read, so a duplicate or a reset state would show.
        known = makeItem(QStringLiteral("Known pontoon"), QStringLiteral("Harbour"), true, 5,
                         QStringLiteral("https://harbour.example/pontoon"), QStringLiteral("harbour-pontoon"));
        seedItems(runner, { known });
    }

    LoopbackHttpServer server;
    CliRunner runner;
    // Kept as seeded, so that tests can compare stored ids and whole items with them.
    FeedSubscription rss, broken, atom;
    ReadingItem known;
};

// One feed answers with an error and another answers late; neither may change the order of the
// result or keep the remaining feeds from being stored.
TEST_F(TavrelCLISync, SeveralFeedsOneFailing)
{
    const QByteArray feedsBefore = [&] {
        QFile file(runner.libraryFile(QStringLiteral("feeds.json")));
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }();

    const CliResult result = runner.run({ "sync" });
    ASSERT_EQ(result.exitCode, 0) << result.err().toStdString();
    // The feed count includes the one that failed, and the command still ends with status 0; the
    // failure appears only as a warning on standard error.
    EXPECT_EQ(result.out(), QStringLiteral("Synced 3 feed(s): +4 new article(s).\n"));
    EXPECT_EQ(result.err(), QStringLiteral("Warning: could not sync \"Broken Feed\": Server returned HTTP 503.\n"));

    // Each feed's new entries as one block in the feed's order, feeds in library order.
    const QList<ReadingItem> items = storedItems(runner);
    // The delayed feed still comes first. If blocks were added as the answers arrive, "Swifts
    // return" would lead the list.
    EXPECT_EQ(titlesOf(items), (QStringList { "Tide tables for May", "Winter storage list", "Swifts return",
                                              "Orchids in the meadow", "Known pontoon" }));
    EXPECT_EQ(items.at(0).feedID, rss.id);
    EXPECT_EQ(items.at(0).sourceName, QStringLiteral("Harbour"));
    EXPECT_EQ(items.at(2).feedID, atom.id);
    EXPECT_EQ(items.at(4), known);

    QFile feedsAfter(runner.libraryFile(QStringLiteral("feeds.json")));
    ASSERT_TRUE(feedsAfter.open(QIODevice::ReadOnly));
    EXPECT_EQ(feedsAfter.readAll(), feedsBefore) << "sync leaves the subscriptions file alone";
}

// The first run stores the new entries and the second finds none, which must leave the items file
// unwritten and not merely equal.
TEST_F(TavrelCLISync, JsonRecordAndNothingNewWritesNothing)
{
    const CliResult first = runner.run({ "sync", "--json" });
    ASSERT_EQ(first.exitCode, 0);
    EXPECT_TRUE(first.err().isEmpty()) << "JSON mode keeps standard error clean";
    ASSERT_TRUE(first.isSingleJsonLine());
    const QJsonObject record = first.json();
    EXPECT_EQ(keysOf(record), (QStringList { "feedsFailed", "feedsSynced", "newArticles", "ok", "summary" }));
    EXPECT_EQ(record.value("feedsSynced"), QJsonValue(3));
    EXPECT_EQ(record.value("newArticles"), QJsonValue(4));
    // With standard error empty, this count is the only sign in the output that a feed failed;
    // `ok` stays true.
    EXPECT_EQ(record.value("feedsFailed"), QJsonValue(1));
    EXPECT_EQ(record.value("ok"), QJsonValue(true));
    EXPECT_EQ(record.value("summary").toString(), QStringLiteral("Synced 3 feed(s): +4 new article(s)."));

    const QString itemsPath = runner.libraryFile(QStringLiteral("library-items.json"));
    const QDateTime written = QFileInfo(itemsPath).lastModified();
    const QByteArray content = [&] {
        QFile file(itemsPath);
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }();
    // Gives a rewrite a later modification time. Without the pause it could fall on the same
    // timestamp and go unnoticed.
    QThread::msleep(20);
    const CliResult second = runner.run({ "sync" });
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_EQ(second.out(), QStringLiteral("Synced 3 feed(s): +0 new article(s).\n"));
    // The time is what proves this, because writing the same entries again could produce identical
    // bytes.
    EXPECT_EQ(QFileInfo(itemsPath).lastModified(), written) << "nothing new, nothing written";
    QFile file(itemsPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), content);
}

// Two subscriptions serve the same three entries, and the mirror can answer well before the
// delayed original. One entry is known, so 2 are added, not 4.
TEST_F(TavrelCLISync, AnEntryDeliveredByTwoFeedsIsAddedOnce)
{
    FeedSubscription mirror = makeFeed(QStringLiteral("Harbour mirror"), server.url("/rss.xml"));
    // Replaces the fixture's subscriptions, as the count of 2 feeds below shows; the known item
    // stays in the library.
    seedFeeds(runner, { rss, mirror });
    const CliResult result = runner.run({ "sync" });
    ASSERT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out(), QStringLiteral("Synced 2 feed(s): +2 new article(s).\n"));
    EXPECT_EQ(storedItems(runner).size(), 3);
}

// An entry id stored with an escaped lone surrogate (written by another program, or before
// the writer replaced them) reads as the feed's own id reads, U+FFFD in its place: the
// entry is known, not added again as an unread copy, and keeps its star and read state.
TEST_F(TavrelCLISync, AStoredIdWithAnEscapedLoneSurrogateIsTheFeedsId)
{
    server.route("/lone.json", LoopbackResponse::json(R"({"version":"https://jsonfeed.org/version/1.1","title":"Lone",)"
                                                      R"("items":[{"id":"post-1-\ud83d","title":"First post"}]})"));
    const FeedSubscription lone = makeFeed(QStringLiteral("Lone"), server.url("/lone.json"));
    seedFeeds(runner, { lone });
    // There is no address, so the id has to identify the entry. It is given the way the feed's id
    // reads, with U+FFFD in place of the half pair.
    ReadingItem entry = makeItem(QStringLiteral("First post"), QStringLiteral("Lone"), true, 1, std::nullopt,
                                 QStringLiteral("post-1-") + QChar(0xFFFD));
    entry.feedID = lone.id;
    entry.isStarred = true;
    seedItems(runner, { entry });
    const QString itemsPath = runner.libraryFile(QStringLiteral("library-items.json"));
    QFile file(itemsPath);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray content = file.readAll();
    // Makes sure the text to be replaced is there; otherwise the replacement would do nothing and
    // the test would pass without an escape in the file.
    ASSERT_TRUE(content.contains("\"post-1-\xEF\xBF\xBD\""));
    // Puts the six characters of the escape in place of the three UTF-8 bytes of U+FFFD.
    content.replace("\"post-1-\xEF\xBF\xBD\"", "\"post-1-\\ud83d\"");
    // Empties the file first, so that the write replaces the content instead of following what was
    // just read.
    ASSERT_TRUE(file.resize(0));
    ASSERT_EQ(file.write(content), content.size());
    file.close();

    const CliResult result = runner.run({ "sync" });
    ASSERT_EQ(result.exitCode, 0) << result.err().toStdString();
    EXPECT_EQ(result.out(), QStringLiteral("Synced 1 feed(s): +0 new article(s).\n"));
    const QList<ReadingItem> items = storedItems(runner);
    ASSERT_EQ(items.size(), 1);
    // The same record must survive with its marks; a copy added by the sync would have another id.
    EXPECT_EQ(items[0].id, entry.id);
    EXPECT_TRUE(items[0].isStarred);
    EXPECT_TRUE(items[0].isRead);
    EXPECT_EQ(items[0].guid, entry.guid);
}

// Does without the fixture, which would seed subscriptions. Having none is a success, and it must
// not even create the library folder.
TEST(TavrelCLISyncEmpty, NoFeedsConfigured)
{
    CliRunner runner;
    const CliResult text = runner.run({ "sync" });
    EXPECT_EQ(text.exitCode, 0);
    EXPECT_EQ(text.out(), QStringLiteral("No RSS/Atom feeds configured in Tavrel.\n"));
    const CliResult json = runner.run({ "sync", "--json" });
    EXPECT_EQ(json.exitCode, 0);
    // Compares the exact bytes of the record: sorted keys, the same set as after a real sync, and
    // the slash written as `\/`, which JSON reads as a plain slash.
    EXPECT_EQ(json.out(), QStringLiteral("{\"feedsFailed\":0,\"feedsSynced\":0,\"newArticles\":0,\"ok\":true,"
                                         "\"summary\":\"No RSS\\/Atom feeds configured in Tavrel.\"}\n"));
    EXPECT_FALSE(QFileInfo::exists(runner.libraryDirectory())) << "nothing written";
}

// A missing subscriptions file means there are none and ends with status 0, so a damaged one must
// be told apart from it and fail.
TEST_F(TavrelCLISync, DamagedSubscriptionsAreReportedNotTakenForNone)
{
    const QString feedsPath = runner.libraryFile(QStringLiteral("feeds.json"));
    QFile::remove(feedsPath);
    QFile file(feedsPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Stands for a file that kept its length but lost its content: 4096 zero bytes.
    file.write(QByteArray(4096, '\0'));
    file.close();

    const QString message = QStringLiteral("The library file %1 is damaged (does not begin with \"[\"); it will be set "
                                           "aside at the next change.").arg(feedsPath);
    const CliResult text = runner.run({ "sync" });
    EXPECT_EQ(text.exitCode, 1);
    EXPECT_TRUE(text.out().isEmpty()) << text.out().toStdString();
    EXPECT_EQ(text.err(), QStringLiteral("Error: ") + message + QLatin1Char('\n'));
    expectJsonError(runner.run({ "sync", "--json" }), message, 1);
    // The command gives up before it fetches anything.
    EXPECT_EQ(server.requestCount(), 0);
    EXPECT_EQ(QFileInfo(feedsPath).size(), 4096) << "sync does not touch the subscriptions";
}

TEST_F(TavrelCLISync, AnEntityBombFailsAloneAndOthersKeepTheirEntries)
{
    // About 1 MB declaring one 4,000-character entity and using it 250,000 times: a billion
    // characters once expanded.
    QByteArray bomb = "<?xml version=\"1.0\"?>\n<!DOCTYPE rss [<!ENTITY e \"" + QByteArray(4000, 'A')
        + "\">]>\n<rss version=\"2.0\"><channel><title>Bomb</title><item><title>t</title><guid>g</guid><description>";
    // Each use takes three bytes, so 250,000 of them add 750,000 bytes to the download, yet stand
    // for 250,000 × 4,000 characters.
    for (int i = 0; i < 250000; ++i) {
        bomb += "&e;";
    }
    bomb += "</description></item></channel></rss>\n";
    server.route("/bomb.xml", LoopbackResponse::text(bomb, "application/rss+xml"));
    const FeedSubscription hostile = makeFeed(QStringLiteral("Hostile"), server.url("/bomb.xml"));
    // The failing feed comes first, so the entries of the second show that the sync went on after
    // it.
    seedFeeds(runner, { hostile, atom });

    const CliResult result = runner.run({ "sync" });
    ASSERT_EQ(result.exitCode, 0) << result.err().toStdString();
    EXPECT_EQ(result.out(), QStringLiteral("Synced 2 feed(s): +2 new article(s).\n"));
    EXPECT_TRUE(result.err().startsWith(QStringLiteral("Warning: could not sync \"Hostile\": ")))
        << result.err().toStdString();
    EXPECT_TRUE(result.err().contains(QStringLiteral("entities expand to more than"))) << result.err().toStdString();
    EXPECT_EQ(result.err().count(QLatin1Char('\n')), 1);
    EXPECT_EQ(titlesOf(storedItems(runner)), (QStringList { "Swifts return", "Orchids in the meadow", "Known pontoon" }));

    // With a single feed there is nothing else to store, so what is a warning in a sync is an
    // error with status 1 here.
    const CliResult subscribe = runner.run({ "subscribe", server.url("/bomb.xml").toString(), "--json" });
    EXPECT_EQ(subscribe.exitCode, 1);
    EXPECT_TRUE(subscribe.json().value("error").toString().contains(QStringLiteral("entities expand to more than")))
        << subscribe.out().toStdString();
}

TEST_F(TavrelCLISync, UnwritableLibraryIsReportedNotClaimed)
{
    const QString itemsPath = runner.libraryFile(QStringLiteral("library-items.json"));
    // The fixture seeded this file, and a link cannot be created while its name is taken.
    QFile::remove(itemsPath);
    ASSERT_TRUE(QFile::link(runner.libraryFile(QStringLiteral("gone/items.json")), itemsPath));
    // The subscriptions can still be read; only the items file is out of reach. That fails the
    // whole command, unlike a single feed that cannot be fetched.
    const CliResult result = runner.run({ "sync", "--json" });
    expectJsonError(result, QStringLiteral("Failed to persist synced articles to Tavrel library (%1 cannot be read: No "
                                           "such file or directory).").arg(itemsPath), 1);
}

} // namespace
