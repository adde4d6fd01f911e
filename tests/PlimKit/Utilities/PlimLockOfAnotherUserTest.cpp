// A settings lock another user left in this user's config folder (a killed "sudo Tavrel":
// owned by root, naming a process that is gone) can be neither opened nor removed by this
// user, and QSettings waits for such a lock without end at every write. It is set aside and the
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
#include <QProcess>
#include <QSettings>
#include <QThread>

#include <csignal>
#include <fcntl.h>
#include <iostream>
#include <memory>
#include <pthread.h>
#include <sys/file.h>
#include <sys/prctl.h>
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

// Takes the name "Tavrel" and ends its first thread while another runs on until its standard
// input ends: a running program whose process shows the state of one that has ended.
const OtherUser::Role loseFirstThread("lose-first-thread", [] {
    ::prctl(PR_SET_NAME, "Tavrel");
    std::thread([] {
        char byte = 0;
        while (::read(STDIN_FILENO, &byte, 1) > 0) {
        }
        ::_exit(0);
    }).detach();
    ::pthread_exit(nullptr);
    return 1;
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

// Reads the language of the settings, and quits as the application does.
const OtherUser::Role readAndQuit("read-settings-and-quit", [] {
    std::cout << "language: " << PlimPaths::userDefaults()->value(QStringLiteral("com.korvahn.preferredLanguage")).toString().toStdString() << std::endl;
    std::cout << "unsaved: " << PlimPaths::unsavedUserDefaults().join(u',').toStdString() << std::endl;
    std::cout << "saved: " << PlimPaths::saveHeldUserDefaults(QStringLiteral("Tavrel"), QDeadlineTimer(2000)) << std::endl;
    printSettingsWarnings();
    return 0;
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
    QProcessEnvironment environmentWithCopies(bool runtimeFolder) const { return environmentWith(runtimeFolder ? runtime() : QString(), temporary()); }

    // With `runtimeFolder` as XDG_RUNTIME_DIR and `temporaryFolder` as TMPDIR.
    QProcessEnvironment environmentWith(const QString& runtimeFolder, const QString& temporaryFolder) const
    {
        QProcessEnvironment environment = this->environment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeFolder);
        environment.insert(QStringLiteral("TMPDIR"), temporaryFolder);
        environment.insert(QStringLiteral("TAVREL_TEST_SIGNALS"), signalFolder());
        return environment;
    }

    QStringList copiesIn(const QString& folder) const
    {
        return QDir(folder).entryList({ QStringLiteral("Korvahn-settings-*") }, QDir::AllEntries | QDir::Hidden);
    }
    // The private copies of settings in the runtime and the temporary folder.
    QStringList copiesLeft() const { return copiesIn(runtime()) + copiesIn(temporary()) + copiesIn(folder()); }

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

        // QSettings alone waits for such a lock for good: the play's deadline tells a wait
        // from the moment this takes.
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

    // The holder holds until the end of this test: a write that waited for it would not end
    // before the play's deadline.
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
// error name the keys and the holder, nothing reaches the file, and no copy stays, wherever
// it was made: in the runtime folder, the temporary folder, the settings' own folder when no
// other takes one, and none at all when that one cannot either (the changes then kept in
// memory). No write waits for the holder: it holds until the end of this test.
TEST(PlimLockOfAnotherUser, ChangesStillHeldAtTheQuitAreSaidAndNoCopyStays)
{
    if (const auto reason = OtherUser::unavailable())
        GTEST_SKIP() << reason->toStdString();
    enum class Where { runtime, temporary, settingsFolder, nowhere };
    const std::pair<Where, const char*> cases[] = {
        { Where::runtime, "copies in the runtime folder" },
        { Where::temporary, "copies in the temporary folder" },
        { Where::settingsFolder, "the runtime folder not writable, the temporary folder missing: copies in the settings' folder" },
        { Where::nowhere, "no folder writable: the changes kept in memory" },
    };
    for (const auto& [where, what] : cases) {
        SCOPED_TRACE(what);
        OtherHome home;
        ASSERT_TRUE(home.make());
        ASSERT_TRUE(PlimFileIO::writeFileAtomically(home.settings(), "[General]\ncom.korvahn.gone=x\n"));
        ASSERT_TRUE(OtherUser::give(home.settings()));
        QProcessEnvironment environment = home.environmentWithCopies(where == Where::runtime);
        if (where == Where::settingsFolder || where == Where::nowhere) {
            ASSERT_TRUE(QFile::setPermissions(home.runtime(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
            environment = home.environmentWith(home.runtime(), home.root + QStringLiteral("/missing"));
        }
        if (where == Where::nowhere) {
            ASSERT_EQ(::chown(QFile::encodeName(home.folder()).constData(), 0, 0), 0);
        }
        HeldByRoot held;
        ASSERT_TRUE(held.hold(home.settings()));

        const OtherUser::Played played = OtherUser::play(QStringLiteral("edit-settings-and-quit"), environment);
        EXPECT_EQ(played.status, std::optional<int>(0)) << played.output.toStdString();
        EXPECT_TRUE(played.output.contains("unsaved: com.korvahn.check,com.korvahn.gone\n")) << played.output.toStdString();
        const QByteArray said = QStringLiteral("%1 is held by %2: settings changed while it was held were not saved: com.korvahn.check, com.korvahn.gone")
                                    .arg(held.lock, held.holder())
                                    .toUtf8();
        EXPECT_TRUE(played.output.contains("\nwarning: " + said + '\n')) << "in the log: " << played.output.toStdString();
        EXPECT_TRUE(played.output.contains('\n' + said + '\n')) << "on standard error: " << played.output.toStdString();
        EXPECT_EQ(played.output.contains("kept in memory and saved once it is free"), where == Where::nowhere) << played.output.toStdString();
        EXPECT_FALSE(PlimFileIO::readFile(home.settings()).value_or(QByteArray()).contains("com.korvahn.check"));
        EXPECT_TRUE(home.copiesLeft().isEmpty()) << home.copiesLeft().join(u' ').toStdString();
    }
}

// A damaged settings file (its text ends in NULs) met while another user's program holds the
// lock stays where it is until the lock is free: the run reads its whole lines, and nothing
// of it is counted as this run's unsaved changes. The next start, the lock free, sets it aside
// and writes them all into the new file.
TEST(PlimLockOfAnotherUser, ADamagedSettingsFileMetBesideAnotherUsersLockLosesNothing)
{
    if (const auto reason = OtherUser::unavailable())
        GTEST_SKIP() << reason->toStdString();
    OtherHome home;
    ASSERT_TRUE(home.make());
    QByteArray text = "[General]\ncom.korvahn.preferredLanguage=tr\n";
    for (int key = 1; key <= 40; ++key)
        text += QStringLiteral("com.korvahn.key%1=value %1\n").arg(key).toUtf8();
    const QByteArray damaged = text + QByteArray(4096, '\0');
    ASSERT_TRUE(PlimFileIO::writeFileAtomically(home.settings(), damaged));
    ASSERT_TRUE(OtherUser::give(home.settings()));
    HeldByRoot held;
    ASSERT_TRUE(held.hold(home.settings()));

    const OtherUser::Played first = OtherUser::play(QStringLiteral("read-settings-and-quit"), home.environmentWithCopies(true));
    EXPECT_EQ(first.status, std::optional<int>(0)) << first.output.toStdString();
    EXPECT_TRUE(first.output.contains("language: tr\nunsaved: \nsaved: 1\n")) << first.output.toStdString();
    EXPECT_EQ(PlimFileIO::readFile(home.settings()).value_or(QByteArray()), damaged) << "the damaged file stays while the lock is held";
    EXPECT_TRUE(home.copies().isEmpty()) << home.copies().join(u' ').toStdString();

    held.free();
    const OtherUser::Played next = OtherUser::play(QStringLiteral("read-settings-and-quit"), home.environmentWithCopies(true));
    EXPECT_EQ(next.status, std::optional<int>(0)) << next.output.toStdString();
    EXPECT_TRUE(next.output.contains("language: tr\nunsaved: \nsaved: 1\n")) << next.output.toStdString();
    const QStringList copies = home.copies();
    ASSERT_EQ(copies.size(), 1) << copies.join(u' ').toStdString();
    EXPECT_EQ(PlimFileIO::readFile(home.folder() + QLatin1Char('/') + copies[0]).value_or(QByteArray()), damaged);
    const QSettings saved(home.settings(), QSettings::IniFormat);
    EXPECT_EQ(saved.allKeys().size(), 41);
    EXPECT_EQ(saved.value(QStringLiteral("com.korvahn.key40")).toString(), QStringLiteral("value 40"));
    EXPECT_TRUE(home.copiesLeft().isEmpty()) << home.copiesLeft().join(u' ').toStdString();
}

// A killed run leaves its copy. A later run takes its changes in: beside the lock still
// held, it keeps them as not saved and says so at its quit, and the copy stays; once the lock
// is free, the next run writes them (merged: the key it removed goes) and the copy goes. A
// folder that proves nothing and one of another user stay.
TEST(PlimLockOfAnotherUser, ChangesAKilledRunLeftAreSavedByALaterRun)
{
    if (const auto reason = OtherUser::unavailable())
        GTEST_SKIP() << reason->toStdString();
    OtherHome home;
    ASSERT_TRUE(home.make());
    ASSERT_TRUE(PlimFileIO::writeFileAtomically(home.settings(), "[General]\ncom.korvahn.gone=x\ncom.korvahn.keep=1\n"));
    ASSERT_TRUE(OtherUser::give(home.settings()));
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

    const OtherUser::Played beside = OtherUser::play(QStringLiteral("read-settings-and-quit"), home.environmentWithCopies(false));
    EXPECT_EQ(beside.status, std::optional<int>(0)) << beside.output.toStdString();
    EXPECT_TRUE(beside.output.contains("unsaved: com.korvahn.check,com.korvahn.gone\n")) << beside.output.toStdString();
    EXPECT_TRUE(beside.output.contains("saved: 0\n")) << beside.output.toStdString();
    EXPECT_TRUE(beside.output.contains("settings changed while it was held were not saved: com.korvahn.check, com.korvahn.gone\n"))
        << beside.output.toStdString();
    EXPECT_EQ(home.copiesIn(home.temporary()), left) << "the killed run's copy stays until its changes are written";
    EXPECT_FALSE(PlimFileIO::readFile(home.settings()).value_or(QByteArray()).contains("com.korvahn.check"));

    held.free();
    const OtherUser::Played next = OtherUser::play(QStringLiteral("read-settings-and-quit"), home.environmentWithCopies(false));
    EXPECT_EQ(next.status, std::optional<int>(0)) << next.output.toStdString();
    EXPECT_TRUE(next.output.contains("unsaved: \nsaved: 1\n")) << next.output.toStdString();
    const QSettings saved(home.settings(), QSettings::IniFormat);
    EXPECT_EQ(saved.value(QStringLiteral("com.korvahn.check")).toString(), QStringLiteral("written"));
    EXPECT_FALSE(saved.contains(QStringLiteral("com.korvahn.gone")));
    EXPECT_EQ(saved.value(QStringLiteral("com.korvahn.keep")).toString(), QStringLiteral("1"));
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

// A process that has ended but that its parent has yet to collect (a zombie) answers kill()
// and keeps its name for as long as its parent lives: it holds no lock and runs nothing. A
// program whose first thread ended while another runs shows that state too, and still runs.
TEST(PlimLockOfAnotherUser, AHolderThatHasEndedIsGoneThoughItsParentHasYetToCollectIt)
{
    if (const auto reason = OtherUser::unavailable())
        GTEST_SKIP() << reason->toStdString();
    const LeftLocks::Zombie zombie("Tavrel");
    ASSERT_NE(zombie.pid(), 0);
    QProcess running;
    OtherUser::startRoleAsThisUser(running, QStringLiteral("lose-first-thread"), {});
    ASSERT_TRUE(running.waitForStarted(30000));
    const std::shared_ptr<void> stop(nullptr, [&](void*) {
        running.closeWriteChannel();
        if (!running.waitForFinished(30000))
            running.kill();
    });
    const QString stat = QStringLiteral("/proc/%1/stat").arg(running.processId());
    const QDeadlineTimer deadline(60000);
    while (!PlimFileIO::readFile(stat).value_or(QByteArray()).startsWith(QByteArray::number(running.processId()) + " (Tavrel) Z ")) {
        ASSERT_FALSE(deadline.hasExpired()) << PlimFileIO::readFile(stat).value_or(QByteArray()).toStdString();
        QThread::msleep(10);
    }
    judgeAsOtherUser({
        { zombie.pid(), "Tavrel", true },
        { running.processId(), "Tavrel", false },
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
