// End-to-end tests of tavrel-cli: every case runs the built program in a private home
// (its own XDG_DATA_HOME) and looks at its exit status, its two output streams and the
// library files it leaves behind. Network cases talk to a loopback server of the test.
#include "CliRunner.h"
#include "EncodedAddressCases.h"
#include "LeftLocks.h"
#include "LoopbackHttpServer.h"
#include "MissingService.h"
#include "ProcessIo.h"
#include "RefusingPort.h"
#include "SuiteTestHelpers.h"
#include "TestEnvironment.h"
#include "VirtualDisplay.h"
#include "WaylandCompositor.h"

#include "PlimDistributedCenter.h"
#include "PlimJSON.h"
#include "PlimTextUtils.h"
#include "ReadLibraryStore.h"
#include "ReadingItem.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLockFile>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <ostream>

// Readable failure messages for Qt strings.
inline void PrintTo(const QString& text, std::ostream* stream)
{
    *stream << '"' << text.toStdString() << '"';
}

namespace {

// The tool's help text in full. It is compared with the whole of standard output, so a changed
// word, space or line break in the tool's help must be repeated here. The em dash is written as an
// escape, which keeps it independent of the encoding of this source.
const QString usage = QStringLiteral(
    "Tavrel CLI (tavrel) \u2014 Headless Read-Later Archiver & RSS CLI\n"
    "\n"
    "USAGE:\n"
    "  tavrel save <url> [--title <title>] [--json]\n"
    "  tavrel save --clipboard [--json]\n"
    "  tavrel subscribe <feed-url> [--folder <name>] [--json]\n"
    "  tavrel sync [--json]\n"
    "  tavrel list [--unread] [--limit <N>] [--json]\n"
    "  tavrel --version\n");

// Reads one fixture file whole. TAVREL_TEST_DATA_DIR has to be a string literal, because it is
// joined to the folder name at compile time. A file that cannot be opened is recorded as a failure
// and gives empty bytes, so the caller continues with an empty body and may report follow-on
// failures; the first message then names the cause.
QByteArray fixture(const QString& name)
{
    QFile file(QStringLiteral(TAVREL_TEST_DATA_DIR "/TavrelCLI/") + name);
    if (!file.open(QIODevice::ReadOnly)) {
        // ADD_FAILURE and not FAIL: FAIL returns without a value, which does not compile in a
        // function returning QByteArray.
        ADD_FAILURE() << "missing fixture " << name.toStdString();
        return {};
    }
    return file.readAll();
}

// Comparing the complete key list catches an additional key as well as a missing one. The expected
// list must be written in alphabetical order, as in "error", "ok", "summary".
QStringList keysOf(const QJsonObject& object)
{
    return object.keys(); // QJsonObject keeps its keys sorted
}

// Builds a stored article with a random id and feed kind. Tests that need a web page change the
// kind afterwards, and those that need the article to belong to a subscription set feedID
// themselves.
ReadingItem makeItem(const QString& title, const QString& source, bool isRead, qint64 wordCount,
                     std::optional<QString> url = std::nullopt, std::optional<QString> guid = std::nullopt)
{
    ReadingItem item;
    item.id = QUuid::createUuid();
    item.kind = ReadingSourceKind::rssFeed;
    item.sourceName = source;
    item.title = title;
    item.url = url;
    item.guid = guid ? guid : url;
    // One fixed instant for every item, so nothing depends on the clock. It has no fraction of a
    // second that storing could lose, which matters to tests comparing a whole item with the one
    // read back.
    item.publishedAt = QDateTime::fromSecsSinceEpoch(1714543200, Qt::UTC);
    item.savedAt = item.publishedAt;
    item.isRead = isRead;
    item.wordCount = wordCount;
    return item;
}

// Writes the library through the store class before the tool runs; seeding a second time replaces
// the first list. The store is a local object, gone before the tool starts. The assertion leaves
// this helper alone, so after a failed seed the calling test still continues.
void seedItems(const CliRunner& runner, const QList<ReadingItem>& items)
{
    ReadLibraryStore store(runner.libraryDirectory());
    ASSERT_TRUE(store.saveItems(items));
}

// The counterpart of seedItems() for subscriptions. The order given is the library order, which
// the sync tests depend on when they check where each feed's entries end up.
void seedFeeds(const CliRunner& runner, const QList<FeedSubscription>& feeds)
{
    ReadLibraryStore store(runner.libraryDirectory());
    ASSERT_TRUE(store.saveFeeds(feeds));
}

// Opens a store anew at each call, so the answer comes from the library folder as the last run
// left it and not from an object created before that run.
QList<ReadingItem> storedItems(const CliRunner& runner)
{
    ReadLibraryStore store(runner.libraryDirectory());
    return store.loadItems();
}

// Subscriptions in stored order. New ones are expected at the end, so a test finds the latest with
// last() and the second one with value(1).
QList<FeedSubscription> storedFeeds(const CliRunner& runner)
{
    ReadLibraryStore store(runner.libraryDirectory());
    return store.loadFeeds();
}

// Each call draws a new id, so a test that later checks feedID has to keep the returned object.
// The folder keeps the default of the type unless the test sets it.
FeedSubscription makeFeed(const QString& title, const QUrl& url)
{
    FeedSubscription feed;
    feed.id = QUuid::createUuid();
    feed.title = title;
    feed.feedURL = url.toString();
    return feed;
}

// Reducing the items to titles lets one comparison check number, order and duplicates together,
// and makes a mismatch readable in the failure message.
QStringList titlesOf(const QList<ReadingItem>& items)
{
    QStringList titles;
    for (const ReadingItem& item : items) {
        titles << item.title;
    }
    return titles;
}

// A usage error in text mode means status 2, an empty standard output and exactly one line on
// standard error. The whole stream is compared, so a stray warning from a library would fail the
// check too.
void expectUsageError(const CliResult& result, const QString& message)
{
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_TRUE(result.out().isEmpty()) << result.out().toStdString();
    EXPECT_EQ(result.err(), QStringLiteral("Error: ") + message + QLatin1Char('\n'));
}

// In JSON mode the error moves to standard output and standard error stays empty. The status is a
// parameter because the same record serves usage errors (2) and runtime failures (1).
void expectJsonError(const CliResult& result, const QString& message, int status)
{
    EXPECT_EQ(result.exitCode, status);
    EXPECT_TRUE(result.err().isEmpty()) << result.err().toStdString();
    // Fatal, because the checks below parse the output as one record and would only repeat the
    // same failure on malformed text.
    ASSERT_TRUE(result.isSingleJsonLine()) << result.out().toStdString();
    const QJsonObject record = result.json();
    // Exactly three keys: an error record with further fields, such as the one for a subscription
    // whose entries could not be stored, cannot be checked with this helper.
    EXPECT_EQ(keysOf(record), (QStringList { "error", "ok", "summary" }));
    EXPECT_EQ(record.value("ok"), QJsonValue(false));
    // The message stands in both fields without the "Error: " prefix of text mode, so callers pass
    // the same sentence to either helper.
    EXPECT_EQ(record.value("error").toString(), message);
    EXPECT_EQ(record.value("summary").toString(), message);
}

// ---------------------------------------------------------------------------------------
// Entry: help, version, unknown commands, usage errors.

TEST(TavrelCLIEntry, HelpPrintsUsageAndSucceeds)
{
    CliRunner runner;
    // The empty list is the bare program name. The last two rows show that help ignores case and
    // wins over what follows: "--json" does not turn it into a record, and "save" after it is not
    // carried out.
    const QList<QStringList> commandLines {
        {}, { "-h" }, { "--help" }, { "help" }, { "HELP", "--json" }, { "Help", "save" },
    };
    for (const QStringList& arguments : commandLines) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        const CliResult result = runner.run(arguments);
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.out(), usage);
        EXPECT_TRUE(result.err().isEmpty());
    }
    // Checked once after the loop, since the runner keeps one home for all six command lines: a
    // folder made by one of them would still be there.
    EXPECT_FALSE(QFileInfo::exists(runner.libraryDirectory())) << "help must not create the library";
}

TEST(TavrelCLIEntry, VersionLine)
{
    CliRunner runner;
    // Both tokens are left open, apart from being non-empty and free of spaces and parentheses, so
    // a new version number does not break the test. The fixed words around them must match
    // exactly.
    const QRegularExpression line(QStringLiteral("^tavrel v[^ ()]+ \\([^ ()]+\\) \\(Korvahn Offline Reader CLI\\)\n$"));
    QString first;
    for (const QStringList& arguments : QList<QStringList> { { "--version" }, { "-v" }, { "version" }, { "Version", "--json" } }) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        const CliResult result = runner.run(arguments);
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_TRUE(line.match(result.out()).hasMatch()) << result.out().toStdString();
        EXPECT_TRUE(result.err().isEmpty());
        // The first spelling sets the reference, so the comparison below is trivial in that turn.
        // The other three spellings then have to print the same line.
        if (first.isEmpty()) {
            first = result.out();
        }
        EXPECT_EQ(result.out(), first);
    }
}

TEST(TavrelCLIEntry, UnknownCommandIsAUsageError)
{
    CliRunner runner;
    // Expected whole: the unknown word is quoted and the user is pointed to the help.
    expectUsageError(runner.run({ "frobnicate" }), QStringLiteral("Unknown command 'frobnicate'. Run `tavrel --help`."));
    // The command word is named lower-cased; options after it do not matter.
    expectUsageError(runner.run({ "FROB", "--limit", "3" }), QStringLiteral("Unknown command 'frob'. Run `tavrel --help`."));
    // Capitals select the same command.
    const CliResult list = runner.run({ "LIST" });
    EXPECT_EQ(list.exitCode, 0);
    // A library that was never created is not an error for list: it answers with a sentence and
    // status 0.
    EXPECT_EQ(list.out(), QStringLiteral("Tavrel library is empty.\n"));
}

// The first argument is the command word even when it looks like an option, so "--json" in front
// is an unknown command. It still selects the JSON form for reporting that very error.
TEST(TavrelCLIEntry, JsonAsTheCommandWord)
{
    CliRunner runner;
    const QString message = QStringLiteral("Unknown command '--json'. Run `tavrel --help`.");
    const CliResult alone = runner.run({ "--json" });
    expectJsonError(alone, message, 2);
    // Exactly the compact, key-sorted form, with "\/"-free text here.
    EXPECT_EQ(alone.out(), QStringLiteral("{\"error\":\"") + message + QStringLiteral("\",\"ok\":false,\"summary\":\"") + message
                               + QStringLiteral("\"}\n"));
    // A valid command after the misplaced option does not rescue the line: "list" is not carried
    // out and the message is the same.
    expectJsonError(runner.run({ "--json", "list" }), message, 2);
    // ...while `list --json` lists.
    const CliResult list = runner.run({ "list", "--json" });
    EXPECT_EQ(list.exitCode, 0);
    // Comparing the raw line also fixes the order of the keys and shows that an empty library
    // gives an empty array, not a missing "items" key.
    EXPECT_EQ(list.out(), QStringLiteral("{\"items\":[],\"ok\":true,\"summary\":\"0 item(s) in Tavrel library.\",\"totalCount\":0}\n"));
}

// These command lines have to be rejected on their arguments alone. The runner is shared by all of
// them, so the last check shows that none created the library folder.
TEST(TavrelCLIEntry, SaveAndSubscribeWithoutAValidURL)
{
    CliRunner runner;
    const QString saveMessage = QStringLiteral("Provide a valid http(s) URL (or --clipboard).");
    const QString subscribeMessage = QStringLiteral("Usage: tavrel subscribe <feed-url> [--folder <name>] [--json]");
    const QList<QStringList> badSaves {
        { "save" },
        { "save", "not a url" },
        { "save", "ftp://files.example/x" },
        { "save", "javascript:alert(1)" },
        { "save", "--title", "Notes" },             // the title is never taken as the URL
        { "save", "nodots", "--clipboard" },        // an invalid URL wins over the clipboard
        { "save", "--", "--clipboard" },            // after "--" it is the URL, not the option
        { "save", "https://" },                     // no host
    };
    for (const QStringList& arguments : badSaves) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        expectUsageError(runner.run(arguments), saveMessage);
    }
    // In the second row "News" is consumed as the value of the folder option, which leaves no
    // address. In the third the address is well formed but its scheme is not http or https.
    for (const QStringList& arguments : QList<QStringList> { { "subscribe" }, { "subscribe", "--folder", "News" },
                                                             { "subscribe", "file:///etc/passwd" } }) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        expectUsageError(runner.run(arguments), subscribeMessage);
    }
    expectJsonError(runner.run({ "save", "--json" }), saveMessage, 2);
    // The option stands before the argument here, so the JSON form must be chosen wherever
    // "--json" occurs after the command word.
    expectJsonError(runner.run({ "subscribe", "--json", "nope" }), subscribeMessage, 2);
    EXPECT_FALSE(QFileInfo::exists(runner.libraryDirectory())) << "a usage error touches no file";
}

TEST(TavrelCLIEntry, ClipboardWithoutADisplayIsAUsageError)
{
    CliRunner runner; // the runner removes DISPLAY and WAYLAND_DISPLAY
    const CliResult text = runner.run({ "save", "--clipboard" });
    EXPECT_EQ(text.exitCode, 2);
    // Qt aborts a program that creates a GUI application object without a usable display. The
    // crash flag is checked apart from the status so that such an abort is named as what it is.
    EXPECT_FALSE(text.crashed);
    EXPECT_TRUE(text.out().isEmpty());
    // Only the beginning is fixed; the rest of the sentence may go on to say why or what to do.
    EXPECT_TRUE(text.err().startsWith(QStringLiteral("Error: No desktop clipboard is available"))) << text.err().toStdString();

    const CliResult json = runner.run({ "save", "--clipboard", "--json" });
    EXPECT_EQ(json.exitCode, 2);
    ASSERT_TRUE(json.isSingleJsonLine());
    EXPECT_TRUE(json.json().value("summary").toString().startsWith(QStringLiteral("No desktop clipboard")));

    // A display that cannot be reached: still an error, never an abort.
    runner.setEnvironment(QStringLiteral("DISPLAY"), QStringLiteral(":987"));
    // The runner keeps the variable for later runs, so this case comes last. A display is now
    // named but nobody answers there, a different path from having no display at all.
    const CliResult unreachable = runner.run({ "save", "--clipboard" });
    EXPECT_FALSE(unreachable.crashed);
    EXPECT_EQ(unreachable.exitCode, 2);
    EXPECT_TRUE(unreachable.err().startsWith(QStringLiteral("Error: No desktop clipboard is available"))) << unreachable.err().toStdString();
}

