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

// Like the global pool, the calls still running end before the application object goes,
// never during the program's static clean-up.
void waitForBlockingIO()
{
    blockingPool().waitForDone();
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
        qAddPostRoutine(waitForBlockingIO);
    });
    return &blockingPool();
}

} // namespace PlimWorkerPools
