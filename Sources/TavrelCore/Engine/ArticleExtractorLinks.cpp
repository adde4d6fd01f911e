// Article extraction, links: what only points to other pages goes. Lists that are nearly all
// links (share bars, "read next" headlines, keyword lists), and on saved pages the lists and
// grids of teaser cards and the paragraphs that only point to another story.

#include "ArticleExtractorEngine.h"
#include "ArticleExtractorInternal.h"
#include "HTMLScanner.h"

#include <algorithm>
#include <array>
#include <string>

using namespace HTMLScanner;
using namespace ArticleExtractorInternal;

namespace {

// Whether a link tag's attribute text points to another page: it has an href, and that
// is not a fragment of this page ("#section-2").
bool linksElsewhere(QStringView attributes)
{
    // The raw value is tested, with no base address at hand: a link that spells out this page's
    // own address before a fragment still counts as leading elsewhere here, unlike in
    // linksToAnotherPage.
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
    // References are decoded before the tests, so an "&amp;" in a query does not make the page's
    // own address look like a different one.
    const QString target = ArticleExtractorEngine::decodeHTMLAttribute(*href).trimmed();
    if (target.isEmpty() || target.startsWith(u'#')) {
        return false;
    }
    if (baseURL.isEmpty() || !baseURL.isValid()) {
        return true;
    }
    // Relative targets are resolved first, then both sides lose their fragment, since the base may
    // carry one too. With a page at "report?id=5", the href "?id=5#entry-2" comes out equal and is
    // no other page, while "?id=6" is.
    const QUrl resolved = baseURL.resolved(QUrl(target));
    return resolved.adjusted(QUrl::RemoveFragment) != baseURL.adjusted(QUrl::RemoveFragment);
}

// Words of a list, of its links to other pages, and its items.
struct ListMeasure {
    qint64 words = 0;
    // The part of `words` that stands inside such links, so the two can be compared as a share.
    qint64 linkWords = 0;
    int items = 0;
};

// Walks an HTML piece in order: `onText(part)` for each piece of text between tags, and
// `onTag(tag, nameStart)` for each tag, which returns false to stop the walk. Returns
// whether the walk went to the end.
template <typename OnText, typename OnTag>
bool walkTextAndTags(QStringView html, OnText&& onText, OnTag&& onTag)
{
    // The text before a tag is handed over before the tag itself, so a caller's link depth still
    // describes that text when it arrives. Pieces may be empty, as between two adjacent tags. When
    // `onTag` stops the walk, the text after that tag is not handed over.
    NextCharFinder nextGreater(html, u'>');
    qsizetype copied = 0;
    for (qsizetype at = nextTagOpen(html, 0); at >= 0;) {
        const auto tag = anyTagAt(html, at, nextGreater);
        if (!tag) {
            // A '<' that opens no tag is text: `copied` stays where it is, so the character goes
            // out with the next piece.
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
    // The length is tested first, which keeps names such as "abbr" out and guarantees a character
    // to read at `nameStart`.
    return tag.nameEnd - nameStart == 1 && fold(html[nameStart].unicode()) == u'a';
}

// Gathers the whole text and the linked text in two strings during one walk and counts both at the
// end, after decoding. The space added after each piece keeps neighbours apart:
// "<li>One</li><li>Two</li>" gives two words, not "OneTwo".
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
            // Anchors without an href and links within the page leave the depth alone, so a table
            // of contents gathers no link words. The closing tag of such an anchor finds depth 0
            // and is ignored.
            if (tag.kind == TagKind::open && linksElsewhere(attributesOf(list, tag))) {
                ++linkDepth;
            } else if (tag.kind == TagKind::close && linkDepth > 0) {
                --linkDepth;
            }
        } else if (tag.nameEnd - nameStart == 2 && tag.kind == TagKind::open
                   && matchesNameAt(list, nameStart, QLatin1StringView("li"))) {
            // Items of nested lists count as well, since the walk does not track which list an
            // item belongs to.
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
    // Both ends stay npos until a paragraph is long enough, and are then set together. With one
    // such paragraph `firstEnd` lies after `lastStart`, so no list can stand between them.
    qsizetype firstEnd = npos;
    qsizetype lastStart = npos;
};

// Goes from each paragraph's opening tag to the next "</p>" and asks the word index for the count
// in between. Short paragraphs (bylines, captions) are passed over, so they do not stretch the
// body's span.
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
            // With no "</p>" ahead, no later paragraph can be closed either, so the search ends
            // here.
            if (close < 0) {
                break;
            }
            closeSearch = close;
        }
        if (words.wordsIn(opening->end, close) >= minWords) {
            if (span.firstEnd == npos) {
                // 4 is the length of "</p>", which puts the end one past the closing tag.
                span.firstEnd = close + 4;
            }
            span.lastStart = at;
        }
        at = nextTagOpen(text, close + 4);
    }
    return span;
}

} // namespace

