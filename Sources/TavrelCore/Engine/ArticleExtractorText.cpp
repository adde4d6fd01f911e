// The HTML text functions of the article extractor: entities, white space, tags, words,
// reading time, attributes and addresses. Hand-written scanners, each linear in its input.

#include "ArticleExtractorEngine.h"
#include "ArticleExtractorInternal.h"
#include "HTMLCharacterReferences.h"
#include "HTMLElements.h"
#include "HTMLScanner.h"
#include "PlimTextUtils.h"

#include <QChar>
#include <QScopeGuard>

#include <algorithm>
#include <array>
#include <bit>
#include <bitset>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using namespace HTMLScanner;

namespace {

QString decodeReferences(const QString& text, HTMLCharacterReferences::Context context)
{
    addScanWork(text.size());
    // Every text of a page passes here: a lone surrogate it holds becomes U+FFFD.
    if (!text.contains(QLatin1Char('&'))) {
        return PlimTextUtils::replacingLoneSurrogates(text);
    }
    QString result = HTMLCharacterReferences::decode(text, context);
    PlimTextUtils::replaceLoneSurrogates(result);
    return result;
}

} // namespace

QString ArticleExtractorEngine::decodeHTMLEntities(const QString& text)
{
    return decodeReferences(text, HTMLCharacterReferences::Context::text);
}

QString ArticleExtractorEngine::decodeHTMLAttribute(const QString& text)
{
    return decodeReferences(text, HTMLCharacterReferences::Context::attribute);
}

