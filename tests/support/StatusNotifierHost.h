#pragma once

// A desktop's tray, as far as a program's tray item can tell: the status notifier watcher
// (org.kde.StatusNotifierWatcher) of a panel, on the session bus of the test. Qt's tray icon
// on Linux registers its item with this watcher when one runs; the host then reads the
// item's icon, tooltip and state over D-Bus and clicks it the way a panel would.
//
// The watcher answers on a thread and a bus connection of its own, as another program
// would: Qt asks it whether a host runs with a blocking call from the GUI thread. Reading
// an item keeps the calling thread's events flowing, since the item usually lives there.

#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

struct StatusNotifierHostState;

class StatusNotifierHost {
public:
    // What a panel shows of one item.
    struct Item {
        QString id;
        QString title;
        QString status;   // "Passive", "Active" or "NeedsAttention"
        QString category; // e.g. "ApplicationStatus"
        QString iconName;
        QList<QImage> iconPixmaps; // every size the item offers (ARGB32)
        QString toolTipTitle;
        QString toolTipText;
        QString menuPath; // the item's exported menu, if any

        // The largest of the offered pictures (a null image when there is none).
        QImage largestIcon() const;
    };

    // Takes the watcher's name on the session bus (DBUS_SESSION_BUS_ADDRESS).
    StatusNotifierHost();
    ~StatusNotifierHost();
    StatusNotifierHost(const StatusNotifierHost&) = delete;
    StatusNotifierHost& operator=(const StatusNotifierHost&) = delete;

    // True once the watcher owns its name; else lastError() says why.
    bool isRunning() const { return m_running; }
    QString lastError() const { return m_error; }

    // The items registered so far, as "<bus name><object path>".
    QStringList items() const;
    // Waits (events flowing) until an item has registered; its address or an empty text.
    QString waitForItem(int timeoutMs = 30000) const;

    // Reads every property of the item at `address` (from items()); nothing when the item
    // does not answer, e.g. after it was removed.
    std::optional<Item> read(const QString& address, int timeoutMs = 30000) const;

    // A primary click on the item at screen position (x, y), as a panel sends it.
    bool activate(const QString& address, int x, int y, int timeoutMs = 30000) const;

private:
    std::shared_ptr<StatusNotifierHostState> m_shared;
    std::unique_ptr<class QThread> m_thread;
    class QObject* m_watcher = nullptr;
    QString m_connectionName;
    bool m_running = false;
    QString m_error;
};
