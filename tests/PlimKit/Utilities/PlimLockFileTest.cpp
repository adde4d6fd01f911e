// What stands at a lock's path is judged by what QLockFile itself writes: every lock a
// holder wrote (even one still being written) stays, whatever can never be a lock goes aside.
#include "LeftLocks.h"
#include "NonRegularFiles.h"
#include "PlimLockFile.h"
#include "ProcessIo.h"
#include "TestEnvironment.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include <gtest/gtest.h>

namespace {

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A file of `size` bytes that takes no room on disk (all zeros).
bool makeSparse(const QString& path, qint64 size)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.resize(size);
}

bool makeOld(const QString& path)
{
    const struct timespec times[2] = { { ::time(nullptr) - 3600, 0 }, { ::time(nullptr) - 3600, 0 } };
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

// What a QLockFile of this process writes.
QByteArray genuineContent()
{
    const QString path = TestEnvironment::makeTempDirectory() + QStringLiteral("/genuine.lock");
    QLockFile lock(path);
    if (!lock.tryLock(0)) {
        return {};
    }
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList copiesIn(const QString& folder)
{
    return QDir(folder).entryList({ QStringLiteral("*.corrupt-*") }, QDir::AllEntries | QDir::System | QDir::Hidden);
}

TEST(PlimLockFile, WhatAQLockFileWritesIsALockUpToEveryByte)
{
    const QByteArray genuine = genuineContent();
    ASSERT_GE(genuine.count('\n'), 3) << genuine.toStdString();
    EXPECT_LE(genuine.size(), PlimLockFile::maxBytes);
    // Every length, as another process may read it while the holder writes it.
    for (qsizetype length = 0; length <= genuine.size(); ++length) {
        EXPECT_TRUE(PlimLockFile::isPlausibleContent(QByteArrayView(genuine).first(length))) << length;
    }
    for (const QByteArray& impossible : { QByteArray("not a lock\n"), QByteArray("0\n"), QByteArray("\n"), QByteArray("-42\n"),
                                          QByteArray("12ab\nTavrel\n"), QByteArray(" 12\n"), QByteArray(64, '\0'),
                                          QByteArray("1234567890123456789\n"), QByteArray("\xEF\xBB\xBF" "12\n") }) {
        EXPECT_FALSE(PlimLockFile::isPlausibleContent(impossible)) << impossible.toStdString();
    }
}

TEST(PlimLockFile, OnlyWhatCanNeverBeALockIsSetAside)
{
    const QByteArray genuine = genuineContent();
    ASSERT_FALSE(genuine.isEmpty());
    struct Case {
        const char* what;
        // Puts it at the lock's path `lock`; may keep something open in `held`.
        std::function<bool(const QString& lock, QList<std::shared_ptr<void>>& held)> make;
        const char* reason; // null: it stays
    };
    const auto atLock = [](std::function<bool(const QString&)> make) {
        return [make](const QString& lock, QList<std::shared_ptr<void>>&) { return make(lock); };
    };
    const QList<Case> cases {
        { "a lock its holder holds",
          [](const QString& lock, QList<std::shared_ptr<void>>& held) {
              auto holder = std::make_shared<QLockFile>(lock);
              held << holder;
              return holder->tryLock(0);
          },
          nullptr },
        { "what a holder wrote, with no flock on it", atLock([&](const QString& lock) { return writeFile(lock, genuine); }), nullptr },
        { "an empty file being written right now", atLock([](const QString& lock) { return writeFile(lock, {}); }), nullptr },
        { "an empty file left long ago",
          atLock([](const QString& lock) { return writeFile(lock, {}) && makeOld(lock); }),
          "has been empty for longer than a lock file takes to be written" },
        { "a 64 MB file", atLock([](const QString& lock) { return makeSparse(lock, qint64(64) << 20); }),
          "is larger than any lock file (67108864 bytes)" },
        { "a holder's lines followed by more than a lock file ever holds",
          atLock([&](const QString& lock) { return writeFile(lock, genuine + QByteArray(PlimLockFile::maxBytes, 'x')); }),
          "is larger than any lock file" },
        { "text that is no lock", atLock([](const QString& lock) { return writeFile(lock, "garbage\n"); }),
          "cannot be a lock file (its first line is no process id)" },
        { "text that is no lock, locked by another program",
          [](const QString& lock, QList<std::shared_ptr<void>>& held) {
              if (!writeFile(lock, "garbage\n"))
                  return false;
              const int fd = ::open(QFile::encodeName(lock).constData(), O_RDONLY | O_CLOEXEC);
              held << std::shared_ptr<void>(nullptr, [fd](void*) { ::close(fd); });
              return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
          },
          nullptr },
        { "a FIFO", atLock([](const QString& lock) { return NonRegularFiles::make(NonRegularFiles::Kind::fifo, lock); }),
          "is not a regular file" },
        { "a folder", atLock([](const QString& lock) { return NonRegularFiles::make(NonRegularFiles::Kind::folder, lock); }),
          "is not a regular file" },
        { "a socket", atLock([](const QString& lock) { return NonRegularFiles::make(NonRegularFiles::Kind::socket, lock); }),
          "is not a regular file" },
        { "a link to a holder's lines",
          atLock([&](const QString& lock) { return writeFile(lock + QStringLiteral(".target"), genuine) && QFile::link(lock + QStringLiteral(".target"), lock); }),
          "is not a regular file" },
    };
    for (const Case& c : cases) {
        for (const char* which : { "the lock", "the remover's lock" }) {
            SCOPED_TRACE(std::string(c.what) + " as " + which);
            const QString folder = TestEnvironment::makeTempDirectory();
            const QString lock = folder + QStringLiteral("/x.lock");
            const QString path = which == std::string("the lock") ? lock : lock + QStringLiteral(".rmlock");
            QList<std::shared_ptr<void>> held;
            ASSERT_TRUE(c.make(path, held));
            struct stat before {};
            ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &before), 0);

            const QList<PlimLockFile::SetAside> found = PlimLockFile::clearImpossible(lock);
            struct stat after {};
            const bool stayed = ::lstat(QFile::encodeName(path).constData(), &after) == 0 && after.st_ino == before.st_ino;
            if (!c.reason) {
                EXPECT_TRUE(found.isEmpty());
                EXPECT_TRUE(stayed);
                EXPECT_TRUE(copiesIn(folder).isEmpty()) << copiesIn(folder).join(u' ').toStdString();
                continue;
            }
            ASSERT_EQ(found.size(), 1);
            EXPECT_EQ(found[0].path, path);
            EXPECT_TRUE(found[0].reason.startsWith(QLatin1String(c.reason))) << found[0].reason.toStdString();
            EXPECT_TRUE(found[0].error.isEmpty()) << found[0].error.toStdString();
            EXPECT_FALSE(stayed);
            EXPECT_EQ(copiesIn(folder), QStringList { QFileInfo(found[0].copy).fileName() });
            struct stat moved {};
            ASSERT_EQ(::lstat(QFile::encodeName(found[0].copy).constData(), &moved), 0);
            EXPECT_EQ(moved.st_ino, before.st_ino) << "the copy is the very thing that stood there";
        }
    }
}

