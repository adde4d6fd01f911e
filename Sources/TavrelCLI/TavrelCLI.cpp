/*
 * Turns the argument list into one command run and returns its exit status. main wraps dispatch,
 * which answers an empty list, help and version itself and hands the other commands to their run
 * functions with the JSON flag. parseCommandLine only splits off the command word; options stay
 * among the arguments, where optionValue and positionalArgument look them up, each scanning the
 * list afresh. Nothing is kept between calls.
 */
#include "TavrelCLI.h"

#include "CliOutput.h"
#include "PlimAppVersion.h"
#include "PlimText.h"

#include <new>

namespace TavrelCLI {

namespace {

const QString jsonFlag = QStringLiteral("--json");
const QString endOfOptions = QStringLiteral("--");

// positionalArgument skips the element after each of these, so an option that takes a value has to
// be listed here, or its value could be returned as the URL.
bool isValueOption(const QString& element)
{
    return element == QLatin1String("--title") || element == QLatin1String("--folder")
        || element == QLatin1String("--limit");
}

} // namespace

CommandLine parseCommandLine(const QStringList& arguments)
{
    CommandLine line;
    if (arguments.isEmpty()) {
        return line;
    }
    line.commandWord = arguments.first().toLower();
    line.args = arguments.mid(1);
    // The whole list is searched, so `tavrel --json list` sets JSON mode too, but its command word
    // is then "--json", which dispatch reports as unknown.
    line.jsonMode = arguments.contains(jsonFlag);
    return line;
}

QString usageText()
{
    return QStringLiteral(
        "Tavrel CLI (tavrel) \u2014 Headless Read-Later Archiver & RSS CLI\n"
        "\n"
        "USAGE:\n"
        "  tavrel save <url> [--title <title>] [--json]\n"
        "  tavrel save --clipboard [--json]\n"
        "  tavrel subscribe <feed-url> [--folder <name>] [--json]\n"
        "  tavrel sync [--json]\n"
        "  tavrel list [--unread] [--limit <N>] [--json]\n"
        "  tavrel --version");
}

QString versionLine()
{
    const PlimAppVersion version = PlimAppVersion::current(QStringLiteral("1.0.0"), QStringLiteral("100"));
    return QStringLiteral("tavrel ") + version.detailedDisplay() + QStringLiteral(" (Korvahn Offline Reader CLI)");
}

std::optional<QString> optionValue(const QString& name, const QStringList& args)
{
    const qsizetype index = args.indexOf(name);
    // A name in last place has no value: in a list of two with index 1, 1 + 1 >= 2 gives nothing.
    // A following option does count as the value, so `--title --json` yields "--json".
    if (index < 0 || index + 1 >= args.size()) {
        return std::nullopt;
    }
    return args.at(index + 1);
}

std::optional<QString> positionalArgument(const QStringList& args)
{
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& element = args.at(i);
        if (isValueOption(element)) {
            ++i; // its value is never the URL
            continue;
        }
        if (element == endOfOptions) {
            if (i + 1 < args.size()) {
                return args.at(i + 1);
            }
            return std::nullopt;
        }
        // Any other option is passed over alone, not with the element after it: `--unread news`
        // returns "news".
        if (!element.startsWith(QLatin1Char('-'))) {
            return element;
        }
    }
    return std::nullopt;
}

namespace {

int dispatch(const QStringList& arguments);

} // namespace

int main(const QStringList& arguments)
{
    try {
        return dispatch(arguments);
    } catch (const std::bad_alloc&) {
        // Bounds keep hostile input far from this; should memory still run out, the
        // command fails with one line instead of an abort.
        return emitError(plimText(QStringLiteral("Not enough memory to finish the command."),
                                  QStringLiteral("Komutu bitirmeye bellek yetmedi.")),
                         parseCommandLine(arguments).jsonMode, exitFailure);
    }
}

namespace {

int dispatch(const QStringList& arguments)
{
    if (arguments.isEmpty()) {
        printLines(usageText().split(QLatin1Char('\n')));
        return exitSuccess;
    }
    const CommandLine line = parseCommandLine(arguments);
    const QString& word = line.commandWord;
    if (word == QLatin1String("-h") || word == QLatin1String("--help") || word == QLatin1String("help")) {
        printLines(usageText().split(QLatin1Char('\n')));
        return exitSuccess;
    }
    if (word == QLatin1String("-v") || word == QLatin1String("--version") || word == QLatin1String("version")) {
        printLine(versionLine());
        return exitSuccess;
    }
    if (word == QLatin1String("save")) {
        return runSave(line.args, line.jsonMode);
    }
    if (word == QLatin1String("subscribe")) {
        return runSubscribe(line.args, line.jsonMode);
    }
    if (word == QLatin1String("sync")) {
        return runSync(line.jsonMode);
    }
    if (word == QLatin1String("list") || word == QLatin1String("ls")) {
        return runList(line.args, line.jsonMode);
    }
    // The word is already lower-cased here, so `tavrel Fetch` is reported as 'fetch'.
    return emitError(QStringLiteral("Unknown command '") + word + QStringLiteral("'. Run `tavrel --help`."),
                     line.jsonMode, exitUsage);
}

} // namespace

} // namespace TavrelCLI