QString ArticleExtractorEngine::cleanWhitespace(const QString& text)
{
    addScanWork(text.size());
    const char16_t* source = reinterpret_cast<const char16_t*>(text.constData());
    const qsizetype size = text.size();
    // The ends are trimmed of the wider "white space and line breaks" set.
    qsizetype begin = 0;
    qsizetype end = size;
    while (begin < end && (isSpace(source[begin]) || QChar::isSpace(source[begin]))) {
        ++begin;
    }
    while (end > begin && (isSpace(source[end - 1]) || QChar::isSpace(source[end - 1]))) {
        --end;
    }
    // Nothing to collapse inside: share the text instead of copying it.
    bool collapse = false;
    for (qsizetype i = begin; i < end && !collapse; ++i) {
        if (isSpace(source[i]) && (source[i] != u' ' || isSpace(source[i + 1]))) {
            collapse = true;
        }
    }
    if (!collapse) {
        return (begin == 0 && end == size) ? text : text.sliced(begin, end - begin);
    }
    QString result(end - begin, Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(result.data());
    qsizetype written = 0;
    bool inRun = false;
    for (qsizetype i = begin; i < end; ++i) {
        const char16_t c = source[i];
        if (isSpace(c)) {
            if (!inRun) {
                out[written++] = u' ';
            }
            inRun = true;
        } else {
            out[written++] = c;
            inRun = false;
        }
    }
    result.truncate(written);
    return result;
}

namespace {

// What the first pass of tag removal turns into a separator before every other tag goes.
enum class TagBreaks {
    brAsBlank,        // <br> -> blank
    linesAtBlockEnds, // <br> and the end tags of lineEnd elements -> line feed
    blanksAtBlocks,   // <br>, <hr> and every tag of a cardBlock element -> blank
};

// The end of the run of ASCII letters and digits (any case) from `name`, read no further than
// one character past the longest element name (a longer run names no element).
qsizetype elementNameEnd(QStringView text, qsizetype name)
{
    qsizetype nameEnd = name;
    while (nameEnd < text.size() && nameEnd - name <= HTMLElements::longestName) {
        const char16_t c = fold(text[nameEnd].unicode());
        if (!((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9'))) {
            break;
        }
        ++nameEnd;
    }
    return nameEnd;
}

// Whether the element named text[name, nameEnd) (any case) has `trait`.
bool hasTrait(QStringView text, qsizetype name, qsizetype nameEnd, HTMLElements::Trait trait)
{
    const int element = HTMLElements::indexOf(text, name, nameEnd);
    return element >= 0 && (HTMLElements::elements[element].traits & trait) != 0;
}

// "<br>", "<br/>", "<br />" (any case) at `at`: one past its ">", else npos.
qsizetype plainBreakEndAt(QStringView text, qsizetype at)
{
    if (!matchesNameAt(text, at + 1, QLatin1StringView("br"))) {
        return npos;
    }
    qsizetype cursor = at + 3;
    while (cursor < text.size() && isSpace(text[cursor].unicode())) {
        ++cursor;
    }
    if (cursor < text.size() && text[cursor] == u'/') {
        ++cursor;
    }
    return (cursor < text.size() && text[cursor] == u'>') ? cursor + 1 : npos;
}

// A start, end or self-closing tag of a cardBlock element at `at` (attributes allowed): one
// past its ">", else npos.
qsizetype cardBlockTagEndAt(QStringView text, qsizetype at, NextCharFinder& nextGreater)
{
    qsizetype name = at + 1;
    if (name < text.size() && text[name] == u'/') {
        ++name;
    }
    const qsizetype nameEnd = elementNameEnd(text, name);
    if (nameEnd == name || nameEnd >= text.size()) {
        return npos;
    }
    const char16_t after = text[nameEnd].unicode();
    if (after != u'>' && after != u'/' && !isSpace(after)) {
        return npos;
    }
    if (!hasTrait(text, name, nameEnd, HTMLElements::cardBlock)) {
        return npos;
    }
    const qsizetype greater = nextGreater.next(nameEnd);
    return greater == npos ? npos : greater + 1;
}

// "</name>" of a lineEnd element at `at` (any case, nothing between its name and its ">"):
// one past its ">", else npos.
qsizetype lineEndTagEndAt(QStringView text, qsizetype at)
{
    if (at + 1 >= text.size() || text[at + 1] != u'/') {
        return npos;
    }
    const qsizetype name = at + 2;
    const qsizetype nameEnd = elementNameEnd(text, name);
    if (nameEnd == name || nameEnd >= text.size() || text[nameEnd] != u'>') {
        return npos;
    }
    return hasTrait(text, name, nameEnd, HTMLElements::lineEnd) ? nameEnd + 1 : npos;
}

// The names of the neverShown elements, and their first letters (a bit for each of a to z).
constexpr auto neverShownNames = [] {
    std::array<QLatin1StringView, std::size_t(std::count_if(
                                      std::begin(HTMLElements::elements), std::end(HTMLElements::elements),
                                      [](const HTMLElements::Element& element) {
                                          return (element.traits & HTMLElements::neverShown) != 0;
                                      }))>
        names {};
    std::size_t next = 0;
    for (const HTMLElements::Element& element : HTMLElements::elements) {
        if ((element.traits & HTMLElements::neverShown) != 0) {
            names[next++] = element.name;
        }
    }
    return names;
}();
constexpr std::uint32_t neverShownInitials = [] {
    std::uint32_t initials = 0;
    for (const QLatin1StringView name : neverShownNames) {
        initials |= 1u << (name[0].toLatin1() - 'a');
    }
    return initials;
}();

// The neverShown element whose name follows the '<' at `at` (any ASCII case), or an empty
// name; whether a tag of it stands there is not yet known.
inline QLatin1StringView neverShownNameAt(QStringView text, qsizetype at)
{
    if (at + 1 >= text.size()) {
        return {};
    }
    const char16_t first = char16_t(text[at + 1].unicode() | 0x20);
    if (char16_t(first - u'a') >= 26 || (neverShownInitials & (1u << (first - u'a'))) == 0) {
        return {};
    }
    for (const QLatin1StringView name : neverShownNames) {
        if (char16_t(name[0].unicode()) == first && matchesNameAt(text, at + 1, name)) {
            return name;
        }
    }
    return {};
}

// Finds the elements whose contents never show (scripts, styles, templates, noscript,
// inline frames), in text order: raw text runs to the first closing tag of its name, a
// template to its balanced end (templates nest). Linear in the text in all.
class NeverShownElements {
public:
    explicit NeverShownElements(QStringView text) : m_text(text), m_nextGreater(text, u'>'), m_rawTextEnds(text) { }

    // One past the end of the element of `name` (neverShownNameAt) whose start tag
    // ("<script>", "<template ...>"; one written self-closing too, as HTML reads it) is at
    // `at`; npos when no such tag is there or the element is never closed (then only its
    // tag goes, as any other tag).
    qsizetype endOfElementAt(qsizetype at, QLatin1StringView name)
    {
        const auto opening = matchTagAt(m_text, at, name, false, m_nextGreater);
        if (!opening) {
            return npos;
        }
        if (name == QLatin1StringView("template")) {
            if (!m_templates) {
                m_templates.emplace(m_text, name);
            }
            return m_templates->balancedEnd(at).value_or(npos);
        }
        return m_rawTextEnds.closingEnd(name, opening->end).value_or(npos);
    }

private:
    QStringView m_text;
    NextCharFinder m_nextGreater;
    ArticleExtractorInternal::RawTextEnds m_rawTextEnds;
    std::optional<TagTokenIndex> m_templates;
};

// Whether the contents of elements that never show are dropped with them.
enum class NeverShown { kept, dropped };

QString stripTags(const QString& html, TagBreaks breaks, NeverShown neverShown = NeverShown::kept)
{
    const QStringView text(html);
    addScanWork(text.size());
    if (!text.contains(QLatin1Char('<'))) {
        return html;
    }

    // First the separating tags become breaks, and elements that never show, with all they
    // hold, blanks ...
    QString marked;
    marked.reserve(text.size());
    qsizetype copied = 0;
    NextCharFinder markGreater(text, u'>');
    std::unique_ptr<NeverShownElements> neverShownElements; // made at the first one
    for (qsizetype at = indexOfChar(text, u'<', 0); at >= 0; at = indexOfChar(text, u'<', at + 1)) {
        qsizetype end = npos;
        char16_t separator = u' ';
        switch (breaks) {
        case TagBreaks::brAsBlank:
            end = plainBreakEndAt(text, at);
            break;
        case TagBreaks::linesAtBlockEnds:
            separator = u'\n';
            end = plainBreakEndAt(text, at);
            if (end == npos) {
                end = lineEndTagEndAt(text, at);
            }
            break;
        case TagBreaks::blanksAtBlocks:
            end = cardBlockTagEndAt(text, at, markGreater);
            break;
        }
        if (end == npos && neverShown == NeverShown::dropped) {
            if (const QLatin1StringView name = neverShownNameAt(text, at); !name.isEmpty()) {
                if (!neverShownElements) {
                    neverShownElements = std::make_unique<NeverShownElements>(text);
                }
                end = neverShownElements->endOfElementAt(at, name);
                separator = u' ';
            }
        }
        if (end != npos) {
            marked.append(text.sliced(copied, at - copied));
            marked.append(separator);
            copied = end;
            at = end - 1;
        }
    }
    marked.append(text.sliced(copied));

    // ... then every remaining "<...>" (at least one character inside) goes.
    const QStringView source(marked);
    QString result;
    result.reserve(source.size());
    copied = 0;
    NextCharFinder nextGreater(source, u'>');
    for (qsizetype at = indexOfChar(source, u'<', 0); at >= 0;) {
        if (at + 1 < source.size() && source[at + 1] != u'>') {
            const qsizetype greater = nextGreater.next(at + 1);
            if (greater == npos) {
                break; // no tag can close any more
            }
            result.append(source.sliced(copied, at - copied));
            copied = greater + 1;
            at = indexOfChar(source, u'<', copied);
        } else {
            at = indexOfChar(source, u'<', at + 1);
        }
    }
    result.append(source.sliced(copied));
    return result;
}

} // namespace

QString ArticleExtractorEngine::stripHTMLTags(const QString& html, bool preserveNewlines)
{
    return stripTags(html, preserveNewlines ? TagBreaks::linesAtBlockEnds : TagBreaks::brAsBlank);
}

QString ArticleExtractorEngine::plainTextOfHTML(const QString& html)
{
    return cleanWhitespace(decodeHTMLEntities(stripTags(html, TagBreaks::blanksAtBlocks, NeverShown::dropped)));
}

QString ArticleExtractorInternal::plainTextOf(const QString& html)
{
    return ArticleExtractorEngine::cleanWhitespace(
        ArticleExtractorEngine::decodeHTMLEntities(stripTags(html, TagBreaks::brAsBlank, NeverShown::dropped)));
}

namespace {

// The elements of HTML a short text may hold (HTMLElements: inlineText and otherText), by
// their rows in the table, where the inline ones come first.
constexpr int inlineElementCount = HTMLElements::inlineElementCount;
constexpr qsizetype longestElementName = HTMLElements::longestName;

QLatin1StringView elementName(int element)
{
    return HTMLElements::elements[element].name;
}

// The element named text[name, nameEnd) (ASCII, any case): its row in HTMLElements, -1 for
// none or one that short texts do not know.
int elementIndex(QStringView text, qsizetype name, qsizetype nameEnd)
{
    const int element = HTMLElements::indexOf(text, name, nameEnd);
    if (element < 0 || (HTMLElements::elements[element].traits & (HTMLElements::inlineText | HTMLElements::otherText)) == 0) {
        return -1;
    }
    return element;
}

bool isEmptyElement(int element)
{
    return (HTMLElements::elements[element].traits & HTMLElements::emptyInText) != 0;
}

bool isLineBreakElement(int element)
{
    return elementName(element) == QLatin1StringView("br");
}

bool isASCIILetter(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

struct WrittenTag {
    qsizetype end = 0; // one past its '>'
    int element = -1;  // see elementIndex
    bool closing = false;
};

// A tag of an HTML element at `at` (a '<') written as HTML writes one, before `limit` (the
// next '<'): "<name", attributes (a name, alone or with "=" and a value, unquoted or in
// quotes that close), each after white space or a quoted value, and ">" or "/>"; or "</name>", white space
// allowed before its '>'. Each call looks at no more than the text up to `limit` (the quote
// finders answer increasing positions), so reading every '<' of a text is linear.
std::optional<WrittenTag> writtenTagAt(QStringView text, qsizetype at, qsizetype limit, NextCharFinder& nextDouble,
                                       NextCharFinder& nextSingle)
{
    WrittenTag tag;
    qsizetype cursor = at + 1;
    const auto counted = qScopeGuard([&] { addScanWork(cursor - at); });
    tag.closing = cursor < limit && text[cursor] == u'/';
    if (tag.closing) {
        ++cursor;
    }
    const qsizetype name = cursor;
    if (cursor >= limit || !isASCIILetter(text[cursor].unicode())) {
        return std::nullopt;
    }
    while (cursor < limit && cursor - name <= longestElementName
           && (isASCIILetter(text[cursor].unicode()) || (text[cursor] >= u'0' && text[cursor] <= u'9'))) {
        ++cursor;
    }
    tag.element = elementIndex(text, name, cursor);
    if (tag.element < 0) {
        return std::nullopt;
    }
    const auto skipSpace = [&] {
        const qsizetype from = cursor;
        while (cursor < limit && isSpace(text[cursor].unicode())) {
            ++cursor;
        }
        return cursor > from;
    };
    // Past a run of characters other than white space, quotes, '>' and `stops`; false when
    // the run is empty.
    const auto skipRun = [&](std::u16string_view stops) {
        const qsizetype from = cursor;
        while (cursor < limit) {
            const char16_t c = text[cursor].unicode();
            if (isSpace(c) || c == u'>' || c == u'"' || c == u'\'' || stops.find(c) != std::u16string_view::npos) {
                break;
            }
            ++cursor;
        }
        return cursor > from;
    };
    bool spaced = skipSpace();
    if (tag.closing) {
        if (cursor < limit && text[cursor] == u'>') {
            tag.end = cursor + 1;
            return tag;
        }
        return std::nullopt;
    }
    while (cursor < limit) {
        const char16_t c = text[cursor].unicode();
        if (c == u'>') {
            tag.end = cursor + 1;
            return tag;
        }
        if (c == u'/') {
            if (cursor + 1 < limit && text[cursor + 1] == u'>') {
                tag.end = cursor + 2;
                return tag;
            }
            return std::nullopt;
        }
        // An attribute: its name, then perhaps "=" and a value.
        if (!spaced || !skipRun(u"/=")) {
            return std::nullopt;
        }
        spaced = skipSpace();
        if (cursor < limit && text[cursor] == u'=') {
            ++cursor;
            skipSpace();
            if (cursor >= limit) {
                return std::nullopt;
            }
            const char16_t quote = text[cursor].unicode();
            if (quote == u'"' || quote == u'\'') {
                const qsizetype close = (quote == u'"' ? nextDouble : nextSingle).next(cursor + 1);
                if (close == npos || close >= limit) {
                    return std::nullopt;
                }
                cursor = close + 1;
                // The closing quote ends the value: the next attribute may follow without a
                // blank, as browsers read it (<a href="x"title="y">).
                skipSpace();
                spaced = true;
            } else if (!skipRun(u"=`")) {
                return std::nullopt;
            } else {
                spaced = skipSpace();
            }
        }
    }
    return std::nullopt;
}

// Calls `visit(at, tag)` for each tag of an HTML element at a '<' of `text` (writtenTagAt),
// in order, until it returns false.
template <typename Visit>
void forEachWrittenTag(QStringView text, Visit&& visit)
{
    NextCharFinder nextDouble(text, u'"');
    NextCharFinder nextSingle(text, u'\'');
    for (qsizetype at = indexOfChar(text, u'<', 0); at != npos;) {
        const qsizetype next = indexOfChar(text, u'<', at + 1);
        const auto tag = writtenTagAt(text, at, next == npos ? text.size() : next, nextDouble, nextSingle);
        if (tag && !visit(at, *tag)) {
            return;
        }
        at = next;
    }
}

} // namespace

QString ArticleExtractorEngine::plainTextOfInlineHTML(const QString& text)
{
    const QStringView source(text);
    addScanWork(source.size());
    QString kept;
    qsizetype copied = 0;
    forEachWrittenTag(source, [&](qsizetype at, const WrittenTag& tag) {
        if (tag.element < inlineElementCount) {
            if (copied == 0) {
                kept.reserve(source.size());
            }
            kept.append(source.sliced(copied, at - copied));
            if (isLineBreakElement(tag.element)) {
                kept.append(u' ');
            }
            copied = tag.end;
        }
        return true;
    });
    if (copied == 0) {
        return cleanWhitespace(decodeHTMLEntities(text));
    }
    kept.append(source.sliced(copied));
    return cleanWhitespace(decodeHTMLEntities(kept));
}

namespace {

// Whether the start tag at `at` is written bare ("<img>", "<br>": its name alone, no
// attribute, no "/") with white space or an end of the text on both sides, as a word stands
// among words. An empty element's tag written so names the element ("Lazy <img> loading",
// "the <br> tag"); against the text ("line<br>next"), with attributes ("<img src=...>") or
// closed ("<br/>") it is markup.
bool standsAsWord(QStringView text, qsizetype at, const WrittenTag& tag)
{
    if (tag.closing) {
        return false;
    }
    qsizetype cursor = at + 1;
    while (cursor < tag.end && (isASCIILetter(text[cursor].unicode()) || text[cursor].isDigit())) {
        ++cursor;
    }
    while (cursor < tag.end && isSpace(text[cursor].unicode())) {
        ++cursor;
    }
    if (cursor != tag.end - 1) {
        return false;
    }
    const bool blankBefore = at == 0 || isSpace(text[at - 1].unicode());
    const bool blankAfter = tag.end == text.size() || isSpace(text[tag.end].unicode());
    return blankBefore && blankAfter;
}

} // namespace

ArticleExtractorEngine::HTMLElementsInText ArticleExtractorEngine::htmlElementsIn(QStringView text)
{
    addScanWork(text.size());
    std::bitset<std::size(HTMLElements::elements)> opened;
    HTMLElementsInText found = HTMLElementsInText::none;
    forEachWrittenTag(text, [&](qsizetype at, const WrittenTag& tag) {
        const auto element = std::size_t(tag.element);
        const bool plain = (isEmptyElement(tag.element) && !standsAsWord(text, at, tag))
            || (tag.closing && opened.test(element));
        if (!tag.closing) {
            opened.set(element);
        }
        if (plain) {
            found = tag.element >= inlineElementCount || isLineBreakElement(tag.element)
                ? HTMLElementsInText::breakingLines
                : HTMLElementsInText::inlineOnly;
        }
        return found != HTMLElementsInText::breakingLines;
    });
    return found;
}

qint64 ArticleExtractorEngine::countWords(QStringView text)
{
    addScanWork(text.size());
    qint64 words = 0;
    WordCounter counter;
    const char16_t* const source = text.utf16();
    const qsizetype size = text.size();
    const auto isASCIILetterOrDigit = [](char16_t c) {
        return char16_t((c | 0x20) - u'a') < 26 || char16_t(c - u'0') < 10;
    };
    for (qsizetype i = 0; i < size;) {
        if (source[i] < 0x80) {
            // A run of ASCII: its first character goes through the counter (which knows what
            // came before), the rest start a word wherever a letter or digit follows anything
            // else, and the counter is left as the run's last character leaves it.
            bool previous = isASCIILetterOrDigit(source[i]);
            if (counter.startsWord(previous ? WordClass::letter : WordClass::none)) {
                ++words;
            }
            qsizetype end = i + 1;
            qint64 starts = 0;
#if defined(__SSE2__)
            // Eight characters at a time while all are ASCII: a bit per letter or digit, a
            // word starting at every set bit whose neighbour before it is clear.
            const __m128i zero = _mm_setzero_si128();
            for (; end + 8 <= size; end += 8) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + end));
                if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_subs_epu16(v, _mm_set1_epi16(0x7F)), zero)) != 0xFFFF) {
                    break; // something beyond ASCII among them
                }
                const __m128i letters = _mm_cmpeq_epi16(
                    _mm_subs_epu16(_mm_sub_epi16(_mm_or_si128(v, _mm_set1_epi16(0x20)), _mm_set1_epi16(u'a')),
                                   _mm_set1_epi16(25)),
                    zero);
                const __m128i digits = _mm_cmpeq_epi16(
                    _mm_subs_epu16(_mm_sub_epi16(v, _mm_set1_epi16(u'0')), _mm_set1_epi16(9)), zero);
                const unsigned bits
                    = unsigned(_mm_movemask_epi8(_mm_packs_epi16(_mm_or_si128(letters, digits), zero))) & 0xFFu;
                starts += std::popcount(bits & ~((bits << 1) | (previous ? 1u : 0u)));
                previous = (bits & 0x80u) != 0;
            }
#endif
            for (; end < size && source[end] < 0x80; ++end) {
                const bool current = isASCIILetterOrDigit(source[end]);
                starts += current && !previous;
                previous = current;
            }
            if (end - i > 1) {
                words += starts;
                counter.startsWord(previous ? WordClass::letter : WordClass::none);
            }
            i = end;
            continue;
        }
        qsizetype length = 1;
        if (counter.startsWord(wordClassAt(text, i, length))) {
            ++words;
        }
        i += length;
    }
    return words;
}