// A holder is judged by the program its process runs, as QLockFile judges it: one whose
// binary an upgrade replaced while it runs still holds its lock.
TEST(PlimLockFile, AHolderIsGoneOnlyWhenItsProcessRunsAnotherProgram)
{
    const QString folder = TestEnvironment::makeTempDirectory();
    const QString binary = folder + QStringLiteral("/tavrel-holder");
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), binary));
    ASSERT_TRUE(QFile::setPermissions(binary, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    QProcess holder;
    holder.start(binary, { QStringLiteral("600") });
    ASSERT_TRUE(holder.waitForStarted(30000)) << holder.errorString().toStdString();
    const std::shared_ptr<void> stop(nullptr, [&](void*) {
        holder.kill();
        holder.waitForFinished(30000);
    });
    const qint64 pid = holder.processId();

    struct Case {
        const char* name;
        QString program;
        bool replaceBinary;
        bool gone;
    };
    const Case cases[] = {
        { "its own program", binary, false, false },
        { "its own program by file name", QStringLiteral("tavrel-holder"), false, false },
        { "another program", QStringLiteral("/usr/bin/tavrel-other"), false, true },
        { "its own program, replaced since", binary, true, false },
        { "another program, after the replacement", QStringLiteral("tavrel-other"), true, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.replaceBinary && QFileInfo::exists(binary)) {
            ASSERT_TRUE(QFile::remove(binary));
            ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), binary));
        }
        PlimLockFile::Holder named;
        named.pid = pid;
        named.program = c.program;
        EXPECT_EQ(PlimLockFile::holderIsGone(named), c.gone);
    }
}

