#pragma once

#include "PlimSuiteApp.h"
#include "PlimSuiteCommandKind.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <expected>
#include <optional>

// One command addressed to one application, in the form written to its command file:
// a compact JSON object with the keys "id" (upper-case UUID text), "timestamp" (ISO 8601
// UTC, whole seconds), "sourceApp", "targetApp", "kind" (raw values), and the optional
// "targetPID" (a number), "targetName" and "payload" (strings), left out when absent.
struct PlimSuiteCommandEnvelope {
    QUuid id;
    QDateTime timestamp;
    PlimSuiteApp sourceApp;
    PlimSuiteApp targetApp;
    PlimSuiteCommandKind kind;
    // A process the command is about; the bus accepts it only when it is at least 2.
    std::optional<std::int32_t> targetPID;
    // A name that goes with the command (a process name, a page title, a fallback argument).
    std::optional<QString> targetName;
    // The command's main argument; its meaning depends on the kind.
    std::optional<QString> payload;

    PlimSuiteCommandEnvelope(QUuid id, QDateTime timestamp, PlimSuiteApp sourceApp, PlimSuiteApp targetApp,
                             PlimSuiteCommandKind kind, std::optional<std::int32_t> targetPID = std::nullopt,
                             std::optional<QString> targetName = std::nullopt,
                             std::optional<QString> payload = std::nullopt);

    bool operator==(const PlimSuiteCommandEnvelope& other) const = default;

    QJsonObject toJson() const;
    // The compact document written to a command file.
    std::expected<QByteArray, QString> encode() const;

    // Strict decoding: the five required keys must be present with known raw values and a
    // whole-second UTC date (a fractional-second date fails); unknown keys are ignored.
    static std::expected<PlimSuiteCommandEnvelope, QString> fromJson(const QJsonObject& object);
    static std::expected<PlimSuiteCommandEnvelope, QString> decode(const QByteArray& bytes);
};
