#pragma once

#include <QString>

// Small text helpers of the network clients.
namespace PlimCloudText {

// Longest text from a server kept for display or the log.
inline constexpr qsizetype maxServerTextLength = 512;

// A server's text made fit to show or log: secrets redacted, cut to maxServerTextLength
// characters with "…" after a cut.
QString shortenedServerText(const QString& text);

// A server's text made safe to show: control characters (C0, DEL, C1) and bidirectional
// embeddings, overrides and isolates (U+202A-U+202E, U+2066-U+2069) removed, tabs and line
// breaks turned into a blank. Such characters would reorder what follows them on screen or
// reach a terminal as escape sequences.
QString withoutControlCharacters(const QString& text);

} // namespace PlimCloudText
