#include "HTMLScanner.h"

#include <QChar>

#include <algorithm>
#include <cstring>

namespace HTMLScanner {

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
    if (code == 0x200C || code == 0x200D) {
        return true;
    }
    const QChar::Category category = QChar::category(code);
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
    if (cursor >= text.size()) {
        return std::nullopt;
    }
    TagMatch match;
    match.start = position;
    match.nameEnd = cursor;
    const char16_t after = text[cursor].unicode();
    if (after == u'>') {
        match.end = cursor + 1;
    } else if (isSpace(after)) {
        const qsizetype greater = nextGreater.next(cursor + 1);
        if (greater == npos) {
            return std::nullopt;
        }
        match.end = greater + 1;
    } else {
        return std::nullopt;
    }
    if (closing) {
        match.kind = TagKind::close;
    } else if (match.end - 2 > match.nameEnd && text[match.end - 2] == u'/') {
        match.kind = TagKind::selfClosing;
    } else {
        match.kind = TagKind::open;
    }
    return match;
}

TagTokenIndex::TagTokenIndex(QStringView text, QLatin1StringView lowerName)
    : m_text(text), m_name(lowerName), m_nextGreater(text, u'>')
{
    int depth = 0;
    qsizetype position = text.indexOf(QLatin1Char('<'));
    while (position != npos) {
        if (const auto match = matchTagAt(text, position, lowerName, true, m_nextGreater)) {
            const int index = int(m_tokens.size());
            m_tokens.push_back({ match->start, match->end, match->kind });
            m_depthBefore.push_back(depth);
            if (match->kind == TagKind::close) {
                m_closesAtDepth[depth].push_back(index);
                --depth;
            } else if (match->kind == TagKind::open) {
                ++depth;
            }
            position = text.indexOf(QLatin1Char('<'), match->end);
        } else {
            position = text.indexOf(QLatin1Char('<'), position + 1);
        }
    }
    m_depthBefore.push_back(depth);
}

std::optional<qsizetype> TagTokenIndex::endFrom(std::size_t tokenIndex, TagKind firstKind) const
{
    // The walk takes the tag at `tokenIndex` as `firstKind`, then the tokens after it.
    if (firstKind == TagKind::close) {
        return m_tokens[tokenIndex].end;
    }
    // Depth before token j (> tokenIndex) is base + D[j] - D[tokenIndex + 1], with base 1 after
    // an opening tag and 0 after a self-closing one; token j ends the walk when that is <= 1,
    // i.e. D[j] <= limit. Depths move by one step per token, so the first such closing tag
    // sits at depth `limit` or `limit - 1`.
    const int limit = m_depthBefore[tokenIndex + 1] + (firstKind == TagKind::selfClosing ? 1 : 0);
    const int from = int(tokenIndex) + 1;
    int best = -1;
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
    if (best < 0) {
        return std::nullopt;
    }
    return m_tokens[std::size_t(best)].end;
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

void removeRangesInPlace(QString& text, const std::vector<std::pair<qsizetype, qsizetype>>& ranges)
{
    if (ranges.empty()) {
        return;
    }
    QChar* data = text.data(); // detaches a shared text once
    qsizetype write = ranges.front().first;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        const qsizetype keepBegin = ranges[i].second;
        const qsizetype keepEnd = i + 1 < ranges.size() ? ranges[i + 1].first : text.size();
        if (keepEnd > keepBegin) {
            std::memmove(data + write, data + keepBegin, std::size_t(keepEnd - keepBegin) * sizeof(QChar));
            write += keepEnd - keepBegin;
        }
    }
    text.truncate(write);
}

} // namespace HTMLScanner
