#pragma once

#include "PlimLanguage.h"
#include "ReadModelCoding.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QUuid>

#include <optional>

// Kind of feed document the feed parser recognised. Raw values are the case names.
enum class FeedFormat { rss2, atom1, jsonFeed };

QString toString(FeedFormat format);
template <>
std::optional<FeedFormat> fromString<FeedFormat>(const QString& rawValue);
template <>
const QList<FeedFormat>& allCases<FeedFormat>();
// The short name a badge shows for the format: "RSS" (the label of feed items,
// localizedLabel), "Atom", "JSON".
QString badgeLabel(FeedFormat format, std::optional<PlimLanguage> language = std::nullopt);

// One subscribed web feed. A plain value; `id` is never changed.
struct FeedSubscription {
    QUuid id;
    QString title;
    QString feedURL;
    std::optional<QString> siteURL;
    QString folder = QStringLiteral("General");
    std::optional<QString> iconURL;
    std::optional<QDateTime> lastSyncedAt;
    std::optional<QString> lastError;
    bool isStarterFeed = false;
    // The format its document was last read in; absent until it has been read once. Stored
    // as "format" only when known, so that a file without it reads as before; a stored
    // value that is unknown or not a text reads as absent.
    std::optional<FeedFormat> format;

    FeedSubscription() = default;
    // A folder that is blank (white space and line breaks only) becomes "General"; every
    // other value is stored exactly as given.
    FeedSubscription(const QUuid& id, const QString& title, const QString& feedURL,
                     const std::optional<QString>& siteURL, const QString& folder,
                     const std::optional<QString>& iconURL, const std::optional<QDateTime>& lastSyncedAt,
                     const std::optional<QString>& lastError, bool isStarterFeed);

    static QString defaultFolder() { return QStringLiteral("General"); }

    QJsonObject toJson() const;
    void writeJson(ReadJsonWriter& writer) const;
    static ReadDecoded<FeedSubscription> fromJson(const QJsonValue& value);
    // Reads one record at the reader's position (the file decoder).
    static bool read(ReadJsonReader& reader, FeedSubscription& out);

    bool operator==(const FeedSubscription& other) const = default;
};

size_t qHash(const FeedSubscription& feed, size_t seed = 0);
