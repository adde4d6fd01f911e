// A settings lock another user left in this user's config folder (a killed "sudo Tavrel":
// owned by root, naming a process that is gone) can be neither opened nor removed by this
// user, and QSettings waited for it without end at every write. It is set aside and the
// write saved; a lock that a running process of another user holds is kept, and the write
// neither waits for it nor reaches the file: it is saved once the lock is free, or said
// unsaved at the quit, and its private copy never stays. Whether the process a lock names
// still runs its holder's program is told for another user's processes too. The user side
// runs as another user (not root, which passes every permission check).
#include "LeftLocks.h"
#include "OtherUser.h"
#include "PlimAppLogger.h"
#include "PlimFileIO.h"
#include "PlimLockFile.h"
#include "PlimPaths.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QThread>

#include <csignal>
#include <fcntl.h>
#include <iostream>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// Prints the settings warnings of the log.
void printSettingsWarnings()
{
    for (const PlimLogEntry& entry : PlimAppLogger::shared(QStringLiteral("Tavrel")).recentEntries(50, PlimLogLevel::warn)) {
        if (entry.category == QStringLiteral("settings"))
            std::cout << "warning: " << entry.message.toStdString() << std::endl;
    }
}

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
    printSettingsWarnings();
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

// Changes a key and removes one in the user defaults, and prints which are not saved.
void editSettings()
{
    {
        const auto defaults = PlimPaths::userDefaults();
        defaults->setValue(QStringLiteral("com.korvahn.check"), QStringLiteral("written"));
        defaults->remove(QStringLiteral("com.korvahn.gone"));
        defaults->sync();
    }
    std::cout << "unsaved: " << PlimPaths::unsavedUserDefaults().join(u',').toStdString() << std::endl;
}

// Where a role and the test tell each other how far they are: a file of that name.
QString signalFile(const char* name)
{
    return qEnvironmentVariable("TAVREL_TEST_SIGNALS") + QLatin1Char('/') + QLatin1String(name);
}

