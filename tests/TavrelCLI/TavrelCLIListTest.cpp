// tavrel list (ls): lines and JSON records of the stored items, their filters and limits,
// and what is never sent to the terminal.
#include "TavrelCLITestSupport.h"

using namespace TavrelCLITestSupport;

namespace {

// Stores a known library, runs list on it and compares the text lines and JSON records with values
// worked out from the item's number. Item i is titled "Article i", has 100 + i words and is read
// when i divides by 3, so 10 of the 30 are read and 20 are not. The expected counts and lines in
// the tests rest on these numbers, so a change in SetUp() means working them out again. GoogleTest
// builds a new fixture for each test, so what one test changes in the items does not reach the
// next.
class TavrelCLIList : public ::testing::Test {
protected:
    void SetUp() override
    {
        // 30 items, newest first; every third one read; the last one without a URL.
        for (int i = 0; i < 30; ++i) {
            // Stays empty for item 29, which lets the JSON test check a record without a URL. That
            // item lies past the default limit of 25, so the test has to ask for 30.
            std::optional<QString> url;
            if (i != 29) {
                url = QStringLiteral("https://list.example/a/%1").arg(i);
            }
            // The differing word counts make every line distinct: i = 24 gives a read item of 124
            // words, expected as "[x] Article 24 … (124w)".
            items << makeItem(QStringLiteral("Article %1").arg(i), QStringLiteral("List Feed"), i % 3 == 0, 100 + i, url,
                              QStringLiteral("guid-%1").arg(i));
        }
        seedItems(runner, items);
    }

    CliRunner runner;
    // Kept after seeding so that tests can compare stored ids with printed ones, or change the
    // items and seed again.
    QList<ReadingItem> items;
};

TEST_F(TavrelCLIList, TextLinesAndDefaultLimit)
{
    // "ls" is a second name for "list", held to the very same lines.
    for (const QString& word : { QStringLiteral("list"), QStringLiteral("ls") }) {
        const CliResult result = runner.run({ word });
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_TRUE(result.err().isEmpty());
        const QStringList lines = result.outLines();
        // Without a limit, 25 of the 30 items are shown. ASSERT is needed because at() below
        // requires the index to be in range.
        ASSERT_EQ(lines.size(), 25);
        EXPECT_EQ(lines.at(0), QStringLiteral("[x] Article 0 \u2014 List Feed (100w)"));
        EXPECT_EQ(lines.at(1), QStringLiteral("[ ] Article 1 \u2014 List Feed (101w)"));
        EXPECT_EQ(lines.at(24), QStringLiteral("[x] Article 24 \u2014 List Feed (124w)"));
    }
}

TEST_F(TavrelCLIList, LimitTable)
{
    // The arguments put after "list", and how many of the 30 items should then appear.
    struct Case {
        QStringList extra;
        int shown;
    };
    // A number below 1 counts as 1, so "-3" shows one item, and one above 30 shows them all. Text
    // that is not wholly a number falls back to 25, as do " 5", "5x" and a missing value. The
    // largest 64-bit number is still read and shows 30; twenty nines overflow and give 25. When
    // the option is repeated, the first one counts.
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
        // In the last row "--json" is not swallowed as the limit's value: it still selects JSON,
        // so even this run has to be counted by its array, not by lines.
        if (testCase.extra.contains("--json")) {
            EXPECT_EQ(text.json().value("items").toArray().size(), testCase.shown);
        } else {
            EXPECT_EQ(text.outLines().size(), testCase.shown);
        }
        // The same limits must hold in JSON. In the last row this passes "--json" twice, which
        // changes nothing.
        const CliResult json = runner.run(QStringList { "list", "--json" } + testCase.extra);
        EXPECT_EQ(json.json().value("items").toArray().size(), testCase.shown);
        // The total is counted before the limit is applied: with "--limit 1" there is one entry,
        // yet the total stays 30.
        EXPECT_EQ(json.json().value("totalCount").toInteger(), 30);
    }
}

