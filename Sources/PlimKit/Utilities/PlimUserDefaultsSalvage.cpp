#include "PlimUserDefaultsSalvage.h"

#include "PlimTextCodec.h"

#include <QSettings>
#include <QTemporaryFile>

#include <functional>

namespace {

// Calls `line` with each line of `content` as QSettings reads it: a line ends at a line
// feed or a carriage return (CR LF as one, with the empty line between them) that no
// backslash escapes; an escaped line end (LF, CR, CR LF, LF CR) continues the line.
// Stops when `line` returns false.
void forEachLine(QByteArrayView content, const std::function<bool(QByteArrayView)>& line)
{
    const auto isLineEnd = [](char byte) { return byte == '\n' || byte == '\r'; };
    qsizetype start = 0;
    while (start < content.size()) {
        qsizetype end = start;
        while (end < content.size() && !isLineEnd(content[end])) {
            if (content[end] == '\\' && end + 1 < content.size()) {
                const char escaped = content[end + 1];
                end += 2;
                if (isLineEnd(escaped) && end < content.size() && isLineEnd(content[end]) && content[end] != escaped) {
                    ++end;
                }
            } else {
                ++end;
            }
        }
        end = std::min(end, content.size());
        if (!line(content.sliced(start, end - start))) {
            return;
        }
        start = end + 1;
    }
}

// Whether some line of `text` is a "key=value" line (not a comment nor a section).
bool hasKeyValueLine(QByteArrayView text)
{
    bool found = false;
    forEachLine(text, [&](QByteArrayView whole) {
        const QByteArrayView line = whole.trimmed();
        found = line.indexOf('=') > 0 && line[0] != ';' && line[0] != '#' && line[0] != '[';
        return !found;
    });
    return found;
}

// Whether one line of a settings file is whole text as QSettings writes it: UTF-8, no
// control byte but a tab and the line breaks a backslash escapes, and quotes that close (an
// open quote would run on into the next line).
bool isWholeLine(QByteArrayView line)
{
    if (!PlimTextCodec::decodeUtf8Strict(line)) {
        return false;
    }
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const char byte = line[i];
        if (byte == '\\') {
            ++i;
        } else if (byte == '"') {
            quoted = !quoted;
        } else if (uchar(byte) < 0x20 && byte != '\t' && byte != '\r' && byte != '\n') {
            return false;
        }
    }
    return !quoted;
}

// Whether a line that is not whole may have been a section's header: one with no "=", or
// a "[" before its first "=" (QSettings writes neither in a key). Only a line with a key
// and a value of its own is told for sure to be a key's.
bool mayBeAHeader(QByteArrayView text)
{
    const qsizetype equals = text.indexOf('=');
    return equals < 0 || text.first(equals).contains('[');
}

} // namespace

namespace PlimUserDefaultsSalvage {

std::optional<QString> junkBecause(const QByteArray& content)
{
    if (content.contains('\0')) {
        return QStringLiteral("holds NUL bytes, which no settings file holds");
    }
    if (!PlimTextCodec::decodeUtf8Strict(content)) {
        return QStringLiteral("is not UTF-8 text, which every settings file is");
    }
    if (!content.trimmed().isEmpty() && !hasKeyValueLine(content)) {
        return QStringLiteral("holds no key=value line");
    }
    return std::nullopt;
}

QByteArray wholeLinesOf(QByteArrayView content)
{
    QByteArray kept;
    bool sectionWhole = true;
    forEachLine(content, [&](QByteArrayView line) {
        const QByteArrayView text = line.trimmed();
        if (text.isEmpty() || text[0] == ';' || text[0] == '#') {
            return true;
        }
        const bool whole = isWholeLine(line);
        if (text[0] == '[' || (!whole && mayBeAHeader(text))) {
            // The keys under a header that is not whole belong to no known section: they
            // are never kept as another section's.
            sectionWhole = whole;
        }
        if (whole && (text[0] == '[' || (sectionWhole && text.indexOf('=') > 0))) {
            kept += line;
            kept += '\n';
        }
        return true;
    });
    return kept;
}

std::optional<QVariantMap> settingsOfText(const QString& path, const QByteArray& text)
{
    QVariantMap values;
    if (text.isEmpty()) {
        return values;
    }
    QTemporaryFile file(path + QStringLiteral(".whole-XXXXXX"));
    if (!file.open() || file.write(text) != text.size() || !file.flush()) {
        return std::nullopt;
    }
    const QSettings read(file.fileName(), QSettings::IniFormat);
    if (read.status() != QSettings::NoError) {
        return std::nullopt;
    }
    for (const QString& key : read.allKeys()) {
        values.insert(key, read.value(key));
    }
    return values;
}

} // namespace PlimUserDefaultsSalvage
