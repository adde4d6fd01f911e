/*
 * Shared pieces for the suite's widgets: colours and figures, the two ways of sending a command to
 * a sibling application, two wrapping layouts and the chip button. A bus command reports through a
 * callback when its result arrives, while an envelope is queued first and the target then notified
 * or started, with the outcome returned as text. Both layouts keep their items in a common base
 * and do their work in one arrange routine, which either measures or also places the items. They
 * halve the number of items per row until the rows fit.
 */
#include "PlimSuiteWidgetSupport.h"

#include "LumiformTheme.h"
#include "PlimAppLogger.h"
#include "PlimByteFormatter.h"
#include "PlimCreditsUIFormatter.h"
#include "PlimDate.h"
#include "PlimDelivery.h"
#include "PlimDistributedCenter.h"
#include "PlimPaths.h"
#include "PlimSquircle.h"
#include "PlimSymbol.h"
#include "PlimText.h"
#include "PlimTextUtils.h"
#include "PlimTypography.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QFuture>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace PlimSuiteWidgets {

QColor violet()
{
    return PlimGlassTokens::accentViolet();
}

QColor coral()
{
    return QColor(255, 107, 129);
}

QColor cyan()
{
    return QColor(56, 232, 255);
}

QColor teal()
{
    return QColor(71, 230, 193);
}

// Scales the colour's own alpha instead of replacing it: 0.3 applied to a colour at 0.5 gives
// 0.15.
QColor withAlpha(QColor color, qreal alpha)
{
    color.setAlphaF(alpha * color.alphaF());
    return color;
}

// Falls back to a dot when the locale does not write its digits from "0", since a local separator
// would not suit Latin digits, or when its separator is not a single character that a QChar can
// hold.
QChar decimalSeparator(PlimLanguage language)
{
    const QLocale locale(language.rawValue());
    if (locale.zeroDigit() != QLatin1String("0") || locale.decimalPoint().size() != 1) {
        return QLatin1Char('.');
    }
    return locale.decimalPoint().at(0);
}

// Replaces a dot only between two digits, so "1.5 GB." becomes "1,5 GB." in Turkish and the full
// stop stays. Any text with such a dot is changed, a version number too, so pass only figures.
QString localizedFigures(const QString& text, PlimLanguage language)
{
    const QChar separator = decimalSeparator(language);
    if (separator == QLatin1Char('.')) {
        return text;
    }
    QString result = text;
    // Starts at 1 and stops before the last character, so both neighbours exist; texts shorter
    // than three characters skip the loop.
    for (qsizetype i = 1; i + 1 < result.size(); ++i) {
        if (result.at(i) == QLatin1Char('.') && result.at(i - 1).isDigit() && result.at(i + 1).isDigit()) {
            result[i] = separator;
        }
    }
    return result;
}

QString bytes(qint64 count, PlimLanguage language)
{
    return localizedFigures(PlimByteFormatter::format(count), language);
}

// Takes a value already on the 0 to 100 scale; a fraction has to be multiplied by 100 first.
int percent(double value)
{
    return int(PlimCreditsUIFormatter::clampedRound(value, 0, 100));
}

// Either one is enough, so a reachable application may have only its command-line tool. A window
// command can then still end in the "not installed" text of deliverEnvelope().
bool isReachable(PlimSuiteApp app)
{
    return app.isCLIAvailable() || app.isInstalled();
}

QString notInstalledText(PlimSuiteApp app, PlimLanguage language)
{
    return plimText(app.rawValue() + QStringLiteral(" is not installed"), app.rawValue() + QStringLiteral(" kurulu değil"),
                    {}, language);
}

// Returns before the command has finished. The context for the delivery is the application object
// and not a widget, so whatever the two callbacks capture must stay valid until the result
// arrives. Without a feedback or a text function the result is dropped.
void runBusCommand(PlimSuiteCommandBus& bus, PlimSuiteCommandKind kind, PlimSuiteApp from, PlimSuiteApp to,
                   std::function<QString(const PlimSuiteCommandResult&)> text, Feedback feedback)
{
    PlimDelivery::then(bus.executeAsync(kind, from, to, std::nullopt, std::nullopt, std::nullopt, false, false, {}, 45.0),
                       QCoreApplication::instance(),
                       [text = std::move(text), feedback = std::move(feedback)](const PlimSuiteCommandResult& result) {
                           if (feedback && text) {
                               feedback(text(result));
                           }
                       });
}