// ---------------------------------------------------------------------------------------
// list / ls

class TavrelCLIList : public ::testing::Test {
protected:
    // Thirty items are five more than the default limit of 25, so a missing limit shows. Items 0,
    // 3, ... 27 are read, which makes 10 read and 20 unread; the tests below use these numbers.
    void SetUp() override
    {
        // 30 items, newest first; every third one read; the last one without a URL.
        for (int i = 0; i < 30; ++i) {
            std::optional<QString> url;
            // Item 29 has no address but still gets a guid of its own. It lies beyond the default
            // limit, so a test that wants to see it must ask for 30.
            if (i != 29) {
                url = QStringLiteral("https://list.example/a/%1").arg(i);
            }
            // The word count 100 + i ties each output line to its item: Article 24 must show 124w.
            // A line printed with a neighbour's data would be noticed.
            items << makeItem(QStringLiteral("Article %1").arg(i), QStringLiteral("List Feed"), i % 3 == 0, 100 + i, url,
                              QStringLiteral("guid-%1").arg(i));
        }
        // The items share one date, so the order expected in the output is the order of this list.
        seedItems(runner, items);
    }

    CliRunner runner;
    // Kept after seeding as the expected values; a test may change them and seed again.
    QList<ReadingItem> items;
};

TEST_F(TavrelCLIList, TextLinesAndDefaultLimit)
{
    // "ls" is an alias, so both words go through the same checks.
    for (const QString& word : { QStringLiteral("list"), QStringLiteral("ls") }) {
        const CliResult result = runner.run({ word });
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_TRUE(result.err().isEmpty());
        const QStringList lines = result.outLines();
        // Fatal, because at() below must not be called with an index past the end.
        ASSERT_EQ(lines.size(), 25);
        // The box reflects the read state: 0 and 24 are multiples of three and carry an x, 1 does
        // not. The last index checked is 24, the final line under the default limit.
        EXPECT_EQ(lines.at(0), QStringLiteral("[x] Article 0 \u2014 List Feed (100w)"));
        EXPECT_EQ(lines.at(1), QStringLiteral("[ ] Article 1 \u2014 List Feed (101w)"));
        EXPECT_EQ(lines.at(24), QStringLiteral("[x] Article 24 \u2014 List Feed (124w)"));
    }
}

TEST_F(TavrelCLIList, LimitTable)
{
    // Options added to the list command, and how many of the 30 items must then appear.
    struct Case {
        QStringList extra;
        int shown;
    };
    // Three rules meet here. A number below 1 is raised to 1, and one above 30 shows everything.
    // Text that is not a whole number, including " 5" and "5x", falls back to 25. The largest
    // signed 64-bit value still parses and gives 30, while the twenty-digit number overflows and
    // counts as no number, so 25. Of two limits the first is used, 4 and not 9. An option is not
    // taken as the value: "--limit --json" gives 25 items as JSON.
    const QList<Case> cases {
        { { "--limit", "0" }, 1 },    { { "--limit", "-3" }, 1 },  { { "--limit", "1" }, 1 },
        { { "--limit", "+3" }, 3 },   { { "--limit", "7" }, 7 },   { { "--limit", "100" }, 30 },
        { { "--limit", "abc" }, 25 }, { { "--limit", "" }, 25 },   { { "--limit" }, 25 },
        { { "--limit", " 5" }, 25 },  { { "--limit", "5x" }, 25 }, { { "--limit", "99999999999999999999" }, 25 },
        { { "--limit", "9223372036854775807" }, 30 },              { { "--limit", "-9223372036854775808" }, 1 },
        { { "--limit", "4", "--limit", "9" }, 4 },                 { { "--limit", "--json" }, 25 },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.extra.join(' ').toStdString());
        const CliResult text = runner.run(QStringList { "list" } + testCase.extra);
        EXPECT_EQ(text.exitCode, 0);
        // The last row turns the text run into a JSON run by itself. Counting its lines would give
        // 1 whatever the limit, so its array is counted instead.
        if (testCase.extra.contains("--json")) {
            EXPECT_EQ(text.json().value("items").toArray().size(), testCase.shown);
        } else {
            EXPECT_EQ(text.outLines().size(), testCase.shown);
        }
        // "--json" precedes the extra options here, so in the last row it occurs twice, which must
        // do no harm.
        const CliResult json = runner.run(QStringList { "list", "--json" } + testCase.extra);
        EXPECT_EQ(json.json().value("items").toArray().size(), testCase.shown);
        // The total ignores the limit: with "--limit 7" the array has 7 entries and the total
        // stays 30.
        EXPECT_EQ(json.json().value("totalCount").toInteger(), 30);
    }
}

TEST_F(TavrelCLIList, UnreadFilter)
{
    const CliResult result = runner.run({ "list", "--unread", "--limit", "100" });
    EXPECT_EQ(result.exitCode, 0);
    const QStringList lines = result.outLines();
    // 30 items less the 10 read ones. This is below the default limit too, so the number comes
    // from the filter alone.
    ASSERT_EQ(lines.size(), 20);
    for (const QString& line : lines) {
        EXPECT_TRUE(line.startsWith(QStringLiteral("[ ] "))) << line.toStdString();
    }
    EXPECT_EQ(lines.first(), QStringLiteral("[ ] Article 1 \u2014 List Feed (101w)"));

    const CliResult json = runner.run({ "ls", "--unread", "--json", "--limit", "2" });
    const QJsonObject record = json.json();
    // The total is taken after the filter and before the limit: 30 stored, 20 unread, 2 shown. The
    // summary uses the same 20, not the number of entries in the record.
    EXPECT_EQ(record.value("totalCount").toInteger(), 20);
    EXPECT_EQ(record.value("summary").toString(), QStringLiteral("20 item(s) in Tavrel library."));
    EXPECT_EQ(record.value("items").toArray().size(), 2);
}

// When the filter leaves nothing, the answer is the sentence for an empty library, although 30
// items are stored.
TEST_F(TavrelCLIList, UnreadOnAFullyReadLibraryIsEmpty)
{
    for (ReadingItem& item : items) {
        item.isRead = true;
    }
    seedItems(runner, items);
    const CliResult result = runner.run({ "list", "--unread" });
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out(), QStringLiteral("Tavrel library is empty.\n"));
}

TEST_F(TavrelCLIList, JsonRecordKeyByKey)
{
    // The limit is raised to 30 so that the item without an address, at index 29, is in the
    // record.
    const CliResult result = runner.run({ "list", "--json", "--limit", "30" });
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(result.err().isEmpty());
    ASSERT_TRUE(result.isSingleJsonLine());
    // Works as a test for compact output because none of the seeded texts contains a colon
    // followed by a space.
    EXPECT_FALSE(result.out().contains(QStringLiteral(": "))) << "compact form";
    // Looked for in the raw text, since parsing turns "\/" back into "/" and would hide the
    // difference.
    EXPECT_TRUE(result.out().contains(QStringLiteral("https:\\/\\/list.example\\/a\\/0"))) << "solidus written as \\/";
    EXPECT_TRUE(result.out().startsWith(QStringLiteral("{\"items\":[{\"id\":\"")));
    // Byte for byte what the kit's JSON writer makes of the same record.
    const auto canonical = PlimJSON::write(result.json(), { .pretty = false, .escapeSlashes = true });
    // The writer returns an optional. It must hold a value before it is dereferenced in the next
    // comparison.
    ASSERT_TRUE(canonical.has_value());
    // Parsing the output and writing it again has to give the same bytes. That covers key order,
    // spacing and escapes at once, plus the single line end the tool adds.
    EXPECT_EQ(result.stdoutBytes, *canonical + '\n');

    const QJsonObject record = result.json();
    EXPECT_EQ(keysOf(record), (QStringList { "items", "ok", "summary", "totalCount" }));
    EXPECT_EQ(record.value("ok"), QJsonValue(true));
    EXPECT_EQ(record.value("totalCount"), QJsonValue(30));
    EXPECT_EQ(record.value("summary").toString(), QStringLiteral("30 item(s) in Tavrel library."));
    const QJsonArray entries = record.value("items").toArray();
    ASSERT_EQ(entries.size(), 30);

    const QJsonObject first = entries.at(0).toObject();
    EXPECT_EQ(keysOf(first), (QStringList { "id", "isRead", "sourceName", "title", "url", "wordCount" }));
    // The id printed must be the stored one in the suite's own notation, because other programs
    // look the article up by it.
    EXPECT_EQ(first.value("id").toString(), PlimTextUtils::uuidString(items.at(0).id));
    // 32 hexadecimal digits and 4 hyphens, so no braces around the id as QUuid would add by
    // default. The next check adds that the letters are capitals.
    EXPECT_EQ(first.value("id").toString().size(), 36);
    EXPECT_EQ(first.value("id").toString(), first.value("id").toString().toUpper());
    EXPECT_EQ(first.value("isRead"), QJsonValue(true));
    EXPECT_EQ(first.value("sourceName").toString(), QStringLiteral("List Feed"));
    EXPECT_EQ(first.value("title").toString(), QStringLiteral("Article 0"));
    EXPECT_EQ(first.value("url").toString(), QStringLiteral("https://list.example/a/0"));
    EXPECT_EQ(first.value("wordCount"), QJsonValue(100));

    // An item without a URL has no "url" key at all.
    const QJsonObject last = entries.at(29).toObject();
    EXPECT_EQ(keysOf(last), (QStringList { "id", "isRead", "sourceName", "title", "wordCount" }));
}

TEST(TavrelCLIListSafety, ControlCharactersAreNotSentToTheTerminal)
{
    CliRunner runner;
    // The title carries a sequence that sets the terminal's window title, one that changes the
    // colour, the single-character form of the second kind (U+009B) and a line break. The source
    // name has an escape and a tab, so both fields have to be filtered.
    ReadingItem hostile = makeItem(QStringLiteral("Bad\u001b]0;owned\u0007 \u001b[31mred\u009b2J\nnext"),
                                   QStringLiteral("Feed\u001b[0m\ttab"), false, 5, QStringLiteral("https://x.example/1"));
    seedItems(runner, { hostile });

    const CliResult text = runner.run({ "list" });
    EXPECT_EQ(text.exitCode, 0);
    EXPECT_FALSE(text.stdoutBytes.contains('\x1b'));
    EXPECT_FALSE(text.stdoutBytes.contains('\x07'));
    // Searched in the decoded text and not in the bytes: in UTF-8 the byte 0x9B also occurs inside
    // harmless characters, while U+009B itself is written as two bytes.
    EXPECT_FALSE(text.out().contains(QChar(0x9b)));
    EXPECT_EQ(text.outLines().size(), 1) << "a line break inside a title stays on one line";
    // Each of the five control characters becomes one U+FFFD: four in the title, one in the source
    // name. The line break and the tab become spaces. The printable rest of each sequence, such as
    // "[31m", stays as plain text.
    EXPECT_EQ(text.out(), QStringLiteral("[ ] Bad\uFFFD]0;owned\uFFFD \uFFFD[31mred\uFFFD2J next \u2014 Feed\uFFFD[0m tab (5w)\n"));

    // JSON keeps the text exactly, escaped by the JSON writer.
    const CliResult json = runner.run({ "list", "--json" });
    // JSON writes control characters as escapes, so the raw byte must not occur here either, while
    // the parsed title equals the stored one, line break included.
    EXPECT_FALSE(json.stdoutBytes.contains('\x1b'));
    EXPECT_EQ(json.json().value("items").toArray().at(0).toObject().value("title").toString(), hostile.title);
    EXPECT_EQ(json.stdoutBytes, *PlimJSON::write(json.json(), { .pretty = false, .escapeSlashes = true }) + '\n');
}

TEST(TavrelCLIListSafety, DamagedLibraryIsReportedNotListedAsEmpty)
{
    CliRunner runner;
    // The folder is made by hand because the broken file is put there without the store, and
    // nothing has run yet that would create it.
    QDir().mkpath(runner.libraryDirectory());
    const QString itemsPath = runner.libraryFile(QStringLiteral("library-items.json"));
    QFile file(itemsPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The text begins with a brace, while the item file is a JSON array. That is the reason named
    // in the message expected below.
    file.write("{ this is not json");
    file.close();
    // The log cannot be written either (a file where its folder belongs): that adds nothing
    // to standard error.
    QFile logs(runner.libraryFile(QStringLiteral("logs")));
    ASSERT_TRUE(logs.open(QIODevice::WriteOnly));
    logs.close();

    // The message announces the setting aside for the next change. list changes nothing, so the
    // file has to be in place afterwards, which the end of the test checks.
    const QString message = QStringLiteral("The library file %1 is damaged (does not begin with \"[\"); it will be set "
                                           "aside at the next change.").arg(itemsPath);
    const CliResult result = runner.run({ "list" });
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.out().isEmpty()) << result.out().toStdString();
    EXPECT_EQ(result.err(), QStringLiteral("Error: ") + message + QLatin1Char('\n'));
    // The same sentence in JSON form. Status 1 marks a runtime failure: the command line itself
    // was correct.
    expectJsonError(runner.run({ "list", "--json" }), message, 1);

    QFile again(itemsPath);
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    // Read after both runs, text and JSON. Had list moved or replaced the damaged file, the user
    // could lose what might still be recovered from it.
    EXPECT_EQ(again.readAll(), QByteArray("{ this is not json")) << "list never writes";
}

