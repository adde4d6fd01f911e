#pragma once

#include "PlimSuiteApp.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <expected>
#include <optional>

// The small card a suite application publishes about what it is doing right now. The
// telemetry bus writes one tile file per application ("LiveTiles/<app lower>.json") and
// reads back all fresh tiles, highest priority first.
struct PlimLiveActivityTile {
    enum class Tone : unsigned char { neutral, active, success, warning, danger };

    PlimSuiteApp app;
    QDateTime timestamp;
    std::int32_t senderPID = 0;
    QString titleEN;
    QString titleTR;
    // The main figure, already formatted for display.
    QString primaryMetric;
    std::optional<QString> secondaryMetric;
    // 0...1 when built; a decoded tile keeps whatever the document said.
    std::optional<double> progress;
    QString symbolName;
    Tone tone = Tone::neutral;
    // Readers list higher values first.
    qint64 priority = 0;

    // `progress` is clamped to 0...1 (NaN becomes 0); no `symbolName` takes the application's glyph.
    PlimLiveActivityTile(PlimSuiteApp app, QDateTime timestamp, std::int32_t senderPID, QString titleEN, QString titleTR,
                         QString primaryMetric, std::optional<QString> secondaryMetric, std::optional<double> progress,
                         std::optional<QString> symbolName, Tone tone, qint64 priority);

    // The publishing application's raw value: one identity per application.
    QString id() const { return app.rawValue(); }

    // Age (either direction) at most `maxAgeSeconds` and the sender process alive.
    bool isFresh(const QDateTime& now, double maxAgeSeconds) const;

    bool operator==(const PlimLiveActivityTile&) const = default;

    QJsonObject toJson() const;
    // Strict: every non-optional key required; application and tone by exact raw value;
    // values are taken as they are (no clamp, no glyph default).
    static std::expected<PlimLiveActivityTile, QString> fromJson(const QJsonObject& object);

    static QString toString(Tone tone);
    static std::optional<Tone> toneFromString(const QString& rawValue);

private:
    PlimLiveActivityTile() = default;
};
