// Results handed from a worker to an object: on the object's thread on a later turn, and
// never to an object that went while the work ran (Qt's own continuation asserts then).
#include "PlimDelivery.h"
#include "SuiteTestHelpers.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <semaphore>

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
