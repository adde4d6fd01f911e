#pragma once

// Small linear-time scanners for the tag shapes the article extractor looks for. They stand
// in for regular expressions such as "</?nav(?:\s[^>]*)?>" whose backtracking would rescan
// the rest of the page at every unclosed tag: every "find the next '>'" goes through a
// cache, so a whole page is scanned a bounded number of times whatever its shape.
//
// Names are matched case-insensitively the way the patterns would match them: ASCII case,
// plus U+017F (long s) for "s" and U+212A (Kelvin sign) for "k".

#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace HTMLScanner {

constexpr qsizetype npos = -1;

// Characters looked at by the scanners of this thread (index builds, searches, text
// functions), a deterministic measure of work. Tests compare it across input sizes to
// catch work that grows faster than the page.
inline thread_local quint64 scanWorkOfThisThread = 0;
inline quint64 scanWork()
{
    return scanWorkOfThisThread;
}
inline void addScanWork(qsizetype characters)
{
    scanWorkOfThisThread += quint64(characters > 0 ? characters : 0);
}

// The first `c` at or after `from` (npos when none), as QStringView::indexOf finds it, by
// Qt's vectorised character search called directly: the scanner looks for the next '<',
// '>' or quote hundreds of thousands of times on a large page. Not counted as work.
inline qsizetype indexOfChar(QStringView text, char16_t c, qsizetype from)
{
    if (from < 0) {
        return text.indexOf(QChar(c), from);
    }
    if (from >= text.size()) {
        return npos;
    }
    const char16_t* found = QtPrivate::qustrchr(text.sliced(from), c);
    const qsizetype at = found - text.utf16();
    return at < text.size() ? at : npos;
}

// The next '<' at or after `from` (npos when none), counted as work.
qsizetype nextTagOpen(QStringView text, qsizetype from);

// The first `needle` (ASCII, compared exactly) at or after `from`, npos when none. The same
// answer as QStringView::indexOf, found by jumping from one occurrence of the needle's first
// character to the next with Qt's vectorised character search: markup delimiters such as
// "<!--" start with a character that is rare in text. Not counted as work (callers count
// what they scan).
qsizetype indexOfLiteral(QStringView text, QLatin1StringView needle, qsizetype from = 0);

