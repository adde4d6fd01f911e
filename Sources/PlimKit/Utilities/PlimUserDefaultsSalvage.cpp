#include "PlimUserDefaultsSalvage.h"

#include "PlimTextCodec.h"

#include <QSettings>
#include <QTemporaryFile>

namespace {

// Whether some line of `text` is a "key=value" line (not a comment nor a section).
bool hasKeyValueLine(QByteArrayView text)
{
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = text.indexOf('\n', start);
        if (end < 0) {
            end = text.size();
        }
        QByteArrayView line = text.sliced(start, end - start).trimmed();
        const qsizetype equals = line.indexOf('=');
        if (equals > 0 && line[0] != ';' && line[0] != '#' && line[0] != '[') {
            return true;
        }
        start = end + 1;
    }
    return false;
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

} // namespace

namespace PlimUserDefaultsSalvage {

// Why `content` is no settings file QSettings wrote or a person could have written (it
// would be read as keys of junk and written back so, the user's bytes lost); nullopt when
// it can be one.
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

// The lines of a damaged settings file that are whole text (isWholeLine()): section headers,
// and key=value lines under a whole header (or before any), byte for byte as they stood.
QByteArray wholeLinesOf(QByteArrayView content)
{
    QByteArray kept;
    bool sectionWhole = true;
    qsizetype start = 0;
    while (start < content.size()) {
        // A line ends at a line feed no backslash escapes, as QSettings reads it.
        qsizetype end = start;
        while (end < content.size() && content[end] != '\n') {
            if (content[end] == '\\' && end + 2 < content.size() && content[end + 1] == '\r' && content[end + 2] == '\n') {
                end += 3;
            } else {
                end += content[end] == '\\' ? 2 : 1;
            }
        }
        end = std::min(end, content.size());
        const QByteArrayView line = content.sliced(start, end - start);
        start = end + 1;
        const QByteArrayView text = line.trimmed();
        if (text.isEmpty() || text[0] == ';' || text[0] == '#') {
            continue;
        }
        const bool whole = isWholeLine(line);
        if (text[0] == '[') {
            // The keys under a header that is not whole belong to no known section.
            sectionWhole = whole;
        }
        if (!whole || (text[0] != '[' && (!sectionWhole || text.indexOf('=') <= 0))) {
            continue;
        }
        kept += line;
        kept += '\n';
    }
    return kept;
}

// The keys and values QSettings reads from `text` (the whole lines of a settings file),
// read from a private file beside `path` that goes at once.
QVariantMap settingsOfText(const QString& path, const QByteArray& text)
{
    QVariantMap values;
    if (text.isEmpty()) {
        return values;
    }
    QTemporaryFile file(path + QStringLiteral(".whole-XXXXXX"));
    if (!file.open() || file.write(text) != text.size() || !file.flush()) {
        return values;
    }
    const QSettings read(file.fileName(), QSettings::IniFormat);
    for (const QString& key : read.allKeys()) {
        values.insert(key, read.value(key));
    }
    return values;
}

} // namespace PlimUserDefaultsSalvage
