// ThreadSanitizer build only: tells the sanitizer where Debian's (uninstrumented) Qt hands
// work from one thread to another, so that what this project's code wrote before a handoff
// is not reported as racing with what the receiving thread then reads.
//
// Qt's own locks (QMutex on futexes, inside libQt6Core) are invisible to the sanitizer, so
// a task given to a QThreadPool or a functor queued to another thread's object looks, to it,
// as if it ran unsynchronised with the thread that made it. The calls this project's code
// makes to hand work over are wrapped at link time (-Wl,--wrap, set up by the top-level
// CMakeLists.txt): each marks a release on the work it hands over, and the work marks the
// acquire as it starts on the other thread. Nothing else changes: the real Qt call follows.
//
// - QThreadPool::start/tryStart(std::function) (a lambda given to a pool): the function is
//   wrapped in one that acquires first.
// - QtConcurrent::run's tasks: a task reports itself started (QFutureInterfaceBase::
//   reportStarted) just before it is given to the pool and asks whether it was cancelled
//   (isCanceled) first thing when it runs; and its end, reportFinished, comes before what a
//   waitForFinished on the same future returns to. Those calls carry the release and the
//   acquire, on the future's shared state (the address of its mutex).
// - QMetaObject::invokeMethod(object, functor, ...): the functor's slot object is wrapped in
//   one that acquires before it calls and releases once it has called: whichever thread lets
//   go of it last (the caller or the event that carried it) acquires before destroying it,
//   and a blocking call's caller acquires before it reads what the call did.
// - QThreadPool::waitForDone: every task of the pool releases the pool as it ends (a
//   QtConcurrent task as it reports itself finished), and the wait acquires it.
// - QObject::deleteLater (an object handed to its thread's event loop to be deleted, the
//   thread maybe another after moveToThread): it releases the object, and a callback Qt
//   calls for every event it delivers (QInternal::EventNotifyCallback) acquires the
//   receiver first.
//
// Apart from the handoffs: Qt starts a process (QProcess) with a clone that shares the
// parent's memory and holds the parent until the child executes its program (CLONE_VM |
// CLONE_VFORK). The sanitizer takes every clone for a fork and does a forked child's
// bookkeeping in the child, which here is the parent's own memory: the parent would be
// marked as a child forked from several threads, its thread's checks switched off and the
// next thread it starts refused (the process ends). Such a clone goes to the C library's
// clone directly; any other to the sanitizer's.

#include <QFutureInterface>
#include <QInternal>
#include <QMetaObject>
#include <QObject>
#include <QThreadPool>

#include <cstdarg>
#include <functional>
#include <utility>

#include <dlfcn.h>
#include <sched.h>

extern "C" {
void __tsan_acquire(void* address);
void __tsan_release(void* address);
}

namespace {

// A function handed to another thread, ordered after the handing. The acquire is made on the
// address of the wrapper itself, which the receiving thread is given as its `this` (Qt's
// task calls the std::function, whose storage Qt wrote): the wrapper's own members, the
// function it holds among them, are read only after it.
class OrderedFunction {
public:
    OrderedFunction(QThreadPool* pool, std::function<void()> function) : m_pool(pool), m_function(std::move(function)) { }

    void operator()()
    {
        __tsan_acquire(this);
        m_function();
        __tsan_release(m_pool); // what a wait for the pool's work then reads
    }

private:
    QThreadPool* m_pool;
    std::function<void()> m_function;
};

// Larger than what a std::function keeps in itself: the wrapper is allocated once and stays
// where it is while the std::function holding it is moved into Qt's task.
static_assert(sizeof(OrderedFunction) > 2 * sizeof(void*));

std::function<void()> ordered(QThreadPool* pool, std::function<void()> function)
{
    if (!function)
        return function;
    std::function<void()> handed = OrderedFunction(pool, std::move(function));
    // Released once everything handed over is written, the wrapper itself included.
    __tsan_release(handed.target<OrderedFunction>());
    return handed;
}

// A slot object that acquires what the queuing thread released before calling the one it
// holds, and releases what the call did for whoever destroys it and for the caller waiting
// on a blocking call (`finished`: the address the caller acquires once the call returned).
class OrderedSlot final : public QtPrivate::QSlotObjectBase {
public:
    OrderedSlot(QtPrivate::QSlotObjectBase* slot, void* finished) : QSlotObjectBase(&impl), m_slot(slot), m_finished(finished)
    {
        __tsan_release(this);
    }

private:
    static void impl(int which, QSlotObjectBase* base, QObject* receiver, void** arguments, bool* result)
    {
        auto* self = static_cast<OrderedSlot*>(base);
        switch (which) {
        case Destroy:
            __tsan_acquire(self);
            self->m_slot->destroyIfLastRef();
            delete self;
            break;
        case Call:
            __tsan_acquire(self);
            self->m_slot->call(receiver, arguments);
            // The waiting caller may destroy the wrapper once it is told: nothing of it is
            // read after.
            if (self->m_finished)
                __tsan_release(self->m_finished);
            __tsan_release(self);
            break;
        case Compare:
            *result = self->m_slot->compare(arguments);
            break;
        }
    }

