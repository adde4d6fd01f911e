// Article extraction, noise: what a web page holds besides its text, cut from the working
// copy before the region's blocks are read. Comments, raw text (title, script, style), the
// noise tags (navigation, header, footer, forms, ...), hidden elements, containers named as
// advertising, consent, navigation or page furniture, and boilerplate paragraphs.
//
// Removal loops keep their historical bounds (200 removals per noise tag, 40 noise
// containers per call, and 40 more containers named as clutter), but each stage scans the
// text a fixed number of times: element ends come from a TagTokenIndex instead of a fresh
// walk after every removal, and "first closing tag after here" from sorted position lists.
// Work is linear in the page size.

#include "ArticleExtractorEngine.h"
#include "ArticleExtractorInternal.h"
#include "HTMLElements.h"
#include "HTMLScanner.h"
#include "PlimTextUtils.h"

#include <algorithm>
#include <array>
#include <string>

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

constexpr int maxRemovalsPerNoiseTag = 200;
constexpr int maxNoiseContainerRemovals = 40;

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

std::optional<qsizetype> ArticleExtractorInternal::RawTextEnds::closingEnd(QLatin1StringView lowerName, qsizetype from)
{
    auto closing = std::find_if(m_closings.begin(), m_closings.end(), [&](const Closing& known) {
        return QStringView(known.pattern).sliced(2) == lowerName;
    });
    if (closing == m_closings.end()) {
        m_closings.push_back({ QStringLiteral("</") + lowerName });
        closing = std::prev(m_closings.end());
    }
    for (;;) {
        if (closing->from == npos || from < closing->from || (closing->found != npos && closing->found < from)) {
            closing->from = from;
            closing->found = m_text.indexOf(closing->pattern, from, Qt::CaseInsensitive);
            addScanWork((closing->found == npos ? m_text.size() : closing->found) - from);
        }
        if (closing->found == npos) {
            return std::nullopt;
        }
        // "</name" followed by '>', white space or '/' closes; "</names" does not.
        const qsizetype after = closing->found + closing->pattern.size();
        if (after < m_text.size() && (m_text[after] == u'>' || m_text[after] == u'/' || isSpace(m_text[after].unicode()))) {
            const qsizetype greater = m_nextGreater.next(after);
            if (greater == npos) {
                return std::nullopt;
            }
            return greater + 1;
        }
        from = after;
    }
}

void ArticleExtractorInternal::removeRawTextElements(QString& html, std::initializer_list<QLatin1StringView> lowerNames,
                                                     SelfClosingRawText selfClosing)
{
    const QStringView text(html);
    NextCharFinder nextGreater(text, u'>');
    RawTextEnds rawTextEnds(text);

    std::vector<std::pair<qsizetype, qsizetype>> ranges;
    for (qsizetype at = nextTagOpen(text, 0); at >= 0;) {
        std::optional<TagMatch> opening;
        QLatin1StringView openedName;
        for (const QLatin1StringView name : lowerNames) {
            if (at + 1 < text.size() && fold(text[at + 1].unicode()) == char16_t(name[0].unicode())
                && (opening = matchTagAt(text, at, name, false, nextGreater))) {
                openedName = name;
                break;
            }
        }
        if (!opening) {
            at = nextTagOpen(text, at + 1);
            continue;
        }
        qsizetype removedEnd = opening->end;
        if (opening->kind == TagKind::open || selfClosing == SelfClosingRawText::opens) {
            removedEnd = rawTextEnds.closingEnd(openedName, opening->end).value_or(removedEnd);
        }
        ranges.emplace_back(at, removedEnd);
        at = nextTagOpen(text, removedEnd);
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

} // namespace

void ArticleExtractorInternal::removeNoiseTags(QString& html)
{
    for (const QLatin1StringView tag : noiseTags) {
        removeNoiseTag(html, tag);
    }
}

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
    return (HTMLElements::traitsOf(name) & HTMLElements::voidElement) != 0;
}

void ArticleExtractorInternal::removeHiddenElements(QString& html)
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

namespace {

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

} // namespace

ArticleExtractorInternal::NoiseMark ArticleExtractorInternal::noiseMark(QStringView attributes)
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

namespace {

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

} // namespace

// One forward scan does the work. Removing a container can give an earlier noise container
// that had no closing tag one (the removed part may hold its name's unclosed opening tag),
// so after such a removal the scan resumes at the first of those earlier containers; every
// restart follows a removal, so there are at most 80 of them.
void ArticleExtractorInternal::removeNoiseContainers(QString& html)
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

namespace {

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

} // namespace

bool ArticleExtractorInternal::isBoilerplateSnippet(const QString& text)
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
