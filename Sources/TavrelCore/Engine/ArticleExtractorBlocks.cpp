// Article extraction: region choice, noise removal, block extraction and the line fallback.
//
// Removal loops keep their historical bounds (200 removals per noise tag, 40 noise
// containers per call), but each stage scans the text a fixed number of times: element ends
// come from a TagTokenIndex instead of a fresh walk after every removal, and "first closing
// tag after here" from sorted position lists. Work is linear in the page size.

#include "ArticleExtractorEngine.h"
#include "HTMLScanner.h"
#include "PlimTextUtils.h"

#include <QSet>

#include <algorithm>
#include <array>

using namespace HTMLScanner;

namespace {

constexpr QLatin1StringView noiseTags[] = {
    QLatin1StringView("script"), QLatin1StringView("style"),  QLatin1StringView("noscript"),
    QLatin1StringView("template"), QLatin1StringView("svg"),  QLatin1StringView("iframe"),
    QLatin1StringView("nav"),    QLatin1StringView("header"), QLatin1StringView("footer"),
    QLatin1StringView("aside"),  QLatin1StringView("form"),   QLatin1StringView("button"),
};

constexpr QLatin1StringView noiseContainerWords[] = {
    QLatin1StringView("cookie"),        QLatin1StringView("consent"),
    QLatin1StringView("gdpr"),          QLatin1StringView("banner-ad"),
    QLatin1StringView("ad-slot"),       QLatin1StringView("ad-container"),
    QLatin1StringView("advertisement"), QLatin1StringView("sponsored"),
    QLatin1StringView("promo-box"),     QLatin1StringView("newsletter"),
    QLatin1StringView("subscribe-modal"), QLatin1StringView("social-share"),
    QLatin1StringView("share-buttons"), QLatin1StringView("sidebar"),
    QLatin1StringView("related-posts"), QLatin1StringView("recommended-articles"),
    QLatin1StringView("comment-section"), QLatin1StringView("comments-area"),
    QLatin1StringView("breadcrumb"),    QLatin1StringView("paywall-modal"),
    QLatin1StringView("popup"),
};

constexpr QLatin1StringView noiseRoles[] = {
    QLatin1StringView("banner"), QLatin1StringView("navigation"), QLatin1StringView("complementary"),
};

constexpr QLatin1StringView boilerplatePhrases[] = {
    QLatin1StringView("we use cookies"), QLatin1StringView("accept all cookies"),
    QLatin1StringView("cookie preferences"), QLatin1StringView("manage consent"),
    QLatin1StringView("all rights reserved."),
};

constexpr QLatin1StringView trackerWords[] = {
    QLatin1StringView("pixel"), QLatin1StringView("tracker"), QLatin1StringView("1x1"),
    QLatin1StringView("favicon"),
};

constexpr int maxRemovalsPerNoiseTag = 200;
constexpr int maxNoiseContainerRemovals = 40;

// Whether `text` has at least `count` user-perceived characters.
bool hasAtLeastCharacters(const QString& text, qsizetype count)
{
    if (text.size() < count) {
        return false;
    }
    // A prefix never holds more characters than the whole text: count a short one first.
    if (text.size() > count * 16 && PlimTextUtils::graphemeCount(text.left(count * 16)) >= count) {
        return true;
    }
    return PlimTextUtils::graphemeCount(text) >= count;
}

// A "<!-- ... -->" comment is removed whole, across lines; an unclosed one stays.
void removeComments(QString& html)
{
    const QStringView text(html);
    std::vector<std::pair<qsizetype, qsizetype>> ranges;
    qsizetype at = text.indexOf(QLatin1StringView("<!--"));
    while (at >= 0) {
        const qsizetype close = text.indexOf(QLatin1StringView("-->"), at + 4);
        if (close < 0) {
            break; // no later comment can close either
        }
        ranges.emplace_back(at, close + 3);
        at = text.indexOf(QLatin1StringView("<!--"), close + 3);
    }
    removeRangesInPlace(html, ranges);
}

// Removes, up to 200 times, the first element of `tag` (opening tag through its balanced
// closing tag; the opening tag alone when it has none).
void removeNoiseTag(QString& html, QLatin1StringView tag)
{
    const QStringView text(html);
    NextCharFinder nextGreater(text, u'>');
    std::optional<TagTokenIndex> index;
    std::vector<std::pair<qsizetype, qsizetype>> ranges;
    qsizetype at = text.indexOf(QLatin1Char('<'));
    while (at >= 0 && ranges.size() < std::size_t(maxRemovalsPerNoiseTag)) {
        const auto opening = at + 1 < text.size() && fold(text[at + 1].unicode()) == char16_t(tag[0].unicode())
            ? matchTagAt(text, at, tag, false, nextGreater)
            : std::nullopt;
        if (!opening) {
            at = text.indexOf(QLatin1Char('<'), at + 1);
            continue;
        }
        if (!index) {
            index.emplace(text, tag);
        }
        const auto end = index->balancedEnd(at);
        const qsizetype removedEnd = end ? *end : opening->end;
        ranges.emplace_back(at, removedEnd);
        at = text.indexOf(QLatin1Char('<'), removedEnd);
    }
    removeRangesInPlace(html, ranges);
}

void removeNoiseTags(QString& html)
{
    for (const QLatin1StringView tag : noiseTags) {
        removeNoiseTag(html, tag);
    }
}

bool isNoiseContainer(QStringView attributes)
{
    const QString lower = attributes.toString().toLower();
    const QString className = ArticleExtractorEngine::extractAttribute(QStringLiteral("class"), lower).value_or(QString());
    const QString id = ArticleExtractorEngine::extractAttribute(QStringLiteral("id"), lower).value_or(QString());
    const QString role = ArticleExtractorEngine::extractAttribute(QStringLiteral("role"), lower).value_or(QString());
    for (const QLatin1StringView noiseRole : noiseRoles) {
        if (role == noiseRole) {
            return true;
        }
    }
    const QString combined = className + QLatin1Char(' ') + id + QLatin1Char(' ') + role;
    for (const QLatin1StringView word : noiseContainerWords) {
        if (combined.contains(word)) {
            return true;
        }
    }
    return false;
}

// Removes divisions and sections marked as advertising, consent, navigation and the like
// (given their closing tag), at most 40 in all. A container without a closing tag stays.
//
// One forward scan does the work. Removing a container can give an earlier noise container
// that had no closing tag one (the removed part may hold its name's unclosed opening tag),
// so after such a removal the scan resumes at the first of those earlier containers; every
// restart follows a removal, so there are at most 40 of them.
void removeNoiseContainers(QString& html)
{
    static constexpr QLatin1StringView names[] = { QLatin1StringView("div"), QLatin1StringView("section") };
    int removals = 0;
    qsizetype resumeAt = 0;
    for (;;) {
        const QStringView text(html);
        NextCharFinder nextGreater(text, u'>');
        std::array<std::optional<TagTokenIndex>, 2> indexes;
        std::vector<std::pair<qsizetype, qsizetype>> ranges;
        qsizetype firstUnclosedNoise = npos;
        bool restart = false;

        qsizetype at = text.indexOf(QLatin1Char('<'), resumeAt);
        while (at >= 0 && removals + int(ranges.size()) < maxNoiseContainerRemovals) {
            // "<(div|section)\b([^>]*)>"
            int which = -1;
            for (int i = 0; i < 2; ++i) {
                if (matchesNameAt(text, at + 1, names[i])) {
                    which = i;
                    break;
                }
            }
            const qsizetype nameEnd = which < 0 ? 0 : at + 1 + names[which].size();
            if (which < 0 || isWordCharacter(text, nameEnd)) {
                at = text.indexOf(QLatin1Char('<'), at + 1);
                continue;
            }
            const qsizetype greater = nextGreater.next(nameEnd);
            if (greater == npos) {
                break; // no later container can close its tag either
            }
            const qsizetype matchEnd = greater + 1;
            if (isNoiseContainer(text.sliced(nameEnd, greater - nameEnd))) {
                if (!indexes[which]) {
                    indexes[which].emplace(text, names[which]);
                }
                if (const auto end = indexes[which]->balancedEnd(at)) {
                    ranges.emplace_back(at, *end);
                    if (firstUnclosedNoise != npos) {
                        restart = true;
                        break;
                    }
                    at = text.indexOf(QLatin1Char('<'), *end);
                    continue;
                }
                if (firstUnclosedNoise == npos) {
                    firstUnclosedNoise = at;
                }
            }
            at = text.indexOf(QLatin1Char('<'), matchEnd);
        }

        removals += int(ranges.size());
        if (restart) {
            // Where that container starts once the ranges before it are gone.
            resumeAt = firstUnclosedNoise;
            for (const auto& [begin, rangeEnd] : ranges) {
                if (rangeEnd <= firstUnclosedNoise) {
                    resumeAt -= rangeEnd - begin;
                }
            }
        }
        removeRangesInPlace(html, ranges);
        if (!restart || removals >= maxNoiseContainerRemovals) {
            return;
        }
    }
}

// Whether `text` holds "cookie", "consent" or "rights", ignoring case. Every boilerplate
// phrase holds one of them, so this finds every text whose lower-case form could hold a
// phrase, in one cheap pass; the exact test runs on those only.
bool mayHoldBoilerplate(QStringView text)
{
    const qsizetype size = text.size();
    for (qsizetype i = 0; i + 6 <= size; ++i) {
        const char16_t c = fold(text[i].unicode());
        if (c == u'c') {
            if (matchesNameAt(text, i, QLatin1StringView("cookie")) || matchesNameAt(text, i, QLatin1StringView("consent"))) {
                return true;
            }
        } else if (c == u'r' && matchesNameAt(text, i, QLatin1StringView("rights"))) {
            return true;
        }
    }
    return false;
}

bool isBoilerplateSnippet(const QString& text)
{
    if (!mayHoldBoilerplate(text)) {
        return false;
    }
    if (text.size() > 159 && PlimTextUtils::graphemeCount(text) > 159) {
        return false;
    }
    const QString lower = text.toLower();
    for (const QLatin1StringView phrase : boilerplatePhrases) {
        if (lower.contains(phrase)) {
            return true;
        }
    }
    return false;
}

// A width or height written as a whole decimal number below 3.
bool isTinyDimension(const std::optional<QString>& value)
{
    if (!value || value->isEmpty()) {
        return false;
    }
    qsizetype start = (value->front() == u'+' || value->front() == u'-') ? 1 : 0;
    if (start == value->size()) {
        return false;
    }
    for (qsizetype i = start; i < value->size(); ++i) {
        if (value->at(i) < u'0' || value->at(i) > u'9') {
            return false;
        }
    }
    bool ok = false;
    const qint64 number = value->toLongLong(&ok);
    return ok && number < 3;
}

bool isLikelyTrackerImage(const QString& source, QStringView attributes)
{
    const QString lower = source.toLower();
    for (const QLatin1StringView word : trackerWords) {
        if (lower.contains(word)) {
            return true;
        }
    }
    return isTinyDimension(ArticleExtractorEngine::extractAttribute(QStringLiteral("width"), attributes))
        || isTinyDimension(ArticleExtractorEngine::extractAttribute(QStringLiteral("height"), attributes));
}

// The elements the block pattern knows, in the order the alternatives are tried.
enum class BlockElement { h1, h2, h3, h4, h5, h6, pre, blockquote, p, li, count };

constexpr QLatin1StringView blockNames[] = {
    QLatin1StringView("h1"), QLatin1StringView("h2"), QLatin1StringView("h3"), QLatin1StringView("h4"),
    QLatin1StringView("h5"), QLatin1StringView("h6"), QLatin1StringView("pre"), QLatin1StringView("blockquote"),
    QLatin1StringView("p"),  QLatin1StringView("li"),
};
constexpr std::size_t blockElementCount = std::size_t(BlockElement::count);

// Start positions of "</NAME>" for every block element, in text order.
std::array<std::vector<qsizetype>, blockElementCount> closingTagPositions(QStringView text)
{
    std::array<std::vector<qsizetype>, blockElementCount> positions;
    for (qsizetype at = text.indexOf(QLatin1StringView("</")); at >= 0;
         at = text.indexOf(QLatin1StringView("</"), at + 2)) {
        for (std::size_t i = 0; i < blockElementCount; ++i) {
            const qsizetype close = at + 2 + blockNames[i].size();
            if (close < text.size() && text[close] == u'>' && matchesNameAt(text, at + 2, blockNames[i])) {
                positions[i].push_back(at);
                break;
            }
        }
    }
    return positions;
}

class BlockCollector {
public:
    BlockCollector(const QUrl& baseURL, const ArticleExtractorEngine::ImageURLFilter& keepImage)
        : m_baseURL(baseURL)
        , m_keepImage(keepImage)
    {
    }

