#pragma once

#include <QObject>
#include <QString>

#include <functional>

// The process's in-process notification centre. post() emits posted() synchronously on
// the calling thread: a receiver connected directly (or living on that thread) runs
// before post() returns; a receiver living on another thread gets it queued on its own
// thread's event loop. One instance per process, owned by the main thread.
class PlimLocalNotificationCenter : public QObject {
    Q_OBJECT

public:
    static PlimLocalNotificationCenter& instance();

    // Posts a notification; `object` is its single text payload (may be empty).
    void post(const QString& name, const QString& object = {});

    // Calls `handler(object)` for every notification named `name`, in the thread of
    // `context` (with the default connection type), until `context` is destroyed or the
    // returned connection is disconnected.
    QMetaObject::Connection observe(const QString& name, const QObject* context,
                                    std::function<void(const QString& object)> handler,
                                    Qt::ConnectionType type = Qt::AutoConnection);

signals:
    void posted(const QString& name, const QString& object);

private:
    PlimLocalNotificationCenter();
};
