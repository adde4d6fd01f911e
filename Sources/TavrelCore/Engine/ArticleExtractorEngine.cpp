// Web article fetching and metadata.

#include "ArticleExtractorEngine.h"
#include "ArticleExtractorInternal.h"

#include "HTMLScanner.h"
#include "PlimTextCodec.h"
#include "PlimTextUtils.h"
#include "WebBodyCheck.h"

#include <QDateTime>
#include <QStringList>
#include <QUuid>

#include <algorithm>
#include <span>

using namespace HTMLScanner;

const QByteArray ArticleExtractorEngine::userAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15 (KHTML, like Gecko) Tavrel/1.0 "
    "Safari/605.1.15";
const QByteArray ArticleExtractorEngine::acceptHeader =
    "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";

namespace {

// The attributes of every "<meta ...>" of a page, read once.
struct MetaTag {
    std::optional<QString> property;
    std::optional<QString> name;
    std::optional<QString> content;
};

QList<MetaTag> readMetaTags(QStringView html)
{
    QList<MetaTag> tags;
    NextCharFinder nextGreater(html, u'>');
    for (qsizetype at = indexOfChar(html, u'<', 0); at >= 0; at = indexOfChar(html, u'<', at + 1)) {
        // "(?is)<meta\s+([^>]+)>"
        if (!matchesNameAt(html, at + 1, QLatin1StringView("meta")) || at + 5 >= html.size()
            || !isSpace(html[at + 5].unicode())) {
            continue;
        }
        const qsizetype greater = nextGreater.next(at + 5);
        if (greater == npos) {
            break;
        }
        const QStringView attributes = html.sliced(at + 5, greater - at - 5);
        tags.append({ ArticleExtractorEngine::extractAttribute(QStringLiteral("property"), attributes),
                      ArticleExtractorEngine::extractAttribute(QStringLiteral("name"), attributes),
                      ArticleExtractorEngine::extractAttribute(QStringLiteral("content"), attributes) });
        at = greater;
    }
    return tags;
}

enum class MetaKey { property, name };

// The content of the first meta tag whose property (or name) is `value`, ignoring case,
// with a non-empty content; as written.
std::optional<QString> extractMetaContent(const QList<MetaTag>& tags, MetaKey key, QLatin1StringView value)
{
    for (const MetaTag& tag : tags) {
        const std::optional<QString>& field = key == MetaKey::property ? tag.property : tag.name;
        if (field && field->compare(value, Qt::CaseInsensitive) == 0 && tag.content && !tag.content->isEmpty()) {
            return tag.content;
        }
    }
    return std::nullopt;
}

// The cleaned text inside the first "<tag ...>...</tag>", absent when empty. A title
// element holds text, where HTML reads no tags ("Vec<T> in Rust"): only the tags of inline
// elements that pages write into it go (ArticleExtractorEngine::plainTextOfInlineHTML).
std::optional<QString> extractTagInnerText(QStringView html, QLatin1StringView tag)
{
    NextCharFinder nextGreater(html, u'>');
    for (qsizetype at = html.indexOf(QLatin1Char('<')); at >= 0; at = html.indexOf(QLatin1Char('<'), at + 1)) {
        const auto opening = matchTagAt(html, at, tag, false, nextGreater);
        if (!opening) {
            continue;
        }
        // The first "</tag>" after the opening tag.
        for (qsizetype close = html.indexOf(QLatin1StringView("</"), opening->end); close >= 0;
             close = html.indexOf(QLatin1StringView("</"), close + 2)) {
            const qsizetype greater = close + 2 + tag.size();
            if (greater < html.size() && html[greater] == u'>' && matchesNameAt(html, close + 2, tag)) {
                QString inner = html.sliced(opening->end, close - opening->end).toString();
                // Elsewhere <br> gives a space, other tags vanish (stripHTMLTags without kept lines).
                const QString text = tag == QLatin1StringView("title")
                    ? ArticleExtractorEngine::plainTextOfInlineHTML(inner)
                    : ArticleExtractorInternal::plainTextOf(inner);
                if (text.isEmpty()) {
                    return std::nullopt;
                }
                return text;
            }
        }
        // No closing tag after this opening tag: none after any later one either.
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<QString> nonEmpty(QString text)
{
    if (text.isEmpty()) {
        return std::nullopt;
    }
    return text;
}

std::optional<QString> hostOf(const QUrl& url)
{
    return nonEmpty(url.host());
}

QString countingText(const QList<ReadingContentBlock>& blocks)
{
    QString text;
    for (const ReadingContentBlock& block : blocks) {
        const QString part = block.plainText();
        if (part.isEmpty()) {
            continue;
        }
        if (!text.isEmpty()) {
            text.append(QLatin1Char(' '));
        }
        text.append(part);
    }
    return text;
}

// The attributes of one tag as name/value pairs (names lower-cased), read the way a browser
// reads them, so that a value holding "charset=" is not taken for an attribute.
QList<QPair<QString, QString>> parseAttributes(QStringView text)
{
    QList<QPair<QString, QString>> attributes;
    forEachAttribute(text, [&](QStringView name, QStringView value, bool) {
        attributes.append({ name.toString().toLower(), value.toString() });
        return true;
    });
    return attributes;
}

QByteArray charsetParameter(QByteArrayView contentType)
{
    const QList<QByteArray> parts = contentType.toByteArray().split(';');
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray part = parts[i].trimmed();
        const qsizetype equals = part.indexOf('=');
        if (equals > 0 && part.left(equals).trimmed().compare("charset", Qt::CaseInsensitive) == 0) {
            return PlimTextCodec::normalizedName(part.mid(equals + 1));
        }
    }
    return {};
}

// Decodes with a declared charset; a page declared as UTF-8 keeps its text even when a few
// bytes are broken (they become U+FFFD) instead of being read as another charset whole.
std::optional<QString> decodeDeclared(const QByteArray& body, const QByteArray& charset)
{
    if (charset.isEmpty()) {
        return std::nullopt;
    }
    if (auto text = PlimTextCodec::decode(body, charset)) {
        return text;
    }
    if (PlimTextCodec::resolvedName(charset) == "utf-8") {
        return PlimTextCodec::decodeUtf8Lossy(body);
    }
    return std::nullopt;
}

} // namespace

ArticleExtractorEngine::ArticleExtractorEngine(const PlimHTTPClient& session,
                                               std::chrono::milliseconds requestTimeout,
                                               std::chrono::milliseconds totalTimeout)
    : m_session(&session), m_requestTimeout(requestTimeout), m_totalTimeout(totalTimeout)
{
}

QByteArray ArticleExtractorEngine::sniffDeclaredCharset(QByteArrayView body)
{
    const QByteArray fromMark = PlimTextCodec::charsetFromByteOrderMark(body);
    if (!fromMark.isEmpty()) {
        return fromMark;
    }
    // The head of the page, read as Latin-1: declarations are ASCII in every charset a
    // <meta> may name.
    const QString head = QString::fromLatin1(body.first(std::min<qsizetype>(body.size(), 4096)));
    const QStringView text(head);

    auto finish = [](const QString& value) -> QByteArray {
        QByteArray name = PlimTextCodec::normalizedName(value.toLatin1());
        // A page cannot really be UTF-16 when its declaration reads as ASCII.
        if (name.startsWith("utf-16") || name == "unicode" || name == "ucs-2") {
            name = "utf-8";
        }
        return name;
    };

    if (text.startsWith(QLatin1StringView("<?xml"))) {
        const qsizetype end = text.indexOf(QLatin1StringView("?>"));
        if (end > 0) {
            if (auto encoding = extractAttribute(QStringLiteral("encoding"), text.sliced(5, end - 5))) {
                const QByteArray name = finish(*encoding);
                if (!name.isEmpty()) {
                    return name;
                }
            }
        }
    }
    NextCharFinder nextGreater(text, u'>');
    for (qsizetype at = indexOfChar(text, u'<', 0); at >= 0; at = indexOfChar(text, u'<', at + 1)) {
        if (!matchesNameAt(text, at + 1, QLatin1StringView("meta")) || at + 5 >= text.size()
            || !(isSpace(text[at + 5].unicode()) || text[at + 5] == u'/')) {
            continue;
        }
        const qsizetype greater = nextGreater.next(at + 5);
        if (greater == npos) {
            break;
        }
        std::optional<QString> charset;
        std::optional<QString> equiv;
        std::optional<QString> content;
        for (const auto& [name, value] : parseAttributes(text.sliced(at + 5, greater - at - 5))) {
            if (name == QLatin1StringView("charset") && !charset) {
                charset = value;
            } else if (name == QLatin1StringView("http-equiv") && !equiv) {
                equiv = value;
            } else if (name == QLatin1StringView("content") && !content) {
                content = value;
            }
        }
        if (charset) {
            const QByteArray name = finish(*charset);
            if (!name.isEmpty()) {
                return name;
            }
        }
        if (equiv && content && equiv->trimmed().compare(QLatin1StringView("content-type"), Qt::CaseInsensitive) == 0) {
            const qsizetype position = content->indexOf(QLatin1StringView("charset"), 0, Qt::CaseInsensitive);
            if (position >= 0) {
                QStringView rest = QStringView(*content).sliced(position + 7).trimmed();
                if (rest.startsWith(u'=')) {
                    rest = rest.sliced(1).trimmed();
                    if (rest.startsWith(u'"') || rest.startsWith(u'\'')) {
                        rest = rest.sliced(1);
                    }
                    qsizetype end = 0;
                    while (end < rest.size() && rest[end] != u';' && rest[end] != u'"' && rest[end] != u'\''
                           && !isSpace(rest[end].unicode())) {
                        ++end;
                    }
                    const QByteArray name = finish(rest.first(end).toString());
                    if (!name.isEmpty()) {
                        return name;
                    }
                }
            }
        }
        at = greater;
    }
    return {};
}

QString ArticleExtractorEngine::decodeHTMLData(const QByteArray& body, const QByteArray& contentType)
{
    // A page decoded from UTF-16 may hold lone surrogates: they become U+FFFD here, where
    // the text enters, as the library stores them.
    const auto entered = [](QString text) {
        PlimTextUtils::replaceLoneSurrogates(text);
        return text;
    };
    // 1. The charset of the Content-Type header.
    if (auto text = decodeDeclared(body, charsetParameter(contentType))) {
        return entered(std::move(*text));
    }
    // 2. What the page itself declares (byte-order mark, <meta>, XML declaration).
    if (auto text = decodeDeclared(body, sniffDeclaredCharset(body))) {
        return entered(std::move(*text));
    }
    // 3. UTF-8 when the bytes are valid UTF-8, else Latin-1.
    if (auto text = PlimTextCodec::decodeUtf8Strict(body)) {
        return *text;
    }
    return PlimTextCodec::decodeLatin1(body);
}

namespace {

// A name or headline with letter case, spaces, punctuation and symbols set aside: its
// letters, marks and digits in canonical composition, case folded ("My Web-Site" ->
// "mywebsite"). Case folding keeps the Turkish dotted and dotless i apart from i and I, so
// they are read as i first: "KIŞ GELDİ" is "Kış geldi" in capitals.
QString comparableName(QStringView name)
{
    QString kept;
    kept.reserve(name.size());
    for (const char32_t c : name.toString().normalized(QString::NormalizationForm_C).toUcs4()) {
        if (c == 0x130 || c == 0x131) {
            kept.append(QLatin1Char('i'));
        } else if (QChar::isLetterOrNumber(c) || QChar::isMark(c)) {
            kept.append(QChar::fromUcs4(c));
        }
    }
    return kept.toCaseFolded();
}

// Whether `page` shows `name` as a text of its own (the whole text between two tags, or a
// whole attribute value such as a logo's alt text) at least twice.
bool pageRepeatsName(QStringView page, QStringView name)
{
    static constexpr int wanted = 2;
    const auto boundary = [&](qsizetype at, int step, char16_t tagMark) {
        for (; at >= 0 && at < page.size(); at += step) {
            const char16_t c = page[at].unicode();
            if (!isSpace(c)) {
                return c == tagMark || c == u'"' || c == u'\'';
            }
        }
        return false;
    };
    int found = 0;
    for (qsizetype at = page.indexOf(name, 0, Qt::CaseInsensitive); at >= 0;
         at = page.indexOf(name, at + name.size(), Qt::CaseInsensitive)) {
        if (boundary(at - 1, -1, u'>') && boundary(at + name.size(), 1, u'<') && ++found == wanted) {
            return true;
        }
    }
    addScanWork(page.size());
    return false;
}

// What joins a headline and a site's name (or a section's) in a page's title, a blank on
// either side ("Story | The Paper", "The Paper » Blog Archive » Story"), in the order a
// site name is looked for at the title's end. Without its blanks the mark belongs to the
// text ("Either/Or", "x>y").
std::span<const QString> titleSeparators()
{
    static const QString separators[] = {
        QStringLiteral(" | "),      QStringLiteral(" \u2014 "), QStringLiteral(" \u2013 "), QStringLiteral(" - "),
        QStringLiteral(" \u00B7 "), QStringLiteral(" \u00BB "), QStringLiteral(" \u00AB "), QStringLiteral(" \u2022 "),
        QStringLiteral(" / "),      QStringLiteral(" ~ "),      QStringLiteral(" > "),
    };
    return separators;
}

// The title, white space cleaned, without a trailing site name (see cleanArticleTitle):
// also when the part after the last separator names the site as one of `otherSiteNames`
// does (such as the host), or as a name `page` shows as a text of its own at least twice (a
// logo's alt text, a footer line).
QString cleanTitleOfPage(const QString& title, const std::optional<QString>& siteName, const QStringList& otherSiteNames,
                         QStringView page)
{
    using Engine = ArticleExtractorEngine;
    static constexpr qsizetype minHeadline = 8;
    const QString cleaned = Engine::cleanWhitespace(title);
    const std::span<const QString> separators = titleSeparators();
    const auto longHeadline = [&](qsizetype suffixLength) {
        return PlimTextUtils::graphemeCount(cleaned.left(cleaned.size() - suffixLength)) > minHeadline;
    };
    // The site name as written after a separator (it may hold a separator itself).
    if (siteName && !siteName->isEmpty()) {
        for (const QString& separator : separators) {
            const QString suffix = separator + *siteName;
            if (cleaned.endsWith(suffix, Qt::CaseInsensitive) && longHeadline(suffix.size())) {
                return cleaned.left(cleaned.size() - suffix.size());
            }
        }
    }
    // The part after the last separator, when it names the site another way.
    qsizetype cut = -1;
    qsizetype cutLength = 0;
    for (const QString& separator : separators) {
        const qsizetype at = cleaned.lastIndexOf(separator);
        if (at > cut) {
            cut = at;
            cutLength = separator.size();
        }
    }
    if (cut <= 0 || !longHeadline(cleaned.size() - cut)) {
        return cleaned;
    }
    const QStringView suffix = QStringView(cleaned).sliced(cut + cutLength);
    const QString comparable = comparableName(suffix);
    if (comparable.isEmpty()) {
        return cleaned;
    }
    bool namesSite = siteName && comparableName(*siteName) == comparable;
    for (qsizetype i = 0; i < otherSiteNames.size() && !namesSite; ++i) {
        namesSite = comparableName(otherSiteNames[i]) == comparable;
    }
    // A name the page repeats is taken for the site's only when it is a short name and not
    // the page's own headline (so that "Site | Headline" keeps its headline).
    if (!namesSite && !page.isEmpty() && Engine::countWords(suffix) <= 4
        && comparableName(extractTagInnerText(page, QLatin1StringView("h1")).value_or(QString())) != comparable) {
        namesSite = pageRepeatsName(page, suffix);
    }
    return namesSite ? cleaned.left(cut) : cleaned;
}

// Whether a block of a saved page's top is body text, which a heading repeating the title
// never comes after: code, or a paragraph, quote or list item of a dozen words or more (a
// byline, a date, a section label or a reading time is shorter).
bool isBodyText(const ReadingContentBlock& block)
{
    static constexpr qint64 bodyTextWords = 12;
    switch (block.kind) {
    case ReadingContentBlock::Kind::heading:
    case ReadingContentBlock::Kind::image:
        return false;
    case ReadingContentBlock::Kind::codeBlock:
        return true;
    case ReadingContentBlock::Kind::paragraph:
    case ReadingContentBlock::Kind::quote:
    case ReadingContentBlock::Kind::listItem:
        break;
    }
    return !ArticleExtractorInternal::hasFewerWordsThan(block.text, bodyTextWords);
}

// The texts a heading repeating `title` may read as, as reader keys (PlimTextUtils::readerKey),
// longest first: the whole title, then each part of it cut at a separator that runs to its
// start or its end ("Mozilla - Wikipedia" gives "Mozilla" and "Wikipedia"; "The Project:
// Better Journalism" gives "Better Journalism"). A title keeps a site name it cannot tell
// apart from a headline, and the page's heading then shows the headline alone. Only a title
// of a headline's length is cut (a page's title of any size costs linear work).
QStringList titleReadings(const QString& title)
{
    static constexpr qsizetype longestCutTitle = 400;
    // A colon parts a title too ("The Project: Better Journalism"), though a site's name
    // after one is not cut from the title.
    static const QString colons[] = { QStringLiteral(" :: "), QStringLiteral(": ") };
    QStringList readings;
    const auto add = [&](QStringView text) {
        const QString key = PlimTextUtils::readerKey(text);
        if (!key.isEmpty() && !readings.contains(key)) {
            readings.append(key);
        }
    };
    add(title);
    if (readings.isEmpty() || title.size() > longestCutTitle) {
        return readings;
    }
    for (const std::span<const QString> separators : { titleSeparators(), std::span<const QString>(colons) }) {
        for (const QString& separator : separators) {
            for (qsizetype at = title.indexOf(separator); at >= 0; at = title.indexOf(separator, at + 1)) {
                add(QStringView(title).first(at));
                add(QStringView(title).sliced(at + separator.size()));
            }
        }
    }
    std::stable_sort(readings.begin() + 1, readings.end(),
                     [](const QString& a, const QString& b) { return a.size() > b.size(); });
    return readings;
}

// Whether the blocks after `heading` are a body, though none of them is body text by
// itself: three blocks or more that hold words (pictures by their captions, headings aside),
// a dozen words or more in all (the captions of a gallery, a page of short lines). A byline,
// a date and a reading time under a headline are fewer.
bool shortBlocksFollow(const QList<ReadingContentBlock>& blocks, qsizetype heading)
{
    static constexpr int bodyBlocks = 3;
    static constexpr qint64 bodyWords = 12;
    int withWords = 0;
    qint64 words = 0;
    for (qsizetype i = heading + 1; i < blocks.size() && (withWords < bodyBlocks || words < bodyWords); ++i) {
        const ReadingContentBlock& block = blocks[i];
        if (block.kind == ReadingContentBlock::Kind::heading) {
            continue;
        }
        const QString& text = block.kind == ReadingContentBlock::Kind::image && block.caption ? *block.caption : block.text;
        if (const qint64 count = ArticleExtractorEngine::countWords(text); count > 0) {
            ++withWords;
            words += count;
        }
    }
    return withWords >= bodyBlocks && words >= bodyWords;
}

// Whether an opening tag's attribute text says dir="rtl"; absent without a dir attribute
// (or with "auto" or a value the browser ignores).
std::optional<bool> declaredRightToLeft(QStringView attributes)
{
    std::optional<bool> rightToLeft;
    forEachAttribute(attributes, [&](QStringView name, QStringView value, bool) {
        if (name.compare(QLatin1StringView("dir"), Qt::CaseInsensitive) != 0) {
            return true;
        }
        const QStringView trimmed = value.trimmed();
        if (trimmed.compare(QLatin1StringView("rtl"), Qt::CaseInsensitive) == 0) {
            rightToLeft = true;
        } else if (trimmed.compare(QLatin1StringView("ltr"), Qt::CaseInsensitive) == 0) {
            rightToLeft = false;
        }
        return false; // the first dir attribute counts
    });
    return rightToLeft;
}

// The attribute text of the first opening tag of `name` in `html`, if any.
std::optional<QStringView> firstOpeningTagAttributes(QStringView html, QLatin1StringView name)
{
    NextCharFinder nextGreater(html, u'>');
    const QString pattern = QStringLiteral("<") + name;
    for (qsizetype at = html.indexOf(pattern, 0, Qt::CaseInsensitive); at >= 0;
         at = html.indexOf(pattern, at + 1, Qt::CaseInsensitive)) {
        if (const auto tag = matchTagAt(html, at, name, false, nextGreater); tag && tag->kind != TagKind::close) {
            qsizetype end = tag->end - 1;
            if (tag->kind == TagKind::selfClosing && end > tag->nameEnd) {
                --end;
            }
            return html.sliced(tag->nameEnd, end - tag->nameEnd);
        }
    }
    addScanWork(html.size());
    return std::nullopt;
}

// Whether the article reads right to left: the dir of the region's own element, else of
// the body, else of the html element.
bool articleIsRightToLeft(QStringView html, QStringView region)
{
    if (region.size() < html.size()) {
        NextCharFinder nextGreater(region, u'>');
        if (const auto tag = anyTagAt(region, 0, nextGreater); tag && tag->kind == TagKind::open) {
            if (const auto declared = declaredRightToLeft(region.sliced(tag->nameEnd, tag->end - 1 - tag->nameEnd))) {
                return *declared;
            }
        }
    }
    for (const QLatin1StringView name : { QLatin1StringView("body"), QLatin1StringView("html") }) {
        if (const auto attributes = firstOpeningTagAttributes(html, name)) {
            if (const auto declared = declaredRightToLeft(*attributes)) {
                return *declared;
            }
        }
    }
    return false;
}

// Texts of a right-to-left article that would otherwise start left to right (a paragraph
// opening with a Latin name or a number) get a right-to-left mark in front: the reader lays
// out every block by its first strong character, as the page's dir would.
void markRightToLeft(QList<ReadingContentBlock>& blocks)
{
    static constexpr QChar mark(0x200F);
    const auto marked = [](QString& text) {
        if (!text.isEmpty() && !text.isRightToLeft()) {
            text.prepend(mark);
        }
    };
    for (ReadingContentBlock& block : blocks) {
        switch (block.kind) {
        case ReadingContentBlock::Kind::heading:
        case ReadingContentBlock::Kind::paragraph:
        case ReadingContentBlock::Kind::quote:
        case ReadingContentBlock::Kind::listItem:
            marked(block.text);
            break;
        case ReadingContentBlock::Kind::image:
            if (block.caption) {
                marked(*block.caption);
            }
            break;
        case ReadingContentBlock::Kind::codeBlock:
            break; // code reads left to right on any page
        }
    }
}

} // namespace

QString ArticleExtractorEngine::cleanArticleTitle(const QString& title, const std::optional<QString>& siteName)
{
    return cleanTitleOfPage(title, siteName, {}, {});
}

void ArticleExtractorEngine::dropHeadingRepeatingTitle(QList<ReadingContentBlock>& blocks, const QString& title,
                                                       TitleHeadingOf source)
{
    static constexpr qsizetype leadingBlocks = 6;
    const auto firstBody = std::find_if(blocks.cbegin(), blocks.cend(), isBodyText);
    const qsizetype leading = std::min(firstBody - blocks.cbegin(), leadingBlocks);
    const auto isHeading = [](const ReadingContentBlock& block) { return block.kind == ReadingContentBlock::Kind::heading; };
    if (std::none_of(blocks.cbegin(), blocks.cbegin() + leading, isHeading)) {
        return; // most feed entries: the title's readings are not worth making
    }
    const QStringList readings = titleReadings(title);
    qsizetype dropped = -1;
    qsizetype droppedReading = readings.size();
    for (qsizetype i = 0; i < leading && droppedReading > 0; ++i) {
        if (!isHeading(blocks[i])) {
            continue;
        }
        const QString key = PlimTextUtils::readerKey(blocks[i].text);
        for (qsizetype r = 0; r < droppedReading; ++r) {
            if (PlimTextUtils::readerKeysMatch(key, readings[r])) {
                dropped = i;
                droppedReading = r;
                break;
            }
        }
    }
    if (dropped < 0) {
        return;
    }
    const bool followed = source == TitleHeadingOf::feedEntry ? dropped + 1 < blocks.size()
                                                              : firstBody != blocks.cend() || shortBlocksFollow(blocks, dropped);
    if (followed) {
        blocks.removeAt(dropped);
    }
}

ExtractedArticle ArticleExtractorEngine::extract(const QString& html, const QUrl& sourceURL, qint64 wordsPerMinute,
                                                const QString& untitledTitle)
{
    const QList<MetaTag> metas = readMetaTags(html);
    const std::optional<QString> host = hostOf(sourceURL);

    // Title, author, site name, lead image and description as the page gives them: the
    // values of meta tags as written (attribute values, decoded below), the title as text
    // (the element's text, its references decoded once).
    std::optional<QString> pageTitle = extractMetaContent(metas, MetaKey::property, QLatin1StringView("og:title"));
    if (!pageTitle) {
        pageTitle = extractMetaContent(metas, MetaKey::name, QLatin1StringView("twitter:title"));
    }
    if (pageTitle) {
        pageTitle = decodeHTMLAttribute(*pageTitle);
    } else {
        pageTitle = extractTagInnerText(html, QLatin1StringView("title"));
    }
    if (!pageTitle) {
        pageTitle = extractTagInnerText(html, QLatin1StringView("h1"));
    }
    const QString trimmedUntitled = PlimTextUtils::trimmedWhitespace(untitledTitle);
    const QString fallbackTitle
        = trimmedUntitled.isEmpty() ? host.value_or(QStringLiteral("Untitled Article")) : untitledTitle;

    std::optional<QString> rawAuthor = extractMetaContent(metas, MetaKey::name, QLatin1StringView("author"));
    if (!rawAuthor) {
        rawAuthor = extractMetaContent(metas, MetaKey::property, QLatin1StringView("article:author"));
    }
    if (!rawAuthor) {
        rawAuthor = extractMetaContent(metas, MetaKey::name, QLatin1StringView("dc.creator"));
    }

    std::optional<QString> rawSiteName = extractMetaContent(metas, MetaKey::property, QLatin1StringView("og:site_name"));
    if (!rawSiteName && host) {
        rawSiteName = host->startsWith(QLatin1StringView("www.")) ? host->mid(4) : *host;
    }

    std::optional<QString> leadImage;
    std::optional<QString> rawImage = extractMetaContent(metas, MetaKey::property, QLatin1StringView("og:image"));
    if (!rawImage) {
        rawImage = extractMetaContent(metas, MetaKey::name, QLatin1StringView("twitter:image"));
    }
    if (rawImage) {
        leadImage = leadPictureURL(decodeHTMLAttribute(*rawImage), sourceURL);
    }

    std::optional<QString> rawDescription = extractMetaContent(metas, MetaKey::property, QLatin1StringView("og:description"));
    if (!rawDescription) {
        rawDescription = extractMetaContent(metas, MetaKey::name, QLatin1StringView("description"));
    }

    ExtractedArticle article;
    if (pageTitle) {
        // Other names of the site: the host with and without "www.", and its first label.
        QStringList otherNames;
        if (rawSiteName) {
            otherNames.append(cleanWhitespace(decodeHTMLAttribute(*rawSiteName)));
        }
        if (host) {
            const QString bare = host->startsWith(QLatin1StringView("www.")) ? host->mid(4) : *host;
            otherNames << *host << bare << bare.section(QLatin1Char('.'), 0, 0);
        }
        article.title = cleanTitleOfPage(*pageTitle, rawSiteName, otherNames, html);
    }

    // Content. Only a title the page names itself is looked for in its text (a host name
    // or the caller's placeholder is no headline).
    ArticleExtractorInternal::PageContent content = ArticleExtractorInternal::extractPageContent(html, sourceURL);
    const QString& region = content.region;
    article.blocks = std::move(content.blocks);
    dropHeadingRepeatingTitle(article.blocks, article.title);
    if (articleIsRightToLeft(html, region)) {
        markRightToLeft(article.blocks);
    }
    const QString counted = countingText(article.blocks);
    article.wordCount = countWords(counted);
    article.estimatedMinutes = estimateReadingTime(article.wordCount, wordsPerMinute);

    if (rawDescription && !rawDescription->isEmpty()) {
        article.excerpt = cleanWhitespace(decodeHTMLAttribute(*rawDescription));
    } else {
        bool found = false;
        for (const ReadingContentBlock& block : article.blocks) {
            if (block.kind == ReadingContentBlock::Kind::paragraph && block.text.size() > 24
                && PlimTextUtils::graphemeCount(block.text) > 24) {
                article.excerpt = PlimTextUtils::graphemePrefix(block.text, 240);
                found = true;
                break;
            }
        }
        if (!found) {
            article.excerpt = PlimTextUtils::graphemePrefix(cleanWhitespace(counted), 240);
        }
    }

    if (article.title.isEmpty()) {
        article.title = fallbackTitle;
    }
    if (rawAuthor) {
        article.author = nonEmpty(cleanWhitespace(decodeHTMLAttribute(*rawAuthor)));
    }
    if (rawSiteName) {
        article.siteName = nonEmpty(cleanWhitespace(decodeHTMLAttribute(*rawSiteName)));
    }
    article.leadImageURL = leadImage;
    return article;
}

std::expected<ReadingItem, ArticleExtractionError>
ArticleExtractorEngine::fetchAndArchive(const QUrl& url, qint64 wordsPerMinute,
                                        const std::optional<PlimCancellationToken>& cancellation,
                                        const QString& untitledTitle) const
{
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        return std::unexpected(ArticleExtractionError::invalidURL());
    }
    if (PlimHTTPClient::validateURL(url)) {
        return std::unexpected(ArticleExtractionError::invalidURL());
    }

