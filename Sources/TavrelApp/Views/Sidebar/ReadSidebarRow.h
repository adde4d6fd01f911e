#pragma once

// One row of the library sidebar: a smart view, a folder or a subscription. A painted
// button: symbol, one-line title cut short with an ellipsis, and a count badge shown only
// from 1 up. The whole row's rectangle takes the click.

#include <QAbstractButton>
#include <QColor>

class QPainter;

class ReadSidebarRow : public QAbstractButton {
    Q_OBJECT
public:
    enum class Kind { smart, folder, feed };

    // Everything a row's picture depends on. The feed list paints its folder and feed rows
    // from this, so that they look exactly like row widgets.
    struct Look {
        Kind kind = Kind::smart;
        QColor accent;
        QString symbol;
        QString title;
        qsizetype count = 0;
        bool selected = false;
        bool warning = false;
        bool hovered = false;
        bool pressed = false;
        bool focused = false;
        bool rightToLeft = false;
    };
    // Paints a row of `look` filling `rect`.
    static void paint(QPainter& painter, const QRectF& rect, const Look& look);
    // A row's height (the same for every row of a kind) and the width that shows all of it.
    static int rowHeight(Kind kind);
    static int idealWidth(const Look& look);
    // The count in plain digits, empty below 1.
    static QString badgeText(qsizetype count);

    ReadSidebarRow(Kind kind, const QColor& accent, QWidget* parent = nullptr);

    Kind kind() const { return m_kind; }
    void setContent(const QString& symbol, const QString& title, qsizetype count);
    QString title() const { return m_title; }
    QString symbol() const { return m_symbol; }
    qsizetype count() const { return m_count; }
    // The badge's text: the count in plain digits, empty when the count is below 1.
    QString badgeText() const;
    void setSelectedRow(bool selected);
    bool isSelectedRow() const { return m_selected; }
    // A subscription whose last fetch failed: the warning symbol in the warning colour.
    void setWarning(bool warning);
    bool hasWarning() const { return m_warning; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void contextMenuRequested(const QPoint& globalPosition);

protected:
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    Look look() const;
    void updateAccessibleText();

    Kind m_kind;
    QColor m_accent;
    QString m_symbol;
    QString m_title;
    qsizetype m_count = 0;
    bool m_selected = false;
    bool m_warning = false;
    bool m_hovered = false;
};
