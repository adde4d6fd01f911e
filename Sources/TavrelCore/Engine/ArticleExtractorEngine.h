#pragma once

// Turns web pages, feed entries and book chapters into clean reading blocks, and
// fetches and saves web articles.
//
// Everything works on the text with small, bounded scanners and regular expressions; there
// is no HTML parser and no document tree. Every static function is a pure function of its
// arguments, safe to call from any thread at any time, and runs in time linear in its input
// (hostile pages with thousands of unclosed elements included).

#include "ArticleExtractionError.h"
#include "PlimHTTPClient.h"
#include "ReadingContentBlock.h"
#include "ReadingItem.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringView>
#include <QUrl>

#include <chrono>
#include <functional>
#include <expected>
#include <optional>

// What extract() reads from a page.
struct ExtractedArticle {
    QString title;
    std::optional<QString> author;
    std::optional<QString> siteName;
    std::optional<QString> leadImageURL;
    QString excerpt;
    QList<ReadingContentBlock> blocks;
    qint64 wordCount = 0;
    qint64 estimatedMinutes = 1;

    bool operator==(const ExtractedArticle& other) const = default;
};

class ArticleExtractorEngine {
public:
    // Reading speed the applications pass, in words per minute.
    static constexpr qint64 defaultWPM = 220;
    // Largest page body accepted by fetchAndArchive().
    static constexpr qint64 maxPageBytes = 16 * 1024 * 1024;
    // Time-out of a page request (silence on the connection).
    static constexpr int requestTimeoutSeconds = 25;
    // Bound on a whole page request, redirects included (a server that sends one byte at a
    // time never resets it).
    static constexpr int requestTotalTimeoutSeconds = 90;
    static const QByteArray userAgent;
    static const QByteArray acceptHeader;

    // Fetches through `session`, normally PlimHTTPClient::shared(). `requestTimeout` is the
    // longest silence allowed on the connection, `totalTimeout` the longest a whole fetch
    // may take (tests shorten them).
    explicit ArticleExtractorEngine(const PlimHTTPClient& session = PlimHTTPClient::shared(),
                                    std::chrono::milliseconds requestTimeout = std::chrono::seconds(requestTimeoutSeconds),
                                    std::chrono::milliseconds totalTimeout = std::chrono::seconds(requestTotalTimeoutSeconds));

    // ----- Fetching and metadata -------------------------------------------------------

    // Fetches the page (http or https only, redirects followed, body capped at
    // maxPageBytes), decodes it by its declared character set, extracts it and returns a
    // new web-article item whose `url` and `guid` are the final address. A body that is not
    // text fails with notText. Blocks the calling thread: call it from a worker.
    // `cancellation` stops it from another thread. `untitledTitle`, when not blank, is the
    // title of a page that names none itself (instead of the host name).
    std::expected<ReadingItem, ArticleExtractionError>
    fetchAndArchive(const QUrl& url, qint64 wordsPerMinute = defaultWPM,
                    const std::optional<PlimCancellationToken>& cancellation = std::nullopt,
                    const QString& untitledTitle = {}) const;

    // Metadata, blocks, word count, reading time and excerpt of a page's HTML. `sourceURL`
    // (empty when unknown) resolves relative addresses and supplies host fallbacks. A page
    // that names no title gets `untitledTitle` when that is not blank, else the host. A
    // heading at the top of the text that repeats the page's title is left out.
    static ExtractedArticle extract(const QString& html, const QUrl& sourceURL = QUrl(),
                                    qint64 wordsPerMinute = defaultWPM, const QString& untitledTitle = {});

    // The title, white space cleaned, with a trailing site name removed when the headline
    // before it is longer than 8 characters: " | Site" (or " — ", " – ", " - ", " · "), letter
    // case aside, or the part after the last of those separators when it is the site name
    // with letter case, spaces and punctuation set aside. (A saved page also compares the
    // host and the names the page repeats.)
    static QString cleanArticleTitle(const QString& title, const std::optional<QString>& siteName);

    // Text of a page body: the charset declared by the Content-Type header (`contentType`),
    // else by a byte-order mark or the page's own <meta> declaration, else UTF-8 when the
    // bytes are valid UTF-8, else Latin-1. Never fails.
    static QString decodeHTMLData(const QByteArray& body, const QByteArray& contentType = {});
    // The charset a page declares in its first bytes (BOM, <meta charset>, <meta
    // http-equiv="Content-Type">, XML declaration), lower case; empty when none.
    static QByteArray sniffDeclaredCharset(QByteArrayView body);

    // ----- Article extraction ----------------------------------------------------------

