#include "FeedSubscription.h"

#include "PlimTextUtils.h"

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
    return object;
}

void FeedSubscription::writeJson(ReadJsonWriter& writer) const
{
    writer.beginObject();
    writer.member("feedURL", feedURL);
    writer.member("folder", folder);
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
    if (reader.peek() != ReadJsonReader::Token::object) {
        return reader.fail(QStringLiteral("a feed is not an object"));
    }
    reader.beginObject();
    ReadRequiredKeys required;
    std::string_view key;
    while (reader.nextMember(key)) {
        bool read;
        if (key == "id") {
            read = reader.readUuid(out.id);
            required.mark(0);
        } else if (key == "title") {
            read = reader.readString(out.title);
            required.mark(1);
        } else if (key == "feedURL") {
            read = reader.readString(out.feedURL);
            required.mark(2);
        } else if (key == "folder") {
            read = reader.readString(out.folder);
            required.mark(3);
        } else if (key == "isStarterFeed") {
            read = reader.readBool(out.isStarterFeed);
            required.mark(4);
        } else if (key == "siteURL") {
            read = ReadModelCoding::readOptionalString(reader, out.siteURL);
        } else if (key == "iconURL") {
            read = ReadModelCoding::readOptionalString(reader, out.iconURL);
        } else if (key == "lastError") {
            read = ReadModelCoding::readOptionalString(reader, out.lastError);
        } else if (key == "lastSyncedAt") {
            read = ReadModelCoding::readOptionalDate(reader, out.lastSyncedAt);
        } else {
            read = reader.skipValue();
        }
        if (!read) {
            return false;
        }
    }
    return reader.ok() && required.check(reader, "feed", { "id", "title", "feedURL", "folder", "isStarterFeed" });
}

size_t qHash(const FeedSubscription& feed, size_t seed)
{
    return qHashMulti(seed, feed.id, feed.title, feed.feedURL, feed.siteURL.has_value(),
                      feed.siteURL.value_or(QString()), feed.folder, feed.iconURL.value_or(QString()),
                      feed.lastSyncedAt.value_or(QDateTime()), feed.lastError.value_or(QString()), feed.isStarterFeed);
}
