/*
 * Turns the commands' results, warnings and errors into bytes on standard output or standard
 * error. Plain text is made harmless to a terminal by terminalSafe before it becomes UTF-8, while
 * JSON and raw bytes are passed on as they are. Both paths end in writeBytes, which first checks
 * for an ending signal, then writes and flushes.
 */
#include "CliOutput.h"

#include "CliSignals.h"
#include "PlimJSON.h"
#include "PlimTextUtils.h"

#include <cstdio>

namespace TavrelCLI {

namespace {

// Every output of the tool goes through here; none once a signal is ending the tool.
void writeBytes(std::FILE* stream, const QByteArray& bytes)
{
    CliSignals::holdIfEnding();
    if (!bytes.isEmpty()) {
        std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    }
    // Flushed each time because a signal's default action ends the process without emptying stdio
    // buffers.
    std::fflush(stream);
}

} // namespace

QString terminalSafe(const QString& text)
{
    // Text with nothing to replace is returned as is, without copying its characters.
    qsizetype first = 0;
    const qsizetype length = text.size();
    const QChar* data = text.constData();
    while (first < length && !PlimTextUtils::isControlOrDirectionMark(data[first].unicode())) {
        ++first;
    }
    if (first == length) {
        return text;
    }
    QString safe = text;
    // data() detaches the copy, so the caller's string stays unchanged. Each unit is replaced by
    // exactly one, which keeps length and positions.
    QChar* out = safe.data();
    for (qsizetype i = first; i < length; ++i) {
        const char16_t unit = out[i].unicode();
        if (!PlimTextUtils::isControlOrDirectionMark(unit)) {
            continue;
        }
        const bool blank = unit == u'\t' || unit == u'\n' || unit == u'\r' || unit == u'\v' || unit == u'\f';
        out[i] = blank ? QChar(u' ') : QChar(QChar::ReplacementCharacter);
    }
    return safe;
}

void printLine(const QString& text)
{
    QByteArray bytes = terminalSafe(text).toUtf8();
    bytes.append('\n');
    writeBytes(stdout, bytes);
}

void printLines(const QStringList& lines)
{
    QByteArray bytes;
    qsizetype estimate = 0;
    for (const QString& line : lines) {
        estimate += line.size() + 1;
    }
    // Room for UTF-8 beyond one byte per unit: two lines of 39 units estimate 80 and reserve 100.
    // Longer output still grows the array.
    bytes.reserve(estimate + estimate / 4);
    for (const QString& line : lines) {
        bytes.append(terminalSafe(line).toUtf8());
        bytes.append('\n');
    }
    writeBytes(stdout, bytes);
}

void printRaw(const QByteArray& bytes)
{
    writeBytes(stdout, bytes);
}

void printWarning(const QString& message)
{
    writeBytes(stderr, QByteArray("Warning: ") + terminalSafe(message).toUtf8() + '\n');
}

int printJSON(const QJsonObject& record)
{
    auto encoded = PlimJSON::write(record, { .pretty = false, .escapeSlashes = true });
    if (!encoded) {
        writeBytes(stderr, QByteArray("Error: ") + terminalSafe(encoded.error().message).toUtf8() + '\n');
        return exitFailure;
    }
    encoded->append('\n');
    writeBytes(stdout, *encoded);
    return exitSuccess;
}

int emitError(const QString& message, bool jsonMode, int exitCode)
{
    if (jsonMode) {
        QJsonObject record;
        record.insert(QStringLiteral("ok"), false);
        record.insert(QStringLiteral("error"), message);
        record.insert(QStringLiteral("summary"), message);
        // The result is ignored so that the caller's exit code stands.
        printJSON(record);
    } else {
        writeBytes(stderr, QByteArray("Error: ") + terminalSafe(message).toUtf8() + '\n');
    }
    return exitCode;
}

} // namespace TavrelCLI
