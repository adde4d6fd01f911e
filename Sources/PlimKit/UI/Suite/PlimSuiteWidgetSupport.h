#pragma once

#include "PlimLanguage.h"
#include "PlimSuiteApp.h"
#include "PlimSuiteCommandBus.h"
#include "PlimSuiteCommandKind.h"

#include <QAbstractButton>
#include <QColor>
#include <QLayout>
#include <QList>
#include <QString>

#include <functional>

// What the suite widgets (quick-actions strip, offload banner, virtual-memory pill and card)
// share: their colours, numbers in the interface language, and the two ways of handing a
// sibling tool a command. Main thread only.
namespace PlimSuiteWidgets {

using Feedback = std::function<void(const QString&)>;

QColor violet(); // 169, 139, 255 (the accent-violet token)
QColor coral();  // 255, 107, 129
QColor cyan();   // 56, 232, 255
QColor teal();   // 71, 230, 193
QColor withAlpha(QColor color, qreal alpha);

// The decimal separator of the interface language ("," in Turkish); a point for languages
// whose digits are not the Latin ones, since the figures are written in Latin digits.
QChar decimalSeparator(PlimLanguage language);
// `text` with every point that stands between two digits written as the language's
// decimal separator ("1.29 GB" -> "1,29 GB" in Turkish). Never an exponent: the figures
// come from fixed-point formats.
QString localizedFigures(const QString& text, PlimLanguage language);
// A byte count in decimal units (PlimByteFormatter) with the language's separator.
QString bytes(qint64 count, PlimLanguage language);
// A percentage from outside (0...100 expected) as a whole number: non-finite gives 0,
// the rest is held to 0...100 and rounded half away from zero.
int percent(double value);

// A sibling is offered when its command-line tool is found or it is installed.
bool isReachable(PlimSuiteApp app);

// The not-installed text: "<App> is not installed" / "<App> kurulu değil".
QString notInstalledText(PlimSuiteApp app, PlimLanguage language);

// Runs `kind` through `bus` off the main thread (45-second time-out, no process, name or
// payload, no launch, not brought forward) and then, on the main thread, passes
// text(result) to `feedback` when both are set. The call holds copies of what it needs, so
// it completes after the calling widget is gone.
void runBusCommand(PlimSuiteCommandBus& bus, PlimSuiteCommandKind kind, PlimSuiteApp from, PlimSuiteApp to,
                   std::function<QString(const PlimSuiteCommandResult&)> text, Feedback feedback);

// Hands a window-opening command to `to` through its command file, synchronously:
// neither running nor installed -> the not-installed text, nothing written; the file is
// written by the bus's own writer (a failed write gives the bus's "Failed to send command
// to <App>."); a running target is rung (and brought forward when asked); an installed one
// that is not running is started, and a start that fails is reported as such.
// Returns the failure text, or an empty text when the command was handed over.
QString deliverEnvelope(PlimSuiteCommandBus& bus, PlimSuiteCommandKind kind, PlimSuiteApp from, PlimSuiteApp to,
                        bool bringToFront, PlimLanguage language);

// A layout over a plain list of items, with no margins; the subclasses place them.
class ItemListLayout : public QLayout {
public:
    explicit ItemListLayout(QWidget* parent = nullptr);
    ~ItemListLayout() override;
    void addItem(QLayoutItem* item) override { m_items.append(item); }
    int count() const override { return int(m_items.size()); }
    QLayoutItem* itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    void setGeometry(const QRect& rect) override;

protected:
    // Places the items in `rect` when `apply` is set; returns the height they take.
    virtual int arrange(const QRect& rect, bool apply) const = 0;
    bool isRightToLeft() const;

    QList<QLayoutItem*> m_items;
};

// Lays out its widgets in rows of equal columns of at least `minColumn`: all in one row
// when they fit, else half as many per row, and so on down to one; each row as tall as
// its tallest cell; mirrored right to left.
class AdaptiveGridLayout : public ItemListLayout {
public:
    AdaptiveGridLayout(int minColumn, int columnSpacing, int rowSpacing, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    // The height of one row: the real height comes from heightForWidth.
    QSize minimumSize() const override;
    int columnsFor(int width) const;

private:
    int arrange(const QRect& rect, bool apply) const override;

    int m_minColumn;
    int m_columnSpacing;
    int m_rowSpacing;
};

// Lays out its widgets in rows of equal count: all in one row when their natural widths
// fit, else half as many per row, and so on down to one; the spare width of a row is
// shared equally, so no title is cut and no row is left with a single straggler.
class BalancedRowsLayout : public ItemListLayout {
public:
    BalancedRowsLayout(int spacing, int rowSpacing, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    // How many widgets share a row at `width`.
    int perRow(int width) const;

private:
    int arrange(const QRect& rect, bool apply) const override;

    int m_spacing;
    int m_rowSpacing;
};

// The strip's action chip: symbol and title on a tinted capsule with a 1-point inner border.
class Chip : public QAbstractButton {
    Q_OBJECT
public:
    Chip(const QString& title, const QString& symbol, const QColor& tint, bool emphasized, bool compact,
         QWidget* parent = nullptr);
    QColor tint() const { return m_tint; }
    bool isEmphasized() const { return m_emphasized; }
    QString symbol() const { return m_symbol; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont titleFont() const;
    QString m_symbol;
    QColor m_tint;
    bool m_emphasized;
    bool m_compact;
};

} // namespace PlimSuiteWidgets