qint64 ArticleExtractorEngine::estimateReadingTime(qint64 wordCount, qint64 wordsPerMinute)
{
    if (wordCount <= 0) {
        return 1;
    }
    const qint64 speed = std::max<qint64>(wordsPerMinute, 80);
    const double minutes = std::ceil(double(wordCount) / double(speed));
    return std::max<qint64>(1, qint64(minutes));
}

bool ArticleExtractorInternal::hasClassOrIdPart(QStringView attributes, bool (*isPart)(QStringView part))
{
    const auto hasPart = [&](QStringView value) {
        qsizetype partStart = 0;
        for (qsizetype i = 0; i <= value.size(); ++i) {
            if (i < value.size() && !isSpace(value[i].unicode()) && value[i] != u'-' && value[i] != u'_') {
                continue;
            }
            if (isPart(value.sliced(partStart, i - partStart))) {
                return true;
            }
            partStart = i + 1;
        }
        return false;
    };
    bool found = false;
    forEachAttribute(attributes, [&](QStringView name, QStringView value, bool) {
        if (name.compare(QLatin1StringView("class"), Qt::CaseInsensitive) == 0
            || name.compare(QLatin1StringView("id"), Qt::CaseInsensitive) == 0) {
            found = hasPart(value);
        }
        return !found;
    });
    return found;
}

