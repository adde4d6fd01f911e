// A settings lock another user left in this user's config folder (a killed "sudo Tavrel":
// owned by root, naming a process that is gone) can be neither opened nor removed by this
// user, and QSettings waited for it without end at every write. It is set aside and the
// write saved; a lock that a running process of another user holds is kept, and the write
// neither waits for it nor reaches the file. Whether the process a lock names still runs
// its holder's program is told for another user's processes too. The user side runs as
// another user (not root, which passes every permission check).
#include "LeftLocks.h"
#include "OtherUser.h"
#include "PlimAppLogger.h"
#include "PlimFileIO.h"
#include "PlimLockFile.h"
#include "PlimPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <iostream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// Writes a value to the user defaults, reads it back in a new settings object, and prints
// the settings warnings of the log.
const OtherUser::Role writeSettings("write-settings", [] {
    int status = 0;
    {
        const auto defaults = PlimPaths::userDefaults();
        defaults->setValue(QStringLiteral("com.korvahn.check"), QStringLiteral("written"));
        defaults->sync();
        if (defaults->status() != QSettings::NoError)
            status = 1;
    }
    if (PlimPaths::userDefaults()->value(QStringLiteral("com.korvahn.check")).toString() != QStringLiteral("written"))
        status = 2;
    for (const PlimLogEntry& entry : PlimAppLogger::shared(QStringLiteral("Tavrel")).recentEntries(50, PlimLogLevel::warn)) {
        if (entry.category == QStringLiteral("settings"))
            std::cout << "warning: " << entry.message.toStdString() << std::endl;
    }
    return status;
});

// Judges the holders named in TAVREL_TEST_HOLDERS (lines "<pid> <program>"), and prints a
// line "<pid> <program>: gone" or "...: held" for each.
const OtherUser::Role judgeHolders("judge-holders", [] {
    for (const QString& line : qEnvironmentVariable("TAVREL_TEST_HOLDERS").split(u'\n', Qt::SkipEmptyParts)) {
        PlimLockFile::Holder holder;
        holder.pid = line.section(u' ', 0, 0).toLongLong();
        holder.program = line.section(u' ', 1);
        std::cout << line.toStdString() << (PlimLockFile::holderIsGone(holder) ? ": gone" : ": held") << std::endl;
    }
    return 0;
});

// A home of the other user with its config folder.
struct OtherHome {
    QString root = OtherUser::makeFolder();
    QString folder() const { return root + QStringLiteral("/config/Korvahn"); }
    QString settings() const { return folder() + QStringLiteral("/Tavrel.conf"); }

    bool make() { return !root.isEmpty() && QDir().mkpath(folder()) && OtherUser::give(root); }

    QProcessEnvironment environment() const { return OtherUser::homeEnvironment(root); }

    QStringList copies() const
    {
        return QDir(folder()).entryList({ QStringLiteral("*.corrupt-*") }, QDir::AllEntries | QDir::System | QDir::Hidden);
    }
};

TEST(PlimLockOfAnotherUser, AStaleSettingsLockIsSetAsideAndTheWriteSaved)
{
    if (const auto reason = OtherUser::unavailable())
        GTEST_SKIP() << reason->toStdString();
    for (const mode_t mode : LeftLocks::modesOfRoot) {
        SCOPED_TRACE(LeftLocks::describeMode(mode));
        OtherHome home;
        ASSERT_TRUE(home.make());
        const QByteArray lines = LeftLocks::lines(LeftLocks::pidOfAnEndedProcess(), "Tavrel");
        ASSERT_TRUE(LeftLocks::plantAsRoot(home.settings() + QStringLiteral(".lock"), lines, mode));

        // QSettings waited for good: the deadline tells a wait from the moment this takes.
        const OtherUser::Played played = OtherUser::play(QStringLiteral("write-settings"), home.environment());
        EXPECT_EQ(played.status, std::optional<int>(0)) << played.output.toStdString();
        EXPECT_TRUE(PlimFileIO::readFile(home.settings()).value_or(QByteArray()).contains("com.korvahn.check=written"));

        const QStringList copies = home.copies();
        ASSERT_EQ(copies.size(), 1) << copies.join(u' ').toStdString();
        EXPECT_TRUE(copies[0].startsWith(QStringLiteral("Tavrel.conf.lock.corrupt-")));
        EXPECT_EQ(PlimFileIO::readFile(home.folder() + QLatin1Char('/') + copies[0]).value_or(QByteArray()), lines) << "the lock was set aside whole";
        EXPECT_TRUE(played.output.contains(copies[0].toUtf8())) << "the log names it: " << played.output.toStdString();
    }
}

