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

#include <optional>
#include <unordered_map>
#include <vector>

namespace HTMLScanner {

constexpr qsizetype npos = -1;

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
        m_found = m_text.indexOf(QChar(m_character), from);
        m_valid = true;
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

// Every "</?NAME(?:\s[^>]*)?>" of a text, found left to right without overlap, with what
// is needed to answer "where does the element opened here end?" in logarithmic time.
//
// The element's end is found by walking the tags from its start: depth 0; an opening tag
// raises it unless it is self-closing; a closing tag ends the element when the depth is 1
// or less, and lowers it otherwise. The walk is answered from prefix depths instead of
// being repeated, so asking for every element of a page stays linear.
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
    std::vector<int> m_depthBefore;                       // depth before token k
    std::unordered_map<int, std::vector<int>> m_closesAtDepth; // close tokens by depth before them
    NextCharFinder m_nextGreater;
};

// Removes the character ranges [begin, end) (sorted, not overlapping) from `text`, moving
// what stays inside its own buffer.
void removeRangesInPlace(QString& text, const std::vector<std::pair<qsizetype, qsizetype>>& ranges);

} // namespace HTMLScanner
