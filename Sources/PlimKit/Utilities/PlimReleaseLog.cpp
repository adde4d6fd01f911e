#include "PlimReleaseLog.h"

#include "PlimAppResources.h"
#include "PlimFileIO.h"
#include "PlimJSON.h"
#include "PlimTextUtils.h"

#include <QJsonArray>
#include <QStringDecoder>

#include <algorithm>

namespace {

std::optional<QString> text(const QJsonValue& value)
{
    return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
}

std::optional<QStringList> textList(const QJsonValue& value)
{
    if (!value.isArray()) {
        return std::nullopt;
    }
    const QJsonArray array = value.toArray();
    QStringList list;
    list.reserve(array.size());
    for (const QJsonValue& element : array) {
        if (!element.isString()) {
            return std::nullopt;
        }
        list.append(element.toString());
    }
    return list;
}

// An object whose every value converts; nothing when one does not.
template <typename T, typename Convert>
std::optional<QMap<QString, T>> mapOf(const QJsonValue& value, Convert convert)
{
    if (!value.isObject()) {
        return std::nullopt;
    }
    const QJsonObject object = value.toObject();
    QMap<QString, T> map;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        auto element = convert(it.value());
        if (!element) {
            return std::nullopt;
        }
        map.insert(it.key(), std::move(*element));
    }
    return map;
}

// Reads one optional field: missing or null leaves `out` at its default; a value that does
// not convert clears `ok`.
template <typename T, typename Convert>
void readField(const QJsonObject& object, const char* key, T& out, bool& ok, Convert convert)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull()) {
        return;
    }
    auto converted = convert(value);
    if (!converted) {
        ok = false;
        return;
    }
    out = std::move(*converted);
}

// The codes tried in order for `language`: its own, its fallback parent's, then English.
QStringList localizedCodes(PlimLanguage language)
{
    QStringList codes { language.rawValue() };
    if (const auto parent = language.fallbackParent()) {
        codes.append(parent->rawValue());
    }
    codes.append(QStringLiteral("en"));
    return codes;
}

} // namespace

QString PlimReleaseLogRecord::id() const
{
    return timestamp + QLatin1Char('-') + app + QLatin1Char('-') + toVersion + QLatin1Char('-')
        + QString::number(toBuild);
}

QString PlimReleaseLogRecord::shortDate() const
{
    return PlimTextUtils::graphemePrefix(timestamp, 10);
}

QString PlimReleaseLogRecord::localizedSummary(PlimLanguage language) const
{
    for (const QString& code : localizedCodes(language)) {
        const QString text = summaryI18n.value(code);
        if (!text.isEmpty()) {
            return text;
        }
    }
    return summary;
}

QStringList PlimReleaseLogRecord::localizedDetails(PlimLanguage language) const
{
    for (const QString& code : localizedCodes(language)) {
        const QStringList lines = detailsI18n.value(code);
        if (!lines.isEmpty()) {
            return lines;
        }
    }
    return details;
}

std::optional<PlimReleaseLogRecord> PlimReleaseLogRecord::fromJson(const QJsonObject& object)
{
    PlimReleaseLogRecord record;
    bool ok = true;
    readField(object, "timestamp", record.timestamp, ok, text);
    readField(object, "app", record.app, ok, text);
    readField(object, "fromVersion", record.fromVersion, ok, text);
    readField(object, "toVersion", record.toVersion, ok, text);
    readField(object, "fromBuild", record.fromBuild, ok, PlimJSON::exactInt64);
    readField(object, "toBuild", record.toBuild, ok, PlimJSON::exactInt64);
    readField(object, "bumpKind", record.bumpKind, ok, text);
    readField(object, "section", record.section, ok, text);
    readField(object, "summary", record.summary, ok, text);
    readField(object, "details", record.details, ok, textList);
    readField(object, "summary_i18n", record.summaryI18n, ok, [](const QJsonValue& v) { return mapOf<QString>(v, text); });
    readField(object, "details_i18n", record.detailsI18n, ok, [](const QJsonValue& v) { return mapOf<QStringList>(v, textList); });
    readField(object, "gitCommit", record.gitCommit, ok, text);
    if (!ok) {
        return std::nullopt;
    }
    return record;
}

QJsonObject PlimReleaseLogRecord::toJson() const
{
    QJsonObject summaries;
    for (auto it = summaryI18n.cbegin(); it != summaryI18n.cend(); ++it) {
        summaries.insert(it.key(), it.value());
    }
    QJsonObject detailLists;
    for (auto it = detailsI18n.cbegin(); it != detailsI18n.cend(); ++it) {
        detailLists.insert(it.key(), QJsonArray::fromStringList(it.value()));
    }
    return QJsonObject {
        { QStringLiteral("timestamp"), timestamp },
        { QStringLiteral("app"), app },
        { QStringLiteral("fromVersion"), fromVersion },
        { QStringLiteral("toVersion"), toVersion },
        { QStringLiteral("fromBuild"), fromBuild },
        { QStringLiteral("toBuild"), toBuild },
        { QStringLiteral("bumpKind"), bumpKind },
        { QStringLiteral("section"), section },
        { QStringLiteral("summary"), summary },
        { QStringLiteral("details"), QJsonArray::fromStringList(details) },
        { QStringLiteral("summary_i18n"), summaries },
        { QStringLiteral("details_i18n"), detailLists },
        { QStringLiteral("gitCommit"), gitCommit },
    };
}

namespace PlimReleaseLogReader {

QList<PlimReleaseLogRecord> load(const QString& path, const std::optional<QString>& forApp)
{
    const auto data = PlimFileIO::readFile(path);
    if (!data || data->isEmpty()) {
        return {};
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(*data);
    if (decoder.hasError()) {
        return {};
    }
    const std::optional<QString> wanted = forApp ? std::optional<QString>(forApp->toLower()) : std::nullopt;

    QList<PlimReleaseLogRecord> records;
    for (const QStringView line : QStringView(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const auto object = PlimJSON::parseObject(line.toUtf8());
        if (!object) {
            continue;
        }
        auto record = PlimReleaseLogRecord::fromJson(*object);
        if (!record || (wanted && record->app.toLower() != *wanted)) {
            continue;
        }
        records.append(std::move(*record));
    }
    std::reverse(records.begin(), records.end());
    return records;
}

QList<PlimReleaseLogRecord> loadBundled(const std::optional<QString>& forApp)
{
    return loadBundled(forApp, PlimAppResources::folders());
}

QList<PlimReleaseLogRecord> loadBundled(const std::optional<QString>& forApp, const QStringList& resourceFolders)
{
    const QString path = PlimAppResources::locate(QStringLiteral("release-log.jsonl"), resourceFolders);
    if (path.isEmpty()) {
        return {};
    }
    return load(path, forApp);
}

} // namespace PlimReleaseLogReader
