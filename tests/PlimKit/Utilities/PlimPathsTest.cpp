// The user defaults go through QSettings, which opens its file the blocking way, reads it
// whole and waits for its lock file without end: whatever stands there that would hold it
// (a FIFO, a folder, a file of megabytes, a lock file that is no lock) is set aside with one
// warning, and fresh defaults are written and read back at once.
#include "LeftLocks.h"
#include "NonRegularFiles.h"
#include "OtherUser.h"
#include "PlimAppLogger.h"
#include "PlimFileIO.h"
#include "PlimPaths.h"
#include "TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRect>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// XDG_CONFIG_HOME in a fresh folder while it lives.
struct ConfigHome {
    QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    QString root = TestEnvironment::makeTempDirectory(QStringLiteral("config"));

    ConfigHome() { qputenv("XDG_CONFIG_HOME", QFile::encodeName(root)); }
    ~ConfigHome() { qputenv("XDG_CONFIG_HOME", saved); }
    QString folder() const { return root + QStringLiteral("/Korvahn"); }
};

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(63);
    for (char& byte : bytes)
        byte = char(generator.bounded(256));
    return bytes;
}

QStringList copiesOf(const QString& folder, const QString& name)
{
    return QDir(folder).entryList({ name + QStringLiteral(".corrupt-*") }, QDir::AllEntries | QDir::System | QDir::Hidden);
}

// XDG_RUNTIME_DIR (private) and TMPDIR in fresh folders while it lives: where private
// copies of the settings go.
struct CopyFolders {
    QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    QByteArray savedTemporary = qgetenv("TMPDIR");
    QString runtime = TestEnvironment::makeTempDirectory(QStringLiteral("runtime"));
    QString temporary = TestEnvironment::makeTempDirectory(QStringLiteral("tmp"));

    CopyFolders()
    {
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
        qputenv("TMPDIR", QFile::encodeName(temporary));
    }
    ~CopyFolders()
    {
        qputenv("XDG_RUNTIME_DIR", savedRuntime);
        qputenv("TMPDIR", savedTemporary);
    }
    QStringList copies() const
    {
        QStringList all;
        for (const QString& folder : { runtime, temporary }) {
            for (const QString& name : QDir(folder).entryList({ QStringLiteral("Korvahn-settings-*") }, QDir::AllEntries | QDir::Hidden))
                all << folder + QLatin1Char('/') + name;
        }
        return all;
    }
};

// The settings' lock held by another program of this user that runs (as QLockFile names its
// holder: a running "sleep") until free().
struct RunningHolder {
    QProcess sleeper;
    QString lock;

    bool hold(const QString& settings)
    {
        sleeper.start(QStringLiteral("/bin/sleep"), { QStringLiteral("600") });
        lock = settings + QStringLiteral(".lock");
        return sleeper.waitForStarted(30000) && writeFile(lock, LeftLocks::lines(sleeper.processId(), "sleep"));
    }
    void free()
    {
        if (sleeper.state() != QProcess::NotRunning) {
            sleeper.kill();
            sleeper.waitForFinished(30000);
        }
        QFile::remove(lock);
    }
    ~RunningHolder() { free(); }
};

// The file's keys and values as QSettings reads them.
QVariantMap settingsIn(const QString& path)
{
    const QSettings settings(path, QSettings::IniFormat);
    QVariantMap values;
    for (const QString& key : settings.allKeys())
        values.insert(key, settings.value(key));
    return values;
}

QList<PlimLogEntry> settingsWarnings(const QString& appName)
{
    QList<PlimLogEntry> warnings;
    for (const PlimLogEntry& entry : PlimAppLogger::shared(appName).recentEntries(50, PlimLogLevel::warn)) {
        if (entry.category == QStringLiteral("settings"))
            warnings << entry;
    }
    return warnings;
}