    void addElement(BlockElement element, const QString& innerHTML)
    {
        if (element == BlockElement::pre) {
            const QString code = PlimTextUtils::trimmedWhitespace(ArticleExtractorEngine::decodeHTMLEntities(
                ArticleExtractorEngine::stripHTMLTags(innerHTML, true)));
            if (!code.isEmpty() && isNewKey(QStringLiteral("code:") + code)) {
                m_blocks.append(ReadingContentBlock::codeBlock(QUuid::createUuid(), code));
            }
            return;
        }
        const QString text = ArticleExtractorEngine::cleanWhitespace(ArticleExtractorEngine::decodeHTMLEntities(
            ArticleExtractorEngine::stripHTMLTags(innerHTML, false)));
        switch (element) {
        case BlockElement::blockquote:
            if (!text.isEmpty() && isNewKey(QStringLiteral("q:") + text)) {
                m_blocks.append(ReadingContentBlock::quote(QUuid::createUuid(), text));
            }
            break;
        case BlockElement::li:
            if (hasAtLeastCharacters(text, 2) && isNewKey(QStringLiteral("li:") + text)) {
                m_blocks.append(ReadingContentBlock::listItem(QUuid::createUuid(), text));
            }
            break;
        case BlockElement::p:
            addParagraph(text);
            break;
        default: {
            const qint64 level = std::min<qint64>(qint64(element) + 1, 4);
            if (!text.isEmpty() && isNewKey(QStringLiteral("h:") + text)) {
                m_blocks.append(ReadingContentBlock::heading(QUuid::createUuid(), level, text));
            }
        }
        }
    }

