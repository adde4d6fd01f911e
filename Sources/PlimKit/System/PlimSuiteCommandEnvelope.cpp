#include "PlimSuiteCommandEnvelope.h"

#include "PlimDate.h"
#include "PlimJSON.h"
#include "PlimTextUtils.h"

PlimSuiteCommandEnvelope::PlimSuiteCommandEnvelope(QUuid id, QDateTime timestamp, PlimSuiteApp sourceApp,
                                                   PlimSuiteApp targetApp, PlimSuiteCommandKind kind,
                                                   std::optional<std::int32_t> targetPID,
                                                   std::optional<QString> targetName, std::optional<QString> payload)
    : id(id)
    , timestamp(std::move(timestamp))
    , sourceApp(sourceApp)
    , targetApp(targetApp)
    , kind(kind)
    , targetPID(targetPID)
    , targetName(std::move(targetName))
    , payload(std::move(payload))
{
}

QJsonObject PlimSuiteCommandEnvelope::toJson() const
{
    QJsonObject object {
        { QStringLiteral("id"), PlimTextUtils::uuidString(id) },
        { QStringLiteral("timestamp"), PlimDate::toIso8601(timestamp) },
        { QStringLiteral("sourceApp"), sourceApp.toJson() },
        { QStringLiteral("targetApp"), targetApp.toJson() },
        { QStringLiteral("kind"), kind.toJson() },
    };
    if (targetPID) {
        object.insert(QStringLiteral("targetPID"), static_cast<qint64>(*targetPID));
    }
    if (targetName) {
        object.insert(QStringLiteral("targetName"), *targetName);
    }
    if (payload) {
        object.insert(QStringLiteral("payload"), *payload);
    }
    return object;
}

std::expected<QByteArray, QString> PlimSuiteCommandEnvelope::encode() const
{
    if (!timestamp.isValid()) {
        return std::unexpected(QStringLiteral("the command has no valid timestamp"));
    }
    auto bytes = PlimJSON::write(toJson());
    if (!bytes) {
        return std::unexpected(bytes.error().message);
    }
    return *bytes;
}

std::expected<PlimSuiteCommandEnvelope, QString> PlimSuiteCommandEnvelope::fromJson(const QJsonObject& object)
{
    PlimJsonReader reader(object);
    const QUuid id = reader.uuid(QStringLiteral("id"));
    const QDateTime timestamp = reader.date(QStringLiteral("timestamp"));
    const auto sourceApp = reader.enumeration<PlimSuiteApp>(QStringLiteral("sourceApp"), &PlimSuiteApp::fromRawValue);
    const auto targetApp = reader.enumeration<PlimSuiteApp>(QStringLiteral("targetApp"), &PlimSuiteApp::fromRawValue);
    const auto kind = reader.enumeration<PlimSuiteCommandKind>(QStringLiteral("kind"), &PlimSuiteCommandKind::fromRawValue,
                                                               PlimSuiteCommandKind::tavrelSaveURL);
    const auto targetPID = reader.optInt32(QStringLiteral("targetPID"));
    auto targetName = reader.optString(QStringLiteral("targetName"));
    auto payload = reader.optString(QStringLiteral("payload"));
    if (!reader.ok()) {
        return std::unexpected(reader.error());
    }
    return PlimSuiteCommandEnvelope(id, timestamp, sourceApp, targetApp, kind,
                                    targetPID ? std::optional<std::int32_t>(*targetPID) : std::nullopt,
                                    std::move(targetName), std::move(payload));
}

std::expected<PlimSuiteCommandEnvelope, QString> PlimSuiteCommandEnvelope::decode(const QByteArray& bytes)
{
    const auto object = PlimJSON::parseObject(bytes);
    if (!object) {
        return std::unexpected(object.error().message);
    }
    return fromJson(*object);
}
