#pragma once

#include <QString>

#include <functional>
#include <optional>

// Identifies one observer of the distributed center. Keep it and hand it back to
// PlimDistributedCenter::removeObserver when the observer is no longer wanted.
class PlimDistributedObserver {
public:
    PlimDistributedObserver() = default;

    bool isValid() const { return m_id != 0; }
    quint64 id() const { return m_id; }

    friend bool operator==(const PlimDistributedObserver&, const PlimDistributedObserver&) = default;

private:
    friend class PlimDistributedCenter;
    explicit PlimDistributedObserver(quint64 id) : m_id(id) { }
    quint64 m_id = 0;
};

// System-wide notifications between the suite's applications of one user, carried on the
// D-Bus session bus as the signal
//
//     com.korvahn.Suite.Notification(s name, s object)
//
// emitted at the object path /com/korvahn/Suite. A notification is a name plus an optional
// text object (an empty text on the wire means "no object"). Receivers match on the name
// argument, so each observer sees only the names it asked for. Senders are not checked:
// the session bus belongs to one user.
//
// Everything here may be called from any thread. Observer handlers always run on the main
// thread (the thread of the QCoreApplication; without one, the thread that registered the
// observer) from its event loop.
//
// Without a session bus nothing breaks: posting reports failure, observers simply never
// fire, and removing them is harmless.
class PlimDistributedCenter {
public:
    using Handler = std::function<void(const QString& name, const std::optional<QString>& object)>;

    static constexpr const char* objectPath = "/com/korvahn/Suite";
    static constexpr const char* interfaceName = "com.korvahn.Suite";
    static constexpr const char* signalName = "Notification";

    // The process-wide center on the session bus.
    static PlimDistributedCenter& defaultCenter();

    // True when the session bus is connected.
    bool isAvailable() const;

    // Emits the notification. Returns false when there is no session bus or the message
    // could not be queued. Does not wait for delivery (see flush()).
    bool post(const QString& name, const std::optional<QString>& object = std::nullopt);

    // Blocks until every notification this process posted so far has reached the bus
    // (one round trip to the bus daemon; messages of one connection stay in order), so a
    // program may exit right afterwards without losing them. False without a bus or when
    // the daemon did not answer within `timeoutMilliseconds`.
    bool flush(int timeoutMilliseconds = 5000);

    // post() followed by flush(); true only when both succeeded.
    bool postAndFlush(const QString& name, const std::optional<QString>& object = std::nullopt,
                      int timeoutMilliseconds = 5000);

    // postAndFlush() bounded as a whole, for a program that must end whatever the bus does:
    // the session bus is asked first (PlimSessionBusReach, within two thirds of the time)
    // and left alone when it does not answer, so Qt's D-Bus never starts connecting to a
    // stopped daemon; then the post and its flush run on a thread of their own, waited for
    // until `deadlineMilliseconds` have passed. Qt's D-Bus connects in a thread of its own
    // and waits on the bus without a bound (the authentication, the Hello call), so a bus
    // that answers the greeting and then stops holds that thread and the post with it.
    // True when the notification reached the bus in time; false without a bus, when it
    // does not answer, or when the deadline came first (then see hasPostHeldByBus()).
    bool postAndFlushWithin(const QString& name, const std::optional<QString>& object, int deadlineMilliseconds);

    // True while a post of postAndFlushWithin() that outlived its deadline is still held by
    // the bus. Qt's D-Bus thread is held with it, and Qt's clean-up at the process's exit
    // waits for that thread: a program that ends then ends without that clean-up
    // (std::_Exit, once its output is flushed and its files are released).
    bool hasPostHeldByBus() const;

    // Calls `handler` on the main thread for every notification named `name` from any
    // process of the session (this one included) until the observer is removed.
    PlimDistributedObserver addObserver(const QString& name, Handler handler);

    // Stops an observer; a notification already queued for it is dropped. Unknown or
    // already removed tokens are ignored.
    void removeObserver(const PlimDistributedObserver& observer);

    // Asks the bus whether `busName` currently has an owner. False without a bus.
    bool isNameOwned(const QString& busName, int timeoutMilliseconds = 2000) const;

    PlimDistributedCenter(const PlimDistributedCenter&) = delete;
    PlimDistributedCenter& operator=(const PlimDistributedCenter&) = delete;

private:
    PlimDistributedCenter();
    ~PlimDistributedCenter();
    struct Private;
    Private* d;
};
