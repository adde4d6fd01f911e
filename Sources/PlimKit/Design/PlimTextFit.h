#pragma once

#include <QFont>
#include <QFontMetricsF>
#include <QString>
#include <QStringList>

class QPainter;
class QRectF;
class QTextLayout;
class QTextLine;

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

// Lays `line` of `layout` out in `width` pixels, broken between words; only a line whose
// first word alone is wider than `width` is broken inside that word. The layout's wrap mode
// must be QTextOption::WordWrap. Qt's WrapAtWordBoundaryOrAnywhere is not used: it lays a
// whole line out again anywhere as soon as its ink passes the end, so the negative right
// bearing of a last letter (an "r" in many fonts) cuts a word that fits ("örnekle" / "r").
// The advance (without that ink) tells a word too wide from one that fits.
void plimSetWordWrappedLineWidth(QTextLayout& layout, QTextLine& line, qreal width);

// Keeps what `painter` draws inside `box` while it lives (within the clip it had before). A
// text from outside whose letter carries a stack of marks (one letter and thousands of
// accents) draws its ink far above or below its line, over its neighbours: QPainter::drawText
// clips only a text whose lines' heights do not fit its rectangle, never ink past them, and
// a laid-out text is not clipped at all. Outside text that must stay in its place (a list's
// row, a card, a toast's lines, a reader's line) is drawn under one, inside a box that leaves
// room for the accents of ordinary writing.
class PlimTextClip {
public:
    PlimTextClip(QPainter& painter, const QRectF& box);
    ~PlimTextClip();
    PlimTextClip(const PlimTextClip&) = delete;
    PlimTextClip& operator=(const PlimTextClip&) = delete;

private:
    QPainter& m_painter;
};

// QPainter::drawText(box, flags, text) with the ink kept inside `box` (PlimTextClip).
void plimDrawTextInBox(QPainter& painter, const QRectF& box, int flags, const QString& text);
