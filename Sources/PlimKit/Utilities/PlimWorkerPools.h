#pragma once

#include <QDeadlineTimer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QThreadPool;

// Thread pools for work that waits on something outside the process: an HTTP request, an
// AI answer, the keyring. Such work never runs on QThreadPool::globalInstance(): Qt's own
// threaded work (image scaling and the like) shares that pool, so a handful of requests
// waiting on a slow server would stall the window.
namespace PlimWorkerPools {

// Blocking network and keyring calls. Its threads end after 30 s without work; the
// application's shutdown waits for the calls still running (cancel them first).
QThreadPool* blockingIO();

// Long local work that reads and writes many files (a book import): two at most at once,
// so that it never holds the threads the window's own work needs. Waited for like the
// blocking calls (ask the work to stop first).
QThreadPool* longWork();

// A share of blockingIO() for one kind of work that may wait there without end (a command to
// another program that never answers): at most `limit` of its tasks hold threads of the pool
// at once; the others wait in the share's own queue, in the order asked, holding none, so the
// pool's other work (a key being saved) never queues behind them. A thread of the share runs
// the share's queue to its end before it leaves the pool, so waitForAll() waits for its
// queued tasks as for the pool's own. Any thread; a share that goes leaves its tasks to run.
class BlockingShare {
public:
    explicit BlockingShare(int limit);
    ~BlockingShare();
    BlockingShare(const BlockingShare&) = delete;
    BlockingShare& operator=(const BlockingShare&) = delete;

    int limit() const { return m_limit; }
    void start(std::function<void()> task);

private:
    struct Queue;
    int m_limit;
    std::shared_ptr<Queue> m_queue;
};

// Marks, for as long as it lives, work that writes something of the user's (a key being
// stored in the keyring), said in the reader's words: a quit that cannot wait for it to
// end names it among what may not have been saved. Work that writes nothing the user keeps
// (a lookup, a fetch, a cancelled import) needs no mark. Any thread.
//
// A write handed to a pool is marked from the moment it is asked for, not from the moment
// a worker takes it: the asking thread makes the mark and moves it into the task (a task
// still queued at the quit is unsaved as much as a running one). A mark moved from marks
// nothing.
class Writing {
public:
    // What is being written, as a whole sentence in English and Turkish (the quit's report
    // shows it in the interface language).
    Writing(QString en, QString tr);
    ~Writing();
    Writing(const Writing&) = delete;
    Writing& operator=(const Writing&) = delete;
    Writing(Writing&& other) noexcept;
    Writing& operator=(Writing&& other) noexcept;

    // Ends the mark now (the write is over), as going would.
    void end();
    // Ends the mark of a write the quit cut short (its calls were stopped so that the workers
    // end, PlimHTTPClient::cancelAllCalls) and keeps its sentence for the quit's report: the
    // next waitForAll() names it, whether or not work is left behind; the waits after that do
    // not. PlimHTTPClient::endWriting chooses between this and end() for a write over HTTP.
    void endReportedAsCutShort();

private:
    quint64 m_id = 0; // 0: marks nothing
};

// What waitForAll() could not wait for.
struct Unfinished {
    // Work still running (or queued) in these pools or in Qt's global pool at the deadline.
    bool leftBehind = false;
    // The writes (Writing) the quit cut since the wait before, and, of the work left behind,
    // those still running or queued: one sentence each in the interface language.
    QStringList writes;
};

// Waits for the work still running in these pools and in Qt's global pool (which the
// application's destructor waits for without a bound): for the end of a program, before its
// application object goes (the application's destructor waits too, for ever, as a last
// resort), so that no worker runs on into the program's static clean-up. Waits until
// `deadline` at most (a quit's deadline): work still running then is left behind, and a
// program that leaves work behind has to end without its static clean-up (_exit, once its
// report is out), as that work still uses it.
Unfinished waitForAll(QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever));

} // namespace PlimWorkerPools
