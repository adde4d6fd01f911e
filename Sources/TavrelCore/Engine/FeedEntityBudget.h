#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// A bound on what the internal entities of an XML document expand to, checked before the
// document is parsed: one short entity used a million times would otherwise expand to
// gigabytes inside the XML reader (which gathers a whole run of text before handing it
// over). Only documents with a DOCTYPE that declares entities are scanned at all. The scans
// add the characters they pass to HTMLScanner's work count.
namespace FeedEntityBudget {

// Most characters that declared entities may add to one document: far above what any
// real feed uses its entities for.
inline constexpr qint64 maxExpandedCharacters = qint64(8) << 20;

// The characters the references to declared entities in `data` expand to, counted over
// the whole document (nested references included; a reference that may name an entity
// declared through a parameter entity counts as the reader's own per-entity limit,
// 4,096). Saturates just above `limit`; a cycle counts as above any limit. `data` may be
// in any ASCII-compatible encoding, UTF-16 or UTF-32.
qint64 expandedCharacters(const QByteArray& data, qint64 limit = maxExpandedCharacters);

// The parse error for a document whose entities expand past `limit`, or nothing.
std::optional<QString> check(const QByteArray& data, qint64 limit = maxExpandedCharacters);

// The document with one byte per character: unchanged for ASCII-compatible encodings; for
// UTF-16 and UTF-32 the low byte of each ASCII character and '?' for any other, so that
// markup, which is ASCII, can be scanned the same way in every encoding.
QByteArray asciiSkeleton(const QByteArray& data);

} // namespace FeedEntityBudget
