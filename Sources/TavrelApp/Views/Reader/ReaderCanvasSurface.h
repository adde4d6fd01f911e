#pragma once

// The scrolling, selectable text surface of the article and EPUB canvas. It shows one
// page document (ReaderCanvasDocument) in a centred column and paints, under the text,
// what the text engine cannot: highlight plates with their bars, quote plates and bars,
// code plates, list bullets and dividers. Only the blocks in view are visited when
// painting, so long pages scroll at the cost of one screen.

#include "ReaderCanvasDocument.h"

#include <QHash>
#include <QTextEdit>

class ReaderCanvasSurface : public QTextEdit {
    Q_OBJECT
public:
    explicit ReaderCanvasSurface(QWidget* parent = nullptr);

    // Takes the page (the surface owns it from now on; the previous one is deleted).
    void adopt(ReaderCanvasBuild build);
    // An empty page (no item shown).
    void clearPage();
    const QList<ReaderCanvasRecord>& records() const { return m_records; }
    const ReaderCanvasColors& colors() const { return m_colors; }
    void setColors(const ReaderCanvasColors& colors);

    // Record index -> highlight colour shown on it.
    void setHighlightColors(const QHash<int, QColor>& colors);
    const QHash<int, QColor>& highlightColors() const { return m_highlightColors; }

    // The column: text width and the width of the viewport around it.
    void setColumnWidth(double width);
    double columnWidth() const { return m_columnWidth; }
    // The width of the page around a column (the viewport's width when there is room).
    static int pageWidth(double columnWidth);

    // Geometry in viewport coordinates.
    QRectF recordRect(int record) const;
    // The record under a viewport point (its painted area), or -1.
    int recordAt(const QPoint& viewportPoint) const;
    // The first record at least partly in view, and how far its top lies above the view.
    std::pair<int, double> firstVisibleRecord() const;
    void scrollToRecord(int record, double offset);
    // Document height as laid out so far, and whether the layout reached the end.
    double documentHeight() const;
    bool isLaidOutToEnd() const;
    // Where the footer divider is painted, in document coordinates (negative: none).
    void setFooterDividerY(double y);

    QVariant loadResource(int type, const QUrl& name) override;

signals:
    void hoveredRecordChanged(int record);
    // The user moved the page (keys, wheel, scroll bar).
    void userScrolled();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    void updateMargins();
    QRectF contentRect(int record) const;
    void paintRecord(QPainter& painter, int index, const QPointF& offset);

    QList<ReaderCanvasRecord> m_records;
    ReaderCanvasColors m_colors;
    QHash<int, QColor> m_highlightColors;
    double m_columnWidth = 720;
    double m_footerDividerY = -1;
    int m_hovered = -1;
};
