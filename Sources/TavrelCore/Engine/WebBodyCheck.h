#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

// Whether a fetched body can be read as a web page at all. An image served as text/html,
// a PDF or a compressed body that nobody decoded would otherwise be "extracted" into an
// article of binary garbage.
namespace WebBodyCheck {

// Absent when the body may be text. Otherwise what it is: the media type when the
// Content-Type names one that is not text (e.g. "image/png"), or an empty text when the
// bytes themselves are binary.
//
// Media types accepted: none, text/*, XML and XHTML types (application/xml, */*+xml),
// and the generic application/octet-stream (the bytes decide). The bytes: the first 4 KiB
// must hold no NUL byte, and either at most 4 or at most 1 in 100 control bytes that text
// never holds (C0 other than tab, line feed, form feed, carriage return and escape). Bodies in UTF-16 or UTF-32
// (by the charset parameter or a byte-order mark) are not judged by their bytes.
std::optional<QByteArray> nonTextKind(QByteArrayView body, const QByteArray& mimeType, const QByteArray& charset);

} // namespace WebBodyCheck
