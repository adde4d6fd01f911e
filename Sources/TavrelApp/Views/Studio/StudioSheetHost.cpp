#include "StudioSheetHost.h"

#include "LumiformTheme.h"
#include "PlimSquircle.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

StudioSheetHost::StudioSheetHost(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("studioSheetHost"));
    hide();
}

void StudioSheetHost::present(const QString& key, const std::function<QWidget*(QWidget*)>& make)
{
    const bool wasPresenting = isPresenting();
    QWidget* sheet = this->sheet(key);
    if (sheet) {
        for (qsizetype i = 0; i < m_sheets.size(); ++i)
            if (m_sheets[i].first == key)
                m_sheets.move(i, m_sheets.size() - 1);
    } else {
        sheet = make(this);
        sheet->installEventFilter(this);
        m_sheets.append({ key, sheet });
    }
    show();
    raise();
    arrange();
    sheet->setFocus(Qt::OtherFocusReason);
    if (!wasPresenting)
        emit presentingChanged(true);
}

void StudioSheetHost::dismiss(const QString& key)
{
    for (qsizetype i = 0; i < m_sheets.size(); ++i) {
        if (m_sheets[i].first != key)
            continue;
        if (QWidget* sheet = m_sheets[i].second) {
            sheet->removeEventFilter(this);
            sheet->hide();
            // Later: the sheet may be closing itself from one of its own handlers.
            sheet->deleteLater();
        }
        m_sheets.removeAt(i);
        break;
    }
    if (m_sheets.isEmpty()) {
        hide();
        emit presentingChanged(false);
        return;
    }
    arrange();
    if (QWidget* top = topSheet())
        top->setFocus(Qt::OtherFocusReason);
}

QWidget* StudioSheetHost::sheet(const QString& key) const
{
    for (const auto& [name, sheet] : m_sheets)
        if (name == key)
            return sheet;
    return nullptr;
}

QWidget* StudioSheetHost::topSheet() const
{
    return m_sheets.isEmpty() ? nullptr : m_sheets.last().second.data();
}

QRect StudioSheetHost::sheetGeometry() const
{
    const QWidget* top = topSheet();
    return top ? top->geometry() : QRect();
}

void StudioSheetHost::arrange()
{
    QWidget* top = topSheet();
    for (const auto& [name, sheet] : m_sheets)
        if (sheet && sheet != top)
            sheet->hide();
    if (!top)
        return;
    QSize wanted = top->sizeHint().expandedTo(top->minimumSize());
    if (top->hasHeightForWidth())
        wanted.setHeight(std::max(wanted.height(), top->heightForWidth(wanted.width())));
    if (wanted.width() <= 0 || wanted.height() <= 0)
        wanted = QSize(740, 560); // a sheet that states no size of its own
    // 24 pixels of the dimmed studio around the sheet where the shown part has them; in a
    // smaller one the margins give way before the sheet takes less than its least size,
    // and the sheet takes no more than the shown part (its content then scrolls).
    const QSize least = top->minimumSizeHint().expandedTo(top->minimumSize());
    const auto margin = [](int room, int need) { return std::clamp((room - need) / 2, 0, 24); };
    const QSize room(width() - 2 * margin(width(), least.width()), height() - 2 * margin(height(), least.height()));
    wanted = wanted.boundedTo(room.expandedTo(QSize(1, 1)));
    const QPoint origin(std::max(0, (width() - wanted.width()) / 2), std::max(0, (height() - wanted.height()) / 2));
    top->setGeometry(QRect(origin, wanted));
    top->show();
    top->raise();
    update();
}

void StudioSheetHost::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.fillRect(rect(), plimColor(0x000000, 0.45));
    if (const QWidget* top = topSheet())
        PlimSquircle::paintShadow(painter, QRectF(top->geometry()), 14, plimColor(0x000000, 0.55), 24, QPointF(0, 10));
}

void StudioSheetHost::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    arrange();
}

void StudioSheetHost::mousePressEvent(QMouseEvent* event)
{
    // Clicks beside the sheet stop here: nothing under the sheet can be used.
    event->accept();
}

bool StudioSheetHost::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::LayoutRequest && watched == topSheet())
        arrange();
    return QWidget::eventFilter(watched, event);
}
