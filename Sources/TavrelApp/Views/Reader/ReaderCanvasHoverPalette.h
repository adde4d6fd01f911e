#pragma once

// Colour dots of the highlight colours: the round button the reader uses wherever a
// highlight colour is picked (the hover palette of the canvas, the drawer's form and rows),
// and the hover palette itself: the four dots, one above the other, on a dark capsule that
// stands in the page's margin (so it never covers the text it highlights).

#include "PlimLanguage.h"
#include "ReadingAnnotation.h"

#include <QAbstractButton>
#include <QColor>
#include <QList>
#include <QWidget>

class ReaderCanvasColorDot : public QAbstractButton {
    Q_OBJECT
public:
    ReaderCanvasColorDot(HighlightColor color, qreal diameter, QWidget* parent = nullptr);
    HighlightColor color() const { return m_color; }
    // A ring drawn inside the circle's edge (width 0: none).
    void setRing(qreal width, const QColor& color);
    qreal ringWidth() const { return m_ringWidth; }
    void setFillOpacity(qreal opacity);
    qreal fillOpacity() const { return m_opacity; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    HighlightColor m_color;
    qreal m_diameter;
    qreal m_ringWidth = 0;
    QColor m_ringColor = Qt::white;
    qreal m_opacity = 1;
};

class ReaderCanvasHoverPalette : public QWidget {
    Q_OBJECT
public:
    explicit ReaderCanvasHoverPalette(QWidget* parent = nullptr);
    void setLanguage(PlimLanguage language);
    const QList<ReaderCanvasColorDot*>& dots() const { return m_dots; }
    // "Highlight in Amber" / "Kehribar ile vurgula".
    static QString tooltip(HighlightColor color, PlimLanguage language);

signals:
    void colorChosen(HighlightColor color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QList<ReaderCanvasColorDot*> m_dots;
};