    void addParagraph(const QString& text)
    {
        if (!text.isEmpty() && !isBoilerplateSnippet(text) && isNewKey(QStringLiteral("p:") + text)) {
            m_blocks.append(ReadingContentBlock::paragraph(QUuid::createUuid(), text));
        }
    }

    void addImage(QStringView attributes)
    {
        std::optional<QString> source = ArticleExtractorEngine::extractAttribute(QStringLiteral("src"), attributes);
        if (!source) {
            source = ArticleExtractorEngine::extractAttribute(QStringLiteral("data-src"), attributes);
        }
        if (!source || source->startsWith(QLatin1StringView("data:image/svg"))
            || isLikelyTrackerImage(*source, attributes)) {
            return;
        }
        const std::optional<QString> url = ArticleExtractorEngine::resolveURL(*source, m_baseURL);
        // Only addresses the reader can load safely are kept (no file:, javascript:, ...).
        if (!url || !m_keepImage(*url)) {
            return;
        }
        std::optional<QString> caption;
        if (const auto alt = ArticleExtractorEngine::extractAttribute(QStringLiteral("alt"), attributes)) {
            QString cleaned = ArticleExtractorEngine::cleanWhitespace(ArticleExtractorEngine::decodeHTMLEntities(*alt));
            if (!cleaned.isEmpty()) {
                caption = std::move(cleaned);
            }
        }
        if (isNewKey(QStringLiteral("img:") + *url)) {
            m_blocks.append(ReadingContentBlock::image(QUuid::createUuid(), *url, caption));
        }
    }

