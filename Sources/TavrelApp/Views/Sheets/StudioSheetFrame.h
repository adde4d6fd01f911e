#pragma once

// The common frame of the studio's small sheets: the amber ground on a rounded card, a
// header row (symbol, title, close symbol), a column of content and a row of buttons at
// the bottom, 20 pixels in from every edge with 14 pixels between rows. The host places the
// frame; the frame only reports what the user asked for. Given less height than its content
// needs (the part of a small window that shows), the content column scrolls between the
// header and the buttons, which stay in sight and in reach of the mouse.

#include <QColor>
#include <QWidget>

#include <functional>

class QBoxLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QVBoxLayout;
class PlimSymbolButton;
class PlimSymbolView;

class StudioSheetFrame : public QWidget {
    Q_OBJECT
public:
    StudioSheetFrame(const QString& symbol, int width, QWidget* parent = nullptr);

    void setTitle(const QString& title);
    QString title() const;
    // The column under the header row (it scrolls when the frame is given too little height).
    QVBoxLayout* contentLayout() const { return m_content; }
    PlimSymbolButton* closeButton() const { return m_close; }

    // A caption above a field, 6 pixels apart, added as one row of the content.
    QLabel* addCaptionedField(const QString& caption, QWidget* field);
    // A row of a leading secondary button, a flexible space and the trailing buttons, under
    // the content column, never scrolled away.
    QHBoxLayout* addButtonRow(const QList<QWidget*>& leading, const QList<QWidget*>& trailing);

    // A line edit in the glass look of the sheets.
    static QLineEdit* makeField(const QString& placeholder, QWidget* parent);

    static constexpr qreal cornerRadius = 14;

signals:
    // The close symbol or Escape: the user asks to close the sheet.
    void closeRequested();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_title;
    PlimSymbolButton* m_close;
    QVBoxLayout* m_content;
    QVBoxLayout* m_footer;
};
