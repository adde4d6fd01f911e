#pragma once

// What a document must satisfy before QXmlStreamReader reads it, so that reading it takes
// time and memory linear in its size.
//
// The reader compares every attribute of an element with every other one (and adds the
// defaults an attribute-list declaration gives that element), so one start tag with a
// hundred thousand attributes costs billions of steps; an entity whose value holds markup
// can repeat such a tag at every reference; entities used a million times expand to
// gigabytes; and nesting hundreds of thousands of elements deep slows it to a crawl. The
// check is one pass over the text, before the reader starts; the depth is bounded while
// reading (see maxElementDepth).

#include <QByteArray>
#include <QString>

#include <optional>

class QXmlStreamReader;

namespace XMLReaderGuard {

// Most attributes one start tag may carry: far above what any real document uses.
inline constexpr int maxAttributesPerTag = 256;
// Deepest element nesting a reader should go on reading.
inline constexpr int maxElementDepth = 1024;

// Why a document must not be given to the reader: which bound it passes, and the text that
// says so.
struct Problem {
    enum class Kind {
        entityExpansion, // entities that expand past FeedEntityBudget's bound
        markupDeclarations, // an attribute-list declaration, or an entity holding markup
        attributesPerTag, // a start tag with more than maxAttributesPerTag attributes
    };
    Kind kind;
    QString message;
};

// Why the document must not be given to the reader, or nothing: a start tag with more than
// maxAttributesPerTag attributes, an attribute-list declaration, an entity whose value
// holds markup ("<", also written as a character reference), or entities that expand past
// FeedEntityBudget's bound. The check reads the characters the reader will read: `data` as
// the reader decodes bytes handed to it (whole or through a device), by byte-order mark or
// the width of the first "<", then by the encoding the XML declaration names, whichever it
// is (so "+AD0-" in a UTF-7 document is the "=" the reader sees); `text` as the reader
// reads a string. A few passes over the text at most, each step moving forward; adds the
// characters it passes to HTMLScanner's work count.
std::optional<Problem> check(const QByteArray& data);
std::optional<Problem> check(const QString& text);

// Raises the reader's error for an element opened `depth` deep past maxElementDepth (the
// reader slows down more than linearly with the depth); true when it did.
bool nestedTooDeep(QXmlStreamReader& reader, int depth);

} // namespace XMLReaderGuard
