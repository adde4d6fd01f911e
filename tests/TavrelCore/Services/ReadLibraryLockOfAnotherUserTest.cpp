// A library lock another user left in this user's library (a killed "sudo tavrel": owned
// by root, naming a process that is gone) can be neither opened nor removed by this user:
// every edit failed after a minute and was lost. It is set aside and the edit saved; a
// lock a running process of another user holds is kept, and the edit fails naming it. The
// user side runs as another user (not root, which passes every permission check).
#include "../Models/ReadModelFixtures.h"
#include "LeftLocks.h"
#include "OtherUser.h"
#include "PlimFileIO.h"
#include "PlimLanguage.h"
#include "PlimLockFile.h"
#include "ReadLibraryFiles.h"
#include "ReadLibraryStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>

#include <fcntl.h>
#include <iostream>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace ReadModelFixtures;

namespace {

QString libraryOfRole()
{
    return qEnvironmentVariable("TAVREL_TEST_LIBRARY");
}

// Saves one item to the library; prints the failure.
const OtherUser::Role saveItem("save-item", [] {
    ReadLibraryStore store(libraryOfRole());
    if (store.saveItems({ bareItem() }))
        return 0;
    std::cout << "failure: " << store.lastFailure().toStdString() << std::endl;
    return 1;
});

// Tries the library lock for a moment (0: taken); prints why it was not taken.
const OtherUser::Role takeLock("take-lock", [] {
    ReadLibraryFiles files(libraryOfRole());
    if (files.lock(1500))
        return 0;
    std::cout << "failure: " << files.lastFailure().toStdString() << std::endl;
    return 1;
});

// In Turkish, tries to save one item while another program holds the lock (waiting a
// moment); prints why it failed and who holds the lock, then the failure read again once
// the interface language is English.
const OtherUser::Role saveItemInTurkish("save-item-in-turkish", [] {
    PlimLanguage::setCurrent(PlimLanguage::tr);
    ReadLibraryStore store(libraryOfRole());
    auto waits = std::make_shared<ReadLibraryLockWaits>();
    waits->setLongestWait(std::chrono::milliseconds(1500));
    store.setLockWaits(waits);
    if (store.saveItems({ bareItem() }))
        return 0;
    std::cout << "failure: " << store.lastFailure().toStdString() << std::endl;
    std::cout << "holder: " << PlimLockFile::describeHolder(store.filePath(ReadLibraryStore::lockFileName)).toStdString() << std::endl;
    PlimLanguage::setCurrent(PlimLanguage::en);
    std::cout << "read in English: " << store.lastFailure().toStdString() << std::endl;
    return 1;
});

// Prints who holds the library lock, in Turkish.
const OtherUser::Role describeHolderInTurkish("describe-holder-in-turkish", [] {
    PlimLanguage::setCurrent(PlimLanguage::tr);
    const ReadLibraryStore store(libraryOfRole());
    std::cout << "holder: " << PlimLockFile::describeHolder(store.filePath(ReadLibraryStore::lockFileName)).toStdString() << std::endl;
    return 0;
});

// Holds the library's lock until its standard input ends; says "held" once it holds it.
const OtherUser::Role holdLock("hold-lock", [] {
    ReadLibraryFiles files(libraryOfRole());
    const auto held = files.lock(10000);
    if (!held)
        return 1;
    std::cout << "held" << std::endl;
    char byte = 0;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    return 0;
});

struct OtherLibrary {
    QString root = OtherUser::makeFolder();
    QString directory() const { return root + QStringLiteral("/library"); }
    QString lock() const { return directory() + QStringLiteral("/.library.lock"); }

    bool make() { return !root.isEmpty() && QDir().mkpath(directory()) && OtherUser::give(root); }

    OtherUser::Played play(const QString& role, OtherUser::Processes processes = OtherUser::Processes::shown) const
    {
        QProcessEnvironment environment = OtherUser::homeEnvironment(root);
        environment.insert(QStringLiteral("TAVREL_TEST_LIBRARY"), directory());
        return OtherUser::play(role, environment, 120000, processes);
    }

