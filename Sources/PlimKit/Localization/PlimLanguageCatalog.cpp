#include "PlimLanguageCatalog.h"

#include "PlimTextUtils.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace {

QString nfc(const QString& text)
{
    // Cheap for ASCII and already-composed text: Qt returns the shared copy unchanged.
    return text.normalized(QString::NormalizationForm_C);
}

// Parses a canonical decimal placeholder number ("0", "7", "12"; no sign, no leading zero)
// starting at `from`, ending at `end` (exclusive). Nothing when it is not one or when it
// is too large to name any capture.
std::optional<qsizetype> placeholderNumber(const QString& text, qsizetype from, qsizetype end)
{
    const qsizetype digits = end - from;
    if (digits < 1 || digits > 9 || (digits > 1 && text.at(from) == QLatin1Char('0'))) {
        return std::nullopt;
    }
    qsizetype value = 0;
    for (qsizetype i = from; i < end; ++i) {
        const QChar ch = text.at(i);
        if (ch < QLatin1Char('0') || ch > QLatin1Char('9')) {
            return std::nullopt;
        }
        value = value * 10 + (ch.unicode() - u'0');
    }
    return value;
}

// True when the text has at least four UTF-16 units and its first four and last four are
// ASCII other than carriage return: then each of them is a user-perceived character on its
// own (a non-ASCII unit right after the fourth could still extend it, so four are checked
// for three characters).
bool asciiEnds(const QString& text)
{
    const qsizetype size = text.size();
    if (size < 4) {
        return false;
    }
    const auto simple = [](QChar ch) { return ch.unicode() < 0x80 && ch != QLatin1Char('\r'); };
    for (qsizetype i = 0; i < 4; ++i) {
        if (!simple(text.at(i)) || !simple(text.at(size - 1 - i))) {
            return false;
        }
    }
    return true;
}

const QList<CompiledTemplate>* bucket(const QHash<QString, QList<CompiledTemplate>>& map, const QString& key)
{
    const auto it = map.constFind(key);
    return it == map.constEnd() ? nullptr : &it.value();
}

} // namespace

// ---- PlimGraphemeText -------------------------------------------------------------------

PlimGraphemeText::PlimGraphemeText(const QString& text)
    : m_text(text)
{
    m_boundaries.append(0);
    if (!text.isEmpty()) {
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
        qsizetype position = 0;
        while ((position = finder.toNextBoundary()) != -1) {
            if (position > m_boundaries.last()) {
                m_boundaries.append(position);
            }
        }
        if (m_boundaries.last() != text.size()) {
            m_boundaries.append(text.size());
        }
    }
}

bool PlimGraphemeText::isBoundary(qsizetype position) const
{
    return std::binary_search(m_boundaries.cbegin(), m_boundaries.cend(), position);
}

QString PlimGraphemeText::prefix(qsizetype count) const
{
    if (count <= 0) {
        return {};
    }
    if (count >= this->count()) {
        return m_text;
    }
    return m_text.left(m_boundaries.at(count));
}

QString PlimGraphemeText::suffix(qsizetype count) const
{
    if (count <= 0) {
        return {};
    }
    const qsizetype clusters = this->count();
    if (count >= clusters) {
        return m_text;
    }
    return m_text.mid(m_boundaries.at(clusters - count));
}

// ---- CompiledTemplate -------------------------------------------------------------------

std::optional<CompiledTemplate> CompiledTemplate::compile(const QString& source, const QString& target)
{
    CompiledTemplate result;
    qsizetype cursor = 0;
    qint64 number = 0;
    while (true) {
        const QString placeholder = QLatin1Char('{') + QString::number(number) + QLatin1Char('}');
        const qsizetype found = source.indexOf(placeholder, cursor);
        if (found < 0) {
            break;
        }
        result.m_literals.append(source.mid(cursor, found - cursor));
        ++number;
        cursor = found + placeholder.size();
    }
    if (number == 0) {
        return std::nullopt;
    }
    result.m_literals.append(source.mid(cursor));

    qint64 weight = 0;
    for (const QString& literal : std::as_const(result.m_literals)) {
        weight += PlimTextUtils::graphemeCount(literal);
    }
    if (weight < 2) {
        return std::nullopt;
    }
    result.m_placeholderCount = number;
    result.m_target = target;
    result.m_weight = weight;
    result.m_firstLength = PlimTextUtils::graphemeCount(result.m_literals.first());
    result.m_lastLength = PlimTextUtils::graphemeCount(result.m_literals.last());
    return result;
}

std::optional<QString> CompiledTemplate::apply(const QString& text) const
{
    return apply(PlimGraphemeText(text));
}

std::optional<QString> CompiledTemplate::apply(const PlimGraphemeText& graphemes) const
{
    const QString& text = graphemes.text();
    if (graphemes.count() < m_weight) {
        return std::nullopt;
    }
    const QString& first = m_literals.first();
    const QString& last = m_literals.last();
    if (!first.isEmpty() && !(text.startsWith(first) && graphemes.isBoundary(first.size()))) {
        return std::nullopt;
    }
    if (!last.isEmpty() && !(text.endsWith(last) && graphemes.isBoundary(text.size() - last.size()))) {
        return std::nullopt;
    }
    const qsizetype regionStart = first.size();
    const qsizetype regionEnd = text.size() - last.size();
    if (regionEnd < regionStart) {
        return std::nullopt;
    }

    QStringList captures;
    captures.reserve(m_placeholderCount);
    if (m_placeholderCount == 1) {
        if (regionEnd == regionStart) {
            return std::nullopt;
        }
        captures.append(text.mid(regionStart, regionEnd - regionStart));
    } else {
        qsizetype cursor = regionStart;
        for (qsizetype i = 1; i < m_literals.size() - 1; ++i) {
            const QString& middle = m_literals.at(i);
            if (middle.isEmpty()) {
                return std::nullopt;
            }
            // First occurrence inside [cursor, regionEnd) that starts and ends between clusters.
            qsizetype found = text.indexOf(middle, cursor);
            while (found >= 0 && found + middle.size() <= regionEnd
                   && !(graphemes.isBoundary(found) && graphemes.isBoundary(found + middle.size()))) {
                found = text.indexOf(middle, found + 1);
            }
            if (found < 0 || found + middle.size() > regionEnd || found == cursor) {
                return std::nullopt;
            }
            captures.append(text.mid(cursor, found - cursor));
            cursor = found + middle.size();
        }
        if (cursor >= regionEnd) {
            return std::nullopt;
        }
        captures.append(text.mid(cursor, regionEnd - cursor));
    }
    return fill(captures);
}

