#pragma once

#include "FeedSubscription.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QUrl>
#include <QUuid>

#include <expected>
#include <initializer_list>
#include <optional>

struct ReadingItem;

// One entry (RSS item, Atom entry, JSON Feed item) as read from a feed document.
// Addresses stay exactly as the document wrote them; nothing is resolved.
struct ParsedFeedEntry {
    QString guid;                      // identity within the feed, never empty for XML feeds
    QString title;                     // "Untitled" when the document gives none (XML)
    std::optional<QString> link;
    std::optional<QString> author;
    QDateTime publishedAt;             // UTC; the time of parsing when the document has no readable date
    QString summaryHTML;
    QString contentHTML;
    std::optional<QString> imageURL;
    QStringList tags;
    // The text of the fields video channels and podcasts fill (a video's description, an
    // episode's summary), as HTML, for an entry whose summary and content show no words
    // (nothing, or only pictures: an episode's cover); empty when there is none, or when it
    // is the summary already (an entry without a body).
    QString mediaTextHTML;

    bool operator==(const ParsedFeedEntry& other) const = default;

    // The library item for this entry: blocks cleaned from the longer of content and summary
    // (from mediaTextHTML when neither shows anything; after the pictures when they show
    // only pictures, the excerpt then from mediaTextHTML too), excerpt, word count and reading time
    // at `wordsPerMinute`. Its `url` is the link only
    // when that is an absolute http(s) address (the guid, built from the link when the
    // document has none, is kept whatever the link). Never fails.
    ReadingItem toReadingItem(const std::optional<QUuid>& feedID, const QString& sourceName,
                              int wordsPerMinute) const;
};

// The result of parsing one feed document.
struct ParsedFeed {
    FeedFormat format = FeedFormat::rss2;
    QString title;
    std::optional<QString> siteURL;
    std::optional<QString> feedURL;
    std::optional<QString> description;
    std::optional<QString> iconURL;
    QList<ParsedFeedEntry> entries;

    bool operator==(const ParsedFeed& other) const = default;
};

// Why a feed document could not be read. The description is resolved in the current
// interface language each time it is read.
class FeedParseError {
public:
    enum class Kind { xmlParseFailed, jsonParseFailed, emptyData, unsupportedFormat };

    static FeedParseError xmlParseFailed(QString message) { return { Kind::xmlParseFailed, std::move(message) }; }
    static FeedParseError jsonParseFailed(QString message) { return { Kind::jsonParseFailed, std::move(message) }; }
    static FeedParseError emptyData() { return { Kind::emptyData, {} }; }
    static FeedParseError unsupportedFormat() { return { Kind::unsupportedFormat, {} }; }

    Kind kind() const { return m_kind; }
    // The parser's or decoder's own message (xmlParseFailed, jsonParseFailed); empty otherwise.
    const QString& message() const { return m_message; }
    QString errorDescription() const;

    bool operator==(const FeedParseError& other) const = default;

private:
    FeedParseError(Kind kind, QString message) : m_kind(kind), m_message(std::move(message)) { }
    Kind m_kind;
    QString m_message;
};

// Reads RSS 2.0, RSS 1.0 (RDF), Atom 1.0 and JSON Feed documents. Pure: no network, no
// files, no shared state; every function may run on any thread, in parallel.
namespace FeedParserEngine {

// Detects the format from the first bytes and parses the whole document. `sourceFeedURL`
// (the address the document came from; empty when unknown) is used only for fallbacks:
// its host as the title, its text as the feed URL.
std::expected<ParsedFeed, FeedParseError> parse(const QByteArray& data, const QUrl& sourceFeedURL = QUrl());

// The two mappings behind parse().
std::expected<ParsedFeed, FeedParseError> parseXMLFeed(const QByteArray& data, const QUrl& sourceFeedURL = QUrl());
std::expected<ParsedFeed, FeedParseError> parseJSONFeed(const QByteArray& data, const QUrl& sourceFeedURL = QUrl());

// Reads a feed date: ISO 8601 internet date-times (with or without fractional seconds),
// RFC 822 dates with numeric offsets or zone names, W3C date-times and plain
// "yyyy-MM-dd[ HH:mm:ss]" forms; a time without zone is read as UTC. Returns a UTC
// date-time, or nothing when the text is absent, blank or not a date, or names a moment
// outside the years 1 to 9999 that the library files hold (PlimDate).
std::optional<QDateTime> parseDate(QStringView text);
inline std::optional<QDateTime> parseDate(const std::optional<QString>& text)
{
    return text ? parseDate(QStringView(*text)) : std::nullopt;
}

// A stable identity for an entry that names neither a guid nor a link, derived from what
// the entry says (never from its position, which changes as the feed gains entries).
// `parts` are hashed in order; the result is 16 lower-case hexadecimal digits.
QString contentFingerprint(std::initializer_list<QStringView> parts);

} // namespace FeedParserEngine
