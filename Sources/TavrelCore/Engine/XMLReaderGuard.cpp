#include "XMLReaderGuard.h"

#include "FeedEntityBudget.h"
#include "HTMLScanner.h"

#include <QByteArrayView>
#include <QList>
#include <QStringDecoder>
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

// Whether a literal holds "<" or a character reference to it (&#60;, &#x3C;, leading
// zeros included): markup the reader would parse wherever the entity is used.
bool holdsMarkup(QByteArrayView literal)
{
    const QByteArray value = FeedEntityBudget::resolvedValue(literal);
    countWork(0, value.size());
    return value.contains('<');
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
    qsizetype counted = at; // the characters before it are counted as work
    while (at < text.size()) {
        const char c = text[at];
        if (c == '"' || c == '\'') {
            countWork(counted, at + 1);
            at = skipQuoted(text, at);
            counted = at;
            continue;
        }
        if (c == '>') {
            countWork(counted, at + 1);
            return at + 1;
        }
        if (c == '<') {
            countWork(counted, at + 1);
            return at;
        }
        if (c == '=' && ++attributes > maxAttributesPerTag) {
            countWork(counted, at + 1);
            problem = Problem { Problem::Kind::attributesPerTag,
                                QStringLiteral("An element carries more than %1 attributes").arg(maxAttributesPerTag) };
            return text.size();
        }
        ++at;
    }
    countWork(counted, at);
    return at;
}

// The checks below on the characters the reader reads, in the entity budget's scan form:
// markup is ASCII and found as in the text, and every other character is bytes of 0x80
// and above, never taken for markup, that keep entity names apart as the reader does (é and
// ü, names differing only in a lone surrogate or a NUL). A surrogate without its pair,
// which the reader of a string meets as "?" (its UTF-8 form), ends a name there and makes
// the reference or declaration a syntax error, so keeping it apart counts nothing more.
std::optional<Problem> checkText(QStringView characters)
{
    const QByteArray skeleton = FeedEntityBudget::scanText(characters);
    if (auto entities = FeedEntityBudget::checkScanText(skeleton)) {
        return Problem { Problem::Kind::entityExpansion, std::move(*entities) };
    }
    const QByteArrayView text(skeleton);
    std::optional<Problem> problem;
    for (qsizetype at = find(text, 0, '<'); at >= 0 && at < text.size() && !problem; at = find(text, at, '<')) {
        // Most '<' open a tag: the other markup is told by the character after it.
        const char next = at + 1 < text.size() ? text[at + 1] : '\0';
        if (next != '!' && next != '?') {
            at = checkTag(text, at, problem);
            continue;
        }
        const QByteArrayView rest = text.sliced(at);
        if (rest.startsWith("<!--")) {
            at = skipPast(text, at + 4, "-->");
        } else if (rest.startsWith("<![CDATA[")) {
            at = skipPast(text, at + 9, "]]>");
        } else if (next == '?') {
            at = skipPast(text, at + 2, "?>");
        } else if (rest.startsWith("<!DOCTYPE")) {
            at = checkDoctype(text, at, problem);
        } else {
            at += 2;
        }
    }
    return problem;
}

// The end of the XML declaration that starts `text` and the encoding it names, as the
// reader takes them (references in the value resolved, the last of repeated names). Nothing
// when the reader stops at the declaration with an error of its own; an end of 0 when the
// text has none.
struct Declaration {
    qsizetype end = 0;
    QString encoding;
};

std::optional<Declaration> declarationOf(const QString& text)
{
    if (!text.startsWith(QLatin1StringView("<?xml"))) {
        return Declaration {};
    }
    // A declaration the reader takes ends at the first "?>": its values are names and
    // numbers. The reader is shown no more, so that this costs nothing on a long document.
    const qsizetype close = text.indexOf(QLatin1StringView("?>"));
    QXmlStreamReader reader(close < 0 ? text : text.left(close + 2));
    reader.readNext();
    if (reader.hasError()) {
        return std::nullopt;
    }
    return Declaration { qsizetype(reader.characterOffset()), reader.documentEncoding().toString() };
}

// The bytes the reader takes from a device at a time.
constexpr qsizetype deviceBlock = 8192;

// The texts the reader reads from `data`, handed to it whole or through a device (one text
// when both are the same; none when it stops before reading any markup). It decodes by
// the byte-order mark or the width of the first "<" (UTF-8 otherwise); an XML declaration
// that names another encoding makes it decode the block it holds again from its start with
// that encoding, and read on from where the declaration ended in that new text.
QList<QString> readerTexts(const QByteArray& data)
{
    if (data.size() < 4) {
        return {}; // the reader reports a premature end before it decodes anything
    }
    const auto detected = QStringDecoder::encodingForData(data, u'<').value_or(QStringDecoder::Utf8);
    QString first = QStringDecoder(detected).decode(data);
    const std::optional<Declaration> declaration = declarationOf(first);
    if (!declaration) {
        return {};
    }
    if (declaration->encoding.isEmpty()) {
        return { first };
    }
    const QByteArray name = declaration->encoding.toUtf8();
    if (!QStringDecoder(name.constData()).isValid()) {
        return {}; // the reader refuses the encoding at the declaration
    }
    if (QStringDecoder::encodingForName(name.constData()) == detected) {
        return { first }; // decoded again the same way
    }
    const qsizetype end = declaration->end;
    const auto readOn = [&](qsizetype blockStart, qsizetype charactersBefore) {
        const QString text = QStringDecoder(name.constData()).decode(QByteArrayView(data).sliced(blockStart));
        return first.left(end).append(QStringView(text).sliced(std::min(text.size(), end - charactersBefore)));
    };
    QList<QString> texts { readOn(0, 0) };
    // Read through a device, the block holding the declaration's end is decoded again; past
    // the first block (a declaration of thousands of blanks) that gives another text.
    QStringDecoder blocks(detected);
    qsizetype blockStart = 0;
    qsizetype charactersBefore = 0;
    while (blockStart < data.size()) {
        const QByteArrayView block = QByteArrayView(data).sliced(blockStart, std::min(deviceBlock, data.size() - blockStart));
        const qsizetype characters = QString(blocks.decode(block)).size();
        if (charactersBefore + characters >= end) {
            break;
        }
        charactersBefore += characters;
        blockStart += deviceBlock;
    }
    if (blockStart > 0 && blockStart < data.size()) {
        texts.append(readOn(blockStart, charactersBefore));
    }
    return texts;
}

// The text without a leading byte-order mark, which the reader does not read as a character
// (it reads a string as UTF-8 and drops the mark there).
QStringView withoutMark(QStringView text)
{
    return text.sliced(text.startsWith(QChar(QChar::ByteOrderMark)) ? 1 : 0);
}

} // namespace

std::optional<Problem> check(const QByteArray& data)
{
    for (const QString& text : readerTexts(data)) {
        if (auto problem = checkText(withoutMark(text))) {
            return problem;
        }
    }
    return std::nullopt;
}

std::optional<Problem> check(const QString& text)
{
    return checkText(withoutMark(text));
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
