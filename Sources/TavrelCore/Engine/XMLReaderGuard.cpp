#include "XMLReaderGuard.h"

#include "FeedEntityBudget.h"
#include "HTMLScanner.h"

#include <QByteArrayView>
#include <QXmlStreamReader>

namespace XMLReaderGuard {

namespace {

// Every step below moves forward through the text and adds the characters it passed to
// HTMLScanner's work count, so that tests can see the whole check stay linear.
void countWork(qsizetype from, qsizetype to)
{
    HTMLScanner::addScanWork(to - from);
}

// Index of the next `what` at or after `from`, or -1.
template <class Needle>
qsizetype find(QByteArrayView text, qsizetype from, Needle what)
{
    const qsizetype found = text.indexOf(what, from);
    countWork(from, found < 0 ? text.size() : found);
    return found;
}

// Index after the next `terminator` at or after `from`, or the end of the text.
qsizetype skipPast(QByteArrayView text, qsizetype from, QByteArrayView terminator)
{
    const qsizetype found = find(text, from, terminator);
    return found < 0 ? text.size() : found + terminator.size();
}

// Index after the quoted literal that starts at `at` (or the end of the text).
qsizetype skipQuoted(QByteArrayView text, qsizetype at)
{
    const qsizetype close = find(text, at + 1, text[at]);
    return close < 0 ? text.size() : close + 1;
}

bool isDigit(char c, bool hex)
{
    return (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
}

// Whether a literal holds "<" or a character reference to it (&#60;, &#x3C;, leading
// zeros included): markup the reader would parse wherever the entity is used.
bool holdsMarkup(QByteArrayView literal)
{
    if (find(literal, 0, '<') >= 0) {
        return true;
    }
    for (qsizetype at = find(literal, 0, "&#"); at >= 0; at = find(literal, at + 2, "&#")) {
        qsizetype cursor = at + 2;
        const bool hex = cursor < literal.size() && (literal[cursor] == 'x' || literal[cursor] == 'X');
        if (hex) {
            ++cursor;
        }
        qint64 value = 0;
        const qsizetype digits = cursor;
        while (cursor < literal.size() && isDigit(literal[cursor], hex)) {
            const char c = literal[cursor];
            const int digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
            value = std::min<qint64>(value * (hex ? 16 : 10) + digit, 0x110000);
            ++cursor;
        }
        countWork(digits, cursor);
        if (cursor > digits && cursor < literal.size() && literal[cursor] == ';' && value == '<') {
            return true;
        }
    }
    return false;
}

// Index after the declaration begun at `at` ("<!ENTITY ..." and the like), quotes
// respected; sets `markup` when one of its literals holds markup.
qsizetype skipDeclaration(QByteArrayView text, qsizetype at, bool& markup)
{
    while (at < text.size()) {
        const char c = text[at];
        if (c == '"' || c == '\'') {
            const qsizetype end = skipQuoted(text, at);
            markup = markup || holdsMarkup(text.sliced(at + 1, std::max<qsizetype>(0, end - at - 2)));
            at = end;
        } else if (c == '>') {
            countWork(at, at + 1);
            return at + 1;
        } else {
            countWork(at, at + 1);
            ++at;
        }
    }
    return at;
}

// Checks the DOCTYPE that starts at `at`; sets `problem` for a declaration the reader must
// not see and returns the index after the DOCTYPE.
qsizetype checkDoctype(QByteArrayView text, qsizetype at, std::optional<Problem>& problem)
{
    at += 9; // "<!DOCTYPE"
    while (at < text.size() && text[at] != '[' && text[at] != '>') {
        countWork(at, at + 1);
        at = (text[at] == '"' || text[at] == '\'') ? skipQuoted(text, at) : at + 1;
    }
    if (at >= text.size() || text[at] == '>') {
        return at + 1;
    }
    ++at;
    while (at < text.size()) {
        const QByteArrayView rest = text.sliced(at);
        if (rest.front() == ']') {
            return skipPast(text, at, ">");
        }
        if (rest.startsWith("<!--")) {
            at = skipPast(text, at + 4, "-->");
        } else if (rest.startsWith("<?")) {
            at = skipPast(text, at + 2, "?>");
        } else if (rest.startsWith("<!ATTLIST")) {
            problem = Problem { Problem::Kind::markupDeclarations, QStringLiteral("The document declares attribute lists") };
            return text.size();
        } else if (rest.front() == '<') {
            bool markup = false;
            at = skipDeclaration(text, at + 1, markup);
            if (markup) {
                problem = Problem { Problem::Kind::markupDeclarations,
                                    QStringLiteral("The document declares an entity that holds markup") };
                return text.size();
            }
        } else {
            countWork(at, at + 1);
            ++at;
        }
    }
    return at;
}

// Index after the start tag (or end tag) that begins at `at`; sets `problem` when it
// carries too many attributes. A tag ends at its '>' outside quotes, or where the next
// '<' shows it was never closed.
qsizetype checkTag(QByteArrayView text, qsizetype at, std::optional<Problem>& problem)
{
    int attributes = 0;
    ++at;
    while (at < text.size()) {
        const char c = text[at];
        countWork(at, at + 1);
        if (c == '"' || c == '\'') {
            at = skipQuoted(text, at);
            continue;
        }
        if (c == '>') {
            return at + 1;
        }
        if (c == '<') {
            return at;
        }
        if (c == '=' && ++attributes > maxAttributesPerTag) {
            problem = Problem { Problem::Kind::attributesPerTag,
                                QStringLiteral("An element carries more than %1 attributes").arg(maxAttributesPerTag) };
            return text.size();
        }
        ++at;
    }
    return at;
}

} // namespace

std::optional<Problem> check(const QByteArray& data)
{
    if (auto entities = FeedEntityBudget::check(data)) {
        return Problem { Problem::Kind::entityExpansion, std::move(*entities) };
    }
    const QByteArray skeleton = FeedEntityBudget::asciiSkeleton(data);
    const QByteArrayView text(skeleton);
    std::optional<Problem> problem;
    for (qsizetype at = find(text, 0, '<'); at >= 0 && at < text.size() && !problem; at = find(text, at, '<')) {
        const QByteArrayView rest = text.sliced(at);
        if (rest.startsWith("<!--")) {
            at = skipPast(text, at + 4, "-->");
        } else if (rest.startsWith("<![CDATA[")) {
            at = skipPast(text, at + 9, "]]>");
        } else if (rest.startsWith("<?")) {
            at = skipPast(text, at + 2, "?>");
        } else if (rest.startsWith("<!DOCTYPE")) {
            at = checkDoctype(text, at, problem);
        } else if (rest.startsWith("<!")) {
            at += 2;
        } else {
            at = checkTag(text, at, problem);
        }
    }
    return problem;
}

bool nestedTooDeep(QXmlStreamReader& reader, int depth)
{
    if (depth <= maxElementDepth) {
        return false;
    }
    reader.raiseError(QStringLiteral("Elements are nested more than %1 deep").arg(maxElementDepth));
    return true;
}

} // namespace XMLReaderGuard
