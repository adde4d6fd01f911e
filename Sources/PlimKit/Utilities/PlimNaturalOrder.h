#pragma once

#include <QString>
#include <QStringList>

// The order file browsers show names in, independent of the process locale:
//   - runs of digits compare by numeric value ("page2" before "page10"; any script's
//     decimal digits count, full-width ones included);
//   - letters compare without regard to case, accents or width first ("a" = "A" = "ａ",
//     "é" next to "e");
//   - names equal by those rules are ordered by accents, then by letter case, then by
//     width and leading zeros, and finally by their UTF-16 code units, so two different
//     texts never compare as equal.
// Qt's collator ignores its numeric mode under the C locale, hence this comparison of
// our own.
namespace PlimNaturalOrder {

// Negative when `a` comes first, positive when `b` comes first, 0 only for equal texts.
int compare(const QString& a, const QString& b);

// A stable sort of `texts` by compare().
void sort(QStringList& texts);

} // namespace PlimNaturalOrder
