#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>

// The kit's text styles in design points (one point = one logical pixel, as on every
// screen the kit draws for), and the one way the kit shows text: plain, never rich.
enum class PlimTextStyle { caption2, caption, footnote, subheadline, callout, body, headline, title3 };

// The system font at `points` logical pixels.
QFont plimFont(qreal points, QFont::Weight weight = QFont::Normal, bool monospaced = false, bool rounded = false);
QFont plimFont(PlimTextStyle style, std::optional<QFont::Weight> weight = std::nullopt, bool monospaced = false);
// The point size of a text style (caption2 10 ... title3 15).
qreal plimTextStylePoints(PlimTextStyle style);

// A label that always shows its text as plain text (never interpreted as HTML, so text
// from outside cannot draw images or links), in a colour and font of the kit.
QLabel* plimLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent = nullptr);
// Makes an existing label plain-text and colours it.
void plimMakePlainLabel(QLabel* label, const QColor& color);
// A tooltip that shows `text` exactly, whatever characters it holds (Qt would otherwise
// guess rich text from a leading tag), each letter with its marks bounded as every text
// from outside is shown (plimBoundedMarks).
QString plimToolTip(const QString& text);
