#pragma once

#include <QHash>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

class PlimGraphemeText;

// One sentence template of a language pack: an English pattern with numbered
// placeholders "{0}", "{1}", ... (ascending, each at most once) and its translation,
// which may use the captures in any order and any number of times.
//
// Lengths are counted in user-perceived characters (extended grapheme clusters) and
// literals only match on cluster boundaries.
class CompiledTemplate {
public:
    // Nothing when the pattern has no "{0}" or its literal text is shorter than two
    // characters ("{0}", "{0}:", "{0} {1}").
    static std::optional<CompiledTemplate> compile(const QString& source, const QString& target);

    // The translation of `text`, or nothing when the text does not fit the pattern.
    // Captures are matched leftmost and lazily; the translation is filled in one pass, so a
    // capture that itself contains "{1}" is inserted as it stands.
    std::optional<QString> apply(const QString& text) const;
    std::optional<QString> apply(const PlimGraphemeText& text) const;

    const QStringList& sourceLiterals() const { return m_literals; }
    qint64 placeholderCount() const { return m_placeholderCount; }
    const QString& targetTemplate() const { return m_target; }
    // Total number of characters of all literals (at least 2); higher is more specific.
    qint64 literalWeight() const { return m_weight; }
    // Character counts of the first and last literal.
    qint64 firstLiteralLength() const { return m_firstLength; }
    qint64 lastLiteralLength() const { return m_lastLength; }

private:
    CompiledTemplate() = default;
    QString fill(const QStringList& captures) const;

    QStringList m_literals;
    qint64 m_placeholderCount = 0;
    QString m_target;
    qint64 m_weight = 0;
    qint64 m_firstLength = 0;
    qint64 m_lastLength = 0;
};

// Everything one language's packs contribute, ready for fast look-up: exact translations
// keyed by English text or stable key, and sentence templates filed by the first (or last)
// two or three characters of their literal text, heaviest first within each bucket.
// Keys and texts are compared in Unicode normalisation form C.
class LoadedLanguageCatalog {
public:
    // The empty catalog.
    LoadedLanguageCatalog() = default;
    // `strings` as given; every template with a non-empty translation is compiled and filed
    // (in the map's order, then stably by weight, heaviest first).
    LoadedLanguageCatalog(const QHash<QString, QString>& strings, const QMap<QString, QString>& templates);

    static const LoadedLanguageCatalog& empty();
    bool isEmpty() const { return m_strings.isEmpty() && m_byPrefix.isEmpty() && m_bySuffix.isEmpty(); }

    // By `key` (when not empty), then by the English text, then (for texts of three or more
    // characters) by the templates under the text's first three, first two, last three and
    // last two characters, in that order.
    std::optional<QString> lookup(const QString& key, const QString& en) const;

    const QHash<QString, QString>& strings() const { return m_strings; }
    const QHash<QString, QList<CompiledTemplate>>& byPrefix() const { return m_byPrefix; }
    const QHash<QString, QList<CompiledTemplate>>& bySuffix() const { return m_bySuffix; }

private:
    QHash<QString, QString> m_strings;
    QHash<QString, QList<CompiledTemplate>> m_byPrefix;
    QHash<QString, QList<CompiledTemplate>> m_bySuffix;
};

// A text with its grapheme-cluster boundaries, computed once and shared by every template
// tried against it.
class PlimGraphemeText {
public:
    explicit PlimGraphemeText(const QString& text);

    const QString& text() const { return m_text; }
    qsizetype count() const { return m_boundaries.size() - 1; }
    // True when UTF-16 offset `position` lies between two clusters (0 and size() included).
    bool isBoundary(qsizetype position) const;
    // The first / last `count` clusters.
    QString prefix(qsizetype count) const;
    QString suffix(qsizetype count) const;

private:
    QString m_text;
    QList<qsizetype> m_boundaries; // ascending, from 0 to size()
};
