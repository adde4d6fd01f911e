#include "PlimWorkerPools.h"

#include "PlimQuitDeadline.h"
#include "PlimText.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace {

// The writes running now (Writing), by their mark's number, and those the quit cut that no
// wait has named yet.
struct Writes {
    std::mutex mutex;
    quint64 next = 0;
    std::map<quint64, std::pair<QString, QString>> running;
    std::vector<std::pair<QString, QString>> cut;
};

// Never destroyed: a write left running at the end of the program still unmarks itself.
Writes& writes()
{
    static auto* shared = new Writes;
    return *shared;
}

// The pools are never destroyed: QThreadPool's destructor waits for its work without end,
// so a pool destroyed in the program's static clean-up (an exit() from inside the event
// loop while a keyring call hangs) would hold the process for ever. Their work is waited for
// before the end instead (waitAtExit), no longer than a quit's deadline at a process's end.
QThreadPool& blockingPool()
{
    static auto* const pool = new QThreadPool;
    return *pool;
}

QThreadPool& longPool()
{
    static auto* const pool = new QThreadPool;
    return *pool;
}

// Like the global pool, the calls still running end before the application object goes,
// never during the program's static clean-up (a program that left them running at its
// quit's deadline ends before this).
void waitForPools()
{
    PlimWorkerPools::waitForAll();
}

// A process that ends without the application object's end (exit() from inside the event
// loop) is quitting too: its workers get what is left of the quit's deadline (begun now if
// no quit began), and what still runs then is left to the process's end.
void waitAtProcessEnd()
{
    PlimQuitDeadline::begin();
    PlimWorkerPools::waitForAll(PlimQuitDeadline::deadline());
}

void waitAtExit()
{
    static std::once_flag registered;
    std::call_once(registered, [] {
        qAddPostRoutine(waitForPools);
        std::atexit(waitAtProcessEnd);
    });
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

struct BlockingShare::Queue {
    std::mutex mutex;
    std::deque<std::function<void()>> waiting;
    int running = 0; // threads of the pool the share holds

    // Runs the queue on this thread of the pool until it is empty.
    void drain()
    {
        for (;;) {
            std::function<void()> task;
            {
                const std::lock_guard lock(mutex);
                if (waiting.empty()) {
                    --running;
                    return;
                }
                task = std::move(waiting.front());
                waiting.pop_front();
            }
            task();
        }
    }
};

BlockingShare::BlockingShare(int limit) : m_limit(std::max(1, limit)), m_queue(std::make_shared<Queue>()) { }

BlockingShare::~BlockingShare() = default;

void BlockingShare::start(std::function<void()> task)
{
    {
        const std::lock_guard lock(m_queue->mutex);
        m_queue->waiting.push_back(std::move(task));
        if (m_queue->running >= m_limit)
            return;
        ++m_queue->running;
    }
    blockingIO()->start([queue = m_queue] { queue->drain(); });
}

Writing::Writing(QString en, QString tr)
{
    Writes& all = writes();
    const std::lock_guard lock(all.mutex);
    m_id = ++all.next;
    all.running.emplace(m_id, std::pair(std::move(en), std::move(tr)));
}

Writing::~Writing()
{
    end();
}

Writing::Writing(Writing&& other) noexcept : m_id(std::exchange(other.m_id, 0)) { }

Writing& Writing::operator=(Writing&& other) noexcept
{
    if (this != &other) {
        end();
        m_id = std::exchange(other.m_id, 0);
    }
    return *this;
}

void Writing::endReportedAsCutShort()
{
    if (m_id == 0)
        return;
    Writes& all = writes();
    const std::lock_guard lock(all.mutex);
    const auto mark = all.running.find(std::exchange(m_id, 0));
    if (mark != all.running.end()) {
        all.cut.push_back(std::move(mark->second));
        all.running.erase(mark);
    }
}

void Writing::end()
{
    if (m_id == 0)
        return;
    Writes& all = writes();
    const std::lock_guard lock(all.mutex);
    all.running.erase(std::exchange(m_id, 0));
}

Unfinished waitForAll(QDeadlineTimer deadline)
{
    // Work still queued runs too (asked to stop, it ends at once): a task taken off a pool
    // would leave whoever waits for its result waiting for ever.
    // Qt's global pool is waited for within the same deadline: the application's destructor
    // waits for it without a bound, so work of it blocked past the deadline (a command of
    // another program, Qt's own threaded work) is left behind like ours.
    Unfinished unfinished;
    // Only while the application object lives: its destructor has waited for that pool, and
    // at the process's end Qt's own statics (that pool among them) may be gone already.
    QThreadPool* global = QCoreApplication::instance() ? QThreadPool::globalInstance() : nullptr;
    for (QThreadPool* pool : { &longPool(), &blockingPool(), global }) {
        if (!pool)
            continue;
        const qint64 left = deadline.remainingTime(); // -1: for ever
        if (!pool->waitForDone(int(std::min<qint64>(left, INT_MAX))))
            unfinished.leftBehind = true;
    }
    Writes& all = writes();
    const std::lock_guard lock(all.mutex);
    // A cut write is said by the first wait after its cut alone: the waits that follow (the
    // application object's end, the process's end) would only repeat it.
    for (const auto& words : all.cut)
        unfinished.writes << plimText(words.first, words.second);
    all.cut.clear();
    if (unfinished.leftBehind) {
        for (const auto& [id, words] : all.running)
            unfinished.writes << plimText(words.first, words.second);
    }
    return unfinished;
}

} // namespace PlimWorkerPools
