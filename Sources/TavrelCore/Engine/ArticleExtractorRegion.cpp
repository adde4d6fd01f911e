// Article extraction, region: which part of a page holds the story. The first article that
// is the story (or the main element around it when it is only a teaser card), else a long
// main element, else the element marked as the article body, else the body; and, on a saved
// page whose region is its whole body, the column of prose within it.

#include "ArticleExtractorEngine.h"
#include "ArticleExtractorInternal.h"
#include "HTMLScanner.h"

#include <algorithm>
#include <string>

using namespace HTMLScanner;
using namespace ArticleExtractorInternal;

namespace {

constexpr qint64 minRegionWords = 34; // an article region holds more words than this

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

QStringView ArticleExtractorInternal::proseColumn(QStringView text)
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

ArticleExtractorInternal::PrimaryRegion ArticleExtractorInternal::primaryRegion(QStringView text)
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

QString ArticleExtractorEngine::pickPrimaryContentRegion(const QString& html)
{
    return primaryRegion(html).textIn(html);
}