bool waitForFile(const QString& path)
{
    const QDeadlineTimer deadline(120000);
    while (!QFileInfo::exists(path)) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

// Edits the settings, says so, waits until the test frees the lock, then uses the settings
// once more: that use saves the edits.
const OtherUser::Role editUntilFree("edit-settings-until-free", [] {
    editSettings();
    PlimFileIO::writeFileAtomically(signalFile("edited"), QByteArray());
    if (!waitForFile(signalFile("freed")))
        return 4;
    PlimPaths::userDefaults()->value(QStringLiteral("com.korvahn.keep"));
    const QStringList unsaved = PlimPaths::unsavedUserDefaults();
    std::cout << "unsaved after: " << unsaved.join(u',').toStdString() << std::endl;
    printSettingsWarnings();
    return unsaved.isEmpty() ? 0 : 5;
});

// Edits the settings and quits as the application does (the lock is still held).
const OtherUser::Role editAndQuit("edit-settings-and-quit", [] {
    editSettings();
    const bool saved = PlimPaths::saveHeldUserDefaults(QStringLiteral("Tavrel"), QDeadlineTimer(2000));
    std::cout << "saved: " << saved << std::endl;
    printSettingsWarnings();
    return saved ? 6 : 0;
});

// Edits the settings and is killed.
const OtherUser::Role editAndDie("edit-settings-and-die", [] {
    editSettings();
    std::cout << std::flush;
    ::kill(::getpid(), SIGKILL);
    return 7;
});

// A home of the other user with its config folder, a private runtime folder and a
// temporary folder (where private copies of the settings may go).
struct OtherHome {
    QString root = OtherUser::makeFolder();
    QString folder() const { return root + QStringLiteral("/config/Korvahn"); }
    QString settings() const { return folder() + QStringLiteral("/Tavrel.conf"); }
    QString runtime() const { return root + QStringLiteral("/runtime"); }
    QString temporary() const { return root + QStringLiteral("/tmp"); }
    QString signalFolder() const { return root + QStringLiteral("/signals"); }

    bool make()
    {
        return !root.isEmpty() && QDir().mkpath(folder()) && QDir().mkpath(runtime()) && QDir().mkpath(temporary())
            && QDir().mkpath(signalFolder())
            && QFile::setPermissions(runtime(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)
            && OtherUser::give(root);
    }

    QProcessEnvironment environment() const { return OtherUser::homeEnvironment(root); }

    // With the folders copies may go to; `runtime` false: none in the runtime folder.
    QProcessEnvironment environmentWithCopies(bool runtimeFolder) const
    {
        QProcessEnvironment environment = this->environment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeFolder ? runtime() : QString());
        environment.insert(QStringLiteral("TMPDIR"), temporary());
        environment.insert(QStringLiteral("TAVREL_TEST_SIGNALS"), signalFolder());
        return environment;
    }

    QStringList copiesIn(const QString& folder) const
    {
        return QDir(folder).entryList({ QStringLiteral("Korvahn-settings-*") }, QDir::AllEntries | QDir::Hidden);
    }
    // The private copies of settings in the runtime and the temporary folder.
    QStringList copiesLeft() const { return copiesIn(runtime()) + copiesIn(temporary()); }

    QStringList copies() const
    {
        return QDir(folder()).entryList({ QStringLiteral("*.corrupt-*") }, QDir::AllEntries | QDir::System | QDir::Hidden);
    }
};

// The settings' lock held by this process (root) as QLockFile holds a lock, its lines and a
// flock, until free() gives it up as QLockFile does.
struct HeldByRoot {
    QString lock;
    int descriptor = -1;
    QByteArray program = QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8();

    bool hold(const QString& settings, mode_t mode = 0644)
    {
        lock = settings + QStringLiteral(".lock");
        if (!LeftLocks::plantAsRoot(lock, LeftLocks::lines(QCoreApplication::applicationPid(), program), mode))
            return false;
        descriptor = ::open(QFile::encodeName(lock).constData(), O_RDONLY | O_CLOEXEC);
        return descriptor >= 0 && ::flock(descriptor, LOCK_EX | LOCK_NB) == 0;
    }
    void free()
    {
        if (descriptor >= 0) {
            QFile::remove(lock);
            ::close(std::exchange(descriptor, -1));
        }
    }
    ~HeldByRoot() { free(); }
    QString holder() const
    {
        return QStringLiteral("process %1 (%2) of user root").arg(QCoreApplication::applicationPid()).arg(QString::fromUtf8(program));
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
    HeldByRoot held;
    ASSERT_TRUE(held.hold(home.settings()));
    const QString lock = held.lock;
    struct stat before {};
    ASSERT_EQ(::fstat(held.descriptor, &before), 0);

    // Without a bound the write waited as long as the holder runs: this test.
    const OtherUser::Played played = OtherUser::play(QStringLiteral("write-settings"), home.environment());
    EXPECT_EQ(played.status, std::optional<int>(0)) << played.output.toStdString();

    struct stat after {};
    ASSERT_EQ(::lstat(QFile::encodeName(lock).constData(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the holder's lock stays";
    EXPECT_TRUE(home.copies().isEmpty()) << home.copies().join(u' ').toStdString();
    EXPECT_FALSE(PlimFileIO::readFile(home.settings()).value_or(QByteArray()).contains("com.korvahn.check")) << "nothing was written under the holder";
    const QByteArray message = QStringLiteral("is held by %1: settings changed while it holds them are saved once it is free").arg(held.holder()).toUtf8();
    EXPECT_TRUE(played.output.contains(message)) << played.output.toStdString();
}

// Keys changed while a process of another user held the lock are written once it is free,
// and only they: what the holder wrote meanwhile stays. No private copy is left.
TEST(PlimLockOfAnotherUser, ChangesMadeBesideAnotherUsersLockAreSavedOnceItIsFree)
{
    if (const auto reason = OtherUser::unavailable())
        GTEST_SKIP() << reason->toStdString();
    OtherHome home;
    ASSERT_TRUE(home.make());
    ASSERT_TRUE(PlimFileIO::writeFileAtomically(home.settings(), "[General]\ncom.korvahn.gone=x\ncom.korvahn.keep=theirs\n"));
    ASSERT_TRUE(OtherUser::give(home.settings()));
    HeldByRoot held;
    ASSERT_TRUE(held.hold(home.settings()));

    // The holder: once the edits are made, writes the file as it wants and frees the lock.
    QByteArray whileHeld;
    bool edited = false;
    std::thread holder([&] {
        edited = waitForFile(home.signalFolder() + QStringLiteral("/edited"));
        whileHeld = PlimFileIO::readFile(home.settings()).value_or(QByteArray());
        PlimFileIO::writeFileAtomically(home.settings(), "[General]\ncom.korvahn.gone=x\ncom.korvahn.keep=changed\ncom.korvahn.theirs=new\n");
        OtherUser::give(home.settings());
        held.free();
        PlimFileIO::writeFileAtomically(home.signalFolder() + QStringLiteral("/freed"), QByteArray());
    });
    const OtherUser::Played played = OtherUser::play(QStringLiteral("edit-settings-until-free"), home.environmentWithCopies(true));
    holder.join();
    EXPECT_TRUE(edited);
    EXPECT_EQ(played.status, std::optional<int>(0)) << played.output.toStdString();
    EXPECT_TRUE(played.output.contains("unsaved: com.korvahn.check,com.korvahn.gone\n")) << played.output.toStdString();
    EXPECT_FALSE(whileHeld.contains("com.korvahn.check")) << "nothing was written under the holder";

    const QSettings saved(home.settings(), QSettings::IniFormat);
    EXPECT_EQ(saved.value(QStringLiteral("com.korvahn.check")).toString(), QStringLiteral("written"));
    EXPECT_FALSE(saved.contains(QStringLiteral("com.korvahn.gone")));
    EXPECT_EQ(saved.value(QStringLiteral("com.korvahn.keep")).toString(), QStringLiteral("changed"));
    EXPECT_EQ(saved.value(QStringLiteral("com.korvahn.theirs")).toString(), QStringLiteral("new"));
    EXPECT_TRUE(home.copiesLeft().isEmpty()) << home.copiesLeft().join(u' ').toStdString();
}

// Still held at the quit: the quit waits no longer than its deadline, the log and standard
// error name the keys and the holder, nothing reaches the file, and no copy stays, in the
// runtime folder or in the temporary folder.
TEST(PlimLockOfAnotherUser, ChangesStillHeldAtTheQuitAreSaidAndNoCopyStays)
{
    if (const auto reason = OtherUser::unavailable())
        GTEST_SKIP() << reason->toStdString();
    for (const bool runtimeFolder : { true, false }) {
        SCOPED_TRACE(runtimeFolder ? "copies in the runtime folder" : "copies in the temporary folder");
        OtherHome home;
        ASSERT_TRUE(home.make());
        ASSERT_TRUE(PlimFileIO::writeFileAtomically(home.settings(), "[General]\ncom.korvahn.gone=x\n"));
        ASSERT_TRUE(OtherUser::give(home.settings()));
        HeldByRoot held;
        ASSERT_TRUE(held.hold(home.settings()));

        const OtherUser::Played played = OtherUser::play(QStringLiteral("edit-settings-and-quit"), home.environmentWithCopies(runtimeFolder));
        EXPECT_EQ(played.status, std::optional<int>(0)) << played.output.toStdString();
        const QByteArray said = QStringLiteral("%1 is held by %2: settings changed while it was held were not saved: com.korvahn.check, com.korvahn.gone")
                                    .arg(held.lock, held.holder())
                                    .toUtf8();
        EXPECT_TRUE(played.output.contains("\nwarning: " + said + '\n')) << "in the log: " << played.output.toStdString();
        EXPECT_TRUE(played.output.contains('\n' + said + '\n')) << "on standard error: " << played.output.toStdString();
        EXPECT_FALSE(PlimFileIO::readFile(home.settings()).value_or(QByteArray()).contains("com.korvahn.check"));
        EXPECT_TRUE(home.copiesLeft().isEmpty()) << home.copiesLeft().join(u' ').toStdString();
    }
}

// A killed run leaves its copy; the next run that makes one removes it, and only it: a
// folder that proves nothing and one of another user stay.
TEST(PlimLockOfAnotherUser, ACopyAKilledRunLeftIsRemovedByTheNext)
{
    if (const auto reason = OtherUser::unavailable())
        GTEST_SKIP() << reason->toStdString();
    OtherHome home;
    ASSERT_TRUE(home.make());
    HeldByRoot held;
    ASSERT_TRUE(held.hold(home.settings()));
    const QStringList planted { QStringLiteral("Korvahn-settings-ofroot"), QStringLiteral("Korvahn-settings-unproven") };
    for (const QString& name : planted) {
        const QString folder = home.temporary() + QLatin1Char('/') + name;
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(PlimFileIO::writeFileAtomically(folder + QStringLiteral("/Tavrel.conf"), "[General]\na=1\n"));
    }
    ASSERT_TRUE(OtherUser::give(home.temporary() + QStringLiteral("/Korvahn-settings-unproven")));
    ASSERT_TRUE(PlimFileIO::writeFileAtomically(home.temporary() + QStringLiteral("/Korvahn-settings-ofroot/owner.lock"),
                                                LeftLocks::lines(LeftLocks::pidOfAnEndedProcess(), "Tavrel")));

    const OtherUser::Played killed = OtherUser::play(QStringLiteral("edit-settings-and-die"), home.environmentWithCopies(false));
    EXPECT_EQ(killed.status, std::nullopt) << killed.output.toStdString();
    const QStringList left = home.copiesIn(home.temporary());
    ASSERT_EQ(left.size(), planted.size() + 1) << left.join(u' ').toStdString();

    const OtherUser::Played next = OtherUser::play(QStringLiteral("edit-settings-and-quit"), home.environmentWithCopies(false));
    EXPECT_EQ(next.status, std::optional<int>(0)) << next.output.toStdString();
    EXPECT_EQ(home.copiesIn(home.temporary()), planted);
}

struct Judged {
    qint64 pid;
    const char* program;
    bool gone;
};

// Has the other user judge the holders `cases` name, seeing the processes of other users as
// `processes` says, and checks each verdict.
void judgeAsOtherUser(const QList<Judged>& cases, OtherUser::Processes processes = OtherUser::Processes::shown)
{
    QStringList lines;
    for (const Judged& c : cases)
        lines << QStringLiteral("%1 %2").arg(c.pid).arg(QString::fromLatin1(c.program));
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("TAVREL_TEST_HOLDERS"), lines.join(u'\n'));
    const OtherUser::Played played = OtherUser::play(QStringLiteral("judge-holders"), environment, 60000, processes);
    if (played.status == std::optional<int>(OtherUser::cannotHideProcesses))
        GTEST_SKIP() << "no /proc of its own can be mounted for the other user here: " << played.output.toStdString();
    ASSERT_EQ(played.status, std::optional<int>(0)) << played.output.toStdString();
    const QList<QByteArray> said = played.output.split('\n');
    for (qsizetype index = 0; index < lines.size(); ++index) {
        const QByteArray judged = (lines[index] + (cases[index].gone ? QStringLiteral(": gone") : QStringLiteral(": held"))).toUtf8();
        EXPECT_TRUE(said.contains(judged)) << judged.toStdString() << " in:\n" << played.output.toStdString();
    }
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

    judgeAsOtherUser({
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
    });
}

// A running tavrel-cli of root holds its lock however it was started: through its link
// "tavrel" as "./tavrel" from the link's folder or as a bare name found through a PATH
// (which lead to a binary only from root's folder or through root's PATH), through a link
// in a folder this user cannot enter, or with a megabyte of arguments; and with its binary
// renamed since. Where the path it was started by can be followed, it still tells another
// program.
TEST(PlimLockOfAnotherUser, ARunningHolderOfAnotherUserIsHeldHoweverItWasStarted)
{
    if (const auto reason = OtherUser::unavailable())
        GTEST_SKIP() << reason->toStdString();
    using LeftLocks::StartedBy;
    const QString cli = QStringLiteral("tavrel-cli");
    const QString link = QStringLiteral("tavrel");
    const LeftLocks::RunningProgram relative(cli, link, StartedBy::relativePath);
    const LeftLocks::RunningProgram bare(cli, link, StartedBy::nameInPath);
    const LeftLocks::RunningProgram hidden(cli, link, StartedBy::hiddenLink);
    const LeftLocks::RunningProgram longLine(cli, link, StartedBy::longCommandLine);
    LeftLocks::RunningProgram renamed(cli);
    for (const qint64 pid : { relative.pid(), bare.pid(), hidden.pid(), longLine.pid(), renamed.pid() })
        ASSERT_NE(pid, 0);
    ASSERT_TRUE(renamed.renameBinary());

    judgeAsOtherUser({
        { relative.pid(), "tavrel-cli", false },
        { bare.pid(), "tavrel-cli", false },
        { hidden.pid(), "tavrel-cli", false },
        { longLine.pid(), "tavrel-cli", false },
        { longLine.pid(), "Tavrel", true },
        { renamed.pid(), "tavrel-cli", false },
    });
}

// Where /proc hides the processes of other users (hidepid), another user's process that
// runs cannot be told from one that has ended by its folder there: it is the holder, and
// only a process that does not exist is gone.
TEST(PlimLockOfAnotherUser, AHolderHiddenFromThisUserIsHeld)
{
    if (const auto reason = OtherUser::unavailable())
        GTEST_SKIP() << reason->toStdString();
    const LeftLocks::RunningProgram window(QStringLiteral("Tavrel"));
    const LeftLocks::RunningProgram sleep(QStringLiteral("sleep"));
    ASSERT_NE(window.pid(), 0);
    ASSERT_NE(sleep.pid(), 0);
    judgeAsOtherUser(
        {
            { window.pid(), "Tavrel", false },
            { sleep.pid(), "Tavrel", false },
            { LeftLocks::pidOfAnEndedProcess(), "Tavrel", true },
        },
        OtherUser::Processes::hidden);
}

} // namespace
