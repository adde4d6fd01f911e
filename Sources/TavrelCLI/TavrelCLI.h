#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class ReadLibraryStore;
enum class ReadLibraryLoadStatus;

// tavrel-cli, invoked as `tavrel`: saves web pages, subscribes to and synchronises feeds and
// lists the reading library, working directly on the desktop application's library files.
//
// One process runs one command. Every command returns the process's exit status (see
// CliOutput.h); results and failures are printed as text or, with "--json" anywhere on the
// command line, as exactly one JSON object that always carries "summary".
namespace TavrelCLI {

// The command line as the tool reads it.
struct CommandLine {
    QString commandWord; // the first element, lower-cased
    QStringList args;    // every element after the command word
    bool jsonMode = false; // "--json" occurs anywhere, the command word included
};

CommandLine parseCommandLine(const QStringList& arguments);

// Runs the tool on its arguments (the argument vector less the program path) and returns
// the exit status.
int main(const QStringList& arguments);

// The usage text (nine lines, no line feed after the last).
QString usageText();

// "tavrel v<version> (<build>) (Korvahn Offline Reader CLI)".
QString versionLine();

// The element that follows the first element equal to `name` (exact), whatever it is;
// absent when `name` does not occur or occurs only as the last element.
std::optional<QString> optionValue(const QString& name, const QStringList& args);

// The URL argument of `save` and `subscribe`: walking the arguments from the start, the
// first element that neither begins with "-" nor is the value of one of the options
// "--title", "--folder" and "--limit", or the element right after an end-of-options "--".
// So `save --title Notes https://…` takes the address, and text that begins with "-" is
// only ever a URL when it follows "--" (as the suite's command bus passes it).
std::optional<QString> positionalArgument(const QStringList& args);

// The commands. `args` is the command line after the command word.
int runSave(const QStringList& args, bool jsonMode);
int runSubscribe(const QStringList& args, bool jsonMode);
int runSync(bool jsonMode);
int runList(const QStringList& args, bool jsonMode);

// The message for a library file that a command cannot use as it stands: damaged (set
// aside at the next change) or unreadable, with the file's path and the reason. Absent
// when the file loaded or does not exist.
std::optional<QString> libraryFileProblem(const ReadLibraryStore& store, const char* fileName,
                                          ReadLibraryLoadStatus status);

// `message` with the reason of the store's last failed change added ("... (<file>: No space
// left on device)."), so a failed write says why.
QString withFailureReason(const QString& message, const ReadLibraryStore& store);

// The words-per-minute speed every reading-time estimate of the tool uses.
inline constexpr int wordsPerMinute = 220;

// At most this many feeds are fetched at once by `sync`.
inline constexpr int maxConcurrentFeeds = 6;

} // namespace TavrelCLI
