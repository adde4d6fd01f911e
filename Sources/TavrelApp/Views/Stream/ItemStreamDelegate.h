#pragma once

// Paints one item row of the stream: a rounded card with the unread dot, source, age,
// title, excerpt, kind badge, reading time, progress and star. Fonts and line heights are
// worked out once; the size of a row depends only on whether it has an excerpt, and the
// star's place is computed by the same geometry the painting uses.

#include <QColor>
#include <QFont>
#include <QStyledItemDelegate>

class ItemStreamDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    ItemStreamDelegate(const QColor& accent, QObject* parent = nullptr);

    struct Geometry {
        QRectF card;
        QRectF content;
        QRectF topLine;
        QRectF title;
        QRectF excerpt; // empty without an excerpt
        QRectF meta;
        QRectF star;
    };
    Geometry geometry(const QRect& itemRect, bool hasExcerpt) const;
    // The star's clickable area of the row at `itemRect` (a little larger than the symbol).
    QRect starHitRect(const QRect& itemRect, bool hasExcerpt) const;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Counts the code units of the texts handed to the text layout and the font metrics
    // while painting (for checking that a row's cost does not grow with its texts); none
    // by default.
    void setTextWorkCounter(quint64* counter) { m_work = counter; }

    static constexpr int horizontalInset = 8;
    static constexpr int verticalGap = 3;

private:
    QColor m_accent;
    QFont m_sourceFont;
    QFont m_dateFont;
    QFont m_titleReadFont;
    QFont m_titleUnreadFont;
    QFont m_excerptFont;
    QFont m_badgeFont;
    QFont m_metaFont;
    QFont m_progressFont;
    qreal m_topLineHeight;
    qreal m_titleLineHeight;
    qreal m_excerptLineHeight;
    qreal m_metaHeight;
    quint64* m_work = nullptr;
};
