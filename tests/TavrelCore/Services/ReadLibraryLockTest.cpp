// The library's cross-process lock: whatever stands at its path that can never be a lock is
// set aside and the lock is taken at once; a lock another program holds is waited for and
// never touched.
#include "../Models/ReadModelFixtures.h"
#include "LeftLocks.h"
#include "NonRegularFiles.h"
#include "ProcessIo.h"
#include "ReadLibraryFiles.h"
#include "ReadLibraryStore.h"
#include "ReadingAnnotationStore.h"
#include "TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLockFile>
#include <QProcess>

#include <future>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QStringList copiesIn(const QString& folder)
{
    return QDir(folder).entryList({ QStringLiteral("*.corrupt-*") }, QDir::AllEntries | QDir::System | QDir::Hidden);
}

// The id of a process that has ended (and been reaped).
qint64 endedProcessId()
{
    QProcess process;
    process.start(QStringLiteral("true"), QStringList());
    if (!process.waitForStarted(30000))
        return 0;
    const qint64 pid = process.processId();
    process.waitForFinished(30000);
    return pid;
}

TEST(ReadLibraryLock, WhatCanNeverBeALockIsSetAsideAndTheLockTakenAtOnce)
{
    const qint64 ended = endedProcessId();
    ASSERT_GT(ended, 0);
    struct Case {
        const char* what;
        std::function<bool(const QString& lock)> make;
        QStringList setAside; // the names the copies begin with
    };
    const QList<Case> cases {
        { "a 64 MB file",
          [](const QString& lock) {
              QFile file(lock);
              return file.open(QIODevice::WriteOnly) && file.resize(qint64(64) << 20);
          },
          { ".library.lock.corrupt-" } },
        { "text that is no lock", [](const QString& lock) { return writeFile(lock, "not a lock\n"); }, { ".library.lock.corrupt-" } },
        // QLockFile takes "<lock>.rmlock" to remove a stale lock, reading what stands there.
        { "a stale lock beside a FIFO where the remover's lock goes",
          [ended](const QString& lock) {
              return writeFile(lock, QByteArray::number(ended) + '\n')
                  && NonRegularFiles::make(NonRegularFiles::Kind::fifo, lock + QStringLiteral(".rmlock"));
          },
          { ".library.lock.rmlock.corrupt-" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString directory = TestEnvironment::makeTempDirectory();
        const QString lockPath = directory + QLatin1Char('/') + QLatin1String(ReadLibraryStore::lockFileName);
        ASSERT_TRUE(c.make(lockPath));

        ReadLibraryFiles files(directory);
        std::unique_ptr<QLockFile> lock;
        // Without the check, each would hold the lock for the whole 20 s (or, the FIFO, until
        // the test lets it go).
        EXPECT_TRUE(NonRegularFiles::returnsWithin([&] { lock = files.lock(20000); }, directory, std::chrono::seconds(30)));
        const QStringList copies = copiesIn(directory);
        EXPECT_EQ(copies.size(), c.setAside.size()) << copies.join(u' ').toStdString();
        for (qsizetype i = 0; i < std::min(copies.size(), c.setAside.size()); ++i)
            EXPECT_TRUE(copies[i].startsWith(c.setAside[i])) << copies[i].toStdString();
        EXPECT_TRUE(lock) << files.lastFailure().toStdString();
        if (!lock)
            continue;
        EXPECT_TRUE(lock->isLocked());
        lock.reset();
        EXPECT_FALSE(QFileInfo::exists(lockPath)) << "released";
    }
}

TEST(ReadLibraryLock, ALockAnotherHolderHoldsIsWaitedForAndNeverTouched)
{
    const QString directory = TestEnvironment::makeTempDirectory();
    const QString lockPath = directory + QLatin1Char('/') + QLatin1String(ReadLibraryStore::lockFileName);
    const QByteArray native = QFile::encodeName(lockPath);
    QByteArray written;
    {
        QLockFile holder(lockPath);
        ASSERT_TRUE(holder.tryLock(0));
        QFile file(lockPath);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        written = file.readAll();
    }
    struct Case {
        const char* what;
        std::function<std::shared_ptr<void>()> hold;
    };
    const QList<Case> cases {
        { "a holder holding it",
          [&] {
              auto holder = std::make_shared<QLockFile>(lockPath);
              holder->setStaleLockTime(0);
              return holder->tryLock(0) ? std::shared_ptr<void>(holder) : nullptr;
          } },
        // Written by a holder that still runs (this process), not flock()ed: what it holds
        // is told by its lines alone.
        { "a holder's lines", [&] { return writeFile(lockPath, written) ? std::make_shared<int>(0) : nullptr; } },
        // Its file grown far past a lock file's size, its last line running on to the end
        // (QLockFile reads each line to its end): read no further than a lock file's size.
        { "a holder holding it, its last line running on for 22 MB",
          [&] {
              auto holder = std::make_shared<QLockFile>(lockPath);
              holder->setStaleLockTime(0);
              return holder->tryLock(0) && LeftLocks::plantOversized(lockPath, written.chopped(1)) ? std::shared_ptr<void>(holder)
                                                                                                  : nullptr;
          } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto holder = c.hold();
        ASSERT_TRUE(holder);
        struct stat before {};
        ASSERT_EQ(::lstat(native.constData(), &before), 0);

        ReadLibraryFiles files(directory);
        const auto readBefore = ProcessIo::bytesRead(ProcessIo::Of::thisThread);
        ASSERT_TRUE(readBefore.has_value()) << "no /proc/thread-self/io";
        EXPECT_FALSE(files.lock(1500));
        EXPECT_LT(*ProcessIo::bytesRead(ProcessIo::Of::thisThread) - *readBefore, qint64(1) << 20) << "bytes read";
        // Named by its process: this one.
        EXPECT_TRUE(files.lastFailure().startsWith(
            QStringLiteral("the library is locked by another program (process %1 (").arg(QCoreApplication::applicationPid())))
            << files.lastFailure().toStdString();
        struct stat after {};
        ASSERT_EQ(::lstat(native.constData(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_size, before.st_size);
        EXPECT_TRUE(copiesIn(directory).isEmpty()) << copiesIn(directory).join(u' ').toStdString();
        holder.reset();
        QFile::remove(lockPath);
    }
}

// A program about to quit ends its waits for a lock another program holds, in every store
// sharing its waits: a wait under way (which would last a minute) ends at once, and a later
// change tries the lock once, failing at once while it is held and taking it when it is
// free. A wait that lasts is told once, naming the holder.
TEST(ReadLibraryLock, AQuitEndsEveryWaitForALockHeldElsewhereAndALongWaitIsTold)
{
    const QString directory = TestEnvironment::makeTempDirectory();
    const QString lockPath = directory + QStringLiteral("/.library.lock");
    auto holder = std::make_unique<QLockFile>(lockPath);
    holder->setStaleLockTime(0);
    ASSERT_TRUE(holder->tryLock(0));
    const QString holderName = QStringLiteral("process %1 (").arg(QCoreApplication::applicationPid());

    auto waits = std::make_shared<ReadLibraryLockWaits>();
    std::mutex toldMutex;
    QStringList told;
    waits->setOnLongWait(std::chrono::milliseconds(100), [&](const QString& holder) {
        std::lock_guard guard(toldMutex);
        told << holder;
    });
    const auto toldSoFar = [&] {
        std::lock_guard guard(toldMutex);
        return told;
    };
    ASSERT_EQ(waits->longestWait(), std::chrono::minutes(1));
    ReadLibraryStore store(directory);
    store.setLockWaits(waits);
    ReadingAnnotationStore annotations(directory);
    annotations.setLockWaits(waits);

    std::future<bool> saving = std::async(std::launch::async, [&] { return store.saveItems({ ReadModelFixtures::bareItem() }); });
    QDeadlineTimer deadline(60000);
    while (toldSoFar().isEmpty() && !deadline.hasExpired())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(toldSoFar().size(), 1);
    EXPECT_TRUE(toldSoFar().first().startsWith(holderName)) << toldSoFar().first().toStdString();
    ASSERT_EQ(saving.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout) << "the save did not wait";

    QElapsedTimer clock;
    clock.start();
    waits->endEveryWaitBy(QDeadlineTimer(0));
    ASSERT_EQ(saving.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the wait under way did not end";
    EXPECT_FALSE(saving.get());
    EXPECT_TRUE(store.lastFailure().startsWith(QStringLiteral("the library is locked by another program (") + holderName))
        << store.lastFailure().toStdString();
    EXPECT_FALSE(QFileInfo::exists(directory + QStringLiteral("/library-items.json")));

    // Later changes, of either store, try once.
    EXPECT_FALSE(store.saveItems({ ReadModelFixtures::bareItem() }));
    const auto added = annotations.add(ReadModelFixtures::annotation(1, ReadModelFixtures::uuid(3), ReadModelFixtures::utc(2024, 5, 1)));
    ASSERT_FALSE(added.has_value());
    EXPECT_EQ(added.error().kind, ReadingAnnotationStoreError::Kind::lockUnavailable);
    EXPECT_LT(clock.elapsed(), 30000) << "a wait was not cut short";
    EXPECT_EQ(toldSoFar().size(), 1) << "a wait was told twice, or a cut one told";

    holder.reset();
    EXPECT_TRUE(store.saveItems({ ReadModelFixtures::bareItem() }));
    EXPECT_TRUE(annotations.add(ReadModelFixtures::annotation(1, ReadModelFixtures::uuid(3), ReadModelFixtures::utc(2024, 5, 1))));
}

// What keeps the lock from being taken is named: where no lock is in place, or only one its
// holder has left, another program holding the remover's lock ("<lock>.rmlock") is removing
// the library's lock, and that file is named, with its holder where its lines tell one; a
// long wait names that holder too.
TEST(ReadLibraryLock, AHeldRemoversLockIsNamedAsWhatHoldsTheLibrary)
{
    const qint64 ended = LeftLocks::pidOfAnEndedProcess();
    ASSERT_GT(ended, 0);
    const QString thisProcess = QStringLiteral("process %1 (").arg(QCoreApplication::applicationPid());
    struct Case {
        const char* what;
        // Puts what the case holds in place; the holding lasts as long as what it returns.
        std::function<std::shared_ptr<void>(const QString& lock, const QString& remover)> hold;
        QString english; // after "(<remover's path>"
        QString turkish;
        QString told; // the start of the holder a long wait names
    };
    const QList<Case> cases {
        // Far larger than any lock file and flock()ed: never set aside, never read as a lock.
        { "a held remover's lock alone",
          [](const QString&, const QString& remover) -> std::shared_ptr<void> {
              if (!LeftLocks::plantOversized(remover, "garbage"))
                  return nullptr;
              const int held = ::open(QFile::encodeName(remover).constData(), O_RDONLY | O_CLOEXEC);
              if (held < 0 || ::flock(held, LOCK_EX | LOCK_NB) != 0)
                  return nullptr;
              return std::shared_ptr<void>(new int(held), [](void* descriptor) {
                  ::close(*static_cast<int*>(descriptor));
                  delete static_cast<int*>(descriptor);
              });
          },
          QStringLiteral(")"), QStringLiteral(")"), QStringLiteral("a program") },
        // A lock left by a process that has ended, whose removal another holder of the
        // remover's lock (this process, as QLockFile holds it) has begun.
        { "a stale lock and its remover's lock held",
          [ended](const QString& lock, const QString& remover) -> std::shared_ptr<void> {
              if (!writeFile(lock, LeftLocks::lines(ended, "Tavrel")))
                  return nullptr;
              auto holder = std::make_shared<QLockFile>(remover);
              return holder->tryLock(0) ? std::shared_ptr<void>(holder) : nullptr;
          },
          QStringLiteral(", held by ") + thisProcess, QStringLiteral(", "), thisProcess },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString directory = TestEnvironment::makeTempDirectory();
        const QString lockPath = directory + QLatin1Char('/') + QLatin1String(ReadLibraryStore::lockFileName);
        const QString removerPath = lockPath + QStringLiteral(".rmlock");
        const std::shared_ptr<void> held = c.hold(lockPath, removerPath);
        ASSERT_TRUE(held);

        ReadLibraryFiles files(directory);
        auto waits = std::make_shared<ReadLibraryLockWaits>();
        QStringList told; // on this thread, which waits
        waits->setOnLongWait(std::chrono::milliseconds(0), [&told](const QString& holder) { told << holder; });
        files.setLockWaits(waits);
        EXPECT_FALSE(files.lock(600));
        ASSERT_EQ(told.size(), 1);
        EXPECT_TRUE(told.first().startsWith(c.told)) << told.first().toStdString();
        const QString english = files.lastFailureReason().text(PlimLanguage::en);
        EXPECT_TRUE(english.startsWith(QStringLiteral("the library's lock is being removed by another program (") + removerPath
                                       + c.english))
            << english.toStdString();
        const QString turkish = files.lastFailureReason().text(PlimLanguage::tr);
        EXPECT_TRUE(turkish.startsWith(QStringLiteral("kütüphanenin kilidi başka bir program tarafından kaldırılıyor (")
                                       + removerPath + c.turkish))
            << turkish.toStdString();
        EXPECT_TRUE(QFileInfo::exists(removerPath)) << "the held file stays";
    }
}

} // namespace
