/*
 * Delivers an address either to a replaceable handler or to the desktop. open() copies the handler
 * under the mutex and runs the copy; if it is empty, the address is queued to the application's
 * thread. Invalid addresses are dropped silently.
 */
#include "PlimURLOpener.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMetaObject>
#include <QProcess>

#include <mutex>

namespace PlimURLOpener {

namespace {

std::mutex handlerMutex;
Handler& customHandler()
{
    static Handler handler;
    return handler;
}

void openWithDesktop(const QUrl& url)
{
    auto* app = QCoreApplication::instance();
    if (!app) {
        QProcess::startDetached(QStringLiteral("xdg-open"), { url.toString(QUrl::FullyEncoded) });
        return;
    }
    QMetaObject::invokeMethod(
        app,
        [url] {
            if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
                QDesktopServices::openUrl(url);
            } else {
                QProcess::startDetached(QStringLiteral("xdg-open"), { url.toString(QUrl::FullyEncoded) });
            }
        },
        Qt::QueuedConnection);
}

} // namespace

void open(const QUrl& url)
{
    if (!url.isValid()) {
        return;
    }
    // The copy is called after the lock is released, because the mutex is not recursive: a handler
    // that calls setHandler() or open() would otherwise deadlock.
    Handler handler;
    {
        const std::lock_guard lock(handlerMutex);
        handler = customHandler();
    }
    if (handler) {
        handler(url);
        return;
    }
    openWithDesktop(url);
}

void setHandler(Handler handler)
{
    const std::lock_guard lock(handlerMutex);
    customHandler() = std::move(handler);
}

} // namespace PlimURLOpener