    QtPrivate::QSlotObjectBase* m_slot;
    void* m_finished;
};

// Every event Qt delivers, on the receiving thread, before the receiver sees it: what was
// done before the object was handed over (QObject::deleteLater, below) comes before.
bool eventDelivered(void** data)
{
    __tsan_acquire(data[0]);
    return false; // delivered as usual
}

[[maybe_unused]] const bool eventsWatched = QInternal::registerCallback(QInternal::EventNotifyCallback, eventDelivered);

// The state every copy of a future shares: the address of its mutex stands for it.
void* stateOf(const QFutureInterfaceBase* future)
{
    return &future->mutex();
}

} // namespace

// The real Qt functions and their wrappers, under the names --wrap gives them (the member
// functions' mangled names; the object is the first argument, as in a member call).
extern "C" {

void __real__ZN11QThreadPool5startESt8functionIFvvEEi(QThreadPool* pool, std::function<void()> function, int priority);
bool __real__ZN11QThreadPool8tryStartESt8functionIFvvEE(QThreadPool* pool, std::function<void()> function);
void __real__ZN20QFutureInterfaceBase13reportStartedEv(QFutureInterfaceBase* future);
bool __real__ZNK20QFutureInterfaceBase10isCanceledEv(const QFutureInterfaceBase* future);
void __real__ZN20QFutureInterfaceBase14reportFinishedEv(QFutureInterfaceBase* future);
void __real__ZN20QFutureInterfaceBase15waitForFinishedEv(QFutureInterfaceBase* future);
bool __real__ZN11QThreadPool11waitForDoneEi(QThreadPool* pool, int msecs);
void __real__ZN7QObject11deleteLaterEv(QObject* object);
bool __real__ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv(
    QObject* object, QtPrivate::QSlotObjectBase* slot, Qt::ConnectionType type, void* result);

void __wrap__ZN11QThreadPool5startESt8functionIFvvEEi(QThreadPool* pool, std::function<void()> function, int priority)
{
    __real__ZN11QThreadPool5startESt8functionIFvvEEi(pool, ordered(pool, std::move(function)), priority);
}

bool __wrap__ZN11QThreadPool8tryStartESt8functionIFvvEE(QThreadPool* pool, std::function<void()> function)
{
    return __real__ZN11QThreadPool8tryStartESt8functionIFvvEE(pool, ordered(pool, std::move(function)));
}

void __wrap__ZN20QFutureInterfaceBase13reportStartedEv(QFutureInterfaceBase* future)
{
    __tsan_release(stateOf(future));
    __real__ZN20QFutureInterfaceBase13reportStartedEv(future);
}

bool __wrap__ZNK20QFutureInterfaceBase10isCanceledEv(const QFutureInterfaceBase* future)
{
    __tsan_acquire(stateOf(future));
    return __real__ZNK20QFutureInterfaceBase10isCanceledEv(future);
}

void __wrap__ZN20QFutureInterfaceBase14reportFinishedEv(QFutureInterfaceBase* future)
{
    __tsan_release(stateOf(future));
    if (QThreadPool* pool = future->threadPool())
        __tsan_release(pool);
    __real__ZN20QFutureInterfaceBase14reportFinishedEv(future);
}

void __wrap__ZN20QFutureInterfaceBase15waitForFinishedEv(QFutureInterfaceBase* future)
{
    __real__ZN20QFutureInterfaceBase15waitForFinishedEv(future);
    __tsan_acquire(stateOf(future));
}

bool __wrap__ZN11QThreadPool11waitForDoneEi(QThreadPool* pool, int msecs)
{
    const bool done = __real__ZN11QThreadPool11waitForDoneEi(pool, msecs);
    __tsan_acquire(pool);
    return done;
}

void __wrap__ZN7QObject11deleteLaterEv(QObject* object)
{
    __tsan_release(object);
    __real__ZN7QObject11deleteLaterEv(object);
}

bool __wrap__ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv(
    QObject* object, QtPrivate::QSlotObjectBase* slot, Qt::ConnectionType type, void* result)
{
    // A blocking call runs on the other thread while this frame waits: the address of a
    // local stands for its end.
    char finished = 0;
    void* waited = type == Qt::BlockingQueuedConnection ? &finished : nullptr;
    const bool invoked = __real__ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv(
        object, slot ? new OrderedSlot(slot, waited) : slot, type, result);
    if (waited)
        __tsan_acquire(waited);
    return invoked;
}

using Clone = int (*)(int (*)(void*), void*, int, void*, ...);

int clone(int (*function)(void*), void* stack, int flags, void* argument, ...) noexcept
{
    // The C library's clone, and the next one after this program's (the sanitizer's).
    static const Clone library = [] {
        void* c = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
        return c ? reinterpret_cast<Clone>(dlsym(c, "clone")) : nullptr;
    }();
    static const auto sanitizer = reinterpret_cast<Clone>(dlsym(RTLD_NEXT, "clone"));
    va_list rest;
    va_start(rest, argument);
    auto* parentTid = va_arg(rest, pid_t*);
    void* tls = va_arg(rest, void*);
    auto* childTid = va_arg(rest, pid_t*);
    va_end(rest);
    const Clone chosen = (flags & CLONE_VM) && library ? library : sanitizer;
    return chosen(function, stack, flags, argument, parentTid, tls, childTid);
}

} // extern "C"
