#pragma once

#include "PlimLanguage.h"

#include <QString>

#include <limits>
#include <optional>

// Short display texts of the credits and AI views: credit amounts in the interface
// language's separators, context windows, model sizes, prices and rates, and the parsing
// and pre-filling of the spending-cap fields. Stateless; callable from any thread.
namespace PlimCreditsUIFormatter {

// Whole credits with grouping from 100 up; below, one decimal at most when the amount is
// within 0.005 of an integer, else one or two. Non-finite and negative amounts show 0.
QString formatCredits(double amount, PlimLanguage language);
// "512 ctx", "128K ctx", "1M ctx", "1.5M ctx"; empty below one token.
QString formatContextWindow(qint64 tokens);
// "512 MB", "4.4 GB" (binary units); empty for zero or less.
QString formatBytes(qint64 bytes);

struct LimitInput {
    bool valid = false;
    std::optional<double> value; // absent: no cap
    bool operator==(const LimitInput&) const = default;
};
// Reads a typed cap: blank or 0 means no cap, spaces are ignored and "," is a decimal
// point; negative, non-finite and unreadable texts are not valid.
LimitInput parseLimitInput(const QString& text);
// The text a cap field starts with: empty for no cap, whole numbers without decimals,
// others with two decimals.
QString editableNumberText(std::optional<double> value);

// A fixed-point text with at most `maxDecimals` decimals, trailing zeros (and a bare
// point) trimmed, never an exponent; non-finite values show "0".
QString trimmedDecimal(double value, int maxDecimals);
// A price (at most 4 decimals) and a rate or multiplier (at most 2 decimals, then "×").
QString formatPrice(double value);
QString formatRate(double value);

// A share reported by another process or the network, limited to 0...1; non-finite is 0.
double clampedUnit(double value);
// A floating-point value turned into an integer, limited to the integer's range;
// non-finite values give 0. Rounds half away from zero.
qint64 clampedRound(double value, qint64 lower = std::numeric_limits<qint64>::min(),
                    qint64 upper = std::numeric_limits<qint64>::max());

} // namespace PlimCreditsUIFormatter
