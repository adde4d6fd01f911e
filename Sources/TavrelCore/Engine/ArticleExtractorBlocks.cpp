// Article extraction: region choice, noise removal, block extraction and the line fallback.
//
// Removal loops keep their historical bounds (200 removals per noise tag, 40 noise
// containers per call, and 40 more containers named as clutter), but each stage scans the text a fixed number of times: element ends
// come from a TagTokenIndex instead of a fresh walk after every removal, and "first closing
// tag after here" from sorted position lists. Work is linear in the page size.

#include "ArticleExtractorEngine.h"
#include "ArticleExtractorInternal.h"
#include "HTMLScanner.h"
#include "PlimTextUtils.h"

#include <QSet>

#include <algorithm>
#include <array>
#include <string>
#include <unordered_set>

using namespace HTMLScanner;
using namespace ArticleExtractorInternal;

namespace {

// Script and style are not here: they are cut as raw text first (see extractWebBlocks), so
// what looks like a tag inside a script's strings never counts.
constexpr QLatin1StringView noiseTags[] = {
    QLatin1StringView("noscript"), QLatin1StringView("template"), QLatin1StringView("svg"),  QLatin1StringView("iframe"),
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
constexpr qint64 minRegionWords = 34; // an article region holds more words than this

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

} // namespace

void ArticleExtractorInternal::removeComments(QString& html)
{
    const QStringView text(html);
    addScanWork(text.size());
    std::vector<std::pair<qsizetype, qsizetype>> ranges;
    qsizetype at = indexOfLiteral(text, QLatin1StringView("<!--"));
    while (at >= 0) {
        const qsizetype close = indexOfLiteral(text, QLatin1StringView("-->"), at + 4);
        if (close < 0) {
            break; // no later comment can close either
        }
        ranges.emplace_back(at, close + 3);
        at = indexOfLiteral(text, QLatin1StringView("<!--"), close + 3);
    }
    removeRangesInPlace(html, ranges);
}

namespace {

// Removes, up to 200 times, the first element of `tag` (opening tag through its balanced
// closing tag; the opening tag alone when it has none).
void removeNoiseTag(QString& html, QLatin1StringView tag)
{
    const QStringView text(html);
    NextCharFinder nextGreater(text, u'>');
    std::optional<TagTokenIndex> index;
    std::vector<std::pair<qsizetype, qsizetype>> ranges;
    qsizetype at = nextTagOpen(text, 0);
    while (at >= 0 && ranges.size() < std::size_t(maxRemovalsPerNoiseTag)) {
        const auto opening = at + 1 < text.size() && fold(text[at + 1].unicode()) == char16_t(tag[0].unicode())
            ? matchTagAt(text, at, tag, false, nextGreater)
            : std::nullopt;
        if (!opening) {
            at = nextTagOpen(text, at + 1);
            continue;
        }
        if (!index) {
            index.emplace(text, tag);
        }
        const auto end = index->balancedEnd(at);
        const qsizetype removedEnd = end ? *end : opening->end;
        ranges.emplace_back(at, removedEnd);
        at = nextTagOpen(text, removedEnd);
    }
    removeRangesInPlace(html, ranges);
}

void removeNoiseTags(QString& html)
{
    for (const QLatin1StringView tag : noiseTags) {
        removeNoiseTag(html, tag);
    }
}

} // namespace

// The hidden attribute's "until-found" is opened by the browser's find-in-page: it shows.
bool ArticleExtractorInternal::isHiddenElement(const std::string& name, QStringView attributes,
                                               bool ariaHiddenAnywhere)
{
    if (!containsIgnoringCase(attributes, QLatin1StringView("hidden"), QLatin1StringView("display"))) {
        return false;
    }
    const bool container = ariaHiddenAnywhere || name == "div" || name == "section";
    bool hidden = false;
    forEachAttribute(attributes, [&](QStringView attribute, QStringView value, bool) {
        if (attribute.compare(QLatin1StringView("hidden"), Qt::CaseInsensitive) == 0) {
            hidden = value.trimmed().compare(QLatin1StringView("until-found"), Qt::CaseInsensitive) != 0;
        } else if (attribute.compare(QLatin1StringView("style"), Qt::CaseInsensitive) == 0) {
            QString declarations = value.toString().toLower();
            declarations.removeIf([](QChar c) { return isSpace(c.unicode()); });
            hidden = declarations.contains(QLatin1StringView("display:none"))
                || declarations.contains(QLatin1StringView("visibility:hidden"));
        } else if (container && attribute.compare(QLatin1StringView("aria-hidden"), Qt::CaseInsensitive) == 0) {
            hidden = value.trimmed().compare(QLatin1StringView("true"), Qt::CaseInsensitive) == 0;
        }
        return !hidden;
    });
    return hidden;
}

bool ArticleExtractorInternal::isVoidElement(const std::string& name)
{
    static constexpr const char* voids[] = { "area", "base", "br", "col", "embed", "hr", "img",
                                             "input", "link", "meta", "source", "track", "wbr" };
    return std::any_of(std::begin(voids), std::end(voids), [&](const char* v) { return name == v; });
}

namespace {

// Removes hidden elements whole (opening tag through the balanced end of its name); an
// unclosed one, or an empty element such as an image, loses its tag only. One that wraps
// essentially the whole text (four fifths of its words or more) stays: that is the page
// itself, hidden until a script shows it. A hidden teaser or summary beside the visible
// story goes, however long it is.
void removeHiddenElements(QString& html)
{
    const QStringView text(html);
    // Most pages hide nothing: look at the attribute texts first, the tags' contents not.
    bool marked = false;
    NextCharFinder nextGreater(text, u'>');
    for (qsizetype at = nextTagOpen(text, 0); at >= 0 && !marked;) {
        const auto tag = anyTagAt(text, at, nextGreater);
        if (!tag) {
            at = nextTagOpen(text, at + 1);
            continue;
        }
        marked = tag->kind != TagKind::close
            && containsIgnoringCase(text.sliced(tag->nameEnd, tag->end - tag->nameEnd), QLatin1StringView("hidden"),
                                    QLatin1StringView("display"));
        at = nextTagOpen(text, tag->end);
    }
    if (!marked) {
        return;
    }
    const ElementIndex index(text);
    std::optional<WordIndex> words;
    std::vector<std::pair<qsizetype, qsizetype>> ranges;
    qsizetype removedUntil = 0;
    for (const ElementIndex::Tag& tag : index.tags()) {
        if (tag.start < removedUntil || tag.kind == TagKind::close) {
            continue;
        }
        const std::string& name = index.name(tag);
        if (!isHiddenElement(name, index.attributes(tag), false)) {
            continue;
        }
        const auto end = isVoidElement(name) ? std::nullopt : index.elementEnd(tag);
        if (end) {
            if (!words) {
                words.emplace(text);
            }
            if (words->wordsIn(tag.start, *end) * 5 >= words->total() * 4 && words->total() > 0) {
                continue;
            }
        }
        removedUntil = end.value_or(tag.end);
        ranges.emplace_back(tag.start, removedUntil);
    }
    removeRangesInPlace(html, ranges);
}

// Noise words that name an overlay drawn over the page (consent walls, pop-ups); never
// the name of a wrapper of the article.
constexpr QLatin1StringView overlayWords[] = {
    QLatin1StringView("cookie"),          QLatin1StringView("consent"),       QLatin1StringView("gdpr"),
    QLatin1StringView("subscribe-modal"), QLatin1StringView("paywall-modal"), QLatin1StringView("popup"),
};

// Parts of class and id names (between '-', '_' and white space) that name page furniture
// rather than the article: comments, sharing, related stories, advertising, keyword lists,
// navigation, and widgets that show pictures or video one at a time.
constexpr QLatin1StringView clutterParts[] = {
    QLatin1StringView("comment"),   QLatin1StringView("comments"),  QLatin1StringView("commentlist"),
    QLatin1StringView("disqus"),    QLatin1StringView("share"),     QLatin1StringView("sharing"),
    QLatin1StringView("sharebar"),  QLatin1StringView("social"),    QLatin1StringView("recommended"),
    QLatin1StringView("trending"),  QLatin1StringView("popular"),   QLatin1StringView("mostread"),
    QLatin1StringView("outbrain"),  QLatin1StringView("taboola"),   QLatin1StringView("ad"),
    QLatin1StringView("ads"),       QLatin1StringView("advert"),    QLatin1StringView("promo"),
    QLatin1StringView("sponsor"),   QLatin1StringView("subscribe"), QLatin1StringView("signup"),
    QLatin1StringView("tags"),      QLatin1StringView("nav"),       QLatin1StringView("navbar"),
    QLatin1StringView("menu"),      QLatin1StringView("slideshow"), QLatin1StringView("gallery"),
    QLatin1StringView("carousel"),  QLatin1StringView("slider"),    QLatin1StringView("lightbox"),
    QLatin1StringView("player"),    QLatin1StringView("videoplayer"),
};
// Parts that mark clutter at their start ("relatedstories", "related").
constexpr QLatin1StringView clutterPartPrefixes[] = { QLatin1StringView("related") };
// Whole class names or ids of the site's own header and footer.
constexpr QLatin1StringView clutterNames[] = {
    QLatin1StringView("header"), QLatin1StringView("site-header"), QLatin1StringView("masthead"),
    QLatin1StringView("footer"), QLatin1StringView("site-footer"),
};

// Whether a lower-case class and id text names clutter by one of its names or name parts.
bool hasClutterToken(QStringView classAndId)
{
    const auto isPart = [](QStringView part) {
        for (const QLatin1StringView word : clutterParts) {
            if (part == word) {
                return true;
            }
        }
        for (const QLatin1StringView prefix : clutterPartPrefixes) {
            if (part.startsWith(prefix)) {
                return true;
            }
        }
        return false;
    };
    const qsizetype size = classAndId.size();
    qsizetype nameStart = 0;
    qsizetype partStart = 0;
    for (qsizetype i = 0; i <= size; ++i) {
        const bool nameEnds = i == size || isSpace(classAndId[i].unicode());
        if (!nameEnds && classAndId[i] != u'-' && classAndId[i] != u'_') {
            continue;
        }
        if (i > partStart && isPart(classAndId.sliced(partStart, i - partStart))) {
            return true;
        }
        partStart = i + 1;
        if (nameEnds) {
            const QStringView name = classAndId.sliced(nameStart, i - nameStart);
            for (const QLatin1StringView whole : clutterNames) {
                if (name == whole) {
                    return true;
                }
            }
            nameStart = i + 1;
        }
    }
    return false;
}

// How a division or section is marked as noise: by its role or an overlay word (always
// removed), or only by another noise word in its class or id, which a layout wrapper such
// as "two-col-sidebar-right" may hold too, or only by a clutter part of a class or id name
// ("comment-wrapper"), which goes as a class noise word does.
enum class NoiseMark { none, always, byClassOrId, byNamePart };

NoiseMark noiseMark(QStringView attributes)
{
    const QString lower = attributes.toString().toLower();
    const QString className = ArticleExtractorEngine::extractAttribute(QStringLiteral("class"), lower).value_or(QString());
    const QString id = ArticleExtractorEngine::extractAttribute(QStringLiteral("id"), lower).value_or(QString());
    const QString role = ArticleExtractorEngine::extractAttribute(QStringLiteral("role"), lower).value_or(QString());
    for (const QLatin1StringView noiseRole : noiseRoles) {
        if (role == noiseRole) {
            return NoiseMark::always;
        }
    }
    const QString classAndId = className + QLatin1Char(' ') + id;
    for (const QLatin1StringView word : noiseContainerWords) {
        if (role.contains(word)) {
            return NoiseMark::always;
        }
    }
    for (const QLatin1StringView word : overlayWords) {
        if (classAndId.contains(word)) {
            return NoiseMark::always;
        }
    }
    for (const QLatin1StringView word : noiseContainerWords) {
        if (classAndId.contains(word)) {
            return NoiseMark::byClassOrId;
        }
    }
    return hasClutterToken(classAndId) ? NoiseMark::byNamePart : NoiseMark::none;
}

// Whether the small element [begin, end) plainly holds no more words than the text right
// after it, which settles "at most half of the words" without counting the whole page.
// Bounded work; false (count properly) for large elements or when `counted` already.
bool clearlyMinor(QStringView text, qsizetype begin, qsizetype end, bool counted)
{
    static constexpr qsizetype window = 4096;
    if (counted || end - begin > window) {
        return false;
    }
    const qsizetype held = WordIndex(text.sliced(begin, end - begin)).total();
    qsizetype afterEnd = std::min(text.size(), end + window);
    if (afterEnd < text.size()) {
        afterEnd = text.lastIndexOf(QLatin1Char('>'), afterEnd - 1) + 1; // end on a tag boundary
    }
    return afterEnd > end && WordIndex(text.sliced(end, afterEnd - end)).total() >= held;
}

// Removes divisions and sections marked as advertising, consent, navigation and the like
// (given their closing tag), at most 40 in all, and at most 40 more marked only by a
// clutter part of a name (so that a page of many comments keeps the budget of the
// banners and sidebars after them). A container without a closing tag stays, and
// so does one marked only by a layout noise word in its class or id that holds more than
// half of the words of the text: that is the wrapper of the article, whatever its layout
// class says.
//
// One forward scan does the work. Removing a container can give an earlier noise container
// that had no closing tag one (the removed part may hold its name's unclosed opening tag),
// so after such a removal the scan resumes at the first of those earlier containers; every
// restart follows a removal, so there are at most 80 of them.
void removeNoiseContainers(QString& html)
{
    static constexpr QLatin1StringView names[] = { QLatin1StringView("div"), QLatin1StringView("section") };
    int removals = 0;     // by noise words and roles
    int partRemovals = 0; // by clutter parts of names
    qsizetype resumeAt = 0;
    for (;;) {
        const QStringView text(html);
        NextCharFinder nextGreater(text, u'>');
        std::array<std::optional<TagTokenIndex>, 2> indexes;
        std::optional<WordIndex> words;
        std::vector<std::pair<qsizetype, qsizetype>> ranges;
        qsizetype firstUnclosedNoise = npos;
        bool restart = false;
        int removalsInPass = 0;
        int partRemovalsInPass = 0;

        qsizetype at = nextTagOpen(text, resumeAt);
        while (at >= 0
               && (removals + removalsInPass < maxNoiseContainerRemovals
                   || partRemovals + partRemovalsInPass < maxNoiseContainerRemovals)) {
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
                at = nextTagOpen(text, at + 1);
                continue;
            }
            const qsizetype greater = nextGreater.next(nameEnd);
            if (greater == npos) {
                break; // no later container can close its tag either
            }
            const qsizetype matchEnd = greater + 1;
            NoiseMark mark = noiseMark(text.sliced(nameEnd, greater - nameEnd));
            const bool byPart = mark == NoiseMark::byNamePart;
            if ((byPart ? partRemovals + partRemovalsInPass : removals + removalsInPass) >= maxNoiseContainerRemovals) {
                mark = NoiseMark::none; // this kind of removal has used its budget
            }
            if (mark != NoiseMark::none) {
                if (!indexes[which]) {
                    indexes[which].emplace(text, names[which]);
                }
                const auto end = indexes[which]->balancedEnd(at);
                if (end && mark != NoiseMark::always && !clearlyMinor(text, at, *end, words.has_value())) {
                    if (!words) {
                        words.emplace(text);
                    }
                    if (words->wordsIn(at, *end) * 2 > words->total()) {
                        at = nextTagOpen(text, matchEnd); // the article's wrapper: look inside it
                        continue;
                    }
                }
                if (end) {
                    ranges.emplace_back(at, *end);
                    ++(byPart ? partRemovalsInPass : removalsInPass);
                    if (firstUnclosedNoise != npos) {
                        restart = true;
                        break;
                    }
                    at = nextTagOpen(text, *end);
                    continue;
                }
                if (firstUnclosedNoise == npos) {
                    firstUnclosedNoise = at;
                }
            }
            at = nextTagOpen(text, matchEnd);
        }

        removals += removalsInPass;
        partRemovals += partRemovalsInPass;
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
        if (!restart
            || (removals >= maxNoiseContainerRemovals && partRemovals >= maxNoiseContainerRemovals)) {
            return;
        }
    }
}

// Whether a link tag's attribute text points to another page: it has an href, and that
// is not a fragment of this page ("#section-2").
bool linksElsewhere(QStringView attributes)
{
    const auto href = ArticleExtractorEngine::extractAttribute(QStringLiteral("href"), attributes);
    return href && !href->trimmed().startsWith(u'#');
}

// Whether a link tag's attribute text points to another page than `baseURL`: an href that
// is neither a fragment ("#part-2") nor the page's own address with one (a live report
// linking to its own entries). Without a base, any href but a fragment.
bool linksToAnotherPage(QStringView attributes, const QUrl& baseURL)
{
    const auto href = ArticleExtractorEngine::extractAttribute(QStringLiteral("href"), attributes);
    if (!href) {
        return false;
    }
    const QString target = ArticleExtractorEngine::decodeHTMLEntities(*href).trimmed();
    if (target.isEmpty() || target.startsWith(u'#')) {
        return false;
    }
    if (baseURL.isEmpty() || !baseURL.isValid()) {
        return true;
    }
    const QUrl resolved = baseURL.resolved(QUrl(target));
    return resolved.adjusted(QUrl::RemoveFragment) != baseURL.adjusted(QUrl::RemoveFragment);
}

// Words of a list, of its links to other pages, and its items.
struct ListMeasure {
    qint64 words = 0;
    qint64 linkWords = 0;
    int items = 0;
};

// Walks an HTML piece in order: `onText(part)` for each piece of text between tags, and
// `onTag(tag, nameStart)` for each tag, which returns false to stop the walk. Returns
// whether the walk went to the end.
template <typename OnText, typename OnTag>
bool walkTextAndTags(QStringView html, OnText&& onText, OnTag&& onTag)
{
    NextCharFinder nextGreater(html, u'>');
    qsizetype copied = 0;
    for (qsizetype at = nextTagOpen(html, 0); at >= 0;) {
        const auto tag = anyTagAt(html, at, nextGreater);
        if (!tag) {
            at = nextTagOpen(html, at + 1);
            continue;
        }
        onText(html.sliced(copied, at - copied));
        copied = tag->end;
        if (!onTag(*tag, at + (tag->kind == TagKind::close ? 2 : 1))) {
            return false;
        }
        at = nextTagOpen(html, tag->end);
    }
    onText(html.sliced(copied));
    return true;
}

// Whether a tag whose name starts at `nameStart` is a link (`a`).
bool isLinkTag(QStringView html, const TagMatch& tag, qsizetype nameStart)
{
    return tag.nameEnd - nameStart == 1 && fold(html[nameStart].unicode()) == u'a';
}

// The attribute text of a tag: between its name and its '>'.
QStringView attributesOf(QStringView html, const TagMatch& tag)
{
    return html.sliced(tag.nameEnd, tag.end - 1 - tag.nameEnd);
}

ListMeasure measureList(QStringView list)
{
    ListMeasure measure;
    QString all;
    QString linked;
    int linkDepth = 0;
    const auto append = [&](QStringView part) {
        all.append(part);
        all.append(u' ');
        if (linkDepth > 0) {
            linked.append(part);
            linked.append(u' ');
        }
    };
    walkTextAndTags(list, append, [&](const TagMatch& tag, qsizetype nameStart) {
        if (isLinkTag(list, tag, nameStart)) {
            if (tag.kind == TagKind::open && linksElsewhere(attributesOf(list, tag))) {
                ++linkDepth;
            } else if (tag.kind == TagKind::close && linkDepth > 0) {
                --linkDepth;
            }
        } else if (tag.nameEnd - nameStart == 2 && tag.kind == TagKind::open
                   && matchesNameAt(list, nameStart, QLatin1StringView("li"))) {
            ++measure.items;
        }
        return true;
    });
    measure.words = ArticleExtractorEngine::countWords(ArticleExtractorEngine::decodeHTMLEntities(all));
    measure.linkWords = ArticleExtractorEngine::countWords(ArticleExtractorEngine::decodeHTMLEntities(linked));
    return measure;
}

// Where the paragraphs of the text's body are: the end of the first and the start of the
// last paragraph element holding at least eight words.
struct ParagraphSpan {
    qsizetype firstEnd = npos;
    qsizetype lastStart = npos;
};

ParagraphSpan bodyParagraphSpan(QStringView text, const WordIndex& words)
{
    static constexpr qsizetype minWords = 8;
    NextCharFinder nextGreater(text, u'>');
    ParagraphSpan span;
    qsizetype closeSearch = 0;
    qsizetype close = npos;
    for (qsizetype at = nextTagOpen(text, 0); at >= 0;) {
        const auto opening = at + 1 < text.size() && fold(text[at + 1].unicode()) == u'p'
            ? matchTagAt(text, at, QLatin1StringView("p"), false, nextGreater)
            : std::nullopt;
        if (!opening) {
            at = nextTagOpen(text, at + 1);
            continue;
        }
        if (close == npos || close < opening->end) {
            closeSearch = std::max(closeSearch, opening->end);
            close = text.indexOf(QLatin1StringView("</p>"), closeSearch, Qt::CaseInsensitive);
            addScanWork((close < 0 ? text.size() : close) - closeSearch);
            if (close < 0) {
                break;
            }
            closeSearch = close;
        }
        if (words.wordsIn(opening->end, close) >= minWords) {
            if (span.firstEnd == npos) {
                span.firstEnd = close + 4;
            }
            span.lastStart = at;
        }
        at = nextTagOpen(text, close + 4);
    }
    return span;
}

// Removes lists that are nearly all links to other pages (share bars, "read next"
// headlines, keyword lists): at least three items, three quarters of the words or more in
// such links, less than half of the text's words, and not standing among the body's
// paragraphs, where a list of links is part of the article (a list of references or
// further reading). Lists of links within the page (a table of contents) are no such lists.
void removeLinkLists(QString& html)
{
    static constexpr QLatin1StringView names[] = { QLatin1StringView("ul"), QLatin1StringView("ol") };
    static constexpr int minItems = 3;
    const QStringView text(html);
    NextCharFinder nextGreater(text, u'>');
    std::array<std::optional<TagTokenIndex>, 2> indexes;
    std::optional<WordIndex> words;
    ParagraphSpan paragraphs;
    std::vector<std::pair<qsizetype, qsizetype>> ranges;
    for (qsizetype at = nextTagOpen(text, 0); at >= 0;) {
        int which = -1;
        std::optional<TagMatch> opening;
        if (at + 1 < text.size() && fold(text[at + 1].unicode()) == u'u') {
            opening = matchTagAt(text, at, names[0], false, nextGreater);
            which = 0;
        } else if (at + 1 < text.size() && fold(text[at + 1].unicode()) == u'o') {
            opening = matchTagAt(text, at, names[1], false, nextGreater);
            which = 1;
        }
        if (!opening || opening->kind != TagKind::open) {
            at = nextTagOpen(text, at + 1);
            continue;
        }
        if (!indexes[which]) {
            indexes[which].emplace(text, names[which]);
        }
        const auto end = indexes[which]->balancedEnd(at);
        if (!end) {
            at = nextTagOpen(text, opening->end);
            continue;
        }
        const ListMeasure list = measureList(text.sliced(opening->end, *end - opening->end));
        if (list.items >= minItems && list.words > 0 && list.linkWords * 4 >= list.words * 3) {
            if (!words) {
                words.emplace(text);
                paragraphs = bodyParagraphSpan(text, *words);
            }
            const bool amongParagraphs = paragraphs.firstEnd != npos && paragraphs.firstEnd <= at
                && paragraphs.lastStart >= *end;
            if (!amongParagraphs && list.words * 2 < words->total()) {
                ranges.emplace_back(at, *end);
            }
        }
        at = nextTagOpen(text, *end);
    }
    removeRangesInPlace(html, ranges);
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

// Alt text that is no caption for a reader: a file name or address (what a publishing tool
// fills in by itself), or the TeX source of a formula drawn as a picture.
bool isMachineAltText(const QString& alt, const QString& source)
{
    static constexpr QLatin1StringView pictureSuffixes[] = {
        QLatin1StringView(".jpg"), QLatin1StringView(".jpeg"), QLatin1StringView(".png"), QLatin1StringView(".gif"),
        QLatin1StringView(".webp"), QLatin1StringView(".svg"), QLatin1StringView(".bmp"), QLatin1StringView(".tif"),
        QLatin1StringView(".tiff"), QLatin1StringView(".avif"), QLatin1StringView(".heic"),
    };
    const bool oneToken = std::none_of(alt.begin(), alt.end(), [](QChar c) { return isSpace(c.unicode()); });
    if (oneToken) {
        for (const QLatin1StringView suffix : pictureSuffixes) {
            if (alt.endsWith(suffix, Qt::CaseInsensitive) && alt.size() > suffix.size()) {
                return true;
            }
        }
        if (alt.startsWith(QLatin1StringView("http://"), Qt::CaseInsensitive)
            || alt.startsWith(QLatin1StringView("https://"), Qt::CaseInsensitive)) {
            return true;
        }
    }
    // The last part of the image's own address ("IMG_2041" for ".../IMG_2041.JPG?w=800").
    QStringView path(source);
    path = path.first(std::min({ path.size(), path.indexOf(u'?') < 0 ? path.size() : path.indexOf(u'?'),
                                 path.indexOf(u'#') < 0 ? path.size() : path.indexOf(u'#') }));
    const QStringView fileName = path.sliced(path.lastIndexOf(u'/') + 1);
    const qsizetype dot = fileName.lastIndexOf(u'.');
    const QStringView stem = dot > 0 ? fileName.first(dot) : fileName;
    const bool stemLooksMade = std::any_of(stem.begin(), stem.end(), [](QChar c) {
        return c.isDigit() || c == u'-' || c == u'_';
    });
    if (!stem.isEmpty()
        && (alt.compare(fileName, Qt::CaseInsensitive) == 0 || (stemLooksMade && alt.compare(stem, Qt::CaseInsensitive) == 0))) {
        return true;
    }
    // TeX: a control word ("\frac", "\displaystyle") beside braces, '^' or '_'.
    bool controlWord = false;
    bool texMark = false;
    for (qsizetype i = 0; i < alt.size(); ++i) {
        const char16_t c = alt[i].unicode();
        if (c == u'\\' && i + 1 < alt.size() && alt[i + 1].isLetter()) {
            controlWord = true;
        } else if (c == u'{' || c == u'}' || c == u'^' || c == u'_') {
            texMark = true;
        }
    }
    return controlWord && texMark;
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
    addScanWork(text.size());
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

constexpr qint64 maxStoryLinkWords = 20; // a pointer to another story has fewer words

// Whether `text` has fewer than `limit` words (counted as countWords does), reading no
// further than the word that reaches the limit.
bool hasFewerWordsThan(QStringView text, qint64 limit)
{
    WordCounter counter;
    qint64 count = 0;
    for (qsizetype i = 0; i < text.size();) {
        qsizetype length = 1;
        if (counter.startsWord(wordClassAt(text, i, length)) && ++count >= limit) {
            return false;
        }
        i += length;
    }
    return true;
}

// A paragraph that only points to another story: fewer than 20 words, one link to another
// page and nothing else but a short label before it ("READ MORE: <a>...</a>",
// "Related: <a>...</a>"). A sentence with a link in it is text of the story.
bool isLinkToAnotherStory(QStringView inner, const QUrl& baseURL)
{
    static constexpr qint64 maxWords = maxStoryLinkWords; // fewer than this
    static constexpr qint64 maxLabelWords = 3; // and ending with a separator such as ':'
    QString before;
    QString linked;
    QString after;
    int links = 0;
    int depth = 0;
    const auto append = [&](QStringView part) {
        QString& target = depth > 0 ? linked : (links == 0 ? before : after);
        target.append(part);
        target.append(u' '); // a tag ends a word
    };
    const bool oneLink = walkTextAndTags(inner, append, [&](const TagMatch& tag, qsizetype nameStart) {
        if (isLinkTag(inner, tag, nameStart)) {
            if (tag.kind == TagKind::open) {
                if (depth == 0 && (++links > 1 || !linksToAnotherPage(attributesOf(inner, tag), baseURL))) {
                    return false;
                }
                ++depth;
            } else if (tag.kind == TagKind::close && depth > 0) {
                --depth;
            }
        }
        return true;
    });
    if (!oneLink || links != 1) {
        return false;
    }
    const auto wordsOf = [](const QString& html) {
        return ArticleExtractorEngine::countWords(ArticleExtractorEngine::decodeHTMLEntities(html));
    };
    const qint64 linkWords = wordsOf(linked);
    const qint64 labelWords = wordsOf(before);
    if (linkWords == 0 || wordsOf(after) > 0 || linkWords + labelWords >= maxWords) {
        return false;
    }
    if (labelWords == 0) {
        return true;
    }
    const QString label = ArticleExtractorEngine::cleanWhitespace(ArticleExtractorEngine::decodeHTMLEntities(before));
    static constexpr char16_t separators[] = { u':', u'|', u'\u00BB', u'\u203A', u'\u2013', u'\u2014' };
    return labelWords <= maxLabelWords && !label.isEmpty()
        && std::find(std::begin(separators), std::end(separators), label.back().unicode()) != std::end(separators);
}

// Whether a class or id value names a picture's caption or credit: a name part (between
// white space, '-' and '_') ending in "caption" or "credit" ("wp-caption-text",
// "image-credit", "photoCaption").
bool namesCaption(QStringView value)
{
    static constexpr QLatin1StringView endings[] = {
        QLatin1StringView("caption"), QLatin1StringView("captions"), QLatin1StringView("credit"), QLatin1StringView("credits"),
    };
    qsizetype partStart = 0;
    for (qsizetype i = 0; i <= value.size(); ++i) {
        if (i < value.size() && !isSpace(value[i].unicode()) && value[i] != u'-' && value[i] != u'_') {
            continue;
        }
        const QStringView part = value.sliced(partStart, i - partStart);
        for (const QLatin1StringView ending : endings) {
            if (part.endsWith(ending, Qt::CaseInsensitive)) {
                return true;
            }
        }
        partStart = i + 1;
    }
    return false;
}

// Whether a tag's attribute text marks a caption or credit by its class or id.
bool marksCaption(QStringView attributes)
{
    if (!containsIgnoringCase(attributes, QLatin1StringView("caption"), QLatin1StringView("credit"))) {
        return false;
    }
    bool marked = false;
    forEachAttribute(attributes, [&](QStringView name, QStringView value, bool) {
        if (name.compare(QLatin1StringView("class"), Qt::CaseInsensitive) == 0
            || name.compare(QLatin1StringView("id"), Qt::CaseInsensitive) == 0) {
            marked = namesCaption(value);
        }
        return !marked;
    });
    return marked;
}

class BlockCollector {
public:
    // `dropStoryLinks`: a saved page's paragraphs that only point to another story go.
    BlockCollector(const QUrl& baseURL, const ArticleExtractorEngine::ImageURLFilter& keepImage, bool dropStoryLinks = false)
        : m_baseURL(baseURL)
        , m_keepImage(keepImage)
        , m_dropStoryLinks(dropStoryLinks)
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
            if (m_dropStoryLinks
                && (indexOfLiteral(innerHTML, QLatin1StringView("<a")) >= 0 || indexOfLiteral(innerHTML, QLatin1StringView("<A")) >= 0)
                && hasFewerWordsThan(text, maxStoryLinkWords) && isLinkToAnotherStory(innerHTML, m_baseURL)) {
                break;
            }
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

    // A repeated paragraph is dropped, unless it is a refrain long enough to be meant.
    void addParagraph(const QString& text)
    {
        if (text.isEmpty() || isBoilerplateSnippet(text)) {
            return;
        }
        if (isNewKey(QStringLiteral("p:") + text) || ArticleExtractorEngine::countWords(text) >= minRefrainWords) {
            m_blocks.append(ReadingContentBlock::paragraph(QUuid::createUuid(), text));
        }
    }

    // A run of text found between the blocks, kept aside until all blocks are known. It
    // goes before the block at `insertBefore` (the blocks made so far when the run began).
    void addLooseText(QString text, qint64 words, qsizetype insertBefore)
    {
        m_looseWords += words;
        m_loose.push_back({ std::min(insertBefore, m_blocks.size()), std::move(text) });
    }

    qsizetype blockCount() const { return m_blocks.size(); }

    // The loose runs join the blocks as paragraphs, in document order, when they hold at
    // least half as many words as the blocks: then they are part of the article, not a
    // caption or a byline here and there.
    void mergeLooseText()
    {
        if (m_loose.empty()) {
            return;
        }
        qint64 blockWords = 0;
        for (const ReadingContentBlock& block : m_blocks) {
            blockWords += ArticleExtractorEngine::countWords(block.text);
            if (m_looseWords * 2 < blockWords) {
                m_loose.clear();
                return;
            }
        }
        QList<ReadingContentBlock> blocks = std::move(m_blocks);
        m_blocks = {};
        m_blocks.reserve(blocks.size() + qsizetype(m_loose.size()));
        qsizetype next = 0;
        for (LooseText& loose : m_loose) {
            while (next < loose.insertBefore) {
                m_blocks.append(std::move(blocks[next++]));
            }
            addParagraph(loose.text);
        }
        while (next < blocks.size()) {
            m_blocks.append(std::move(blocks[next++]));
        }
        m_loose.clear();
    }

    // An image; inside a figure with a caption, `figureCaption` is that caption. When the
    // caption is the image's caption its text is not shown again (`captionShownAsText`
    // false); otherwise alt text repeating it is no caption. Returns whether a block was made.
    bool addImage(QStringView attributes, const QString& figureCaption = {}, bool captionShownAsText = false)
    {
        // Only addresses the reader can load safely are kept (no file:, javascript:, ...).
        auto image = imageReference(attributes, ImageTag::webImage, m_baseURL, m_keepImage);
        if (image && !figureCaption.isEmpty()) {
            if (!captionShownAsText) {
                image->caption = figureCaption;
            } else if (image->caption && image->caption->compare(figureCaption, Qt::CaseInsensitive) == 0) {
                image->caption.reset();
            }
        }
        if (image && isNewKey(QStringLiteral("img:") + image->url)) {
            // A caption written just before the image, outside a figure, is its caption.
            bool captionedByElement = !figureCaption.isEmpty() && !captionShownAsText;
            if (!m_pendingCaption.isEmpty() && m_pendingCaptionAt == m_blocks.size()) {
                image->caption = captionedByElement ? *image->caption + u' ' + m_pendingCaption : m_pendingCaption;
                captionedByElement = true;
            }
            m_pendingCaption.clear();
            m_blocks.append(ReadingContentBlock::image(QUuid::createUuid(), image->url, std::move(image->caption)));
            m_captionableImage = m_blocks.size() - 1;
            m_imageCaptionedByElement = captionedByElement;
            return true;
        }
        return false;
    }

    // The text of a caption or credit written outside a figure (a division or span named
    // as one): never text of the story, but the caption of the image right before it, added
    // to a caption it has from its figure or an earlier caption and replacing alt text, or
    // else of an image that comes right after it.
    void addCaption(const QString& text)
    {
        if (text.isEmpty()) {
            return;
        }
        if (m_captionableImage >= 0 && m_captionableImage == m_blocks.size() - 1) {
            std::optional<QString>& caption = m_blocks[m_captionableImage].caption;
            caption = m_imageCaptionedByElement && caption ? *caption + u' ' + text : text;
            m_imageCaptionedByElement = true;
            return;
        }
        if (m_pendingCaptionAt != m_blocks.size()) {
            m_pendingCaption.clear();
        }
        m_pendingCaption = m_pendingCaption.isEmpty() ? text : m_pendingCaption + u' ' + text;
        m_pendingCaptionAt = m_blocks.size();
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

    struct LooseText {
        qsizetype insertBefore; // index in m_blocks
        QString text;
    };

    static constexpr qint64 minRefrainWords = 20;

    QUrl m_baseURL;
    const ArticleExtractorEngine::ImageURLFilter& m_keepImage;
    bool m_dropStoryLinks = false;
    qsizetype m_captionableImage = -1;     // the image block a caption after it belongs to
    bool m_imageCaptionedByElement = false; // its caption is a figure's or caption's, not alt text
    QString m_pendingCaption;              // a caption waiting for the image after it
    qsizetype m_pendingCaptionAt = -1;     // the block count when it was read
    QSet<QString> m_keys;
    QList<ReadingContentBlock> m_blocks;
    std::vector<LooseText> m_loose;
    qint64 m_looseWords = 0;
};

// Elements that start a new run of loose text (and <br>); other tags vanish from the text
// without a break, and table cells leave a space, so that a table row becomes one run.
bool breaksLooseText(const std::string& name)
{
    static const std::unordered_set<std::string> names = {
        "address", "article", "aside", "audio", "blockquote", "body", "br", "canvas", "caption", "center",
        "dd", "details", "dialog", "dir", "div", "dl", "dt", "embed", "fieldset", "figcaption", "figure",
        "footer", "form", "h1", "h2", "h3", "h4", "h5", "h6", "header", "hgroup", "hr", "html", "iframe",
        "legend", "li", "main", "menu", "nav", "noscript", "object", "ol", "option", "p", "pre", "section",
        "select", "summary", "table", "tbody", "textarea", "tfoot", "thead", "tr", "ul", "video",
    };
    return names.contains(name);
}

// Text that reads like program code, markup or serialized data rather than prose: any
// brace, a '<' before an ASCII letter, '/' or '!' (a tag; a title quoted in angle brackets,
// as Korean and Chinese texts do, "<숲의 노래>", is prose), a bracketed list, more quotation
// marks than words, or semicolons and equals signs at more than one for every eight words.
bool looksLikeCodeOrData(QStringView text, qint64 words)
{
    qint64 marks = 0;
    qint64 quotes = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        switch (text[i].unicode()) {
        case u'<':
            if (i + 1 < text.size()) {
                const char16_t next = text[i + 1].unicode();
                if ((next >= u'a' && next <= u'z') || (next >= u'A' && next <= u'Z') || next == u'/' || next == u'!') {
                    return true;
                }
            }
            break;
        case u'{':
        case u'}':
            return true;
        case u';':
        case u'=':
            ++marks;
            break;
        case u'"':
            ++quotes;
            break;
        default:
            break;
        }
    }
    if (text.startsWith(u'[') && text.endsWith(u']')) {
        return true;
    }
    return quotes > words || (marks >= 2 && marks * 8 >= words);
}

// Reads the HTML that lies outside block matches into runs of text the way a reader sees
// it: block-level tags, and two line breaks in a row, end a run; one <br> starts a new line
// inside the run; table cells leave a space, so that a table row is one run; inline tags and
// images vanish without a break. Pieces of the HTML are fed in document order, so a run goes
// on across an inline image.
//
// Loose text between blocks is kept when a run reads like article text: at least five
// words, fewer than half of them inside links, and no look of code or data. In the
// fallback (no block at all) every run of at least four characters becomes a paragraph,
// and a blank line in the source text ends a run too.
class LooseTextReader {
public:
    enum class Mode { looseText, fallback };

    LooseTextReader(BlockCollector& collector, Mode mode) : m_collector(collector), m_mode(mode) { }

    void read(QStringView html)
    {
        if (html.isEmpty()) {
            return;
        }
        NextCharFinder nextGreater(html, u'>');
        qsizetype copied = 0;
        for (qsizetype at = nextTagOpen(html, 0); at >= 0;) {
            const auto tag = anyTagAt(html, at, nextGreater);
            qsizetype tagEnd = 0;
            if (tag) {
                tagEnd = tag->end;
            } else if (at + 1 < html.size() && html[at + 1] != u'>') {
                // Other markup ("<!doctype ...>", "<?xml ...?>") goes like a tag.
                const qsizetype greater = nextGreater.next(at + 1);
                if (greater == npos) {
                    break;
                }
                tagEnd = greater + 1;
            } else {
                at = nextTagOpen(html, at + 1);
                continue;
            }
            appendText(html.sliced(copied, at - copied));
            copied = tagEnd;
            if (tag) {
                handleTag(html, at, *tag);
            }
            at = nextTagOpen(html, tagEnd);
        }
        appendText(html.sliced(copied));
    }

    // Ends the current run (a block element follows).
    void endRun()
    {
        endLine();
        if (!m_lines.isEmpty()) {
            QString text = m_lines.join(QLatin1Char('\n'));
            const qint64 words = ArticleExtractorEngine::countWords(text);
            if (m_mode == Mode::fallback) {
                if (hasAtLeastCharacters(text, 4)) {
                    m_collector.addParagraph(text);
                }
            } else if (words >= minLooseWords && !looksLikeCodeOrData(text, words)
                       && ArticleExtractorEngine::countWords(m_linkText) * 2 < words) {
                m_collector.addLooseText(std::move(text), words, m_runStart);
            }
        }
        m_lines.clear();
        m_linkText.clear();
        m_afterBreak = false;
        m_runHasText = false;
    }

private:
    static constexpr qint64 minLooseWords = 5;

    void handleTag(QStringView html, qsizetype at, const TagMatch& tag)
    {
        m_name.clear();
        for (qsizetype i = at + (tag.kind == TagKind::close ? 2 : 1); i < tag.nameEnd; ++i) {
            m_name.push_back(char(fold(html[i].unicode())));
        }
        if (m_name == "a") {
            if (tag.kind == TagKind::open) {
                ++m_linkDepth;
            } else if (tag.kind == TagKind::close && m_linkDepth > 0) {
                --m_linkDepth;
            }
        } else if (m_name == "td" || m_name == "th") {
            m_line.append(u' ');
        } else if (m_name == "br") {
            lineBreak();
        } else if (breaksLooseText(m_name)) {
            endRun();
        }
    }

    // One <br> ends a line; a second with nothing but white space since ends the run.
    void lineBreak()
    {
        if (m_afterBreak) {
            endRun();
            return;
        }
        endLine();
        m_afterBreak = true;
    }

    void endLine()
    {
        if (m_line.isEmpty()) {
            return;
        }
        QString line = ArticleExtractorEngine::cleanWhitespace(ArticleExtractorEngine::decodeHTMLEntities(m_line));
        m_line.clear();
        if (!line.isEmpty()) {
            m_lines.append(std::move(line));
        }
    }

    void appendText(QStringView part)
    {
        if (part.isEmpty()) {
            return;
        }
        if (m_mode == Mode::fallback) {
            // A blank line of the source ends the run; the text on each side goes on.
            qsizetype lineBreaks = 0;
            qsizetype pieceStart = 0;
            for (qsizetype i = 0; i < part.size(); ++i) {
                const char16_t c = part[i].unicode();
                if (isLineBreak(c)) {
                    if (!(c == u'\n' && i > 0 && part[i - 1] == u'\r')) {
                        ++lineBreaks;
                    }
                } else if (!isSpace(c)) {
                    if (lineBreaks >= 2) {
                        appendPiece(part.sliced(pieceStart, i - pieceStart));
                        endRun();
                        pieceStart = i;
                    }
                    lineBreaks = 0;
                }
            }
            appendPiece(part.sliced(pieceStart));
            return;
        }
        appendPiece(part);
    }

    void appendPiece(QStringView part)
    {
        if (std::any_of(part.begin(), part.end(), [](QChar c) { return !isSpace(c.unicode()); })) {
            m_afterBreak = false;
            if (!m_runHasText) {
                m_runHasText = true;
                m_runStart = m_collector.blockCount();
            }
        }
        m_line.append(part);
        if (m_linkDepth > 0) {
            m_linkText.append(part);
            m_linkText.append(u' ');
        }
    }

    BlockCollector& m_collector;
    Mode m_mode;
    QStringList m_lines;  // finished lines of the run, cleaned
    QString m_line;       // the line being read, as written
    QString m_linkText;
    int m_linkDepth = 0;
    bool m_afterBreak = false; // a <br> ended the last line and no text followed yet
    bool m_runHasText = false;
    qsizetype m_runStart = 0; // blocks made before the run's first text
    std::string m_name;
};

// A figure around images: where its caption is, and its text.
struct FigureCaption {
    qsizetype figureEnd = npos;
    qsizetype captionStart = npos; // the <figcaption> tag
    qsizetype captionEnd = npos;   // one past its closing tag
    QString text;
    bool usedByImage = false;
    bool shownAsText = false;
};

// The caption of the figure whose opening tag ends at `openingEnd` and whose element ends
// at `figureEnd`: its first figcaption element, if closed within.
FigureCaption figureCaptionOf(QStringView text, qsizetype openingEnd, qsizetype figureEnd, NextCharFinder& nextGreater)
{
    FigureCaption figure;
    figure.figureEnd = figureEnd;
    const QStringView inside = text.sliced(openingEnd, figureEnd - openingEnd);
    addScanWork(inside.size());
    const qsizetype start = inside.indexOf(QLatin1StringView("<figcaption"), 0, Qt::CaseInsensitive);
    if (start < 0) {
        return figure;
    }
    const auto opening = matchTagAt(text, openingEnd + start, QLatin1StringView("figcaption"), false, nextGreater);
    if (!opening || opening->end > figureEnd) {
        return figure;
    }
    const qsizetype close = inside.indexOf(QLatin1StringView("</figcaption>"), opening->end - openingEnd, Qt::CaseInsensitive);
    if (close < 0) {
        return figure;
    }
    figure.captionStart = opening->start;
    figure.captionEnd = openingEnd + close + 13;
    figure.text = ArticleExtractorEngine::cleanWhitespace(ArticleExtractorEngine::decodeHTMLEntities(
        ArticleExtractorEngine::stripHTMLTags(text.sliced(opening->end, openingEnd + close - opening->end).toString(), false)));
    return figure;
}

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
    std::optional<std::pair<qsizetype, qsizetype>> captionAt(qsizetype at, NextCharFinder& nextGreater, bool byName)
    {
        static constexpr QLatin1StringView names[] = {
            QLatin1StringView("div"), QLatin1StringView("span"), QLatin1StringView("small"), QLatin1StringView("figcaption"),
        };
        for (std::size_t i = 0; i < std::size(names); ++i) {
            if (byName != (i == 3)) {
                continue;
            }
            const auto opening = matchTagAt(m_text, at, names[i], false, nextGreater);
            if (!opening || opening->kind != TagKind::open) {
                continue;
            }
            if (!byName && !marksCaption(attributesOf(m_text, *opening))) {
                return std::nullopt;
            }
            if (!m_ends[i]) {
                m_ends[i].emplace(m_text, names[i]);
            }
            const auto end = m_ends[i]->balancedEnd(at);
            if (!end || !isCaptionSized(at, *end)) {
                return std::nullopt;
            }
            return std::pair { opening->end, *end };
        }
        return std::nullopt;
    }

    // Whether [begin, end) holds no image and at most half of the words.
    bool isCaptionSized(qsizetype begin, qsizetype end)
    {
        if (!m_images) {
            m_images.emplace();
            addScanWork(m_text.size());
            for (qsizetype at = m_text.indexOf(QLatin1StringView("<img"), 0, Qt::CaseInsensitive); at >= 0;
                 at = m_text.indexOf(QLatin1StringView("<img"), at + 4, Qt::CaseInsensitive)) {
                m_images->push_back(at);
            }
        }
        const auto image = std::lower_bound(m_images->begin(), m_images->end(), begin);
        if (image != m_images->end() && *image < end) {
            return false;
        }
        if (!m_words) {
            m_words.emplace(m_text);
        }
        return m_words->wordsIn(begin, end) * 2 <= m_words->total();
    }

    // The text of a caption element's contents: its lines joined by spaces.
    static QString textOf(QStringView inner)
    {
        return ArticleExtractorEngine::cleanWhitespace(ArticleExtractorEngine::decodeHTMLEntities(
            ArticleExtractorEngine::stripHTMLTags(inner.toString(), true)));
    }

private:
    QStringView m_text;
    std::array<std::optional<TagTokenIndex>, 4> m_ends;
    std::optional<std::vector<qsizetype>> m_images;
    std::optional<WordIndex> m_words;
};

// One pass of "(?is)<(h[1-6]|pre|blockquote|p|li)(?:\s[^>]*)?>(.*?)</\1>|<img\s+([^>]*?)/?>",
// the HTML between the matches read as loose text. Inside a figure, the first image takes
// the figure's caption, and the caption is not read again as text. Captions and credits
// outside figures (see CaptionElements) are captions of the image beside them.
void collectBlocks(QStringView text, BlockCollector& collector)
{
    const auto closings = closingTagPositions(text);
    CaptionElements captions(text);
    std::array<std::size_t, blockElementCount> nextClosing {};
    NextCharFinder nextGreater(text, u'>');
    LooseTextReader loose(collector, LooseTextReader::Mode::looseText);
    std::optional<TagTokenIndex> figures;
    FigureCaption figure; // the figure around the current position, if any
    qsizetype gapStart = 0; // where the text after the last match begins

    qsizetype at = nextTagOpen(text, 0);
    while (at >= 0) {
        bool matched = false;
        const char16_t first = at + 1 < text.size() ? fold(text[at + 1].unicode()) : u'\0';
        if (first != u'h' && first != u'p' && first != u'b' && first != u'l' && first != u'i' && first != u'f'
            && first != u'd' && first != u's') {
            at = nextTagOpen(text, at + 1);
            continue;
        }
        // A caption outside a figure ("<figcaption>" standing alone included).
        const bool outsideFigure = figure.figureEnd == npos || at >= figure.figureEnd;
        if (first == u'd' || first == u's' || (first == u'f' && outsideFigure)) {
            if (const auto caption = captions.captionAt(at, nextGreater, first == u'f')) {
                loose.read(text.sliced(gapStart, at - gapStart));
                loose.endRun();
                const qsizetype closeStart = text.lastIndexOf(u'<', caption->second - 1);
                collector.addCaption(CaptionElements::textOf(text.sliced(caption->first, closeStart - caption->first)));
                gapStart = caption->second;
                at = nextTagOpen(text, gapStart);
                continue;
            }
            if (first != u'f') {
                at = nextTagOpen(text, at + 1);
                continue;
            }
        }
        if (first == u'f') {
            if (at == figure.captionStart && figure.usedByImage) {
                loose.read(text.sliced(gapStart, at - gapStart));
                loose.endRun();
                gapStart = figure.captionEnd;
                at = nextTagOpen(text, gapStart);
                continue;
            }
            if (at == figure.captionStart) {
                figure.shownAsText = true;
            } else if (figure.figureEnd == npos || at >= figure.figureEnd) {
                if (const auto opening = matchTagAt(text, at, QLatin1StringView("figure"), false, nextGreater);
                    opening && opening->kind == TagKind::open) {
                    if (!figures) {
                        figures.emplace(text, QLatin1StringView("figure"));
                    }
                    if (const auto end = figures->balancedEnd(at)) {
                        figure = figureCaptionOf(text, opening->end, *end, nextGreater);
                    }
                }
            }
            at = nextTagOpen(text, at + 1);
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
            loose.read(text.sliced(gapStart, at - gapStart));
            loose.endRun();
            addScanWork(close - opening->end);
            if (BlockElement(i) == BlockElement::p && marksCaption(attributesOf(text, *opening))
                && captions.isCaptionSized(at, close)) {
                collector.addCaption(CaptionElements::textOf(text.sliced(opening->end, close - opening->end)));
            } else {
                collector.addElement(BlockElement(i), text.sliced(opening->end, close - opening->end).toString());
            }
            at = close + 2 + blockNames[i].size() + 1;
            gapStart = at;
            matched = true;
        }
        if (matched) {
            at = nextTagOpen(text, at);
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
                // An inline image does not end the run of text around it.
                loose.read(text.sliced(gapStart, at - gapStart));
                const bool inFigure = figure.figureEnd != npos && at < figure.figureEnd && !figure.usedByImage;
                const bool made = collector.addImage(text.sliced(attributesStart, attributesEnd - attributesStart),
                                                     inFigure ? figure.text : QString(), figure.shownAsText);
                if (inFigure && made && !figure.text.isEmpty() && !figure.shownAsText) {
                    figure.usedByImage = true;
                }
                gapStart = greater + 1;
                at = nextTagOpen(text, greater + 1);
                continue;
            }
        }
        at = nextTagOpen(text, at + 1);
    }
    loose.read(text.sliced(gapStart));
    loose.endRun();
}

// One paragraph per run of text (see LooseTextReader) of at least 4 characters that is not
// boilerplate: what a reader sees as a paragraph, not each line of the source.
void collectFallbackLines(QStringView cleanedHTML, BlockCollector& collector)
{
    LooseTextReader runs(collector, LooseTextReader::Mode::fallback);
    runs.read(cleanedHTML);
    runs.endRun();
}

// The element of `tag` that the first "<tag(?:\s[^>]*)?>" opens, through its balanced end.
std::optional<QStringView> firstElement(QStringView text, QLatin1StringView tag)
{
    NextCharFinder nextGreater(text, u'>');
    for (qsizetype at = nextTagOpen(text, 0); at >= 0; at = nextTagOpen(text, at + 1)) {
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


// What lies in `text` outside its article elements (each taken through its balanced end):
// the words, and the headings that are links to other pages (a link in the heading or the
// heading in a link), the mark of a teaser card.
struct OutsideArticles {
    qint64 words = 0;
    int linkedHeadings = 0;
};

// Where the headings of a text start, and whether each links to another page (a link in
// it, or it inside a link). Only link and heading tags are read; addresses are looked at
// only for links around or inside a heading.
struct HeadingLink {
    qsizetype start;
    bool linked;
};

std::vector<HeadingLink> headingLinks(QStringView text, const QUrl& baseURL)
{
    NextCharFinder nextGreater(text, u'>');
    std::vector<HeadingLink> headings;
    // The links open here: their attribute texts, and whether each links elsewhere, found
    // once and only when a heading opens inside them.
    struct OpenLink {
        QStringView attributes;
        std::optional<bool> elsewhere;
    };
    std::vector<OpenLink> openLinks;
    const auto insideLinkElsewhere = [&] {
        return std::any_of(openLinks.begin(), openLinks.end(), [&](OpenLink& link) {
            if (!link.elsewhere) {
                link.elsewhere = linksToAnotherPage(link.attributes, baseURL);
            }
            return *link.elsewhere;
        });
    };
    int headingDepth = 0;
    const qsizetype size = text.size();
    const auto endsName = [&](qsizetype position) {
        return position >= size || isSpace(text[position].unicode()) || text[position] == u'>' || text[position] == u'/';
    };
    for (qsizetype at = nextTagOpen(text, 0); at >= 0; at = nextTagOpen(text, at + 1)) {
        const bool closing = at + 1 < size && text[at + 1] == u'/';
        const qsizetype nameStart = at + (closing ? 2 : 1);
        if (nameStart >= size) {
            break;
        }
        const char16_t c = fold(text[nameStart].unicode());
        const bool isLink = c == u'a' && endsName(nameStart + 1);
        const bool isHeading = c == u'h' && nameStart + 1 < size && text[nameStart + 1] >= u'1'
            && text[nameStart + 1] <= u'6' && endsName(nameStart + 2);
        if (!isLink && !isHeading) {
            continue;
        }
        const auto tag = anyTagAt(text, at, nextGreater);
        if (!tag) {
            continue;
        }
        if (isLink) {
            if (tag->kind == TagKind::open) {
                openLinks.push_back({ attributesOf(text, *tag), std::nullopt });
                if (headingDepth > 0 && !headings.back().linked) {
                    headings.back().linked = linksToAnotherPage(openLinks.back().attributes, baseURL);
                }
            } else if (tag->kind == TagKind::close && !openLinks.empty()) {
                openLinks.pop_back();
            }
        } else if (tag->kind == TagKind::open) {
            if (headingDepth++ == 0) {
                headings.push_back({ at, insideLinkElsewhere() });
            }
        } else if (tag->kind == TagKind::close && headingDepth > 0) {
            --headingDepth;
        }
        at = tag->end - 1;
    }
    return headings;
}

// Calls `visit(opening, end)` for each "<NAME(?:\s[^>]*)?>" of a text, left to right, with
// the balanced end of its element (absent when it has none). `visit` returns where to go on
// looking, or npos to stop.
template <typename Visit>
void forEachElementNamed(QStringView text, QLatin1StringView name, Visit&& visit)
{
    NextCharFinder nextGreater(text, u'>');
    std::optional<TagTokenIndex> index;
    for (qsizetype at = nextTagOpen(text, 0); at >= 0;) {
        const auto opening = matchTagAt(text, at, name, false, nextGreater);
        if (!opening) {
            at = nextTagOpen(text, at + 1);
            continue;
        }
        if (!index) {
            index.emplace(text, name);
        }
        const qsizetype next = visit(*opening, index->balancedEnd(at));
        if (next == npos) {
            return;
        }
        at = nextTagOpen(text, next);
    }
}

OutsideArticles outsideArticles(QStringView text)
{
    OutsideArticles outside;
    const auto addGap = [&](QStringView gap) {
        outside.words += WordIndex(gap).total();
        const std::vector<HeadingLink> headings = headingLinks(gap, QUrl());
        outside.linkedHeadings += int(std::ranges::count_if(headings, &HeadingLink::linked));
    };
    qsizetype gapStart = 0;
    forEachElementNamed(text, QLatin1StringView("article"), [&](const TagMatch& opening, std::optional<qsizetype> end) {
        addGap(text.sliced(gapStart, opening.start - gapStart));
        gapStart = end.value_or(opening.end);
        return gapStart;
    });
    addGap(text.sliced(gapStart));
    return outside;
}

// The main element, when the first article lies inside it and main holds at least five
// times that article's words outside its article elements: the article is then a teaser
// card beside a story written straight into main. (Words in other articles, such as
// comments marked as articles, do not count.) Not when main is itself an index of teaser
// cards around the article, three headings or more linking to other pages.
std::optional<QStringView> mainAroundTeaser(QStringView text, QStringView article)
{
    static constexpr qint64 teaserRatio = 5;
    static constexpr int indexHeadings = 3;
    const auto main = firstElement(text, QLatin1StringView("main"));
    if (!main || article.data() < main->data() || article.data() + article.size() > main->data() + main->size()) {
        return std::nullopt;
    }
    const OutsideArticles around = outsideArticles(*main);
    if (around.words == 0 || around.linkedHeadings >= indexHeadings
        || hasMoreWordsThan(article, around.words / (teaserRatio - 1))) {
        return std::nullopt;
    }
    return main;
}

// The first element marked as the article body (itemprop="articleBody", role="main", or a
// class or id such as "entry-content") that holds enough words to be a region.
std::optional<QStringView> markedArticleBody(QStringView text)
{
    static constexpr QLatin1StringView bodyWords[] = {
        QLatin1StringView("article-body"), QLatin1StringView("article-content"), QLatin1StringView("entry-content"),
        QLatin1StringView("post-body"),    QLatin1StringView("post-content"),    QLatin1StringView("story-body"),
    };
    const auto isMarked = [](QStringView attributes) {
        bool marked = false;
        forEachAttribute(attributes, [&](QStringView name, QStringView value, bool) {
            if (name.compare(QLatin1StringView("itemprop"), Qt::CaseInsensitive) == 0) {
                for (const QStringView token : value.tokenize(u' ', Qt::SkipEmptyParts)) {
                    marked = marked || token.compare(QLatin1StringView("articlebody"), Qt::CaseInsensitive) == 0;
                }
            } else if (name.compare(QLatin1StringView("role"), Qt::CaseInsensitive) == 0) {
                marked = value.trimmed().compare(QLatin1StringView("main"), Qt::CaseInsensitive) == 0;
            } else if (name.compare(QLatin1StringView("class"), Qt::CaseInsensitive) == 0
                       || name.compare(QLatin1StringView("id"), Qt::CaseInsensitive) == 0) {
                for (const QLatin1StringView word : bodyWords) {
                    marked = marked || value.contains(word, Qt::CaseInsensitive);
                }
            }
            return !marked;
        });
        return marked;
    };
    std::optional<ElementIndex> elements;
    std::optional<WordIndex> words;
    NextCharFinder nextGreater(text, u'>');
    for (qsizetype at = nextTagOpen(text, 0); at >= 0;) {
        const auto tag = anyTagAt(text, at, nextGreater);
        if (!tag) {
            at = nextTagOpen(text, at + 1);
            continue;
        }
        if (tag->kind == TagKind::open && isMarked(attributesOf(text, *tag))) {
            if (!elements) {
                elements.emplace(text);
                words.emplace(text);
            }
            const auto& tags = elements->tags();
            const auto found = std::lower_bound(tags.begin(), tags.end(), at,
                                                [](const ElementIndex::Tag& t, qsizetype value) { return t.start < value; });
            if (found != tags.end() && found->start == at) {
                if (const auto end = elements->elementEnd(*found); end && words->wordsIn(at, *end) > minRegionWords) {
                    return text.sliced(at, *end - at);
                }
            }
        }
        at = nextTagOpen(text, tag->end);
    }
    return std::nullopt;
}

// Removes lists and grids of teaser cards, the "more stories" boxes of a saved page: an
// ul, ol, division or section with three or more items (child elements holding words,
// headings aside) that each start with a heading linking to another page, no more than a
// short label before it (a section name, a date). A box holding half of the words or more
// stays: that is the page itself (an index, or a report whose entries link elsewhere).
void removeTeaserCardLists(QString& html, const QUrl& baseURL)
{
    static constexpr int minItems = 3;
    static constexpr qsizetype maxWordsBeforeHeading = 3;
    const QStringView text(html);
    const std::vector<HeadingLink> headings = headingLinks(text, baseURL);
    if (std::count_if(headings.begin(), headings.end(), [](const HeadingLink& h) { return h.linked; }) < minItems) {
        return;
    }
    const ElementIndex elements(text);
    const WordIndex words(text);
    struct Node {
        qsizetype start;
        qsizetype end;
        int parent;
        bool listName; // ul, ol, div or section
        int items = 0;
        int cards = 0;
    };
    std::vector<Node> nodes;
    std::vector<int> open; // nodes enclosing the current tag
    for (const ElementIndex::Tag& tag : elements.tags()) {
        if (tag.kind != TagKind::open) {
            continue;
        }
        const std::string& name = elements.name(tag);
        if (isVoidElement(name)) {
            continue;
        }
        const auto end = elements.elementEnd(tag);
        if (!end) {
            continue;
        }
        while (!open.empty() && nodes[std::size_t(open.back())].end <= tag.start) {
            open.pop_back();
        }
        const int parent = open.empty() ? -1 : open.back();
        const bool heading = name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6';
        if (parent >= 0 && !heading && words.wordsIn(tag.start, *end) > 0) {
            // A card: its first heading links elsewhere, with at most a label before it.
            const auto first = std::lower_bound(headings.begin(), headings.end(), tag.start,
                                                [](const HeadingLink& h, qsizetype value) { return h.start < value; });
            const bool card = first != headings.end() && first->start < *end && first->linked
                && words.wordsIn(tag.start, first->start) <= maxWordsBeforeHeading;
            Node& list = nodes[std::size_t(parent)];
            ++list.items;
            list.cards += card ? 1 : 0;
        }
        nodes.push_back({ tag.start, *end, parent, name == "ul" || name == "ol" || name == "div" || name == "section" });
        open.push_back(int(nodes.size() - 1));
    }
    std::vector<std::pair<qsizetype, qsizetype>> ranges;
    for (const Node& node : nodes) {
        if (!ranges.empty() && node.start < ranges.back().second) {
            continue; // inside a removed box
        }
        if (node.listName && node.items >= minItems && node.cards == node.items
            && words.wordsIn(node.start, node.end) * 2 < words.total()) {
            ranges.emplace_back(node.start, node.end);
        }
    }
    removeRangesInPlace(html, ranges);
}

// The prose of a cleaned page, as (position, words) marks in text order: each closed
// paragraph with its words, and each run of eight words or more beside a <br> outside
// paragraphs and links (a story written in lines). Other text (menus, link lists, labels)
// is no prose.
struct ProseMark {
    qsizetype position;
    qint64 words;
};

std::vector<ProseMark> proseMarks(QStringView text)
{
    static constexpr qint64 minRunWords = 8;
    std::vector<ProseMark> marks;
    // Without a closing paragraph tag or a line break there is no prose to find.
    bool mayHoldProse = false;
    for (qsizetype at = nextTagOpen(text, 0); at >= 0 && !mayHoldProse; at = nextTagOpen(text, at + 1)) {
        mayHoldProse = (at + 3 < text.size() && text[at + 1] == u'/' && fold(text[at + 2].unicode()) == u'p'
                        && text[at + 3] == u'>')
            || matchesNameAt(text, at + 1, QLatin1StringView("br"));
    }
    if (!mayHoldProse) {
        return marks;
    }
    const WordIndex words(text);
    NextCharFinder nextGreater(text, u'>');
    bool closeSearched = false;
    qsizetype paragraphClose = npos; // the first "</p>" after the last <p> that looked (npos: none)
    qsizetype runStart = npos;
    qint64 runWords = 0;
    bool runAfterBreak = false;
    int linkDepth = 0;
    const auto endRun = [&](bool byBreak) {
        if (runWords >= minRunWords && (runAfterBreak || byBreak)) {
            marks.push_back({ runStart, runWords });
        }
        runStart = npos;
        runWords = 0;
        runAfterBreak = byBreak;
    };
    const auto addText = [&](qsizetype begin, qsizetype end) {
        if (linkDepth > 0) {
            return;
        }
        const qint64 count = words.wordsIn(begin, end);
        if (count > 0) {
            runStart = runStart == npos ? begin : runStart;
            runWords += count;
        }
    };
    std::string name;
    qsizetype copied = 0;
    for (qsizetype at = nextTagOpen(text, 0); at >= 0;) {
        const auto tag = anyTagAt(text, at, nextGreater);
        if (!tag) {
            at = nextTagOpen(text, at + 1);
            continue;
        }
        addText(copied, at);
        copied = tag->end;
        name.clear();
        for (qsizetype i = at + (tag->kind == TagKind::close ? 2 : 1); i < tag->nameEnd; ++i) {
            name.push_back(char(fold(text[i].unicode())));
        }
        if (name == "p" && tag->kind == TagKind::open) {
            endRun(false);
            if (!closeSearched || (paragraphClose >= 0 && paragraphClose < tag->end)) {
                // Once none is left, none is searched for again.
                closeSearched = true;
                paragraphClose = text.indexOf(QLatin1StringView("</p>"), tag->end, Qt::CaseInsensitive);
                addScanWork((paragraphClose < 0 ? text.size() : paragraphClose) - tag->end);
            }
            if (paragraphClose >= 0) {
                // Read as the block pattern reads it: through the first closing tag.
                marks.push_back({ at, words.wordsIn(tag->end, paragraphClose) });
                copied = paragraphClose + 4;
                at = nextTagOpen(text, copied);
                continue;
            }
        } else if (name == "a") {
            if (tag->kind == TagKind::open) {
                ++linkDepth;
            } else if (tag->kind == TagKind::close && linkDepth > 0) {
                --linkDepth;
            }
        } else if (name == "br") {
            endRun(true);
        } else if (name == "td" || name == "th" || breaksLooseText(name)) {
            endRun(false);
        }
        at = nextTagOpen(text, tag->end);
    }
    addText(copied, text.size());
    endRun(false);
    return marks;
}

// The column of a page laid out without article or main elements: the deepest division,
// section, table cell, article or main holding at least three quarters of the prose words
// (see proseMarks), so side columns, "most read" boxes, footer menus and "about us" text
// beside it are left out. The whole text when it holds fewer than 80 prose words, or
// when no element holds enough of them.
QStringView proseColumn(QStringView text)
{
    static constexpr qint64 minProseWords = 80;
    const std::vector<ProseMark> marks = proseMarks(text);
    std::vector<qint64> before; // prose words before mark k
    before.reserve(marks.size() + 1);
    before.push_back(0);
    for (const ProseMark& mark : marks) {
        before.push_back(before.back() + mark.words);
    }
    const qint64 total = before.back();
    if (total < minProseWords) {
        return text;
    }
    const auto proseIn = [&](qsizetype begin, qsizetype end) {
        const auto byPosition = [](const ProseMark& mark, qsizetype value) { return mark.position < value; };
        const auto first = std::lower_bound(marks.begin(), marks.end(), begin, byPosition);
        const auto last = std::lower_bound(first, marks.end(), end, byPosition);
        return before[std::size_t(last - marks.begin())] - before[std::size_t(first - marks.begin())];
    };
    const ElementIndex elements(text);
    std::optional<std::pair<qsizetype, qsizetype>> column;
    for (const ElementIndex::Tag& tag : elements.tags()) {
        if (tag.kind != TagKind::open) {
            continue;
        }
        const std::string& name = elements.name(tag);
        if (name != "div" && name != "section" && name != "td" && name != "article" && name != "main") {
            continue;
        }
        const auto end = elements.elementEnd(tag);
        // Elements holding three quarters each overlap, so they nest: the last to start is
        // the deepest.
        if (end && proseIn(tag.start, *end) * 4 >= total * 3) {
            column = std::pair { tag.start, *end };
        }
    }
    return column ? text.sliced(column->first, column->second - column->first) : text;
}

// The first article element of a page that is the story (through its balanced end): one
// whose class or id names clutter (a reader's comment, a promotion, related stories) is
// passed over as if it were no article, unless it holds more than half of the page's words.
std::optional<QStringView> storyArticle(QStringView text)
{
    std::optional<WordIndex> words;
    std::optional<QStringView> story;
    forEachElementNamed(text, QLatin1StringView("article"), [&](const TagMatch& opening, std::optional<qsizetype> end) {
        if (!end) {
            return npos; // an unclosed first article: none is the article
        }
        if (noiseMark(attributesOf(text, opening)) != NoiseMark::none) {
            if (!words) {
                words.emplace(text);
            }
            if (words->wordsIn(opening.start, *end) * 2 <= words->total()) {
                return *end;
            }
        }
        story = text.sliced(opening.start, *end - opening.start);
        return npos;
    });
    return story;
}

} // namespace

void ArticleExtractorInternal::removeRawTextElements(QString& html, std::initializer_list<QLatin1StringView> lowerNames,
                                                     SelfClosingRawText selfClosing)
{
    const QStringView text(html);
    NextCharFinder nextGreater(text, u'>');
    // Where the first "</name" at or after a position is, one cached answer per name, so
    // that the searches of a whole text cost one pass per name.
    struct Closing {
        QString pattern;
        qsizetype from = npos;
        qsizetype found = npos;
    };
    std::vector<Closing> closings;
    for (const QLatin1StringView name : lowerNames) {
        closings.push_back({ QStringLiteral("</") + name });
    }
    const auto closingTagAfter = [&](std::size_t which, qsizetype from) -> std::optional<std::pair<qsizetype, qsizetype>> {
        Closing& closing = closings[which];
        for (;;) {
            if (closing.from == npos || from < closing.from || (closing.found != npos && closing.found < from)) {
                closing.from = from;
                closing.found = text.indexOf(closing.pattern, from, Qt::CaseInsensitive);
                addScanWork((closing.found == npos ? text.size() : closing.found) - from);
            }
            if (closing.found == npos) {
                return std::nullopt;
            }
            // "</name" followed by '>', white space or '/' closes; "</names" does not.
            const qsizetype after = closing.found + closing.pattern.size();
            if (after < text.size() && (text[after] == u'>' || text[after] == u'/' || isSpace(text[after].unicode()))) {
                const qsizetype greater = nextGreater.next(after);
                if (greater == npos) {
                    return std::nullopt;
                }
                return std::pair { closing.found, greater + 1 };
            }
            from = after;
        }
    };

    std::vector<std::pair<qsizetype, qsizetype>> ranges;
    for (qsizetype at = nextTagOpen(text, 0); at >= 0;) {
        std::optional<TagMatch> opening;
        std::size_t which = 0;
        for (const QLatin1StringView name : lowerNames) {
            if (at + 1 < text.size() && fold(text[at + 1].unicode()) == char16_t(name[0].unicode())
                && (opening = matchTagAt(text, at, name, false, nextGreater))) {
                break;
            }
            ++which;
        }
        if (!opening) {
            at = nextTagOpen(text, at + 1);
            continue;
        }
        qsizetype removedEnd = opening->end;
        if (opening->kind == TagKind::open || selfClosing == SelfClosingRawText::opens) {
            if (const auto closing = closingTagAfter(which, opening->end)) {
                removedEnd = closing->second;
            }
        }
        ranges.emplace_back(at, removedEnd);
        at = nextTagOpen(text, removedEnd);
    }
    removeRangesInPlace(html, ranges);
}

std::optional<ArticleExtractorInternal::ImageReference>
ArticleExtractorInternal::imageReference(QStringView attributes, ImageTag tag, const QUrl& baseURL,
                                         const ArticleExtractorEngine::ImageURLFilter& keepImage)
{
    std::optional<QString> source;
    if (tag == ImageTag::svgImage) {
        // "href" also finds "xlink:href" (the name starts at a word boundary after the ':').
        source = ArticleExtractorEngine::extractAttribute(QStringLiteral("href"), attributes);
    } else {
        source = ArticleExtractorEngine::extractAttribute(QStringLiteral("src"), attributes);
        if (!source) {
            source = ArticleExtractorEngine::extractAttribute(QStringLiteral("data-src"), attributes);
        }
    }
    if (!source || source->startsWith(QLatin1StringView("data:image/svg"))
        || (tag == ImageTag::webImage && isLikelyTrackerImage(*source, attributes))) {
        return std::nullopt;
    }
    std::optional<QString> url = ArticleExtractorEngine::resolveURL(*source, baseURL);
    if (!url || !keepImage(*url)) {
        return std::nullopt;
    }
    ImageReference image { std::move(*url), std::nullopt };
    if (tag != ImageTag::svgImage) {
        if (const auto alt = ArticleExtractorEngine::extractAttribute(QStringLiteral("alt"), attributes)) {
            QString cleaned = ArticleExtractorEngine::cleanWhitespace(ArticleExtractorEngine::decodeHTMLEntities(*alt));
            if (!cleaned.isEmpty() && !(tag == ImageTag::webImage && isMachineAltText(cleaned, *source))) {
                image.caption = std::move(cleaned);
            }
        }
    }
    return image;
}

namespace {

// The region of a page (see pickPrimaryContentRegion), and whether it is the whole body
// (or the whole text) because no element names the article.
struct PrimaryRegion {
    QStringView html;
    bool wholeBody = false;

    // The region as a string of its own, or `page` itself (shared, not copied) when the
    // region is all of it.
    QString textIn(const QString& page) const { return html.size() == page.size() ? page : html.toString(); }
};

PrimaryRegion primaryRegion(QStringView text)
{
    if (const auto article = storyArticle(text); article && hasMoreWordsThan(*article, minRegionWords)) {
        return { mainAroundTeaser(text, *article).value_or(*article) };
    }
    if (const auto main = firstElement(text, QLatin1StringView("main")); main && hasMoreWordsThan(*main, minRegionWords)) {
        return { *main };
    }
    if (const auto marked = markedArticleBody(text)) {
        return { *marked };
    }
    if (const auto body = firstElement(text, QLatin1StringView("body"))) {
        return { *body, true };
    }
    return { text, true };
}

// Rules of web extraction beyond those of every web page and feed entry.
struct WebRules {
    bool savedPage = false; // teaser card lists and paragraphs that only link to another story go
    bool wholeBody = false; // the region is the page's body: keep only its column of prose
};

QList<ReadingContentBlock> extractWebBlocks(const QString& html, const QUrl& baseURL,
                                            const ArticleExtractorEngine::ImageURLFilter& keepImage, WebRules rules)
{
    // One working copy, cleaned in place stage by stage.
    QString cleaned = html;
    removeComments(cleaned);
    // A whole document's <title> names the page; it is never part of the text. Script and
    // style end at the first closing tag of their name, whatever their strings hold.
    removeRawTextElements(cleaned, { QLatin1StringView("title"), QLatin1StringView("script"), QLatin1StringView("style") },
                          SelfClosingRawText::opens);
    removeNoiseTags(cleaned);
    removeHiddenElements(cleaned);
    removeNoiseContainers(cleaned);
    removeLinkLists(cleaned);
    if (rules.savedPage) {
        removeTeaserCardLists(cleaned, baseURL);
    }
    const QStringView content = rules.wholeBody ? proseColumn(cleaned) : QStringView(cleaned);
    BlockCollector collector(baseURL, keepImage, rules.savedPage);
    collectBlocks(content, collector);
    if (collector.isEmpty()) {
        collectFallbackLines(content, collector);
    } else {
        collector.mergeLooseText();
    }
    return collector.take();
}

// Images a web page may keep: addresses the reader can load safely.
const ArticleExtractorEngine::ImageURLFilter& webImages()
{
    static const ArticleExtractorEngine::ImageURLFilter filter = [](const QString& url) {
        return ArticleExtractorEngine::isAllowedImageURL(url);
    };
    return filter;
}

} // namespace

QString ArticleExtractorEngine::pickPrimaryContentRegion(const QString& html)
{
    return primaryRegion(html).textIn(html);
}

ArticleExtractorInternal::PageContent ArticleExtractorInternal::extractPageContent(const QString& page, const QUrl& sourceURL)
{
    const PrimaryRegion region = primaryRegion(page);
    PageContent content;
    content.region = region.textIn(page);
    content.blocks = extractWebBlocks(content.region, sourceURL, webImages(), { true, region.wholeBody });
    return content;
}

QList<ReadingContentBlock> ArticleExtractorEngine::extractBlocks(const QString& html, const QUrl& baseURL)
{
    return extractBlocks(html, baseURL, webImages());
}

QList<ReadingContentBlock> ArticleExtractorEngine::extractBlocks(const QString& html, const QUrl& baseURL,
                                                                 const ImageURLFilter& keepImage, ExtractionMode mode)
{
    if (mode == ExtractionMode::book) {
        return extractBookBlocks(html, baseURL, keepImage);
    }
    return extractWebBlocks(html, baseURL, keepImage, {});
}
