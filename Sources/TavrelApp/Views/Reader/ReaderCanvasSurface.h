#pragma once

// The scrolling, selectable text surface of the article and EPUB canvas. It shows one
// page document (ReaderCanvasDocument) in a centred column. The surface lays the page
// out itself, one text block at a time (the document's own layout engine stays idle):
// the blocks in view are laid out before they are painted, and the rest follow in short
// slices between events, so a page of any length shows its first screen at once and
// never holds the main thread for long. Positions are kept as doubles and every block
// is drawn relative to the view, so no part of a page is out of reach however tall it
// is. Under the text it paints what the text engine cannot: highlight plates with their
// bars, quote plates and bars, code plates, list bullets, dividers, and the pictures (the
// text engine sets each picture as an inline object of its size; the surface draws the
// pixmap it holds for that picture's name there, a plate while the picture is on its way,
// or the picture mark on the line of a picture that could not be had). Code blocks keep
// their lines and scroll sideways (horizontal wheel, or Shift with the wheel).

#include "PlimLanguage.h"
#include "ReaderCanvasDocument.h"

#include <QAbstractScrollArea>
#include <QHash>
#include <QPixmap>
#include <QTextImageFormat>
#include <QTimer>

#include <chrono>
#include <utility>
#include <vector>

class QTextBlock;

class ReaderCanvasSurface : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit ReaderCanvasSurface(QWidget* parent = nullptr);
    ~ReaderCanvasSurface() override;

    // Takes the page (the surface owns it from now on; the previous one is deleted on a
    // worker thread), set in a column of `columnWidth`, and shows it with `place` at the top
    // of the view: a record and how far its top lies above the view (record -1: the top of
    // the page). Only the screen shown is laid out now; the rest follows in slices.
    void adopt(ReaderCanvasBuild build, double columnWidth, std::pair<int, double> place = { -1, 0 });
    // An empty page (no item shown).
    void clearPage();
    QTextDocument* document() const { return m_document; }
    const QList<ReaderCanvasRecord>& records() const { return m_records; }
    const ReaderCanvasColors& colors() const { return m_colors; }
    void setColors(const ReaderCanvasColors& colors);
    // The language of the context menu.
    void setLanguage(PlimLanguage language) { m_language = language; }

    // The picture shown for a resource name of the page (decoded and scaled elsewhere: the
    // surface only draws it). A new page starts without pictures, but for its symbols.
    void setPicture(const QString& name, const QPixmap& pixmap);
    bool hasPicture(const QString& name) const { return m_pictures.contains(name); }
    // Where a record's first picture (or its placeholder) lies, in viewport coordinates;
    // null when the record shows none or is not laid out yet.
    QRectF pictureRect(int record) const;

    // Record index -> highlight colour shown on it.
    void setHighlightColors(const QHash<int, QColor>& colors);
    const QHash<int, QColor>& highlightColors() const { return m_highlightColors; }

    // The text column's width; a new width lays the page out again.
    void setColumnWidth(double width);
    double columnWidth() const { return m_columnWidth; }
    // The width of the page around a column.
    static int pageWidth(double columnWidth);
    // Where the page starts in the viewport (it is centred when there is room).
    double pageLeft() const;

    // Geometry in viewport coordinates.
    QRectF recordRect(int record) const;
    // The record under a viewport point (its painted area), or -1.
    int recordAt(const QPoint& viewportPoint) const;
    // The first record at least partly in view, and how far its top lies above the view.
    std::pair<int, double> firstVisibleRecord() const;
    void scrollToRecord(int record, double offset);
    // Height of the page (estimated for blocks not laid out yet), and whether every
    // block has been laid out.
    double documentHeight() const;
    bool isLaidOutToEnd() const;
    // Blocks laid out at the current width.
    int laidOutBlockCount() const { return m_laidOutCount; }
    // Where the footer divider is painted, in page coordinates (negative: none).
    void setFooterDividerY(double y);

    // Selection (document positions; empty when anchor == position).
    bool hasSelection() const { return m_anchor != m_position; }
    QString selectedText() const;

public slots:
    // What the Edit menu's Select All and Copy call on the focused widget, by name: the
    // whole page, and the selection put on the clipboard as plain text (nothing without one).
    void selectAll();
    void copy() const;

