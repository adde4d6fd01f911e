#include "PlimDate.h"

#include <algorithm>

namespace {

void writeTwoDigits(char* out, int value)
{
    out[0] = static_cast<char>('0' + value / 10);
    out[1] = static_cast<char>('0' + value % 10);
}

// Civil date from days since 1970-01-01 (proleptic Gregorian).
void civilFromDays(qint64 days, qint64& year, int& month, int& day)
{
    days += 719468;
    const qint64 era = (days >= 0 ? days : days - 146096) / 146097;
    const qint64 dayOfEra = days - era * 146097;
    const qint64 yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const qint64 dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const qint64 monthPrime = (5 * dayOfYear + 2) / 153;
    day = static_cast<int>(dayOfYear - (153 * monthPrime + 2) / 5 + 1);
    month = static_cast<int>(monthPrime < 10 ? monthPrime + 3 : monthPrime - 9);
    year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
}

// Days since 1970-01-01 of a proleptic Gregorian date.
qint64 daysFromCivil(qint64 year, int month, int day)
{
    year -= month <= 2 ? 1 : 0;
    const qint64 era = (year >= 0 ? year : year - 399) / 400;
    const qint64 yearOfEra = year - era * 400;
    const qint64 dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const qint64 dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

int daysInMonth(int year, int month)
{
    static const int days[] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) {
        return 29;
    }
    return days[month - 1];
}

constexpr qint64 firstStorableMilliseconds = PlimDate::firstStorableSecond * 1000;
constexpr qint64 endOfStorableMilliseconds = (PlimDate::lastStorableSecond + 1) * 1000;

// Milliseconds since the epoch, clamped to the span; an invalid date is the epoch.
qint64 storableMilliseconds(const QDateTime& date)
{
    if (!date.isValid()) {
        return 0;
    }
    return std::clamp(date.toMSecsSinceEpoch(), firstStorableMilliseconds, endOfStorableMilliseconds - 1);
}

qint64 floorDivide(qint64 value, qint64 divisor)
{
    const qint64 quotient = value / divisor;
    return (value % divisor < 0) ? quotient - 1 : quotient;
}

// "YYYY-MM-DDTHH:MM:SS" of a second inside the span (19 characters).
void writeSecond(qint64 seconds, char* out)
{
    const qint64 days = floorDivide(seconds, 86400);
    const qint64 rest = seconds - days * 86400;
    qint64 year;
    int month;
    int day;
    civilFromDays(days, year, month, day);
    writeTwoDigits(out, static_cast<int>(year / 100));
    writeTwoDigits(out + 2, static_cast<int>(year % 100));
    out[4] = '-';
    writeTwoDigits(out + 5, month);
    out[7] = '-';
    writeTwoDigits(out + 8, day);
    out[10] = 'T';
    writeTwoDigits(out + 11, static_cast<int>(rest / 3600));
    out[13] = ':';
    writeTwoDigits(out + 14, static_cast<int>((rest / 60) % 60));
    out[16] = ':';
    writeTwoDigits(out + 17, static_cast<int>(rest % 60));
}

} // namespace

namespace PlimDate {

bool isStorable(const QDateTime& date)
{
    if (!date.isValid()) {
        return false;
    }
    const qint64 milliseconds = date.toMSecsSinceEpoch();
    return milliseconds >= firstStorableMilliseconds && milliseconds < endOfStorableMilliseconds;
}

qint64 storableSeconds(const QDateTime& date)
{
    return floorDivide(storableMilliseconds(date), 1000);
}

void writeIso8601(const QDateTime& date, char* out)
{
    writeSecond(storableSeconds(date), out);
    out[19] = 'Z';
}

QString toIso8601(const QDateTime& date)
{
    char text[20];
    writeIso8601(date, text);
    return QString::fromLatin1(text, 20);
}

QString toIso8601WithMilliseconds(const QDateTime& date)
{
    const qint64 milliseconds = storableMilliseconds(date);
    const qint64 seconds = floorDivide(milliseconds, 1000);
    const int fraction = static_cast<int>(milliseconds - seconds * 1000);
    char text[24];
    writeSecond(seconds, text);
    text[19] = '.';
    text[20] = static_cast<char>('0' + fraction / 100);
    writeTwoDigits(text + 21, fraction % 100);
    text[23] = 'Z';
    return QString::fromLatin1(text, 24);
}

std::optional<qint64> parseIso8601Seconds(std::string_view text)
{
    static const char pattern[] = "dddd-dd-ddTdd:dd:ddZ";
    if (text.size() != 20) {
        return std::nullopt;
    }
    int digits[14];
    int count = 0;
    for (size_t i = 0; i < 20; ++i) {
        const char ch = text[i];
        if (pattern[i] == 'd') {
            if (ch < '0' || ch > '9') {
                return std::nullopt;
            }
            digits[count++] = ch - '0';
        } else if (ch != pattern[i]) {
            return std::nullopt;
        }
    }
    const int year = digits[0] * 1000 + digits[1] * 100 + digits[2] * 10 + digits[3];
    const int month = digits[4] * 10 + digits[5];
    const int day = digits[6] * 10 + digits[7];
    const int hour = digits[8] * 10 + digits[9];
    const int minute = digits[10] * 10 + digits[11];
    const int second = digits[12] * 10 + digits[13];
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59
        || second > 59) {
        return std::nullopt;
    }
    return daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

std::optional<QDateTime> fromIso8601(const QString& text)
{
    if (text.size() != 20) {
        return std::nullopt;
    }
    char bytes[20];
    for (int i = 0; i < 20; ++i) {
        const char16_t unit = text.at(i).unicode();
        if (unit > 0x7F) {
            return std::nullopt;
        }
        bytes[i] = static_cast<char>(unit);
    }
    const auto seconds = parseIso8601Seconds(std::string_view(bytes, 20));
    if (!seconds) {
        return std::nullopt;
    }
    return QDateTime::fromSecsSinceEpoch(*seconds, Qt::UTC);
}

QDateTime nowUtcSeconds()
{
    const qint64 seconds = QDateTime::currentSecsSinceEpoch();
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
}

} // namespace PlimDate
