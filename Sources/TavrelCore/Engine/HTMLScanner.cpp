/*
 * Scans HTML as flat text, without building a tree, and answers with positions in that text.
 * matchTagAt looks for a tag of one given name and anyTagAt for one of any name; both leave the
 * rest of the tag to finishTag. TagTokenIndex and ElementIndex walk the text once in their
 * constructors and feed each tag's kind to a TagDepthTable, which later finds the closing tag that
 * balances a given tag by binary search. WordIndex likewise records word starts once and counts
 * them per range. Positions hold just for the text they were taken from, so they are stale once
 * removeRangesInPlace has changed it.
 */
#include "HTMLScanner.h"

#include <QChar>

#include <algorithm>
#include <cstring>

namespace HTMLScanner {

// Either half of a surrogate pair gives the answer for the whole character, so a caller may probe
// the unit before or after a match without aligning first. Positions outside the text count as no
// word character, which lets the text's edges act as word boundaries.
bool isWordCharacter(QStringView text, qsizetype position)
{
    if (position < 0 || position >= text.size()) {
        return false;
    }
    char32_t code = text[position].unicode();
    if (QChar::isHighSurrogate(code) && position + 1 < text.size() && text[position + 1].isLowSurrogate()) {
        code = QChar::surrogateToUcs4(text[position], text[position + 1]);
    } else if (QChar::isLowSurrogate(code) && position > 0 && text[position - 1].isHighSurrogate()) {
        code = QChar::surrogateToUcs4(text[position - 1], text[position]);
    }
    if (code < 0x80) {
        return (code >= u'a' && code <= u'z') || (code >= u'A' && code <= u'Z') || (code >= u'0' && code <= u'9')
            || code == u'_';
    }
    // The zero-width non-joiner and joiner are format characters by category, so the test below
    // would turn them down and split words that are written with them.
    if (code == 0x200C || code == 0x200D) {
        return true;
    }
    const QChar::Category category = QChar::category(code);
    // Connector punctuation extends the ASCII underscore to its relatives. Number_Other, such as a
    // superscript two, is taken out here because isLetterMarkOrNumber accepts it.
    return category == QChar::Punctuation_Connector
        || (category != QChar::Number_Other && isLetterMarkOrNumber(code));
}

bool isLetterMarkOrNumber(char32_t code)
{
    switch (QChar::category(code)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
        return true;
    default:
        return false;
    }
}

namespace {

// The rest of a tag whose name ends at `nameEnd`: ">" right after the name, or white space
// (or, with `slashAfterName`, a '/') and everything up to the next '>'.
std::optional<TagMatch> finishTag(QStringView text, qsizetype position, qsizetype nameEnd, bool closing,
                                  bool slashAfterName, NextCharFinder& nextGreater)
{
    // A text that stops right after the name holds no complete tag.
    if (nameEnd >= text.size()) {
        return std::nullopt;
    }
    TagMatch match;
    match.start = position;
    match.nameEnd = nameEnd;
    const char16_t after = text[nameEnd].unicode();
    if (after == u'>') {
        match.end = nameEnd + 1;
    } else if (isSpace(after) || (slashAfterName && after == u'/')) {
        // The '>' is looked for from nameEnd + 1 on, since the character at nameEnd is already
        // known to be white space or a slash. Without a '>' there is no match at all, rather than
        // a tag reaching to the end of the text.
        const qsizetype greater = nextGreater.next(nameEnd + 1);
        if (greater == npos) {
            return std::nullopt;
        }
        match.end = greater + 1;
    } else {
        return std::nullopt;
    }
    // A closing tag stays one even with a slash before its '>'. For the others the bound on
    // nameEnd makes sure that the slash comes after the name: in "<br>" nameEnd is 3 and end is 4,
    // so index 2 is still part of the name, while in "<br />" end is 6 and index 4 holds the
    // slash.
    if (closing) {
        match.kind = TagKind::close;
    } else if (match.end - 2 >= match.nameEnd && text[match.end - 2] == u'/') {
        match.kind = TagKind::selfClosing;
    } else {
        match.kind = TagKind::open;
    }
    return match;
}

} // namespace

// `position` must not be negative, as just the upper bound is checked. With allowClosing false the
// slash of a closing tag is left to fail the name comparison.
std::optional<TagMatch> matchTagAt(QStringView text, qsizetype position, QLatin1StringView lowerName,
                                   bool allowClosing, NextCharFinder& nextGreater)
{
    if (position >= text.size() || text[position] != u'<') {
        return std::nullopt;
    }
    qsizetype cursor = position + 1;
    bool closing = false;
    if (allowClosing && cursor < text.size() && text[cursor] == u'/') {
        closing = true;
        ++cursor;
    }
    if (!matchesNameAt(text, cursor, lowerName)) {
        return std::nullopt;
    }
    cursor += lowerName.size();
    // matchesNameAt compares just the length of the name, so finishTag has to reject longer names:
    // looking for "p" in "<pre>" gets this far and fails on the 'r'. Passing false also means that
    // "<br/>" does not match here, while "<br />" does; anyTagAt takes both.
    return finishTag(text, position, cursor, closing, false, nextGreater);
}

// Both words must be non-empty, since their first characters are read unchecked, and lower-case,
// since the text is folded but they are not. One pass serves both words, and a hit inside a longer
// word counts.
bool containsIgnoringCase(QStringView text, QLatin1StringView lowerWord, QLatin1StringView otherLowerWord)
{
    addScanWork(text.size());
    const char16_t first = char16_t(lowerWord[0].unicode());
    const char16_t otherFirst = char16_t(otherLowerWord[0].unicode());
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = fold(text[i].unicode());
        if ((c == first && matchesNameAt(text, i, lowerWord)) || (c == otherFirst && matchesNameAt(text, i, otherLowerWord))) {
            return true;
        }
    }
    return false;
}

