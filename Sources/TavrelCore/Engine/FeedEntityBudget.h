#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <optional>

// A bound on what the internal entities of an XML document expand to, checked before the
// document is parsed: one short entity used a million times would otherwise expand to
// gigabytes inside the XML reader (which gathers a whole run of text before handing it
// over). Only documents with a DOCTYPE that declares entities are scanned at all. The scans
// add the characters they pass to HTMLScanner's work count.
//
// The budget must take every name as the reader does: two names the reader tells apart (é
// and ü, names that differ only in a surrogate or a NUL) are two entities here too, or the
// first declaration's length would be counted for references to a longer second one.
namespace FeedEntityBudget {

// Most characters that declared entities may add to one document: far above what any
// real feed uses its entities for.
inline constexpr qint64 maxExpandedCharacters = qint64(8) << 20;

// The characters the references to declared entities in `data` expand to, counted over
// the whole document (nested references included, also those an entity's value forms
// through character references such as "&#38;name;"; a reference that may name an entity
// declared through a parameter entity counts as the reader's own per-entity limit,
// 4,096). Saturates just above `limit`; a cycle counts as above any limit. `data` is
// decoded as UTF-16 or UTF-32 when the reader would detect either (byte-order mark or the
// width of the first "<"); otherwise it is read as UTF-8 when it is valid UTF-8, and as
// one character per byte when not.
qint64 expandedCharacters(const QByteArray& data, qint64 limit = maxExpandedCharacters);

// The parse error for a document whose entities expand past `limit`, or nothing.
std::optional<QString> check(const QByteArray& data, qint64 limit = maxExpandedCharacters);

// The text in the form the budget scans, one UTF-16 unit after the other: an ASCII unit
// (NUL included) as its byte, any other as bytes of 0x80 and above, in UTF-8 (a surrogate
// pair as its character's four bytes, a lone surrogate as the three bytes of its own
// value). Different texts give different bytes, so names stay apart exactly as the reader
// keeps them, while markup, which is ASCII, is found as in the text; the budget counts the
// UTF-16 units back from the bytes.
QByteArray scanText(QStringView text);

// An entity's literal value (scan text, between its quotes) as the reader keeps it: the
// character references in it are resolved when the entity is declared, and what they give
// is read as markup wherever the entity is used ("&#38;e;" there is a reference to e,
// "&#60;" a tag). References the reader would refuse stay as they are written. Never
// longer than the literal.
QByteArray resolvedValue(QByteArrayView literal);

// check() for a text already in scanText form.
std::optional<QString> checkScanText(QByteArrayView text, qint64 limit = maxExpandedCharacters);

} // namespace FeedEntityBudget
