// Results handed from a worker to an object: on the object's thread on a later turn, once,
// and never to an object that went while the work ran (Qt's own continuation asserts then,
// and runs twice when attached as another thread finishes the future).
#include "PlimDelivery.h"
#include "SuiteTestHelpers.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFutureInterface>
#include <QRegularExpression>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <memory>
#include <semaphore>
#include <thread>
#include <vector>

using SuiteTestHelpers::waitUntil;

TEST(PlimDelivery, DeliversTheResultOnTheContextsThreadOnALaterTurn)
{
    QThreadPool pool;
    QObject context;
    std::optional<int> received;
    QThread* deliveredOn = nullptr;
    auto finished = QtConcurrent::run(&pool, [] { return 42; });
    finished.waitForFinished();
    pool.waitForDone();
    // Already finished: still not inside this call.
    PlimDelivery::then(finished, &context, [&](int value) {
        received = value;
        deliveredOn = QThread::currentThread();
    });
    EXPECT_FALSE(received);
    ASSERT_TRUE(waitUntil([&] { return received.has_value(); }));
    EXPECT_EQ(*received, 42);
    EXPECT_EQ(deliveredOn, QThread::currentThread());

    bool ran = false;
    PlimDelivery::then(QtConcurrent::run(&pool, [] {}), &context, [&] { ran = true; });
    EXPECT_TRUE(waitUntil([&] { return ran; }));
}

// The context goes (or severs its deliveries) while the work runs: the work finishes, its
// result is dropped, and nothing touches the context.
TEST(PlimDelivery, DropsTheResultOfAContextGoneOrSeveredMeanwhile)
{
    enum class End { destroyed, severed };
    for (const End end : { End::destroyed, End::severed }) {
        SCOPED_TRACE(end == End::destroyed ? "destroyed" : "severed");
        QThreadPool pool;
        auto context = std::make_unique<QObject>();
        auto gate = std::make_shared<std::binary_semaphore>(0);
        std::atomic<bool> delivered = false;
        PlimDelivery::then(QtConcurrent::run(&pool, [gate] {
                               gate->acquire();
                               return QStringLiteral("late");
                           }),
                           context.get(), [&](const QString&) { delivered = true; });
        if (end == End::destroyed)
            context.reset();
        else
            PlimDelivery::sever(context.get());
        gate->release();
        ASSERT_TRUE(pool.waitForDone(30000));
        // A later delivery of the same channel arrives: the dropped one would have come first.
        QObject witness;
        bool witnessed = false;
        PlimDelivery::then(QtConcurrent::run(&pool, [] {}), &witness, [&] { witnessed = true; });
        ASSERT_TRUE(waitUntil([&] { return witnessed; }));
        EXPECT_FALSE(delivered);
        if (context) {
            // Severed for good: work started afterwards is not delivered either.
            bool later = false;
            PlimDelivery::then(QtConcurrent::run(&pool, [] {}), context.get(), [&] { later = true; });
            pool.waitForDone(30000);
            QObject another;
            bool second = false;
            PlimDelivery::then(QtConcurrent::run(&pool, [] {}), &another, [&] { second = true; });
            ASSERT_TRUE(waitUntil([&] { return second; }));
            EXPECT_FALSE(later);
        }
    }
}

// A worker finishes its future in two steps: it marks the future finished, and only then
// runs what was attached to it. A delivery attached between the two (the worker preempted
// there, as on a busy machine at a start) still runs exactly once, and nothing runs on the
// worker's second step.
TEST(PlimDelivery, DeliversOnceAFutureMarkedFinishedWhileItIsAttached)
{
    QObject context;
    QFutureInterface<int> work;
    work.reportStarted();
    work.reportResult(7);
    work.QFutureInterfaceBase::reportFinished(); // the worker's first step: the state alone
    int deliveries = 0;
    int received = 0;
    PlimDelivery::then(work.future(), &context, [&](int value) {
        ++deliveries;
        received = value;
    });
    work.reportFinished(); // its second step: what is attached runs (again, were it stored)
    ASSERT_TRUE(waitUntil([&] { return deliveries > 0; }));
    QObject witness;
    bool witnessed = false;
    PlimDelivery::then(QtFuture::makeReadyFuture(), &witness, [&] { witnessed = true; });
    ASSERT_TRUE(waitUntil([&] { return witnessed; }));
    EXPECT_EQ(deliveries, 1);
    EXPECT_EQ(received, 7);
}