    // Which rules the extraction follows:
    // - webPage: web pages, as described below: noise elements (navigation, asides,
    //   footers, forms, ...), containers named as clutter (advertising, comments, sharing,
    //   related stories, picture widgets, ...), lists of links to other pages that stand
    //   outside the body's paragraphs, hidden elements (unless one wraps essentially
    //   everything), boilerplate, repeated paragraphs, short or code-like loose text,
    //   trackers and machine-made alt text (file names, TeX) are left out.
    // - book: a chapter of a book, where everything shown is text of the book. Only what
    //   never shows goes (the head and its title, script, style, template, elements that are
    //   hidden, aria-hidden or display:none); every other piece of text becomes part of a
    //   block exactly once, in document order: asides, footers, navigation, definition lists,
    //   table rows (cells joined by spaces), captions, short lines and text outside any
    //   block element included, repeats too. <br> starts a new line within a paragraph or
    //   quote. Images anywhere (inside paragraphs too) become image blocks where they stand,
    //   and so does an inline SVG picture (<image href>); an SVG's <text> gives its text.
    // - feedEntry: the body of a feed entry, the article as its author wrote it: every piece
    //   of text, as in a book chapter (repeats, bare text between blocks and short runs
    //   included), with these differences. Images are web images (trackers and machine-made
    //   alt text refused, each address once); one inside running text follows its block
    //   instead of cutting it, an emoji drawn as a picture is its alt text, and a caption
    //   element (figcaption, "wp-caption-text") right after an image is its caption. Table
    //   cells are joined by " · ", two <br> in a row end a paragraph, noscript and iframe
    //   contents go, and so does a sharing widget (class or id "share", "social", ...) that
    //   holds only links.
    enum class ExtractionMode { webPage, book, feedEntry };

    // The reading blocks of an HTML document or fragment, in document order: comments and
    // noise elements removed, then headings, paragraphs, list items, quotes, code and
    // images (relative image addresses resolved against `baseURL`, empty for none). When
    // none of these elements is present, one paragraph per run of text as a reader sees it
    // (block-level tags and two <br> end one; one <br> is a new line in it). Other modes
    // read by their own rules (above). Images are kept only at addresses the reader can
    // load safely (isAllowedImageURL); a web page's or feed entry's at the address it shows
    // once its scripts ran (lazy loading's real address, a srcset's candidate for the
    // reader's column, a <picture>'s source), never a data: address. Never fails.
    static QList<ReadingContentBlock> extractBlocks(const QString& html, const QUrl& baseURL = QUrl(),
                                                    ExtractionMode mode = ExtractionMode::webPage);
    // As above, but an image is kept only when `keepImage` accepts its resolved address
    // (book chapters keep only files inside their own book folder).
    using ImageURLFilter = std::function<bool(const QString& resolvedURL)>;
    static QList<ReadingContentBlock> extractBlocks(const QString& html, const QUrl& baseURL,
                                                    const ImageURLFilter& keepImage,
                                                    ExtractionMode mode = ExtractionMode::webPage);

    // Leaves out the heading that repeats `title` at the top of a saved page's or a feed
    // entry's blocks: the reader shows the title already. Only the blocks before the first
    // body text (code, or a paragraph, quote or list item of a dozen words or more), at most
    // six, are looked at; among their headings the one that reads as the title (compared as
    // a reader reads, see PlimTextUtils::readerKey), else as the longest part of it cut at a
    // separator ("Story | The Paper", "The Paper: Story"), goes. A heading that differs, or
    // one further down, stays. Where no block is body text by itself, the heading goes only
    // when three or more blocks after it hold a dozen words or more in all (a gallery's
    // captions, a page of short lines); so a byline and the headline keep the headline.
    // A feed entry's body is the article and nothing else, shown under its title: there the
    // heading goes whenever any block follows it.
    enum class TitleHeadingOf { savedPage, feedEntry };
    static void dropHeadingRepeatingTitle(QList<ReadingContentBlock>& blocks, const QString& title,
                                          TitleHeadingOf source = TitleHeadingOf::savedPage);

    // The article element, else the main element (each only when it holds more than 34
    // words), else the body element of a whole page; the whole text when none qualifies.
    static QString pickPrimaryContentRegion(const QString& html);

    // ----- HTML text functions ---------------------------------------------------------