// Such characters can make a terminal display text in another order than it is stored, so that a
// name appears to end differently. They are expected to be replaced like control characters.
TEST(TavrelCLIListSafety, BidirectionalOverridesAreNotSentToTheTerminal)
{
    CliRunner runner;
    QString title = QStringLiteral("invoice");
    for (char16_t unit : { u'\u202A', u'\u202B', u'\u202C', u'\u202D', u'\u202E', u'\u2066', u'\u2067', u'\u2068', u'\u2069' }) {
        // The "x" after each of the nine characters keeps the replacements apart, so the expected
        // line shows nine separate U+FFFD and a skipped one would be seen.
        title += QChar(unit) + QStringLiteral("x");
    }
    seedItems(runner, { makeItem(title, QStringLiteral("Feed\u202Egnp."), false, 5) });
    const CliResult text = runner.run({ "list" });
    EXPECT_EQ(text.exitCode, 0);
    EXPECT_EQ(text.out(), QStringLiteral("[ ] invoice\uFFFDx\uFFFDx\uFFFDx\uFFFDx\uFFFDx\uFFFDx\uFFFDx\uFFFDx\uFFFDx \u2014 "
                                         "Feed\uFFFDgnp. (5w)\n"));
    // Marks that only order text (LRM, RLM, ALM) stay: they cannot reorder what follows.
    seedItems(runner, { makeItem(QStringLiteral("a\u200Eb\u200Fc"), QStringLiteral("F"), false, 1) });
    // U+200E and U+200F have to come through unchanged, so the filter must not be widened to every
    // direction mark.
    EXPECT_EQ(runner.run({ "list" }).out(), QStringLiteral("[ ] a\u200Eb\u200Fc \u2014 F (1w)\n"));
}

// ---------------------------------------------------------------------------------------
// save

class TavrelCLISave : public ::testing::Test {
protected:
    // One page that can be saved, one address answering with an error status, and one page that
    // loads but has a title and no text. The routes exist before the tool is started, so its first
    // request already finds them.
    void SetUp() override
    {
        server.route("/bees", LoopbackResponse::html(fixture(QStringLiteral("article.html"))));
        server.route("/missing", LoopbackResponse::status(404, "gone"));
        server.route("/blank", LoopbackResponse::html("<html><head><title>Nothing</title></head><body></body></html>"));
    }

    // The server's address is part of the result and not known beforehand, so expected texts are
    // built from this function and not written out.
    QString pageURL(const QString& path = QStringLiteral("/bees")) const { return server.url(path).toString(); }

    LoopbackHttpServer server;
    CliRunner runner;
};

TEST_F(TavrelCLISave, NewPageInText)
{
    const CliResult result = runner.run({ "save", pageURL() });
    ASSERT_EQ(result.exitCode, 0) << result.err().toStdString();
    EXPECT_TRUE(result.err().isEmpty());

    const QList<ReadingItem> items = storedItems(runner);
    ASSERT_EQ(items.size(), 1);
    const ReadingItem& page = items.first();
    EXPECT_EQ(page.kind, ReadingSourceKind::webArticle);
    EXPECT_EQ(page.title, QStringLiteral("Keeping Bees in the City"));
    EXPECT_EQ(page.url, pageURL());
    // Only a lower bound, so that a small change in how words are counted does not break the test.
    // The exact number is then taken from the stored item, which ties the printed line to what was
    // really saved.
    EXPECT_GT(page.wordCount, 40);
    EXPECT_EQ(result.out(), QStringLiteral("Saved \"Keeping Bees in the City\" (%1 words) to Tavrel.\n").arg(page.wordCount));
    EXPECT_TRUE(QFileInfo::exists(runner.libraryFile(QStringLiteral(".bootstrapped"))));
    // Saving a page must not create a subscriptions file: its mere existence would suggest that
    // feeds had been set up.
    EXPECT_FALSE(QFileInfo::exists(runner.libraryFile(QStringLiteral("feeds.json"))));
    EXPECT_FALSE(QFileInfo::exists(runner.libraryFile(QStringLiteral("settings.json")))) << "settings are never touched";
}

// A page that writes its characters as HTML's named references: the tool prints and stores
// them as the characters they name, decoded once.
TEST_F(TavrelCLISave, NamedCharactersAreShownAsTheirCharacters)
{
    // The page is plain ASCII, so its characters come from the references alone and no text
    // encoding can interfere. "&amp;eacute;" is the case for decoding once: the first decoding
    // gives "&eacute;", a second would wrongly make it an accented letter.
    server.route("/cafe", LoopbackResponse::html(
                              "<html><head><title>Caf&eacute; in M&uuml;nchen &ndash; &frac12; &amp;eacute;</title></head>"
                              "<body><article><h1>Caf&eacute; in M&uuml;nchen</h1><p>The caf&eacute; costs &euro;5 at 20&deg; "
                              "&times;2, Zeit&shy;ungs&shy;artikel and &amp;eacute; are written as they should be read "
                              "by everyone who opens this page.</p></article></body></html>"));
    const QString title = QStringLiteral("Caf\u00E9 in M\u00FCnchen \u2013 \u00BD &eacute;");
    const CliResult result = runner.run({ "save", pageURL(QStringLiteral("/cafe")) });
    ASSERT_EQ(result.exitCode, 0) << result.err().toStdString();
    const QList<ReadingItem> items = storedItems(runner);
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items.first().title, title);
    EXPECT_EQ(result.out(), QStringLiteral("Saved \"%1\" (%2 words) to Tavrel.\n").arg(title).arg(items.first().wordCount));
    // The excerpt starts with the paragraph, not the heading. The soft hyphens remain in it as
    // U+00AD, so the stored text is what the page says, not what a screen would show.
    EXPECT_TRUE(items.first().excerpt.startsWith(QStringLiteral("The caf\u00E9 costs \u20AC5 at 20\u00B0 \u00D72, "
                                                                "Zeit\u00ADungs\u00ADartikel and &eacute; are")))
        << items.first().excerpt.toStdString();
    const CliResult list = runner.run({ "list" });
    EXPECT_EQ(list.exitCode, 0);
    // The stored title passes through list unchanged, which shows that the terminal filter leaves
    // accented letters and symbols alone.
    EXPECT_TRUE(list.out().startsWith(QStringLiteral("[ ] ") + title)) << list.out().toStdString();
}

TEST_F(TavrelCLISave, JsonRecordKeyByKey)
{
    const CliResult result = runner.run({ "save", pageURL(), "--json" });
    ASSERT_EQ(result.exitCode, 0) << result.out().toStdString();
    EXPECT_TRUE(result.err().isEmpty());
    ASSERT_TRUE(result.isSingleJsonLine());
    // Checked in the raw text for the escaped slashes, and only up to the colon since the port
    // follows.
    EXPECT_TRUE(result.out().contains(QStringLiteral("\"url\":\"http:\\/\\/127.0.0.1:")));

    const QJsonObject record = result.json();
    EXPECT_EQ(keysOf(record), (QStringList { "estimatedMinutes", "id", "ok", "summary", "title", "url", "wordCount" }));
    // value(0) gives a default item when nothing was stored, so the comparisons below fail instead
    // of reading past the end of the list.
    const ReadingItem page = storedItems(runner).value(0);
    EXPECT_EQ(record.value("ok"), QJsonValue(true));
    EXPECT_EQ(record.value("id").toString(), PlimTextUtils::uuidString(page.id));
    EXPECT_EQ(record.value("title").toString(), page.title);
    EXPECT_EQ(record.value("url").toString(), pageURL());
    EXPECT_EQ(record.value("wordCount").toInteger(), page.wordCount);
    EXPECT_EQ(record.value("estimatedMinutes").toInteger(), page.estimatedMinutes);
    // Even a short page is given at least one minute, so the record never says 0 for a saved
    // article.
    EXPECT_GE(page.estimatedMinutes, 1);
    EXPECT_EQ(record.value("summary").toString(),
              QStringLiteral("Saved \"Keeping Bees in the City\" (%1 words) to Tavrel.").arg(page.wordCount));
}

// The old copy lies between two other articles, so both its position and its neighbours can be
// checked. Identity, star and tags have to come from the old copy, title and read state from the
// new download.
TEST_F(TavrelCLISave, SavingAgainReplacesInPlaceAndKeepsIdentityAndStar)
{
    ReadingItem before = makeItem(QStringLiteral("Newer"), QStringLiteral("Feed"), false, 10, QStringLiteral("https://n.example/1"));
    ReadingItem stale = makeItem(QStringLiteral("Old copy"), QStringLiteral("127.0.0.1"), true, 3, pageURL());
    // makeItem() makes feed articles, and those are not replaced by save. Without this line the
    // page would be added as a new item.
    stale.kind = ReadingSourceKind::webArticle;
    stale.isStarred = true;
    stale.tags = QStringList { "bees" };
    ReadingItem after = makeItem(QStringLiteral("Older"), QStringLiteral("Feed"), false, 10, QStringLiteral("https://n.example/2"));
    seedItems(runner, { before, stale, after });

    const CliResult result = runner.run({ "save", pageURL(), "--json" });
    ASSERT_EQ(result.exitCode, 0) << result.out().toStdString();
    const QList<ReadingItem> items = storedItems(runner);
    ASSERT_EQ(items.size(), 3) << "replaced, not added";
    EXPECT_EQ(items.at(0).id, before.id);
    EXPECT_EQ(items.at(2).id, after.id);
    const ReadingItem& page = items.at(1);
    EXPECT_EQ(page.title, QStringLiteral("Keeping Bees in the City"));
    EXPECT_EQ(page.id, stale.id) << "highlights stay attached to the same item";
    EXPECT_TRUE(page.isStarred);
    EXPECT_EQ(page.tags, QStringList { "bees" });
    EXPECT_FALSE(page.isRead) << "a fresh copy is unread";
    // The record names the kept id, not one drawn for the fresh download. A script holding the id
    // from the first save can continue to use it.
    EXPECT_EQ(result.json().value("id").toString(), PlimTextUtils::uuidString(stale.id));

    // A second save of the same page changes nothing in shape.
    ASSERT_EQ(runner.run({ "save", pageURL() }).exitCode, 0);
    EXPECT_EQ(storedItems(runner).size(), 3);
    // The position is checked again as well: the page is still in the middle and has not moved to
    // the front.
    EXPECT_EQ(storedItems(runner).at(1).id, stale.id);
}

TEST_F(TavrelCLISave, FeedArticleWithTheSameAddressIsNotTurnedIntoAWebPage)
{
    // Same address as the page, but a guid and a feed of its own. Finding the item by address
    // alone would overwrite an article that a later sync has to recognise by its guid.
    ReadingItem feedItem = makeItem(QStringLiteral("From a feed"), QStringLiteral("Feed"), true, 10, pageURL(), QStringLiteral("feed-guid"));
    feedItem.feedID = QUuid::createUuid();
    seedItems(runner, { feedItem });
    ASSERT_EQ(runner.run({ "save", pageURL() }).exitCode, 0);
    const QList<ReadingItem> items = storedItems(runner);
    ASSERT_EQ(items.size(), 2);
    // The page goes in front as an item of its own, so the library now holds the same address
    // twice, once for each kind.
    EXPECT_EQ(items.at(0).kind, ReadingSourceKind::webArticle);
    // Whole items are compared, so a changed read state, title or feed id in the feed article
    // would show.
    EXPECT_EQ(items.at(1), feedItem);
}

TEST_F(TavrelCLISave, TitleOptionAndArgumentOrder)
{
    // The option never replaces the page's own title; it may stand before the URL, and the
    // suite's command bus passes the address after "--".
    for (const QStringList& arguments : QList<QStringList> {
             { "save", pageURL(), "--title", "Mine" },
             { "save", "--title", "Mine", pageURL() },
             { "save", "--json", "--title", "Mine", "--", pageURL() },
             { "save", pageURL(), "--title" },
         }) {
        // The last command line ends in the option without a value, which is tolerated: the save
        // goes on as if it were absent.
        SCOPED_TRACE(arguments.join(' ').toStdString());
        const CliResult result = runner.run(arguments);
        EXPECT_EQ(result.exitCode, 0) << result.err().toStdString() << result.out().toStdString();
        EXPECT_EQ(storedItems(runner).value(0).title, QStringLiteral("Keeping Bees in the City"));
    }
    // Four saves of one address leave one item, since each replaces the one before.
    EXPECT_EQ(storedItems(runner).size(), 1);
}

// The option is a fallback, used when the page itself offers no title. A title of two spaces
// counts as none.
TEST_F(TavrelCLISave, TitleOptionNamesAPageWithoutATitle)
{
    server.route("/untitled", LoopbackResponse::html("<html><head><title>  </title></head><body><p>Honey is harvested "
                                                     "in late summer, when the frames are capped.</p></body></html>"));
    const CliResult named = runner.run({ "save", pageURL(QStringLiteral("/untitled")), "--title", "Harvest notes", "--json" });
    ASSERT_EQ(named.exitCode, 0) << named.out().toStdString();
    EXPECT_EQ(named.json().value("title").toString(), QStringLiteral("Harvest notes"));
    EXPECT_EQ(storedItems(runner).value(0).title, QStringLiteral("Harvest notes"));

    // Without the option (or with a blank one) the host stands in, as before.
    ASSERT_EQ(runner.run({ "save", pageURL(QStringLiteral("/untitled")), "--title", " " }).exitCode, 0);
    EXPECT_EQ(storedItems(runner).value(0).title, QStringLiteral("127.0.0.1"));
    // The second save replaced the first one and its title: "Harvest notes" is not carried over,
    // unlike star and tags.
    EXPECT_EQ(storedItems(runner).size(), 1);
}