// Workers finish their futures just as the deliveries are attached, at every small offset
// between the two: each result arrives once, on the context's thread. As many rounds as a
// share of the machine allows (a round on one loaded core waits for the scheduler twice),
// and never fewer than every offset many times over.
TEST(PlimDelivery, DeliversEachResultOnceWhileWorkersFinishAsTheyAreAttached)
{
    constexpr int mostRounds = 50000;
    constexpr int leastRounds = 2000;
    constexpr qint64 roundsBudgetMs = 20000;
    constexpr int offsets = 100; // busy-wait steps between the worker's go and the attach
    QThreadPool pool;
    pool.setMaxThreadCount(1);
    QObject context;
    std::vector<int> deliveries(mostRounds, 0);
    int delivered = 0;
    bool offThread = false;
    QElapsedTimer spent;
    spent.start();
    int rounds = 0;
    for (; rounds < mostRounds && (rounds < leastRounds || spent.elapsed() < roundsBudgetMs); ++rounds) {
        const int round = rounds;
        std::atomic<bool> ready = false;
        std::atomic<bool> go = false;
        QFuture<int> work = QtConcurrent::run(&pool, [&ready, &go, round] {
            ready.store(true, std::memory_order_release);
            // A tight wait sees the go at once; one that lasts (the other thread preempted on
            // a busy machine) gives the core up.
            for (int spins = 0; !go.load(std::memory_order_acquire); ++spins)
                if (spins > 4000)
                    std::this_thread::yield();
            return round;
        });
        while (!ready.load(std::memory_order_acquire))
            std::this_thread::yield();
        go.store(true, std::memory_order_release);
        for (int step = 0; step < round % offsets; ++step)
            std::atomic_signal_fence(std::memory_order_seq_cst); // a step the compiler keeps
        PlimDelivery::then(work, &context, [&](int value) {
            ++deliveries[value];
            ++delivered;
            offThread = offThread || QThread::currentThread() != context.thread();
        });
        work.waitForFinished();
    }
    ASSERT_TRUE(pool.waitForDone(30000));
    ASSERT_TRUE(waitUntil([&] { return delivered >= rounds; }));
    QObject witness;
    bool witnessed = false;
    PlimDelivery::then(QtFuture::makeReadyFuture(), &witness, [&] { witnessed = true; });
    ASSERT_TRUE(waitUntil([&] { return witnessed; }));
    EXPECT_EQ(delivered, rounds);
    EXPECT_EQ(std::ranges::count(deliveries, 1), rounds);
    EXPECT_EQ(std::ranges::count(deliveries, 0), mostRounds - rounds);
    EXPECT_FALSE(offThread);
    std::cout << "[ measured ] " << rounds << " rounds in " << spent.elapsed() << " ms" << std::endl;
}

// Qt's continuations (then, onCanceled, onFailed, unwrap) run twice when attached as another
// thread finishes the future, so no code of the program attaches one: results come through
// PlimDelivery::then, and workers hand work on to each other themselves.
TEST(PlimDelivery, NoCodeOfTheProgramAttachesAQtContinuation)
{
    const QString sources = QStringLiteral(TAVREL_TEST_DATA_DIR "/../../Sources");
    const QRegularExpression continuation(QStringLiteral(R"(\.\s*(then|onCanceled|onFailed|unwrap)\s*\()"));
    const QRegularExpression comment(QStringLiteral("//[^\n]*"));
    QStringList attaching;
    int read = 0;
    QDirIterator files(sources, { QStringLiteral("*.cpp"), QStringLiteral("*.h") }, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        ++read;
        const QString code = QString::fromUtf8(file.readAll()).remove(comment);
        if (code.contains(continuation))
            attaching << QDir(sources).relativeFilePath(path);
    }
    EXPECT_GT(read, 100);
    EXPECT_TRUE(attaching.isEmpty()) << attaching.join(u' ').toStdString();
}