// Returns an empty string on success and otherwise the text to show. The envelope is queued before
// the target is notified or started, so the command is already waiting when the target looks for
// it.
QString deliverEnvelope(PlimSuiteCommandBus& bus, PlimSuiteCommandKind kind, PlimSuiteApp from, PlimSuiteApp to,
                        bool bringToFront, PlimLanguage language)
{
    const PlimSuiteCommandEnvelope envelope(PlimTextUtils::newUuid(), PlimDate::nowUtcSeconds(), from, to, kind,
                                            std::nullopt, std::nullopt, std::nullopt);
    // Read once, so the check here and the branch below act on the same answer. A running target
    // is accepted even if it is not installed; if neither holds, nothing is queued.
    const bool running = to.isRunning();
    if (!running && !to.isInstalled()) {
        return notInstalledText(to, language);
    }
    if (!bus.enqueue(envelope)) {
        return PlimSuiteCommandBus::sendFailureSummary(to, language);
    }
    if (running) {
        if (!PlimDistributedCenter::defaultCenter().post(PlimSuiteCommandBus::notificationName(to))) {
            return PlimSuiteCommandBus::sendFailureSummary(to, language);
        }
        if (bringToFront) {
            to.launch();
        }
        return {};
    }
    // Not running: the started application takes the command from its slot when it
    // begins listening. A desktop start always shows the application.
    if (!to.startInstalled()) {
        PlimAppLogger::shared(PlimPaths::defaultsApplicationName())
            .warn(QStringLiteral("Could not start %1 for %2.").arg(to.rawValue(), kind.rawValue()), QStringLiteral("ipc"));
        return plimText(QStringLiteral("Could not start ") + to.rawValue() + QLatin1Char('.'),
                        to.rawValue() + QStringLiteral(" başlatılamadı."), {}, language);
    }
    return {};
}

ItemListLayout::ItemListLayout(QWidget* parent) : QLayout(parent)
{
    setContentsMargins(0, 0, 0, 0);
}

// Deletes the layout items, which a QLayout subclass owns; the widgets they refer to belong to
// their parent widget.
ItemListLayout::~ItemListLayout()
{
    while (QLayoutItem* item = takeAt(0)) {
        delete item;
    }
}

