#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

// The output conventions every command of the tool shares.
//
// Text mode: one line per result on standard output, failures as "Error: " + message on
// standard error. JSON mode: exactly one compact JSON object (sorted keys, "/" written as
// "\/") on standard output, failures included.
namespace TavrelCLI {

// Exit statuses of the tool.
enum ExitStatus : int {
    exitSuccess = 0, // success, help, version, nothing to do
    exitFailure = 1, // fetching, parsing or writing the library failed
    exitUsage = 2,   // unknown command, or no valid URL
};

// Text with every control character (C0, DEL, C1) and bidirectional formatting character
// (embeddings, overrides and isolates) replaced, so that titles and messages taken from
// feeds and web pages cannot send escape sequences to the terminal or reorder what it
// shows. Tabs and
// line breaks become a blank (a record stays on one line); every other control character
// becomes U+FFFD.
QString terminalSafe(const QString& text);

// Writes one line (control characters replaced) and a line feed to standard output.
void printLine(const QString& text);

// Writes several lines in one write.
void printLines(const QStringList& lines);

// Writes bytes that are already a complete output (e.g. one JSON line) to standard output.
void printRaw(const QByteArray& bytes);

// Writes "Warning: " + message (control characters replaced) to standard error.
void printWarning(const QString& message);

// Writes `record` as one line of compact JSON with sorted keys and "\/" to standard output.
// Returns exitSuccess, or exitFailure after reporting on standard error when the record
// cannot be encoded (a non-finite number), so a failure never looks like success.
int printJSON(const QJsonObject& record);

// Reports a failure and returns `exitCode` for the caller to end the command with.
// JSON mode: {"error": message, "ok": false, "summary": message} on standard output.
// Text mode: "Error: " + message on standard error.
int emitError(const QString& message, bool jsonMode, int exitCode);

} // namespace TavrelCLI