TEST(PlimUserDefaults, WhatSettingsWouldWaitOnIsSetAsideAndFreshDefaultsAreUsed)
{
    struct Case {
        const char* what;
        const char* suffix; // after the application's name
        std::function<bool(const QString&)> make;
    };
    const QList<Case> cases {
        { "the settings as a FIFO", ".conf", [](const QString& path) { return NonRegularFiles::make(NonRegularFiles::Kind::fifo, path); } },
        { "the settings as a folder", ".conf", [](const QString& path) { return NonRegularFiles::make(NonRegularFiles::Kind::folder, path); } },
        { "the settings as a 2 MB file", ".conf",
          [](const QString& path) { return writeFile(path, "[General]\n" + QByteArray("filler=0123456789abcdef\n").repeated(90000)); } },
        { "the settings' lock as a 64 MB file", ".conf.lock",
          [](const QString& path) {
              QFile file(path);
              return file.open(QIODevice::WriteOnly) && file.resize(qint64(64) << 20);
          } },
        { "the settings' lock holding no process id", ".conf.lock", [](const QString& path) { return writeFile(path, "garbage\n"); } },
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ConfigHome home;
        const QString app = QStringLiteral("Settings Check %1").arg(++number);
        const QString settings = home.folder() + QLatin1Char('/') + app + QStringLiteral(".conf");
        ASSERT_TRUE(QDir().mkpath(home.folder()));
        ASSERT_TRUE(c.make(home.folder() + QLatin1Char('/') + app + QLatin1String(c.suffix)));

        QSettings::Status status = QSettings::AccessError;
        QVariant readBack;
        // QSettings takes a lock file with no process id for a stale one after 30 s: 20 s
        // tells a wait from the moment this takes.
        EXPECT_TRUE(NonRegularFiles::returnsWithin(
            [&] {
                {
                    const auto defaults = PlimPaths::userDefaults(app);
                    defaults->setValue(QStringLiteral("com.korvahn.check"), QStringLiteral("kept"));
                    defaults->sync();
                    status = defaults->status();
                }
                readBack = PlimPaths::userDefaults(app)->value(QStringLiteral("com.korvahn.check"));
            },
            home.folder(), std::chrono::seconds(20)))
            << "the defaults waited on what stood there";
        EXPECT_EQ(status, QSettings::NoError);
        EXPECT_EQ(readBack.toString(), QStringLiteral("kept"));
        EXPECT_TRUE(QFileInfo(settings).isFile());

        const QStringList copies = QDir(home.folder()).entryList({ app + QLatin1String(c.suffix) + QStringLiteral(".corrupt-*") },
                                                                QDir::AllEntries | QDir::System | QDir::Hidden);
        EXPECT_EQ(copies.size(), 1) << QDir(home.folder()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden).join(u' ').toStdString();
        const QList<PlimLogEntry> warnings = settingsWarnings(app);
        EXPECT_EQ(warnings.size(), 1);
        if (copies.size() == 1 && warnings.size() == 1) {
            EXPECT_TRUE(warnings[0].message.contains(copies[0])) << warnings[0].message.toStdString();
        }
    }
}

TEST(PlimUserDefaults, SettingsAndLocksThatCanBeThemStay)
{
    const ConfigHome home;
    ASSERT_TRUE(QDir().mkpath(home.folder()));
    // Settings kept elsewhere and linked in (a dotfiles folder), a lock held by a writer.
    const QString kept = home.root + QStringLiteral("/dotfiles-Tavrel.conf");
    ASSERT_TRUE(writeFile(kept, "[General]\ncom.korvahn.check=linked\n"));
    const QString settings = home.folder() + QStringLiteral("/Tavrel.conf");
    ASSERT_TRUE(QFile::link(kept, settings));
    QLockFile writer(settings + QStringLiteral(".lock"));
    ASSERT_TRUE(writer.tryLock(0));
    struct stat held {};
    ASSERT_EQ(::stat(QFile::encodeName(settings + QStringLiteral(".lock")).constData(), &held), 0);

    EXPECT_EQ(PlimPaths::userDefaults()->value(QStringLiteral("com.korvahn.check")).toString(), QStringLiteral("linked"));
    EXPECT_TRUE(QFileInfo(settings).isSymLink());
    struct stat after {};
    ASSERT_EQ(::stat(QFile::encodeName(settings + QStringLiteral(".lock")).constData(), &after), 0);
    EXPECT_EQ(after.st_ino, held.st_ino);
    EXPECT_TRUE(QDir(home.folder()).entryList({ QStringLiteral("*.corrupt-*") }, QDir::AllEntries | QDir::System | QDir::Hidden).isEmpty());
    EXPECT_TRUE(settingsWarnings(QStringLiteral("Tavrel")).isEmpty());
}

