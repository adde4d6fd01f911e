#pragma once

// Reading the parts of an EPUB package: the container, the package document (OPF), the
// navigation document and the NCX. Used by EBookEngine::importEPUB; pure functions.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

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

namespace EBookEPUBPackage {

// The "full-path" of the last rootfile element of a container document; absent when the
// document is not well-formed or names none.
std::optional<QString> parseContainerRootfile(const QByteArray& data);

// The package document; absent when it is not well-formed XML.
std::optional<ParsedOPF> parseOPF(const QByteArray& data);

// Entries of an NCX document (levels by navPoint depth); empty when not well-formed.
QList<RawTOCEntry> parseNCX(const QByteArray& data);

// Links of the navigation document's table of contents (level 0 each), their hrefs
// prefixed with the folder of `navBaseHref`.
QList<RawTOCEntry> parseEPUB3NavHTML(const QString& html, const QString& navBaseHref);

// Comparison key of an href: fragment dropped, percent-decoded, "." and "/" trimmed from
// both ends, lower case.
QString normalizeHref(const QString& href);

// Percent-decoded text; unchanged when it holds a broken escape or invalid UTF-8.
QString percentDecoded(const QString& text);

} // namespace EBookEPUBPackage
