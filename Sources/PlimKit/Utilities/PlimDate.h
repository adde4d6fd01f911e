#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// ISO 8601 date-times as the kit stores them: UTC, whole seconds, "Z" suffix.
namespace PlimDate {

// "2024-05-01T06:00:00Z" (fractional seconds dropped).
QString toIso8601(const QDateTime& date);

// "2024-05-01T06:00:00.123Z" (log lines).
QString toIso8601WithMilliseconds(const QDateTime& date);

// Strict reader: exactly YYYY-MM-DDTHH:MM:SSZ, a valid calendar date and time;
// anything else (fractions, offsets, blanks) gives nullopt.
std::optional<QDateTime> fromIso8601(const QString& text);

// The current moment in UTC, truncated to whole seconds.
QDateTime nowUtcSeconds();

} // namespace PlimDate