TEST_F(TavrelCLISave, BodiesThatAreNotTextAreRefused)
{
    // The length is passed because the literal contains zero bytes, at which the data would
    // otherwise end. The 16 bytes are 8 of the PNG signature, 4 of the chunk length and 4 of the
    // chunk name.
    QByteArray png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    for (int i = 0; i < 2000; ++i) {
        // 37 is odd and so has no factor in common with 256: the values run through all 256 bytes
        // before they repeat. The body thus holds zero bytes and sequences that are not valid
        // UTF-8.
        png.append(char(i * 37 % 256));
    }
    // The good article in compressed form, served as the body itself. Its text is intact but
    // unreadable in this state, and saving it would store noise.
    const QByteArray compressed = LoopbackHttpServer::gzip(fixture(QStringLiteral("article.html")));
    server.route("/image", LoopbackResponse::html(png, "image/png"));
    // Sent without naming an image type, so here the content has to give the refusal away and the
    // message cannot name a type.
    server.route("/image-as-html", LoopbackResponse::html(png));
    server.route("/undecoded", LoopbackResponse::html(compressed));
    // The opposite case: the body is readable ASCII, so the declared type alone leads to the
    // refusal.
    server.route("/pdf", LoopbackResponse::html("%PDF-1.7 hello", "application/pdf"));

    const QString binary = QStringLiteral("This page holds binary data, not text; it cannot be saved as an article.");
    struct Case {
        QString path;
        QString message;
    };
    // Two kinds of message: a declared type that is no text is named in parentheses, while bytes
    // that contradict their type get the general sentence.
    const QList<Case> cases {
        { QStringLiteral("/image"),
          QStringLiteral("This address does not lead to a text page (image/png); it cannot be saved as an article.") },
        { QStringLiteral("/pdf"),
          QStringLiteral("This address does not lead to a text page (application/pdf); it cannot be saved as an article.") },
        { QStringLiteral("/image-as-html"), binary },
        { QStringLiteral("/undecoded"), binary },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.path.toStdString());
        const CliResult text = runner.run({ "save", pageURL(testCase.path) });
        EXPECT_EQ(text.exitCode, 1);
        EXPECT_EQ(text.err(), QStringLiteral("Error: ") + testCase.message + QLatin1Char('\n'));
        expectJsonError(runner.run({ "save", pageURL(testCase.path), "--json" }), testCase.message, 1);
    }
    // After eight attempts, text and JSON, no item file exists: a refusal happens before anything
    // is written.
    EXPECT_FALSE(QFileInfo::exists(runner.libraryFile(QStringLiteral("library-items.json"))));
}

TEST_F(TavrelCLISave, RuntimeFailuresExitWithOne)
{
    struct Case {
        QString url;
        QString message;
    };
    // Two different stages: the server's answer is refused because of its status, and a page that
    // loaded properly yields no text to store.
    const QList<Case> cases {
        { pageURL(QStringLiteral("/missing")), QStringLiteral("Server returned HTTP 404.") },
        { pageURL(QStringLiteral("/blank")), QStringLiteral("Could not extract readable text from this page.") },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.url.toStdString());
        const CliResult text = runner.run({ "save", testCase.url });
        EXPECT_EQ(text.exitCode, 1);
        EXPECT_TRUE(text.out().isEmpty());
        EXPECT_EQ(text.err(), QStringLiteral("Error: ") + testCase.message + QLatin1Char('\n'));
        expectJsonError(runner.run({ "save", testCase.url, "--json" }), testCase.message, 1);
    }
    // Nobody listening: a transport error, still status 1 with one line of text.
    const RefusingPort nobody;
    // The reason comes from the network layer and may be worded differently elsewhere, so only the
    // prefix and the single line are checked.
    const CliResult refused = runner.run({ "save", nobody.url(QStringLiteral("/x")).toString() });
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.err().startsWith(QStringLiteral("Error: "))) << refused.err().toStdString();
    EXPECT_EQ(refused.err().count(QLatin1Char('\n')), 1);
    EXPECT_FALSE(QFileInfo::exists(runner.libraryFile(QStringLiteral("library-items.json")))) << "nothing written on failure";
}

TEST_F(TavrelCLISave, UnwritableLibraryIsReportedNotClaimed)
{
    // A symlink to nothing where the item file should be: it cannot be read, so it is
    // never replaced, and the message says why.
    QDir().mkpath(runner.libraryDirectory());
    const QString itemsPath = runner.libraryFile(QStringLiteral("library-items.json"));
    // The folder "gone" does not exist, so following the link fails with "No such file or
    // directory". A check that merely asked whether the file exists would take this for a new
    // library and write over the link.
    ASSERT_TRUE(QFile::link(runner.libraryFile(QStringLiteral("gone/items.json")), itemsPath));
    const QString message = QStringLiteral("Failed to persist saved article to Tavrel library (%1 cannot be read: No "
                                           "such file or directory).").arg(itemsPath);
    const CliResult text = runner.run({ "save", pageURL() });
    EXPECT_EQ(text.exitCode, 1);
    EXPECT_EQ(text.err(), QStringLiteral("Error: ") + message + QLatin1Char('\n'));
    EXPECT_TRUE(text.out().isEmpty());
    expectJsonError(runner.run({ "save", pageURL(), "--json" }), message, 1);

    // A file where the library folder should be.
    QFile::remove(itemsPath);
    // The order matters: the link goes first, then the folder, and only then can a plain file take
    // the folder's name.
    QDir(runner.libraryDirectory()).removeRecursively();
    QFile occupied(runner.libraryDirectory());
    ASSERT_TRUE(occupied.open(QIODevice::WriteOnly));
    occupied.close();
    const CliResult blocked = runner.run({ "save", pageURL() });
    EXPECT_EQ(blocked.exitCode, 1);
    // The path in the message is now the library folder, since that is where the system refuses,
    // not at a file inside it.
    EXPECT_EQ(blocked.err(), QStringLiteral("Error: Failed to persist saved article to Tavrel library (%1: Not a "
                                            "directory).\n").arg(runner.libraryDirectory()));
}

TEST_F(TavrelCLISave, AFailedWriteNamesTheSystemsReason)
{
    // A file size limit makes the write of the item file itself fail, as a full disk would:
    // the system answers "File too large" whether the tool starts with SIGXFSZ ignored or,
    // as it usually does, with the signal's default action (which would kill it silently).
    std::signal(SIGXFSZ, SIG_DFL); // what the child inherits unless the case ignores it
    // An ignored signal stays ignored across exec and a default one stays default, so the first
    // turn starts the tool with the signal ignored and the second with it deadly. Both must end in
    // the same message.
    for (const char* setup : { "trap '' XFSZ; ", "" }) {
        // With "-c" the shell takes the next argument as $0 and the rest as $@, so the program
        // path and its arguments need no quoting. exec replaces the shell, which makes the exit
        // status and a death by signal the tool's own. The limit of 2 blocks of 512 bytes is 1,024
        // bytes and applies to files, not to the pipes the output goes through.
        const CliResult result = runner.runProgram(
            QStringLiteral("/bin/sh"),
            { QStringLiteral("-c"), QStringLiteral("ulimit -f 2; %1exec \"$0\" \"$@\"").arg(QLatin1String(setup)),
              CliRunner::programPath(), QStringLiteral("save"), pageURL() });
        EXPECT_FALSE(result.crashed) << setup;
        EXPECT_EQ(result.exitCode, 1) << setup;
        EXPECT_TRUE(result.out().isEmpty());
        EXPECT_EQ(result.err(), QStringLiteral("Error: Failed to persist saved article to Tavrel library (%1: File too "
                                               "large).\n").arg(runner.libraryFile(QStringLiteral("library-items.json"))))
            << setup;
        // The failed write must not leave a partial item file, which the next run would report as
        // damaged.
        EXPECT_FALSE(QFileInfo::exists(runner.libraryFile(QStringLiteral("library-items.json"))));
    }
}

