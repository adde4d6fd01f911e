#pragma once

// Small painted controls of the tray popover.

#include <QAbstractButton>
#include <QColor>
#include <QWidget>

class QTimer;

// A button in one of three looks: prominent (accent fill, dark label), bordered (glass
// fill and edge) or plain (label only, glass fill while pressed). A leading symbol, a
// trailing hint and a spinner in place of the symbol while busy.
class MenuBarPopoverButton : public QAbstractButton {
    Q_OBJECT
public:
    enum class Look { prominent, bordered, plain };
    MenuBarPopoverButton(Look look, const QColor& accent, QWidget* parent = nullptr);

    void setSymbol(const QString& symbol);
    QString symbol() const { return m_symbol; }
    void setHint(const QString& hint);
    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }
    // Height of the control; a full-width button is taller.
    void setControlHeight(int height);
    void setFont(const QFont& font);
    void setSymbolSize(qreal size) { m_symbolSize = size; update(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void updateSpinner();
    QColor labelColor() const;

    Look m_look;
    QColor m_accent;
    QString m_symbol;
    QString m_hint;
    bool m_busy = false;
    int m_height = 24;
    qreal m_symbolSize = 12;
    QFont m_font;
    QTimer* m_spinTimer = nullptr;
    int m_spinStep = 0;
};

// A thin progress bar (3 points) in the accent colour over a faint track.
class MenuBarProgressBar : public QWidget {
    Q_OBJECT
public:
    MenuBarProgressBar(const QColor& accent, QWidget* parent = nullptr);
    // Clamped to 0...1; not-a-number counts as 0.
    void setValue(double value);
    double value() const { return m_value; }
    QSize sizeHint() const override { return { 80, 4 }; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_accent;
    double m_value = 0;
};

// A filled circle.
class MenuBarDot : public QWidget {
    Q_OBJECT
public:
    MenuBarDot(qreal diameter, QWidget* parent = nullptr);
    void setColor(const QColor& color);
    QColor color() const { return m_color; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal m_diameter;
    QColor m_color;
};

// A tinted symbol of the menu-bar set.
class MenuBarSymbolView : public QWidget {
    Q_OBJECT
public:
    MenuBarSymbolView(qreal size, QWidget* parent = nullptr);
    void setSymbol(const QString& symbol, const QColor& color);
    QString symbol() const { return m_symbol; }
    QColor color() const { return m_color; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal m_size;
    QString m_symbol;
    QColor m_color;
};