    QStringList copies() const
    {
        return QDir(directory()).entryList({ QStringLiteral(".library.lock.corrupt-*") }, QDir::AllEntries | QDir::Hidden | QDir::System);
    }
};

TEST(ReadLibraryLockOfAnotherUser, AStaleLockIsSetAsideAndTheEditSaved)
{
    if (const auto reason = OtherUser::unavailable())
        GTEST_SKIP() << reason->toStdString();
    for (const mode_t mode : LeftLocks::modesOfRoot) {
        SCOPED_TRACE(LeftLocks::describeMode(mode));
        OtherLibrary library;
        ASSERT_TRUE(library.make());
        const QByteArray lines = LeftLocks::lines(LeftLocks::pidOfAnEndedProcess(), "tavrel");
        ASSERT_TRUE(LeftLocks::plantAsRoot(library.lock(), lines, mode));

        const OtherUser::Played played = library.play(QStringLiteral("save-item"));
        EXPECT_EQ(played.status, std::optional<int>(0)) << played.output.toStdString();
        EXPECT_EQ(ReadLibraryStore(library.directory()).loadItems(), QList<ReadingItem> { bareItem() });

        const QStringList copies = library.copies();
        ASSERT_EQ(copies.size(), 1) << copies.join(u' ').toStdString();
        EXPECT_EQ(PlimFileIO::readFile(library.directory() + QLatin1Char('/') + copies[0]).value_or(QByteArray()), lines) << "the lock was set aside whole";
        EXPECT_FALSE(QFileInfo::exists(library.lock())) << "the edit's own lock is gone with it";
    }
}

TEST(ReadLibraryLockOfAnotherUser, ALockARunningProcessOfAnotherUserHoldsIsKeptAndNamed)
{
    if (const auto reason = OtherUser::unavailable())
        GTEST_SKIP() << reason->toStdString();
    OtherLibrary library;
    ASSERT_TRUE(library.make());
    // This process (root) holds it.
    QLockFile holder(library.lock());
    holder.setStaleLockTime(0);
    ASSERT_TRUE(holder.tryLock(0));
    struct stat before {};
    ASSERT_EQ(::lstat(QFile::encodeName(library.lock()).constData(), &before), 0);

    const OtherUser::Played played = library.play(QStringLiteral("take-lock"));
    EXPECT_EQ(played.status, std::optional<int>(1)) << played.output.toStdString();
    const QByteArray expected = QStringLiteral("failure: the library is locked by another program (process %1 (%2) of user root)")
                                    .arg(QCoreApplication::applicationPid())
                                    .arg(QFileInfo(QCoreApplication::applicationFilePath()).fileName())
                                    .toUtf8();
    EXPECT_TRUE(played.output.contains(expected)) << played.output.toStdString();
    struct stat after {};
    ASSERT_EQ(::lstat(QFile::encodeName(library.lock()).constData(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the holder's lock stays";
    EXPECT_TRUE(library.copies().isEmpty()) << library.copies().join(u' ').toStdString();

    // Who holds it and why a change failed are told in the user's language, the failure in
    // the language of the moment it is read.
    const OtherUser::Played inTurkish = library.play(QStringLiteral("save-item-in-turkish"));
    EXPECT_EQ(inTurkish.status, std::optional<int>(1)) << inTurkish.output.toStdString();
    const QString pid = QString::number(QCoreApplication::applicationPid());
    const QString program = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    const QString turkishHolder = QStringLiteral("root kullanıcısının %1 numaralı %2 süreci").arg(pid, program);
    const QStringList told {
        QStringLiteral("failure: kütüphane başka bir program tarafından kilitlenmiş (%1)").arg(turkishHolder),
        QStringLiteral("holder: ") + turkishHolder,
        QStringLiteral("read in English: the library is locked by another program (process %1 (%2) of user root)").arg(pid, program),
    };
    const QStringList said = QString::fromUtf8(inTurkish.output).split(u'\n');
    for (const QString& line : told)
        EXPECT_TRUE(said.contains(line)) << line.toStdString() << " in:\n" << inTurkish.output.toStdString();
}

// A lock (an hour old) naming a process that now runs another program of root: every edit
// failed after a minute for as long as that program ran, however it was started. With no
// flock on it (no process holds it) it is taken at once, as this user's own lock is (which
// QLockFile removes itself); so is one naming a process that has ended under the lock's
// program's name and that its parent has yet to collect (a zombie). A running process of
// this program's names keeps it, as does a flock on it, and a process this user cannot look
// at (hidepid); the failure then names what the process runs, never a program it cannot be
// seen to run.
TEST(ReadLibraryLockOfAnotherUser, ALockNamingAnotherProgramIsSetAsideAtOnce)
{
    if (const auto reason = OtherUser::unavailable())
        GTEST_SKIP() << reason->toStdString();
    using LeftLocks::StartedBy;
    using OtherUser::Processes;
    enum class Flock { none, itsProcess, thisTest };
    enum class Process { running, zombie };
    struct Case {
        const char* what;
        const char* binary;    // what the process runs (a zombie: its name)
        const char* startedAs; // the link it was started through, or null
        StartedBy startedBy;
        const char* program;   // what the lock names
        Flock flock;           // who holds the lock's flock
        bool ofRoot;           // the lock is root's, else this user's own
        const char* named;     // null: taken at once; else kept, its holder named so ("": by its number alone)
        Process process = Process::running;
        Processes seen = Processes::shown; // what this user sees of root's processes
    };
    const Case cases[] = {
        { "another program in the process", "sleep", nullptr, StartedBy::path, "Tavrel", Flock::none, true, nullptr },
        { "the lock's own program", "Tavrel", nullptr, StartedBy::path, "Tavrel", Flock::none, true, "Tavrel" },
        { "another program started by a bare name", "sleep", nullptr, StartedBy::nameInPath, "Tavrel", Flock::none, true, nullptr },
        { "another program whose first argument is no path", "sleep", nullptr, StartedBy::noPathArgument, "Tavrel", Flock::none, true,
          nullptr },
        { "this user's lock naming another user's program started by a bare name", "sleep", nullptr, StartedBy::nameInPath, "Tavrel",
          Flock::none, false, nullptr },
        { "a running tavrel-cli started as ./tavrel, holding it", "tavrel-cli", "tavrel", StartedBy::relativePath, "tavrel-cli",
          Flock::itsProcess, true, "tavrel-cli" },
        { "held, naming a process that runs another program", "sleep", nullptr, StartedBy::nameInPath, "Tavrel", Flock::thisTest, true,
          "sleep" },
        { "this user's lock, held, naming another user's program", "sleep", nullptr, StartedBy::nameInPath, "Tavrel", Flock::thisTest,
          false, "sleep" },
        { "a zombie under the lock's program's name", "Tavrel", nullptr, StartedBy::path, "Tavrel", Flock::none, true, nullptr,
          Process::zombie },
        { "this user's lock naming a zombie under its program's name", "Tavrel", nullptr, StartedBy::path, "Tavrel", Flock::none, false,
          nullptr, Process::zombie },
        { "held, naming a zombie under the lock's program's name", "Tavrel", nullptr, StartedBy::path, "Tavrel", Flock::thisTest, true, "",
          Process::zombie },
        { "the lock's own program, hidden from this user", "Tavrel", nullptr, StartedBy::path, "Tavrel", Flock::none, true, "",
          Process::running, Processes::hidden },
        { "another program, hidden from this user", "sleep", nullptr, StartedBy::nameInPath, "Tavrel", Flock::none, true, "",
          Process::running, Processes::hidden },
        { "a running tavrel-cli holding it, hidden from this user", "tavrel-cli", "tavrel", StartedBy::relativePath, "tavrel-cli",
          Flock::itsProcess, true, "", Process::running, Processes::hidden },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OtherLibrary library;
        ASSERT_TRUE(library.make());
        // In place before a holder starts: it takes the flock as it starts.
        ASSERT_TRUE(LeftLocks::plantAsRoot(library.lock(), LeftLocks::lines(LeftLocks::pidOfAnEndedProcess(), c.program), 0644));
        std::unique_ptr<LeftLocks::RunningProgram> running;
        std::unique_ptr<LeftLocks::Zombie> zombie;
        if (c.process == Process::zombie) {
            zombie = std::make_unique<LeftLocks::Zombie>(QByteArray(c.binary));
        } else {
            running = std::make_unique<LeftLocks::RunningProgram>(QString::fromLatin1(c.binary),
                                                                  c.startedAs ? QString::fromLatin1(c.startedAs) : QString(), c.startedBy,
                                                                  c.flock == Flock::itsProcess ? library.lock() : QString());
        }
        const qint64 runningPid = zombie ? zombie->pid() : running->pid();
        ASSERT_NE(runningPid, 0);
        const QByteArray lines = LeftLocks::lines(runningPid, c.program);
        ASSERT_TRUE(LeftLocks::plantAsRoot(library.lock(), lines, 0644));
        ASSERT_TRUE(c.ofRoot || OtherUser::give(library.lock()));
        const int held = c.flock == Flock::thisTest ? ::open(QFile::encodeName(library.lock()).constData(), O_RDONLY | O_CLOEXEC) : -1;
        const std::shared_ptr<void> release(nullptr, [held](void*) {
            if (held >= 0)
                ::close(held);
        });
        ASSERT_TRUE(c.flock != Flock::thisTest || ::flock(held, LOCK_EX | LOCK_NB) == 0);
        struct stat before {};
        ASSERT_EQ(::lstat(QFile::encodeName(library.lock()).constData(), &before), 0);

        const OtherUser::Played played = library.play(QStringLiteral("take-lock"), c.seen);
        if (played.status == std::optional<int>(OtherUser::cannotHideProcesses)) {
            std::cout << "not tried: no /proc of its own can be mounted for the other user here: " << played.output.toStdString() << std::endl;
            continue;
        }
        const QStringList copies = library.copies();
        if (!c.named) {
            EXPECT_EQ(played.status, std::optional<int>(0)) << played.output.toStdString();
            // QLockFile removes this user's own stale lock itself.
            EXPECT_EQ(copies.size(), c.ofRoot ? 1 : 0) << copies.join(u' ').toStdString();
            if (copies.size() == 1) {
                EXPECT_EQ(PlimFileIO::readFile(library.directory() + QLatin1Char('/') + copies[0]).value_or(QByteArray()), lines);
            }
            continue;
        }
        EXPECT_EQ(played.status, std::optional<int>(1)) << played.output.toStdString();
        const QString pid = QString::number(runningPid);
        const QString named = QString::fromLatin1(c.named);
        const QByteArray failure = QStringLiteral("failure: the library is locked by another program (process %1%2%3)")
                                       .arg(pid, named.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(named),
                                            c.ofRoot ? QStringLiteral(" of user root") : QString())
                                       .toUtf8();
        EXPECT_TRUE(played.output.contains(failure)) << played.output.toStdString();
        struct stat after {};
        ASSERT_EQ(::lstat(QFile::encodeName(library.lock()).constData(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << "the holder's lock stays";
        EXPECT_TRUE(copies.isEmpty()) << copies.join(u' ').toStdString();

        const OtherUser::Played inTurkish = library.play(QStringLiteral("describe-holder-in-turkish"), c.seen);
        // "süreci" where the phrase names whose it is, "süreç" alone.
        const QString process = named.isEmpty() ? QStringLiteral("%1 numaralı süreci").arg(pid) : QStringLiteral("%1 numaralı %2 süreci").arg(pid, named);
        const QString holder = c.ofRoot ? QStringLiteral("root kullanıcısının ") + process
            : named.isEmpty()           ? QStringLiteral("%1 numaralı süreç").arg(pid)
                                        : process;
        EXPECT_TRUE(QString::fromUtf8(inTurkish.output).split(u'\n').contains(QStringLiteral("holder: ") + holder))
            << holder.toStdString() << " in:\n" << inTurkish.output.toStdString();
    }
}

// The process `parent` started, where the first ended process has none (0).
qint64 childOf(qint64 parent)
{
    const QByteArray wanted = "\nPPid:\t" + QByteArray::number(parent) + '\n';
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (number && PlimFileIO::readFile(QStringLiteral("/proc/%1/status").arg(pid)).value_or(QByteArray()).contains(wanted))
            return pid;
    }
    return 0;
}

// A program of root in a pid namespace of its own (a container sharing the library folder)
// writes in its lock the number it has there (1, its namespace's first process), which here
// is another process's (this system's first). Its lock is kept, and the failure names it by
// its number here and its program, never by what that number runs here.
TEST(ReadLibraryLockOfAnotherUser, ALockHeldFromAPidNamespaceOfItsOwnIsNamedByItsNumberHere)
{
    if (const auto reason = OtherUser::unavailable())
        GTEST_SKIP() << reason->toStdString();
    OtherLibrary library;
    ASSERT_TRUE(library.make());
    QProcess container;
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("TAVREL_TEST_LIBRARY"), library.directory());
    OtherUser::startRoleAsThisUser(container, QStringLiteral("hold-lock"), environment,
                                   { QStringLiteral("unshare"), QStringLiteral("--pid"), QStringLiteral("--fork"), QStringLiteral("--mount-proc") });
    const std::shared_ptr<void> stop(nullptr, [&](void*) {
        container.closeWriteChannel();
        if (!container.waitForFinished(30000))
            container.kill();
        container.waitForFinished(30000);
    });
    QByteArray said;
    while (!said.contains("held\n") && container.waitForReadyRead(60000))
        said += container.readAll();
    if (!said.contains("held\n"))
        GTEST_SKIP() << "no program runs in a pid namespace of its own here: " << (said + container.readAll()).toStdString();
    const QList<QByteArray> lines = PlimFileIO::readFile(library.lock()).value_or(QByteArray()).split('\n');
    ASSERT_GE(lines.size(), 2);
    ASSERT_EQ(lines[0], "1") << "the number it has in its namespace";
    const qint64 here = childOf(container.processId());
    ASSERT_NE(here, 0);
    const QString program = QString::fromUtf8(lines[1]);
    struct stat before {};
    ASSERT_EQ(::lstat(QFile::encodeName(library.lock()).constData(), &before), 0);

    const OtherUser::Played played = library.play(QStringLiteral("take-lock"));
    EXPECT_EQ(played.status, std::optional<int>(1)) << played.output.toStdString();
    const QByteArray failure =
        QStringLiteral("failure: the library is locked by another program (process %1 (%2) of user root)\n").arg(here).arg(program).toUtf8();
    EXPECT_TRUE(played.output.contains(failure)) << failure.toStdString() << " in:\n" << played.output.toStdString();
    struct stat after {};
    ASSERT_EQ(::lstat(QFile::encodeName(library.lock()).constData(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the holder's lock stays";
    EXPECT_TRUE(library.copies().isEmpty()) << library.copies().join(u' ').toStdString();

    const OtherUser::Played inTurkish = library.play(QStringLiteral("describe-holder-in-turkish"));
    const QString holder = QStringLiteral("holder: root kullanıcısının %1 numaralı %2 süreci").arg(here).arg(program);
    EXPECT_TRUE(QString::fromUtf8(inTurkish.output).split(u'\n').contains(holder)) << holder.toStdString() << " in:\n"
                                                                                   << inTurkish.output.toStdString();
}

// Every run that meets a new stale lock sets it aside: the copies do not pile up without
// end in the library folder, the newest stay.
TEST(ReadLibraryLockOfAnotherUser, OnlyTheNewestCopiesOfStaleLocksStay)
{
    if (const auto reason = OtherUser::unavailable())
        GTEST_SKIP() << reason->toStdString();
    OtherLibrary library;
    ASSERT_TRUE(library.make());
    QStringList made;
    for (int run = 0; run < PlimLockFile::keptCopies + 2; ++run) {
        SCOPED_TRACE(run);
        ASSERT_TRUE(LeftLocks::plantAsRoot(library.lock(), LeftLocks::lines(LeftLocks::pidOfAnEndedProcess(), "Tavrel"), 0644));
        const QStringList before = library.copies();
        const OtherUser::Played played = library.play(QStringLiteral("take-lock"));
        ASSERT_EQ(played.status, std::optional<int>(0)) << played.output.toStdString();
        for (const QString& copy : library.copies()) {
            if (!before.contains(copy))
                made << copy;
        }
        ASSERT_EQ(made.size(), run + 1) << made.join(u' ').toStdString();
    }
    QStringList left = library.copies();
    left.sort();
    QStringList newest = made.last(PlimLockFile::keptCopies);
    newest.sort();
    EXPECT_EQ(left, newest) << "made: " << made.join(u' ').toStdString();
}

} // namespace