public:

    // A code block's sideways offset, and how far it can go.
    double codeOffset(int record) const { return m_codeOffsets.value(record, 0); }
    double codeOverflow(int record) const;
    void scrollCodeBlock(int record, double dx);

    // Deletes a page and its records on the disposal thread (a long page takes a while to
    // delete).
    static void dispose(std::unique_ptr<QTextDocument> document, QList<ReaderCanvasRecord> records = {});

    // Characters laid out by every surface since the program started (a measure of work).
    static qint64 charactersLaidOut();
    // How long one slice of the background pass may hold the main thread (6 ms; 0: one
    // block per slice, as on a machine too busy to lay out more in the time).
    static void setLayoutSliceBudget(std::chrono::nanoseconds budget);

    // The document asks its parent for resources it does not hold: every picture of the
    // page is registered by name, so nothing is ever read from a file or the network.
    Q_INVOKABLE QVariant loadResource(int type, const QUrl& name);

signals:
    void hoveredRecordChanged(int record);
    // The user moved the page (keys, wheel, scroll bar); the scroll bar has its new value.
    void userScrolled();
    // The page's height changed (a slice of layout, a new width, a new picture).
    void layoutChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    using Geometry = ReaderCanvasBlockGeometry;

    // Estimates every block again (a new width, blocks added or removed).
    void resetGeometry();
    // Takes estimated geometry of every block.
    void setGeometry(std::vector<Geometry> geometry);
    void layoutBlock(const QTextBlock& block);
    void ensureTops() const;
    // Lays out the blocks between two page heights (and nothing else).
    void ensureLaidOut(double fromY, double toY);
    // The blocks the view shows, laid out now.
    void ensureVisibleLaidOut();
    // After the page or its layout changed: scroll range, the background pass, a repaint
    // and layoutChanged.
    void showChangedPage();
    void layoutSlice();
    void scheduleLayout();
    void updateScrollBars();
    void onContentsChange(int from, int removed, int added);
    // Lays the blocks changed since the last call out again (after the document's layout
    // object saw the changes).
    void relayoutChanged();
    // Index of the block whose area holds `y` (page coordinates).
    int blockAtY(double y) const;
    int positionAt(const QPointF& viewportPoint);
    QRectF contentRect(int record) const;
    double blockTop(int block) const;
    double blockBottom(int block) const;
    // Where a block draws its ink when it is kept to its lines, in page coordinates: its
    // lines, and a quarter of a line above and below them, but never into the lines of the
    // blocks around it.
    std::pair<double, double> inkBand(const QTextBlock& block) const;
    void paintRecord(QPainter& painter, int index, const QPointF& offset);
    // The pictures set in a laid-out block, each with its place relative to the block's
    // origin.
    struct PlacedPicture {
        QTextImageFormat format;
        QRectF rect;
    };
    QList<PlacedPicture> placedPictures(const QTextBlock& block) const;
    void paintPictures(QPainter& painter, const QTextBlock& block, const QPointF& origin);
    // Takes the page's own small pictures (the meta line's symbols) into the pictures shown.
    void takeSymbols();
    void setSelection(int anchor, int position);
    // Keeps the block at the top of the view where it is while heights above it change.
    std::pair<int, double> viewAnchor() const;
    void restoreAnchor(const std::pair<int, double>& anchor);
    // Remembers that the view shows `anchor` at the scroll bar's value.
    void keepPlaced(const std::pair<int, double>& anchor);
    // Whether the scroll bar at `value` shows `anchor` (rounded to a pixel).
    bool isShownAt(const std::pair<int, double>& anchor, int value) const;

    QTextDocument* m_document = nullptr;
    QList<ReaderCanvasRecord> m_records;
    ReaderCanvasColors m_colors;
    QHash<int, QColor> m_highlightColors;
    QHash<int, double> m_codeOffsets;
    QHash<QString, QPixmap> m_pictures;
    PlimLanguage m_language = PlimLanguage::en;
    double m_columnWidth = 720;
    double m_footerDividerY = -1;
    int m_hovered = -1;

    mutable std::vector<Geometry> m_geometry; // by block number (tops computed on demand)
    mutable bool m_topsDirty = true;
    mutable double m_height = 0;
    double m_rootTop = 0;
    double m_rootBottom = 0;
    int m_nextToLayOut = 0; // the background pass goes on from here
    // Blocks changed and not laid out again yet: runs of block numbers, first and last.
    std::vector<std::pair<int, int>> m_changedBlocks;
    int m_laidOutCount = 0;
    QTimer m_layoutTimer;

    int m_anchor = 0;
    int m_position = 0;
    bool m_selecting = false;
    bool m_placing = false; // the scroll bar moves without the view moving
    bool m_userMove = false; // the scroll bar's next value comes from the user
    // Where the view was last placed, exactly: the scroll bar holds it rounded to a pixel.
    // While the bar still shows it, the view's place is taken from here, so that a pass of
    // many slices does not add up each slice's rounding and move the view.
    std::pair<int, double> m_placed { -1, 0 };
};
