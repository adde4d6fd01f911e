#include "FeedEntityBudget.h"

#include "HTMLScanner.h"

#include <QByteArrayView>
#include <QHash>
#include <QStringDecoder>

#include <algorithm>

namespace FeedEntityBudget {

namespace {

// What the XML reader allows one entity reference to expand to.
constexpr qint64 readerEntityLimit = 4096;

// The scans below add the characters they pass to HTMLScanner's work count, so that tests
// can see the check stay linear in the document.
void countWork(qsizetype characters)
{
    HTMLScanner::addScanWork(characters);
}

// Writes `value` (a character, or a lone surrogate) at `out` in UTF-8; returns the end.
char* writeUtf8(char* out, char32_t value)
{
    if (value < 0x80) {
        *out++ = char(value);
    } else if (value < 0x800) {
        *out++ = char(0xC0 | (value >> 6));
        *out++ = char(0x80 | (value & 0x3F));
    } else if (value < 0x10000) {
        *out++ = char(0xE0 | (value >> 12));
        *out++ = char(0x80 | ((value >> 6) & 0x3F));
        *out++ = char(0x80 | (value & 0x3F));
    } else {
        *out++ = char(0xF0 | (value >> 18));
        *out++ = char(0x80 | ((value >> 12) & 0x3F));
        *out++ = char(0x80 | ((value >> 6) & 0x3F));
        *out++ = char(0x80 | (value & 0x3F));
    }
    return out;
}

// The UTF-16 units that scan text stands for: a continuation byte adds none, the first of
// four bytes two (the reader holds that character as a surrogate pair), any other one.
qint64 unitsIn(QByteArrayView text)
{
    qint64 units = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        units += byte < 0x80 ? 1 : byte < 0xC0 ? 0 : byte < 0xF0 ? 1 : 2;
    }
    countWork(text.size());
    return units;
}

bool isDigit(char c, bool hex)
{
    return (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
}

// Whether the reader resolves a character reference to `value` rather than failing on it.
bool isXmlCharacter(char32_t value)
{
    return value == 0x9 || value == 0xA || value == 0xD || (value >= 0x20 && value <= 0xD7FF)
        || (value >= 0xE000 && value <= 0xFFFD) || (value >= 0x10000 && value <= 0x10FFFF);
}

} // namespace

QByteArray scanText(QStringView text)
{
    // Documents are mostly ASCII, whose scan text is its bytes: Qt tells and converts that
    // many characters at a time.
    if (QtPrivate::isAscii(text)) {
        return text.toLatin1();
    }
    const char16_t* const units = text.utf16();
    const qsizetype size = text.size();
    const auto pairAt = [&](qsizetype i) {
        return QChar::isHighSurrogate(units[i]) && i + 1 < size && QChar::isLowSurrogate(units[i + 1]);
    };
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t u = units[i];
        if (u < 0x80) {
            bytes += 1;
        } else if (u < 0x800) {
            bytes += 2;
        } else if (pairAt(i)) {
            bytes += 4;
            ++i;
        } else {
            bytes += 3;
        }
    }
    QByteArray scan(bytes, Qt::Uninitialized);
    char* out = scan.data();
    for (qsizetype i = 0; i < size; ++i) {
        if (units[i] < 0x80) {
            *out++ = char(units[i]);
            continue;
        }
        const char32_t value = pairAt(i) ? QChar::surrogateToUcs4(units[i], units[i + 1]) : units[i];
        i += value > 0xFFFF ? 1 : 0;
        out = writeUtf8(out, value);
    }
    return scan;
}

QByteArray resolvedValue(QByteArrayView literal)
{
    qsizetype at = literal.indexOf("&#");
    if (at < 0) {
        return literal.toByteArray();
    }
    QByteArray value(literal.size(), Qt::Uninitialized); // a reference is never shorter than its character
    char* out = value.data();
    qsizetype copied = 0;
    while (at >= 0) {
        qsizetype cursor = at + 2;
        const bool hex = cursor < literal.size() && (literal[cursor] == 'x' || literal[cursor] == 'X');
        cursor += hex ? 1 : 0;
        const qsizetype digits = cursor;
        char32_t code = 0;
        while (cursor < literal.size() && isDigit(literal[cursor], hex)) {
            const char c = literal[cursor];
            const int digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
            code = std::min<char32_t>(code * (hex ? 16 : 10) + digit, 0x110000);
            ++cursor;
        }
        if (cursor > digits && cursor < literal.size() && literal[cursor] == ';' && isXmlCharacter(code)) {
            out = std::copy(literal.begin() + copied, literal.begin() + at, out);
            out = writeUtf8(out, code);
            copied = cursor + 1;
        }
        at = literal.indexOf("&#", cursor);
    }
    out = std::copy(literal.begin() + copied, literal.end(), out);
    value.truncate(out - value.constData());
    countWork(literal.size());
    return value;
}

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isNameChar(char c)
{
    return !isBlank(c) && c != ';' && c != '&' && c != '%' && c != '<' && c != '>' && c != '"' && c != '\''
        && c != '=' && c != '[' && c != ']';
}

