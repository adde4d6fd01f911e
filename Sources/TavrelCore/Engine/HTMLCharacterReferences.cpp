#include "HTMLCharacterReferences.h"
#include "HTMLScanner.h"

#include "PlimTextCodec.h"

#include <QChar>

#include <algorithm>
#include <array>

namespace HTMLCharacterReferences {

namespace {

bool isAsciiAlphanumeric(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

int digitValue(char16_t c, bool hex)
{
    if (c >= u'0' && c <= u'9') {
        return c - u'0';
    }
    if (hex && c >= u'a' && c <= u'f') {
        return c - u'a' + 10;
    }
    if (hex && c >= u'A' && c <= u'F') {
        return c - u'A' + 10;
    }
    return -1;
}

// Compares `name` (ASCII letters and digits) with an entry's name, byte by byte.
int compareName(QStringView name, const Table::Entry& entry)
{
    const qsizetype common = std::min<qsizetype>(name.size(), entry.length);
    for (qsizetype i = 0; i < common; ++i) {
        const char16_t a = name[i].unicode();
        const char16_t b = static_cast<unsigned char>(entry.name[i]);
        if (a != b) {
            return a < b ? -1 : 1;
        }
    }
    return name.size() < entry.length ? -1 : (name.size() > entry.length ? 1 : 0);
}

// What a name's entry stands for as the reader shows it: every name as HTML defines it,
// except that the names of the no-break space ("&nbsp;") give an ordinary blank, as the
// reader's plain text has always had it. "&#160;" still gives U+00A0.
Characters charactersOf(const Table::Entry& entry)
{
    if (entry.first == 0x00A0) {
        return Characters { U' ', 0 };
    }
    return Characters { entry.first, entry.second };
}

// For each ASCII byte, the index of the first entry whose name begins with that byte or a
// later one: the entries of one first letter lie between the starts of it and the next.
const std::array<std::size_t, 129>& firstLetterStarts()
{
    static const std::array<std::size_t, 129> starts = [] {
        std::array<std::size_t, 129> result {};
        std::size_t entry = 0;
        for (std::size_t byte = 0; byte < result.size(); ++byte) {
            while (entry < Table::entryCount && static_cast<unsigned char>(Table::entries[entry].name[0]) < byte) {
                ++entry;
            }
            result[byte] = entry;
        }
        return result;
    }();
    return starts;
}

// The entry of `name` (not empty) written in `form`: looked for among the names of its
// first letter only.
const Table::Entry* find(QStringView name, Table::Forms form)
{
    const char16_t first = name.front().unicode();
    if (first >= 128) {
        return nullptr; // every name is ASCII
    }
    const std::array<std::size_t, 129>& starts = firstLetterStarts();
    const Table::Entry* begin = Table::entries + starts[first];
    const Table::Entry* end = Table::entries + starts[first + 1];
    const Table::Entry* found = std::lower_bound(
        begin, end, name, [](const Table::Entry& entry, QStringView key) { return compareName(key, entry) > 0; });
    if (found == end || compareName(name, *found) != 0 || (found->forms & form) == 0) {
        return nullptr;
    }
    return found;
}

std::optional<Decoded> numericAt(QStringView text, qsizetype ampersand)
{
    const qsizetype size = text.size();
    qsizetype cursor = ampersand + 2; // past "&#"
    const bool hex = cursor < size && (text[cursor] == u'x' || text[cursor] == u'X');
    if (hex) {
        ++cursor;
    }
    const qsizetype digitsStart = cursor;
    quint64 value = 0;
    for (int digit; cursor < size && (digit = digitValue(text[cursor].unicode(), hex)) >= 0; ++cursor) {
        // Past U+10FFFF the value only needs to stay there.
        value = std::min<quint64>(value * (hex ? 16 : 10) + quint64(digit), 0x110000);
    }
    if (cursor == digitsStart) {
        return std::nullopt; // "&#" or "&#x" without digits is text
    }
    if (cursor < size && text[cursor] == u';') {
        ++cursor;
    }
    char32_t code = char32_t(value);
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        code = 0xFFFD;
    } else if (value >= 0x80 && value <= 0x9F) {
        // The characters windows-1252 has there; its unassigned slots keep the value.
        code = PlimTextCodec::windows1252Character(static_cast<unsigned char>(value));
    }
    return Decoded { cursor - ampersand, Characters { code, 0 } };
}

} // namespace

std::optional<Characters> named(QStringView name)
{
    if (name.isEmpty() || name.size() > qsizetype(Table::maxNameLength)) {
        return std::nullopt;
    }
    if (const Table::Entry* entry = find(name, Table::withSemicolon)) {
        return charactersOf(*entry);
    }
    return std::nullopt;
}

std::optional<Decoded> referenceAt(QStringView text, qsizetype ampersand, Context context)
{
    const qsizetype size = text.size();
    const qsizetype start = ampersand + 1;
    if (start >= size) {
        return std::nullopt;
    }
    if (text[start] == u'#') {
        return numericAt(text, ampersand);
    }
    // The run of letters and digits after the '&', as far as any name reaches.
    qsizetype end = start;
    while (end < size && end - start <= qsizetype(Table::maxNameLength) && isAsciiAlphanumeric(text[end].unicode())) {
        ++end;
    }
    const qsizetype run = end - start;
    if (run == 0) {
        return std::nullopt;
    }
    // The longest match: the whole run with its ";" when the run is a name, else the longest
    // legacy name the run begins with (no name with ";" is shorter than the run and matches,
    // for the character after it would have to be ";").
    if (end < size && text[end] == u';' && run <= qsizetype(Table::maxNameLength)) {
        if (const Table::Entry* entry = find(text.sliced(start, run), Table::withSemicolon)) {
            return Decoded { run + 2, charactersOf(*entry) };
        }
    }
    for (qsizetype length = std::min<qsizetype>(run, Table::maxLegacyNameLength); length >= 2; --length) {
        const Table::Entry* entry = find(text.sliced(start, length), Table::withoutSemicolon);
        if (!entry) {
            continue;
        }
        const qsizetype after = start + length;
        if (context == Context::attribute && after < size
            && (isAsciiAlphanumeric(text[after].unicode()) || text[after] == u'=')) {
            return std::nullopt; // as written, as browsers keep it in attribute values
        }
        return Decoded { length + 1, charactersOf(*entry) };
    }
    return std::nullopt;
}

void append(QString& out, const Characters& characters)
{
    for (const char32_t code : { characters.first, characters.second }) {
        if (code == 0) {
            break;
        }
        if (QChar::requiresSurrogates(code)) {
            out.append(QChar::highSurrogate(code));
            out.append(QChar::lowSurrogate(code));
        } else {
            out.append(QChar(char16_t(code)));
        }
    }
}

QString decode(QStringView text, Context context)
{
    qsizetype ampersand = HTMLScanner::indexOfChar(text, u'&', 0);
    if (ampersand < 0) {
        return text.toString();
    }
    QString result;
    result.reserve(text.size());
    qsizetype copied = 0;
    while (ampersand >= 0) {
        if (const auto reference = referenceAt(text, ampersand, context)) {
            result.append(text.sliced(copied, ampersand - copied));
            append(result, reference->characters);
            copied = ampersand + reference->length;
            ampersand = HTMLScanner::indexOfChar(text, u'&', copied);
        } else {
            ampersand = HTMLScanner::indexOfChar(text, u'&', ampersand + 1);
        }
    }
    result.append(text.sliced(copied));
    return result;
}

} // namespace HTMLCharacterReferences
