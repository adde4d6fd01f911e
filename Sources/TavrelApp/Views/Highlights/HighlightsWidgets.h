#pragma once

// Small pieces shared by the highlights drawer and the notebook: a text-only button, a
// rounded plate behind a group of widgets, a colour bar, and a growing text field.

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QPlainTextEdit>
#include <QWidget>

// A plain button that shows only its text, in a colour and font of its own.
class HighlightsTextButton : public QAbstractButton {
    Q_OBJECT
public:
    HighlightsTextButton(const QString& text, const QFont& font, const QColor& color, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_color;
};

// A continuous rounded rectangle of one fill with an optional 1-pixel inner border.
class HighlightsPlate : public QWidget {
    Q_OBJECT
public:
    HighlightsPlate(qreal radius, QColor fill, QColor border = Qt::transparent, QWidget* parent = nullptr);
    void setColors(const QColor& fill, const QColor& border);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal m_radius;
    QColor m_fill;
    QColor m_border;
};

// A vertical bar of `width` in a colour, as tall as its row.
class HighlightsColorBar : public QWidget {
    Q_OBJECT
public:
    HighlightsColorBar(qreal width, QColor color, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal m_width;
    QColor m_color;
};

// A plain-text field that grows with its text between a least and a most number of lines.
class HighlightsGrowingField : public QPlainTextEdit {
    Q_OBJECT
public:
    HighlightsGrowingField(int minLines, int maxLines, const QFont& font, QWidget* parent = nullptr);
    // Turns the field into the glass input field and keeps its own font.
    void makeGlass(qreal radius, qreal padding, const QColor& fill);
    // Height for the current number of lines.
    void fit();

private:
    QFont m_font;
    int m_minLines;
    int m_maxLines;
};