// Settings of junk would be read as keys of junk and written back so, the user's bytes
// lost: bytes no settings file holds go aside whole; a real file with a few odd lines stays
// byte for byte, and its keys are read.
TEST(PlimUserDefaults, SettingsOfJunkAreSetAsideWholeAndRealOnesKept)
{
    struct Case {
        const char* what;
        QByteArray content;
        bool setAside;
        const char* readAfter; // com.korvahn.check read from what is used then
    };
    const QList<Case> cases {
        { "500,000 random bytes", randomBytes(500000), true, "" },
        { "a NUL among real lines", QByteArray("[General]\ncom.korvahn.check=kept\n") + '\0' + "com.korvahn.more=1\n", true, "kept" },
        { "text that is not UTF-8", "[General]\ncom.korvahn.check=caf\xE9\n", true, "" },
        { "text with no key=value line", "some words\n[General]\n; and a comment\n", true, "" },
        { "a real file with odd lines",
          "[General]\ncom.korvahn.check=kept\na line with no equals sign\ncom.korvahn.name=caf\xC3\xA9\n=no key\n# a comment\n"
          "[a section left open\n",
          false, "kept" },
        { "an empty file", "", false, "" },
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ConfigHome home;
        const QString app = QStringLiteral("Junk Check %1").arg(++number);
        const QString settings = home.folder() + QLatin1Char('/') + app + QStringLiteral(".conf");
        ASSERT_TRUE(QDir().mkpath(home.folder()));
        ASSERT_TRUE(writeFile(settings, c.content));

        const QString read = PlimPaths::userDefaults(app)->value(QStringLiteral("com.korvahn.check")).toString();
        const QStringList copies = copiesOf(home.folder(), app + QStringLiteral(".conf"));
        EXPECT_EQ(read, QString::fromLatin1(c.readAfter));
        if (c.setAside) {
            ASSERT_EQ(copies.size(), 1);
            EXPECT_EQ(PlimFileIO::readFile(home.folder() + QLatin1Char('/') + copies[0]).value_or(QByteArray()), c.content) << "set aside whole";
            const QList<PlimLogEntry> warnings = settingsWarnings(app);
            ASSERT_EQ(warnings.size(), 1);
            EXPECT_TRUE(warnings[0].message.contains(copies[0])) << warnings[0].message.toStdString();
        } else {
            EXPECT_TRUE(copies.isEmpty()) << copies.join(u' ').toStdString();
            EXPECT_EQ(PlimFileIO::readFile(settings).value_or(QByteArray()), c.content) << "kept byte for byte";
            EXPECT_TRUE(settingsWarnings(app).isEmpty());
            if (!c.content.isEmpty()) {
                EXPECT_EQ(PlimPaths::userDefaults(app)->value(QStringLiteral("com.korvahn.name")).toString(), QStringLiteral("caf\u00E9"));
            }
        }
    }
}

// The window's frame is written at the quit, long after the start: settings found unfit
// then are set aside, and every preference this run used is written to the fresh file with
// the frame, not the frame alone.
TEST(PlimUserDefaults, SettingsFoundUnfitLaterKeepEveryPreference)
{
    struct Case {
        const char* what;
        std::function<bool(const QString&)> spoil;
    };
    const QList<Case> cases {
        { "random bytes", [](const QString& path) { return writeFile(path, randomBytes(500000)); } },
        { "a FIFO",
          [](const QString& path) { return QFile::remove(path) && NonRegularFiles::make(NonRegularFiles::Kind::fifo, path); } },
        { "a 2 MB file", [](const QString& path) { return writeFile(path, "[General]\n" + QByteArray("filler=0123456789abcdef\n").repeated(90000)); } },
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ConfigHome home;
        const QString app = QStringLiteral("Later Check %1").arg(++number);
        const QString settings = home.folder() + QLatin1Char('/') + app + QStringLiteral(".conf");
        ASSERT_TRUE(QDir().mkpath(home.folder()));
        ASSERT_TRUE(writeFile(settings, "[General]\ncom.korvahn.language=tr\ncom.korvahn.size=7\n"));
        EXPECT_EQ(PlimPaths::userDefaults(app)->value(QStringLiteral("com.korvahn.language")).toString(), QStringLiteral("tr"));
        // Changed by this run, then spoilt by another program.
        PlimPaths::userDefaults(app)->setValue(QStringLiteral("com.korvahn.chosen"), QStringLiteral("yes"));
        ASSERT_TRUE(c.spoil(settings));

        {
            const auto defaults = PlimPaths::userDefaults(app);
            defaults->setValue(QStringLiteral("com.korvahn.frame"), QStringLiteral("10 20 800 600"));
            defaults->sync();
            EXPECT_EQ(defaults->status(), QSettings::NoError);
        }
        EXPECT_EQ(copiesOf(home.folder(), app + QStringLiteral(".conf")).size(), 1);
        QSettings written(settings, QSettings::IniFormat);
        EXPECT_EQ(written.value(QStringLiteral("com.korvahn.frame")).toString(), QStringLiteral("10 20 800 600"));
        EXPECT_EQ(written.value(QStringLiteral("com.korvahn.language")).toString(), QStringLiteral("tr"));
        EXPECT_EQ(written.value(QStringLiteral("com.korvahn.size")).toInt(), 7);
        EXPECT_EQ(written.value(QStringLiteral("com.korvahn.chosen")).toString(), QStringLiteral("yes"));
    }
}

