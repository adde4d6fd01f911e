#pragma once

// Pieces the files of the article extractor share: the web-page rules, one file per concern
// (ArticleExtractorNoise.cpp, ArticleExtractorLinks.cpp, ArticleExtractorRegion.cpp,
// ArticleExtractorPictures.cpp, ArticleExtractorBlocks.cpp), and the walk over all the text
// of a book chapter or a feed entry (ArticleExtractorBook.cpp). Not part of the engine's
// interface.

#include "ArticleExtractorEngine.h"
#include "HTMLScanner.h"

#include <QList>
#include <QString>
#include <QStringView>
#include <QUrl>

#include <array>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ArticleExtractorInternal {

// Removes every "<!-- ... -->" comment whole, across lines; an unclosed one stays.
void removeComments(QString& html);

// Where raw-text elements end: the first closing tag of their name at or after a position
// ("</name" followed by '>', '/' or white space, through the next '>'), whatever lies
// between, as a browser reads a script. One cached search per name, so that the elements of
// a whole text, asked for in text order, cost one pass per name.
class RawTextEnds {
public:
    explicit RawTextEnds(QStringView text) : m_text(text), m_nextGreater(text, u'>') { }

    // One past the '>' of the first closing tag of `lowerName` (lower-case ASCII) at or after
    // `from`; absent when there is none.
    std::optional<qsizetype> closingEnd(QLatin1StringView lowerName, qsizetype from);

private:
    struct Closing {
        QString pattern; // "</name"
        qsizetype from = HTMLScanner::npos;
        qsizetype found = HTMLScanner::npos;
    };

    QStringView m_text;
    HTMLScanner::NextCharFinder m_nextGreater;
    std::vector<Closing> m_closings;
};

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

// Whether the class or id of a tag's attribute text has a name part (between white space,
// '-' and '_': "wp", "caption" and "text" in "wp-caption-text") that `isPart` accepts.
bool hasClassOrIdPart(QStringView attributes, bool (*isPart)(QStringView part));

// An image named by a tag's attribute text, resolved against the base address.
struct ImageReference {
    QString url;
    std::optional<QString> caption; // the alt text, cleaned; absent when empty
};

enum class ImageTag {
    // <img> of a web page or feed entry, at the address it shows once the page's scripts
    // ran: the real address lazy loading keeps (data-src, data-lazy-src, data-original,
    // data-srcset, data-lazy-srcset), else src unless it names a placeholder, else the
    // srcset candidate nearest the reader's column width (the largest without widths).
    // Trackers (pixels, favicons, 1x1) and data: addresses are refused.
    webImage,
    bookImage, // <img> of a book chapter: src or data-src
    svgImage,  // <image> inside an inline SVG picture: href or xlink:href, no caption
};

// The image of an image tag, or absent when it names none, names an SVG data address, is
// refused as a tracker (web images) or is not accepted by `keepImage`.
std::optional<ImageReference> imageReference(QStringView attributes, ImageTag tag, const QUrl& baseURL,
                                             const ArticleExtractorEngine::ImageURLFilter& keepImage);

// Makes the pictures of a web page or feed entry plain where lazy loading hides them: a
// <picture> whose <img> shows nothing real (or that has none) gets an <img> of its first
// drawable <source>'s srcset candidate; a <noscript> holding an <img> right after a picture
// is that picture's copy: it replaces a picture that shows only a stand-in, and goes after
// one that shows (one picture, not two, however many a page holds). Other noscript
// elements stay for the rules of each reading to drop. Run once script and style are out.
void revealLazyPictures(QString& html);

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

// Every piece of text of a feed entry's body, in document order, by the same walk with the
// feed's own rules for pictures, captions, tables, line breaks and sharing widgets
// (ArticleExtractorBook.cpp).
QList<ReadingContentBlock> extractFeedEntryBlocks(const QString& html, const QUrl& baseURL,
                                                  const ArticleExtractorEngine::ImageURLFilter& keepImage);
// The same, of HTML already free of comments, scripts, styles and titles and with its lazy
// pictures revealed (a slice of a cleaned web page).
QList<ReadingContentBlock> extractCleanedFeedEntryBlocks(QString html, const QUrl& baseURL,
                                                         const ArticleExtractorEngine::ImageURLFilter& keepImage);

