// tavrel-cli's entry: help, version, unknown commands and usage errors.
#include "TavrelCLITestSupport.h"

using namespace TavrelCLITestSupport;

namespace {

// Help output is compared with this text as a whole, so a changed word, space or final newline
// fails the test. The other tests here work the same way: each makes its own CliRunner, hands
// run() one argument list at a time, and checks the exit code and both output streams.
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

TEST(TavrelCLIEntry, HelpPrintsUsageAndSucceeds)
{
    CliRunner runner;
    // The empty list stands for `tavrel` with no arguments, which counts as a request for help.
    // "HELP" with "--json" shows that capitals are accepted and that help stays plain text; "Help"
    // with "save" shows that a word after it is not run as a command.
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
    // One runner serves all six command lines, so this single check after the loop covers every
    // one of them.
    EXPECT_FALSE(QFileInfo::exists(runner.libraryDirectory())) << "help must not create the library";
}

TEST(TavrelCLIEntry, VersionLine)
{
    CliRunner runner;
    // The version and the word in parentheses are left open, so a new release does not break the
    // test. Neither may be empty or hold a space or a parenthesis.
    const QRegularExpression line(QStringLiteral("^tavrel v[^ ()]+ \\([^ ()]+\\) \\(Korvahn Offline Reader CLI\\)\n$"));
    QString first;
    for (const QStringList& arguments : QList<QStringList> { { "--version" }, { "-v" }, { "version" }, { "Version", "--json" } }) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        const CliResult result = runner.run(arguments);
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_TRUE(line.match(result.out()).hasMatch()) << result.out().toStdString();
        EXPECT_TRUE(result.err().isEmpty());
        // The first spelling sets the reference and is then compared with itself; the three after
        // it must print the same line.
        if (first.isEmpty()) {
            first = result.out();
        }
        EXPECT_EQ(result.out(), first);
    }
}

TEST(TavrelCLIEntry, UnknownCommandIsAUsageError)
{
    CliRunner runner;
    expectUsageError(runner.run({ "frobnicate" }), QStringLiteral("Unknown command 'frobnicate'. Run `tavrel --help`."));
    // The command word is named lower-cased; options after it do not matter.
    expectUsageError(runner.run({ "FROB", "--limit", "3" }), QStringLiteral("Unknown command 'frob'. Run `tavrel --help`."));
    // Capitals select the same command.
    const CliResult list = runner.run({ "LIST" });
    // Success shows that the real list command ran: a new runner has nothing stored, and list
    // answers that with a sentence and exit code 0, not with an error.
    EXPECT_EQ(list.exitCode, 0);
    EXPECT_EQ(list.out(), QStringLiteral("Tavrel library is empty.\n"));
}

TEST(TavrelCLIEntry, JsonAsTheCommandWord)
{
    CliRunner runner;
    // Whatever comes first is taken as the command word, even when it looks like an option. So
    // "--json" is named as the unknown command, and yet it still switches the error to its JSON
    // form.
    const QString message = QStringLiteral("Unknown command '--json'. Run `tavrel --help`.");
    const CliResult alone = runner.run({ "--json" });
    expectJsonError(alone, message, 2);
    // Exactly the compact, key-sorted form, with "\/"-free text here.
    EXPECT_EQ(alone.out(), QStringLiteral("{\"error\":\"") + message + QStringLiteral("\",\"ok\":false,\"summary\":\"") + message
                               + QStringLiteral("\"}\n"));
    // The word "list" in second place is not looked for as a command, so the message is the same
    // as for "--json" alone.
    expectJsonError(runner.run({ "--json", "list" }), message, 2);
    // ...while `list --json` lists.
    const CliResult list = runner.run({ "list", "--json" });
    EXPECT_EQ(list.exitCode, 0);
    // An empty library gives an empty array and a count of 0 in JSON; the sentence "Tavrel library
    // is empty." belongs to the text form.
    EXPECT_EQ(list.out(), QStringLiteral("{\"items\":[],\"ok\":true,\"summary\":\"0 item(s) in Tavrel library.\",\"totalCount\":0}\n"));
}

TEST(TavrelCLIEntry, SaveAndSubscribeWithoutAValidURL)
{
    CliRunner runner;
    const QString saveMessage = QStringLiteral("Provide a valid http(s) URL (or --clipboard).");
    const QString subscribeMessage = QStringLiteral("Usage: tavrel subscribe <feed-url> [--folder <name>] [--json]");
    // A missing address, a wrong scheme and a missing host all end in one sentence. The rows with
    // "--clipboard" also show which check comes first: had the clipboard been tried, the error
    // would be the "No desktop clipboard" one, as the next test shows.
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
    // In the second row "News" is used up as the folder's name, which leaves no address. The third
    // is a well-formed URL, refused for its scheme.
    for (const QStringList& arguments : QList<QStringList> { { "subscribe" }, { "subscribe", "--folder", "News" },
                                                             { "subscribe", "file:///etc/passwd" } }) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        expectUsageError(runner.run(arguments), subscribeMessage);
    }
    expectJsonError(runner.run({ "save", "--json" }), saveMessage, 2);
    expectJsonError(runner.run({ "subscribe", "--json", "nope" }), subscribeMessage, 2);
    EXPECT_FALSE(QFileInfo::exists(runner.libraryDirectory())) << "a usage error touches no file";
}

TEST(TavrelCLIEntry, ClipboardWithoutADisplayIsAUsageError)
{
    CliRunner runner; // the runner removes DISPLAY and WAYLAND_DISPLAY
    const CliResult text = runner.run({ "save", "--clipboard" });
    EXPECT_EQ(text.exitCode, 2);
    EXPECT_FALSE(text.crashed);
    EXPECT_TRUE(text.out().isEmpty());
    // Just the start of the sentence is compared, so the advice after it can change without
    // touching this test.
    EXPECT_TRUE(text.err().startsWith(QStringLiteral("Error: No desktop clipboard is available"))) << text.err().toStdString();

    const CliResult json = runner.run({ "save", "--clipboard", "--json" });
    EXPECT_EQ(json.exitCode, 2);
    // This has to hold before json() is read below; a failure ends the test here.
    ASSERT_TRUE(json.isSingleJsonLine());
    // The JSON summary carries the sentence without the "Error: " that goes in front of it on
    // standard error.
    EXPECT_TRUE(json.json().value("summary").toString().startsWith(QStringLiteral("No desktop clipboard")));

    // A display that cannot be reached: still an error, never an abort.
    runner.setEnvironment(QStringLiteral("DISPLAY"), QStringLiteral(":987"));
    // Qt normally aborts the process when its display plugin cannot connect. That would show as a
    // crash and not as an exit code, so both are checked.
    const CliResult unreachable = runner.run({ "save", "--clipboard" });
    EXPECT_FALSE(unreachable.crashed);
    EXPECT_EQ(unreachable.exitCode, 2);
    EXPECT_TRUE(unreachable.err().startsWith(QStringLiteral("Error: No desktop clipboard is available"))) << unreachable.err().toStdString();
}

} // namespace