// The pattern class \s: tab, line feed, form feed, carriage return and the separators (Z).
inline bool isSpace(char16_t c)
{
    if (c < 0x80) {
        return c == u' ' || c == u'\t' || c == u'\n' || c == u'\f' || c == u'\r';
    }
    return c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029
        || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Line feed, vertical tab, form feed, carriage return, U+0085, U+2028, U+2029.
inline bool isLineBreak(char16_t c)
{
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Lower-case ASCII letter a character matches case-insensitively, or the character itself.
inline char16_t fold(char16_t c)
{
    if (c >= u'A' && c <= u'Z') {
        return char16_t(c + 32);
    }
    if (c == 0x017F) {
        return u's';
    }
    if (c == 0x212A) {
        return u'k';
    }
    return c;
}

// Whether `text` holds `lowerName` (lower-case ASCII) at `position`, ignoring case.
inline bool matchesNameAt(QStringView text, qsizetype position, QLatin1StringView lowerName)
{
    if (position < 0 || position + lowerName.size() > text.size()) {
        return false;
    }
    for (qsizetype i = 0; i < lowerName.size(); ++i) {
        if (fold(text[position + i].unicode()) != char16_t(lowerName[i].unicode())) {
            return false;
        }
    }
    return true;
}

// Letters, marks and numbers (general categories L, M and N).
bool isLetterMarkOrNumber(char32_t code);

// A "word" character for \b: letters, marks, digits, connector punctuation, ZWNJ, ZWJ.
bool isWordCharacter(QStringView text, qsizetype position);

// Finds the next occurrence of one character at or after a position, remembering the last
// answer so that increasing queries cost linear time in all.
class NextCharFinder {
public:
    NextCharFinder(QStringView text, char16_t character) : m_text(text), m_character(character) { }

    qsizetype next(qsizetype from)
    {
        if (from >= m_text.size()) {
            return npos;
        }
        if (m_valid && from >= m_from && (m_found == npos || m_found >= from)) {
            return m_found;
        }
        m_from = from;
        m_found = indexOfChar(m_text, m_character, from);
        m_valid = true;
        addScanWork((m_found == npos ? m_text.size() : m_found) - from);
        return m_found;
    }

private:
    QStringView m_text;
    char16_t m_character;
    bool m_valid = false;
    qsizetype m_from = 0;
    qsizetype m_found = npos;
};

enum class TagKind { open, selfClosing, close };

struct TagMatch {
    qsizetype start = 0;     // the '<'
    qsizetype end = 0;       // one past the '>'
    qsizetype nameEnd = 0;   // one past the tag name
    TagKind kind = TagKind::open;
};

// A match of "<NAME(?:\s[^>]*)?>" (or, with `allowClosing`, "</?NAME(?:\s[^>]*)?>") at
// `position`. A tag whose match ends with "/>" is self-closing (closing tags stay closing).
std::optional<TagMatch> matchTagAt(QStringView text, qsizetype position, QLatin1StringView lowerName,
                                   bool allowClosing, NextCharFinder& nextGreater);

// Depths of the tags of one name, pushed in text order, answering "which closing tag ends
// the element whose walk starts at tag k?" without walking.
//
// The walk: depth 0; an opening tag raises it unless it is self-closing; a closing tag
// ends the element when the depth is 1 or less, and lowers it otherwise.
class TagDepthTable {
public:
    TagDepthTable() : m_depthBefore { 0 } { }

    void push(TagKind kind);
    std::size_t size() const { return m_depthBefore.size() - 1; }
    // Index of the closing tag that ends the walk starting at tag `index` taken as
    // `firstKind`, or -1 when the tags run out first.
    int endingTag(std::size_t index, TagKind firstKind) const;

private:
    std::vector<int> m_depthBefore;                            // depth before tag k, and after the last
    std::unordered_map<int, std::vector<int>> m_closesAtDepth; // closing tags by depth before them
};

// Every "</?NAME(?:\s[^>]*)?>" of a text, found left to right without overlap, with what
// is needed to answer "where does the element opened here end?" in logarithmic time, so
// asking for every element of a page stays linear.
class TagTokenIndex {
public:
    TagTokenIndex(QStringView text, QLatin1StringView lowerName);

    bool isEmpty() const { return m_tokens.empty(); }

    // One past the closing tag that ends the element whose walk starts at `position`, or
    // absent when the tags run out first.
    std::optional<qsizetype> balancedEnd(qsizetype position);

private:
    struct Token {
        qsizetype start;
        qsizetype end;
        TagKind kind;
    };

    std::optional<qsizetype> endFrom(std::size_t tokenIndex, TagKind firstKind) const;

    QStringView m_text;
    QLatin1StringView m_name;
    std::vector<Token> m_tokens;
    TagDepthTable m_depths;
    NextCharFinder m_nextGreater;
};

// Every tag of a text, of any name ("<NAME", "</NAME", NAME an ASCII letter followed by
// letters, digits, '-', '_', ':' or '.', then '>', '/' or white space, through the next
// '>'), left to right, with the balanced end of each element from its own name's depths.
class ElementIndex {
public:
    struct Tag {
        qsizetype start;   // the '<'
        qsizetype end;     // one past the '>'
        qsizetype nameEnd; // one past the name
        TagKind kind;
        int group;         // one per distinct lower-case name
        int indexInGroup;
    };

    explicit ElementIndex(QStringView text);

    const std::vector<Tag>& tags() const { return m_tags; }
    // The lower-case name of a tag.
    const std::string& name(const Tag& tag) const { return m_names[std::size_t(tag.group)]; }
    // The attribute text of a tag: what stands between its name and its '>' (or "/>").
    QStringView attributes(const Tag& tag) const;
    // One past the closing tag that ends the element opened by `tag`, or absent.
    std::optional<qsizetype> elementEnd(const Tag& tag) const;

private:
    QStringView m_text;
    std::vector<Tag> m_tags;
    std::vector<std::string> m_names;
    std::vector<TagDepthTable> m_depths;
    std::vector<std::vector<int>> m_tagsOfGroup; // indexes into m_tags
};

// Reads the tag at `position` the way ElementIndex does; absent when no tag starts there.
std::optional<TagMatch> anyTagAt(QStringView text, qsizetype position, NextCharFinder& nextGreater);

// How a character takes part in counted words.
enum class WordClass : std::uint8_t {
    none,      // punctuation, symbols, white space: between words
    letter,    // letters and numbers of scripts written with spaces: a run is one word
    mark,      // combining marks: part of the word before them (a word by themselves at the start)
    character, // Han, Hiragana, Katakana and Hangul: every character is a word of its own
    joiner,    // soft hyphen, zero-width joiner and non-joiner, word joiner: invisible inside
               // a word, which they keep one ("Zeit\u00ADungs\u00ADartikel"); between words elsewhere
};

WordClass wordClassBeyondASCII(QStringView text, qsizetype position, qsizetype& length);

// The class of the character at `position`; `length` gets 2 for a surrogate pair, else 1.
inline WordClass wordClassAt(QStringView text, qsizetype position, qsizetype& length)
{
    const char16_t c = text[position].unicode();
    if (c < 0x80) {
        length = 1;
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ? WordClass::letter
                                                                                                : WordClass::none;
    }
    return wordClassBeyondASCII(text, position, length);
}

// The one word count of the reader (articles, feed entries, book chapters, reading times):
// each run of letters, marks and numbers is a word, except that every Han, Hiragana,
// Katakana and Hangul character counts as a word by itself (those scripts are read, and
// reading speeds measured, by the character). Fed one character class at a time.
class WordCounter {
public:
    // Whether a character of this class begins a new word.
    bool startsWord(WordClass wordClass)
    {
        switch (wordClass) {
        case WordClass::none:
            m_state = State::outside;
            return false;
        case WordClass::character:
            m_state = State::afterCharacterWord;
            return true;
        case WordClass::mark:
            if (m_state != State::outside) {
                return false; // belongs to the word before it
            }
            m_state = State::inRun;
            return true;
        case WordClass::joiner:
            if (m_state != State::inRun) {
                m_state = State::outside;
            }
            return false;
        case WordClass::letter:
            if (m_state == State::inRun) {
                return false;
            }
            m_state = State::inRun;
            return true;
        }
        return false;
    }
    // Something that is not a character (a tag) ends the current word.
    void endWord() { m_state = State::outside; }

private:
    enum class State : std::uint8_t { outside, inRun, afterCharacterWord };
    State m_state = State::outside;
};

// Whether `text` holds `lowerWord` or `otherLowerWord` (lower-case ASCII, starting with
// different letters), ignoring case, in one pass.
bool containsIgnoringCase(QStringView text, QLatin1StringView lowerWord, QLatin1StringView otherLowerWord);

// The words of a text outside its tags (every tag ends a word), the contents of script and
// style elements left out: one running count, so the words of any range are answered in
// logarithmic time.
class WordIndex {
public:
    explicit WordIndex(QStringView text);

    qsizetype total() const { return qsizetype(m_wordStarts.size()); }
    // Words that start in [begin, end).
    qsizetype wordsIn(qsizetype begin, qsizetype end) const;

private:
    std::vector<qsizetype> m_wordStarts;
};

// Calls `visit(name, value, hasValue)` for each attribute of an attribute text, in order,
// read the way a browser reads them (so a value holding "hidden" is not an attribute);
// stops when `visit` returns false. Linear, unclosed quotes included.
template <typename Visit>
void forEachAttribute(QStringView text, Visit&& visit)
{
    NextCharFinder nextDouble(text, u'"');
    NextCharFinder nextSingle(text, u'\'');
    qsizetype at = 0;
    const qsizetype size = text.size();
    while (at < size) {
        while (at < size && (isSpace(text[at].unicode()) || text[at] == u'/')) {
            ++at;
        }
        const qsizetype nameStart = at;
        while (at < size && !isSpace(text[at].unicode()) && text[at] != u'=' && text[at] != u'/') {
            ++at;
        }
        if (at == nameStart) {
            return;
        }
        const QStringView name = text.sliced(nameStart, at - nameStart);
        while (at < size && isSpace(text[at].unicode())) {
            ++at;
        }
        QStringView value;
        bool hasValue = false;
        if (at < size && text[at] == u'=') {
            hasValue = true;
            ++at;
            while (at < size && isSpace(text[at].unicode())) {
                ++at;
            }
            if (at < size && (text[at] == u'"' || text[at] == u'\'')) {
                const qsizetype close = (text[at] == u'"' ? nextDouble : nextSingle).next(at + 1);
                const qsizetype end = close == npos ? size : close;
                value = text.sliced(at + 1, end - at - 1);
                at = end + 1;
            } else {
                const qsizetype valueStart = at;
                while (at < size && !isSpace(text[at].unicode())) {
                    ++at;
                }
                value = text.sliced(valueStart, at - valueStart);
            }
        }
        if (!visit(name, value, hasValue)) {
            return;
        }
    }
}

// Removes the character ranges [begin, end) (sorted, not overlapping) from `text`, moving
// what stays inside its own buffer.
void removeRangesInPlace(QString& text, const std::vector<std::pair<qsizetype, qsizetype>>& ranges);

} // namespace HTMLScanner
