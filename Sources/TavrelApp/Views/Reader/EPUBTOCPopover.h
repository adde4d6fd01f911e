#pragma once

// A book's table of contents: its entries with their nesting, the entries of the chapter
// being read marked, a click reporting the entry's chapter to the owner. Rows are painted
// by a delegate and laid out as they scroll into view, so a book with hundreds of entries
// opens at once.

#include "ReadingItem.h"

#include <QAbstractListModel>
#include <QStyledItemDelegate>
#include <QWidget>

#include <functional>

class QLabel;
class QListView;
class ReadStudioViewModel;

class EPUBTOCModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { ChapterIndexRole = Qt::UserRole + 1, LevelRole, CurrentRole };
    using QAbstractListModel::QAbstractListModel;

    void setItem(const ReadingItem& item);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    QList<EBookTOCEntry> m_entries;
    qint64 m_currentChapter = 0;
};

class EPUBTOCDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // The leading inset of an entry's nesting level: 12 points a level, at most three.
    static int indentForLevel(qint64 level);
    // Up to two lines of `title` at `width` (the second elided when more would follow).
    static QStringList titleLines(const QString& title, const QFont& font, qreal width);

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    qreal titleWidth(qreal rowWidth, qint64 level) const;
};

class EPUBTOCPopover : public QWidget {
    Q_OBJECT
public:
    EPUBTOCPopover(ReadStudioViewModel& viewModel, const ReadingItem& item, std::function<void(qint64)> onSelectChapter,
                   QWidget* parent = nullptr);

    // Shows the item anew (after its position or the language changed).
    void setItem(const ReadingItem& item);
    QListView* list() const { return m_list; }
    EPUBTOCModel* model() const { return m_model; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void retranslate();

    ReadStudioViewModel& m_viewModel;
    ReadingItem m_item;
    std::function<void(qint64)> m_onSelectChapter;
    QLabel* m_title;
    QLabel* m_count;
    QListView* m_list;
    EPUBTOCModel* m_model;
};