TEST_F(TavrelCLIList, UnreadFilter)
{
    const CliResult result = runner.run({ "list", "--unread", "--limit", "100" });
    EXPECT_EQ(result.exitCode, 0);
    const QStringList lines = result.outLines();
    // Items 0, 3, 6 and so on up to 27 are read, which is ten; the other twenty remain.
    ASSERT_EQ(lines.size(), 20);
    for (const QString& line : lines) {
        EXPECT_TRUE(line.startsWith(QStringLiteral("[ ] "))) << line.toStdString();
    }
    // Article 0 is read, so the filtered list begins at Article 1.
    EXPECT_EQ(lines.first(), QStringLiteral("[ ] Article 1 \u2014 List Feed (101w)"));

    const CliResult json = runner.run({ "ls", "--unread", "--json", "--limit", "2" });
    const QJsonObject record = json.json();
    // The total follows the filter but not the limit: 20 unread items, of which 2 are listed.
    EXPECT_EQ(record.value("totalCount").toInteger(), 20);
    EXPECT_EQ(record.value("summary").toString(), QStringLiteral("20 item(s) in Tavrel library."));
    EXPECT_EQ(record.value("items").toArray().size(), 2);
}

TEST_F(TavrelCLIList, UnreadOnAFullyReadLibraryIsEmpty)
{
    for (ReadingItem& item : items) {
        item.isRead = true;
    }
    // Seeding again has to replace what SetUp() stored; if the 20 unread items were still there,
    // the list below would not be empty.
    seedItems(runner, items);
    const CliResult result = runner.run({ "list", "--unread" });
    EXPECT_EQ(result.exitCode, 0);
    // The library still holds 30 items. The sentence tells what the filter left, not what is
    // stored.
    EXPECT_EQ(result.out(), QStringLiteral("Tavrel library is empty.\n"));
}

TEST_F(TavrelCLIList, JsonRecordKeyByKey)
{
    const CliResult result = runner.run({ "list", "--json", "--limit", "30" });
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(result.err().isEmpty());
    ASSERT_TRUE(result.isSingleJsonLine());
    // This works because no seeded title, source name or URL holds a colon followed by a space;
    // keep it so when changing the items.
    EXPECT_FALSE(result.out().contains(QStringLiteral(": "))) << "compact form";
    EXPECT_TRUE(result.out().contains(QStringLiteral("https:\\/\\/list.example\\/a\\/0"))) << "solidus written as \\/";
    EXPECT_TRUE(result.out().startsWith(QStringLiteral("{\"items\":[{\"id\":\"")));
    // Byte for byte what the kit's JSON writer makes of the same record.
    const auto canonical = PlimJSON::write(result.json(), { .pretty = false, .escapeSlashes = true });
    ASSERT_TRUE(canonical.has_value());
    // The output is parsed and written again, then compared as bytes, so spacing, key order,
    // escapes and the single line break at the end are all held.
    EXPECT_EQ(result.stdoutBytes, *canonical + '\n');

    const QJsonObject record = result.json();
    // Comparing the whole list of keys also catches one that was added, which checks on single
    // values would miss.
    EXPECT_EQ(keysOf(record), (QStringList { "items", "ok", "summary", "totalCount" }));
    EXPECT_EQ(record.value("ok"), QJsonValue(true));
    EXPECT_EQ(record.value("totalCount"), QJsonValue(30));
    EXPECT_EQ(record.value("summary").toString(), QStringLiteral("30 item(s) in Tavrel library."));
    const QJsonArray entries = record.value("items").toArray();
    ASSERT_EQ(entries.size(), 30);

    const QJsonObject first = entries.at(0).toObject();
    EXPECT_EQ(keysOf(first), (QStringList { "id", "isRead", "sourceName", "title", "url", "wordCount" }));
    EXPECT_EQ(first.value("id").toString(), PlimTextUtils::uuidString(items.at(0).id));
    // 32 hexadecimal digits and 4 hyphens make 36; with braces around the id it would be 38.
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
    // ESC ] 0; up to BEL sets a terminal's window title, ESC [31m turns text red, and U+009B is
    // the one-character form of ESC [. The line break and the tab would upset the one-line layout.
    ReadingItem hostile = makeItem(QStringLiteral("Bad\u001b]0;owned\u0007 \u001b[31mred\u009b2J\nnext"),
                                   QStringLiteral("Feed\u001b[0m\ttab"), false, 5, QStringLiteral("https://x.example/1"));
    seedItems(runner, { hostile });

    const CliResult text = runner.run({ "list" });
    EXPECT_EQ(text.exitCode, 0);
    EXPECT_FALSE(text.stdoutBytes.contains('\x1b'));
    EXPECT_FALSE(text.stdoutBytes.contains('\x07'));
    // Looked for in the decoded text, because in UTF-8 this character is the two bytes C2 9B, and
    // 9B can also be part of other characters.
    EXPECT_FALSE(text.out().contains(QChar(0x9b)));
    EXPECT_EQ(text.outLines().size(), 1) << "a line break inside a title stays on one line";
    // Each control character turns into one U+FFFD, while the line break and the tab become
    // spaces. The harmless remainder, such as "[31m", stays readable.
    EXPECT_EQ(text.out(), QStringLiteral("[ ] Bad\uFFFD]0;owned\uFFFD \uFFFD[31mred\uFFFD2J next \u2014 Feed\uFFFD[0m tab (5w)\n"));

    // JSON keeps the text exactly, escaped by the JSON writer.
    const CliResult json = runner.run({ "list", "--json" });
    EXPECT_FALSE(json.stdoutBytes.contains('\x1b'));
    EXPECT_EQ(json.json().value("items").toArray().at(0).toObject().value("title").toString(), hostile.title);
    EXPECT_EQ(json.stdoutBytes, *PlimJSON::write(json.json(), { .pretty = false, .escapeSlashes = true }) + '\n');
}