// The test plays the other program and goes step by step: take the lock, start the tool, see it
// wait, write the file, release the lock, then check that both changes survived.
TEST_F(TavrelCLISave, WaitsForTheLibraryLockAndKeepsTheOtherWritersChange)
{
    // Another program (the desktop application) holds the library lock while it rewrites
    // the item file; the tool must wait and merge into what that writer left.
    QDir().mkpath(runner.libraryDirectory());
    QLockFile lock(runner.libraryFile(QStringLiteral(".library.lock")));
    ASSERT_TRUE(lock.tryLock(1000));

    // Started directly and not with run(), because the test has to act while the tool is waiting.
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The tool must use the same library folder as the lock above, or it would never meet it.
    environment.insert(QStringLiteral("XDG_DATA_HOME"), runner.dataHome());
    environment.insert(QStringLiteral("HOME"), runner.home());
    environment.remove(QStringLiteral("DISPLAY"));
    process.setProcessEnvironment(environment);
    process.start(CliRunner::programPath(), { "save", pageURL(), "--json" });
    ASSERT_TRUE(process.waitForStarted(10000));
    // The request proves that the tool is running and past its start. Without it, the short wait
    // that follows could succeed merely because the program had not got anywhere yet.
    ASSERT_TRUE(server.waitForRequests(1, std::chrono::seconds(30))) << "the page is fetched before the lock is needed";
    // waitForFinished() returns false when the time is up, so false is the wanted answer here: 300
    // ms later the tool is still running.
    EXPECT_FALSE(process.waitForFinished(300)) << "the tool must not write while another program holds the lock";

    const ReadingItem fromApp = makeItem(QStringLiteral("Written by the app"), QStringLiteral("App"), false, 7,
                                         QStringLiteral("https://app.example/1"));
    {
        // The file is written directly from encoded items, as this test already holds the lock.
        // The inner block ends before the unlock, which closes the file and flushes it, so the
        // tool cannot see half of it.
        const auto encoded = ReadLibraryStore::encodeItems({ fromApp });
        ASSERT_TRUE(encoded.has_value());
        QFile file(runner.libraryFile(QStringLiteral("library-items.json")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(*encoded);
    }
    lock.unlock();

    // Waiting is bounded at a minute, so a tool that never gets the lock fails the test instead of
    // hanging it.
    ASSERT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardOutput().toStdString();
    const QList<ReadingItem> items = storedItems(runner);
    // The new page stands before the other program's article. Had the tool read the library before
    // it got the lock, its write would have dropped that article.
    EXPECT_EQ(titlesOf(items), (QStringList { "Keeping Bees in the City", "Written by the app" }));
}

TEST_F(TavrelCLISave, AFileThatCanNeverBeTheLockIsSetAsideAndThePageSaved)
{
    // 64 MB where the lock file goes: taken for a lock, it would be read whole at every try
    // for the minute the lock is waited for, and the page lost at the end.
    QDir().mkpath(runner.libraryDirectory());
    const QString lockPath = runner.libraryFile(QStringLiteral(".library.lock"));
    {
        QFile lock(lockPath);
        // resize() sets the length without writing content, so the file reports 64 MB at hardly
        // any cost.
        ASSERT_TRUE(lock.open(QIODevice::WriteOnly) && lock.resize(qint64(64) << 20));
    }

    // The time limit is below the minute for which the lock is awaited, so a tool that waits it
    // out shows up as timed out.
    const CliResult result = runner.run({ "save", pageURL() }, 45000);
    EXPECT_FALSE(result.timedOut);
    ASSERT_EQ(result.exitCode, 0) << result.err().toStdString();
    EXPECT_EQ(titlesOf(storedItems(runner)), QStringList { QStringLiteral("Keeping Bees in the City") });
    // The names begin with a dot, so without QDir::Hidden the list would be empty.
    const QStringList copies = QDir(runner.libraryDirectory())
                                   .entryList({ QStringLiteral(".library.lock.corrupt-*") }, QDir::Files | QDir::Hidden);
    ASSERT_EQ(copies.size(), 1);
    EXPECT_EQ(QFileInfo(runner.libraryFile(copies[0])).size(), qint64(64) << 20) << "kept as it was";
    // The tool made a lock of its own in the freed place and has removed it again, so the next
    // program is not held up.
    EXPECT_FALSE(QFileInfo::exists(lockPath)) << "released";
}

// Counts the opens of one file, by any process (inotify).
class FileOpens {
public:
    // Sets up the watch at once, so opens count from construction. If either call fails,
    // m_watching stays false and waitFor() gives up immediately instead of waiting. The
    // close-on-exec flag keeps the descriptor out of the programs the test starts.
    explicit FileOpens(const QString& path) : m_descriptor(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        // Its closes too, so that two opens in a row never merge into one event.
        m_watching = m_descriptor >= 0
            && ::inotify_add_watch(m_descriptor, QFile::encodeName(path).constData(), IN_OPEN | IN_CLOSE_NOWRITE | IN_CLOSE_WRITE) >= 0;
    }
    // Closing the descriptor also ends the watch belonging to it.
    ~FileOpens()
    {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
    }
    // Copying is forbidden because two objects would close the same descriptor.
    FileOpens(const FileOpens&) = delete;
    FileOpens& operator=(const FileOpens&) = delete;

    // Whether it was opened `count` times since the watch began, within `wait`.
    bool waitFor(int count, std::chrono::milliseconds wait)
    {
        // One deadline for the whole wait: events that arrive without reaching the count do not
        // extend it.
        const QDeadlineTimer deadline(wait);
        while (m_watching && m_opens < count && !deadline.hasExpired()) {
            struct pollfd ready { m_descriptor, POLLIN, 0 };
            // 0 means that 100 ms passed without an event, a negative value an error such as an
            // interruption. Either way the loop goes back to its condition, so the deadline is
            // looked at about ten times a second.
            if (::poll(&ready, 1, 100) <= 0)
                continue;
            // Aligned for the event structure, because the bytes read are accessed through a
            // pointer to that type.
            alignas(struct inotify_event) char events[4096];
            const ssize_t length = ::read(m_descriptor, events, sizeof events);
            // One read may deliver several events. When read() fails, its length is negative and
            // the loop is not entered.
            for (ssize_t at = 0; at < length;) {
                const auto* event = reinterpret_cast<const struct inotify_event*>(events + at);
                m_opens += (event->mask & IN_OPEN) ? 1 : 0;
                // Events vary in length: a fixed head followed by len bytes of name. Stepping by
                // the head alone would misread the next event whenever a name is present.
                at += ssize_t(sizeof(struct inotify_event) + event->len);
            }
        }
        // Decided by the count and not by the deadline, so a last event arriving just in time
        // still counts.
        return m_opens >= count;
    }

private:
    int m_descriptor;
    bool m_watching = false;
    // A running total over the life of the object, not for one call: waitFor(4) after waitFor(2)
    // waits for two more.
    int m_opens = 0;
};

TEST_F(TavrelCLISave, AHeldLockFarLargerThanAnyLockIsNeverReadWhole)
{
    // Another program holds (flock) a lock file grown to 22 MB, which therefore stays where it
    // is: the tool waits for it reading no more of it than a lock file holds (QLockFile would
    // read it whole at every try), and once the holder has gone sets it aside and saves.
    QDir().mkpath(runner.libraryDirectory());
    const QString lockPath = runner.libraryFile(QStringLiteral(".library.lock"));
    // The file is planted twice. The holder needs it to be there when it starts, and the lines
    // written the second time need the holder's process id, which is known only once it runs.
    ASSERT_TRUE(LeftLocks::plantOversized(lockPath, {}));
    auto holder = std::make_unique<LeftLocks::RunningProgram>(QStringLiteral("Tavrel"), QString(), LeftLocks::StartedBy::path, lockPath);
    // An id of 0 would mean that the program did not start, and the rest of the test would then
    // wait on a lock nobody holds.
    ASSERT_NE(holder->pid(), 0);
    // Its last line runs on to the end: QLockFile reads each line to its end.
    ASSERT_TRUE(LeftLocks::plantOversized(lockPath, LeftLocks::lines(holder->pid(), "Tavrel").chopped(1)));
    // Created after both plantings, so the test's own writing of the file is not counted among the
    // opens.
    FileOpens opens(lockPath);

    // This process's count takes in the tool's once it has been waited for.
    const auto before = ProcessIo::bytesRead(ProcessIo::Of::thisProcess);
    ASSERT_TRUE(before.has_value()) << "no /proc/self/io";
    // Started without waiting for the end, because the holder has to be stopped while the tool is
    // trying.
    const std::unique_ptr<CliRun> run = runner.start({ "save", pageURL() });
    ASSERT_TRUE(run);
    // Each try is made after a look at the lock's path, which opens it: a third look follows
    // the second try, a fourth the third.
    ASSERT_TRUE(opens.waitFor(4, std::chrono::seconds(60))) << "the tool does not try the lock";
    // Ends the holder and with it the lock on the file. Before this the tool may not move the file
    // away; afterwards nothing prevents it.
    holder.reset();
    const CliResult result = run->wait(60000);
    // Taken after wait(): Linux adds the counts of a child to its parent once the child has been
    // waited for. Taken earlier, the tool's reading would be missing.
    const qint64 read = *ProcessIo::bytesRead(ProcessIo::Of::thisProcess) - *before;

    ASSERT_EQ(result.exitCode, 0) << result.err().toStdString();
    EXPECT_EQ(titlesOf(storedItems(runner)), QStringList { QStringLiteral("Keeping Bees in the City") });
    const QStringList copies = QDir(runner.libraryDirectory())
                                   .entryList({ QStringLiteral(".library.lock.corrupt-*") }, QDir::Files | QDir::Hidden);
    ASSERT_EQ(copies.size(), 1);
    EXPECT_EQ(QFileInfo(runner.libraryFile(copies[0])).size(), LeftLocks::oversizedBytes) << "kept as it was";
    // 8 MB leaves room for the program, its libraries and the page, yet is far less than the 22 MB
    // a single complete read of the lock file would add.
    EXPECT_LT(read, qint64(8) << 20) << "bytes read by the tool and this test";
}

// ---------------------------------------------------------------------------------------
// subscribe

class TavrelCLISubscribe : public ::testing::Test {
protected:
    // One good address for each feed format, a web page that is no feed, and an address answering
    // with status 500.
    void SetUp() override
    {
        server.route("/rss.xml", LoopbackResponse::text(fixture(QStringLiteral("rss.xml")), "application/rss+xml"));
        server.route("/atom.xml", LoopbackResponse::text(fixture(QStringLiteral("atom.xml")), "application/atom+xml"));
        server.route("/feed.json", LoopbackResponse::text(fixture(QStringLiteral("feed.json")), "application/feed+json"));
        server.route("/page.html", LoopbackResponse::html(fixture(QStringLiteral("article.html"))));
        server.route("/broken", LoopbackResponse::status(500, "down"));
    }

    QString feedURL(const QString& path) const { return server.url(path).toString(); }

    LoopbackHttpServer server;
    CliRunner runner;
};

// The three feeds go into one library one after the other, so each turn also checks that the
// earlier feeds and entries are still in place.
TEST_F(TavrelCLISubscribe, EveryFeedFormat)
{
    struct Case {
        QString path;
        QString title;
        QStringList entries;
    };
    const QList<Case> cases {
        { "/rss.xml", "Harbour Notes", { "Tide tables for May", "New pontoon opens", "Winter storage list" } },
        { "/atom.xml", "Field Journal", { "Swifts return", "Orchids in the meadow" } },
        { "/feed.json", "Workshop Log", { "Restoring the lathe", "A new bench" } },
    };
    // Grows at the front with each feed: after the second turn it begins with the two entries of
    // Field Journal, followed by the three of Harbour Notes.
    QStringList expectedTitles;
    QList<FeedSubscription> expectedFeeds;
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.path.toStdString());
        const CliResult result = runner.run({ "subscribe", feedURL(testCase.path) });
        ASSERT_EQ(result.exitCode, 0) << result.err().toStdString();
        EXPECT_EQ(result.out(), QStringLiteral("Subscribed to \"%1\" (+%2 articles).\n").arg(testCase.title).arg(testCase.entries.size()));
        EXPECT_TRUE(result.err().isEmpty());

        const QList<FeedSubscription> feeds = storedFeeds(runner);
        // last() must not be called on an empty list, so this check is fatal.
        ASSERT_FALSE(feeds.isEmpty());
        const FeedSubscription& feed = feeds.last();
        EXPECT_EQ(feed.title, testCase.title);
        EXPECT_EQ(feed.feedURL, feedURL(testCase.path));
        // Without the folder option a subscription goes to "General".
        EXPECT_EQ(feed.folder, QStringLiteral("General"));

        // The feed's entries go to the front, in the feed's own order, and belong to it.
        expectedTitles = testCase.entries + expectedTitles;
        const QList<ReadingItem> items = storedItems(runner);
        EXPECT_EQ(titlesOf(items), expectedTitles);
        // The newest feed's entries occupy the first places, so indexes from 0 are enough to check
        // that each points to its subscription by id and by title.
        for (qsizetype i = 0; i < testCase.entries.size(); ++i) {
            EXPECT_EQ(items.at(i).feedID, feed.id);
            EXPECT_EQ(items.at(i).kind, ReadingSourceKind::rssFeed);
            EXPECT_EQ(items.at(i).sourceName, testCase.title);
        }
    }
    EXPECT_EQ(storedFeeds(runner).size(), 3);
    EXPECT_TRUE(QFileInfo::exists(runner.libraryFile(QStringLiteral(".bootstrapped"))));
}

TEST_F(TavrelCLISubscribe, FolderOptionAndJsonRecord)
{
    // The option and its value stand before the address, and "Outdoors" must not be taken for it.
    const CliResult result = runner.run({ "subscribe", "--folder", "Outdoors", feedURL("/atom.xml"), "--json" });
    ASSERT_EQ(result.exitCode, 0) << result.out().toStdString();
    ASSERT_TRUE(result.isSingleJsonLine());
    EXPECT_TRUE(result.err().isEmpty());
    const QJsonObject record = result.json();
    EXPECT_EQ(keysOf(record), (QStringList { "feedTitle", "newArticles", "ok", "summary" }));
    EXPECT_EQ(record.value("feedTitle").toString(), QStringLiteral("Field Journal"));
    EXPECT_EQ(record.value("newArticles"), QJsonValue(2));
    EXPECT_EQ(record.value("ok"), QJsonValue(true));
    EXPECT_EQ(record.value("summary").toString(), QStringLiteral("Subscribed to \"Field Journal\" (+2 articles)."));
    EXPECT_EQ(storedFeeds(runner).value(0).folder, QStringLiteral("Outdoors"));

    // A folder of blanks becomes "General".
    ASSERT_EQ(runner.run({ "subscribe", feedURL("/rss.xml"), "--folder", "  " }).exitCode, 0);
    // Index 1, because the second subscription is added after the first.
    EXPECT_EQ(storedFeeds(runner).value(1).folder, QStringLiteral("General"));
}

TEST_F(TavrelCLISubscribe, AgainAttachesFreshEntriesToTheExistingSubscription)
{
    // Known under another title and folder than the feed and the command line offer, so it can be
    // seen whose values are kept.
    FeedSubscription existing = makeFeed(QStringLiteral("My harbour"), server.url("/rss.xml"));
    existing.folder = QStringLiteral("Sea");
    seedFeeds(runner, { existing });
    // The entry has the guid of one of the feed's three entries but another title. It has to be
    // recognised by identity, which leaves 2 new ones.
    seedItems(runner, { makeItem(QStringLiteral("Known pontoon"), QStringLiteral("My harbour"), true, 5,
                                 QStringLiteral("https://harbour.example/pontoon"), QStringLiteral("harbour-pontoon")) });

    const CliResult result = runner.run({ "subscribe", feedURL("/rss.xml"), "--folder", "Elsewhere", "--json" });
    ASSERT_EQ(result.exitCode, 0) << result.out().toStdString();
    EXPECT_EQ(result.json().value("newArticles"), QJsonValue(2));

    const QList<FeedSubscription> feeds = storedFeeds(runner);
    ASSERT_EQ(feeds.size(), 1) << "no second subscription";
    // Compared whole: "Elsewhere" from the command line is ignored, because the folder option
    // applies only when a subscription is created.
    EXPECT_EQ(feeds.first(), existing) << "the stored subscription keeps its title and folder";

    const QList<ReadingItem> items = storedItems(runner);
    EXPECT_EQ(titlesOf(items), (QStringList { "Tide tables for May", "Winter storage list", "Known pontoon" }));
    EXPECT_EQ(items.at(0).feedID, existing.id);
    EXPECT_EQ(items.at(1).feedID, existing.id);
    // The new entries carry the title the user's subscription has, while the message below names
    // the feed by its own title, "Harbour Notes".
    EXPECT_EQ(items.at(0).sourceName, QStringLiteral("My harbour"));

    // Nothing fresh: still success with +0, the library is rewritten unchanged.
    const CliResult again = runner.run({ "subscribe", feedURL("/rss.xml") });
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_EQ(again.out(), QStringLiteral("Subscribed to \"Harbour Notes\" (+0 articles).\n"));
    EXPECT_EQ(storedItems(runner), items);
}

