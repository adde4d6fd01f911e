// Addresses longer than the window takes: refused by the tool before any request.
#include "TavrelCLITestSupport.h"

using namespace TavrelCLITestSupport;

namespace {

// Addresses longer than the window takes (32,767 characters, encoded as they are requested
// and stored): refused in the window's words before any request, by save, subscribe and from
// the clipboard, with nothing stored

const QString longPageSentence = QStringLiteral(
    "The page address is longer than 32,767 characters, the most Tavrel takes. Nothing was saved.");
// Pages and feeds have their own sentences, compared whole, so save and subscribe cannot swap them
// unnoticed.
const QString longFeedSentence = QStringLiteral(
    "The feed address is longer than 32,767 characters, the most Tavrel takes. Nothing was subscribed.");

// `server`'s address for `path` with the start of a query.
QString queryStart(const LoopbackHttpServer& server, const char* path)
{
    // The server's address includes its port, so the length of this start is measured when needed
    // and not assumed.
    return server.url(QString::fromLatin1(path)).toString() + QStringLiteral("?q=");
}

// `server`'s address for `path` with a query that makes it `length` characters long.
QString addressOfLength(const LoopbackHttpServer& server, const char* path, qsizetype length)
{
    // `length` counts the whole address, scheme and host included, and must not be less than the
    // start. With a start of 30 characters, a length of 32,768 adds 32,738 times "a".
    const QString start = queryStart(server, path);
    return start + QString(length - start.size(), QLatin1Char('a'));
}

TEST(TavrelCLILongAddress, RefusedBeforeAnyRequestAndTheLongestTakenWhole)
{
    LoopbackHttpServer server;
    // Both paths would answer properly if asked, so a request count of 0 later means that the
    // address was refused, not that the server had nothing to give.
    server.route("/bees", LoopbackResponse::html(fixture(QStringLiteral("article.html"))));
    server.route("/rss.xml", LoopbackResponse::text(fixture(QStringLiteral("rss.xml")), "application/rss+xml"));
    CliRunner runner;

    // A bare host gets "https://" in front, which takes it past the longest.
    const QString bareHost = addressOfLength(server, "/bees", 32767 + 7).mid(7);
    ASSERT_EQ(bareHost.size(), 32767);
    struct Case {
        const char* name;
        QStringList arguments;
        QString sentence;
    };
    // 32,768 marks the exact limit; 40,000 is well past it. The rows with a title or a folder show
    // that an option before the address does not get round the check.
    QList<Case> cases {
        { "save", { "save", addressOfLength(server, "/bees", 40000) }, longPageSentence },
        { "save with a title", { "save", "--title", "Bees", addressOfLength(server, "/bees", 40000) }, longPageSentence },
        { "save, one past the longest", { "save", addressOfLength(server, "/bees", 32768) }, longPageSentence },
        { "save, a bare host", { "save", bareHost }, longPageSentence },
        { "subscribe", { "subscribe", addressOfLength(server, "/rss.xml", 40000) }, longFeedSentence },
        { "subscribe to a folder", { "subscribe", "--folder", "Long", addressOfLength(server, "/rss.xml", 40000) },
          longFeedSentence },
        { "subscribe, a bare host", { "subscribe", bareHost }, longFeedSentence },
    };
    // No longer than the longest as typed, past it once encoded.
    for (const auto& [name, address] : EncodedAddressCases::longerOnceEncoded(queryStart(server, "/bees")))
        cases.append({ name, { "save", address }, longPageSentence });
    // The encoded cases are built again from the feed's own path, as the room left for the query
    // depends on the length of the start.
    for (const auto& [name, address] : EncodedAddressCases::longerOnceEncoded(queryStart(server, "/rss.xml")))
        cases.append({ name, { "subscribe", address }, longFeedSentence });
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        expectUsageError(runner.run(test.arguments), test.sentence);
        // Each address is refused a second time with "--json" at the end, with the same sentence
        // and exit code 2.
        expectJsonError(runner.run(test.arguments + QStringList { "--json" }), test.sentence, 2);
    }
    // These settings stay with the runner for the runs that follow. The Turkish sentences group
    // the digits with a dot, 32.767, where the English ones have a comma.
    runner.setEnvironment(QStringLiteral("LANGUAGE"), QStringLiteral("tr"));
    runner.setEnvironment(QStringLiteral("LC_ALL"), QStringLiteral("tr_TR.UTF-8"));
    expectUsageError(runner.run({ "save", addressOfLength(server, "/bees", 40000) }),
                     QStringLiteral("Sayfa adresi 32.767 karakterden uzun; Tavrel en çok bu kadarını alır. Hiçbir şey kaydedilmedi."));
    expectUsageError(runner.run({ "subscribe", addressOfLength(server, "/rss.xml", 40000) }),
                     QStringLiteral("Besleme adresi 32.767 karakterden uzun; Tavrel en çok bu kadarını alır. Hiçbir beslemeye "
                                    "abone olunmadı."));
    // Puts the runner back to English, so the runs below do not go on in Turkish.
    runner.setEnvironment(QStringLiteral("LANGUAGE"), QStringLiteral("en"));
    runner.setEnvironment(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));

    // Has to come before the accepted addresses below, which do reach the server. It covers every
    // refusal above, the Turkish ones included.
    EXPECT_EQ(server.requestCount(), 0);
    for (const char* file : { "library-items.json", "feeds.json" }) {
        EXPECT_FALSE(QFileInfo::exists(runner.libraryFile(QString::fromLatin1(file)))) << file;
    }

    // At the longest, both are taken, and requested and stored whole; so are they when an
    // "é" takes them there once encoded.
    const QString longestPage = addressOfLength(server, "/bees", 32767);
    // "é" is one character as typed but six as "%C3%A9", so this address is shorter than the limit
    // until it is encoded.
    const QString longestPageEncoded = EncodedAddressCases::longestOnceEncoded(queryStart(server, "/bees"));
    for (const QString& page : { longestPage, longestPageEncoded }) {
        const CliResult saved = runner.run({ "save", page });
        // The comparisons below expect all four addresses to be stored, so a refusal ends the test
        // here with the tool's own error.
        ASSERT_EQ(saved.exitCode, 0) << saved.err().toStdString();
    }
    const QString longestFeed = addressOfLength(server, "/rss.xml", 32767);
    const QString longestFeedEncoded = EncodedAddressCases::longestOnceEncoded(queryStart(server, "/rss.xml"));
    for (const QString& feed : { longestFeed, longestFeedEncoded }) {
        const CliResult subscribed = runner.run({ "subscribe", feed });
        ASSERT_EQ(subscribed.exitCode, 0) << subscribed.err().toStdString();
    }
    // Gives the form that is requested and stored: "é" becomes "%C3%A9", while an address filled
    // with "a" comes out unchanged.
    const auto encoded = [](const QString& address) { return QUrl(address).toString(QUrl::FullyEncoded); };
    // A request's target begins with "/", so the origin must end before the path; joining the two
    // then gives a full address to compare.
    const QString origin = server.url(QStringLiteral("/")).toString(QUrl::RemovePath);
    QStringList targets;
    for (const LoopbackRequest& request : server.requests())
        targets << origin + QString::fromLatin1(request.target);
    QStringList pages;
    // Only saved web pages are collected, so stored items of another kind do not disturb the
    // comparison.
    for (const ReadingItem& item : storedItems(runner))
        if (item.kind == ReadingSourceKind::webArticle)
            pages << item.url.value_or(QString());
    QStringList feeds;
    for (const FeedSubscription& feed : storedFeeds(runner))
        feeds << feed.feedURL;
    // Sorting both sides leaves the order of storage out of the check. The list is taken by value
    // because sort() works in place.
    const auto sorted = [](QStringList list) {
        list.sort();
        return list;
    };
    // Looks for each address among the requests without forbidding others. A failure prints just
    // the first 100 characters, not all 32,767.
    for (const QString& address : { longestPage, longestPageEncoded, longestFeed, longestFeedEncoded })
        EXPECT_TRUE(targets.contains(encoded(address))) << address.left(100).toStdString();
    // Unlike the requests, the stored lists must match exactly, so a shortened, repeated or extra
    // address fails here.
    EXPECT_EQ(sorted(pages), sorted({ longestPage, encoded(longestPageEncoded) }));
    EXPECT_EQ(sorted(feeds), sorted({ longestFeed, encoded(longestFeedEncoded) }));
}

