// Shows, on the Qt it is built against, whether a continuation attached with QFuture::then()
// can run twice when another thread finishes the future at that moment. PlimDelivery
// delivers without Qt's continuations because Qt 6.4 does: QFutureInterfaceBase::
// setContinuation() sees the future finished, runs the continuation and stores it all the
// same, and the finishing thread, whose reportFinished() sets the state first and runs the
// stored continuation after, runs it again. The second run starts the promise the first one
// moved on: a SIGSEGV in QFutureInterfaceBase::reportStarted() on the finishing thread.
// Not part of the suite, which it would crash.
//
//   qt-continuation-race half-finished   the finish's two steps with the attach between them
//   qt-continuation-race threads [N]     N rounds (20000) of a pool thread finishing a future
//                                        as this thread attaches a continuation
//
// Exits 0 when every continuation ran once; on Qt 6.4.2 both end by SIGSEGV.

#include <QCoreApplication>
#include <QFuture>
#include <QFutureInterface>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int halfFinished()
{
    int runs = 0;
    QFutureInterface<int> work;
    work.reportStarted();
    work.reportResult(1);
    work.QFutureInterfaceBase::reportFinished(); // the finishing thread's first step
    (void)work.future().then(QtFuture::Launch::Sync, [&runs](int) { ++runs; });
    work.reportFinished(); // its second step: the stored continuation
    std::printf("half-finished: the continuation ran %d time(s)\n", runs);
    return runs == 1 ? 0 : 1;
}

int threads(int rounds)
{
    QThreadPool pool;
    pool.setMaxThreadCount(1);
    std::atomic<int> runs = 0;
    for (int round = 0; round < rounds; ++round) {
        std::atomic<bool> ready = false;
        std::atomic<bool> go = false;
        QFuture<int> work = QtConcurrent::run(&pool, [&ready, &go, round] {
            ready.store(true, std::memory_order_release);
            while (!go.load(std::memory_order_acquire)) { }
            return round;
        });
        while (!ready.load(std::memory_order_acquire)) { }
        go.store(true, std::memory_order_release);
        for (int step = 0; step < round % 100; ++step)
            std::atomic_signal_fence(std::memory_order_seq_cst);
        (void)work.then(QtFuture::Launch::Sync, [&runs](int) { runs.fetch_add(1); });
        work.waitForFinished();
    }
    pool.waitForDone();
    std::printf("threads: %d rounds, %d continuation runs\n", rounds, runs.load());
    return runs.load() == rounds ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    std::printf("Qt %s\n", qVersion());
    std::fflush(stdout);
    if (argc >= 2 && std::strcmp(argv[1], "half-finished") == 0)
        return halfFinished();
    if (argc >= 2 && std::strcmp(argv[1], "threads") == 0)
        return threads(argc >= 3 ? std::max(1, std::atoi(argv[2])) : 20000);
    std::fprintf(stderr, "usage: qt-continuation-race half-finished | threads [rounds]\n");
    return 2;
}
