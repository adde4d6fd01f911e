#pragma once

// Pieces the two block extractors share: the web-page rules (ArticleExtractorBlocks.cpp)
// and the book-chapter walk (ArticleExtractorBook.cpp). Not part of the engine's interface.

#include "ArticleExtractorEngine.h"

#include <QList>
#include <QString>
#include <QStringView>
#include <QUrl>

#include <initializer_list>
#include <optional>
#include <string>

namespace ArticleExtractorInternal {

// Removes every "<!-- ... -->" comment whole, across lines; an unclosed one stays.
void removeComments(QString& html);

// How a raw-text tag written self-closing ("<script/>") is read: as in XHTML, an empty
// element, or as in HTML, where the slash means nothing and the element runs on.
enum class SelfClosingRawText { empty, opens };

// Removes elements whose contents are raw text (script, style) or plain text (title): each
// runs from its opening tag through the first closing tag of its name, whatever lies
// between (markup quoted in a script's strings included), as a browser reads it. A
// self-closing one loses its tag only when read as XHTML; one that is never closed loses its
// tag only. `lowerNames` are lower-case ASCII.
void removeRawTextElements(QString& html, std::initializer_list<QLatin1StringView> lowerNames,
                           SelfClosingRawText selfClosing = SelfClosingRawText::empty);

// Whether an element never shows: the hidden attribute (but not hidden="until-found"),
// display:none or visibility:hidden in its style attribute, and aria-hidden="true" on a
// division or section, or with `ariaHiddenAnywhere` on any element. `name` is lower-case.
bool isHiddenElement(const std::string& name, QStringView attributes, bool ariaHiddenAnywhere);

// Elements that never have contents (img, br, hr, meta, ...). `name` is lower-case.
bool isVoidElement(const std::string& name);

// An image named by a tag's attribute text, resolved against the base address.
struct ImageReference {
    QString url;
    std::optional<QString> caption; // the alt text, cleaned; absent when empty
};

enum class ImageTag {
    webImage,  // <img> of a web page: src or data-src; trackers (pixels, favicons, 1x1) refused
    bookImage, // <img> of a book chapter: src or data-src
    svgImage,  // <image> inside an inline SVG picture: href or xlink:href, no caption
};

// The image of an image tag, or absent when it names none, names an SVG data address, is
// refused as a tracker (web images) or is not accepted by `keepImage`.
std::optional<ImageReference> imageReference(QStringView attributes, ImageTag tag, const QUrl& baseURL,
                                             const ArticleExtractorEngine::ImageURLFilter& keepImage);

// What a saved page holds: the region picked from it (pickPrimaryContentRegion) and its
// blocks, read with the rules of saved pages on top of those of every web text: teaser card
// lists and paragraphs that only point to another story go, and a region that is the
// page's whole body (no element names the article) keeps only its column of prose.
struct PageContent {
    QString region;
    QList<ReadingContentBlock> blocks;
};
PageContent extractPageContent(const QString& page, const QUrl& sourceURL);

// Every piece of text of a book chapter, once and in document order (ArticleExtractorBook.cpp).
QList<ReadingContentBlock> extractBookBlocks(const QString& html, const QUrl& baseURL,
                                             const ArticleExtractorEngine::ImageURLFilter& keepImage);

} // namespace ArticleExtractorInternal
