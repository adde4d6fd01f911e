#pragma once

#include "PlimCreditsRecords.h"
#include "PlimLanguage.h"

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QString>

class QLabel;
class PlimSymbolView;

// Small pieces shared by the credits views.

// A fixed English/Turkish pair in `language` (UTF-8 literals).
QString plimCreditsText(const char* en, const char* tr, PlimLanguage language);
QColor plimCreditsWithAlpha(QColor color, qreal alpha);
// The colour of the account's health dot: muted, success, warning or danger.
QColor plimCreditsHealthColor(PlimCreditsHealthStatus health);
// A micro amount of the profile in credits: a credit unit of 1 or less counts as 1.
double plimCreditsFromMicros(qint64 micros, qint64 creditUnitMicros);
// Pins a label's colour, also inside a button (whose text colour it would otherwise take).
void plimCreditsPinLabelColor(QLabel* label, const QColor& color);

// A plain disclosure row whose whole rectangle is the click target: a chevron (down while
// open, towards the reading direction's end while closed), a title, a flexible space and an
// optional trailing word.
class PlimCreditsDisclosureRow : public QAbstractButton {
    Q_OBJECT
public:
    PlimCreditsDisclosureRow(const QFont& titleFont, const QColor& titleColor, QWidget* parent = nullptr);
    void setExpanded(bool expanded);
    bool isExpanded() const { return m_expanded; }
    // The chevron's symbol name for the current state and direction.
    QString chevronSymbol() const;
    void setTitle(const QString& title);
    void setTrailingText(const QString& text);
    QLabel* titleLabel() const { return m_title; }
    QLabel* trailingLabel() const { return m_trailing; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void updateChevron();
    bool m_expanded = false;
    PlimSymbolView* m_chevron;
    QLabel* m_title;
    QLabel* m_trailing;
};