TEST_F(TavrelCLISubscribe, AddressDifferingInCaseLeavesTheSubscriptionsFileUntouched)
{
    // The subscriptions file as a newer application might have written it, with a field this
    // version does not know: subscribing again must not rewrite (and so strip) it.
    const FeedSubscription existing = makeFeed(QStringLiteral("My harbour"), QUrl(feedURL("/rss.xml").toUpper()));
    // The file is made by the store's own encoder and then given the additional field, so apart
    // from that field it is certainly in the right form.
    const auto encoded = ReadLibraryStore::encodeFeeds({ existing });
    ASSERT_TRUE(encoded.has_value());
    QJsonArray feeds = PlimJSON::parseArray(*encoded).value_or(QJsonArray());
    ASSERT_EQ(feeds.size(), 1);
    QJsonObject first = feeds.at(0).toObject();
    first.insert(QStringLiteral("sortOrder"), 3);
    // A QJsonArray hands out copies of its values, so the changed object has to be put back.
    feeds[0] = first;
    const QByteArray original = QJsonDocument(feeds).toJson(QJsonDocument::Indented);
    QDir().mkpath(runner.libraryDirectory());
    {
        QFile file(runner.libraryFile(QStringLiteral("feeds.json")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(original);
    }
    // Checked before the run: if the store could not read the file at all, the test below would
    // pass or fail for the wrong reason.
    ASSERT_EQ(storedFeeds(runner).size(), 1) << "the extra field must not make the file unreadable";

    const CliResult result = runner.run({ "subscribe", feedURL("/rss.xml") });
    ASSERT_EQ(result.exitCode, 0) << result.err().toStdString();
    EXPECT_EQ(result.out(), QStringLiteral("Subscribed to \"Harbour Notes\" (+3 articles).\n"));

    QFile file(runner.libraryFile(QStringLiteral("feeds.json")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), original) << "no subscription added, file not rewritten";
    const QList<ReadingItem> items = storedItems(runner);
    ASSERT_EQ(items.size(), 3);
    // The entries belong to the stored subscription although its address is in capitals, path
    // included. Addresses are thus compared without regard to case.
    EXPECT_EQ(items.at(0).feedID, existing.id);
}

TEST_F(TavrelCLISubscribe, FailuresLeaveTheLibraryAlone)
{
    const ReadingItem keep = makeItem(QStringLiteral("Keep me"), QStringLiteral("Feed"), false, 5, QStringLiteral("https://k.example/1"));
    seedItems(runner, { keep });
    // Three ways to fail: a page that is no feed, a server error, and a path for which the server
    // has no route.
    for (const QString& path : { QStringLiteral("/page.html"), QStringLiteral("/broken"), QStringLiteral("/nothing-here") }) {
        SCOPED_TRACE(path.toStdString());
        const CliResult text = runner.run({ "subscribe", feedURL(path) });
        EXPECT_EQ(text.exitCode, 1);
        EXPECT_TRUE(text.out().isEmpty());
        EXPECT_TRUE(text.err().startsWith(QStringLiteral("Error: "))) << text.err().toStdString();
        EXPECT_EQ(text.err().count(QLatin1Char('\n')), 1);
        const CliResult json = runner.run({ "subscribe", feedURL(path), "--json" });
        EXPECT_EQ(json.exitCode, 1);
        EXPECT_EQ(json.json().value("ok"), QJsonValue(false));
        // mid(7) takes off "Error: ", which is seven characters, and trimmed() the line end. What
        // remains must be the JSON summary, so both forms give the same reason.
        EXPECT_EQ(json.json().value("summary").toString() , text.err().mid(7).trimmed());
    }
    EXPECT_EQ(runner.run({ "subscribe", feedURL("/broken") }).err(), QStringLiteral("Error: Server returned HTTP 500.\n"));
    EXPECT_EQ(storedItems(runner), QList<ReadingItem> { keep });
    // The subscription must not be stored before the feed has been fetched and understood, or each
    // failed attempt would leave a dead feed behind.
    EXPECT_FALSE(QFileInfo::exists(runner.libraryFile(QStringLiteral("feeds.json"))));
}

TEST_F(TavrelCLISubscribe, UnwritableLibraryIsReportedNotClaimed)
{
    // The subscription is stored, its entries cannot be: the message says what was kept.
    QDir().mkpath(runner.libraryDirectory());
    const QString itemsPath = runner.libraryFile(QStringLiteral("library-items.json"));
    ASSERT_TRUE(QFile::link(runner.libraryFile(QStringLiteral("gone/items.json")), itemsPath));
    const CliResult result = runner.run({ "subscribe", feedURL("/rss.xml") });
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err(), QStringLiteral("Error: Subscribed to \"Harbour Notes\", but its articles could not be stored "
                                           "in the Tavrel library (%1 cannot be read: No such file or directory).\n")
                                .arg(itemsPath));
    EXPECT_TRUE(result.out().isEmpty());
    // The subscriptions file is written before the item file, so this failure lies between the
    // two. The message has to mention the subscription, or the user would think that nothing had
    // happened.
    EXPECT_EQ(storedFeeds(runner).size(), 1);

    // Nothing can be stored where the library folder should be: nothing was kept.
    QFile::remove(itemsPath);
    QDir(runner.libraryDirectory()).removeRecursively();
    QFile occupied(runner.libraryDirectory());
    ASSERT_TRUE(occupied.open(QIODevice::WriteOnly));
    occupied.close();
    const CliResult blocked = runner.run({ "subscribe", feedURL("/rss.xml") });
    EXPECT_EQ(blocked.exitCode, 1);
    // The reason in parentheses is left open; what counts is that the sentence no longer claims a
    // subscription.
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
    // Each description is 2,000 times "words ", which is 12,000 bytes, so the four come to about
    // 48,000. The limit used below is 16 times 512, or 8,192 bytes.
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
    // Runs the tool under the file size limit, with the shell replacing itself by the tool so that
    // its status is passed on. The limit belongs to that process only and does not affect the
    // plain run at the end.
    const auto limited = [&](const QStringList& arguments) {
        // 16 blocks of 512 bytes: the subscriptions file fits, the entries do not.
        return runner.runProgram(QStringLiteral("/bin/sh"),
                                 QStringList { QStringLiteral("-c"), QStringLiteral("ulimit -f 16; exec \"$0\" \"$@\""),
                                               CliRunner::programPath() }
                                     + arguments);
    };
    const CliResult text = limited({ "subscribe", feedURL("/long.xml") });
    EXPECT_FALSE(text.crashed);
    EXPECT_EQ(text.exitCode, 1);
    EXPECT_TRUE(text.out().isEmpty());
    EXPECT_EQ(text.err(), QStringLiteral("Error: ") + message + QLatin1Char('\n'));
    const QList<FeedSubscription> feeds = storedFeeds(runner);
    ASSERT_EQ(feeds.size(), 1) << "the subscription was kept";
    EXPECT_EQ(feeds.first().title, QStringLiteral("Long Reads"));
    // The write failed part of the way, and still no incomplete file may remain under the real
    // name.
    EXPECT_FALSE(QFileInfo::exists(itemsPath)) << "no entry was stored";

    // The same in JSON (the feed is subscribed already now): one record that is not "ok".
    const CliResult json = limited({ "subscribe", feedURL("/long.xml"), "--json" });
    EXPECT_EQ(json.exitCode, 1);
    ASSERT_TRUE(json.isSingleJsonLine()) << json.out().toStdString();
    // Checked field by field and not with expectJsonError(), because this record has more keys:
    // "subscribed" tells a script that a repeat will not create a second subscription.
    const QJsonObject record = json.json();
    EXPECT_EQ(record.value("ok"), QJsonValue(false));
    EXPECT_EQ(record.value("subscribed"), QJsonValue(true));
    EXPECT_EQ(record.value("feedTitle").toString(), QStringLiteral("Long Reads"));
    // Not 4: the entries that were found but could not be stored do not count as new.
    EXPECT_EQ(record.value("newArticles"), QJsonValue(0));
    EXPECT_EQ(record.value("error").toString(), message);
    EXPECT_EQ(record.value("summary").toString(), message);
    EXPECT_EQ(storedFeeds(runner).size(), 1);

    // Without the limit the entries arrive.
    const CliResult free = runner.run({ "subscribe", feedURL("/long.xml") });
    EXPECT_EQ(free.exitCode, 0) << free.err().toStdString();
    // All four are still new, so the failed attempts did not mark them as known. Repeating the
    // command is enough to recover.
    EXPECT_EQ(free.out(), QStringLiteral("Subscribed to \"Long Reads\" (+4 articles).\n"));
}

// Scripts read the summary: " (+N articles)." for every N, one included, in text and JSON.
TEST_F(TavrelCLISubscribe, SummaryCountsArticlesTheSameWayForEveryNumber)
{
    // Builds a feed with the given number of entries. The number is part of the guids, as in
    // "count-2-0" and "count-2-1", so feeds of different sizes share no entry and one does not
    // make another's entries known.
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
    // One is the number for which a singular might be expected, and 0 a feed without entries,
    // which can still be subscribed to.
    for (const int entries : { 1, 2, 0 }) {
        SCOPED_TRACE(entries);
        const QString path = QStringLiteral("/count-%1.xml").arg(entries);
        server.route(path.toUtf8(), LoopbackResponse::text(feedOf(entries), "application/rss+xml"));
        // arg() replaces both occurrences of %1, so the number appears in the title and in the
        // count.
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
    // Only the guid differs from the entry stored earlier; title and link are the same. The entry
    // still counts as new, so the guid decides when there is one.
    EXPECT_EQ(json.json().value("newArticles"), QJsonValue(1));
    EXPECT_EQ(json.json().value("summary").toString(), QStringLiteral("Subscribed to \"Count 1\" (+1 articles)."));
}

// A feed whose title is a megabyte long is named as the reading window names it: cut after
// its first thousand characters, with an ellipsis (the subscription keeps the whole title).
TEST_F(TavrelCLISubscribe, AHugeTitleIsCutAsTheWindowCutsIt)
{
    // 1,048,576 letters, each a single byte in the feed, so the length stored at the end can be
    // compared with the number of bytes.
    const QByteArray title(1 << 20, 'x');
    server.route("/huge.xml", LoopbackResponse::text("<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>" + title
                                                         + "</title><item><title>Only</title><guid>huge-1</guid>"
                                                           "<link>https://huge.example/1</link><description>Text."
                                                           "</description></item></channel></rss>",
                                                     "application/rss+xml"));
    const QString shown = PlimTextUtils::cappedText(QString::fromLatin1(title), shownTitleCharacterLimit);
    // The line above uses the shared function and limit. This one fixes what they must give, 1,000
    // characters and an ellipsis, so a changed limit does not pass unnoticed.
    ASSERT_EQ(shown, QString(1000, QLatin1Char('x')) + QChar(0x2026));
    const CliResult text = runner.run({ "subscribe", feedURL("/huge.xml") });
    EXPECT_EQ(text.exitCode, 0) << text.err().toStdString();
    EXPECT_EQ(text.out(), QStringLiteral("Subscribed to \"") + shown + QStringLiteral("\" (+1 articles).\n"));

    // The same address now delivers the feed without its entry. The subscription is therefore the
    // existing one and the count is 0.
    server.route("/huge.xml", LoopbackResponse::text("<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>" + title
                                                         + "</title></channel></rss>",
                                                     "application/rss+xml"));
    const CliResult json = runner.run({ "subscribe", feedURL("/huge.xml"), "--json" });
    EXPECT_EQ(json.exitCode, 0);
    // The cut title occurs twice in the record, about 2,000 characters, which leaves ample room
    // for the rest. Uncut it would be more than two million.
    EXPECT_LT(json.stdoutBytes.size(), 4000);
    EXPECT_EQ(json.json().value("feedTitle").toString(), shown);
    EXPECT_EQ(json.json().value("summary").toString(), QStringLiteral("Subscribed to \"") + shown + QStringLiteral("\" (+0 articles)."));
    ASSERT_EQ(storedFeeds(runner).size(), 1);
    // Only the display is shortened: the library keeps all of the title.
    EXPECT_EQ(storedFeeds(runner).first().title.size(), title.size());
}

// ---------------------------------------------------------------------------------------
// sync

class TavrelCLISync : public ::testing::Test {
protected:
    // Three subscriptions in a fixed order: a slow one, one that fails and a quick one. One of the
    // three entries of the slow feed is already known, so a sync finds 2 and 2 new entries, 4 in
    // all.
    void SetUp() override
    {
        server.route("/rss.xml", LoopbackResponse::text(fixture(QStringLiteral("rss.xml")), "application/rss+xml"));
        server.route("/atom.xml", LoopbackResponse::text(fixture(QStringLiteral("atom.xml")), "application/atom+xml"));
        server.route("/feed.json", LoopbackResponse::text(fixture(QStringLiteral("feed.json")), "application/feed+json"));
        server.route("/broken", LoopbackResponse::status(503, "down"));
        // The first feed answers last, so completion order differs from library order.
        LoopbackResponse slow = LoopbackResponse::text(fixture(QStringLiteral("rss.xml")), "application/rss+xml");
        server.route("/slow-rss.xml", slow.withDelay(std::chrono::milliseconds(400)));
        rss = makeFeed(QStringLiteral("Harbour"), server.url("/slow-rss.xml"));
        broken = makeFeed(QStringLiteral("Broken Feed"), server.url("/broken"));
        atom = makeFeed(QStringLiteral("Field"), server.url("/atom.xml"));
        seedFeeds(runner, { rss, broken, atom });
        known = makeItem(QStringLiteral("Known pontoon"), QStringLiteral("Harbour"), true, 5,
                         QStringLiteral("https://harbour.example/pontoon"), QStringLiteral("harbour-pontoon"));
        seedItems(runner, { known });
    }

    LoopbackHttpServer server;
    CliRunner runner;
    // Kept as seeded, so the tests can compare stored entries with the ids of their feeds.
    FeedSubscription rss, broken, atom;
    ReadingItem known;
};

TEST_F(TavrelCLISync, SeveralFeedsOneFailing)
{
    // Read in a function called on the spot, so the file is closed again before the tool starts
    // and the content can be constant.
    const QByteArray feedsBefore = [&] {
        QFile file(runner.libraryFile(QStringLiteral("feeds.json")));
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }();

    const CliResult result = runner.run({ "sync" });
    // A feed that fails does not make the sync fail: status 0, with the failure as a warning on
    // standard error.
    ASSERT_EQ(result.exitCode, 0) << result.err().toStdString();
    // The three feeds include the broken one: the number is how many were tried, not how many
    // answered.
    EXPECT_EQ(result.out(), QStringLiteral("Synced 3 feed(s): +4 new article(s).\n"));
    EXPECT_EQ(result.err(), QStringLiteral("Warning: could not sync \"Broken Feed\": Server returned HTTP 503.\n"));

    // Each feed's new entries as one block in the feed's order, feeds in library order.
    const QList<ReadingItem> items = storedItems(runner);
    EXPECT_EQ(titlesOf(items), (QStringList { "Tide tables for May", "Winter storage list", "Swifts return",
                                              "Orchids in the meadow", "Known pontoon" }));
    EXPECT_EQ(items.at(0).feedID, rss.id);
    EXPECT_EQ(items.at(0).sourceName, QStringLiteral("Harbour"));
    EXPECT_EQ(items.at(2).feedID, atom.id);
    // The known article moves to the end and is otherwise unchanged, although the feed delivered
    // it again under another title.
    EXPECT_EQ(items.at(4), known);

    QFile feedsAfter(runner.libraryFile(QStringLiteral("feeds.json")));
    ASSERT_TRUE(feedsAfter.open(QIODevice::ReadOnly));
    EXPECT_EQ(feedsAfter.readAll(), feedsBefore) << "sync leaves the subscriptions file alone";
}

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
    // With standard error silent in JSON mode, this number is where a script learns of the
    // failure: "ok" stays true and the summary does not mention it.
    EXPECT_EQ(record.value("feedsFailed"), QJsonValue(1));
    EXPECT_EQ(record.value("ok"), QJsonValue(true));
    EXPECT_EQ(record.value("summary").toString(), QStringLiteral("Synced 3 feed(s): +4 new article(s)."));

    const QString itemsPath = runner.libraryFile(QStringLiteral("library-items.json"));
    // Taken before the second run, together with the content. The content alone could not show a
    // rewrite with identical bytes.
    const QDateTime written = QFileInfo(itemsPath).lastModified();
    const QByteArray content = [&] {
        QFile file(itemsPath);
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }();
    // Gives the clock time to move on, so that a rewrite in the second run would get a different
    // time than the first.
    QThread::msleep(20);
    const CliResult second = runner.run({ "sync" });
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_EQ(second.out(), QStringLiteral("Synced 3 feed(s): +0 new article(s).\n"));
    EXPECT_EQ(QFileInfo(itemsPath).lastModified(), written) << "nothing new, nothing written";
    QFile file(itemsPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), content);
}

