#pragma once

#include <QFont>
#include <QFontMetricsF>
#include <QString>
#include <QStringList>

// Fitting texts from outside into a few lines. Such a text can be megabytes long (a feed's
// title), yet only what its lines can hold is ever laid out, so showing it costs the same
// for any length and shows the same.

// The start of `text` that can show in `lines` lines of `width` pixels, whole characters
// only; `cut` tells whether anything was left out. No character shows narrower than a
// pixel, so a line never holds more characters than it has pixels.
QString plimShownStart(const QString& text, qreal width, int lines, bool& cut);

// One line of `text` in `width` pixels, elided at the end (an ellipsis also when the start
// shown was cut). `work`, when given, counts the code units handed to the font metrics.
QString plimElidedLine(const QString& text, const QFontMetricsF& metrics, qreal width, quint64* work = nullptr);

// `text` laid out in at most `maxLines` lines of `width` pixels, broken between words where
// it can be, the last line elided when anything is left over; the lines' texts, trimmed.
// Painting and measuring share it. `work`, when given, counts the code units handed to the
// layout and the font metrics.
QStringList plimWrappedLines(const QString& text, const QFont& font, qreal width, int maxLines, quint64* work = nullptr);
