#pragma once

// The elements of HTML that the article extractor knows by name, in one table, with what
// each reading of HTML makes of them. Every reader looks its names up here: the text
// functions (short texts, a card's plain text, tags stripped with kept lines), the walk over
// a web page's loose text, the walk over a book chapter or a feed entry, and the noise rules.
//
// The readings do not all agree, and each keeps its own column:
// - short texts (titles, blurbs) know the elements of today's HTML and the presentational
//   ones old feeds still write, but not the obsolete dir;
// - a card's plain text sets apart only the blocks of running text (paragraphs, divisions,
//   lists, headings, quotes, preformatted text, tables and their cells, figures, sections,
//   articles, <br>, <hr>), not page furniture such as nav or aside, which a summary lacks;
// - the loose text of a web page breaks at embed (a plugin's box among the text), which a
//   chapter's walk reads inline, while that walk alone sets apart optgroup and search;
// - headings, preformatted text, quotes, list items, cells, line breaks and images have roles
//   of their own in a chapter's walk, so they are no plain blocks there.

#include <QLatin1StringView>
#include <QStringView>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

namespace HTMLElements {

// What the readings make of an element (a set of these flags).
enum Trait : std::uint16_t {
    // Short texts (ArticleExtractorEngine::plainTextOfInlineHTML, htmlElementsIn): an inline
    // element of text, whose tags vanish from a title ...
    inlineText = 1 << 0,
    // ... or another element such a text may plainly hold, which starts a line of its own.
    otherText = 1 << 1,
    // Short texts: empty by nature, plainly HTML without an end tag.
    emptyInText = 1 << 2,
    // A card's plain text (plainTextOfHTML): its start or end leaves a blank.
    cardBlock = 1 << 3,
    // stripHTMLTags with kept lines: its end tag ("</p>", no attributes) ends a line.
    lineEnd = 1 << 4,
    // The loose text of a web page: its tags start a new run (breaksLooseText).
    looseTextBreak = 1 << 5,
    // A book chapter's or feed entry's walk: a block, which ends the running text.
    bookBlock = 1 << 6,
    // Never has contents (isVoidElement).
    voidElement = 1 << 7,
    // Its contents never show as text: scripts, styles, templates, what stands in for
    // scripts and an inline frame's fallback (plainTextOfHTML and the plain text of a
    // block's contents).
    neverShown = 1 << 8,
};

struct Element {
    QLatin1StringView name; // lower-case ASCII
    std::uint16_t traits;
};

// The inline elements of text first (see inlineElementCount), then all others, each part in
// alphabetical order.
inline constexpr Element elements[] = {
    // Inline elements of text: HTML's phrasing elements that are text (links, emphasis,
    // code, quotes, sub- and superscripts, ...), edits, pictures and the presentational
    // elements old feeds still write. Phrasing elements that are things rather than text
    // (canvas, video, audio, input, button, template, script, svg, ...) are not: a title that
    // names one ("Using <canvas> in games") is about that element.
    { QLatin1StringView("a"), inlineText },
    { QLatin1StringView("abbr"), inlineText },
    { QLatin1StringView("acronym"), inlineText },
    { QLatin1StringView("b"), inlineText },
    { QLatin1StringView("bdi"), inlineText },
    { QLatin1StringView("bdo"), inlineText },
    { QLatin1StringView("big"), inlineText },
    { QLatin1StringView("br"), inlineText | emptyInText | cardBlock | looseTextBreak | voidElement },
    { QLatin1StringView("cite"), inlineText },
    { QLatin1StringView("code"), inlineText },
    { QLatin1StringView("data"), inlineText },
    { QLatin1StringView("del"), inlineText },
    { QLatin1StringView("dfn"), inlineText },
    { QLatin1StringView("em"), inlineText },
    { QLatin1StringView("font"), inlineText },
    { QLatin1StringView("i"), inlineText },
    { QLatin1StringView("img"), inlineText | emptyInText | voidElement },
    { QLatin1StringView("ins"), inlineText },
    { QLatin1StringView("kbd"), inlineText },
    { QLatin1StringView("mark"), inlineText },
    { QLatin1StringView("nobr"), inlineText },
    { QLatin1StringView("q"), inlineText },
    { QLatin1StringView("rp"), inlineText },
    { QLatin1StringView("rt"), inlineText },
    { QLatin1StringView("ruby"), inlineText },
    { QLatin1StringView("s"), inlineText },
    { QLatin1StringView("samp"), inlineText },
    { QLatin1StringView("small"), inlineText },
    { QLatin1StringView("span"), inlineText },
    { QLatin1StringView("strike"), inlineText },
    { QLatin1StringView("strong"), inlineText },
    { QLatin1StringView("sub"), inlineText },
    { QLatin1StringView("sup"), inlineText },
    { QLatin1StringView("time"), inlineText },
    { QLatin1StringView("tt"), inlineText },
    { QLatin1StringView("u"), inlineText },
    { QLatin1StringView("var"), inlineText },
    { QLatin1StringView("wbr"), inlineText | emptyInText | voidElement },
    // Every other element.
    { QLatin1StringView("address"), otherText | looseTextBreak | bookBlock },
    { QLatin1StringView("area"), otherText | voidElement },
    { QLatin1StringView("article"), otherText | cardBlock | looseTextBreak | bookBlock },
    { QLatin1StringView("aside"), otherText | looseTextBreak | bookBlock },
    { QLatin1StringView("audio"), otherText | looseTextBreak | bookBlock },
    { QLatin1StringView("base"), otherText | voidElement },
    { QLatin1StringView("blockquote"), otherText | cardBlock | lineEnd | looseTextBreak },
    { QLatin1StringView("body"), otherText | looseTextBreak | bookBlock },
    { QLatin1StringView("button"), otherText },
    { QLatin1StringView("canvas"), otherText | looseTextBreak | bookBlock },
    { QLatin1StringView("caption"), otherText | looseTextBreak | bookBlock },
    { QLatin1StringView("center"), otherText | looseTextBreak | bookBlock },
    { QLatin1StringView("col"), otherText | voidElement },
    { QLatin1StringView("colgroup"), otherText },
    { QLatin1StringView("datalist"), otherText },
    { QLatin1StringView("dd"), otherText | cardBlock | looseTextBreak | bookBlock },
    { QLatin1StringView("details"), otherText | looseTextBreak | bookBlock },
    { QLatin1StringView("dialog"), otherText | looseTextBreak | bookBlock },
    { QLatin1StringView("dir"), looseTextBreak | bookBlock },
    { QLatin1StringView("div"), otherText | cardBlock | lineEnd | looseTextBreak | bookBlock },
    { QLatin1StringView("dl"), otherText | cardBlock | looseTextBreak | bookBlock },
    { QLatin1StringView("dt"), otherText | cardBlock | looseTextBreak | bookBlock },
    { QLatin1StringView("embed"), otherText | looseTextBreak | voidElement },
    { QLatin1StringView("fieldset"), otherText | looseTextBreak | bookBlock },
    { QLatin1StringView("figcaption"), otherText | cardBlock | looseTextBreak | bookBlock },
    { QLatin1StringView("figure"), otherText | cardBlock | looseTextBreak | bookBlock },
    { QLatin1StringView("footer"), otherText | looseTextBreak | bookBlock },
    { QLatin1StringView("form"), otherText | looseTextBreak | bookBlock },
    { QLatin1StringView("h1"), otherText | cardBlock | lineEnd | looseTextBreak },
    { QLatin1StringView("h2"), otherText | cardBlock | lineEnd | looseTextBreak },
    { QLatin1StringView("h3"), otherText | cardBlock | lineEnd | looseTextBreak },
    { QLatin1StringView("h4"), otherText | cardBlock | lineEnd | looseTextBreak },
    { QLatin1StringView("h5"), otherText | cardBlock | lineEnd | looseTextBreak },
    { QLatin1StringView("h6"), otherText | cardBlock | lineEnd | looseTextBreak },
    { QLatin1StringView("head"), otherText },
    { QLatin1StringView("header"), otherText | looseTextBreak | bookBlock },
    { QLatin1StringView("hgroup"), otherText | looseTextBreak | bookBlock },
    { QLatin1StringView("hr"), otherText | emptyInText | cardBlock | looseTextBreak | bookBlock | voidElement },
    { QLatin1StringView("html"), otherText | looseTextBreak | bookBlock },
    { QLatin1StringView("iframe"), otherText | looseTextBreak | bookBlock | neverShown },
    { QLatin1StringView("input"), otherText | voidElement },
    { QLatin1StringView("label"), otherText },
    { QLatin1StringView("legend"), otherText | looseTextBreak | bookBlock },
    { QLatin1StringView("li"), otherText | cardBlock | lineEnd | looseTextBreak },
    { QLatin1StringView("link"), otherText | voidElement },
    { QLatin1StringView("main"), otherText | looseTextBreak | bookBlock },
    { QLatin1StringView("map"), otherText },
    { QLatin1StringView("math"), otherText },
    { QLatin1StringView("menu"), otherText | looseTextBreak | bookBlock },
    { QLatin1StringView("meta"), otherText | voidElement },
    { QLatin1StringView("meter"), otherText },
    { QLatin1StringView("nav"), otherText | looseTextBreak | bookBlock },
    { QLatin1StringView("noscript"), otherText | looseTextBreak | bookBlock | neverShown },
    { QLatin1StringView("object"), otherText | looseTextBreak | bookBlock },
    { QLatin1StringView("ol"), otherText | cardBlock | looseTextBreak | bookBlock },
    { QLatin1StringView("optgroup"), otherText | bookBlock },
    { QLatin1StringView("option"), otherText | looseTextBreak | bookBlock },
    { QLatin1StringView("output"), otherText },
    { QLatin1StringView("p"), otherText | cardBlock | lineEnd | looseTextBreak | bookBlock },
    { QLatin1StringView("picture"), otherText },
    { QLatin1StringView("pre"), otherText | cardBlock | looseTextBreak },
    { QLatin1StringView("progress"), otherText },
    { QLatin1StringView("script"), otherText | neverShown },
    { QLatin1StringView("search"), otherText | bookBlock },
    { QLatin1StringView("section"), otherText | cardBlock | looseTextBreak | bookBlock },
    { QLatin1StringView("select"), otherText | looseTextBreak | bookBlock },
    { QLatin1StringView("slot"), otherText },
    { QLatin1StringView("source"), otherText | voidElement },
    { QLatin1StringView("style"), otherText | neverShown },
    { QLatin1StringView("summary"), otherText | looseTextBreak | bookBlock },
    { QLatin1StringView("svg"), otherText },
    { QLatin1StringView("table"), otherText | cardBlock | looseTextBreak | bookBlock },
    { QLatin1StringView("tbody"), otherText | looseTextBreak | bookBlock },
    { QLatin1StringView("td"), otherText | cardBlock },
    { QLatin1StringView("template"), otherText | neverShown },
    { QLatin1StringView("textarea"), otherText | looseTextBreak | bookBlock },
    { QLatin1StringView("tfoot"), otherText | looseTextBreak | bookBlock },
    { QLatin1StringView("th"), otherText | cardBlock },
    { QLatin1StringView("thead"), otherText | looseTextBreak | bookBlock },
    { QLatin1StringView("title"), otherText },
    { QLatin1StringView("tr"), otherText | cardBlock | lineEnd | looseTextBreak | bookBlock },
    { QLatin1StringView("track"), otherText | voidElement },
    { QLatin1StringView("ul"), otherText | cardBlock | looseTextBreak | bookBlock },
    { QLatin1StringView("video"), otherText | looseTextBreak | bookBlock },
};

inline constexpr int count = int(std::size(elements));

// The inline elements of text are the first ones of the table.
inline constexpr int inlineElementCount = [] {
    int inlineCount = 0;
    while (inlineCount < count && (elements[inlineCount].traits & inlineText) != 0) {
        ++inlineCount;
    }
    return inlineCount;
}();
static_assert(std::none_of(std::begin(elements) + inlineElementCount, std::end(elements),
                           [](const Element& element) { return (element.traits & inlineText) != 0; }),
              "the inline elements of text come first");

inline constexpr qsizetype longestName = 10; // "blockquote", "figcaption"

// Where the element named `lowerName` (lower-case ASCII) stands in the table; -1 for a name
// not in it.
int indexOf(std::string_view lowerName);

// The same for a name written in any ASCII case (HTMLScanner::fold): text[begin, end).
int indexOf(QStringView text, qsizetype begin, qsizetype end);

// The traits of the element named `lowerName` (lower-case ASCII); none for a name not in
// the table.
inline std::uint16_t traitsOf(std::string_view lowerName)
{
    const int index = indexOf(lowerName);
    return index < 0 ? 0 : elements[index].traits;
}

} // namespace HTMLElements