qsizetype nextTagOpen(QStringView text, qsizetype from)
{
    const qsizetype found = indexOfChar(text, u'<', from);
    // Counts the stretch really looked through: from 10 with a '<' at 14 adds 5, and a miss adds
    // the rest of the text.
    addScanWork((found == npos ? text.size() : found) - from + 1);
    return found;
}

// Compares exactly, case included. A negative `from` starts at 0, and an empty needle is found at
// `from` itself unless that lies past the end.
qsizetype indexOfLiteral(QStringView text, QLatin1StringView needle, qsizetype from)
{
    const qsizetype size = needle.size();
    from = std::max<qsizetype>(from, 0);
    if (size == 0) {
        return from <= text.size() ? from : npos;
    }
    const QChar first(needle.front());
    // Negative when the needle is longer than the text, so the loop does not run and the result is
    // npos.
    const qsizetype last = text.size() - size;
    for (qsizetype at = from; at <= last; ++at) {
        // Jumps to the next place where the first character fits, which is why `matched` starts at
        // 1. After a failed comparison the search goes on just one character later, so overlapping
        // candidates are not missed: "aab" in "aaab" fails at 0 and is found at 1.
        at = indexOfChar(text, first.unicode(), at);
        if (at < 0 || at > last) {
            return npos;
        }
        qsizetype matched = 1;
        while (matched < size && text[at + matched] == QChar(needle[matched])) {
            ++matched;
        }
        if (matched == size) {
            return at;
        }
    }
    return npos;
}

// Appends one depth per tag, so m_depthBefore[i + 1] is the depth after tag i; self-closing tags
// repeat the depth. A closing tag is filed under the depth before it. Starting from depth 0, open,
// open, close, close gives the depths 0, 1, 2, 1, 0 and files tag 2 under depth 2 and tag 3 under
// depth 1. Stray closing tags may take the depth below its start.
void TagDepthTable::push(TagKind kind)
{
    const int index = int(size());
    int depth = m_depthBefore.back();
    if (kind == TagKind::close) {
        // Indexes are appended in rising order, which the binary search in endingTag relies on.
        m_closesAtDepth[depth].push_back(index);
        --depth;
    } else if (kind == TagKind::open) {
        ++depth;
    }
    m_depthBefore.push_back(depth);
}

// Gives the index of the closing tag that ends the walk, or -1 if none does. For open, open,
// close, close from depth 0, tag 0 has limit 1 and finds tag 3, and tag 1 has limit 2 and finds
// tag 2. `firstKind` is passed in because TagTokenIndex::balancedEnd may start from a tag nested
// in the recorded one, whose kind can differ.
int TagDepthTable::endingTag(std::size_t index, TagKind firstKind) const
{
    // The walk takes tag `index` as `firstKind`, then the tags after it.
    if (firstKind == TagKind::close) {
        return int(index);
    }
    // Depth before tag j (> index) is base + D[j] - D[index + 1], with base 1 after an
    // opening tag and 0 after a self-closing one; tag j ends the walk when that is <= 1,
    // i.e. D[j] <= limit. Depths move by one step per tag, so the first such closing tag
    // sits at depth `limit` or `limit - 1`.
    const int limit = m_depthBefore[index + 1] + (firstKind == TagKind::selfClosing ? 1 : 0);
    const int from = int(index) + 1;
    int best = -1;
    // After a self-closing tag the depth is limit - 1, so a closing tag that comes next is filed
    // there, while one that follows a further opening tag is filed under `limit`. The lists are
    // separate, so the earlier of the two hits wins.
    for (const int depth : { limit, limit - 1 }) {
        const auto found = m_closesAtDepth.find(depth);
        if (found == m_closesAtDepth.end()) {
            continue;
        }
        const auto& closes = found->second;
        const auto next = std::lower_bound(closes.begin(), closes.end(), from);
        if (next != closes.end() && (best < 0 || *next < best)) {
            best = *next;
        }
    }
    return best;
}

