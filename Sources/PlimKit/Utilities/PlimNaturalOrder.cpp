#include "PlimNaturalOrder.h"

#include <QChar>

#include <algorithm>
#include <vector>

namespace {

// One comparison level: what a text is reduced to before its pieces are compared.
enum class Level { base, accents, letterCase };

struct Piece {
    bool isNumber = false;
    QString text;          // letters of a text piece at the level's strength
    QString digits;        // a number's digits without leading zeros ("0" for zero)
    qsizetype leadingZeros = 0;
};

// The text at one level: compatibility-decomposed (width forms unified), then marks
// dropped (base level only) and case folded (all but the letter-case level).
QString reduced(const QString& text, Level level)
{
    QString out = text.normalized(level == Level::letterCase ? QString::NormalizationForm_KC
                                                              : QString::NormalizationForm_KD);
    if (level == Level::base) {
        out.removeIf([](QChar c) {
            const auto category = c.category();
            return category == QChar::Mark_NonSpacing || category == QChar::Mark_Enclosing
                || category == QChar::Mark_SpacingCombining;
        });
    }
    if (level != Level::letterCase) {
        out = out.toCaseFolded();
    } else {
        out = out.normalized(QString::NormalizationForm_C);
    }
    return out;
}

std::vector<Piece> pieces(const QString& text)
{
    std::vector<Piece> out;
    const qsizetype size = text.size();
    qsizetype i = 0;
    while (i < size) {
        Piece piece;
        const char32_t first = text.at(i).unicode();
        const bool digit = QChar::isDigit(first) && QChar::digitValue(first) >= 0;
        if (digit) {
            piece.isNumber = true;
            bool leading = true;
            while (i < size && text.at(i).isDigit()) {
                const int value = text.at(i).digitValue();
                if (leading && value == 0) {
                    ++piece.leadingZeros;
                } else {
                    leading = false;
                    piece.digits.append(QChar(u'0' + value));
                }
                ++i;
            }
            if (piece.digits.isEmpty()) {
                piece.digits = QStringLiteral("0");
                --piece.leadingZeros;
            }
        } else {
            while (i < size && !text.at(i).isDigit()) {
                piece.text.append(text.at(i));
                ++i;
            }
        }
        out.push_back(std::move(piece));
    }
    return out;
}

int sign(int value)
{
    return value < 0 ? -1 : (value > 0 ? 1 : 0);
}

// A number sorts like a character with the value of "0": after spaces and most
// punctuation, before letters.
int compareNumberWithText(const QString& text)
{
    return text.isEmpty() ? 1 : sign(int(u'0') - int(text.at(0).unicode()));
}

// Compares the two texts at one level; `zerosDecide` lets leading zeros break a tie.
int compareAtLevel(const QString& a, const QString& b, Level level, bool zerosDecide)
{
    const std::vector<Piece> left = pieces(reduced(a, level));
    const std::vector<Piece> right = pieces(reduced(b, level));
    int zeroTie = 0;
    const std::size_t common = std::min(left.size(), right.size());
    for (std::size_t i = 0; i < common; ++i) {
        const Piece& l = left[i];
        const Piece& r = right[i];
        if (l.isNumber && r.isNumber) {
            if (l.digits.size() != r.digits.size()) {
                return l.digits.size() < r.digits.size() ? -1 : 1;
            }
            if (const int c = QString::compare(l.digits, r.digits); c != 0) {
                return sign(c);
            }
            if (zeroTie == 0 && l.leadingZeros != r.leadingZeros) {
                zeroTie = l.leadingZeros > r.leadingZeros ? -1 : 1;
            }
        } else if (l.isNumber) {
            return compareNumberWithText(r.text);
        } else if (r.isNumber) {
            return -compareNumberWithText(l.text);
        } else if (const int c = QString::compare(l.text, r.text); c != 0) {
            // Compare by code points up to the first difference; a prefix comes first.
            return sign(c);
        }
    }
    if (left.size() != right.size()) {
        return left.size() < right.size() ? -1 : 1;
    }
    return zerosDecide ? zeroTie : 0;
}

} // namespace

namespace PlimNaturalOrder {

int compare(const QString& a, const QString& b)
{
    if (a == b) {
        return 0;
    }
    for (const Level level : { Level::base, Level::accents, Level::letterCase }) {
        if (const int c = compareAtLevel(a, b, level, level == Level::letterCase); c != 0) {
            return c;
        }
    }
    // Last resort: the raw UTF-16 code units, so different texts never tie.
    return sign(QString::compare(a, b, Qt::CaseSensitive));
}

void sort(QStringList& texts)
{
    std::stable_sort(texts.begin(), texts.end(),
                     [](const QString& a, const QString& b) { return compare(a, b) < 0; });
}

} // namespace PlimNaturalOrder