TEST(TavrelCLIListSafety, DamagedLibraryIsReportedNotListedAsEmpty)
{
    CliRunner runner;
    // Needed first, because QFile creates a file but not the folder it belongs in.
    QDir().mkpath(runner.libraryDirectory());
    const QString itemsPath = runner.libraryFile(QStringLiteral("library-items.json"));
    QFile file(itemsPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{ this is not json");
    // Closing flushes the text to disk before the tool, a separate process, reads it.
    file.close();
    // The log cannot be written either (a file where its folder belongs): that adds nothing
    // to standard error.
    QFile logs(runner.libraryFile(QStringLiteral("logs")));
    ASSERT_TRUE(logs.open(QIODevice::WriteOnly));
    logs.close();

    // The file should hold an array, and the text written above begins with "{". The message names
    // the full path, so it is built from itemsPath.
    const QString message = QStringLiteral("The library file %1 is damaged (does not begin with \"[\"); it will be set "
                                           "aside at the next change.").arg(itemsPath);
    const CliResult result = runner.run({ "list" });
    // A damaged library gives 1, which sets it apart from the 2 of a usage error.
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.out().isEmpty()) << result.out().toStdString();
    EXPECT_EQ(result.err(), QStringLiteral("Error: ") + message + QLatin1Char('\n'));
    // The second run must find the same damage, so the first may not have moved or replaced the
    // file.
    expectJsonError(runner.run({ "list", "--json" }), message, 1);

    QFile again(itemsPath);
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_EQ(again.readAll(), QByteArray("{ this is not json")) << "list never writes";
}

TEST(TavrelCLIListSafety, BidirectionalOverridesAreNotSentToTheTerminal)
{
    CliRunner runner;
    QString title = QStringLiteral("invoice");
    // All nine embedding, override and isolate characters are tried. The "x" after each keeps them
    // apart, so the expected line shows nine separate replacements and not one for the whole run.
    for (char16_t unit : { u'\u202A', u'\u202B', u'\u202C', u'\u202D', u'\u202E', u'\u2066', u'\u2067', u'\u2068', u'\u2069' }) {
        title += QChar(unit) + QStringLiteral("x");
    }
    // The source name is covered as well: after U+202E, a terminal that obeys it would show "gnp."
    // as ".png".
    seedItems(runner, { makeItem(title, QStringLiteral("Feed\u202Egnp."), false, 5) });
    const CliResult text = runner.run({ "list" });
    EXPECT_EQ(text.exitCode, 0);
    EXPECT_EQ(text.out(), QStringLiteral("[ ] invoice\uFFFDx\uFFFDx\uFFFDx\uFFFDx\uFFFDx\uFFFDx\uFFFDx\uFFFDx\uFFFDx \u2014 "
                                         "Feed\uFFFDgnp. (5w)\n"));
    // Marks that only order text (LRM, RLM, ALM) stay: they cannot reorder what follows.
    seedItems(runner, { makeItem(QStringLiteral("a\u200Eb\u200Fc"), QStringLiteral("F"), false, 1) });
    EXPECT_EQ(runner.run({ "list" }).out(), QStringLiteral("[ ] a\u200Eb\u200Fc \u2014 F (1w)\n"));
}

} // namespace
