#include "PlimLiveActivityTile.h"

#include "PlimDate.h"
#include "PlimJSON.h"
#include "PlimLiveStatus.h"

#include <algorithm>
#include <cmath>

PlimLiveActivityTile::PlimLiveActivityTile(PlimSuiteApp app, QDateTime timestamp, std::int32_t senderPID,
                                           QString titleEN, QString titleTR, QString primaryMetric,
                                           std::optional<QString> secondaryMetric, std::optional<double> progress,
                                           std::optional<QString> symbolName, Tone tone, qint64 priority)
    : app(app)
    , timestamp(std::move(timestamp))
    , senderPID(senderPID)
    , titleEN(std::move(titleEN))
    , titleTR(std::move(titleTR))
    , primaryMetric(std::move(primaryMetric))
    , secondaryMetric(std::move(secondaryMetric))
    , symbolName(symbolName ? *symbolName : app.symbolName())
    , tone(tone)
    , priority(priority)
{
    if (progress) {
        this->progress = std::isnan(*progress) ? 0.0 : std::clamp(*progress, 0.0, 1.0);
    }
}

bool PlimLiveActivityTile::isFresh(const QDateTime& now, double maxAgeSeconds) const
{
    return plimTelemetryIsFresh(timestamp, senderPID, now, maxAgeSeconds);
}

QString PlimLiveActivityTile::toString(Tone tone)
{
    switch (tone) {
    case Tone::neutral: return QStringLiteral("neutral");
    case Tone::active: return QStringLiteral("active");
    case Tone::success: return QStringLiteral("success");
    case Tone::warning: return QStringLiteral("warning");
    case Tone::danger: return QStringLiteral("danger");
    }
    return {};
}

std::optional<PlimLiveActivityTile::Tone> PlimLiveActivityTile::toneFromString(const QString& rawValue)
{
    for (Tone tone : { Tone::neutral, Tone::active, Tone::success, Tone::warning, Tone::danger }) {
        if (rawValue == toString(tone)) {
            return tone;
        }
    }
    return std::nullopt;
}

QJsonObject PlimLiveActivityTile::toJson() const
{
    QJsonObject object {
        { QStringLiteral("app"), app.toJson() },
        { QStringLiteral("timestamp"), PlimDate::toIso8601(timestamp) },
        { QStringLiteral("senderPID"), static_cast<qint64>(senderPID) },
        { QStringLiteral("titleEN"), titleEN },
        { QStringLiteral("titleTR"), titleTR },
        { QStringLiteral("primaryMetric"), primaryMetric },
        { QStringLiteral("symbolName"), symbolName },
        { QStringLiteral("tone"), toString(tone) },
        { QStringLiteral("priority"), priority },
    };
    if (secondaryMetric) {
        object.insert(QStringLiteral("secondaryMetric"), *secondaryMetric);
    }
    if (progress) {
        object.insert(QStringLiteral("progress"), *progress);
    }
    return object;
}

std::expected<PlimLiveActivityTile, QString> PlimLiveActivityTile::fromJson(const QJsonObject& object)
{
    PlimJsonReader r(object);
    PlimLiveActivityTile tile;
    tile.app = r.enumeration<PlimSuiteApp>(QStringLiteral("app"), &PlimSuiteApp::fromRawValue);
    tile.timestamp = r.date(QStringLiteral("timestamp"));
    tile.senderPID = r.int32(QStringLiteral("senderPID"));
    tile.titleEN = r.string(QStringLiteral("titleEN"));
    tile.titleTR = r.string(QStringLiteral("titleTR"));
    tile.primaryMetric = r.string(QStringLiteral("primaryMetric"));
    tile.secondaryMetric = r.optString(QStringLiteral("secondaryMetric"));
    tile.progress = r.optNumber(QStringLiteral("progress"));
    tile.symbolName = r.string(QStringLiteral("symbolName"));
    tile.tone = r.enumeration<Tone>(QStringLiteral("tone"), &PlimLiveActivityTile::toneFromString);
    tile.priority = r.int64(QStringLiteral("priority"));
    if (!r.ok()) {
        return std::unexpected(r.error());
    }
    return tile;
}
