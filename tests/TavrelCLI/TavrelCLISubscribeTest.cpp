// tavrel subscribe: every feed format, the subscription and its entries stored, and failures
// that leave the library alone.
#include "TavrelCLITestSupport.h"

using namespace TavrelCLITestSupport;

namespace {

// Each test drives the command-line program through `runner` against feeds that `server` hands out
// on the local machine, then reads the stored library back and compares it with what was printed.
// GoogleTest builds a new fixture for each test, so a library starts without subscriptions, while
// inside one test it carries over from command to command. The expected counts therefore depend on
// the order of the runs and on what a test seeded before its first one.
class TavrelCLISubscribe : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The three feed routes differ in format as well as content type. `/page.html` answers
        // with success but holds no feed, and `/broken` answers with status 500; together with an
        // address that has no route they make up the failure cases.
        server.route("/rss.xml", LoopbackResponse::text(fixture(QStringLiteral("rss.xml")), "application/rss+xml"));
        server.route("/atom.xml", LoopbackResponse::text(fixture(QStringLiteral("atom.xml")), "application/atom+xml"));
        server.route("/feed.json", LoopbackResponse::text(fixture(QStringLiteral("feed.json")), "application/feed+json"));
        server.route("/page.html", LoopbackResponse::html(fixture(QStringLiteral("article.html"))));
        server.route("/broken", LoopbackResponse::status(500, "down"));
    }

    // Gives the full address as text, the form the command takes as its argument. The stored
    // subscription is compared with this same string, so a change of spelling on the way into the
    // library shows up.
    QString feedURL(const QString& path) const { return server.url(path).toString(); }

    LoopbackHttpServer server;
    CliRunner runner;
};

// Subscribes to the three feeds one after another in the same library, so each round also checks
// that the earlier feeds and entries are still there.
TEST_F(TavrelCLISubscribe, EveryFeedFormat)
{
    struct Case {
        QString path;
        QString title;
        QStringList entries;
    };
    // The entries stand in the order the feed lists them, because their order in the library is
    // checked and not just their presence. Their number is also the count expected in the printed
    // line: +3, +2 and +2.
    const QList<Case> cases {
        { "/rss.xml", "Harbour Notes", { "Tide tables for May", "New pontoon opens", "Winter storage list" } },
        { "/atom.xml", "Field Journal", { "Swifts return", "Orchids in the meadow" } },
        { "/feed.json", "Workshop Log", { "Restoring the lathe", "A new bench" } },
    };
    // Holds the titles of the whole library and grows with each round: 3 after the first feed, 2 +
    // 3 = 5 after the second, 2 + 5 = 7 after the third.
    QStringList expectedTitles;
    QList<FeedSubscription> expectedFeeds;
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.path.toStdString());
        const CliResult result = runner.run({ "subscribe", feedURL(testCase.path) });
        ASSERT_EQ(result.exitCode, 0) << result.err().toStdString();
        EXPECT_EQ(result.out(), QStringLiteral("Subscribed to \"%1\" (+%2 articles).\n").arg(testCase.title).arg(testCase.entries.size()));
        EXPECT_TRUE(result.err().isEmpty());

        const QList<FeedSubscription> feeds = storedFeeds(runner);
        ASSERT_FALSE(feeds.isEmpty());
        // Subscriptions are appended, so the one just made is the last. Entries go the other way,
        // to the front.
        const FeedSubscription& feed = feeds.last();
        EXPECT_EQ(feed.title, testCase.title);
        EXPECT_EQ(feed.feedURL, feedURL(testCase.path));
        EXPECT_EQ(feed.folder, QStringLiteral("General"));

        // The feed's entries go to the front, in the feed's own order, and belong to it.
        expectedTitles = testCase.entries + expectedTitles;
        const QList<ReadingItem> items = storedItems(runner);
        EXPECT_EQ(titlesOf(items), expectedTitles);
        // The new block sits at indexes 0 up to its own size, so just these items are checked for
        // their feed; the older ones behind them were checked in their own round.
        for (qsizetype i = 0; i < testCase.entries.size(); ++i) {
            EXPECT_EQ(items.at(i).feedID, feed.id);
            EXPECT_EQ(items.at(i).kind, ReadingSourceKind::rssFeed);
            EXPECT_EQ(items.at(i).sourceName, testCase.title);
        }
    }
    EXPECT_EQ(storedFeeds(runner).size(), 3);
    // Subscribing in a library that did not exist before also leaves this marker file beside the
    // data.
    EXPECT_TRUE(QFileInfo::exists(runner.libraryFile(QStringLiteral(".bootstrapped"))));
}

