#pragma once

// What an SVG picture from outside (a web page's, a book's, a comic's) must satisfy before
// Qt's SVG module reads it. The module parses with an XML reader of its own, so the bounds
// of XMLReaderGuard are checked here first; it also unpacks gzip whole, and draws every
// <image> it finds by loading that address itself, another SVG picture included, with no
// check of ours in between.

#include <QByteArray>
#include <QString>

#include <expected>

namespace SVGPictureGuard {

// Most bytes of SVG text (after unpacking) one picture may have. Reading costs about 0.1 s
// and a few times its size in memory per megabyte (more for many small elements): 4 MB
// keeps a picture near a second and some tens of megabytes on one loader thread, while
// real drawings, charts and maps in articles and books are far smaller.
inline constexpr qsizetype maxTextBytes = qsizetype(4) << 20;
// Pictures within a picture are drawn only from inline data, and never when that data is
// itself an SVG picture.

// Whether a format name of QImageReader (what it reports for the handler it picked) is
// one the SVG module reads: "svg", "svgz".
bool isSVGFormat(const QByteArray& format);

// The text the SVG module is to be given for `bytes` (a picture its reader picked), or
// why it must not be: gzip is unpacked (to at most `maxBytes`; compressed twice is
// refused), the text is at most `maxBytes`, passes XMLReaderGuard::check, nests elements
// at most XMLReaderGuard::maxElementDepth deep, and each <image> in it refers to inline
// data that is no SVG picture (a file or web address would be loaded by the module
// wherever it points). The text is to be read as "svg", so that nothing unpacks it again.
std::expected<QByteArray, QString> checkedText(const QByteArray& bytes, qsizetype maxBytes = maxTextBytes);

} // namespace SVGPictureGuard
