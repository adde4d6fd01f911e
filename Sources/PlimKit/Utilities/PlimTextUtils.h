#pragma once

#include <QString>
#include <QUuid>

// Small text helpers shared by every layer.
namespace PlimTextUtils {

// Number of user-perceived characters (extended grapheme clusters).
qsizetype graphemeCount(const QString& text);

// The first `count` user-perceived characters of `text`.
QString graphemePrefix(const QString& text, qsizetype count);

// The last `count` user-perceived characters of `text`.
QString graphemeSuffix(const QString& text, qsizetype count);

// Canonical 36-character UUID text with upper-case hexadecimal letters.
QString uuidString(const QUuid& uuid);

// A fresh random UUID.
QUuid newUuid();

// Trims "white space and line breaks": Unicode separators (Z*), U+0009..U+000D
// and U+0085.
QString trimmedWhitespace(const QString& text);
bool isWhitespaceOrNewline(char32_t ch);

} // namespace PlimTextUtils