QString CompiledTemplate::fill(const QStringList& captures) const
{
    // One pass over the translated pattern: inserted captures are never scanned again.
    QString out;
    out.reserve(m_target.size() + 16);
    const qsizetype size = m_target.size();
    qsizetype i = 0;
    qsizetype copiedUpTo = 0;
    while (i < size) {
        if (m_target.at(i) == QLatin1Char('{')) {
            // A placeholder number has at most 9 digits, so the brace is looked for nearby only.
            const qsizetype limit = std::min(size, i + 11);
            qsizetype close = i + 1;
            while (close < limit && m_target.at(close) != QLatin1Char('}')) {
                ++close;
            }
            const auto number = close < limit ? placeholderNumber(m_target, i + 1, close) : std::nullopt;
            if (number && *number < captures.size()) {
                out.append(QStringView(m_target).mid(copiedUpTo, i - copiedUpTo));
                out.append(captures.at(*number));
                i = close + 1;
                copiedUpTo = i;
                continue;
            }
        }
        ++i;
    }
    out.append(QStringView(m_target).mid(copiedUpTo));
    return out;
}

// ---- LoadedLanguageCatalog --------------------------------------------------------------

LoadedLanguageCatalog::LoadedLanguageCatalog(const QHash<QString, QString>& strings,
                                             const QMap<QString, QString>& templates)
{
    m_strings.reserve(strings.size());
    for (auto it = strings.cbegin(); it != strings.cend(); ++it) {
        m_strings.insert(nfc(it.key()), it.value());
    }

    for (auto it = templates.cbegin(); it != templates.cend(); ++it) {
        if (it.value().isEmpty()) {
            continue;
        }
        auto compiled = CompiledTemplate::compile(nfc(it.key()), it.value());
        if (!compiled) {
            continue;
        }
        if (compiled->firstLiteralLength() >= 2) {
            m_byPrefix[PlimTextUtils::graphemePrefix(compiled->sourceLiterals().first(), 3)].append(*compiled);
        } else if (compiled->lastLiteralLength() >= 2) {
            m_bySuffix[PlimTextUtils::graphemeSuffix(compiled->sourceLiterals().last(), 3)].append(*compiled);
        }
    }

    const auto heaviestFirst = [](const CompiledTemplate& a, const CompiledTemplate& b) {
        return a.literalWeight() > b.literalWeight();
    };
    for (auto* map : { &m_byPrefix, &m_bySuffix }) {
        for (auto it = map->begin(); it != map->end(); ++it) {
            std::stable_sort(it->begin(), it->end(), heaviestFirst);
        }
    }
}

const LoadedLanguageCatalog& LoadedLanguageCatalog::empty()
{
    static const LoadedLanguageCatalog catalog;
    return catalog;
}

std::optional<QString> LoadedLanguageCatalog::lookup(const QString& key, const QString& en) const
{
    if (!key.isEmpty()) {
        const auto it = m_strings.constFind(nfc(key));
        if (it != m_strings.constEnd()) {
            return it.value();
        }
    }
    const QString text = nfc(en);
    if (const auto it = m_strings.constFind(text); it != m_strings.constEnd()) {
        return it.value();
    }
    if (m_byPrefix.isEmpty() && m_bySuffix.isEmpty()) {
        return std::nullopt;
    }

    // The bucket keys: the first and last two and three characters. For plain ASCII ends
    // (no carriage return, which joins a following line feed) every unit is a character of
    // its own, so the keys are found without segmenting the whole text.
    std::optional<PlimGraphemeText> graphemes;
    QString prefix3, prefix2, suffix3, suffix2;
    if (asciiEnds(text)) {
        prefix3 = text.left(3);
        prefix2 = text.left(2);
        suffix3 = text.right(3);
        suffix2 = text.right(2);
    } else {
        graphemes.emplace(text);
        if (graphemes->count() < 3) {
            return std::nullopt;
        }
        prefix3 = graphemes->prefix(3);
        prefix2 = graphemes->prefix(2);
        suffix3 = graphemes->suffix(3);
        suffix2 = graphemes->suffix(2);
    }
    const QList<CompiledTemplate>* buckets[] = {
        bucket(m_byPrefix, prefix3),
        bucket(m_byPrefix, prefix2),
        bucket(m_bySuffix, suffix3),
        bucket(m_bySuffix, suffix2),
    };
    if (std::all_of(std::begin(buckets), std::end(buckets), [](const auto* list) { return list == nullptr; })) {
        return std::nullopt;
    }
    if (!graphemes) {
        graphemes.emplace(text);
    }
    for (const QList<CompiledTemplate>* list : buckets) {
        if (!list) {
            continue;
        }
        for (const CompiledTemplate& candidate : *list) {
            if (auto translated = candidate.apply(*graphemes)) {
                return translated;
            }
        }
    }
    return std::nullopt;
}