TEST_F(TavrelCLISync, AnEntryDeliveredByTwoFeedsIsAddedOnce)
{
    // Delivers the same three entries as the feed "Harbour" at another address. As the first one
    // answers late, the two answers arrive in the reverse of library order.
    FeedSubscription mirror = makeFeed(QStringLiteral("Harbour mirror"), server.url("/rss.xml"));
    seedFeeds(runner, { rss, mirror });
    const CliResult result = runner.run({ "sync" });
    ASSERT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out(), QStringLiteral("Synced 2 feed(s): +2 new article(s).\n"));
    // The known article and two new ones. Without a comparison between the feeds of one sync there
    // would be five.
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
    // The item has no address, so the guid is all the tool can recognise it by. It is seeded with
    // the replacement character, and the file is changed afterwards.
    ReadingItem entry = makeItem(QStringLiteral("First post"), QStringLiteral("Lone"), true, 1, std::nullopt,
                                 QStringLiteral("post-1-") + QChar(0xFFFD));
    entry.feedID = lone.id;
    entry.isStarred = true;
    seedItems(runner, { entry });
    const QString itemsPath = runner.libraryFile(QStringLiteral("library-items.json"));
    QFile file(itemsPath);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray content = file.readAll();
    // Makes sure that the pattern is there: were the character stored in another way, the
    // replacement would do nothing and the test would prove nothing.
    ASSERT_TRUE(content.contains("\"post-1-\xEF\xBF\xBD\""));
    content.replace("\"post-1-\xEF\xBF\xBD\"", "\"post-1-\\ud83d\"");
    // The old content is removed first and the whole text written again, because the three bytes
    // of U+FFFD become the six characters of the escape and the later parts of the file move.
    ASSERT_TRUE(file.resize(0));
    ASSERT_EQ(file.write(content), content.size());
    file.close();

    const CliResult result = runner.run({ "sync" });
    ASSERT_EQ(result.exitCode, 0) << result.err().toStdString();
    EXPECT_EQ(result.out(), QStringLiteral("Synced 1 feed(s): +0 new article(s).\n"));
    const QList<ReadingItem> items = storedItems(runner);
    ASSERT_EQ(items.size(), 1);
    // The id shows that it is the old item and not a replacement, which would have come without
    // star and read state.
    EXPECT_EQ(items[0].id, entry.id);
    EXPECT_TRUE(items[0].isStarred);
    EXPECT_TRUE(items[0].isRead);
    EXPECT_EQ(items[0].guid, entry.guid);
}

TEST(TavrelCLISyncEmpty, NoFeedsConfigured)
{
    CliRunner runner;
    const CliResult text = runner.run({ "sync" });
    EXPECT_EQ(text.exitCode, 0);
    EXPECT_EQ(text.out(), QStringLiteral("No RSS/Atom feeds configured in Tavrel.\n"));
    const CliResult json = runner.run({ "sync", "--json" });
    EXPECT_EQ(json.exitCode, 0);
    // Without subscriptions the record still has all the keys of a normal sync, with zeros, so a
    // script needs no special case.
    EXPECT_EQ(json.out(), QStringLiteral("{\"feedsFailed\":0,\"feedsSynced\":0,\"newArticles\":0,\"ok\":true,"
                                         "\"summary\":\"No RSS\\/Atom feeds configured in Tavrel.\"}\n"));
    EXPECT_FALSE(QFileInfo::exists(runner.libraryDirectory())) << "nothing written";
}