    QList<ReadingContentBlock> take() { return std::move(m_blocks); }
    bool isEmpty() const { return m_blocks.isEmpty(); }

private:
    bool isNewKey(const QString& key)
    {
        const qsizetype before = m_keys.size();
        m_keys.insert(key);
        return m_keys.size() != before;
    }

    QUrl m_baseURL;
    const ArticleExtractorEngine::ImageURLFilter& m_keepImage;
    QSet<QString> m_keys;
    QList<ReadingContentBlock> m_blocks;
};

// One pass of "(?is)<(h[1-6]|pre|blockquote|p|li)(?:\s[^>]*)?>(.*?)</\1>|<img\s+([^>]*?)/?>".
void collectBlocks(QStringView text, BlockCollector& collector)
{
    const auto closings = closingTagPositions(text);
    std::array<std::size_t, blockElementCount> nextClosing {};
    NextCharFinder nextGreater(text, u'>');

    qsizetype at = text.indexOf(QLatin1Char('<'));
    while (at >= 0) {
        bool matched = false;
        const char16_t first = at + 1 < text.size() ? fold(text[at + 1].unicode()) : u'\0';
        if (first != u'h' && first != u'p' && first != u'b' && first != u'l' && first != u'i') {
            at = text.indexOf(QLatin1Char('<'), at + 1);
            continue;
        }
        for (std::size_t i = 0; i < blockElementCount && !matched; ++i) {
            if (char16_t(blockNames[i][0].unicode()) != first) {
                continue;
            }
            const auto opening = matchTagAt(text, at, blockNames[i], false, nextGreater);
            if (!opening) {
                continue;
            }
            // The first "</NAME>" after the opening tag, whatever lies between.
            const auto& positions = closings[i];
            std::size_t& cursor = nextClosing[i];
            while (cursor < positions.size() && positions[cursor] < opening->end) {
                ++cursor;
            }
            if (cursor == positions.size()) {
                continue; // never closed: this alternative fails here
            }
            const qsizetype close = positions[cursor];
            collector.addElement(BlockElement(i), text.sliced(opening->end, close - opening->end).toString());
            at = close + 2 + blockNames[i].size() + 1;
            matched = true;
        }
        if (matched) {
            at = text.indexOf(QLatin1Char('<'), at);
            continue;
        }
        // "<img\s+([^>]*?)/?>"
        if (matchesNameAt(text, at + 1, QLatin1StringView("img")) && at + 4 < text.size()
            && isSpace(text[at + 4].unicode())) {
            qsizetype attributesStart = at + 5;
            while (attributesStart < text.size() && isSpace(text[attributesStart].unicode())) {
                ++attributesStart;
            }
            const qsizetype greater = nextGreater.next(attributesStart);
            if (greater != npos) {
                qsizetype attributesEnd = greater;
                if (attributesEnd > attributesStart && text[attributesEnd - 1] == u'/') {
                    --attributesEnd;
                }
                collector.addImage(text.sliced(attributesStart, attributesEnd - attributesStart));
                at = text.indexOf(QLatin1Char('<'), greater + 1);
                continue;
            }
        }
        at = text.indexOf(QLatin1Char('<'), at + 1);
    }
}

// One paragraph per text line of at least 4 characters that is not boilerplate.
void collectFallbackLines(const QString& cleanedHTML, BlockCollector& collector)
{
    const QString text = ArticleExtractorEngine::decodeHTMLEntities(
        ArticleExtractorEngine::stripHTMLTags(cleanedHTML, true));
    const QStringView view(text);
    qsizetype lineStart = 0;
    for (qsizetype i = 0; i <= view.size(); ++i) {
        if (i < view.size() && !isLineBreak(view[i].unicode())) {
            continue;
        }
        if (i > lineStart) {
            const QString line = ArticleExtractorEngine::cleanWhitespace(view.sliced(lineStart, i - lineStart).toString());
            if (hasAtLeastCharacters(line, 4)) {
                collector.addParagraph(line);
            }
        }
        lineStart = i + 1;
    }
}

// The element of `tag` that the first "<tag(?:\s[^>]*)?>" opens, through its balanced end.
std::optional<QStringView> firstElement(QStringView text, QLatin1StringView tag)
{
    NextCharFinder nextGreater(text, u'>');
    for (qsizetype at = text.indexOf(QLatin1Char('<')); at >= 0; at = text.indexOf(QLatin1Char('<'), at + 1)) {
        if (matchTagAt(text, at, tag, false, nextGreater)) {
            TagTokenIndex index(text, tag);
            if (const auto end = index.balancedEnd(at)) {
                return text.sliced(at, *end - at);
            }
            return std::nullopt;
        }
    }
    return std::nullopt;
}



// Whether the region, tags stripped, holds more than `limit` words. Growing prefixes are
// tried first: cut right after a '>' that does not end a <br>, a prefix strips to a prefix
// of the whole stripped text, so its word count never exceeds the whole's.
bool hasMoreWordsThan(QStringView region, qint64 limit)
{
    for (const qsizetype wanted : { qsizetype(8 * 1024), qsizetype(64 * 1024), region.size() }) {
        qsizetype cut = region.size();
        if (wanted < region.size()) {
            for (qsizetype greater = region.indexOf(QLatin1Char('>'), wanted); greater >= 0;
                 greater = region.indexOf(QLatin1Char('>'), greater + 1)) {
                qsizetype back = greater - 1;
                while (back >= 0 && (isSpace(region[back].unicode()) || region[back] == u'/')) {
                    --back;
                }
                if (!(back >= 2 && region[back - 2] == u'<' && matchesNameAt(region, back - 1, QLatin1StringView("br")))) {
                    cut = greater + 1;
                    break;
                }
            }
        }
        if (ArticleExtractorEngine::countWords(ArticleExtractorEngine::stripHTMLTags(region.first(cut).toString(), false))
            > limit) {
            return true;
        }
        if (cut == region.size()) {
            return false;
        }
    }
    return false;
}

} // namespace

