#pragma once

#include <QString>

// Small text helpers of the network clients.
namespace PlimCloudText {

// Longest text from a server kept for display or the log.
inline constexpr qsizetype maxServerTextLength = 512;

// A server's text made fit to show or log: secrets redacted, cut to maxServerTextLength
// characters with "…" after a cut.
QString shortenedServerText(const QString& text);

} // namespace PlimCloudText