TEST(PlimLockOfAnotherUser, ALockARunningProcessOfAnotherUserHoldsIsKeptAndNoWriteWaitsForIt)
{
    if (const auto reason = OtherUser::unavailable())
        GTEST_SKIP() << reason->toStdString();
    OtherHome home;
    ASSERT_TRUE(home.make());
    // Held by this process (root) as QLockFile holds a lock: its lines, and a flock.
    const QString lock = home.settings() + QStringLiteral(".lock");
    const QByteArray program = QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8();
    ASSERT_TRUE(LeftLocks::plantAsRoot(lock, LeftLocks::lines(QCoreApplication::applicationPid(), program), 0644));
    const int held = ::open(QFile::encodeName(lock).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    struct stat before {};
    ASSERT_EQ(::fstat(held, &before), 0);

    // Without a bound the write waited as long as the holder runs: this test.
    const OtherUser::Played played = OtherUser::play(QStringLiteral("write-settings"), home.environment());
    EXPECT_EQ(played.status, std::optional<int>(0)) << played.output.toStdString();

    struct stat after {};
    ASSERT_EQ(::lstat(QFile::encodeName(lock).constData(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the holder's lock stays";
    EXPECT_TRUE(home.copies().isEmpty()) << home.copies().join(u' ').toStdString();
    EXPECT_FALSE(PlimFileIO::readFile(home.settings()).value_or(QByteArray()).contains("com.korvahn.check")) << "nothing was written under the holder";
    const QByteArray message = QStringLiteral("is held by process %1 (%2) of user root: settings are not saved while it holds them")
                                   .arg(QCoreApplication::applicationPid())
                                   .arg(QString::fromUtf8(program))
                                   .toUtf8();
    EXPECT_TRUE(played.output.contains(message)) << played.output.toStdString();
    ::close(held);
}

// The process a lock of another user names may run another program by now (its number
// taken again): that user's binary cannot be looked at, as QLockFile looks, but its name
// and how it was started can, by anyone.
TEST(PlimLockOfAnotherUser, AHolderOfAnotherUserIsGoneWhenItsProcessRunsAnotherProgram)
{
    if (const auto reason = OtherUser::unavailable())
        GTEST_SKIP() << reason->toStdString();
    const LeftLocks::RunningProgram sleep(QStringLiteral("sleep"));
    const LeftLocks::RunningProgram window(QStringLiteral("Tavrel"));
    // Longer than the kernel keeps of a process's name, as the test programs are.
    const LeftLocks::RunningProgram longNamed(QStringLiteral("tavrel-holder-of-a-long-name"));
    // QLockFile names the binary, wherever a link started it.
    const LeftLocks::RunningProgram linked(QStringLiteral("tavrel-cli"), QStringLiteral("tavrel"));
    for (const qint64 pid : { sleep.pid(), window.pid(), longNamed.pid(), linked.pid() })
        ASSERT_NE(pid, 0);

    struct Case {
        qint64 pid;
        const char* program;
        bool gone;
    };
    const Case cases[] = {
        { sleep.pid(), "Tavrel", true },
        { sleep.pid(), "tavrel-cli", true },
        { sleep.pid(), "sleep", false },
        { window.pid(), "Tavrel", false },
        { window.pid(), "/usr/bin/Tavrel", false },
        { window.pid(), "tavrel", true },
        { longNamed.pid(), "tavrel-holder-of-a-long-name", false },
        { longNamed.pid(), "Tavrel", true },
        { linked.pid(), "tavrel-cli", false },
        { linked.pid(), "Tavrel", true },
    };
    QStringList lines;
    for (const Case& c : cases)
        lines << QStringLiteral("%1 %2").arg(c.pid).arg(QString::fromLatin1(c.program));
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("TAVREL_TEST_HOLDERS"), lines.join(u'\n'));
    const OtherUser::Played played = OtherUser::play(QStringLiteral("judge-holders"), environment);
    ASSERT_EQ(played.status, std::optional<int>(0)) << played.output.toStdString();
    const QList<QByteArray> said = played.output.split('\n');
    for (qsizetype index = 0; index < lines.size(); ++index) {
        const QByteArray judged = (lines[index] + (cases[index].gone ? QStringLiteral(": gone") : QStringLiteral(": held"))).toUtf8();
        EXPECT_TRUE(said.contains(judged)) << judged.toStdString() << " in:\n" << played.output.toStdString();
    }
}

} // namespace