// A power cut leaves NULs after the text, a program may write a NUL or a Latin-1 byte into a
// value: the file goes aside whole, and every line of it that is whole text (a file
// QSettings wrote, so its quoting and escapes) is read into the new settings.
TEST(PlimUserDefaults, ADamagedSettingsFileKeepsItsWholeLines)
{
    const QString damagedLine = QStringLiteral("com.korvahn.damaged=spoilt");
    struct Case {
        const char* what;
        std::function<QByteArray(QByteArray)> damage;
        QStringList lost;
    };
    const QList<Case> cases {
        { "4 KB of NULs after the text", [](QByteArray text) { return text + QByteArray(4096, '\0'); }, {} },
        { "a NUL in a value",
          [&](QByteArray text) { return text.replace(damagedLine.toUtf8(), QByteArray("com.korvahn.damaged=spo") + '\0' + "ilt"); },
          { QStringLiteral("com.korvahn.damaged") } },
        { "a Latin-1 value",
          [&](QByteArray text) { return text.replace(damagedLine.toUtf8(), QByteArray("com.korvahn.damaged=caf\xE9")); },
          { QStringLiteral("com.korvahn.damaged") } },
        { "a NUL in a section's header",
          [](QByteArray text) { return text.replace("[Window]", QByteArray("[Win") + '\0' + "dow]"); },
          { QStringLiteral("Window/frame"), QStringLiteral("Window/state") } },
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ConfigHome home;
        const QString app = QStringLiteral("Damage Check %1").arg(++number);
        const QString settings = home.folder() + QLatin1Char('/') + app + QStringLiteral(".conf");
        ASSERT_TRUE(QDir().mkpath(home.folder()));
        {
            QSettings written(settings, QSettings::IniFormat);
            written.setValue(QStringLiteral("com.korvahn.preferredLanguage"), QStringLiteral("tr"));
            written.setValue(QStringLiteral("com.korvahn.damaged"), QStringLiteral("spoilt"));
            written.setValue(QStringLiteral("com.korvahn.quoted"), QStringLiteral(" a;b, \"c\" = \\d\ne\tf "));
            written.setValue(QStringLiteral("com.korvahn.list"), QStringList { QStringLiteral("x"), QStringLiteral("y, z") });
            written.setValue(QStringLiteral("com.korvahn.count"), 7);
            written.setValue(QStringLiteral("com.korvahn.bytes"), QByteArray("\x01\x02\xFF=;"));
            written.setValue(QStringLiteral("com.korvahn.name"), QStringLiteral("\u00E7a\u011F \u65E5\u672C"));
            written.setValue(QStringLiteral("key with spaces/and=signs"), QStringLiteral("[not a section]"));
            written.setValue(QStringLiteral("Window/frame"), QRect(10, 20, 800, 600));
            written.setValue(QStringLiteral("Window/state"), QStringLiteral("maximized"));
            written.sync();
            ASSERT_EQ(written.status(), QSettings::NoError);
        }
        const QVariantMap before = settingsIn(settings);
        const QByteArray text = PlimFileIO::readFile(settings).value_or(QByteArray());
        ASSERT_TRUE(text.contains(damagedLine.toUtf8())) << text.toStdString();
        const QByteArray damaged = c.damage(text);
        ASSERT_NE(damaged, text);
        ASSERT_TRUE(writeFile(settings, damaged));

        EXPECT_EQ(PlimPaths::userDefaults(app)->value(QStringLiteral("com.korvahn.preferredLanguage")).toString(), QStringLiteral("tr"));
        const QStringList copies = copiesOf(home.folder(), app + QStringLiteral(".conf"));
        ASSERT_EQ(copies.size(), 1);
        EXPECT_EQ(PlimFileIO::readFile(home.folder() + QLatin1Char('/') + copies[0]).value_or(QByteArray()), damaged) << "set aside whole";

        QVariantMap expected = before;
        for (const QString& key : c.lost)
            expected.remove(key);
        const QVariantMap kept = settingsIn(settings);
        EXPECT_EQ(kept.keys(), expected.keys());
        for (auto entry = expected.cbegin(); entry != expected.cend(); ++entry)
            EXPECT_EQ(kept.value(entry.key()), entry.value()) << entry.key().toStdString();
        EXPECT_TRUE(QDir(home.folder()).entryList({ QStringLiteral("*.whole-*") }, QDir::AllEntries | QDir::Hidden).isEmpty());
    }
}

