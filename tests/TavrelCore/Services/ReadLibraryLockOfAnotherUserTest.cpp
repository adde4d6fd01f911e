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

struct OtherLibrary {
    QString root = OtherUser::makeFolder();
    QString directory() const { return root + QStringLiteral("/library"); }
    QString lock() const { return directory() + QStringLiteral("/.library.lock"); }

    bool make() { return !root.isEmpty() && QDir().mkpath(directory()) && OtherUser::give(root); }

    OtherUser::Played play(const QString& role) const
    {
        QProcessEnvironment environment = OtherUser::homeEnvironment(root);
        environment.insert(QStringLiteral("TAVREL_TEST_LIBRARY"), directory());
        return OtherUser::play(role, environment, 120000);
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
// QLockFile removes itself). A running process of this program's names keeps it, as does a
// flock on it; the failure then names what the process runs.
TEST(ReadLibraryLockOfAnotherUser, ALockNamingAnotherProgramIsSetAsideAtOnce)
{
    if (const auto reason = OtherUser::unavailable())
        GTEST_SKIP() << reason->toStdString();
    using LeftLocks::StartedBy;
    enum class Flock { none, itsProcess, thisTest };
    struct Case {
        const char* what;
        const char* binary;    // what the process runs
        const char* startedAs; // the link it was started through, or null
        StartedBy startedBy;
        const char* program;   // what the lock names
        Flock flock;           // who holds the lock's flock
        bool ofRoot;           // the lock is root's, else this user's own
        const char* named;     // null: taken at once; else kept, its holder named so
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OtherLibrary library;
        ASSERT_TRUE(library.make());
        // In place before a holder starts: it takes the flock as it starts.
        ASSERT_TRUE(LeftLocks::plantAsRoot(library.lock(), LeftLocks::lines(LeftLocks::pidOfAnEndedProcess(), c.program), 0644));
        const LeftLocks::RunningProgram running(QString::fromLatin1(c.binary), c.startedAs ? QString::fromLatin1(c.startedAs) : QString(),
                                                c.startedBy, c.flock == Flock::itsProcess ? library.lock() : QString());
        ASSERT_NE(running.pid(), 0);
        const QByteArray lines = LeftLocks::lines(running.pid(), c.program);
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

        const OtherUser::Played played = library.play(QStringLiteral("take-lock"));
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
        const QString pid = QString::number(running.pid());
        const QString named = QString::fromLatin1(c.named);
        const QByteArray failure = QStringLiteral("failure: the library is locked by another program (process %1 (%2)%3)")
                                       .arg(pid, named, c.ofRoot ? QStringLiteral(" of user root") : QString())
                                       .toUtf8();
        EXPECT_TRUE(played.output.contains(failure)) << played.output.toStdString();
        struct stat after {};
        ASSERT_EQ(::lstat(QFile::encodeName(library.lock()).constData(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << "the holder's lock stays";
        EXPECT_TRUE(copies.isEmpty()) << copies.join(u' ').toStdString();

        const OtherUser::Played inTurkish = library.play(QStringLiteral("describe-holder-in-turkish"));
        const QString holder = c.ofRoot ? QStringLiteral("root kullanıcısının %1 numaralı %2 süreci").arg(pid, named)
                                        : QStringLiteral("%1 numaralı %2 süreci").arg(pid, named);
        EXPECT_TRUE(QString::fromUtf8(inTurkish.output).split(u'\n').contains(QStringLiteral("holder: ") + holder))
            << holder.toStdString() << " in:\n" << inTurkish.output.toStdString();
    }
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
