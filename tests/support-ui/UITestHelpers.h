#pragma once

#include <QApplication>
#include <QDeadlineTimer>
#include <QImage>
#include <QRect>
#include <QWidget>

#include <algorithm>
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

// The smallest rectangle holding every pixel in which two pictures of one size differ (empty
// when they are the same): where a text drawn instead of another left its ink.
inline QRect differingPixels(const QImage& first, const QImage& second)
{
    const QImage a = first.convertToFormat(QImage::Format_ARGB32);
    const QImage b = second.convertToFormat(QImage::Format_ARGB32);
    QRect differing;
    for (int y = 0; y < std::min(a.height(), b.height()); ++y) {
        const auto* lineA = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* lineB = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < std::min(a.width(), b.width()); ++x)
            if (lineA[x] != lineB[x])
                differing |= QRect(x, y, 1, 1);
    }
    return differing;
}

} // namespace UITestHelpers
