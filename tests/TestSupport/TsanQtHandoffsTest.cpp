// A function given to a thread pool sees what the thread that gave it wrote before, also on
// a pool thread that already ran work and waited for more (Qt's wait there is invisible to
// ThreadSanitizer); the caller of a blocking call queued to another thread's object sees
// what the call did, and the call's wrapper is let go of after it ran. A process that starts
// a program (QProcess) while another of its threads runs goes on starting threads. In the sanitizer build (tests/sanitizers/TsanQtHandoffs.cpp marks the
// handoff) any access the sanitizer takes for a race, the marks' own among them, ends this
// program with its exit code and fails the test.
#include <QDeadlineTimer>
#include <QMetaObject>
#include <QObject>
#include <QProcess>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <ostream>
#include <thread>

namespace {

using Give = bool (*)(QThreadPool&, std::function<void()>);

struct Handoff {
    const char* name;
    Give give;
};

const Handoff handoffs[] = {
    { "start", [](QThreadPool& pool, std::function<void()> work) {
         pool.start(std::move(work));
         return true;
     } },
    { "tryStart", [](QThreadPool& pool, std::function<void()> work) { return pool.tryStart(std::move(work)); } },
};

void PrintTo(const Handoff& handoff, std::ostream* out)
{
    *out << handoff.name;
}

class PoolHandoff : public testing::TestWithParam<Handoff> { };

} // namespace

TEST_P(PoolHandoff, AWaitingPoolThreadReadsWhatWasWrittenBeforeTheWorkWasGiven)
{
    QThreadPool pool;
    pool.setMaxThreadCount(1);
    pool.setExpiryTimeout(-1); // the thread that ran the first work waits for the second

    std::promise<void> firstRan;
    ASSERT_TRUE(GetParam().give(pool, [&firstRan] { firstRan.set_value(); }));
    ASSERT_EQ(firstRan.get_future().wait_for(std::chrono::minutes(1)), std::future_status::ready);

    for (int round = 1; round <= 3; ++round) {
        auto written = std::make_unique<int>(round * 7);
        std::promise<int> read;
        std::future<int> answer = read.get_future();
        // tryStart takes the work only when the pool's one thread is idle again.
        std::function<void()> work = [&read, value = written.get()] { read.set_value(*value); };
        QDeadlineTimer deadline(std::chrono::minutes(1));
        bool given = false;
        while (!(given = GetParam().give(pool, work)) && !deadline.hasExpired())
            QThread::yieldCurrentThread();
        ASSERT_TRUE(given);
        ASSERT_EQ(answer.wait_for(std::chrono::minutes(1)), std::future_status::ready);
        EXPECT_EQ(answer.get(), round * 7);
    }
    EXPECT_TRUE(pool.waitForDone(60000));
}

INSTANTIATE_TEST_SUITE_P(Handoffs, PoolHandoff, testing::ValuesIn(handoffs),
                         [](const testing::TestParamInfo<Handoff>& info) { return std::string(info.param.name); });

TEST(InvokedHandoff, ABlockingCallsCallerReadsWhatTheCallDidOnTheOtherThread)
{
    QThread thread;
    QObject receiver;
    receiver.moveToThread(&thread);
    thread.start();
    for (int round = 1; round <= 3; ++round) {
        auto written = std::make_unique<QString>();
        ASSERT_TRUE(QMetaObject::invokeMethod(
            &receiver, [&written, round] { *written = QString::number(round * 7); }, Qt::BlockingQueuedConnection));
        EXPECT_EQ(*written, QString::number(round * 7));
        int answer = 0;
        ASSERT_TRUE(QMetaObject::invokeMethod(&receiver, [round] { return round * 11; }, Qt::BlockingQueuedConnection, &answer));
        EXPECT_EQ(answer, round * 11);
    }
    thread.quit();
    ASSERT_TRUE(thread.wait(QDeadlineTimer(std::chrono::minutes(1))));
}

TEST(ProcessStart, AProcessThatStartedAProgramBesideAnotherThreadStartsThreadsAfter)
{
    std::promise<void> stop;
    std::thread beside([done = stop.get_future()] { done.wait(); });
    QProcess program;
    program.start(QStringLiteral("/bin/true"), {});
    const bool ended = program.waitForFinished(60000);
    std::promise<int> read;
    std::thread after([&read] { read.set_value(7); });
    after.join();
    stop.set_value();
    beside.join();
    ASSERT_TRUE(ended) << program.errorString().toStdString();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_EQ(read.get_future().get(), 7);
}