// Judges each outermost closed list by its measure and its place, collects the ranges to drop, and
// cuts them in one go at the end. `text` and the indexes built on it look into `html`, so the
// string must not change before that last step.
void ArticleExtractorInternal::removeLinkLists(QString& html)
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
        // Each index covers the whole text, so it is built once, when the first list of its name
        // turns up.
        if (!indexes[which]) {
            indexes[which].emplace(text, names[which]);
        }
        const auto end = indexes[which]->balancedEnd(at);
        if (!end) {
            // A list without a balanced end cannot be measured; the scan goes on inside it, where
            // closed lists may still be found.
            at = nextTagOpen(text, opening->end);
            continue;
        }
        const ListMeasure list = measureList(text.sliced(opening->end, *end - opening->end));
        // Three quarters in whole numbers: of 12 words, 9 in links pass (36 >= 36) and 8 do not
        // (32 < 36). The test for words is needed because an empty list would pass with 0 >= 0.
        if (list.items >= minItems && list.words > 0 && list.linkWords * 4 >= list.words * 3) {
            // The word index and the paragraph span are worked out for the first list that is
            // nearly all links; a page without one does not pay for them.
            if (!words) {
                words.emplace(text);
                paragraphs = bodyParagraphSpan(text, *words);
            }
            // The list must start after the first long paragraph has ended and end before the last
            // one starts. A list before or after all long paragraphs is not among them.
            const bool amongParagraphs = paragraphs.firstEnd != npos && paragraphs.firstEnd <= at
                && paragraphs.lastStart >= *end;
            if (!amongParagraphs && list.words * 2 < words->total()) {
                ranges.emplace_back(at, *end);
            }
        }
        // Continues after the list whether it goes or stays, so nested lists are judged as part of
        // the outer one. This also keeps the ranges in text order and free of overlap.
        at = nextTagOpen(text, *end);
    }
    removeRangesInPlace(html, ranges);
}

// The counter carries its state from one character to the next, and `length` is set by wordClassAt
// to the step to take. With a limit of 3, "one two three four" returns false at the first letter
// of "three". Empty text returns true whatever the limit.
bool ArticleExtractorInternal::hasFewerWordsThan(QStringView text, qint64 limit)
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

// Sorts the paragraph's text into what stands before, inside and after its link, giving up at a
// second link or at one that stays on this page. The word counts of the three parts then decide.
bool ArticleExtractorInternal::isLinkToAnotherStory(QStringView inner, const QUrl& baseURL)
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
                // Only an outermost link is counted and checked; one nested in it just raises the
                // depth. The count goes up before the comparison, so a second link stops the walk
                // without its address being resolved.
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
    // The second test catches a paragraph with no link at all, whose walk runs to the end.
    if (!oneLink || links != 1) {
        return false;
    }
    const auto wordsOf = [](const QString& html) {
        return ArticleExtractorEngine::countWords(ArticleExtractorEngine::decodeHTMLEntities(html));
    };
    const qint64 linkWords = wordsOf(linked);
    const qint64 labelWords = wordsOf(before);
    // A link without words, such as one around a picture, is no pointer. Link and label share one
    // limit: 16 + 3 = 19 words can still pass, 17 + 3 = 20 cannot.
    if (linkWords == 0 || wordsOf(after) > 0 || linkWords + labelWords >= maxWords) {
        return false;
    }
    if (labelWords == 0) {
        return true;
    }
    // Whitespace is cleaned so that the last character is the label's own and not the space
    // `append` added. "Related:" ends in a separator and passes; "He told" does not, so that
    // paragraph stays as text of the story.
    const QString label = ArticleExtractorEngine::cleanWhitespace(ArticleExtractorEngine::decodeHTMLEntities(before));
    static constexpr char16_t separators[] = { u':', u'|', u'\u00BB', u'\u203A', u'\u2013', u'\u2014' };
    return labelWords <= maxLabelWords && !label.isEmpty()
        && std::find(std::begin(separators), std::end(separators), label.back().unicode()) != std::end(separators);
}