// The options are accepted on either side of the address: here `--folder` comes before it and
// `--json` after it, and further down `--folder` comes last.
TEST_F(TavrelCLISubscribe, FolderOptionAndJsonRecord)
{
    const CliResult result = runner.run({ "subscribe", "--folder", "Outdoors", feedURL("/atom.xml"), "--json" });
    ASSERT_EQ(result.exitCode, 0) << result.out().toStdString();
    ASSERT_TRUE(result.isSingleJsonLine());
    EXPECT_TRUE(result.err().isEmpty());
    const QJsonObject record = result.json();
    // Compares the complete set of keys, so a key added to or dropped from the success record
    // fails here. QJsonObject keeps its keys sorted, hence the alphabetical list.
    EXPECT_EQ(keysOf(record), (QStringList { "feedTitle", "newArticles", "ok", "summary" }));
    EXPECT_EQ(record.value("feedTitle").toString(), QStringLiteral("Field Journal"));
    // Comparing with a QJsonValue checks the type too: the string "2" would not pass as the number
    // 2.
    EXPECT_EQ(record.value("newArticles"), QJsonValue(2));
    EXPECT_EQ(record.value("ok"), QJsonValue(true));
    EXPECT_EQ(record.value("summary").toString(), QStringLiteral("Subscribed to \"Field Journal\" (+2 articles)."));
    // `value(0)` yields a default subscription when the list is empty, so a missing one fails the
    // comparison instead of reading out of range.
    EXPECT_EQ(storedFeeds(runner).value(0).folder, QStringLiteral("Outdoors"));

    // A folder of blanks becomes "General".
    ASSERT_EQ(runner.run({ "subscribe", feedURL("/rss.xml"), "--folder", "  " }).exitCode, 0);
    EXPECT_EQ(storedFeeds(runner).value(1).folder, QStringLiteral("General"));
}

// The library already holds the subscription and one of its three entries, so subscribing again
// has to add two entries and no second subscription.
TEST_F(TavrelCLISubscribe, AgainAttachesFreshEntriesToTheExistingSubscription)
{
    // Title and folder differ on purpose from what the command would set, "Harbour Notes" and
    // "Elsewhere", so that overwriting either one shows in the comparison below.
    FeedSubscription existing = makeFeed(QStringLiteral("My harbour"), server.url("/rss.xml"));
    existing.folder = QStringLiteral("Sea");
    seedFeeds(runner, { existing });
    // The stored title is not the feed's "New pontoon opens", so the entry cannot be recognised by
    // its title; the address and the id are what it can share with the feed's entry. Of 3 entries,
    // 3 - 1 = 2 are left as fresh.
    seedItems(runner, { makeItem(QStringLiteral("Known pontoon"), QStringLiteral("My harbour"), true, 5,
                                 QStringLiteral("https://harbour.example/pontoon"), QStringLiteral("harbour-pontoon")) });

    const CliResult result = runner.run({ "subscribe", feedURL("/rss.xml"), "--folder", "Elsewhere", "--json" });
    ASSERT_EQ(result.exitCode, 0) << result.out().toStdString();
    EXPECT_EQ(result.json().value("newArticles"), QJsonValue(2));

    const QList<FeedSubscription> feeds = storedFeeds(runner);
    ASSERT_EQ(feeds.size(), 1) << "no second subscription";
    EXPECT_EQ(feeds.first(), existing) << "the stored subscription keeps its title and folder";

    const QList<ReadingItem> items = storedItems(runner);
    // The fresh entries go in front in the feed's order, with the known one skipped, and the
    // stored item stays behind them under its old title.
    EXPECT_EQ(titlesOf(items), (QStringList { "Tide tables for May", "Winter storage list", "Known pontoon" }));
    EXPECT_EQ(items.at(0).feedID, existing.id);
    EXPECT_EQ(items.at(1).feedID, existing.id);
    // Stored entries carry the title the subscription has in the library, while the printed line
    // below names the feed by its own title, "Harbour Notes".
    EXPECT_EQ(items.at(0).sourceName, QStringLiteral("My harbour"));

    // Nothing fresh: still success with +0, the library is rewritten unchanged.
    const CliResult again = runner.run({ "subscribe", feedURL("/rss.xml") });
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_EQ(again.out(), QStringLiteral("Subscribed to \"Harbour Notes\" (+0 articles).\n"));
    EXPECT_EQ(storedItems(runner), items);
}

