#pragma once

#include "PlimLanguage.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// One step of an application's release history: one line of its "release-log.jsonl".
// Every key may be missing or null (the default applies); a key present with a value of
// the wrong type makes the line undecodable.
struct PlimReleaseLogRecord {
    QString timestamp;                         // "timestamp", ISO 8601 date-time
    QString app;                               // "app", compared ignoring case
    QString fromVersion = QStringLiteral("0.0.0");
    QString toVersion = QStringLiteral("1.0.0");
    qint64 fromBuild = 0;
    qint64 toBuild = 100;
    QString bumpKind = QStringLiteral("patch");
    QString section = QStringLiteral("Changed");
    QString summary;
    QStringList details;
    QMap<QString, QString> summaryI18n;        // "summary_i18n": language code -> summary
    QMap<QString, QStringList> detailsI18n;    // "details_i18n": language code -> detail lines
    QString gitCommit;

    // timestamp + "-" + app + "-" + toVersion + "-" + toBuild.
    QString id() const;
    // The first 10 characters of the timestamp (the calendar date), or all of it.
    QString shortDate() const;

    // The summary in `language`: its own entry, then (pt-PT, zh-Hant) the fallback parent's,
    // then English, then `summary`. Empty entries do not count.
    QString localizedSummary(PlimLanguage language) const;
    // The same order over the detail lines; an empty list does not count.
    QStringList localizedDetails(PlimLanguage language) const;

    static std::optional<PlimReleaseLogRecord> fromJson(const QJsonObject& object);
    // Writes all thirteen keys.
    QJsonObject toJson() const;

    bool operator==(const PlimReleaseLogRecord& other) const = default;
};

// Reads an application's release history. Nothing is reported: a missing or unreadable
// file and undecodable lines only mean fewer records. Reads in full on every call.
namespace PlimReleaseLogReader {

// The records of a JSON Lines file, last line first. With an application name, only that
// application's records (compared ignoring case).
QList<PlimReleaseLogRecord> load(const QString& path, const std::optional<QString>& forApp = std::nullopt);

// load() on the application's bundled "release-log.jsonl", the first found in
// `resourceFolders` (by default the application's installed share folder, then its Qt
// resources; see PlimAppResources). Empty when there is none.
QList<PlimReleaseLogRecord> loadBundled(const std::optional<QString>& forApp = std::nullopt);
QList<PlimReleaseLogRecord> loadBundled(const std::optional<QString>& forApp, const QStringList& resourceFolders);

} // namespace PlimReleaseLogReader
