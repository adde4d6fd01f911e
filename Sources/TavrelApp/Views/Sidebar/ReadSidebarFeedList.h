#pragma once

// The folders and subscriptions of the library sidebar as one painted list: a folder row,
// then the rows of its subscriptions, section after section. Rows are not widgets: the list
// keeps one small record per row, lays them out by arithmetic and paints only the rows in
// the part of it that is shown, so a library of a hundred thousand subscriptions costs no
// more to show than one of ten. Rows look exactly like ReadSidebarRow widgets (the same
// painting), react to hover, press and click over their whole rectangle, show their title
// as a tooltip, and a subscription's row opens its context menu on a secondary click.
//
// Keyboard: the list takes focus like one control; Up and Down move the focused row (drawn
// with the focus ring), Home and End jump, Return or Space choose it, the menu key opens a
// subscription's context menu.

#include "ReadSidebarRow.h"

#include <QColor>
#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>
#include <QWidget>

#include <optional>

class ReadSidebarFeedList : public QWidget {
    Q_OBJECT
public:
    // One row as the list holds it.
    struct Row {
        ReadSidebarRow::Kind kind = ReadSidebarRow::Kind::folder;
        QString folder;   // the folder of the row (its own name for a folder row)
        QUuid feedID;     // feed rows only
        QString title;
        qsizetype count = 0;
        bool warning = false;
        int top = 0;      // in the list's coordinates
        int height = 0;
        QString statusText; // feed rows: why the last update failed, shown in the tooltip
    };
    // A folder section: its name and its subscriptions (identity, title, warning), in order.
    struct Section {
        QString folder;
        struct Feed {
            QUuid id;
            QString title;
            bool warning = false;
            QString statusText; // why its last update failed, for the tooltip
        };
        QList<Feed> feeds;
    };

    ReadSidebarFeedList(const QColor& accent, QWidget* parent = nullptr);

    // Replaces every row (counts start at 0 until setCounts()).
    void setSections(const QList<Section>& sections);
    // Unread counts by subscription; a folder counts its subscriptions' sum.
    void setCounts(const QHash<QUuid, qsizetype>& unreadByFeed);
    // The selected row: the folder row of `folder`, or the row of `feedID` (or none).
    void setSelection(const std::optional<QString>& folder, const std::optional<QUuid>& feedID);

    const QList<Row>& rows() const { return m_rows; }
    std::optional<int> folderRowIndex(const QString& folder) const;
    std::optional<int> feedRowIndex(const QUuid& feedID) const;
    std::optional<int> selectedRow() const { return m_selected; }
    bool isSelected(int index) const { return m_selected == index; }
    // The row's rectangle in the list's coordinates.
    QRect rowRect(int index) const;
    // The row under a point of the list, if any.
    std::optional<int> rowAt(const QPoint& point) const;

    // Counted work, for tests and benchmarks: rows painted by the last paint and in all.
    qsizetype rowsPaintedLastTime() const { return m_paintedLast; }
    qsizetype rowsPaintedInAll() const { return m_paintedInAll; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // A row was chosen (click, Return or Space).
    void folderActivated(const QString& folder);
    void feedActivated(const QUuid& feedID);
    void feedContextMenuRequested(const QUuid& feedID, const QPoint& globalPosition);
    // The focused row moved: the rectangle to bring into view (list coordinates).
    void ensureVisibleRequested(const QRect& rect);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void layoutRows();
    void updateRow(std::optional<int> index);
    void setHovered(std::optional<int> index);
    void setFocusedRow(int index);
    void activate(int index);
    void updateAccessibleText();

    QColor m_accent;
    QList<Row> m_rows;
    QHash<QString, int> m_folderIndex;
    QHash<QUuid, int> m_feedIndex;
    int m_height = 0;
    int m_folderHeight = 0;
    int m_feedHeight = 0;
    std::optional<int> m_selected;
    std::optional<int> m_hovered;
    std::optional<int> m_pressed;
    int m_focused = 0;
    qsizetype m_paintedLast = 0;
    qsizetype m_paintedInAll = 0;
};