// The stored address is the requested one in capitals. QUrl lowers the scheme and host itself, but
// the path stays `/RSS.XML`, so the subscription is found only if the comparison ignores case in
// the path too.
TEST_F(TavrelCLISubscribe, AddressDifferingInCaseLeavesTheSubscriptionsFileUntouched)
{
    // The subscriptions file as a newer application might have written it, with a field this
    // version does not know: subscribing again must not rewrite (and so strip) it.
    const FeedSubscription existing = makeFeed(QStringLiteral("My harbour"), QUrl(feedURL("/rss.xml").toUpper()));
    // Starting from the store's own encoding leaves the added field as the one thing in the file
    // that the program would not have written.
    const auto encoded = ReadLibraryStore::encodeFeeds({ existing });
    ASSERT_TRUE(encoded.has_value());
    QJsonArray feeds = PlimJSON::parseArray(*encoded).value_or(QJsonArray());
    ASSERT_EQ(feeds.size(), 1);
    QJsonObject first = feeds.at(0).toObject();
    first.insert(QStringLiteral("sortOrder"), 3);
    // `toObject()` returned a copy, so the changed object has to be put back into the array.
    feeds[0] = first;
    const QByteArray original = QJsonDocument(feeds).toJson(QJsonDocument::Indented);
    // No command has run and nothing was seeded yet, so the folder must be made before a file can
    // be opened in it.
    QDir().mkpath(runner.libraryDirectory());
    {
        // The inner scope closes the file, which flushes it, before the library is read back and
        // the command starts.
        QFile file(runner.libraryFile(QStringLiteral("feeds.json")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(original);
    }
    ASSERT_EQ(storedFeeds(runner).size(), 1) << "the extra field must not make the file unreadable";

    const CliResult result = runner.run({ "subscribe", feedURL("/rss.xml") });
    ASSERT_EQ(result.exitCode, 0) << result.err().toStdString();
    // The subscription was known but none of its entries were stored, so all three count as fresh.
    EXPECT_EQ(result.out(), QStringLiteral("Subscribed to \"Harbour Notes\" (+3 articles).\n"));

    QFile file(runner.libraryFile(QStringLiteral("feeds.json")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The bytes are compared, not the parsed subscriptions: decoding would drop the unknown
    // `sortOrder`, and its loss would go unnoticed.
    EXPECT_EQ(file.readAll(), original) << "no subscription added, file not rewritten";
    const QList<ReadingItem> items = storedItems(runner);
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items.at(0).feedID, existing.id);
}

// Tries each failing address as text and as JSON, with one item already stored, and expects
// neither a changed item list nor a new subscriptions file afterwards.
TEST_F(TavrelCLISubscribe, FailuresLeaveTheLibraryAlone)
{
    const ReadingItem keep = makeItem(QStringLiteral("Keep me"), QStringLiteral("Feed"), false, 5, QStringLiteral("https://k.example/1"));
    seedItems(runner, { keep });
    for (const QString& path : { QStringLiteral("/page.html"), QStringLiteral("/broken"), QStringLiteral("/nothing-here") }) {
        SCOPED_TRACE(path.toStdString());
        const CliResult text = runner.run({ "subscribe", feedURL(path) });
        EXPECT_EQ(text.exitCode, 1);
        EXPECT_TRUE(text.out().isEmpty());
        EXPECT_TRUE(text.err().startsWith(QStringLiteral("Error: "))) << text.err().toStdString();
        // Exactly one newline means the error is a single line, however the fetch or the parsing
        // failed.
        EXPECT_EQ(text.err().count(QLatin1Char('\n')), 1);
        const CliResult json = runner.run({ "subscribe", feedURL(path), "--json" });
        EXPECT_EQ(json.exitCode, 1);
        EXPECT_EQ(json.json().value("ok"), QJsonValue(false));
        // `mid(7)` drops the seven characters of "Error: " and `trimmed()` the newline, so "Error:
        // Server returned HTTP 500.\n" must match a summary of "Server returned HTTP 500."
        EXPECT_EQ(json.json().value("summary").toString() , text.err().mid(7).trimmed());
    }
    EXPECT_EQ(runner.run({ "subscribe", feedURL("/broken") }).err(), QStringLiteral("Error: Server returned HTTP 500.\n"));
    EXPECT_EQ(storedItems(runner), QList<ReadingItem> { keep });
    // Nothing seeded a subscription, so the mere existence of this file would mean that a failed
    // run had stored something.
    EXPECT_FALSE(QFileInfo::exists(runner.libraryFile(QStringLiteral("feeds.json"))));
}

// Covers two depths of failure: first only the entries cannot be stored, then nothing can. The
// messages must differ, because in the first case the subscription does remain.
TEST_F(TavrelCLISubscribe, UnwritableLibraryIsReportedNotClaimed)
{
    // The subscription is stored, its entries cannot be: the message says what was kept.
    QDir().mkpath(runner.libraryDirectory());
    const QString itemsPath = runner.libraryFile(QStringLiteral("library-items.json"));
    // Makes the items file a symbolic link into a folder that does not exist. Unlike a missing
    // file, which counts as an empty library, it is reported as unreadable, and it does not rely
    // on file permissions, which root would bypass.
    ASSERT_TRUE(QFile::link(runner.libraryFile(QStringLiteral("gone/items.json")), itemsPath));
    const CliResult result = runner.run({ "subscribe", feedURL("/rss.xml") });
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err(), QStringLiteral("Error: Subscribed to \"Harbour Notes\", but its articles could not be stored "
                                           "in the Tavrel library (%1 cannot be read: No such file or directory).\n")
                                .arg(itemsPath));
    EXPECT_TRUE(result.out().isEmpty());
    EXPECT_EQ(storedFeeds(runner).size(), 1);

    // Nothing can be stored where the library folder should be: nothing was kept.
    QFile::remove(itemsPath);
    QDir(runner.libraryDirectory()).removeRecursively();
    // With an ordinary file at the folder's path, neither the folder nor anything in it can be
    // created, so the command fails before it keeps a subscription.
    QFile occupied(runner.libraryDirectory());
    ASSERT_TRUE(occupied.open(QIODevice::WriteOnly));
    occupied.close();
    const CliResult blocked = runner.run({ "subscribe", feedURL("/rss.xml") });
    EXPECT_EQ(blocked.exitCode, 1);
    EXPECT_TRUE(blocked.err().startsWith(QStringLiteral("Error: Failed to persist feed subscription to Tavrel library (")))
        << blocked.err().toStdString();
}

// A full disk (here a file size limit, which fails the write the same way) while the
// entries are stored: the feed is subscribed, its entries are not, and both the text and
// the JSON record say so with a failure status.
TEST_F(TavrelCLISubscribe, AFailedWriteOfTheEntriesSaysTheSubscriptionWasKept)
{
    // Entries long enough that their file outgrows the limit, which the subscriptions file
    // stays under.
    QByteArray rss = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><rss version=\"2.0\"><channel><title>Long Reads</title>"
                     "<link>https://long.example/</link>";
    // Each description is 2000 × 6 = 12,000 bytes, so the four come to 48,000, against a limit of
    // 16 × 512 = 8,192.
    for (int i = 0; i < 4; ++i) {
        rss += "<item><title>Part " + QByteArray::number(i) + "</title><link>https://long.example/" + QByteArray::number(i)
            + "</link><guid>long-" + QByteArray::number(i) + "</guid><description>"
            + QByteArray("words ").repeated(2000) + "</description></item>";
    }
    rss += "</channel></rss>";
    server.route("/long.xml", LoopbackResponse::text(rss, "application/rss+xml"));
    const QString itemsPath = runner.libraryFile(QStringLiteral("library-items.json"));
    const QString message = QStringLiteral("Subscribed to \"Long Reads\", but its articles could not be stored in the "
                                           "Tavrel library (%1: File too large).").arg(itemsPath);
    // The shell takes the first argument after the script as `$0`, here the program's path, and
    // the rest as `$@`. The limit set in the shell survives `exec`, and since the program replaces
    // the shell, the exit status seen is its own.
    const auto limited = [&](const QStringList& arguments) {
        // 16 blocks of 512 bytes: the subscriptions file fits, the entries do not.
        return runner.runProgram(QStringLiteral("/bin/sh"),
                                 QStringList { QStringLiteral("-c"), QStringLiteral("ulimit -f 16; exec \"$0\" \"$@\""),
                                               CliRunner::programPath() }
                                     + arguments);
    };
    const CliResult text = limited({ "subscribe", feedURL("/long.xml") });
    // Writing past a file size limit raises SIGXFSZ, which by default ends the process. The
    // program has to get the write error instead, or it could not print its message.
    EXPECT_FALSE(text.crashed);
    EXPECT_EQ(text.exitCode, 1);
    EXPECT_TRUE(text.out().isEmpty());
    EXPECT_EQ(text.err(), QStringLiteral("Error: ") + message + QLatin1Char('\n'));
    const QList<FeedSubscription> feeds = storedFeeds(runner);
    ASSERT_EQ(feeds.size(), 1) << "the subscription was kept";
    EXPECT_EQ(feeds.first().title, QStringLiteral("Long Reads"));
    // No part of the failed write may be left under the final name, where the next run would read
    // it.
    EXPECT_FALSE(QFileInfo::exists(itemsPath)) << "no entry was stored";

    // The same in JSON (the feed is subscribed already now): one record that is not "ok".
    const CliResult json = limited({ "subscribe", feedURL("/long.xml"), "--json" });
    EXPECT_EQ(json.exitCode, 1);
    ASSERT_TRUE(json.isSingleJsonLine()) << json.out().toStdString();
    const QJsonObject record = json.json();
    EXPECT_EQ(record.value("ok"), QJsonValue(false));
    // The failure record carries `subscribed` beside a false `ok`, so a script can tell that the
    // feed was kept although the command failed.
    EXPECT_EQ(record.value("subscribed"), QJsonValue(true));
    EXPECT_EQ(record.value("feedTitle").toString(), QStringLiteral("Long Reads"));
    EXPECT_EQ(record.value("newArticles"), QJsonValue(0));
    EXPECT_EQ(record.value("error").toString(), message);
    EXPECT_EQ(record.value("summary").toString(), message);
    EXPECT_EQ(storedFeeds(runner).size(), 1);

    // Without the limit the entries arrive.
    const CliResult free = runner.run({ "subscribe", feedURL("/long.xml") });
    EXPECT_EQ(free.exitCode, 0) << free.err().toStdString();
    // Both limited runs stored no entries, so all four are still fresh although the subscription
    // has existed since the first.
    EXPECT_EQ(free.out(), QStringLiteral("Subscribed to \"Long Reads\" (+4 articles).\n"));
}

// Scripts read the summary: " (+N articles)." for every N, one included, in text and JSON.
TEST_F(TavrelCLISubscribe, SummaryCountsArticlesTheSameWayForEveryNumber)
{
    // Builds a feed titled "Count N" with N entries. N is also part of each id and link, for
    // example `count-2-0` and `count-2-1`, so the entries of one feed cannot be taken for those of
    // another.
    const auto feedOf = [](int entries) {
        QByteArray rss = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Count "
            + QByteArray::number(entries) + "</title>";
        for (int i = 0; i < entries; ++i) {
            rss += "<item><title>E" + QByteArray::number(i) + "</title><guid>count-" + QByteArray::number(entries) + "-"
                + QByteArray::number(i) + "</guid><link>https://count.example/" + QByteArray::number(entries) + "/"
                + QByteArray::number(i) + "</link><description>Entry text.</description></item>";
        }
        return rss + "</channel></rss>";
    };
    for (const int entries : { 1, 2, 0 }) {
        SCOPED_TRACE(entries);
        const QString path = QStringLiteral("/count-%1.xml").arg(entries);
        server.route(path.toUtf8(), LoopbackResponse::text(feedOf(entries), "application/rss+xml"));
        // `arg` replaces both places marked %1, so 2 gives `Subscribed to "Count 2" (+2
        // articles).`
        const QString summary = QStringLiteral("Subscribed to \"Count %1\" (+%1 articles).").arg(entries);
        const CliResult text = runner.run({ "subscribe", feedURL(path) });
        EXPECT_EQ(text.exitCode, 0) << text.err().toStdString();
        EXPECT_EQ(text.out(), summary + QLatin1Char('\n'));
        // Again, in JSON: nothing is fresh now.
        const CliResult json = runner.run({ "subscribe", feedURL(path), "--json" });
        EXPECT_EQ(json.json().value("summary").toString(), QStringLiteral("Subscribed to \"Count %1\" (+0 articles).").arg(entries));
    }
    // A fresh single entry in JSON too.
    server.route("/one-more.xml", LoopbackResponse::text(feedOf(1).replace("count-1-0", "count-1-new"), "application/rss+xml"));
    const CliResult json = runner.run({ "subscribe", feedURL("/one-more.xml"), "--json" });
    EXPECT_EQ(json.json().value("newArticles"), QJsonValue(1));
    EXPECT_EQ(json.json().value("summary").toString(), QStringLiteral("Subscribed to \"Count 1\" (+1 articles)."));
}

// A feed whose title is a megabyte long is named as the reading window names it: cut after
// its first thousand characters, with an ellipsis (the subscription keeps the whole title).
TEST_F(TavrelCLISubscribe, AHugeTitleIsCutAsTheWindowCutsIt)
{
    // 1 << 20 is 1,048,576 characters.
    const QByteArray title(1 << 20, 'x');
    server.route("/huge.xml", LoopbackResponse::text("<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>" + title
                                                         + "</title><item><title>Only</title><guid>huge-1</guid>"
                                                           "<link>https://huge.example/1</link><description>Text."
                                                           "</description></item></channel></rss>",
                                                     "application/rss+xml"));
    const QString shown = PlimTextUtils::cappedText(QString::fromLatin1(title), shownTitleCharacterLimit);
    // Pins the result to a literal 1000 characters and the ellipsis; without this, a changed limit
    // would change the expected and the printed title alike and pass.
    ASSERT_EQ(shown, QString(1000, QLatin1Char('x')) + QChar(0x2026));
    const CliResult text = runner.run({ "subscribe", feedURL("/huge.xml") });
    EXPECT_EQ(text.exitCode, 0) << text.err().toStdString();
    EXPECT_EQ(text.out(), QStringLiteral("Subscribed to \"") + shown + QStringLiteral("\" (+1 articles).\n"));

    // Serves the same address again without its entry, so the second run finds the subscription
    // and reports +0.
    server.route("/huge.xml", LoopbackResponse::text("<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>" + title
                                                         + "</title></channel></rss>",
                                                     "application/rss+xml"));
    const CliResult json = runner.run({ "subscribe", feedURL("/huge.xml"), "--json" });
    EXPECT_EQ(json.exitCode, 0);
    // The cut title occurs twice, in `feedTitle` and in `summary`, at about 1,000 bytes each. The
    // bound leaves room for both and fails if the whole title gets in anywhere.
    EXPECT_LT(json.stdoutBytes.size(), 4000);
    EXPECT_EQ(json.json().value("feedTitle").toString(), shown);
    EXPECT_EQ(json.json().value("summary").toString(), QStringLiteral("Subscribed to \"") + shown + QStringLiteral("\" (+0 articles)."));
    ASSERT_EQ(storedFeeds(runner).size(), 1);
    // Only the output is cut: the stored title still has its full length, also after the second
    // run.
    EXPECT_EQ(storedFeeds(runner).first().title.size(), title.size());
}

} // namespace
