#include "StudioFocusInSight.h"

#include <QApplication>
#include <QEvent>
#include <QScrollArea>
#include <QWidget>

StudioFocusInSight::StudioFocusInSight(QWidget* root)
    : QObject(root), m_root(root)
{
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { follow(now); });
}

bool StudioFocusInSight::holdsFocus() const
{
    const QWidget* focused = QApplication::focusWidget();
    return focused && (focused == m_root || m_root->isAncestorOf(focused));
}

void StudioFocusInSight::follow(QWidget* focused)
{
    if (!focused || !m_root->isAncestorOf(focused))
        return;
    for (QWidget* up = focused->parentWidget(); up; up = up->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(up)) {
            // Installed again, a filter is moved to the front, never added twice.
            area->installEventFilter(this);
            if (area->widget())
                area->widget()->installEventFilter(this);
        }
        if (up == m_root)
            break;
    }
    schedule();
}

void StudioFocusInSight::schedule()
{
    if (m_scheduled)
        return;
    m_scheduled = true;
    QMetaObject::invokeMethod(this, [this] {
        m_scheduled = false;
        reveal();
    }, Qt::QueuedConnection);
}

void StudioFocusInSight::reveal()
{
    if (!holdsFocus())
        return;
    QWidget* focused = QApplication::focusWidget();
    if (focused == m_root)
        return;
    for (QWidget* up = focused->parentWidget(); up; up = up->parentWidget()) {
        auto* area = qobject_cast<QScrollArea*>(up);
        QWidget* content = area ? area->widget() : nullptr;
        if (content && content->isAncestorOf(focused)) {
            // Innermost first: an outer area then brings in the place an inner one shows. Its
            // far corner first, then its near one, which wins for a control larger than the
            // area's sight.
            const QRect place(focused->mapTo(content, QPoint(0, 0)), focused->size());
            area->ensureVisible(place.x() + place.width(), place.y() + place.height(), 0, 0);
            area->ensureVisible(place.x(), place.y(), 0, 0);
        }
        if (up == m_root)
            break;
    }
}

bool StudioFocusInSight::eventFilter(QObject* watched, QEvent* event)
{
    // A scroll area or its content took another size: the focused control may have moved,
    // or the column may have become shorter than the place it was scrolled to.
    if (event->type() == QEvent::Resize && holdsFocus()) {
        const auto* widget = qobject_cast<const QWidget*>(watched);
        const QWidget* focused = QApplication::focusWidget();
        if (widget && widget->isAncestorOf(focused))
            schedule();
    }
    return QObject::eventFilter(watched, event);
}