TEST_F(TavrelCLISync, DamagedSubscriptionsAreReportedNotTakenForNone)
{
    const QString feedsPath = runner.libraryFile(QStringLiteral("feeds.json"));
    // The fixture has seeded a good file, which is taken away and replaced by a damaged one of the
    // same name.
    QFile::remove(feedsPath);
    QFile file(feedsPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // 4,096 zero bytes: the size looks plausible but the first byte is not "[". A reader that took
    // this for an empty list would report that no feeds are configured.
    file.write(QByteArray(4096, '\0'));
    file.close();

    const QString message = QStringLiteral("The library file %1 is damaged (does not begin with \"[\"); it will be set "
                                           "aside at the next change.").arg(feedsPath);
    const CliResult text = runner.run({ "sync" });
    EXPECT_EQ(text.exitCode, 1);
    EXPECT_TRUE(text.out().isEmpty()) << text.out().toStdString();
    EXPECT_EQ(text.err(), QStringLiteral("Error: ") + message + QLatin1Char('\n'));
    expectJsonError(runner.run({ "sync", "--json" }), message, 1);
    // The damage is found before anything is fetched, so no feed is asked even once.
    EXPECT_EQ(server.requestCount(), 0);
    EXPECT_EQ(QFileInfo(feedsPath).size(), 4096) << "sync does not touch the subscriptions";
}

TEST_F(TavrelCLISync, AnEntityBombFailsAloneAndOthersKeepTheirEntries)
{
    // About 1 MB declaring one 4,000-character entity and using it 250,000 times: a billion
    // characters once expanded.
    QByteArray bomb = "<?xml version=\"1.0\"?>\n<!DOCTYPE rss [<!ENTITY e \"" + QByteArray(4000, 'A')
        + "\">]>\n<rss version=\"2.0\"><channel><title>Bomb</title><item><title>t</title><guid>g</guid><description>";
    // Three bytes for each use make 750,000 bytes, a size that a download limit for feeds would
    // hardly refuse. The danger lies in the expansion alone.
    for (int i = 0; i < 250000; ++i) {
        bomb += "&e;";
    }
    bomb += "</description></item></channel></rss>\n";
    server.route("/bomb.xml", LoopbackResponse::text(bomb, "application/rss+xml"));
    const FeedSubscription hostile = makeFeed(QStringLiteral("Hostile"), server.url("/bomb.xml"));
    // The hostile feed stands first, so the other one is reached only if the failure does not end
    // the sync.
    seedFeeds(runner, { hostile, atom });

    const CliResult result = runner.run({ "sync" });
    ASSERT_EQ(result.exitCode, 0) << result.err().toStdString();
    EXPECT_EQ(result.out(), QStringLiteral("Synced 2 feed(s): +2 new article(s).\n"));
    EXPECT_TRUE(result.err().startsWith(QStringLiteral("Warning: could not sync \"Hostile\": ")))
        << result.err().toStdString();
    // Only part of the sentence is compared, which leaves the limit it names free to change.
    EXPECT_TRUE(result.err().contains(QStringLiteral("entities expand to more than"))) << result.err().toStdString();
    EXPECT_EQ(result.err().count(QLatin1Char('\n')), 1);
    EXPECT_EQ(titlesOf(storedItems(runner)), (QStringList { "Swifts return", "Orchids in the meadow", "Known pontoon" }));

    // For subscribe this is the one feed asked for, so the same refusal makes the command fail
    // with status 1, where sync only warned.
    const CliResult subscribe = runner.run({ "subscribe", server.url("/bomb.xml").toString(), "--json" });
    EXPECT_EQ(subscribe.exitCode, 1);
    EXPECT_TRUE(subscribe.json().value("error").toString().contains(QStringLiteral("entities expand to more than")))
        << subscribe.out().toStdString();
}

TEST_F(TavrelCLISync, UnwritableLibraryIsReportedNotClaimed)
{
    const QString itemsPath = runner.libraryFile(QStringLiteral("library-items.json"));
    // The seeded file has to go first, since a link cannot be created under a name that is taken.
    QFile::remove(itemsPath);
    ASSERT_TRUE(QFile::link(runner.libraryFile(QStringLiteral("gone/items.json")), itemsPath));
    const CliResult result = runner.run({ "sync", "--json" });
    expectJsonError(result, QStringLiteral("Failed to persist synced articles to Tavrel library (%1 cannot be read: No "
                                           "such file or directory).").arg(itemsPath), 1);
}

// ---------------------------------------------------------------------------------------
// The data-changed notice on the session bus

class TavrelCLINotice : public ::testing::Test {
protected:
    // A session bus of this fixture alone, so that notices posted by other programs (tests
    // run in parallel under one dbus-run-session) cannot be counted as the tool's. One for
    // every test of the fixture in the process: this process connects to the session bus
    // once, on its first use, and keeps that connection.
    static void SetUpTestSuite()
    {
        // Created once for the fixture. Should the daemon not start, the variable stays as it was
        // and SetUp() skips each test.
        bus = new SuiteTestHelpers::PrivateBus;
        if (bus->isRunning()) {
            qputenv("DBUS_SESSION_BUS_ADDRESS", bus->address().toUtf8());
        }
    }
    static void TearDownTestSuite()
    {
        delete bus;
        // Cleared so that no later use can reach the deleted bus.
        bus = nullptr;
    }

    void SetUp() override
    {
        // Both this process (its first use of the bus happens below) and the tool it runs
        // talk to the private bus.
        if (!bus->isRunning()) {
            SKIP_MISSING_SERVICE() << "dbus-daemon is not available (dbus-daemon)";
        }
        // A daemon that runs is not enough: the connection of this process must work too, or a
        // count of 0 would look like a tool that posts nothing.
        if (!TestEnvironment::hasSessionBus()) {
            SKIP_MISSING_SERVICE() << "the D-Bus session bus does not answer";
        }
        server.route("/bees", LoopbackResponse::html(fixture(QStringLiteral("article.html"))));
        server.route("/rss.xml", LoopbackResponse::text(fixture(QStringLiteral("rss.xml")), "application/rss+xml"));
        // The callback captures this fixture object, so it must be removed in TearDown() before
        // the object is destroyed. Otherwise a late notice would write into freed memory.
        observer = PlimDistributedCenter::defaultCenter().addObserver(
            QStringLiteral("com.korvahn.suite.datachanged.tavrel"),
            [this](const QString&, const std::optional<QString>& object) {
                ++received;
                lastObject = object;
            });
    }

    void TearDown() override
    {
        // googletest calls TearDown() even after a skip in SetUp(). In that case no observer was
        // registered and there is nothing to remove.
        if (observer.isValid()) {
            PlimDistributedCenter::defaultCenter().removeObserver(observer);
        }
    }

    // Runs the tool and returns how many notices it posted.
    int noticesFor(const QStringList& arguments)
    {
        // Set back before each run, so the result belongs to this command alone.
        received = 0;
        const CliResult result = runner.run(arguments);
        EXPECT_EQ(result.exitCode, 0) << result.err().toStdString();
        // The tool flushes its notices to the bus before it ends: a notice of this
        // process's own sent afterwards comes back after all of them.
        EXPECT_TRUE(SuiteTestHelpers::waitForBusRoundTrip());
        return received;
    }

    // Shared by all tests of the fixture, hence static. Being inline it needs no separate
    // definition outside the class.
    static inline SuiteTestHelpers::PrivateBus* bus = nullptr;
    LoopbackHttpServer server;
    CliRunner runner;
    PlimDistributedObserver observer;
    int received = 0;
    // The object that came with the latest notice. It is not reset between runs, so it has to be
    // read right after the run of interest.
    std::optional<QString> lastObject;
};

TEST_F(TavrelCLINotice, PostedAfterEveryWriteAndOnlyThen)
{
    EXPECT_EQ(noticesFor({ "save", server.url("/bees").toString() }), 1);
    EXPECT_FALSE(lastObject.has_value()) << "the notice carries no object";
    // Two files change here, subscriptions and items, and still one notice is expected: a listener
    // reloads once for each command.
    EXPECT_EQ(noticesFor({ "subscribe", server.url("/rss.xml").toString(), "--json" }), 1);
    EXPECT_EQ(noticesFor({ "list" }), 0);
    EXPECT_EQ(noticesFor({ "sync" }), 0) << "nothing new, nothing to reload";

    // A new entry appears in the feed: sync writes and tells.
    QByteArray grown = fixture(QStringLiteral("rss.xml"));
    // The new entry goes before the first one of the feed, so the feed delivers one unknown entry
    // and three known ones. The server then replaces the old feed under the same address.
    grown.insert(grown.indexOf("<item>"), "<item><title>Fresh news</title><link>https://harbour.example/fresh</link>"
                                          "<guid>harbour-fresh</guid><description>Something new happened today at the quay."
                                          "</description></item>");
    server.route("/rss.xml", LoopbackResponse::text(grown, "application/rss+xml"));
    EXPECT_EQ(noticesFor({ "sync" }), 1);
}

// ---------------------------------------------------------------------------------------
// save --clipboard on a real (virtual) X11 display

const QString noWebAddressError = QStringLiteral(
    "Error: The clipboard holds no web address (its text is not an http(s) URL). Copy a web address first, or pass it "
    "instead: tavrel save <url>\n");

// The save fixture on a virtual X11 display of its own, which the runner's tool uses.
class TavrelCLIX11Clipboard : public TavrelCLISave {
protected:
    void SetUp() override
    {
        // The base class first: its routes are needed by the tests here as well.
        TavrelCLISave::SetUp();
        if (!display.start()) {
            SKIP_MISSING_SERVICE() << "needs Xvfb (xvfb)";
        }
        // The runner removes DISPLAY by default, so the tool can reach a display only because it
        // is set here.
        runner.setEnvironment(QStringLiteral("DISPLAY"), display.display());
    }

    // A member, so the display keeps running until the test is over and ends with it.
    VirtualDisplay display;
};

TEST_F(TavrelCLIX11Clipboard, SavesTheAddressOnTheClipboard)
{
    // Surrounding white space is trimmed; the suite's command bus calls it this way.
    if (!display.setClipboard(QStringLiteral("  ") + server.url("/bees").toString() + QStringLiteral("\n"))) {
        SKIP_MISSING_SERVICE() << "needs xclip to own the clipboard (xclip): "
                     << display.lastError().toStdString();
    }
    const CliResult saved = runner.run({ "save", "--clipboard", "--json" });
    ASSERT_EQ(saved.exitCode, 0) << saved.out().toStdString() << saved.err().toStdString();
    EXPECT_TRUE(saved.err().isEmpty()) << saved.err().toStdString();
    // Compared with the bare address: the two blanks in front and the line end behind it must not
    // get into the stored item.
    EXPECT_EQ(saved.json().value("url").toString(), server.url("/bees").toString());
    EXPECT_EQ(storedItems(runner).size(), 1);

    // A URL argument wins over the clipboard, even an invalid one.
    const CliResult invalid = runner.run({ "save", "nodots", "--clipboard" });
    EXPECT_EQ(invalid.exitCode, 2);
    EXPECT_EQ(invalid.err(), QStringLiteral("Error: Provide a valid http(s) URL (or --clipboard).\n"));

    // Clipboard text that is no web address is a usage error that says so.
    ASSERT_TRUE(display.setClipboard(QStringLiteral("just some words")));
    const CliResult words = runner.run({ "save", "--clipboard" });
    EXPECT_EQ(words.exitCode, 2);
    EXPECT_EQ(words.err(), noWebAddressError);
}

// ---------------------------------------------------------------------------------------
// save --clipboard on a real Wayland compositor (weston with a seat): read through wl-paste,
// since the compositor gives the selection only to a client with keyboard focus, which the
// tool never has

TEST(TavrelCLIClipboard, SavesTheAddressOnTheWaylandClipboard)
{
    // Receives the reason when something needed for the compositor is not installed.
    QString missing;
    if (!WaylandCompositor::available(&missing)) {
        SKIP_MISSING_SERVICE() << missing.toStdString();
    }
    WaylandCompositor compositor;
    if (!compositor.start(WaylandCompositor::Kind::WithSeat)) {
        // Kept apart from the skip above: the programs are installed but the compositor did not
        // come up, so its log is added to the message.
        GTEST_SKIP() << "weston with a seat did not start: " << compositor.lastError().toStdString() << "\n"
                     << compositor.log().toStdString();
    }
    VirtualDisplay x11; // a live X display beside it, as a Wayland session with Xwayland has
    if (!x11.start()) {
        SKIP_MISSING_SERVICE() << "needs Xvfb (xvfb)";
    }
    LoopbackHttpServer server;
    server.route("/bees", LoopbackResponse::html(fixture(QStringLiteral("article.html"))));
    CliRunner runner;
    runner.setEnvironment(QStringLiteral("XDG_RUNTIME_DIR"), compositor.environment().value(QStringLiteral("XDG_RUNTIME_DIR")));
    // Both variables are needed, because the runner starts the tool without the display settings
    // of the surrounding session.
    runner.setEnvironment(QStringLiteral("WAYLAND_DISPLAY"), compositor.socketPath());
    const QString emptyMessage
        = QStringLiteral("Error: The clipboard is empty (it holds no text). Copy a web address first, or pass it instead: tavrel save <url>\n");

    // Nothing copied yet.
    const CliResult nothing = runner.run({ "save", "--clipboard" });
    EXPECT_FALSE(nothing.crashed);
    // An empty clipboard counts as wrong use, status 2, just like text that is no address. The
    // message differs, so the user knows which it was.
    EXPECT_EQ(nothing.exitCode, 2);
    EXPECT_EQ(nothing.err(), emptyMessage);

    // One way of starting the tool. No value for qtPlatform means that the variable is absent,
    // which differs from setting it to an empty text.
    struct Platform {
        const char* name;
        std::optional<QString> qtPlatform;
        bool withX11;
    };
    const QList<Platform> platforms {
        { "Qt's own choice", std::nullopt, false },
        { "Qt's own choice, DISPLAY set too", std::nullopt, true },
        { "QT_QPA_PLATFORM=wayland", QStringLiteral("wayland"), false },
        { "QT_QPA_PLATFORM=wayland, DISPLAY set too", QStringLiteral("wayland"), true },
    };
    ASSERT_TRUE(compositor.setClipboard(QStringLiteral("  ") + server.url("/bees").toString() + QStringLiteral("\n")))
        << compositor.lastError().toStdString();
    // The runner keeps its environment between runs, so each turn sets or removes both variables.
    // Otherwise a value from the turn before would still apply.
    for (const Platform& platform : platforms) {
        SCOPED_TRACE(platform.name);
        if (platform.qtPlatform) {
            runner.setEnvironment(QStringLiteral("QT_QPA_PLATFORM"), *platform.qtPlatform);
        } else {
            runner.unsetEnvironment(QStringLiteral("QT_QPA_PLATFORM"));
        }
        if (platform.withX11) {
            runner.setEnvironment(QStringLiteral("DISPLAY"), x11.display());
        } else {
            runner.unsetEnvironment(QStringLiteral("DISPLAY"));
        }
        const CliResult saved = runner.run({ "save", "--clipboard", "--json" });
        // Reaching this with DISPLAY set as well shows that the address came from the Wayland
        // clipboard: the X display beside it was given none.
        ASSERT_EQ(saved.exitCode, 0) << saved.out().toStdString() << saved.err().toStdString();
        EXPECT_TRUE(saved.err().isEmpty()) << saved.err().toStdString();
        EXPECT_EQ(saved.json().value("url").toString(), server.url("/bees").toString());
    }
    EXPECT_EQ(storedItems(runner).size(), 1) << "the same page, saved again in place";

    // Clipboard text that is no web address is a usage error; white space alone is empty.
    ASSERT_TRUE(compositor.setClipboard(QStringLiteral("just some words")));
    // The environment is still that of the last platform in the table, with both displays
    // available.
    const CliResult words = runner.run({ "save", "--clipboard" });
    EXPECT_EQ(words.exitCode, 2);
    EXPECT_EQ(words.err(), noWebAddressError);
    ASSERT_TRUE(compositor.setClipboard(QStringLiteral(" \n\t")));
    const CliResult blank = runner.run({ "save", "--clipboard" });
    EXPECT_EQ(blank.exitCode, 2);
    EXPECT_EQ(blank.err(), emptyMessage);
    // From here on the runner speaks Turkish, which is why this is the last check of the test.
    runner.setEnvironment(QStringLiteral("LANGUAGE"), QStringLiteral("tr"));
    runner.setEnvironment(QStringLiteral("LC_ALL"), QStringLiteral("tr_TR.UTF-8"));
    const CliResult turkish = runner.run({ "save", "--clipboard", "--json" });
    EXPECT_EQ(turkish.exitCode, 2);
    // The status stays 2 in the other language, while the sentence in the record is translated.
    // The command in it remains as it has to be typed.
    EXPECT_EQ(turkish.json().value("error").toString(),
              QStringLiteral("Pano boş (metin içermiyor). Önce bir web adresi kopyalayın ya da adresi doğrudan verin: tavrel save <url>"));
}

// ---------------------------------------------------------------------------------------
// Addresses longer than the window takes (32,767 characters, encoded as they are requested
// and stored): refused in the window's words before any request, by save, subscribe and from
// the clipboard, with nothing stored

const QString longPageSentence = QStringLiteral(
    "The page address is longer than 32,767 characters, the most Tavrel takes. Nothing was saved.");
// Differs from the page sentence in naming the feed and in what was not done, so a mix-up of the
// two commands shows in the comparison.
const QString longFeedSentence = QStringLiteral(
    "The feed address is longer than 32,767 characters, the most Tavrel takes. Nothing was subscribed.");

// `server`'s address for `path` with the start of a query.
QString queryStart(const LoopbackHttpServer& server, const char* path)
{
    // The query lets an address be as long as wanted while its path stays that of the route.
    return server.url(QString::fromLatin1(path)).toString() + QStringLiteral("?q=");
}

// `server`'s address for `path` with a query that makes it `length` characters long.
QString addressOfLength(const LoopbackHttpServer& server, const char* path, qsizetype length)
{
    const QString start = queryStart(server, path);
    // Fills up with one-byte letters that need no encoding, so the length as typed is also the
    // length as sent. The wanted length must not be below that of the start.
    return start + QString(length - start.size(), QLatin1Char('a'));
}

TEST(TavrelCLILongAddress, RefusedBeforeAnyRequestAndTheLongestTakenWhole)
{
    LoopbackHttpServer server;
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
    // 40,000 is clearly too long and 32,768 is the first length to be refused. The titled and
    // foldered rows show that the options neither hide the address nor change the answer.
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
    // The same additions for subscribe, with the path of the feed and the feed's sentence.
    for (const auto& [name, address] : EncodedAddressCases::longerOnceEncoded(queryStart(server, "/rss.xml")))
        cases.append({ name, { "subscribe", address }, longFeedSentence });
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        expectUsageError(runner.run(test.arguments), test.sentence);
        // Each command line runs a second time with the option at its end, so text and JSON must
        // agree on sentence and status.
        expectJsonError(runner.run(test.arguments + QStringList { "--json" }), test.sentence, 2);
    }
    runner.setEnvironment(QStringLiteral("LANGUAGE"), QStringLiteral("tr"));
    runner.setEnvironment(QStringLiteral("LC_ALL"), QStringLiteral("tr_TR.UTF-8"));
    expectUsageError(runner.run({ "save", addressOfLength(server, "/bees", 40000) }),
                     QStringLiteral("Sayfa adresi 32.767 karakterden uzun; Tavrel en çok bu kadarını alır. Hiçbir şey kaydedilmedi."));
    expectUsageError(runner.run({ "subscribe", addressOfLength(server, "/rss.xml", 40000) }),
                     QStringLiteral("Besleme adresi 32.767 karakterden uzun; Tavrel en çok bu kadarını alır. Hiçbir beslemeye "
                                    "abone olunmadı."));
    // Back to English for the runs that follow, so that their failure messages are readable.
    runner.setEnvironment(QStringLiteral("LANGUAGE"), QStringLiteral("en"));
    runner.setEnvironment(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));

    // None of the refused addresses reached the server, in whatever language or form. This has to
    // be checked before the successful runs below, which do send requests.
    EXPECT_EQ(server.requestCount(), 0);
    for (const char* file : { "library-items.json", "feeds.json" }) {
        EXPECT_FALSE(QFileInfo::exists(runner.libraryFile(QString::fromLatin1(file)))) << file;
    }

    // At the longest, both are taken, and requested and stored whole; so are they when an
    // "é" takes them there once encoded.
    const QString longestPage = addressOfLength(server, "/bees", 32767);
    // An "é" is one character as typed and six once encoded, "%C3%A9". Counting the typed form
    // would therefore allow too much.
    const QString longestPageEncoded = EncodedAddressCases::longestOnceEncoded(queryStart(server, "/bees"));
    for (const QString& page : { longestPage, longestPageEncoded }) {
        const CliResult saved = runner.run({ "save", page });
        ASSERT_EQ(saved.exitCode, 0) << saved.err().toStdString();
    }
    // The feed needs its own pair of addresses, since the limit is checked by both commands and
    // each must take exactly the longest.
    const QString longestFeed = addressOfLength(server, "/rss.xml", 32767);
    const QString longestFeedEncoded = EncodedAddressCases::longestOnceEncoded(queryStart(server, "/rss.xml"));
    for (const QString& feed : { longestFeed, longestFeedEncoded }) {
        const CliResult subscribed = runner.run({ "subscribe", feed });
        ASSERT_EQ(subscribed.exitCode, 0) << subscribed.err().toStdString();
    }
    // The form in which an address is sent and stored. A plain ASCII address passes through
    // unchanged.
    const auto encoded = [](const QString& address) { return QUrl(address).toString(QUrl::FullyEncoded); };
    // Scheme, host and port without a path. A request's target begins at the path, so the two
    // joined give the full address again.
    const QString origin = server.url(QStringLiteral("/")).toString(QUrl::RemovePath);
    QStringList targets;
    for (const LoopbackRequest& request : server.requests())
        targets << origin + QString::fromLatin1(request.target);
    QStringList pages;
    // The subscriptions have added feed articles to the library too, which have to be left out of
    // the comparison of pages.
    for (const ReadingItem& item : storedItems(runner))
        if (item.kind == ReadingSourceKind::webArticle)
            pages << item.url.value_or(QString());
    QStringList feeds;
    for (const FeedSubscription& feed : storedFeeds(runner))
        feeds << feed.feedURL;
    // Works on a copy. Pages are added at the front and subscriptions at the end, so sorting lets
    // both be compared without regard to order.
    const auto sorted = [](QStringList list) {
        list.sort();
        return list;
    };
    // Searched among all requests: a cut address would still have been answered by the route, so
    // success alone does not prove that it was sent whole. Failure messages show only the first
    // 100 characters.
    for (const QString& address : { longestPage, longestPageEncoded, longestFeed, longestFeedEncoded })
        EXPECT_TRUE(targets.contains(encoded(address))) << address.left(100).toStdString();
    // The second page was typed with the accented letter but is stored encoded, so the expected
    // list contains its encoded form.
    EXPECT_EQ(sorted(pages), sorted({ longestPage, encoded(longestPageEncoded) }));
    EXPECT_EQ(sorted(feeds), sorted({ longestFeed, encoded(longestFeedEncoded) }));
}

TEST_F(TavrelCLIX11Clipboard, RefusesALongAddress)
{
    QList<EncodedAddressCases::Case> addresses { { "40,000 characters", addressOfLength(server, "/bees", 40000) },
                                                 { "32,768 characters", addressOfLength(server, "/bees", 32768) } };
    // Adds addresses that are within the limit as copied and beyond it once encoded, the same ones
    // the command line test uses.
    addresses += EncodedAddressCases::longerOnceEncoded(queryStart(server, "/bees"));
    for (const auto& [name, address] : addresses) {
        SCOPED_TRACE(name);
        if (!display.setClipboard(address)) {
            SKIP_MISSING_SERVICE() << "needs xclip to own the clipboard (xclip): " << display.lastError().toStdString();
        }
        // The clipboard must give the same sentence as an address on the command line, not the one
        // for text that is no web address.
        expectUsageError(runner.run({ "save", "--clipboard" }), longPageSentence);
        expectJsonError(runner.run({ "save", "--clipboard", "--json" }), longPageSentence, 2);
    }
    // Counted after the loop over all the copied addresses: the refusal comes before the download,
    // so the server of this fixture was never asked.
    EXPECT_EQ(server.requestCount(), 0);
    EXPECT_FALSE(QFileInfo::exists(runner.libraryFile(QStringLiteral("library-items.json"))));
}

} // namespace