// The attribute text of a tag: between its name and its '>'.
inline QStringView attributesOf(QStringView html, const HTMLScanner::TagMatch& tag)
{
    return html.sliced(tag.nameEnd, tag.end - 1 - tag.nameEnd);
}

// The text of HTML as one line, as a reader sees it: tags gone (a <br> gives a space), the
// elements whose contents never show (script, style, template, noscript, iframe) gone with
// their contents, leaving a space (HTMLElements::neverShown; one never closed loses its tag
// only), references decoded, white space collapsed (ArticleExtractorText.cpp).
QString plainTextOf(const QString& html);
inline QString plainTextOf(QStringView html)
{
    return plainTextOf(html.toString());
}

// ---- Noise (ArticleExtractorNoise.cpp)

// Removes the elements of every noise tag (nav, header, footer, aside, form, ...), up to 200
// of each: opening tag through its balanced closing tag, the opening tag alone when it has
// none.
void removeNoiseTags(QString& html);

// Removes hidden elements whole (opening tag through the balanced end of its name); an
// unclosed one, or an empty element such as an image, loses its tag only. One that wraps
// essentially the whole text (four fifths of its words or more) stays: that is the page
// itself, hidden until a script shows it. A hidden teaser or summary beside the visible
// story goes, however long it is.
void removeHiddenElements(QString& html);

// How a division or section is marked as noise: by its role or an overlay word (always
// removed), or only by another noise word in its class or id, which a layout wrapper such
// as "two-col-sidebar-right" may hold too, or only by a clutter part of a class or id name
// ("comment-wrapper"), which goes as a class noise word does.
enum class NoiseMark { none, always, byClassOrId, byNamePart };

NoiseMark noiseMark(QStringView attributes);

// Removes divisions and sections marked as advertising, consent, navigation and the like
// (given their closing tag), at most 40 in all, and at most 40 more marked only by a
// clutter part of a name (so that a page of many comments keeps the budget of the
// banners and sidebars after them). A container without a closing tag stays, and
// so does one marked only by a layout noise word in its class or id that holds more than
// half of the words of the text: that is the wrapper of the article, whatever its layout
// class says.
void removeNoiseContainers(QString& html);

// Whether a paragraph is a site's boilerplate: a cookie notice or a rights line of at most
// 159 characters.
bool isBoilerplateSnippet(const QString& text);

// ---- Links (ArticleExtractorLinks.cpp)

// Removes lists that are nearly all links to other pages (share bars, "read next"
// headlines, keyword lists): at least three items, three quarters of the words or more in
// such links, less than half of the text's words, and not standing among the body's
// paragraphs, where a list of links is part of the article (a list of references or
// further reading). Lists of links within the page (a table of contents) are no such lists.
void removeLinkLists(QString& html);

constexpr qint64 maxStoryLinkWords = 20; // a pointer to another story has fewer words

// Whether `text` has fewer than `limit` words (counted as countWords does), reading no
// further than the word that reaches the limit.
bool hasFewerWordsThan(QStringView text, qint64 limit);

// A paragraph that only points to another story: fewer than 20 words, one link to another
// page and nothing else but a short label before it ("READ MORE: <a>...</a>",
// "Related: <a>...</a>"). A sentence with a link in it is text of the story.
bool isLinkToAnotherStory(QStringView inner, const QUrl& baseURL);

// Where the headings of a text start, and whether each links to another page (a link in
// it, or it inside a link). Only link and heading tags are read; addresses are looked at
// only for links around or inside a heading.
struct HeadingLink {
    qsizetype start;
    bool linked;
};

std::vector<HeadingLink> headingLinks(QStringView text, const QUrl& baseURL);

// Removes lists and grids of teaser cards, the "more stories" boxes of a saved page: an
// ul, ol, division or section with three or more items (child elements holding words,
// headings aside) that each start with a heading linking to another page, no more than a
// short label before it (a section name, a date). A box holding half of the words or more
// stays: that is the page itself (an index, or a report whose entries link elsewhere).
void removeTeaserCardLists(QString& html, const QUrl& baseURL);

// ---- Region (ArticleExtractorRegion.cpp)

// The region of a page (see pickPrimaryContentRegion), and whether it is the whole body
// (or the whole text) because no element names the article.
struct PrimaryRegion {
    QStringView html;
    bool wholeBody = false;

