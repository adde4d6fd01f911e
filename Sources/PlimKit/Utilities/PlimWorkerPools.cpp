#include "PlimWorkerPools.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <mutex>

namespace {

QThreadPool& blockingPool()
{
    static QThreadPool pool;
    return pool;
}

QThreadPool& longPool()
{
    static QThreadPool pool;
    return pool;
}

// Like the global pool, the calls still running end before the application object goes,
// never during the program's static clean-up.
void waitForPools()
{
    PlimWorkerPools::waitForAll();
}

void waitAtExit()
{
    static std::once_flag registered;
    std::call_once(registered, [] { qAddPostRoutine(waitForPools); });
}

} // namespace

namespace PlimWorkerPools {

QThreadPool* blockingIO()
{
    static std::once_flag configured;
    std::call_once(configured, [] {
        QThreadPool& pool = blockingPool();
        pool.setObjectName(QStringLiteral("PlimBlockingIO"));
        // Threads here mostly wait; more of them than cores is what lets requests overlap.
        pool.setMaxThreadCount(std::max(16, 2 * QThread::idealThreadCount()));
        waitAtExit();
    });
    return &blockingPool();
}

QThreadPool* longWork()
{
    static std::once_flag configured;
    std::call_once(configured, [] {
        QThreadPool& pool = longPool();
        pool.setObjectName(QStringLiteral("PlimLongWork"));
        pool.setMaxThreadCount(2);
        waitAtExit();
    });
    return &longPool();
}

void waitForAll()
{
    // Work still queued runs too (asked to stop, it ends at once): a task taken off a pool
    // would leave whoever waits for its result waiting for ever.
    for (QThreadPool* pool : { &longPool(), &blockingPool() })
        pool->waitForDone();
}

} // namespace PlimWorkerPools
