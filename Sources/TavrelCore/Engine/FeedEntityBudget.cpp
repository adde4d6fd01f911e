#include "FeedEntityBudget.h"

#include "HTMLScanner.h"

#include <QByteArrayView>
#include <QHash>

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

} // namespace

QByteArray asciiSkeleton(const QByteArray& data)
{
    int width = 1;
    int lowByte = 0;
    const auto at = [&](qsizetype i) { return i < data.size() ? static_cast<unsigned char>(data[i]) : 0xFFu; };
    if (at(0) == 0 && at(1) == 0 && (at(2) != 0 || at(3) != 0)) {
        width = 4, lowByte = 3; // UTF-32 big endian
    } else if (at(0) != 0 && at(1) == 0 && at(2) == 0 && at(3) == 0) {
        width = 4, lowByte = 0; // UTF-32 little endian
    } else if (at(0) == 0xFF && at(1) == 0xFE && at(2) == 0 && at(3) == 0) {
        width = 4, lowByte = 0;
    } else if ((at(0) == 0xFE && at(1) == 0xFF) || (at(0) == 0 && at(1) != 0)) {
        width = 2, lowByte = 1; // UTF-16 big endian
    } else if ((at(0) == 0xFF && at(1) == 0xFE) || (at(0) != 0 && at(1) == 0)) {
        width = 2, lowByte = 0; // UTF-16 little endian
    }
    if (width == 1) {
        return data;
    }
    countWork(data.size());
    QByteArray narrow;
    narrow.reserve(data.size() / width);
    for (qsizetype i = lowByte; i < data.size(); i += width) {
        bool ascii = true;
        for (int k = 0; k < width; ++k) {
            if (k != lowByte && i - lowByte + k < data.size() && data[i - lowByte + k] != 0) {
                ascii = false;
            }
        }
        narrow.append(ascii ? data[i] : '?');
    }
    return narrow;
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
        const QByteArrayView value(*declared);
        const qint64 length = std::min(value.size() + referencesIn(value, depth + 1), m_limit + 1);
        m_open.remove(name);
        m_lengths.insert(name, length);
        return length;
    }

    const Declarations& m_declarations;
    qint64 m_limit;
    QHash<QByteArray, qint64> m_lengths;
    QHash<QByteArray, bool> m_open;
};

} // namespace

namespace {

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

} // namespace

qint64 expandedCharacters(const QByteArray& data, qint64 limit)
{
    const bool wide = data.startsWith("\xFF\xFE") || data.startsWith("\xFE\xFF")
        || (data.size() >= 2 && (data[0] == 0 || data[1] == 0));
    if (!wide && !prologHasDoctype(data)) {
        return 0;
    }
    if (!wide) {
        countWork(data.size()); // looking for a declaration
        if (data.indexOf("<!ENTITY") < 0) {
            return 0;
        }
    }
    const QByteArray text = asciiSkeleton(data);
    const auto declarations = readDeclarations(text);
    if (!declarations) {
        return 0;
    }
    Counter counter(*declarations, limit);
    return counter.referencesIn(QByteArrayView(text).sliced(declarations->bodyStart), 0);
}

std::optional<QString> check(const QByteArray& data, qint64 limit)
{
    if (expandedCharacters(data, limit) <= limit) {
        return std::nullopt;
    }
    return QStringLiteral("The document's entities expand to more than %1 characters").arg(limit);
}

} // namespace FeedEntityBudget
