#include "FeedSubscription.h"

#include "PlimTextUtils.h"
#include "ReadingItem.h"

#include <QHash>

QString toString(FeedFormat format)
{
    switch (format) {
    case FeedFormat::rss2: return QStringLiteral("rss2");
    case FeedFormat::atom1: return QStringLiteral("atom1");
    case FeedFormat::jsonFeed: return QStringLiteral("jsonFeed");
    }
    return {};
}

template <>
std::optional<FeedFormat> fromString<FeedFormat>(const QString& rawValue)
{
    return caseForRawValue<FeedFormat>(rawValue);
}

template <>
const QList<FeedFormat>& allCases<FeedFormat>()
{
    static const QList<FeedFormat> cases { FeedFormat::rss2, FeedFormat::atom1, FeedFormat::jsonFeed };
    return cases;
}

QString badgeLabel(FeedFormat format, std::optional<PlimLanguage> language)
{
    switch (format) {
    // The same text as the label of feed items.
    case FeedFormat::rss2: return localizedLabel(ReadingSourceKind::rssFeed, language);
    case FeedFormat::atom1: return QStringLiteral("Atom");
    case FeedFormat::jsonFeed: return QStringLiteral("JSON");
    }
    return {};
}

FeedSubscription::FeedSubscription(const QUuid& id, const QString& title, const QString& feedURL,
                                   const std::optional<QString>& siteURL, const QString& folder,
                                   const std::optional<QString>& iconURL, const std::optional<QDateTime>& lastSyncedAt,
                                   const std::optional<QString>& lastError, bool isStarterFeed)
    : id(id)
    , title(title)
    , feedURL(feedURL)
    , siteURL(siteURL)
    , folder(PlimTextUtils::trimmedWhitespace(folder).isEmpty() ? defaultFolder() : folder)
    , iconURL(iconURL)
    , lastSyncedAt(lastSyncedAt)
    , lastError(lastError)
    , isStarterFeed(isStarterFeed)
{
}

QJsonObject FeedSubscription::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("id"), ReadModelCoding::uuidText(id));
    object.insert(QStringLiteral("title"), title);
    object.insert(QStringLiteral("feedURL"), feedURL);
    if (siteURL) {
        object.insert(QStringLiteral("siteURL"), *siteURL);
    }
    object.insert(QStringLiteral("folder"), folder);
    if (iconURL) {
        object.insert(QStringLiteral("iconURL"), *iconURL);
    }
    if (lastSyncedAt) {
        object.insert(QStringLiteral("lastSyncedAt"), ReadModelCoding::dateText(*lastSyncedAt));
    }
    if (lastError) {
        object.insert(QStringLiteral("lastError"), *lastError);
    }
    object.insert(QStringLiteral("isStarterFeed"), isStarterFeed);
    if (format) {
        object.insert(QStringLiteral("format"), toString(*format));
    }
    return object;
}

void FeedSubscription::writeJson(ReadJsonWriter& writer) const
{
    writer.beginObject();
    writer.member("feedURL", feedURL);
    writer.member("folder", folder);
    if (format) {
        writer.member("format", toString(*format));
    }
    writer.optionalMember("iconURL", iconURL);
    writer.memberUuid("id", id);
    writer.member("isStarterFeed", isStarterFeed);
    writer.optionalMember("lastError", lastError);
    if (lastSyncedAt) {
        writer.memberDate("lastSyncedAt", *lastSyncedAt);
    }
    writer.optionalMember("siteURL", siteURL);
    writer.member("title", title);
    writer.endObject();
}

ReadDecoded<FeedSubscription> FeedSubscription::fromJson(const QJsonValue& value)
{
    return ReadModelCoding::fromJsonValue<FeedSubscription>(value);
}

bool FeedSubscription::read(ReadJsonReader& reader, FeedSubscription& out)
{
    const auto required = ReadModelCoding::readObject(reader, "a feed is not an object",
        [&](std::string_view key, ReadRequiredKeys& seen) -> std::optional<bool> {
        if (key == "id") {
            seen.mark(0);
            return reader.readUuid(out.id);
        } else if (key == "title") {
            seen.mark(1);
            return reader.readString(out.title);
        } else if (key == "feedURL") {
            seen.mark(2);
            return reader.readString(out.feedURL);
        } else if (key == "folder") {
            seen.mark(3);
            return reader.readString(out.folder);
        } else if (key == "isStarterFeed") {
            seen.mark(4);
            return reader.readBool(out.isStarterFeed);
        } else if (key == "siteURL") {
            return ReadModelCoding::readOptionalString(reader, out.siteURL);
        } else if (key == "iconURL") {
            return ReadModelCoding::readOptionalString(reader, out.iconURL);
        } else if (key == "lastError") {
            return ReadModelCoding::readOptionalString(reader, out.lastError);
        } else if (key == "lastSyncedAt") {
            return ReadModelCoding::readOptionalDate(reader, out.lastSyncedAt);
        } else if (key == "format") {
            // Only a hint for display: a value this version does not know, or one of another
            // type, reads as unknown rather than failing the whole list of subscriptions. The
            // value is still checked as JSON (skipped whole).
            if (reader.peek() != ReadJsonReader::Token::string) {
                out.format = std::nullopt;
                return reader.skipValue();
            }
            QString raw;
            if (!reader.readStringValue(raw)) {
                return false;
            }
            out.format = fromString<FeedFormat>(raw);
            return true;
        }
        return std::nullopt;
    });
    return required
        && required->check(reader, "feed", { "id", "title", "feedURL", "folder", "isStarterFeed" });
}

size_t qHash(const FeedSubscription& feed, size_t seed)
{
    return qHashMulti(seed, feed.id, feed.title, feed.feedURL, feed.siteURL.has_value(),
                      feed.siteURL.value_or(QString()), feed.folder, feed.iconURL.value_or(QString()),
                      feed.lastSyncedAt.value_or(QDateTime()), feed.lastError.value_or(QString()), feed.isStarterFeed,
                      feed.format ? int(*feed.format) : -1);
}
