#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

// Decodes text in a named character set: the IANA / WHATWG labels that web pages, feeds and
// mail use ("utf-8", "windows-1254", "ISO-8859-9", "Shift_JIS", "koi8-r", ...). UTF-8/16/32
// are decoded by Qt, windows-1252 (also for the labels "iso-8859-1", "latin1" and "us-ascii",
// as browsers do) by a table of our own, everything else by glibc's iconv(3).
// All functions are thread-safe.
namespace PlimTextCodec {

// The label as a lower-case, trimmed, unquoted name; empty when it cannot be a charset name.
QByteArray normalizedName(QByteArrayView label);

// The decoder a label resolves to ("utf-8", "utf-16le", "windows-1252", "shift_jis" as
// iconv's "CP932", ...); empty when the label names nothing known.
QByteArray resolvedName(QByteArrayView label);

bool isKnown(QByteArrayView label);

// `bytes` decoded strictly: absent when the charset is unknown or the bytes are not valid
// in it. A leading byte-order mark of the charset is dropped.
std::optional<QString> decode(QByteArrayView bytes, QByteArrayView label);

// Strict UTF-8 (absent on the first invalid sequence); a leading BOM is dropped.
std::optional<QString> decodeUtf8Strict(QByteArrayView bytes);
// UTF-8 with every invalid sequence replaced by U+FFFD.
QString decodeUtf8Lossy(QByteArrayView bytes);
// windows-1252; never fails (the five unassigned bytes give the C1 controls).
QString decodeWindows1252(QByteArrayView bytes);
// The character windows-1252 has for `byte`; the five unassigned bytes give their C1 controls.
char16_t windows1252Character(unsigned char byte);
// ISO 8859-1; never fails.
QString decodeLatin1(QByteArrayView bytes);

// The charset a byte-order mark at the start of `bytes` announces ("utf-8", "utf-16le",
// "utf-16be"), empty when none.
QByteArray charsetFromByteOrderMark(QByteArrayView bytes);

} // namespace PlimTextCodec
