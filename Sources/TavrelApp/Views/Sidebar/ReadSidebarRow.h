#pragma once

// One row of the library sidebar: a smart view, a folder or a subscription. A painted
// button: symbol, one-line title cut short with an ellipsis, and a count badge shown only
// from 1 up. The whole row's rectangle takes the click.

#include <QAbstractButton>
#include <QColor>

class ReadSidebarRow : public QAbstractButton {
    Q_OBJECT
public:
    enum class Kind { smart, folder, feed };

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
    // A line under the title in the tooltip (why a feed's last update failed).
    void setStatusText(const QString& text);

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
    struct Metrics {
        qreal leading, trailing, vertical, symbolBox, symbolSize, gap, radius;
        QFont titleFont, badgeFont;
    };
    Metrics metrics() const;
    QFont titleFont() const;
    void updateAccessibleText();

    Kind m_kind;
    QColor m_accent;
    QString m_symbol;
    QString m_title;
    qsizetype m_count = 0;
    bool m_selected = false;
    bool m_warning = false;
    QString m_statusText;
    bool m_hovered = false;
};