std::optional<QString> ArticleExtractorEngine::extractAttribute(const QString& name, QStringView attributes)
{
    if (name.isEmpty() || attributes.size() < name.size()) {
        return std::nullopt;
    }
    // Names are ASCII in practice; anything else is compared as written (case-folded).
    const QString lowerName = name.toLower();
    const qsizetype nameSize = lowerName.size();
    const char16_t first = lowerName[0].unicode();
    NextCharFinder nextDouble(attributes, u'"');
    NextCharFinder nextSingle(attributes, u'\'');
    const qsizetype size = attributes.size();

    for (qsizetype at = 0; at + nameSize <= size; ++at) {
        if (fold(attributes[at].unicode()) != first && QChar(attributes[at]).toLower() != QChar(first)) {
            continue;
        }
        bool same = true;
        for (qsizetype i = 0; i < nameSize && same; ++i) {
            const QChar ch = attributes[at + i];
            same = fold(ch.unicode()) == lowerName[i].unicode() || ch.toLower() == lowerName[i];
        }
        if (!same) {
            continue;
        }
        // \b before the name: a word character on exactly one side.
        if (isWordCharacter(attributes, at - 1) == isWordCharacter(attributes, at)) {
            continue;
        }
        qsizetype cursor = at + nameSize;
        while (cursor < size && isSpace(attributes[cursor].unicode())) {
            ++cursor;
        }
        if (cursor >= size || attributes[cursor] != u'=') {
            continue;
        }
        ++cursor;
        while (cursor < size && isSpace(attributes[cursor].unicode())) {
            ++cursor;
        }
        if (cursor >= size) {
            continue;
        }
        const char16_t opener = attributes[cursor].unicode();
        if (opener == u'"' || opener == u'\'') {
            const qsizetype close = (opener == u'"' ? nextDouble : nextSingle).next(cursor + 1);
            if (close == npos) {
                continue;
            }
            return attributes.sliced(cursor + 1, close - cursor - 1).toString();
        }
        qsizetype end = cursor;
        while (end < size) {
            const char16_t c = attributes[end].unicode();
            if (isSpace(c) || c == u'"' || c == u'\'' || c == u'>') {
                break;
            }
            ++end;
        }
        if (end > cursor) {
            return attributes.sliced(cursor, end - cursor).toString();
        }
    }
    return std::nullopt;
}