TagTokenIndex::TagTokenIndex(QStringView text, QLatin1StringView lowerName)
    : m_text(text), m_name(lowerName), m_nextGreater(text, u'>')
{
    addScanWork(text.size());
    qsizetype position = indexOfChar(text, u'<', 0);
    while (position != npos) {
        if (const auto match = matchTagAt(text, position, lowerName, true, m_nextGreater)) {
            m_tokens.push_back({ match->start, match->end, match->kind });
            m_depths.push(match->kind);
            // Going on after the whole match keeps the tokens sorted and free of overlap, which
            // balancedEnd needs. Tokens and depths are added together, so an index into one fits
            // the other.
            position = indexOfChar(text, u'<', match->end);
        } else {
            position = indexOfChar(text, u'<', position + 1);
        }
    }
}

// Turns the index found by the depth table into the position just past that tag's '>'.
std::optional<qsizetype> TagTokenIndex::endFrom(std::size_t tokenIndex, TagKind firstKind) const
{
    const int ending = m_depths.endingTag(tokenIndex, firstKind);
    if (ending < 0) {
        return std::nullopt;
    }
    return m_tokens[std::size_t(ending)].end;
}

std::optional<qsizetype> TagTokenIndex::balancedEnd(qsizetype position)
{
    if (m_tokens.empty()) {
        return std::nullopt;
    }
    // The first token starting at or after `position`, and the one before it, which may
    // cover `position` (a tag whose attribute text holds a '<').
    const auto after = std::lower_bound(m_tokens.begin(), m_tokens.end(), position,
                                        [](const Token& token, qsizetype value) { return token.start < value; });
    // Tokens do not overlap, so no token before this one can reach `position`.
    if (after != m_tokens.begin()) {
        const auto cover = std::prev(after);
        if (cover->end > position) {
            // Matches starting inside this token all end at its '>'; the walk begins with
            // the first of them at or after `position`.
            for (qsizetype at = position; at < cover->end; ++at) {
                if (m_text[at] != u'<') {
                    continue;
                }
                if (const auto match = matchTagAt(m_text, at, m_name, true, m_nextGreater)) {
                    // The kind is that of the nested match, not of the token: asked from position
                    // 1 of "<div a="</div>", the first match is a closing tag, so the walk ends at
                    // once, at the token's own end.
                    return endFrom(std::size_t(cover - m_tokens.begin()), match->kind);
                }
            }
        }
    }
    if (after == m_tokens.end()) {
        return std::nullopt;
    }
    return endFrom(std::size_t(after - m_tokens.begin()), after->kind);
}

namespace {

bool isTagNameCharacter(char16_t c)
{
    // Hyphen, colon and the like keep a name such as "my-card" whole; cut off at the hyphen, it
    // would be rejected by finishTag.
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-'
        || c == u'_' || c == u':' || c == u'.';
}

} // namespace

std::optional<TagMatch> anyTagAt(QStringView text, qsizetype position, NextCharFinder& nextGreater)
{
    const qsizetype size = text.size();
    if (position + 1 >= size || text[position] != u'<') {
        return std::nullopt;
    }
    qsizetype cursor = position + 1;
    const bool closing = text[cursor] == u'/';
    if (closing) {
        ++cursor;
    }
    // The NUL stands in when the text ends after "</", so the letter test fails without reading
    // past the end. Requiring a letter also keeps out comments, doctypes and a bare less-than sign
    // before a blank or digit.
    const char16_t first = cursor < size ? text[cursor].unicode() : u'\0';
    if (!((first >= u'a' && first <= u'z') || (first >= u'A' && first <= u'Z'))) {
        return std::nullopt;
    }
    while (cursor < size && isTagNameCharacter(text[cursor].unicode())) {
        ++cursor;
    }
    return finishTag(text, position, cursor, closing, true, nextGreater);
}

