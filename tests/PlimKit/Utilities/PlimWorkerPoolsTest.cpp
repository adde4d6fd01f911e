// The pools' wait at the end of a program (ours and Qt's global one), bounded by a deadline:
// work blocked past it (a keyring call that never returns) is left behind and the wait
// returns by the deadline, saying so; the writes among that work (marked as writing) are
// named in the reader's words, a mark that ended is not, a write the quit cut by one wait
// only. Work that ends in time is waited for to its end, not to the deadline.
#include "PlimText.h"
#include "PlimWorkerPools.h"

#include <QElapsedTimer>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <latch>
#include <memory>
#include <optional>
#include <semaphore>
#include <thread>

namespace {

const QString writingEn = QStringLiteral("The test's key may not have been saved.");
const QString writingTr = QStringLiteral("Testin anahtarı kaydedilmemiş olabilir.");

TEST(PlimWorkerPools, AWaitWithADeadlineLeavesWorkBlockedPastItBehindAndNamesTheWritesAmongIt)
{
    struct Case {
        const char* name;
        QThreadPool* pool;
        bool blocks;        // past the deadline
        bool marked;        // as writing, while it runs
        bool markEndsFirst; // the mark ends before the work blocks
        bool cut = false;   // the quit cuts the write before the work ends or blocks
    };
    const QList<Case> cases {
        { "a lookup blocked on the blocking calls' pool", PlimWorkerPools::blockingIO(), true, false, false },
        { "a write blocked on the blocking calls' pool", PlimWorkerPools::blockingIO(), true, true, false },
        { "a write blocked on the long work's pool", PlimWorkerPools::longWork(), true, true, false },
        // The application's destructor waits for Qt's global pool without a bound: its work
        // is waited for within the same deadline and left behind like ours.
        { "a lookup blocked on Qt's global pool", QThreadPool::globalInstance(), true, false, false },
        { "a write blocked on Qt's global pool", QThreadPool::globalInstance(), true, true, false },
        { "a write on Qt's global pool that ends in time", QThreadPool::globalInstance(), false, true, false },
        { "a write that ended, then a lookup blocked", PlimWorkerPools::blockingIO(), true, true, true },
        { "a write that ends in time", PlimWorkerPools::blockingIO(), false, true, false },
        // A cut write is named by the next wait alone: the waits that follow (the application
        // object's end, the process's end) say nothing of it again.
        { "a write the quit cut, its work ended", PlimWorkerPools::blockingIO(), false, true, false, true },
        { "a write the quit cut, its work blocked", PlimWorkerPools::blockingIO(), true, true, false, true },
    };
    constexpr int deadlineMs = 400;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto started = std::make_shared<std::latch>(1);
        auto release = std::make_shared<std::binary_semaphore>(0);
        const bool blocks = c.blocks;
        const bool marked = c.marked;
        const bool markEndsFirst = c.markEndsFirst;
        const bool cut = c.cut;
        c.pool->start([=] {
            std::optional<PlimWorkerPools::Writing> writing;
            if (marked)
                writing.emplace(writingEn, writingTr);
            if (markEndsFirst)
                writing.reset();
            if (cut)
                writing->endReportedAsCutShort();
            started->count_down();
            if (blocks)
                release->acquire();
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        });
        started->wait();

        QElapsedTimer clock;
        clock.start();
        const PlimWorkerPools::Unfinished unfinished = PlimWorkerPools::waitForAll(QDeadlineTimer(deadlineMs));
        const qint64 waited = clock.elapsed();
        std::cout << "[ measured ] the wait with a deadline of " << deadlineMs << " ms for " << c.name << " took "
                  << waited << " ms" << std::endl;
        EXPECT_EQ(unfinished.leftBehind, c.blocks);
        if (c.blocks) {
            // Returned by the deadline (and a generous moment for a busy machine), not at the work's end.
            EXPECT_GE(waited, deadlineMs - 50);
            EXPECT_LT(waited, deadlineMs + 2000);
        } else {
            EXPECT_LT(waited, deadlineMs - 50);
        }
        const QStringList sentence { plimText(writingEn, writingTr) };
        const bool running = c.blocks && c.marked && !c.markEndsFirst && !c.cut;
        const QStringList named = running || c.cut ? sentence : QStringList {};
        EXPECT_EQ(unfinished.writes, named);

        // A second wait names what still runs again, a cut write not.
        const PlimWorkerPools::Unfinished again = PlimWorkerPools::waitForAll(QDeadlineTimer(deadlineMs));
        EXPECT_EQ(again.leftBehind, c.blocks);
        EXPECT_EQ(again.writes, running ? sentence : QStringList {});

        // Let go, the work ends; a wait without a deadline finds nothing left.
        release->release();
        const PlimWorkerPools::Unfinished after = PlimWorkerPools::waitForAll();
        EXPECT_FALSE(after.leftBehind);
        EXPECT_TRUE(after.writes.isEmpty());
    }
}

} // namespace