std::optional<QString> ArticleExtractorEngine::resolveURL(const QString& text, const QUrl& base)
{
    return resolveAddress(decodeHTMLAttribute(text), base);
}

std::optional<QString> ArticleExtractorEngine::resolveAddress(const QString& address, const QUrl& base)
{
    const QString cleaned = PlimTextUtils::trimmedWhitespace(address);
    if (cleaned.isEmpty()) {
        return std::nullopt;
    }
    const QUrl reference(cleaned, QUrl::TolerantMode);
    if (!reference.isValid()) {
        return std::nullopt;
    }
    if (base.isValid() && !base.isEmpty()) {
        const QUrl absolute = base.resolved(reference);
        if (absolute.isValid() && !absolute.scheme().isEmpty()) {
            return QString::fromUtf8(absolute.toEncoded());
        }
    }
    if (reference.scheme().isEmpty()) {
        return std::nullopt;
    }
    return QString::fromUtf8(reference.toEncoded());
}

bool ArticleExtractorEngine::isAllowedImageURL(QStringView url)
{
    return url.startsWith(QLatin1StringView("https://"), Qt::CaseInsensitive)
        || url.startsWith(QLatin1StringView("http://"), Qt::CaseInsensitive)
        || url.startsWith(QLatin1StringView("data:"), Qt::CaseInsensitive);
}

std::optional<QString> ArticleExtractorEngine::leadPictureURL(const QString& address, const QUrl& base)
{
    std::optional<QString> resolved = resolveAddress(address, base);
    if (resolved && !resolved->startsWith(QLatin1StringView("data:"), Qt::CaseInsensitive)
        && isAllowedImageURL(*resolved)) {
        return resolved;
    }
    return std::nullopt;
}