// Tags are grouped by folded name and each group has its own depth table, so an unclosed tag of
// one name does not upset the pairing of another. m_names, m_depths and m_tagsOfGroup grow
// together and share the group number as index.
ElementIndex::ElementIndex(QStringView text) : m_text(text)
{
    addScanWork(text.size());
    NextCharFinder nextGreater(text, u'>');
    std::unordered_map<std::string, int> groups;
    std::string key;
    qsizetype position = indexOfChar(text, u'<', 0);
    while (position != npos) {
        const auto match = anyTagAt(text, position, nextGreater);
        if (!match) {
            position = indexOfChar(text, u'<', position + 1);
            continue;
        }
        const qsizetype nameStart = position + (match->kind == TagKind::close ? 2 : 1);
        key.clear();
        for (qsizetype i = nameStart; i < match->nameEnd; ++i) {
            // The narrowing loses nothing, as anyTagAt lets just ASCII characters into a name.
            key.push_back(char(fold(text[i].unicode())));
        }
        // A new name gets the next free group number; for a known one try_emplace leaves the
        // stored number as it is.
        auto [found, added] = groups.try_emplace(key, int(m_names.size()));
        if (added) {
            m_names.push_back(key);
            m_depths.emplace_back();
            m_tagsOfGroup.emplace_back();
        }
        const int group = found->second;
        // Must be read before the push below, while the group's size still equals the index this
        // tag is about to get.
        const int indexInGroup = int(m_depths[std::size_t(group)].size());
        m_depths[std::size_t(group)].push(match->kind);
        m_tagsOfGroup[std::size_t(group)].push_back(int(m_tags.size()));
        m_tags.push_back({ match->start, match->end, match->nameEnd, match->kind, group, indexInGroup });
        position = indexOfChar(text, u'<', match->end);
    }
}

// Returns a view of what lies between the name and the '>' or "/>", leading white space included.
// For "<a href=x>" nameEnd is 2 and end is 10, which gives the seven characters " href=x"; "<br/>"
// gives an empty view.
QStringView ElementIndex::attributes(const Tag& tag) const
{
    qsizetype end = tag.end - 1;
    if (tag.kind == TagKind::selfClosing) {
        --end;
    }
    return end > tag.nameEnd ? m_text.sliced(tag.nameEnd, end - tag.nameEnd) : QStringView();
}

// `tag` must come from this index, since its group numbers mean nothing elsewhere. The depth table
// answers with an index within the group, which m_tagsOfGroup turns into one within m_tags.
std::optional<qsizetype> ElementIndex::elementEnd(const Tag& tag) const
{
    const int ending = m_depths[std::size_t(tag.group)].endingTag(std::size_t(tag.indexInGroup), tag.kind);
    if (ending < 0) {
        return std::nullopt;
    }
    return m_tags[std::size_t(m_tagsOfGroup[std::size_t(tag.group)][std::size_t(ending)])].end;
}

// `position` must lie inside the text. `length` is set on every path, to 2 for a surrogate pair
// and else to 1, and WordIndex advances by it. A lone surrogate is classed as none.
WordClass wordClassBeyondASCII(QStringView text, qsizetype position, qsizetype& length)
{
    char32_t code = text[position].unicode();
    length = 1;
    if (QChar::isHighSurrogate(code) && position + 1 < text.size() && text[position + 1].isLowSurrogate()) {
        code = QChar::surrogateToUcs4(char16_t(code), text[position + 1].unicode());
        length = 2;
    }
    // Soft hyphen, zero-width non-joiner and joiner, and word joiner are format characters, so
    // this has to come before the letter test, which would class them as none.
    if (code == 0x00AD || code == 0x200C || code == 0x200D || code == 0x2060) {
        return WordClass::joiner;
    }
    if (!isLetterMarkOrNumber(code)) {
        return WordClass::none;
    }
    switch (QChar::category(code)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
        return WordClass::mark;
    default:
        break;
    }
    // Hangul vowel and final jamo complete the syllable begun before them; the half-width
    // voiced sound marks complete their kana.
    if ((code >= 0x1160 && code <= 0x11FF) || (code >= 0xD7B0 && code <= 0xD7FF) || code == 0xFF9E || code == 0xFF9F) {
        // By category these are letters, so the switch above lets them pass; the script test below
        // would then class the jamo as characters of their own.
        return WordClass::mark;
    }
    // The prolonged sound mark belongs to Hiragana and Katakana, though its script is Common.
    if (code == 0x30FC || code == 0xFF70) {
        return WordClass::character;
    }
    switch (QChar::script(code)) {
    case QChar::Script_Han:
    case QChar::Script_Hiragana:
    case QChar::Script_Katakana:
    case QChar::Script_Hangul:
        return WordClass::character;
    default:
        // Numbers end up here too, even a one-half sign, which isWordCharacter turns down.
        return WordClass::letter;
    }
}

