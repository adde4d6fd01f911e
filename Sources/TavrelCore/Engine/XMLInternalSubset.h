#pragma once

// The internal subset of an XML document's DOCTYPE, for XML documents read as HTML (a book's
// chapters): read as an XML reader reads it, the whole DOCTYPE is markup, "]>" that ends the
// subset included, and a reference to a general entity the subset declares stands for that
// entity's text.
//
// Bounded, so that a hostile subset cannot blow up: only internal entities are honoured (an
// external one is never loaded, and its references stay as written), at most
// maxDeclaredEntities of them, nested at most maxNesting deep, and all the expansions of one
// document together add at most FeedEntityBudget::maxExpandedCharacters characters, as an
// XML document's entities may; references past these bounds, or to an entity that refers to
// itself, stay as written. One pass over the subset and one over the rest of the text, each
// step moving forward; the characters passed count as HTMLScanner's work.

#include <QString>

namespace XMLInternalSubset {

// Most general entities of one subset that are honoured (the first declarations).
inline constexpr qsizetype maxDeclaredEntities = 4096;
// Deepest an entity's text may refer to another entity's.
inline constexpr int maxNesting = 64;

// `text` as an XML reader reads the DOCTYPE of its prolog (after a byte-order mark, the XML
// declaration, comments, processing instructions and white space; its keyword in any case,
// "<!doctype" too) when that DOCTYPE has an internal subset: the DOCTYPE cut out, and every reference to a general entity it declares
// replaced by the entity's text (character references in a declared value resolved where it
// is declared, references to other declared entities in it expanded where it is used), also
// in attribute values, never inside comments, CDATA sections or processing instructions.
// `text` as it is otherwise, and when the subset never closes.
QString resolve(const QString& text);

} // namespace XMLInternalSubset