    // Decodes the character references of HTML text as browsers do (every named reference
    // of HTML, the legacy ones without ";" too, and numeric ones; HTMLCharacterReferences)
    // in one pass: a reference produced by decoding is never decoded again ("&amp;lt;" gives
    // "&lt;"). A lone surrogate becomes U+FFFD.
    static QString decodeHTMLEntities(const QString& text);
    // The same for an attribute value, where a legacy name followed by a letter, a digit or
    // "=" stays as written ("?a=1&copy=2").
    static QString decodeHTMLAttribute(const QString& text);
    // Every run of white space becomes one space; both ends trimmed.
    static QString cleanWhitespace(const QString& text);
    // Removes tags. With `preserveNewlines`, <br> and the ends of paragraphs, divisions,
    // list items, table rows, headings and quotes become line feeds; otherwise <br> becomes
    // a space. Entities are not decoded and white space is left alone.
    static QString stripHTMLTags(const QString& html, bool preserveNewlines);
    // The plain text of an HTML fragment as a reader sees it (a book's blurb, an Atom xhtml
    // title; a feed card's excerpt is made from the summary's blocks instead): the elements
    // whose contents never show (script, style, template, noscript, iframe) go with all they
    // hold and leave a blank (one never closed loses its tag only); the other tags are
    // removed, where <br>, <hr> and the start or end of a block element (paragraphs,
    // divisions, list items, definition terms and descriptions, headings, quotes,
    // preformatted text, table rows and cells, captions, sections, articles, lists, tables,
    // figures) leave a blank so that blocks do not run together, while inline tags leave
    // nothing; then entities decoded and white space cleaned.
    static QString plainTextOfHTML(const QString& html);
    // A title or other short text that may carry inline markup, as shown: only the tags of
    // HTML's inline elements go (a, abbr, b, bdi, bdo, br, cite, code, data, del, dfn, em, i,
    // img, ins, kbd, mark, q, ruby, s, samp, small, span, strong, sub, sup, time, u, var, wbr
    // and the old font, big, tt, strike, nobr, acronym; <br> leaves a blank), each written as
    // HTML writes a tag ("<em>", "</em>", "<a href=\"...\">", "<br/>"; as browsers read it, a
    // quoted value may run into the next attribute: "<a href=\"x\"title=\"y\">"). Every other "<" is
    // the character it is: "3 < 5", "Vec<T>", "<int>", "the <dialog> element" stay as
    // written. Then references are decoded once and white space is cleaned.
    static QString plainTextOfInlineHTML(const QString& text);
    // What HTML a text plainly holds: elements of HTML written as HTML writes them, each
    // closed by its end tag after its start tag ("<em>...</em>", "<p>...</p>") or empty by
    // nature ("line<br>next", "<hr/>", "<img src=...>"). An element named as a word ("the
    // <dialog> element"; an empty one too, its bare tag between blanks: "Lazy <img>
    // loading", "the <br> tag"), an unknown name ("<tides>") or a stray "<" is no HTML. With
    // `breakingLines`, at least one of them is an element that starts a line of its own
    // (a paragraph, a division, a list, a <br>, ...); with `inlineOnly`, all are inline
    // elements, as plainTextOfInlineHTML lists them.
    enum class HTMLElementsInText { none, inlineOnly, breakingLines };
    static HTMLElementsInText htmlElementsIn(QStringView text);
    // Number of words: runs of letters, marks and digits, except that every Han, Hiragana,
    // Katakana and Hangul character is a word by itself. Feeds, articles and books all count
    // (and so time) their text with this.
    static qint64 countWords(QStringView text);
    // Whole minutes at `wordsPerMinute` (at least 80), rounded up; at least 1.
    static qint64 estimateReadingTime(qint64 wordCount, qint64 wordsPerMinute);
    // The value of attribute `name` in the attribute text of one tag (what stands between
    // the tag name and ">"), exactly as written; absent when the attribute has no value.
    // The name is matched case-insensitively at a word boundary (so "src" also finds
    // "data-src" when that comes first).
    static std::optional<QString> extractAttribute(const QString& name, QStringView attributes);
    // An address as written in a page, entities decoded and trimmed, made absolute against
    // `base` (empty for none). Absent when blank, or relative without a base.
    static std::optional<QString> resolveURL(const QString& text, const QUrl& base = QUrl());
    // The same for an address whose character references are decoded already (one that an
    // XML reader or a JSON reader gave): only trimmed and made absolute, never decoded again,
    // so "?v=2&copy" stays as it is.
    static std::optional<QString> resolveAddress(const QString& address, const QUrl& base = QUrl());
    // Whether an image address may be kept in the library: http, https or data: only.
    static bool isAllowedImageURL(QStringView url);
    // The address of a lead picture (a page's og:image, its attribute value decoded; a feed
    // entry's media picture, as its reader gave it) as the library keeps it: resolved against
    // `base` like any address of the page (resolveAddress: decoded already, never again), and
    // only an http or https one. A data: address (a placeholder, or bytes a page inlined) is
    // no picture to keep.
    static std::optional<QString> leadPictureURL(const QString& address, const QUrl& base = QUrl());

private:
    const PlimHTTPClient* m_session;
    std::chrono::milliseconds m_requestTimeout;
    std::chrono::milliseconds m_totalTimeout;
};
