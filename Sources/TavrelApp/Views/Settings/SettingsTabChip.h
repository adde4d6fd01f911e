#pragma once

// A tab chip of the settings sheet: a symbol and a title on a rounded plate, tinted with the
// accent while it is the chosen tab, whose title is drawn bolder then. Its size hint gives
// the title whole room in the font its state draws it in; where the header gives it less
// (down to the symbol and an ellipsis), the title is cut at its end and the whole title is
// the chip's tool tip. A title shown whole has no tool tip.

#include "ReadSettingsView.h"

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QList>
#include <QString>

class SettingsTabChip : public QAbstractButton {
    Q_OBJECT
public:
    SettingsTabChip(ReadSettingsView::Tab tab, QString symbol, const QColor& accent, QWidget* parent);

    ReadSettingsView::Tab tab() const { return m_tab; }
    void setLabel(const QString& label);
    // The title as the chip draws it at its present width and state.
    QString shownLabel() const { return shownText(labelFont()); }
    // The font the title is drawn in: bolder on the chosen tab's chip.
    QFont labelFont() const;

    QSize sizeHint() const override;
    // The symbol and an ellipsis: a header too narrow for every title shortens them.
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // The room the title has beside the symbol in a chip `width` wide.
    static qreal labelRoom(int width);
    // The width of a chip whose title takes `labelWidth`.
    static int widthFor(qreal labelWidth);
    QString shownText(const QFont& font) const;
    // Follows the state: the size hint of the font now drawn, and the tool tip.
    void stateChanged();
    void syncToolTip();

    // The strip places its chips, also while hidden (no resize events then): it has the
    // tool tip follow the width it gives.
    friend class SettingsTabStrip;

    ReadSettingsView::Tab m_tab;
    QString m_symbol;
    QColor m_accent;
};

// The row of tab chips: each chip as wide as its title needs where the row has the room; in
// a narrower row every chip gives up room in proportion to what it can give (down to its
// symbol and an ellipsis), so each keeps a like part of its title, the chosen one too.
class SettingsTabStrip : public QWidget {
    Q_OBJECT
public:
    explicit SettingsTabStrip(QWidget* parent);
    // Takes `chip` (its parent becomes the strip) after the others.
    void addChip(SettingsTabChip* chip);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The row of chips at their wanted widths, or at their least ones, with the spacing.
    QSize rowOf(bool least) const;
    void place();

    QList<SettingsTabChip*> m_chips;
};
