#pragma once

// Small pieces the reader pane's toolbar, bar, drawers and popovers share: a glass tool
// button whose symbol has a colour of its own, a one-pixel divider, an in-window popover
// anchored to a button, and the keyboard focus's way back from a part that goes away or
// from a list of cards that is built afresh.

#include "PlimGlassComponents.h"

#include <QColor>
#include <QFont>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

// A glass button showing a symbol in its own colour, optionally followed by a text (its
// own font) or a small count. Active state, focus ring and press look are the glass
// button's.
class ReaderToolButton : public PlimGlassButton {
    Q_OBJECT
public:
    explicit ReaderToolButton(const QString& symbol, QWidget* parent = nullptr);

    void setSymbol(const QString& symbol, const QColor& color);
    QString symbolName() const { return m_symbolName; }
    QColor symbolColor() const { return m_symbolColor; }
    // A text after the symbol (empty: none), in `font`, `spacing` points after the symbol.
    void setLabel(const QString& text, const QFont& font, qreal spacing = 5);
    void setSymbolSize(qreal points);
    // Compact: little side padding (a crowded toolbar).
    void setCompact(bool compact);
    bool isCompact() const { return m_compact; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    QMarginsF insets() const override;

private:
    QString m_symbolName;
    QColor m_symbolColor;
    QFont m_labelFont;
    qreal m_spacing = 5;
    qreal m_symbolSize = 14;
    bool m_compact = false;
};

// A plain symbol-only button (no plate): close and send buttons. Dimmed while disabled.
class ReaderSymbolButton : public QAbstractButton {
    Q_OBJECT
public:
    ReaderSymbolButton(const QString& symbol, qreal pointSize, const QColor& color, QWidget* parent = nullptr);
    void setSymbol(const QString& symbol, const QColor& color);
    QString symbolName() const { return m_symbol; }
    QColor symbolColor() const { return m_color; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QString m_symbol;
    qreal m_pointSize;
    QColor m_color;
};

// A small indeterminate progress indicator: an arc turning while it is shown.
class ReaderSpinner : public QWidget {
    Q_OBJECT
public:
    explicit ReaderSpinner(qreal side, const QColor& color, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    qreal m_side;
    QColor m_color;
    int m_angle = 0;
    int m_timer = 0;
};

// One line of plain text, elided at its end when it does not fit. The text can come from
// outside and be megabytes long (an item's title): only the start the line can hold is
// ever measured or drawn, and the tooltip holds the start the reading window shows of a
// title, so any length costs what a line's worth does.
class ReaderElidedLabel : public QWidget {
    Q_OBJECT
public:
    ReaderElidedLabel(const QFont& font, const QColor& color, QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const { return m_text; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // Characters (code units) handed to the font metrics so far, measuring and painting.
    quint64 charactersLaidOut() const { return m_work; }

    // The widest size hint: a text at least this wide is not measured further. Wider than
    // the label is ever given (the read-aloud bar gives its title about forty characters).
    static constexpr int widestHint = 1024;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QString m_text;
    QColor m_color;
    mutable qreal m_hintWidth = -1; // measured on demand, for the text and font of now
    mutable quint64 m_work = 0;
};

// A one-pixel line in borderSubtle, vertical (between columns) or horizontal.
class ReaderDivider : public QWidget {
    Q_OBJECT
public:
    explicit ReaderDivider(Qt::Orientation orientation, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Whether `target` can take the keyboard focus now: shown, enabled and taking focus.
bool readerCanTakeFocusNow(const QWidget* target);

// Keyboard focus around a part of the reader that comes and goes (a popover, a drawer, the
// read-aloud bar). Hiding a widget that holds the focus makes Qt hand the focus to the next
// widget in the window's tab order, which is the header's first button: a keyboard user
// would lose their place. The part notes where the focus was when it appeared, and gives it
// back there when it goes.
class ReaderFocusReturn {
public:
    // Called before `part` is shown (`shown`) or hidden, whenever its state is decided;
    // calls that do not change the state do nothing. Appearing notes the window's focus
    // widget (unless it is inside the part). Going moves focus that is inside the part to
    // the widget noted, else to `fallback`: the first of them that is still shown, enabled
    // and takes focus. Focus elsewhere stays where it is.
    void follow(QWidget* part, bool shown, QWidget* fallback = nullptr, Qt::FocusReason reason = Qt::OtherFocusReason);
    // Where the widget noted must lie to be given the focus back (none: anywhere); focus
    // that came from elsewhere goes to the fallback.
    void setHome(QWidget* home) { m_home = home; }

private:
    bool m_shown = false;
    QPointer<QWidget> m_before;
    QPointer<QWidget> m_home;
};

// Keyboard focus in a list of cards that is built afresh whenever its data changes (the
// highlights drawer's rows, the notebook's cards). Taking the old cards down would pass the
// focus one of them holds down the window's tab order, to the header; a card deleted with
// its own button would leave the keyboard there. So before the rebuild the focus is noted
// by identity (the card's object name, its place in the list and the name of the control
// in it) and parked on a holder that stays; after the rebuild it goes to the same control
// of the same card, else to that control (or the card's first control that Tab reaches)
// in the card now standing at that place (the next one), else in the card before it, else
// to the fallback.
class ReaderCardFocus {
public:
    // Before the cards (in their order) are taken down; nothing happens unless the focus
    // of `holder`'s window is in one of them. `holder` must stay shown through the rebuild.
    void hold(const QList<QWidget*>& cards, QWidget* holder);
    bool isHolding() const { return !m_holder.isNull(); }
    // The place of the card that had the focus (-1 when nothing is held).
    int heldIndex() const { return isHolding() ? m_index : -1; }
    // Once the new cards are in place, in their order. `fallback` is used when no card
    // can take the focus (and only when it is shown, enabled and takes focus).
    void place(const QList<QWidget*>& cards, QWidget* fallback, Qt::FocusReason reason = Qt::OtherFocusReason);

private:
    QPointer<QWidget> m_holder;
    QString m_card;
    QString m_control;
    int m_index = -1;
};

// A floating panel over its host window area, pointing at an anchor widget: a dark glass
// card with a small arrow, sized to its content. A click outside it (other than on the
// anchor, which toggles it itself) or Escape closes it; closing in any way emits
// dismissed(). Closing while the keyboard is in it gives the keyboard back to the widget
// that had it when the popover opened (the page, so that its keys scroll again).
class ReaderPopover : public QWidget {
    Q_OBJECT
public:
    // `host` is the widget the popover floats over (it never leaves the host's rectangle).
    ReaderPopover(QWidget* host, QWidget* content);
    ~ReaderPopover() override;

    QWidget* content() const { return m_content; }
    QWidget* anchor() const { return m_anchor; }
    // Places the popover below `anchor` (or above when there is no room) and shows it.
    void popUp(QWidget* anchor);
    // Places it again (after the content or the host changed size).
    void reposition();
    void dismiss();
    void setVisible(bool visible) override;

    static constexpr int arrowHeight = 8;

signals:
    void dismissed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_host;
    QWidget* m_content;
    QPointer<QWidget> m_anchor;
    ReaderFocusReturn m_focusReturn;
    bool m_arrowOnTop = true;
    qreal m_arrowX = 0;
    bool m_filtering = false;
};

// The reader's percent text: the value x 100 rounded half away from zero; a value that is
// not a number counts as 0.
int readerPercent(double fraction);
