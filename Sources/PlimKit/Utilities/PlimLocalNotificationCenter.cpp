#include "PlimLocalNotificationCenter.h"

#include <QCoreApplication>
#include <QThread>

PlimLocalNotificationCenter::PlimLocalNotificationCenter()
{
    // Created on whichever thread asks first; it belongs to the main thread so queued
    // deliveries and its lifetime follow the application.
    if (auto* app = QCoreApplication::instance(); app && thread() != app->thread()) {
        moveToThread(app->thread());
    }
}

PlimLocalNotificationCenter& PlimLocalNotificationCenter::instance()
{
    // Never destroyed: receivers may still disconnect while static objects are torn down.
    static auto* center = new PlimLocalNotificationCenter();
    return *center;
}

void PlimLocalNotificationCenter::post(const QString& name, const QString& object)
{
    emit posted(name, object);
}

QMetaObject::Connection PlimLocalNotificationCenter::observe(const QString& name, const QObject* context,
                                                            std::function<void(const QString& object)> handler,
                                                            Qt::ConnectionType type)
{
    return connect(
        this, &PlimLocalNotificationCenter::posted, context,
        [name, handler = std::move(handler)](const QString& postedName, const QString& object) {
            if (postedName == name) {
                handler(object);
            }
        },
        type);
}