    PlimHTTPRequest request = PlimHTTPRequest::get(url);
    request.timeout = m_requestTimeout;
    request.totalTimeout = m_totalTimeout;
    request.maxBodyBytes = maxPageBytes;
    request.headers.set("User-Agent", userAgent);
    request.headers.set("Accept", acceptHeader);
    request.cancellation = cancellation;

    const PlimHTTPResult response = m_session->send(request);
    if (!response) {
        return std::unexpected(ArticleExtractionError::transport(response.error()));
    }
    if (!response->isSuccess()) {
        return std::unexpected(ArticleExtractionError::httpStatus(response->statusCode));
    }

    if (const auto kind = WebBodyCheck::nonTextKind(response->body, response->mimeType(), response->charset())) {
        return std::unexpected(ArticleExtractionError::notText(*kind));
    }

    const QString html = decodeHTMLData(response->body, response->header("Content-Type"));
    const QUrl finalURL = response->url.isEmpty() ? url : response->url;
    ExtractedArticle article = extract(html, finalURL, wordsPerMinute, untitledTitle);
    if (article.blocks.isEmpty() && article.excerpt.isEmpty()) {
        return std::unexpected(ArticleExtractionError::emptyDocument());
    }

    const QString address = QString::fromUtf8(finalURL.toEncoded());
    QString sourceName;
    if (article.siteName) {
        sourceName = *article.siteName;
    } else if (!finalURL.host().isEmpty()) {
        sourceName = finalURL.host();
    } else {
        sourceName = QStringLiteral("Web");
    }
    const QDateTime publishedAt = QDateTime::currentDateTimeUtc();
    const QDateTime savedAt = QDateTime::currentDateTimeUtc();
    return ReadingItem(QUuid::createUuid(), ReadingSourceKind::webArticle, std::nullopt, sourceName, address,
                       article.title, article.author, address, article.leadImageURL, std::nullopt,
                       article.excerpt, article.blocks, std::nullopt, {}, {}, {}, publishedAt, savedAt,
                       std::nullopt, false, false, article.wordCount, article.estimatedMinutes, 0, 0, 0.0, {});
}
