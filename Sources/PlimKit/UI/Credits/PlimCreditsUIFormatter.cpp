/*
 * Formats numbers as short display texts and reads typed caps back into numbers. The decimal
 * formatters print with the largest number of decimals allowed and then let trimFraction() cut the
 * surplus zeros. Unusable numbers become a fallback such as 0 or an empty text; only
 * parseLimitInput() reports bad input to its caller.
 */
#include "PlimCreditsUIFormatter.h"

#include <QLocale>

#include <cmath>
#include <limits>

namespace PlimCreditsUIFormatter {

namespace {

bool nearInteger(double value, double tolerance)
{
    return std::fabs(value - std::round(value)) < tolerance;
}

// Drops trailing zeros after the decimal separator, down to `minDecimals` digits.
QString trimFraction(QString text, QChar decimalPoint, int minDecimals)
{
    const qsizetype point = text.indexOf(decimalPoint);
    // Without a separator every zero is significant, so "100" must stay whole.
    if (point < 0) {
        return text;
    }
    qsizetype end = text.size();
    while (end > point + 1 + minDecimals && text.at(end - 1) == QLatin1Char('0')) {
        --end;
    }
    // No decimals are left, so the separator goes too: "3.00" with a minimum of 0 becomes "3",
    // while "2.50" with a minimum of 1 stops at "2.5".
    if (end == point + 1) {
        end = point;
    }
    text.truncate(end);
    return text;
}

} // namespace

QString formatCredits(double amount, PlimLanguage language)
{
    if (!std::isfinite(amount) || amount < 0) {
        amount = 0;
    }
    int minDecimals = 1;
    int maxDecimals = 2;
    // 12.004 is near an integer, prints as "12.0" and is trimmed to "12"; 12.5 prints as "12.50"
    // and keeps one decimal, "12.5".
    if (amount >= 100) {
        minDecimals = maxDecimals = 0;
    } else if (nearInteger(amount, 0.005)) {
        minDecimals = 0;
        maxDecimals = 1;
    }
    QLocale locale(language.rawValue());
    locale.setNumberOptions(QLocale::DefaultNumberOptions);
    const QString text = locale.toString(amount, 'f', maxDecimals);
    if (text.isEmpty()) {
        return QString::asprintf("%.1f", amount);
    }
    return trimFraction(text, locale.decimalPoint().at(0), minDecimals);
}

QString formatContextWindow(qint64 tokens)
{
    if (tokens < 1) {
        return {};
    }
    if (tokens < 1000) {
        return QStringLiteral("%1 ctx").arg(tokens);
    }
    if (tokens < 1000000) {
        // Integer division rounds down, so 999999 gives "999K" and never "1000K".
        return QStringLiteral("%1K ctx").arg(tokens / 1000);
    }
    const double millions = double(tokens) / 1000000.0;
    // 1048576 is 0.049 away from 1 and shows as "1M"; 1500000 shows as "1.5M".
    if (nearInteger(millions, 0.05)) {
        return QStringLiteral("%1M ctx").arg(qint64(std::round(millions)));
    }
    return QString::asprintf("%.1fM ctx", millions);
}

QString formatBytes(qint64 bytes)
{
    if (bytes <= 0) {
        return {};
    }
    const double gigabytes = double(bytes) / double(1LL << 30);
    if (gigabytes >= 1) {
        return QString::asprintf("%.1f GB", gigabytes);
    }
    return QString::asprintf("%.0f MB", double(bytes) / double(1LL << 20));
}

LimitInput parseLimitInput(const QString& text)
{
    QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        return {true, std::nullopt};
    }
    // Runs before the number is read, so "1 000,5" becomes "1000.5".
    trimmed.remove(QLatin1Char(' '));
    trimmed.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double value = QLocale::c().toDouble(trimmed, &ok);
    if (!ok || !std::isfinite(value) || value < 0) {
        return {false, std::nullopt};
    }
    if (value == 0) {
        return {true, std::nullopt};
    }
    return {true, value};
}

QString editableNumberText(std::optional<double> value)
{
    if (!value || !std::isfinite(*value) || *value <= 0) {
        return {};
    }
    // 20.001 gives "20" and 12.5 gives "12.50", both with a form that parseLimitInput() can read
    // back.
    if (nearInteger(*value, 0.005)) {
        return QString::number(clampedRound(*value));
    }
    return QString::asprintf("%.2f", *value);
}

QString trimmedDecimal(double value, int maxDecimals)
{
    if (!std::isfinite(value)) {
        return QStringLiteral("0");
    }
    QString text = trimFraction(QString::number(value, 'f', maxDecimals), QLatin1Char('.'), 0);
    // A small negative value can round to zero and keep its sign: -0.001 with two decimals prints
    // "-0.00", trimmed to "-0".
    if (text == QLatin1String("-0")) {
        text = QStringLiteral("0");
    }
    return text;
}

QString formatPrice(double value)
{
    return trimmedDecimal(value, 4);
}

QString formatRate(double value)
{
    return trimmedDecimal(value, 2) + QChar(0x00D7);
}

double clampedUnit(double value)
{
    // The finite check comes first, so infinity gives 0 rather than 1.
    if (!std::isfinite(value) || value <= 0) {
        return 0;
    }
    return value >= 1 ? 1 : value;
}

qint64 clampedRound(double value, qint64 lower, qint64 upper)
{
    if (!std::isfinite(value)) {
        // Zero may lie outside the limits; then the limit nearest to zero is returned, for example
        // 1 for a range of 1 to 10.
        return lower > 0 ? lower : (upper < 0 ? upper : 0);
    }
    const double rounded = std::round(value);
    // Both limits are tested before the cast, because converting an out-of-range double to an
    // integer is undefined behaviour.
    if (rounded <= double(lower)) {
        return lower;
    }
    // 2^63 is exactly representable; anything at or above it is out of range.
    if (rounded >= double(upper) || rounded >= 9223372036854775808.0) {
        return upper;
    }
    return qint64(rounded);
}

} // namespace PlimCreditsUIFormatter