    // The region as a string of its own, or `page` itself (shared, not copied) when the
    // region is all of it.
    QString textIn(const QString& page) const { return html.size() == page.size() ? page : html.toString(); }
};

PrimaryRegion primaryRegion(QStringView text);

// The column of a page laid out without article or main elements: the deepest division,
// section, table cell, article or main holding at least three quarters of the prose words
// (see proseMarks), so side columns, "most read" boxes, footer menus and "about us" text
// beside it are left out. The whole text when it holds fewer than 80 prose words, or
// when no element holds enough of them.
QStringView proseColumn(QStringView text);

// ---- Pictures and captions (ArticleExtractorPictures.cpp)

// Whether a tag's attribute text marks a caption or credit by its class or id.
bool marksCaption(QStringView attributes);

// A figure around images: where its caption is, and its text.
struct FigureCaption {
    qsizetype figureEnd = HTMLScanner::npos;
    qsizetype captionStart = HTMLScanner::npos; // the <figcaption> tag
    qsizetype captionEnd = HTMLScanner::npos;   // one past its closing tag
    QString text;
    bool usedByImage = false;
    bool shownAsText = false;
};

// The caption of the figure whose opening tag ends at `openingEnd` and whose element ends
// at `figureEnd`: its first figcaption element, if closed within.
FigureCaption figureCaptionOf(QStringView text, qsizetype openingEnd, qsizetype figureEnd,
                              HTMLScanner::NextCharFinder& nextGreater);

// Captions and credits outside figures: divisions, spans and small print named as one by
// class or id, and figcaptions that stand outside any figure. Such an element is read as a
// caption when it is closed, holds no image (a wrapper of a picture and its caption is
// looked into) and does not hold most of the words (a story wrapper whose name happens to
// end in "caption" stays text).
class CaptionElements {
public:
    explicit CaptionElements(QStringView text) : m_text(text) { }

    // For the element whose opening tag starts at `at`: the end of that tag and the end of
    // the element, when it is a caption.
    std::optional<std::pair<qsizetype, qsizetype>> captionAt(qsizetype at, HTMLScanner::NextCharFinder& nextGreater,
                                                             bool byName);

    // Whether [begin, end) holds no image and at most half of the words.
    bool isCaptionSized(qsizetype begin, qsizetype end);

    // The text of a caption element's contents: its lines joined by spaces.
    static QString textOf(QStringView inner);

private:
    QStringView m_text;
    std::array<std::optional<HTMLScanner::TagTokenIndex>, 4> m_ends;
    std::optional<std::vector<qsizetype>> m_images;
    std::optional<HTMLScanner::WordIndex> m_words;
};

// ---- Blocks (ArticleExtractorBlocks.cpp)

// The items of every list (ol, ul) of a text, those of lists inside it aside, counted in
// one pass the first time a count is asked for, so that asking for every list stays linear.
class ListItemCounts {
public:
    explicit ListItemCounts(QStringView text) : m_text(text) { }

    // The items of the list whose contents start at `contentStart` (one past its opening tag).
    qint64 itemsOf(qsizetype contentStart);

private:
    QStringView m_text;
    bool m_counted = false;
    std::vector<std::pair<qsizetype, qint64>> m_counts; // by contents start, in text order
};

// The numbers of an ordered list's items, as its attributes set them: counting from
// `start` (1 by default), down when `reversed` (from the number of its items by default),
// written as the `type` attribute asks (1, a, A, i, I).
class ListNumbering {
public:
    // The list whose opening tag has `attributes` and whose contents start at `contentStart`
    // (its items are counted only when it is reversed without a start).
    ListNumbering(QStringView attributes, ListItemCounts& counts, qsizetype contentStart);

    // The marker of the next item ("3. "), whose opening tag has `itemAttributes`: its
    // value attribute sets its number, and the next items count on from there.
    QString nextMarker(QStringView itemAttributes);

private:
    qint64 m_next = 1;
    qint64 m_step = 1;
    char16_t m_type = u'1';
};

// Whether an image is an emoji drawn as a picture (as publishing tools write them inside
// running text): its class names it (ArticleExtractorBook.cpp).
bool isEmojiImage(QStringView attributes);

// Elements that start a new run of loose text (and <br>); other tags vanish from the text
// without a break, and table cells leave a space, so that a table row becomes one run.
bool breaksLooseText(const std::string& name);

} // namespace ArticleExtractorInternal