struct Declarations {
    QHash<QByteArray, QByteArray> values; // internal general entities, first declaration wins
    bool usesParameterEntities = false;   // declarations may come from parameter entities
    qsizetype bodyStart = 0;              // first byte after the DOCTYPE
};

// Index after the quoted string that starts at `at` (or the end of the text).
qsizetype skipQuoted(QByteArrayView text, qsizetype at)
{
    const qsizetype close = text.indexOf(text[at], at + 1);
    return close < 0 ? text.size() : close + 1;
}

// Index after the '>' that ends the declaration begun at `at`, quotes respected.
qsizetype skipDeclaration(QByteArrayView text, qsizetype at)
{
    while (at < text.size()) {
        const char c = text[at];
        if (c == '"' || c == '\'') {
            at = skipQuoted(text, at);
        } else if (c == '>') {
            return at + 1;
        } else {
            ++at;
        }
    }
    return at;
}

qsizetype readName(QByteArrayView text, qsizetype at, QByteArray& name)
{
    const qsizetype start = at;
    while (at < text.size() && isNameChar(text[at])) {
        ++at;
    }
    countWork(at - start);
    name = text.sliced(start, at - start).toByteArray();
    return at;
}

qsizetype skipBlanks(QByteArrayView text, qsizetype at)
{
    while (at < text.size() && isBlank(text[at])) {
        ++at;
    }
    return at;
}

// <!ENTITY [%] name ("value" | SYSTEM ... | PUBLIC ...) ...>, `at` just after "<!ENTITY".
qsizetype readEntity(QByteArrayView text, qsizetype at, Declarations& declarations)
{
    at = skipBlanks(text, at);
    bool parameter = false;
    if (at < text.size() && text[at] == '%') {
        parameter = true;
        at = skipBlanks(text, at + 1);
    }
    QByteArray name;
    at = skipBlanks(text, readName(text, at, name));
    if (at < text.size() && (text[at] == '"' || text[at] == '\'')) {
        const qsizetype end = skipQuoted(text, at);
        if (!parameter && !name.isEmpty() && !declarations.values.contains(name)) {
            declarations.values.insert(name, text.sliced(at + 1, std::max<qsizetype>(0, end - at - 2)).toByteArray());
        }
        at = end;
    }
    return skipDeclaration(text, at);
}

// The internal subset of the DOCTYPE, when there is one that declares entities.
std::optional<Declarations> readDeclarations(QByteArrayView text)
{
    countWork(text.size()); // finding the DOCTYPE and a declaration after it
    const qsizetype doctype = text.indexOf("<!DOCTYPE");
    if (doctype < 0 || text.indexOf("<!ENTITY", doctype) < 0) {
        return std::nullopt;
    }
    // The DOCTYPE's own name and external identifier, up to '[' or '>'.
    qsizetype at = doctype + 9;
    while (at < text.size() && text[at] != '[' && text[at] != '>') {
        at = (text[at] == '"' || text[at] == '\'') ? skipQuoted(text, at) : at + 1;
    }
    if (at >= text.size() || text[at] == '>') {
        return std::nullopt; // no internal subset: nothing is declared here
    }
    Declarations declarations;
    ++at;
    while (at < text.size()) {
        const char c = text[at];
        if (c == ']') {
            at = skipDeclaration(text, at);
            break;
        }
        if (c == '%') {
            declarations.usesParameterEntities = true;
            ++at;
        } else if (text.sliced(at).startsWith("<!--")) {
            const qsizetype end = text.indexOf("-->", at + 4);
            at = end < 0 ? text.size() : end + 3;
        } else if (text.sliced(at).startsWith("<?")) {
            const qsizetype end = text.indexOf("?>", at + 2);
            at = end < 0 ? text.size() : end + 2;
        } else if (text.sliced(at).startsWith("<!ENTITY")) {
            at = readEntity(text, at + 8, declarations);
        } else if (c == '<') {
            at = skipDeclaration(text, at);
        } else {
            ++at;
        }
    }
    declarations.bodyStart = at;
    countWork(at - doctype); // every step of the internal subset moves forward
    return declarations;
}

class Counter {
public:
    Counter(const Declarations& declarations, qint64 limit)
        : m_declarations(declarations), m_limit(limit)
    {
    }