// An index out of range gives null, as QLayout requires; the destructor's loop relies on this to
// end.
QLayoutItem* ItemListLayout::takeAt(int index)
{
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

void ItemListLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

bool ItemListLayout::isRightToLeft() const
{
    return parentWidget() && parentWidget()->layoutDirection() == Qt::RightToLeft;
}

AdaptiveGridLayout::AdaptiveGridLayout(int minColumn, int columnSpacing, int rowSpacing, QWidget* parent)
    : ItemListLayout(parent), m_minColumn(minColumn), m_columnSpacing(columnSpacing), m_rowSpacing(rowSpacing)
{
}

// Prefers all items in one row: four items with a column minimum of 150 and a spacing of 10 ask
// for 630.
QSize AdaptiveGridLayout::sizeHint() const
{
    const int columns = std::max<int>(1, int(m_items.size()));
    const int width = columns * m_minColumn + (columns - 1) * m_columnSpacing;
    return QSize(width, heightForWidth(width));
}

// The width is small so that the parent can shrink and the grid wrap; the height is the one for
// the preferred width.
QSize AdaptiveGridLayout::minimumSize() const
{
    return QSize(std::min(m_minColumn, 120), heightForWidth(sizeHint().width()));
}

int AdaptiveGridLayout::columnsFor(int width) const
{
    // All in one row, else half as many per row, and so on: rows stay even (two and two,
    // not three and one).
    int columns = std::max(1, int(m_items.size()));
    // With four columns of at least 150 and a spacing of 10, a width of 500 is less than the 630
    // needed, so two columns (310) are used. Rounding up takes five items through 3 and 2 to 1,
    // and a single column is accepted at any width.
    while (columns > 1 && columns * m_minColumn + (columns - 1) * m_columnSpacing > width) {
        columns = (columns + 1) / 2;
    }
    return columns;
}

// Returns the height used, without the spacing after the last row, and 0 when there are no items.
// With apply false it only measures. The height of a row must be known before placing, because
// each cell gets that of the tallest item.
int AdaptiveGridLayout::arrange(const QRect& rect, bool apply) const
{
    const int columns = columnsFor(rect.width());
    const qreal cell = (rect.width() - (columns - 1) * m_columnSpacing) / qreal(columns);
    const bool rtl = isRightToLeft();
    int y = rect.top();
    for (int start = 0; start < m_items.size(); start += columns) {
        int rowHeight = 0;
        const int end = std::min<int>(int(m_items.size()), start + columns);
        for (int i = start; i < end; ++i) {
            QLayoutItem* item = m_items.at(i);
            const int h = item->hasHeightForWidth() ? item->heightForWidth(int(cell)) : item->sizeHint().height();
            rowHeight = std::max(rowHeight, h);
        }
        for (int i = start; apply && i < end; ++i) {
            const int column = i - start;
            // QRect::right() is one less than the true edge, hence the + 1. At a width of 320 with
            // two columns and a spacing of 10, cells are 155 wide and start at 0 and 165, or at
            // 165 and 0 from right to left.
            const qreal x = rtl ? rect.right() + 1 - (column + 1) * cell - column * m_columnSpacing
                                : rect.left() + column * (cell + m_columnSpacing);
            m_items.at(i)->setGeometry(QRect(int(std::round(x)), y, int(cell), rowHeight));
        }
        y += rowHeight + m_rowSpacing;
    }
    return m_items.isEmpty() ? 0 : y - m_rowSpacing - rect.top();
}

BalancedRowsLayout::BalancedRowsLayout(int spacing, int rowSpacing, QWidget* parent)
    : ItemListLayout(parent), m_spacing(spacing), m_rowSpacing(rowSpacing)
{
}

QSize BalancedRowsLayout::sizeHint() const
{
    int width = 0;
    for (const QLayoutItem* item : m_items) {
        width += item->sizeHint().width();
    }
    width += std::max<int>(0, int(m_items.size()) - 1) * m_spacing;
    return QSize(width, heightForWidth(width));
}

QSize BalancedRowsLayout::minimumSize() const
{
    int width = 0;
    for (const QLayoutItem* item : m_items) {
        width = std::max(width, item->sizeHint().width());
    }
    return QSize(std::min(width, 120), heightForWidth(sizeHint().width()));
}

// Accepts a count only if each row fits at its items' natural widths. Four items of 100 with a
// spacing of 10 need 430, so a width of 250 gives two per row (210). One per row is the last
// resort, even if an item is wider than the space.
int BalancedRowsLayout::perRow(int width) const
{
    int count = std::max<int>(1, int(m_items.size()));
    while (count > 1) {
        bool fits = true;
        for (int start = 0; fits && start < m_items.size(); start += count) {
            int needed = 0;
            const int end = std::min<int>(int(m_items.size()), start + count);
            for (int i = start; i < end; ++i) {
                needed += m_items.at(i)->sizeHint().width();
            }
            fits = needed + (end - start - 1) * m_spacing <= width;
        }
        if (fits) {
            return count;
        }
        count = (count + 1) / 2;
    }
    return 1;
}

int BalancedRowsLayout::arrange(const QRect& rect, bool apply) const
{
    const int count = perRow(rect.width());
    const bool rtl = isRightToLeft();
    int y = rect.top();
    for (int start = 0; start < m_items.size(); start += count) {
        const int end = std::min<int>(int(m_items.size()), start + count);
        int natural = 0;
        int rowHeight = 0;
        for (int i = start; i < end; ++i) {
            natural += m_items.at(i)->sizeHint().width();
            rowHeight = std::max(rowHeight, m_items.at(i)->sizeHint().height());
        }
        // Shares the spare width over a full row's slots, so a short last row is not stretched to
        // the edge. Three items of 60 at width 190 and spacing 10 go two per row: the first two
        // become 90 wide, the last 120. The lower limit of 0 keeps an oversized item at its
        // natural width.
        const qreal extra = std::max(0, rect.width() - natural - (count - 1) * m_spacing) / qreal(count);
        qreal x = 0;
        for (int i = start; apply && i < end; ++i) {
            const qreal w = m_items.at(i)->sizeHint().width() + extra;
            const qreal left = rtl ? rect.right() + 1 - x - w : rect.left() + x;
            m_items.at(i)->setGeometry(QRect(int(std::round(left)), y, int(std::round(w)), rowHeight));
            x += w + m_spacing;
        }
        y += rowHeight + m_rowSpacing;
    }
    return m_items.isEmpty() ? 0 : y - m_rowSpacing - rect.top();
}

Chip::Chip(const QString& title, const QString& symbol, const QColor& tint, bool emphasized, bool compact,
           QWidget* parent)
    : QAbstractButton(parent)
    , m_symbol(symbol)
    , m_tint(tint)
    , m_emphasized(emphasized)
    , m_compact(compact)
{
    setText(title);
    setCursor(Qt::PointingHandCursor);
    // Focus comes by keyboard only, so a mouse click does not leave the focus ring on the chip.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QFont Chip::titleFont() const
{
    return plimFont(m_compact ? 10 : 11, QFont::DemiBold);
}

// Uses the same symbol size, padding and gap of 5 as paintEvent(); change them together or the
// title is cut off. A compact title 40 wide gives 16 + 9.5 + 5 + 40 = 70.5, rounded up to 71.
QSize Chip::sizeHint() const
{
    const QFontMetricsF metrics(titleFont());
    const qreal symbol = m_compact ? 9.5 : 10.5;
    const qreal hPad = m_compact ? 8 : 10;
    const qreal vPad = m_compact ? 4 : 5;
    const qreal width = hPad * 2 + symbol + 5 + metrics.horizontalAdvance(text());
    const qreal height = vPad * 2 + std::max(symbol, metrics.height());
    return QSize(int(std::ceil(width)), int(std::ceil(height)));
}

void Chip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF shape = QRectF(rect());
    const qreal radius = shape.height() / 2;
    QColor fill = withAlpha(m_tint, m_emphasized ? 0.3 : 0.14);
    if (isDown()) {
        fill = withAlpha(m_tint, m_emphasized ? 0.42 : 0.24);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(shape, radius, radius);
    painter.setPen(QPen(withAlpha(m_tint, m_emphasized ? 0.65 : 0.32), 1));
    painter.setBrush(Qt::NoBrush);
    // Inset by half the pen width so that the outline falls inside the widget and is not clipped.
    painter.drawRoundedRect(shape.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
    if (hasFocus()) {
        painter.setPen(QPen(withAlpha(m_tint, 0.9), 1.5));
        painter.drawRoundedRect(shape.adjusted(1.5, 1.5, -1.5, -1.5), radius - 1.5, radius - 1.5);
    }

    const QColor label = m_emphasized ? QColor(Qt::white) : m_tint;
    const qreal symbolSize = m_compact ? 9.5 : 10.5;
    const qreal hPad = m_compact ? 8 : 10;
    const QFontMetricsF metrics(titleFont());
    const qreal textWidth = metrics.horizontalAdvance(text());
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    // The symbol leads on the reading side: at the left edge normally, at the right edge from
    // right to left, with the title placed next to it.
    const qreal symbolX = rtl ? shape.right() - hPad - symbolSize : shape.left() + hPad;
    const qreal textX = rtl ? symbolX - 5 - textWidth : symbolX + symbolSize + 5;
    PlimSymbol::paint(painter, QRectF(symbolX, shape.center().y() - symbolSize / 2, symbolSize, symbolSize), m_symbol,
                      label);
    painter.setFont(titleFont());
    painter.setPen(label);
    painter.drawText(QRectF(textX, shape.top(), textWidth + 1, shape.height()), Qt::AlignVCenter | Qt::AlignLeft,
                     text());
}

} // namespace PlimSuiteWidgets