TEST_F(TavrelCLIX11Clipboard, RefusesALongAddress)
{
    // Two plain addresses, one well past the limit and one just past it, are joined by those that
    // become too long only when encoded.
    QList<EncodedAddressCases::Case> addresses { { "40,000 characters", addressOfLength(server, "/bees", 40000) },
                                                 { "32,768 characters", addressOfLength(server, "/bees", 32768) } };
    addresses += EncodedAddressCases::longerOnceEncoded(queryStart(server, "/bees"));
    for (const auto& [name, address] : addresses) {
        SCOPED_TRACE(name);
        // On X11 the program that owns the clipboard supplies its text, so without such an owner
        // there is nothing to read, and the test is skipped, not failed.
        if (!display.setClipboard(address)) {
            SKIP_MISSING_SERVICE() << "needs xclip to own the clipboard (xclip): " << display.lastError().toStdString();
        }
        // An address from the clipboard meets the same limit and the same sentence as a typed one,
        // in text and in JSON.
        expectUsageError(runner.run({ "save", "--clipboard" }), longPageSentence);
        expectJsonError(runner.run({ "save", "--clipboard", "--json" }), longPageSentence, 2);
    }
    // Checked once after the loop: none of the addresses led to a request or created the items
    // file.
    EXPECT_EQ(server.requestCount(), 0);
    EXPECT_FALSE(QFileInfo::exists(runner.libraryFile(QStringLiteral("library-items.json"))));
}

} // namespace