QString ArticleExtractorEngine::pickPrimaryContentRegion(const QString& html)
{
    const QStringView text(html);
    for (const QLatin1StringView tag : { QLatin1StringView("article"), QLatin1StringView("main") }) {
        if (const auto region = firstElement(text, tag)) {
            if (hasMoreWordsThan(*region, 34)) {
                return region->toString();
            }
        }
    }
    if (const auto body = firstElement(text, QLatin1StringView("body"))) {
        return body->toString();
    }
    return html;
}

QList<ReadingContentBlock> ArticleExtractorEngine::extractBlocks(const QString& html, const QUrl& baseURL)
{
    static const ImageURLFilter webImages = [](const QString& url) { return isAllowedImageURL(url); };
    return extractBlocks(html, baseURL, webImages);
}

QList<ReadingContentBlock> ArticleExtractorEngine::extractBlocks(const QString& html, const QUrl& baseURL,
                                                                 const ImageURLFilter& keepImage)
{
    // One working copy, cleaned in place stage by stage.
    QString cleaned = html;
    removeComments(cleaned);
    removeNoiseTags(cleaned);
    removeNoiseContainers(cleaned);
    BlockCollector collector(baseURL, keepImage);
    collectBlocks(cleaned, collector);
    if (collector.isEmpty()) {
        collectFallbackLines(cleaned, collector);
    }
    return collector.take();
}
