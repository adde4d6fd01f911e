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

// Marks shown on one character. A text from outside may stack thousands of combining marks
// on one letter: they all lie in one character, which no elision can cut, and shaping,
// measuring and drawing them costs the time of thousands of letters each time the text is
// laid out. Every text from outside is shown and measured with at most this many marks
// after each character, the bound Unicode's stream-safe form sets on a run of non-starters;
// what is stored stays as it came.
inline constexpr int plimMarksPerCharacter = 30;

// Whether `c` joins the character before it as one more of its marks: a combining mark
// (general categories Mn, Mc, Me), a joiner (U+200C, U+200D), an emoji modifier, a tag
// character, a halfwidth sound mark (U+FF9E, U+FF9F), or a vowel or final of a Hangul
// syllable written in jamo.
bool plimJoinsCharacterBefore(char32_t c);

// `text` as it is shown and measured: each run of marks after a character (as
// plimJoinsCharacterBefore tells them) cut to plimMarksPerCharacter, its other characters
// as they are. Returns `text` itself (no copy) when no run is longer. Reads all of `text`:
// for a text already cut to a length, or one read once; the fit functions below bound the
// marks of the start they show themselves.
QString plimBoundedMarks(const QString& text);
// The start of `text` plimBoundedMarks shows, at most `limit` code units of it (never half a
// surrogate pair); `cut` tells whether anything was left out. Only the start is read, up to
// 64 code units for each one shown: a run of marks that goes on past that shows as cut.
QString plimBoundedMarks(const QString& text, qsizetype limit, bool& cut);

// The start of `text` that can show in `lines` lines of `width` pixels, whole characters
// only, each with its marks bounded (plimBoundedMarks); `cut` tells whether anything was
// left out. No character shows narrower than a pixel, so a line never holds more
// characters than it has pixels. The marks past the bound are skipped as they are read,
// up to a bounded distance into `text`: a longer run shows as cut there.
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

// QPainter::drawText(box, flags, text) with the ink kept inside `box` (PlimTextClip) and
// the marks of each character bounded (plimBoundedMarks).
void plimDrawTextInBox(QPainter& painter, const QRectF& box, int flags, const QString& text);
