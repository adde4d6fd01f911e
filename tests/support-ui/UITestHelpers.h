#pragma once

#include <QApplication>
#include <QDeadlineTimer>
#include <QWidget>

#include <functional>

namespace UITestHelpers {

// Processes events until `condition` holds or the generous deadline passes.
inline bool waitFor(const std::function<bool()>& condition, int milliseconds = 60000)
{
    QDeadlineTimer deadline(milliseconds);
    while (!condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Finds the first descendant of `root` with the object name, of type T.
template <typename T>
T* find(QWidget* root, const QString& objectName)
{
    return root->findChild<T*>(objectName);
}

} // namespace UITestHelpers
