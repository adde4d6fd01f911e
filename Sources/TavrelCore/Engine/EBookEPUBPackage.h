#pragma once

// Reading the parts of an EPUB package: the container, the package document (OPF), the
// navigation document, the NCX and spine pages drawn in SVG. Used by
// EBookEngine::importEPUB; pure functions.
//
// Every XML file is read with QXmlStreamReader (no namespace processing, no external
// entities), after XMLReaderGuard has checked that reading it stays linear; elements are
// recognised by their local name, whatever namespace prefix they carry ("opf:item" is an
// item). Each read adds the characters it consumed to HTMLScanner's work count.

#include "EBookEngineError.h"
#include "ReadingContentBlock.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>
#include <utility>

struct OPFManifestItem {
    QString id;
    QString href;       // as written, relative to the package document's folder
    QString mediaType;  // empty when absent
    QString properties; // space-separated words; empty when absent
};

struct OPFSpineRef {
    QString idref;
    bool linear = true;
};

struct ParsedOPF {
    QString title;
    std::optional<QString> author;
    std::optional<QString> description;
    std::optional<QString> coverMetaID;
    std::optional<QString> spineTOCID;
    QHash<QString, OPFManifestItem> manifest;
    // Manifest ids in document order, so "the first item that qualifies" is well defined.
    QStringList manifestOrder;
    QList<OPFSpineRef> spineItemRefs;

    // The items in document order.
    QList<OPFManifestItem> orderedManifest() const;
};

struct RawTOCEntry {
    QString title;
    QString href; // fragment kept
    qint64 level = 0;

    bool operator==(const RawTOCEntry&) const = default;
};
Q_DECLARE_TYPEINFO(RawTOCEntry, Q_RELOCATABLE_TYPE);

namespace EBookEPUBPackage {

// Media type of a rootfile that is a package document (other renditions of the book may
// be listed beside it).
inline constexpr QLatin1StringView packageMediaType { "application/oebps-package+xml" };

// The "full-path" of the container's book: the first rootfile element whose media type is
// packageMediaType, else the last rootfile element that names a path; absent when the
// document is not well-formed or names none.
std::optional<QString> parseContainerRootfile(const QByteArray& data);

// The package document; absent when it is not well-formed XML.
std::optional<ParsedOPF> parseOPF(const QByteArray& data);

// Texts of the package (title, author, description) and of the contents below are capped,
// stripped of control characters and rid of lone surrogates as cappedLabel does.

// The limit of what is read of one XML document that `data` meets, with the limit's value,
// when the package readers refuse it for that (they then read it as not well-formed):
// declared entities that expand too far, too many attributes in one tag, declarations of
// attribute lists or of entities holding markup, or elements nested deeper than the
// readers go. Nothing for a document that is only malformed.
std::optional<std::pair<EBookEngineError::Limit, qint64>> xmlLimitMet(const QByteArray& data);

// Entries of an NCX document (levels by navPoint depth); empty when not well-formed.
QList<RawTOCEntry> parseNCX(const QByteArray& data);

// Links of the navigation document's table of contents: the links of the nav element
// whose epub:type names "toc", else of the first nav element. A link's label is its text
// (a line break element counts as a space) with white space collapsed, links without a
// label are dropped, every entry is at level 0 (a flat list, however the lists nest), and
// its href is prefixed with the folder of `navBaseHref`. A document that is not
// well-formed XML is read by a tolerant scan of its tags instead (label up to the first
// "</a>", body up to the first "</nav>"); both take time linear in the text.
QList<RawTOCEntry> parseEPUB3NavHTML(const QString& html, const QString& navBaseHref);
// The same for the document's bytes, which must be UTF-8 (empty when they are not).
QList<RawTOCEntry> parseEPUB3NavDocument(const QByteArray& data, const QString& navBaseHref);

// The blocks of a spine page drawn in SVG, in document order: one paragraph for each text
// element (its tspan pieces included; a piece placed on a line of its own begins a new
// word), one image for each image element whose address, resolved against `baseURL`,
// `keepImage` accepts. A document that is not well-formed gives what was read before the
// fault.
QList<ReadingContentBlock> parseSVGPage(const QByteArray& data, const QUrl& baseURL,
                                        const std::function<bool(const QString&)>& keepImage);

// Longest title, author, chapter title or contents label kept, and longest description:
// a longer text is cut (never inside a surrogate pair).
inline constexpr qsizetype maxLabelCharacters = 1024;
inline constexpr qsizetype maxDescriptionCharacters = 16384;
// Longest contents link kept: an href longer than this names no file of a book.
inline constexpr qsizetype maxHrefCharacters = 4096;

// `text` without control characters other than tab, line feed and carriage return (the
// rest of C0, DEL and C1), which no book shows and which cost several bytes each when
// stored.
QString withoutControlCharacters(const QString& text);
// `text` without control characters and with U+FFFD for lone surrogates, cut to
// `maxCharacters`.
QString cappedLabel(const QString& text, qsizetype maxCharacters = maxLabelCharacters);

// Comparison key of an href: fragment dropped, percent-decoded, "." and "/" trimmed from
// both ends, lower case.
QString normalizeHref(const QString& href);

// Percent-decoded text; unchanged when it holds a broken escape or invalid UTF-8.
QString percentDecoded(const QString& text);

} // namespace EBookEPUBPackage