    // Characters that the references in `text` add, saturated just above the limit.
    qint64 referencesIn(QByteArrayView text, int depth)
    {
        qint64 total = 0;
        const auto next = [&](qsizetype from) {
            const qsizetype found = text.indexOf('&', from);
            countWork((found < 0 ? text.size() : found) - from);
            return found;
        };
        for (qsizetype at = next(0); at >= 0 && total <= m_limit; at = next(at + 1)) {
            if (at + 1 < text.size() && text[at + 1] == '#') {
                continue; // a character reference: one character, counted as text
            }
            QByteArray name;
            const qsizetype end = readName(text, at + 1, name);
            if (name.isEmpty() || end >= text.size() || text[end] != ';') {
                continue;
            }
            total += expansionOf(name, depth);
            at = end;
        }
        return std::min(total, m_limit + 1);
    }

private:
    qint64 expansionOf(const QByteArray& name, int depth)
    {
        const auto known = m_lengths.constFind(name);
        if (known != m_lengths.constEnd()) {
            return *known;
        }
        const auto declared = m_declarations.values.constFind(name);
        if (declared == m_declarations.values.constEnd()) {
            // Predefined, an HTML name the parser resolves to one character, or a name a
            // parameter entity may have declared.
            return m_declarations.usesParameterEntities ? readerEntityLimit : 1;
        }
        if (depth > 64 || m_open.contains(name)) {
            return m_limit + 1; // a cycle, or nesting no document needs
        }
        m_open.insert(name, true);
        // The literal as written is never shorter than the value the reader keeps.
        const QByteArrayView literal(*declared);
        const qint64 length = std::min(unitsIn(literal) + referencesIn(resolvedValue(literal), depth + 1), m_limit + 1);
        m_open.remove(name);
        m_lengths.insert(name, length);
        return length;
    }

    const Declarations& m_declarations;
    qint64 m_limit;
    QHash<QByteArray, qint64> m_lengths;
    QHash<QByteArray, bool> m_open;
};

// Whether a DOCTYPE comes before the root element of a document in an ASCII-compatible
// encoding: entities can be declared nowhere else, so without one the rest of the document
// need not be looked at. Looks only at the prolog (declaration, comments, processing
// instructions, white space).
bool prologHasDoctype(QByteArrayView text)
{
    qsizetype at = text.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    while (true) {
        at = skipBlanks(text, at);
        const QByteArrayView rest = text.sliced(at);
        if (rest.startsWith("<?")) {
            const qsizetype end = text.indexOf("?>", at + 2);
            if (end < 0) {
                countWork(text.size());
                return false;
            }
            at = end + 2;
        } else if (rest.startsWith("<!--")) {
            const qsizetype end = text.indexOf("-->", at + 4);
            if (end < 0) {
                countWork(text.size());
                return false;
            }
            at = end + 3;
        } else {
            countWork(at);
            return rest.startsWith("<!DOCTYPE");
        }
    }
}

// Whether a document of ASCII-compatible bytes (or scan text) may declare entities: a
// DOCTYPE in its prolog and a declaration after it.
bool mayDeclareEntities(QByteArrayView text)
{
    if (!prologHasDoctype(text)) {
        return false;
    }
    countWork(text.size()); // looking for a declaration
    return text.indexOf("<!ENTITY") >= 0;
}

// The characters the references in scan text expand to.
qint64 expandedInScanText(QByteArrayView text, qint64 limit)
{
    const auto declarations = readDeclarations(text);
    if (!declarations) {
        return 0;
    }
    Counter counter(*declarations, limit);
    return counter.referencesIn(text.sliced(declarations->bodyStart), 0);
}

} // namespace

qint64 expandedCharacters(const QByteArray& data, qint64 limit)
{
    const auto encoding = QStringDecoder::encodingForData(data, u'<');
    if (encoding && *encoding != QStringDecoder::Utf8) {
        // UTF-16 or UTF-32, decoded as the reader decodes it (lone surrogates kept).
        countWork(data.size());
        const QString text = QStringDecoder(*encoding).decode(data);
        return expandedInScanText(scanText(text), limit);
    }
    if (!mayDeclareEntities(data)) {
        return 0;
    }
    // Valid UTF-8 is scan text as it stands; any other bytes count one character each,
    // which keeps different names apart in every ASCII-compatible encoding.
    countWork(data.size());
    if (QByteArrayView(data).isValidUtf8()) {
        return expandedInScanText(data, limit);
    }
    return expandedInScanText(scanText(QString::fromLatin1(data)), limit);
}

namespace {

std::optional<QString> verdict(qint64 expanded, qint64 limit)
{
    if (expanded <= limit) {
        return std::nullopt;
    }
    return QStringLiteral("The document's entities expand to more than %1 characters").arg(limit);
}

} // namespace

std::optional<QString> check(const QByteArray& data, qint64 limit)
{
    return verdict(expandedCharacters(data, limit), limit);
}

std::optional<QString> checkScanText(QByteArrayView text, qint64 limit)
{
    return verdict(mayDeclareEntities(text) ? expandedInScanText(text, limit) : 0, limit);
}

} // namespace FeedEntityBudget