// Keeps a stack of open links and a heading depth in one pass. A link around a heading is looked
// up when the heading opens; a link inside one marks the latest entry when the link opens. Entries
// come out in text order, which removeTeaserCardLists needs for its binary search.
std::vector<HeadingLink> ArticleExtractorInternal::headingLinks(QStringView text, const QUrl& baseURL)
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
    // Tells "a" from "article" and "h1" from longer names before the tag is read in full; the end
    // of the text counts as the end of a name.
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
                // A heading depth above 0 means an entry was pushed, so `headings.back()` exists.
                // Once marked as linked, a heading is not reset by a later link within the page.
                if (headingDepth > 0 && !headings.back().linked) {
                    headings.back().linked = linksToAnotherPage(openLinks.back().attributes, baseURL);
                }
            } else if (tag->kind == TagKind::close && !openLinks.empty()) {
                openLinks.pop_back();
            }
        } else if (tag->kind == TagKind::open) {
            // A heading opened inside another gets no entry of its own; its links count for the
            // outer one.
            if (headingDepth++ == 0) {
                headings.push_back({ at, insideLinkElsewhere() });
            }
        } else if (tag->kind == TagKind::close && headingDepth > 0) {
            --headingDepth;
        }
        // The loop's step adds one, so the search resumes right after the tag and a '<' in a
        // quoted attribute is not taken for a new tag.
        at = tag->end - 1;
    }
    return headings;
}

// Builds a tree of the closed elements, counting for each its child items and how many of them are
// cards, then removes the boxes whose items are all cards. As in removeLinkLists, `html` is
// changed last, because the indexes look into it.
void ArticleExtractorInternal::removeTeaserCardLists(QString& html, const QUrl& baseURL)
{
    static constexpr int minItems = 3;
    static constexpr qsizetype maxWordsBeforeHeading = 3;
    const QStringView text(html);
    const std::vector<HeadingLink> headings = headingLinks(text, baseURL);
    // Items of one box do not overlap, so each card needs a linked heading of its own; with fewer
    // than three on the page no box can qualify, and the indexes need not be built.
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
    // Holds indexes into `nodes` rather than pointers, which would dangle when the vector grows.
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
            // An unclosed element gets no node, so its children count as items of the nearest
            // closed element around it.
            continue;
        }
        // Tags come in text order, so once the elements that ended before this one are dropped,
        // the innermost left is its parent.
        while (!open.empty() && nodes[std::size_t(open.back())].end <= tag.start) {
            open.pop_back();
        }
        const int parent = open.empty() ? -1 : open.back();
        const bool heading = name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6';
        // A box's own title is no item, so "More stories" above the cards does not spoil the
        // match; nor does a child without words, such as a divider.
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
        // This may move the nodes in memory, so the reference `list` above must not be used after
        // it.
        nodes.push_back({ tag.start, *end, parent, name == "ul" || name == "ol" || name == "div" || name == "section" });
        open.push_back(int(nodes.size() - 1));
    }
    std::vector<std::pair<qsizetype, qsizetype>> ranges;
    for (const Node& node : nodes) {
        // An outer box comes before those inside it, so it is tried first. If it goes, its inner
        // boxes are skipped and the ranges do not overlap; if it stays, they are still judged on
        // their own.
        if (!ranges.empty() && node.start < ranges.back().second) {
            continue; // inside a removed box
        }
        // One item that is no card keeps the box: three cards beside a paragraph make 3 of 4. The
        // share is strict, so a box with 50 of 100 words stays.
        if (node.listName && node.items >= minItems && node.cards == node.items
            && words.wordsIn(node.start, node.end) * 2 < words.total()) {
            ranges.emplace_back(node.start, node.end);
        }
    }
    removeRangesInPlace(html, ranges);
}
