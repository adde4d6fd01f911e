#pragma once

// Hands a worker's result to an object's thread, like QFuture::then(context, ...), but safe
// when the object goes first: the result is then dropped. Qt's own continuation reads the
// context's pointer on the worker thread and asserts that it still lives; an object
// destroyed while its work runs (a window closed, the view model at quit) would fail it.

#include <QFuture>
#include <QObject>

#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

namespace PlimDelivery {

// What the workers of one object hold: its address, cleared (under the lock) when the
// object goes, so that nothing is queued to it from then on.
class Link {
public:
    explicit Link(QObject* target) : m_target(target) { }

    // Queues `call` on the target's thread, unless the target is gone. Anything queued to
    // an object that then goes is dropped with it.
    template <typename Call>
    void post(Call&& call)
    {
        std::lock_guard lock(m_mutex);
        if (m_target)
            QMetaObject::invokeMethod(m_target, std::forward<Call>(call), Qt::QueuedConnection);
    }

    void sever()
    {
        std::lock_guard lock(m_mutex);
        m_target = nullptr;
    }

private:
    std::mutex m_mutex;
    QObject* m_target;
};

// The link of `context`, made on first use (on the context's own thread); it is severed
// when the context is destroyed, or earlier by sever().
std::shared_ptr<Link> linkOf(QObject* context);

// Stops every delivery to `context` now and from then on: for the start of a destructor, so
// that nothing is queued to an object already half gone.
void sever(QObject* context);

// Runs `done` with the result of `future` (nothing for QFuture<void>) on `context`'s thread,
// always on a later turn of its event loop, and not at all when `context` is gone by then
// or the work was cancelled before it started.
template <typename T, typename Done>
void then(QFuture<T> future, QObject* context, Done done)
{
    std::shared_ptr<Link> link = linkOf(context);
    // Runs on the worker right after the work (or here, when it has finished already).
    (void)future.then(QtFuture::Launch::Sync, [link, done = std::move(done)](QFuture<T> finished) mutable {
        link->post([finished, done = std::move(done)]() mutable {
            if constexpr (std::is_void_v<T>)
                done();
            else
                done(finished.result());
        });
    });
}

} // namespace PlimDelivery