// A binary renamed while its process runs (by hand, by an upgrade that moves it aside)
// changes what QLockFile reads of the process, not which program it runs: the holder, of
// this user, started by the binary's name or through a link of another name, is held.
TEST(PlimLockFile, AHolderWhoseBinaryWasRenamedWhileItRunsIsHeld)
{
    LeftLocks::RunningProgram direct(QStringLiteral("tavrel-cli"));
    LeftLocks::RunningProgram linked(QStringLiteral("tavrel-cli"), QStringLiteral("tavrel"));
    for (LeftLocks::RunningProgram* holder : { &direct, &linked }) {
        ASSERT_NE(holder->pid(), 0);
        ASSERT_TRUE(holder->renameBinary());
        PlimLockFile::Holder named;
        named.pid = holder->pid();
        named.program = QStringLiteral("tavrel-cli");
        EXPECT_FALSE(PlimLockFile::holderIsGone(named)) << (holder == &direct ? "started by its name" : "started through a link");
    }
}

// Who holds a lock is named by what its process runs now where that runs under a name none
// of this program's processes has (the number taken again by another program): a message
// never names a program that does not run. A process of this program's names, of this very
// program, one that has ended or one of another machine is named as the lock names it; one
// that has ended but is not collected yet (a zombie, which keeps its name) by its number alone.
TEST(PlimLockFile, AHolderIsNamedByWhatItsProcessRuns)
{
    const LeftLocks::RunningProgram sleep(QStringLiteral("sleep"));
    const LeftLocks::RunningProgram window(QStringLiteral("Tavrel"));
    const LeftLocks::RunningProgram linked(QStringLiteral("tavrel-cli"), QStringLiteral("tavrel"));
    const LeftLocks::RunningProgram longNamed(QStringLiteral("tavrel-holder-of-a-long-name"));
    const LeftLocks::Zombie zombie("Tavrel");
    for (const qint64 pid : { sleep.pid(), window.pid(), linked.pid(), longNamed.pid(), zombie.pid() })
        ASSERT_NE(pid, 0);
    struct Case {
        const char* what;
        qint64 pid;
        QByteArray program; // what the lock names
        QByteArray host;    // empty: this machine
        QString named;      // empty: no program named
        QString shownHost;  // empty: the host as the lock names it
    };
    const Case cases[] = {
        { "another program", sleep.pid(), "Tavrel", {}, QStringLiteral("sleep") },
        { "another program, named by its path", sleep.pid(), "/usr/bin/tavrel-cli", {}, QStringLiteral("sleep") },
        { "its own program", window.pid(), "Tavrel", {}, QStringLiteral("Tavrel") },
        { "the command-line tool started through its link", linked.pid(), "tavrel-cli", {}, QStringLiteral("tavrel-cli") },
        { "another of this program's binaries", window.pid(), "tavrel-cli", {}, QStringLiteral("tavrel-cli") },
        { "a name longer than the kernel keeps", longNamed.pid(), "tavrel-holder-of-a-long-name", {},
          QStringLiteral("tavrel-holder-of-a-long-name") },
        { "this very program", QCoreApplication::applicationPid(), "Tavrel", {}, QStringLiteral("Tavrel") },
        { "a process that has ended", LeftLocks::pidOfAnEndedProcess(), "Tavrel", {}, QStringLiteral("Tavrel") },
        { "a process of another machine", sleep.pid(), "Tavrel", "elsewhere", QStringLiteral("Tavrel") },
        // Whoever wrote the lock chose these names: a direction override and a C1 control are
        // written visibly, a zero-width space dropped, a long name cut at 200.
        { "a process of another machine named to mislead", sleep.pid(), "Harbour\xE2\x80\xAEgnp.exe\xC2\x9B\xE2\x80\x8B",
          "dock\xE2\x80\xAE" + QByteArray(1500, 'd'), QStringLiteral("Harbour<U+202E>gnp.exe<U+009B>"),
          QStringLiteral("dock<U+202E>") + QString(200 - 12, u'd') + QChar(0x2026) },
        { "a process that has ended under the lock's program's name, not yet collected", zombie.pid(), "Tavrel", {}, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString lock = TestEnvironment::makeTempDirectory() + QStringLiteral("/x.lock");
        const QByteArray lines = c.host.isEmpty()
            ? LeftLocks::lines(c.pid, c.program)
            : QByteArray::number(c.pid) + '\n' + c.program + '\n' + c.host + "\nanother-machine\nanother-boot\n";
        ASSERT_TRUE(writeFile(lock, lines));
        const PlimLockFile::HolderOfLock holder = PlimLockFile::holderOf(lock);
        const QString pid = QString::number(c.pid);
        const QString host = c.shownHost.isEmpty() ? QString::fromLatin1(c.host) : c.shownHost;
        const QString english = !c.host.isEmpty() ? QStringLiteral("process %1 (%2) on %3").arg(pid, c.named, host)
            : c.named.isEmpty()                   ? QStringLiteral("process %1").arg(pid)
                                                  : QStringLiteral("process %1 (%2)").arg(pid, c.named);
        const QString turkish = !c.host.isEmpty() ? QStringLiteral("%3 adlı bilgisayardaki %1 numaralı %2 süreci").arg(pid, c.named, host)
            : c.named.isEmpty()                   ? QStringLiteral("%1 numaralı süreç").arg(pid)
                                                  : QStringLiteral("%1 numaralı %2 süreci").arg(pid, c.named);
        EXPECT_EQ(holder.text(PlimLanguage::en).toStdString(), english.toStdString());
        EXPECT_EQ(holder.text(PlimLanguage::tr).toStdString(), turkish.toStdString());
    }
}

// A lock file far larger than any lock, that someone holds (so it stays where it is): its
// holder is named from the lines within a lock file's size, and a wait for it, with the
// clearing before every try, reads no more of it than that. QLockFile would read it whole at
// every try.
TEST(PlimLockFile, AnOversizedHeldLockIsReadOnlyAsFarAsALockFileGoes)
{
    const QByteArray pid = QByteArray::number(QCoreApplication::applicationPid());
    const QByteArray program = QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8();
    struct Case {
        const char* what;
        QByteArray start; // zeros follow, up to LeftLocks::oversizedBytes
        QString named;    // in English
        bool remover;     // at the remover's lock (the lock itself a stale one, free to remove)
    };
    const Case cases[] = {
        // QLockFile reads each line to its end.
        { "its last line running on", LeftLocks::lines(pid.toLongLong(), program).chopped(1),
          QStringLiteral("process %1 (%2)").arg(QString::fromLatin1(pid), QString::fromUtf8(program)), false },
        { "a program name the read cuts", pid + '\n' + program + QByteArray(2 * PlimLockFile::maxBytes, 'x'),
          QStringLiteral("process %1").arg(QString::fromLatin1(pid)), false },
        { "a first line the read cuts", pid, QStringLiteral("a program"), false },
        { "at the remover's lock", "garbage", {}, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString lock = TestEnvironment::makeTempDirectory() + QStringLiteral("/x.lock");
        const QString oversized = c.remover ? lock + QStringLiteral(".rmlock") : lock;
        if (c.remover) {
            ASSERT_TRUE(writeFile(lock, LeftLocks::lines(LeftLocks::pidOfAnEndedProcess(), "Tavrel")));
        }
        ASSERT_TRUE(LeftLocks::plantOversized(oversized, c.start));
        const int held = ::open(QFile::encodeName(oversized).constData(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        const std::shared_ptr<void> closing(nullptr, [held](void*) { ::close(held); });
        ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

        const auto before = ProcessIo::bytesRead(ProcessIo::Of::thisThread);
        ASSERT_TRUE(before.has_value()) << "no /proc/thread-self/io";
        if (!c.remover) {
            EXPECT_EQ(PlimLockFile::holderOf(lock).text(PlimLanguage::en).toStdString(), c.named.toStdString());
        }
        QLockFile waiting(lock);
        waiting.setStaleLockTime(0);
        int tries = 0;
        const PlimLockFile::LockWait waited = PlimLockFile::tryLockWithin(waiting, QDeadlineTimer(600), [&] {
            ++tries;
            return PlimLockFile::clearImpossible(lock, 0).isEmpty();
        });
        const qint64 read = *ProcessIo::bytesRead(ProcessIo::Of::thisThread) - *before;
        EXPECT_EQ(waited, PlimLockFile::LockWait::held);
        EXPECT_GT(tries, 1);
        EXPECT_LT(read, qint64(1) << 20) << "bytes read";
        EXPECT_EQ(QFileInfo(oversized).size(), LeftLocks::oversizedBytes) << "the held file stays";
    }
}

// A lock that is stale anew at every run leaves a copy at every run: only the newest few
// stay, and nothing that is no copy of that lock, or no copy this code made, goes.
TEST(PlimLockFile, OnlyTheNewestCopiesOfALockStaySetAside)
{
    const QString folder = TestEnvironment::makeTempDirectory();
    const QString lock = folder + QStringLiteral("/x.lock");
    const QStringList beside {
        QStringLiteral("x.lock.rmlock.corrupt-20000101T000000Z"), // a copy of another lock path
        QStringLiteral("y.lock.corrupt-20000101T000000Z"),
        QStringLiteral("x.lock.corrupt-20000101T000000Z.bak"), // names no copy is given
        QStringLiteral("x.lock.corrupt-20000101T000000Z-1"),
        QStringLiteral("x.lock.corrupt-20000101T000000Z-02"),
        QStringLiteral("x.lock.corrupt-20001301T000000Z"),
        QStringLiteral("x.lock.corrupt-2000"),
    };
    for (const QString& name : beside) {
        ASSERT_TRUE(writeFile(folder + QLatin1Char('/') + name, "garbage\n"));
    }
    const QString oldFolder = QStringLiteral("x.lock.corrupt-19990101T000000Z"); // a folder set aside stays
    ASSERT_TRUE(QDir(folder).mkdir(oldFolder));
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/x.lock.corrupt-19990101T000001Z"), "garbage\n")); // an older copy goes

    // More than nine in one second: the copies' numbers order them, not their names' text.
    QStringList made;
    qsizetype removed = 0;
    for (int run = 0; run < 12; ++run) {
        ASSERT_TRUE(writeFile(lock, "garbage\n"));
        const QList<PlimLockFile::SetAside> found = PlimLockFile::clearImpossible(lock);
        ASSERT_EQ(found.size(), 1);
        ASSERT_FALSE(found[0].copy.isEmpty()) << found[0].error.toStdString();
        made << QFileInfo(found[0].copy).fileName();
        removed += found[0].removed.size();
        if (!found[0].removed.isEmpty()) {
            EXPECT_TRUE(found[0].logLine().endsWith(QStringLiteral("(older copies removed: %1)").arg(found[0].removed.size())))
                << found[0].logLine().toStdString();
        }
    }
    QStringList expected = beside + made.last(PlimLockFile::keptCopies) + QStringList { oldFolder };
    expected.sort();
    QStringList left = QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    left.sort();
    EXPECT_EQ(left, expected) << "made: " << made.join(u' ').toStdString();
    EXPECT_EQ(removed, made.size() - PlimLockFile::keptCopies + 1);
}

} // namespace
