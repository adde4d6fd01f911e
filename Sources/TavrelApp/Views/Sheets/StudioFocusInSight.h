#pragma once

// Keeps the control that has the keyboard focus inside a widget whole in sight in every
// scroll area between the control and that widget (the innermost first), whatever gave it
// the focus: Tab, a click, a shortcut or the program. The control is brought into sight
// once the layouts have placed it, and again whenever one of those scroll areas or its
// content changes size, as a sheet often gets its size after the focus. Whole: the
// control's own rectangle, not only its text cursor, which is all
// QScrollArea::ensureWidgetVisible looks at for a line edit.

#include <QObject>

class QWidget;

class StudioFocusInSight : public QObject {
public:
    // Watches `root` (and is owned by it): a control given the focus in it, at any depth.
    explicit StudioFocusInSight(QWidget* root);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Watches the scroll areas around `focused` and brings it into sight once the events
    // already posted have been handled.
    void follow(QWidget* focused);
    void schedule();
    void reveal();
    bool holdsFocus() const;

    QWidget* m_root;
    bool m_scheduled = false;
};
