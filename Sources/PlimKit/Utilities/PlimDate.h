#pragma once

#include <QDateTime>
#include <QString>

#include <optional>
#include <string_view>

// ISO 8601 date-times as the kit stores them: UTC, whole seconds, "Z" suffix, four-digit
// years. Writer and reader agree on one span, 0001-01-01T00:00:00Z to 9999-12-31T23:59:59Z:
// the writer never produces text the reader refuses.
namespace PlimDate {

// Seconds since 1970-01-01T00:00:00Z of the first and the last second of the span.
inline constexpr qint64 firstStorableSecond = -62135596800;
inline constexpr qint64 lastStorableSecond = 253402300799;

// True for a valid date inside the span (fractions of its last second included).
bool isStorable(const QDateTime& date);

// The whole second the writer stores for `date`: rounded down, a date before the span
// becomes its first second, one after it its last, an invalid date 1970-01-01T00:00:00Z.
qint64 storableSeconds(const QDateTime& date);

// Writes the 20 characters "YYYY-MM-DDTHH:MM:SSZ" of storableSeconds(date) to `out`.
void writeIso8601(const QDateTime& date, char* out);

// "2024-05-01T06:00:00Z" (fractional seconds dropped), as writeIso8601.
QString toIso8601(const QDateTime& date);

// "2024-05-01T06:00:00.123Z" (log lines); dates outside the span are clamped as above.
QString toIso8601WithMilliseconds(const QDateTime& date);

// Strict reader: exactly YYYY-MM-DDTHH:MM:SSZ, a valid calendar date (year 1 or later) and
// time; anything else (fractions, offsets, blanks, a leap second) gives nullopt. The result
// is in seconds since 1970-01-01T00:00:00Z.
std::optional<qint64> parseIso8601Seconds(std::string_view text);
std::optional<QDateTime> fromIso8601(const QString& text);

// The current moment in UTC, truncated to whole seconds.
QDateTime nowUtcSeconds();

} // namespace PlimDate
