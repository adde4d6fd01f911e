// The library's cross-process lock: whatever stands at its path that can never be a lock is
// set aside and the lock is taken at once; a lock another program holds is waited for and
// never touched.
#include "NonRegularFiles.h"
#include "ReadLibraryFiles.h"
#include "ReadLibraryStore.h"
#include "TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QProcess>

#include <sys/stat.h>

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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto holder = c.hold();
        ASSERT_TRUE(holder);
        struct stat before {};
        ASSERT_EQ(::lstat(native.constData(), &before), 0);

        ReadLibraryFiles files(directory);
        EXPECT_FALSE(files.lock(1500));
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

} // namespace
