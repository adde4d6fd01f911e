#include "PlimDate.h"



namespace PlimDate {

QString toIso8601(const QDateTime& date)
{
    return date.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

QString toIso8601WithMilliseconds(const QDateTime& date)
{
    return date.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'"));
}

std::optional<QDateTime> fromIso8601(const QString& text)
{
    if (text.size() != 20) {
        return std::nullopt;
    }
    static const char pattern[] = "dddd-dd-ddTdd:dd:ddZ";
    int digits[14];
    int count = 0;
    for (int i = 0; i < 20; ++i) {
        const QChar ch = text.at(i);
        if (pattern[i] == 'd') {
            if (ch < QLatin1Char('0') || ch > QLatin1Char('9')) {
                return std::nullopt;
            }
            digits[count++] = ch.unicode() - '0';
        } else if (ch != QLatin1Char(pattern[i])) {
            return std::nullopt;
        }
    }
    const int year = digits[0] * 1000 + digits[1] * 100 + digits[2] * 10 + digits[3];
    const int month = digits[4] * 10 + digits[5];
    const int day = digits[6] * 10 + digits[7];
    const int hour = digits[8] * 10 + digits[9];
    const int minute = digits[10] * 10 + digits[11];
    const int second = digits[12] * 10 + digits[13];
    const QDate date(year, month, day);
    const QTime time(hour, minute, second);
    if (!date.isValid() || !time.isValid()) {
        return std::nullopt;
    }
    return QDateTime(date, time, Qt::UTC);
}

QDateTime nowUtcSeconds()
{
    const qint64 seconds = QDateTime::currentSecsSinceEpoch();
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
}

} // namespace PlimDate