// The settings of `app` in a fresh config folder, whose lock another program of this user
// holds, and fresh folders for private copies.
class PlimUserDefaultsBesideAHolder : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(home.folder()));
        ASSERT_TRUE(holder.hold(settings));
    }

    const ConfigHome home;
    const CopyFolders folders;
    const QString app = QStringLiteral("Held Check");
    const QString settings = home.folder() + QLatin1Char('/') + app + QStringLiteral(".conf");
    RunningHolder holder;
};

// While another program of the user keeps the settings' lock, changes go to a private copy
// (read back from it); once the lock is free the next use writes exactly the keys this run
// changed into the file, beside what the holder wrote there, and the copy goes.
TEST_F(PlimUserDefaultsBesideAHolder, ChangesAreSavedOnceTheLockIsFree)
{
    ASSERT_TRUE(writeFile(settings, "[General]\ncom.korvahn.gone=x\ncom.korvahn.keep=theirs\ncom.korvahn.mine=old\n"));
    const QByteArray before = PlimFileIO::readFile(settings).value_or(QByteArray());

    {
        const auto defaults = PlimPaths::userDefaults(app);
        defaults->setValue(QStringLiteral("com.korvahn.mine"), QStringLiteral("new"));
        defaults->remove(QStringLiteral("com.korvahn.gone"));
        defaults->setValue(QStringLiteral("Group/added"), 1);
    }
    const QStringList changed { QStringLiteral("Group/added"), QStringLiteral("com.korvahn.gone"), QStringLiteral("com.korvahn.mine") };
    EXPECT_EQ(PlimPaths::unsavedUserDefaults(app), changed);
    EXPECT_EQ(PlimPaths::userDefaults(app)->value(QStringLiteral("com.korvahn.mine")).toString(), QStringLiteral("new"));
    EXPECT_EQ(PlimFileIO::readFile(settings).value_or(QByteArray()), before) << "nothing written under the holder";
    EXPECT_EQ(folders.copies().size(), 1) << folders.copies().join(u' ').toStdString();

    // The holder writes the file as it wants, then gives the lock up.
    ASSERT_TRUE(writeFile(settings, "[General]\ncom.korvahn.gone=x\ncom.korvahn.keep=changed\ncom.korvahn.mine=old\ncom.korvahn.theirs=new\n"));
    holder.free();

    EXPECT_EQ(PlimPaths::userDefaults(app)->value(QStringLiteral("com.korvahn.keep")).toString(), QStringLiteral("changed"));
    EXPECT_TRUE(PlimPaths::unsavedUserDefaults(app).isEmpty()) << PlimPaths::unsavedUserDefaults(app).join(u' ').toStdString();
    const QVariantMap saved = settingsIn(settings);
    EXPECT_EQ(saved.value(QStringLiteral("com.korvahn.mine")).toString(), QStringLiteral("new"));
    EXPECT_FALSE(saved.contains(QStringLiteral("com.korvahn.gone")));
    EXPECT_EQ(saved.value(QStringLiteral("Group/added")).toInt(), 1);
    EXPECT_EQ(saved.value(QStringLiteral("com.korvahn.keep")).toString(), QStringLiteral("changed")) << "the holder's keys stay";
    EXPECT_EQ(saved.value(QStringLiteral("com.korvahn.theirs")).toString(), QStringLiteral("new"));
    EXPECT_TRUE(folders.copies().isEmpty()) << folders.copies().join(u' ').toStdString();
    bool said = false;
    for (const PlimLogEntry& warning : settingsWarnings(app))
        said = said || warning.message.contains(QStringLiteral("are saved: ") + changed.join(QStringLiteral(", ")));
    EXPECT_TRUE(said);
}

