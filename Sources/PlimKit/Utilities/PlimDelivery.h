#pragma once

// Hands a worker's result to an object's thread, like QFuture::then(context, ...), but safe
// when the object goes first (the result is then dropped) and without Qt's continuations.
//
// Qt 6.4's continuations are not safe against a future that another thread finishes while
// the continuation is attached: QFutureInterfaceBase::setContinuation sees the future
// finished, runs the continuation itself and then stores it all the same, while the thread
// that finished the future (its state set, its continuation not yet run) runs the stored one
// a second time. The second run starts the continuation's promise that the first run moved
// on, and crashes in QFutureInterfaceBase::reportStarted on the finishing thread. A watcher
// (QFutureWatcher) hears of the end under the future's own lock instead, exactly once.
// The program therefore never attaches then()/onCanceled()/onFailed()/unwrap() to a future
// another thread may finish: it delivers through here.

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>

#include <atomic>
#include <type_traits>
#include <utility>

namespace PlimDelivery {

// The child of a context that holds its deliveries under way (one watcher each, deleted with
// it when the context goes) and whether the context still takes them.
class Anchor final : public QObject {
public:
    explicit Anchor(QObject* context);

    // The anchor of `context`, made on first use. On the context's own thread.
    static Anchor* of(QObject* context);

    void sever() { m_severed.store(true); }
    bool severed() const { return m_severed.load(); }

private:
    std::atomic<bool> m_severed = false;
};

// Stops every delivery to `context` now and from then on: for the start of a destructor, so
// that nothing reaches an object already half gone (a wait in its destructor that runs the
// event loop would otherwise deliver to it). On the context's thread.
void sever(QObject* context);

// Runs `done` with the result of `future` (nothing for QFuture<void>) on `context`'s thread,
// always on a later turn of its event loop, exactly once, and not at all when `context` is
// gone or severed by then or the work was cancelled. Called on `context`'s thread.
template <typename T, typename Done>
void then(QFuture<T> future, QObject* context, Done done)
{
    Anchor* anchor = Anchor::of(context);
    auto* watcher = new QFutureWatcher<T>(anchor);
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher,
                     [watcher, anchor, done = std::move(done)]() mutable {
                         watcher->deleteLater();
                         const QFuture<T> finished = watcher->future();
                         if (anchor->severed() || finished.isCanceled())
                             return;
                         if constexpr (std::is_void_v<T>)
                             done();
                         else
                             done(finished.result());
                     });
    // The watcher posts what it hears to its own thread, so even a future finished already
    // is delivered on a later turn.
    watcher->setFuture(std::move(future));
}

} // namespace PlimDelivery