WordIndex::WordIndex(QStringView text)
{
    addScanWork(text.size());
    // A rough guess of one word per eight characters; the vector still grows when there are more.
    m_wordStarts.reserve(std::size_t(text.size() / 8));
    NextCharFinder nextGreater(text, u'>');
    // Where the contents of a script or style element end: the next closing tag of its
    // name, found once for all the elements that share it.
    qsizetype scriptCloseFrom = npos, scriptClose = npos, styleCloseFrom = npos, styleClose = npos;
    const auto closingAfter = [&](QLatin1StringView closing, qsizetype from, qsizetype& cachedFrom, qsizetype& cached) {
        // The cached answer holds for a start between the last search's start and its hit: after a
        // search from 100 that found 500, a start at 300 reuses 500 and one at 600 searches anew.
        // A miss holds for all later starts, so many unclosed scripts do not each read the text to
        // its end.
        if (cachedFrom == npos || from < cachedFrom || (cached != npos && cached < from)) {
            cachedFrom = from;
            cached = text.indexOf(closing, from, Qt::CaseInsensitive);
            addScanWork((cached == npos ? text.size() : cached) - from);
        }
        return cached;
    };
    WordCounter counter;
    const qsizetype size = text.size();
    qsizetype i = 0;
    while (i < size) {
        const char16_t c = text[i].unicode();
        // Looser than anyTagAt: a '<' with a '>' anywhere later is skipped as a tag, unless the
        // two are adjacent. Without a later '>' it is classed like other characters.
        if (c == u'<' && i + 1 < size && text[i + 1] != u'>') {
            const qsizetype greater = nextGreater.next(i + 1);
            if (greater != npos) {
                counter.endWord();
                qsizetype next = greater + 1;
                for (const bool script : { true, false }) {
                    const QLatin1StringView name = script ? QLatin1StringView("script") : QLatin1StringView("style");
                    // The name must be followed by white space or the '>', so "<scripting>" does
                    // not count as a script. At most one of the two names can match, so the second
                    // round does not undo the first.
                    if (matchesNameAt(text, i + 1, name) && i + 1 + name.size() <= greater
                        && (i + 1 + name.size() == greater || isSpace(text[i + 1 + name.size()].unicode()))) {
                        const qsizetype close = script
                            ? closingAfter(QLatin1StringView("</script"), next, scriptCloseFrom, scriptClose)
                            : closingAfter(QLatin1StringView("</style"), next, styleCloseFrom, styleClose);
                        // Stops at the closing tag, not behind it; the next round skips that one
                        // like other tags. Without a closing tag the rest of the text holds no
                        // words.
                        next = close == npos ? size : close;
                    }
                }
                i = next;
                continue;
            }
        }
        qsizetype length = 1;
        if (counter.startsWord(wordClassAt(text, i, length))) {
            m_wordStarts.push_back(i);
        }
        i += length;
    }
}

// Counts the words that start in [begin, end), so neighbouring ranges never count a word twice.
// With starts at 0, 6 and 12, the range from 3 to 12 holds one word.
qsizetype WordIndex::wordsIn(qsizetype begin, qsizetype end) const
{
    if (end <= begin) {
        return 0;
    }
    const auto first = std::lower_bound(m_wordStarts.begin(), m_wordStarts.end(), begin);
    const auto last = std::lower_bound(first, m_wordStarts.end(), end);
    return qsizetype(last - first);
}

// The ranges must be sorted, free of overlap and inside the text. Each kept stretch moves left
// once: removing [1, 3) and [5, 6) from "abcdefgh" moves "de" to 1 and "gh" to 3, then cuts the
// text to the five characters "adegh".
void removeRangesInPlace(QString& text, const std::vector<std::pair<qsizetype, qsizetype>>& ranges)
{
    if (ranges.empty()) {
        return;
    }
    addScanWork(text.size());
    QChar* data = text.data(); // detaches a shared text once
    qsizetype write = ranges.front().first;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        const qsizetype keepBegin = ranges[i].second;
        const qsizetype keepEnd = i + 1 < ranges.size() ? ranges[i + 1].first : text.size();
        if (keepEnd > keepBegin) {
            // A kept stretch may be longer than the gap it moves across, so source and target can
            // overlap, which memcpy does not allow.
            std::memmove(data + write, data + keepBegin, std::size_t(keepEnd - keepBegin) * sizeof(QChar));
            write += keepEnd - keepBegin;
        }
    }
    text.truncate(write);
}

} // namespace HTMLScanner