// The quit waits for a held lock only until its deadline: what cannot be written is said
// (naming the keys and the holder) and stays to be saved; once the lock is free it is.
TEST_F(PlimUserDefaultsBesideAHolder, ChangesStillHeldAtTheQuitAreSaidAndSavedWhenItIsFree)
{
    PlimPaths::userDefaults(app)->setValue(QStringLiteral("com.korvahn.frame"), QStringLiteral("1 2 3 4"));

    EXPECT_FALSE(PlimPaths::saveHeldUserDefaults(app, QDeadlineTimer(300)));
    EXPECT_EQ(PlimPaths::unsavedUserDefaults(app), QStringList { QStringLiteral("com.korvahn.frame") });
    EXPECT_FALSE(QFileInfo::exists(settings));
    const QString said = QStringLiteral("is held by process %1 (sleep)").arg(holder.sleeper.processId());
    bool told = false;
    for (const PlimLogEntry& warning : settingsWarnings(app))
        told = told || (warning.message.contains(said) && warning.message.endsWith(QStringLiteral("were not saved: com.korvahn.frame")));
    EXPECT_TRUE(told);

    holder.free();
    EXPECT_TRUE(PlimPaths::saveHeldUserDefaults(app, QDeadlineTimer(30000)));
    EXPECT_TRUE(PlimPaths::unsavedUserDefaults(app).isEmpty());
    EXPECT_EQ(settingsIn(settings).value(QStringLiteral("com.korvahn.frame")).toString(), QStringLiteral("1 2 3 4"));
    EXPECT_TRUE(folders.copies().isEmpty()) << folders.copies().join(u' ').toStdString();
}

// A private copy a killed run left is removed by the next run that makes one, but only when
// its owner lock proves the run gone: a folder without one, one whose owner still runs or
// holds the lock's flock, and one of another user stay.
TEST_F(PlimUserDefaultsBesideAHolder, OnlyCopiesProvenAbandonedAreRemoved)
{
    const QByteArray program = QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8();
    const QByteArray ended = LeftLocks::lines(LeftLocks::pidOfAnEndedProcess(), program);
    const auto plant = [&](const QString& name, const std::optional<QByteArray>& owner) {
        const QString folder = folders.runtime + QStringLiteral("/Korvahn-settings-") + name;
        return QDir().mkpath(folder) && writeFile(folder + QLatin1Char('/') + app + QStringLiteral(".conf"), "[General]\na=1\n")
            && (!owner || writeFile(folder + QStringLiteral("/owner.lock"), *owner));
    };
    ASSERT_TRUE(plant(QStringLiteral("killed"), ended));
    ASSERT_TRUE(plant(QStringLiteral("unproven"), std::nullopt));
    ASSERT_TRUE(plant(QStringLiteral("running"), LeftLocks::lines(holder.sleeper.processId(), "sleep")));
    ASSERT_TRUE(plant(QStringLiteral("flocked"), ended));
    const int flocked = ::open(QFile::encodeName(folders.runtime + QStringLiteral("/Korvahn-settings-flocked/owner.lock")).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(flocked, 0);
    ASSERT_EQ(::flock(flocked, LOCK_EX | LOCK_NB), 0);
    QStringList staying { QStringLiteral("Korvahn-settings-flocked"), QStringLiteral("Korvahn-settings-running"),
                          QStringLiteral("Korvahn-settings-unproven") };
    if (!OtherUser::unavailable()) {
        ASSERT_TRUE(plant(QStringLiteral("ofanotheruser"), ended));
        ASSERT_TRUE(OtherUser::give(folders.runtime + QStringLiteral("/Korvahn-settings-ofanotheruser")));
        staying.prepend(QStringLiteral("Korvahn-settings-ofanotheruser"));
    }

    PlimPaths::userDefaults(app)->setValue(QStringLiteral("com.korvahn.check"), QStringLiteral("held"));
    QStringList left = QDir(folders.runtime).entryList({ QStringLiteral("Korvahn-settings-*") }, QDir::AllEntries | QDir::Hidden);
    ASSERT_EQ(left.size(), staying.size() + 1) << left.join(u' ').toStdString() << " (the run's own copy is one)";
    for (const QString& name : staying)
        EXPECT_TRUE(left.contains(name)) << name.toStdString();
    EXPECT_FALSE(left.contains(QStringLiteral("Korvahn-settings-killed")));
    ::close(flocked);
}

} // namespace
