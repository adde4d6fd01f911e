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
#include "PlimQuitDeadline.h"
#include "TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcessEnvironment>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRect>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <iostream>
#include <sys/file.h>
#include <sys/mount.h>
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
    // The settings file of `app`, in a folder made for it.
    QString settingsOf(const QString& app) const { return QDir().mkpath(folder()) ? folder() + QLatin1Char('/') + app + QStringLiteral(".conf") : QString(); }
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
        { "a real file whose lines end in CR alone", "[General]\rcom.korvahn.check=kept\rcom.korvahn.name=caf\xC3\xA9\r", false, "kept" },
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

// What a damaged file keeps stays in its own section: the keys under a header that is not
// whole are never kept as another section's (nor as top-level keys, over the user's own),
// and lines end as QSettings reads them, at LF, CR or CR LF.
TEST(PlimUserDefaults, ADamagedSettingsFileKeepsEveryKeyInItsOwnSection)
{
    const QByteArray secret = "\ncom.korvahn.preferredLanguage=xx\ntoken=abc\n[Window]\nframe=1\n";
    const QVariantMap general { { QStringLiteral("com.korvahn.preferredLanguage"), QStringLiteral("tr") },
                                { QStringLiteral("Window/frame"), QStringLiteral("1") } };
    const QVariantMap everything { { QStringLiteral("com.korvahn.preferredLanguage"), QStringLiteral("tr") },
                                   { QStringLiteral("Secret/token"), QStringLiteral("abc") },
                                   { QStringLiteral("Window/frame"), QStringLiteral("1") } };
    struct Case {
        const char* what;
        QByteArray content;
        QVariantMap kept;
    };
    const QList<Case> cases {
        { "a NUL before a section's header", "[General]\ncom.korvahn.preferredLanguage=tr\n" + QByteArray(1, '\0') + "[Secret]" + secret, general },
        { "a byte that is not UTF-8 before a section's header", "[General]\ncom.korvahn.preferredLanguage=tr\n\xFF[Secret]" + secret, general },
        { "a section's header with no closing bracket and a NUL", "[General]\ncom.korvahn.preferredLanguage=tr\n[Sec" + QByteArray(1, '\0') + secret, general },
        { "a NUL line where a header was", "[General]\ncom.korvahn.preferredLanguage=tr\n" + QByteArray(8, '\0') + secret, general },
        { "lines ending in CR alone, with a NUL after them",
          "[General]\rcom.korvahn.preferredLanguage=tr\r[Secret]\rtoken=abc\r[Window]\rframe=1\r" + QByteArray(16, '\0'), everything },
        { "lines ending in CR LF, with a NUL after them",
          "[General]\r\ncom.korvahn.preferredLanguage=tr\r\n[Secret]\r\ntoken=abc\r\n[Window]\r\nframe=1\r\n" + QByteArray(16, '\0'), everything },
        { "a NUL in a key's line", "[General]\ncom.korvahn.preferredLanguage=tr\n[Secret]\ntoken=abc\nkey=a" + QByteArray(1, '\0') + "b\n[Window]\nframe=1\n", everything },
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ConfigHome home;
        const QString app = QStringLiteral("Section Check %1").arg(++number);
        ASSERT_TRUE(writeFile(home.settingsOf(app), c.content));

        EXPECT_EQ(PlimPaths::userDefaults(app)->value(QStringLiteral("com.korvahn.preferredLanguage")).toString(), QStringLiteral("tr"));
        EXPECT_EQ(copiesOf(home.folder(), app + QStringLiteral(".conf")).size(), 1);
        EXPECT_EQ(settingsIn(home.settingsOf(app)), c.kept);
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

// A preference set and set back while another program keeps the lock is no change: it is
// neither listed as unsaved nor written once the lock is free (what the holder wrote
// meanwhile stays); one changed for good is.
TEST_F(PlimUserDefaultsBesideAHolder, APreferenceSetAndSetBackIsNeitherSaidNorWritten)
{
    ASSERT_TRUE(writeFile(settings, "[General]\ncom.korvahn.preferredLanguage=en\ncom.korvahn.theme=light\n"));
    for (const char* language : { "tr", "de", "en" }) {
        const auto defaults = PlimPaths::userDefaults(app);
        defaults->setValue(QStringLiteral("com.korvahn.preferredLanguage"), QString::fromLatin1(language));
        defaults->setValue(QStringLiteral("com.korvahn.theme"), QStringLiteral("dark"));
    }
    PlimPaths::userDefaults(app)->remove(QStringLiteral("com.korvahn.added"));
    {
        const auto defaults = PlimPaths::userDefaults(app);
        defaults->setValue(QStringLiteral("com.korvahn.added"), 1);
    }
    PlimPaths::userDefaults(app)->remove(QStringLiteral("com.korvahn.added"));
    EXPECT_EQ(PlimPaths::unsavedUserDefaults(app), QStringList { QStringLiteral("com.korvahn.theme") });

    // The holder writes another language, then gives the lock up.
    ASSERT_TRUE(writeFile(settings, "[General]\ncom.korvahn.preferredLanguage=fr\ncom.korvahn.theme=light\n"));
    holder.free();
    EXPECT_TRUE(PlimPaths::saveHeldUserDefaults(app, QDeadlineTimer(30000)));
    const QVariantMap saved = settingsIn(settings);
    EXPECT_EQ(saved.value(QStringLiteral("com.korvahn.preferredLanguage")).toString(), QStringLiteral("fr")) << "set back: not written";
    EXPECT_EQ(saved.value(QStringLiteral("com.korvahn.theme")).toString(), QStringLiteral("dark"));
    EXPECT_FALSE(saved.contains(QStringLiteral("com.korvahn.added")));
}

// A private copy a killed run left, as its run made it: the settings file it copies, the
// text it started from and the copy as the run changed it.
bool plantCopy(const QString& folder, const QString& settings, const QByteArray& base, const QByteArray& changed)
{
    const QString name = QFileInfo(settings).fileName();
    return QDir().mkpath(folder) && writeFile(folder + QStringLiteral("/source"), settings.toUtf8())
        && writeFile(folder + QStringLiteral("/base"), base) && writeFile(folder + QLatin1Char('/') + name, changed);
}

const QByteArray killedBase = "[General]\ncom.korvahn.gone=x\ncom.korvahn.mine=old\ncom.korvahn.same=1\n";
const QByteArray killedChanged = "[General]\ncom.korvahn.mine=killed\ncom.korvahn.same=1\n[Window]\nframe=1 2 3 4\n";
const QStringList killedKeys { QStringLiteral("Window/frame"), QStringLiteral("com.korvahn.gone"), QStringLiteral("com.korvahn.mine") };

// The changes a killed run made on its private copy are written by the next run once the
// lock is free, merged as its own (the key it removed goes, what the holder wrote stays),
// and until then they are kept as not saved. A copy goes only once its changes are written,
// or when it is proven left by a run that is gone and holds nothing: a folder without an
// owner lock, one whose owner still runs or holds the lock's flock, one of another user,
// one copying another file, and one that does not tell what was changed all stay.
TEST_F(PlimUserDefaultsBesideAHolder, ChangesOnACopyAKilledRunLeftAreSavedOnceTheLockIsFree)
{
    ASSERT_TRUE(writeFile(settings, "[General]\ncom.korvahn.gone=x\ncom.korvahn.mine=old\ncom.korvahn.same=1\ncom.korvahn.theirs=1\n"));
    const QByteArray program = QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8();
    const QByteArray ended = LeftLocks::lines(LeftLocks::pidOfAnEndedProcess(), program);
    const auto folderOf = [&](const QString& name) { return folders.runtime + QStringLiteral("/Korvahn-settings-") + name; };
    const auto plant = [&](const QString& name, const std::optional<QByteArray>& owner, const QString& copied) {
        return plantCopy(folderOf(name), copied, killedBase, killedChanged)
            && (!owner || writeFile(folderOf(name) + QStringLiteral("/owner.lock"), *owner));
    };
    ASSERT_TRUE(plant(QStringLiteral("killed"), ended, settings));
    ASSERT_TRUE(QDir().mkpath(folderOf(QStringLiteral("killedatonce"))));
    ASSERT_TRUE(writeFile(folderOf(QStringLiteral("killedatonce")) + QStringLiteral("/owner.lock"), ended));
    ASSERT_TRUE(plant(QStringLiteral("unproven"), std::nullopt, settings));
    ASSERT_TRUE(plant(QStringLiteral("running"), LeftLocks::lines(holder.sleeper.processId(), "sleep"), settings));
    ASSERT_TRUE(plant(QStringLiteral("flocked"), ended, settings));
    ASSERT_TRUE(plant(QStringLiteral("otherfile"), ended, home.folder() + QStringLiteral("/Other.conf")));
    ASSERT_TRUE(plant(QStringLiteral("nobase"), ended, settings));
    ASSERT_TRUE(QFile::remove(folderOf(QStringLiteral("nobase")) + QStringLiteral("/base")));
    const int flocked = ::open(QFile::encodeName(folderOf(QStringLiteral("flocked")) + QStringLiteral("/owner.lock")).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(flocked, 0);
    ASSERT_EQ(::flock(flocked, LOCK_EX | LOCK_NB), 0);
    QStringList staying { QStringLiteral("Korvahn-settings-flocked"), QStringLiteral("Korvahn-settings-nobase"), QStringLiteral("Korvahn-settings-otherfile"),
                          QStringLiteral("Korvahn-settings-running"), QStringLiteral("Korvahn-settings-unproven") };
    if (!OtherUser::unavailable()) {
        ASSERT_TRUE(plant(QStringLiteral("ofanotheruser"), ended, settings));
        ASSERT_TRUE(OtherUser::give(folderOf(QStringLiteral("ofanotheruser"))));
        staying << QStringLiteral("Korvahn-settings-ofanotheruser");
    }
    const auto left = [&] { return QDir(folders.runtime).entryList({ QStringLiteral("Korvahn-settings-*") }, QDir::AllEntries | QDir::Hidden); };

    PlimPaths::userDefaults(app)->setValue(QStringLiteral("com.korvahn.check"), QStringLiteral("held"));
    const QStringList unsaved { QStringLiteral("Window/frame"), QStringLiteral("com.korvahn.check"), QStringLiteral("com.korvahn.gone"),
                                QStringLiteral("com.korvahn.mine") };
    EXPECT_EQ(PlimPaths::unsavedUserDefaults(app), unsaved);
    EXPECT_EQ(PlimPaths::userDefaults(app)->value(QStringLiteral("com.korvahn.mine")).toString(), QStringLiteral("killed"));
    QStringList expected = staying + QStringList { QStringLiteral("Korvahn-settings-killed") };
    QStringList now = left();
    EXPECT_EQ(now.size(), expected.size() + 1) << now.join(u' ').toStdString() << " (the run's own copy is one)";
    for (const QString& name : expected)
        EXPECT_TRUE(now.contains(name)) << name.toStdString();
    bool said = false;
    for (const PlimLogEntry& warning : settingsWarnings(app))
        said = said || warning.message.endsWith(QStringLiteral("%1; they are saved once the lock is free").arg(killedKeys.join(QStringLiteral(", "))));
    EXPECT_TRUE(said);

    holder.free();
    PlimPaths::userDefaults(app)->value(QStringLiteral("com.korvahn.check"));
    EXPECT_TRUE(PlimPaths::unsavedUserDefaults(app).isEmpty());
    const QVariantMap saved = settingsIn(settings);
    EXPECT_EQ(saved.value(QStringLiteral("com.korvahn.mine")).toString(), QStringLiteral("killed"));
    EXPECT_EQ(saved.value(QStringLiteral("Window/frame")).toString(), QStringLiteral("1 2 3 4"));
    EXPECT_EQ(saved.value(QStringLiteral("com.korvahn.check")).toString(), QStringLiteral("held"));
    EXPECT_FALSE(saved.contains(QStringLiteral("com.korvahn.gone")));
    EXPECT_EQ(saved.value(QStringLiteral("com.korvahn.theirs")).toString(), QStringLiteral("1")) << "what the holder wrote stays";
    now = left();
    now.sort();
    staying.sort();
    EXPECT_EQ(now, staying);
    ::close(flocked);
}

// With the lock free at the next start, the first use writes them, from any folder copies
// are made in (here the settings' own).
TEST_F(PlimUserDefaultsBesideAHolder, ChangesOnACopyAKilledRunLeftAreSavedAtTheNextStart)
{
    holder.free();
    ASSERT_TRUE(writeFile(settings, killedBase));
    const QString killed = home.folder() + QStringLiteral("/Korvahn-settings-killed");
    const QByteArray program = QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8();
    ASSERT_TRUE(plantCopy(killed, settings, killedBase, killedChanged));
    ASSERT_TRUE(writeFile(killed + QStringLiteral("/owner.lock"), LeftLocks::lines(LeftLocks::pidOfAnEndedProcess(), program)));

    EXPECT_EQ(PlimPaths::userDefaults(app)->value(QStringLiteral("com.korvahn.mine")).toString(), QStringLiteral("killed"));
    EXPECT_TRUE(PlimPaths::unsavedUserDefaults(app).isEmpty());
    const QVariantMap saved = settingsIn(settings);
    EXPECT_EQ(saved.value(QStringLiteral("Window/frame")).toString(), QStringLiteral("1 2 3 4"));
    EXPECT_FALSE(saved.contains(QStringLiteral("com.korvahn.gone")));
    EXPECT_FALSE(QFileInfo::exists(killed));
}

// Once a quit has begun, the settings wait for a held lock no longer than the quit's
// deadline, all steps together: the window's frame written at the quit and the changes held
// since are said unsaved within it. Each step alone would wait 2 s, 4 s together: the quit's
// deadline is short, so that all else the steps do on a busy machine has room below that.
TEST_F(PlimUserDefaultsBesideAHolder, AQuitWaitsForAHeldLockNoLongerThanItsDeadline)
{
    PlimQuitDeadline::begin(std::chrono::milliseconds(100));
    QElapsedTimer quit;
    quit.start();
    {
        const auto defaults = PlimPaths::userDefaults(app);
        defaults->setValue(QStringLiteral("com.korvahn.frame"), QStringLiteral("1 2 3 4"));
        defaults->sync();
    }
    const bool saved = PlimPaths::saveHeldUserDefaults(app, QDeadlineTimer(2000));
    const qint64 took = quit.elapsed();
    PlimQuitDeadline::resetForTesting();
    EXPECT_FALSE(saved);
    EXPECT_EQ(PlimPaths::unsavedUserDefaults(app), QStringList { QStringLiteral("com.korvahn.frame") });
    EXPECT_LT(took, 3500) << "the quit's deadline is 0.1 s";
}

// Runs `write` on a thread of its own; true when it returned within `limit`. A write still
// waiting then is let go by freeing the lock, so that the test fails instead of hanging.
bool returnsBeside(RunningHolder& holder, const std::function<void()>& write, std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    auto running = std::async(std::launch::async, write);
    if (running.wait_for(limit) == std::future_status::ready) {
        running.get();
        return true;
    }
    holder.free();
    running.get();
    return false;
}

// A tmpfs mounted on `folder` while it lives (mode 0700), that fill() fills up by blocks and
// by inodes and unfill() empties again. mounted() is false where this process may not
// mount one.
class SmallTmpfs {
public:
    explicit SmallTmpfs(const QString& folder) : m_folder(folder)
    {
        m_mounted = QDir().mkpath(folder) && ::mount("tmpfs", native().constData(), "tmpfs", 0, "size=256k,nr_inodes=32,mode=0700") == 0;
    }
    // Makes it read-only (true), or writable again.
    bool setReadOnly(bool readOnly)
    {
        return ::mount("tmpfs", native().constData(), "tmpfs", MS_REMOUNT | (readOnly ? MS_RDONLY : 0), "size=256k,nr_inodes=32,mode=0700") == 0;
    }
    ~SmallTmpfs()
    {
        if (m_mounted)
            ::umount2(native().constData(), MNT_DETACH);
    }
    bool mounted() const { return m_mounted; }

    void fill()
    {
        const int filler = ::open(QFile::encodeName(m_folder + QStringLiteral("/filler")).constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        const QByteArray block(4096, 'x');
        while (filler >= 0 && ::write(filler, block.constData(), size_t(block.size())) > 0) {
        }
        ::close(filler);
        for (int number = 0;; ++number) {
            const int file = ::open(QFile::encodeName(m_folder + QStringLiteral("/inode-%1").arg(number)).constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
            if (file < 0)
                break;
            ::close(file);
        }
    }
    // Empties `bytes` of the filler fill() made, and `inodes` of its files.
    void leaveRoom(qint64 bytes, int inodes)
    {
        const QByteArray filler = QFile::encodeName(m_folder + QStringLiteral("/filler"));
        struct stat seen {};
        if (::stat(filler.constData(), &seen) == 0)
            EXPECT_EQ(::truncate(filler.constData(), std::max<qint64>(0, qint64(seen.st_size) - bytes)), 0);
        for (int number = 0; number < inodes; ++number)
            QFile::remove(m_folder + QStringLiteral("/inode-%1").arg(number));
    }
    void unfill()
    {
        for (const QString& name : QDir(m_folder).entryList({ QStringLiteral("filler"), QStringLiteral("inode-*") }, QDir::Files))
            QFile::remove(m_folder + QLatin1Char('/') + name);
    }

private:
    QByteArray native() const { return QFile::encodeName(m_folder); }
    QString m_folder;
    bool m_mounted = false;
};

// An environment variable set (or unset, for a null value) while it lives.
struct VariableScope {
    const char* name;
    QByteArray saved;
    bool wasSet;
    VariableScope(const char* variable, const QByteArray& value) : name(variable), saved(qgetenv(variable)), wasSet(qEnvironmentVariableIsSet(variable))
    {
        value.isNull() ? qunsetenv(name) : qputenv(name, value);
    }
    ~VariableScope() { wasSet ? qputenv(name, saved) : qunsetenv(name); }
};

// Where no folder takes a private copy of the settings while another program keeps their
// lock, no write waits for it either: the copy goes to the settings' own folder, or where
// that is full too, the changes are kept in memory. Either way they are read back, listed as
// not saved, said in the log, and written once the lock is free.
TEST(PlimUserDefaults, NoWriteWaitsForAHeldLockWhereNoPrivateCopyCanBeMade)
{
    enum class Settings { inTheirFolder, inAFullTmpfs };
    struct Case {
        const char* what;
        const char* runtime; // XDG_RUNTIME_DIR below a fresh folder; null: unset; "tmpfs": a full tmpfs
        const char* temporary; // TMPDIR below a fresh folder
        Settings settings;
    };
    const QList<Case> cases {
        { "no runtime folder, and the temporary folder missing", nullptr, "missing", Settings::inTheirFolder },
        { "the runtime and temporary folders below a regular file", "file/runtime", "file/tmp", Settings::inTheirFolder },
        { "the runtime folder a full tmpfs, the temporary folder missing", "tmpfs", "missing", Settings::inTheirFolder },
        { "every folder full: the settings in a full tmpfs too", "tmpfs", "missing", Settings::inAFullTmpfs },
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ConfigHome home;
        const QString app = QStringLiteral("No Copy Check %1").arg(++number);
        const QString settings = home.settingsOf(app);
        const QString folder = TestEnvironment::makeTempDirectory(QStringLiteral("copies"));
        ASSERT_TRUE(writeFile(folder + QStringLiteral("/file"), "a regular file\n"));
        std::optional<SmallTmpfs> runtimeTmpfs;
        std::optional<SmallTmpfs> settingsTmpfs;
        if (c.runtime && QByteArray(c.runtime) == "tmpfs") {
            runtimeTmpfs.emplace(folder + QStringLiteral("/runtime"));
            if (!runtimeTmpfs->mounted()) {
                std::cout << "not checked: " << c.what << " (no tmpfs can be mounted here)" << std::endl;
                continue;
            }
            runtimeTmpfs->fill();
        }
        if (c.settings == Settings::inAFullTmpfs)
            settingsTmpfs.emplace(home.folder());
        ASSERT_TRUE(QDir().mkpath(home.folder()));
        const VariableScope runtime("XDG_RUNTIME_DIR", !c.runtime ? QByteArray() : QFile::encodeName(runtimeTmpfs ? folder + QStringLiteral("/runtime") : folder + QLatin1Char('/') + QLatin1String(c.runtime)));
        const VariableScope temporary("TMPDIR", QFile::encodeName(folder + QLatin1Char('/') + QLatin1String(c.temporary)));
        const QByteArray before = "[General]\ncom.korvahn.preferredLanguage=tr\n";
        ASSERT_TRUE(writeFile(settings, before));
        RunningHolder holder;
        ASSERT_TRUE(holder.hold(settings));
        if (settingsTmpfs)
            settingsTmpfs->fill();

        EXPECT_TRUE(returnsBeside(holder, [&] {
            const auto defaults = PlimPaths::userDefaults(app);
            defaults->setValue(QStringLiteral("com.korvahn.frame"), QStringLiteral("1 2 3 4"));
            defaults->sync();
        })) << "the write waited for the holder";
        {
            const auto defaults = PlimPaths::userDefaults(app);
            EXPECT_EQ(defaults->value(QStringLiteral("com.korvahn.frame")).toString(), QStringLiteral("1 2 3 4"));
            EXPECT_EQ(defaults->value(QStringLiteral("com.korvahn.preferredLanguage")).toString(), QStringLiteral("tr"));
        }
        EXPECT_EQ(PlimPaths::unsavedUserDefaults(app), QStringList { QStringLiteral("com.korvahn.frame") });
        EXPECT_EQ(PlimFileIO::readFile(settings).value_or(QByteArray()), before) << "nothing written under the holder";
        const QStringList copies = QDir(home.folder()).entryList({ QStringLiteral("Korvahn-settings-*") }, QDir::AllEntries | QDir::Hidden);
        EXPECT_EQ(copies.size(), c.settings == Settings::inTheirFolder ? 1 : 0) << copies.join(u' ').toStdString();
        const QString said = c.settings == Settings::inTheirFolder ? QStringLiteral("settings changed while it holds them are saved once it is free")
                                                                   : QStringLiteral("settings changed while it holds them are kept in memory and saved once it is free");
        bool told = false;
        for (const PlimLogEntry& warning : settingsWarnings(app))
            told = told || warning.message.endsWith(said);
        EXPECT_TRUE(told);

        if (settingsTmpfs)
            settingsTmpfs->unfill();
        holder.free();
        PlimPaths::userDefaults(app)->value(QStringLiteral("com.korvahn.frame"));
        EXPECT_TRUE(PlimPaths::unsavedUserDefaults(app).isEmpty());
        EXPECT_EQ(settingsIn(settings).value(QStringLiteral("com.korvahn.frame")).toString(), QStringLiteral("1 2 3 4"));
        EXPECT_EQ(settingsIn(settings).value(QStringLiteral("com.korvahn.preferredLanguage")).toString(), QStringLiteral("tr"));
    }
}

// A write of the settings file that fails, no other program holding its lock (the folder
// full, read-only, or one no write may change), keeps what it changed: the settings made
// after it show it, it is listed as unsaved with the reason, the quit cannot save it and
// says so, and a preference set and set back meanwhile is none. Once the folder takes
// writes again, the next use of the settings writes it, and the list empties.
TEST(PlimUserDefaults, AChangeTheSettingsFileCannotTakeIsKeptUntilAWriteSucceeds)
{
    enum class Blocked { fullTmpfs, readOnlyTmpfs, immutableFolder };
    struct Case {
        const char* what;
        Blocked blocked;
        PlimPaths::UserDefaultsFailure failure;
    };
    const QList<Case> cases {
        { "the folder a full tmpfs", Blocked::fullTmpfs, PlimPaths::UserDefaultsFailure::full },
        { "the folder a read-only tmpfs", Blocked::readOnlyTmpfs, PlimPaths::UserDefaultsFailure::notWritable },
        { "the folder immutable (chattr +i binds root too)", Blocked::immutableFolder, PlimPaths::UserDefaultsFailure::notWritable },
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ConfigHome home;
        const QString app = QStringLiteral("Unwritable Check %1").arg(++number);
        std::optional<SmallTmpfs> tmpfs;
        if (c.blocked != Blocked::immutableFolder) {
            tmpfs.emplace(home.folder());
            if (!tmpfs->mounted()) {
                std::cout << "not checked: " << c.what << " (no tmpfs can be mounted here)" << std::endl;
                continue;
            }
        }
        const QString settings = home.settingsOf(app);
        const QByteArray before = "[General]\ncom.korvahn.preferredLanguage=en\ncom.korvahn.theme=light\n";
        ASSERT_TRUE(writeFile(settings, before));
        const QByteArray folder = QFile::encodeName(home.folder());
        const auto chattr = [&](const char* flag) {
            return QProcess::execute(QStringLiteral("chattr"), { QString::fromLatin1(flag), home.folder() }) == 0;
        };
        bool blocked = false;
        switch (c.blocked) {
        case Blocked::fullTmpfs:
            tmpfs->fill();
            blocked = true;
            break;
        case Blocked::readOnlyTmpfs:
            blocked = tmpfs->setReadOnly(true);
            break;
        case Blocked::immutableFolder:
            blocked = chattr("+i");
            break;
        }
        if (!blocked) {
            std::cout << "not checked: " << c.what << " (not possible here)" << std::endl;
            continue;
        }

        {
            const auto defaults = PlimPaths::userDefaults(app);
            defaults->setValue(QStringLiteral("com.korvahn.preferredLanguage"), QStringLiteral("tr"));
            defaults->setValue(QStringLiteral("com.korvahn.theme"), QStringLiteral("dark"));
            defaults->sync();
            EXPECT_NE(defaults->status(), QSettings::NoError) << "the write itself fails";
        }
        PlimPaths::userDefaults(app)->setValue(QStringLiteral("com.korvahn.theme"), QStringLiteral("light"));
        EXPECT_EQ(PlimPaths::unsavedUserDefaults(app), QStringList { QStringLiteral("com.korvahn.preferredLanguage") });
        EXPECT_EQ(PlimPaths::userDefaultsFailure(app), std::optional(c.failure));
        EXPECT_EQ(PlimPaths::userDefaults(app)->value(QStringLiteral("com.korvahn.preferredLanguage")).toString(), QStringLiteral("tr"))
            << "the settings made after it show the change";
        EXPECT_EQ(PlimFileIO::readFile(settings).value_or(QByteArray()), before);
        bool told = false;
        for (const PlimLogEntry& warning : settingsWarnings(app))
            told = told || warning.message.startsWith(settings + QStringLiteral(" could not be written ("));
        EXPECT_TRUE(told);
        EXPECT_FALSE(PlimPaths::saveHeldUserDefaults(app, QDeadlineTimer(300)));
        EXPECT_EQ(PlimPaths::unsavedUserDefaults(app), QStringList { QStringLiteral("com.korvahn.preferredLanguage") });

        switch (c.blocked) {
        case Blocked::fullTmpfs:
            tmpfs->unfill();
            break;
        case Blocked::readOnlyTmpfs:
            ASSERT_TRUE(tmpfs->setReadOnly(false));
            break;
        case Blocked::immutableFolder:
            ASSERT_TRUE(chattr("-i"));
            break;
        }
        PlimPaths::userDefaults(app)->value(QStringLiteral("com.korvahn.theme"));
        EXPECT_TRUE(PlimPaths::unsavedUserDefaults(app).isEmpty()) << PlimPaths::unsavedUserDefaults(app).join(u' ').toStdString();
        EXPECT_EQ(PlimPaths::userDefaultsFailure(app), std::nullopt);
        const QVariantMap saved = settingsIn(settings);
        EXPECT_EQ(saved.value(QStringLiteral("com.korvahn.preferredLanguage")).toString(), QStringLiteral("tr"));
        EXPECT_EQ(saved.value(QStringLiteral("com.korvahn.theme")).toString(), QStringLiteral("light"));
    }
}

// How a test keeps the settings from being written, and gives them back.
enum class Blocked { readOnlyFolder, heldLock };

// The settings folder of `home` a read-only tmpfs, or the settings' lock held by another
// program of the user, until `release()`. `available()` is false where that cannot be here.
class BlockedSettings {
public:
    BlockedSettings(Blocked blocked, const ConfigHome& home, const QString& settings, const QByteArray& text) : m_blocked(blocked)
    {
        if (blocked == Blocked::readOnlyFolder) {
            m_tmpfs.emplace(home.folder());
            m_available = m_tmpfs->mounted() && writeFile(settings, text) && m_tmpfs->setReadOnly(true);
        } else {
            m_available = QDir().mkpath(home.folder()) && writeFile(settings, text) && m_holder.emplace().hold(settings);
        }
    }
    bool available() const { return m_available; }
    // Writable again, or the lock free; `meanwhile` (another program's write) runs first
    // where the holder is that program, last where the folder was read-only.
    bool release(const std::function<bool()>& meanwhile = [] { return true; })
    {
        if (m_blocked == Blocked::readOnlyFolder)
            return m_tmpfs->setReadOnly(false) && meanwhile();
        const bool written = meanwhile();
        m_holder->free();
        return written;
    }

private:
    Blocked m_blocked;
    std::optional<SmallTmpfs> m_tmpfs;
    std::optional<RunningHolder> m_holder;
    bool m_available = false;
};

int warningsContaining(const QString& appName, const QString& text)
{
    int count = 0;
    for (const PlimLogEntry& warning : settingsWarnings(appName))
        count += warning.message.contains(text) ? 1 : 0;
    return count;
}

// A preference changed while the settings could not be written (the folder read-only, or
// the lock held) is written later only where the file still holds the value it was changed
// from: another program that wrote the key meanwhile keeps its value, whichever write of
// this program comes next (another setting, the quit's), and the preference is listed as not
// saved and logged. One set and set back meanwhile is no change: never written over the
// other program's value, nor listed. The other changes are written.
TEST(PlimUserDefaults, AKeptChangeNeverWritesOverALaterValueOfAnotherProgram)
{
    enum class Then { anotherSetting, quit };
    struct Case {
        const char* what;
        Blocked blocked;
        bool setBack;
        Then then;
    };
    const QList<Case> cases {
        { "read-only folder, then another setting", Blocked::readOnlyFolder, false, Then::anotherSetting },
        { "read-only folder, then the quit", Blocked::readOnlyFolder, false, Then::quit },
        { "held lock, then another setting", Blocked::heldLock, false, Then::anotherSetting },
        { "held lock, then the quit", Blocked::heldLock, false, Then::quit },
        { "read-only folder, set and set back, then another setting", Blocked::readOnlyFolder, true, Then::anotherSetting },
        { "read-only folder, set and set back, then the quit", Blocked::readOnlyFolder, true, Then::quit },
        { "held lock, set and set back, then another setting", Blocked::heldLock, true, Then::anotherSetting },
    };
    const QString language = QStringLiteral("com.korvahn.preferredLanguage");
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ConfigHome home;
        const CopyFolders folders;
        const QString app = QStringLiteral("Later Value Check %1").arg(++number);
        const QString settings = home.folder() + QLatin1Char('/') + app + QStringLiteral(".conf");
        BlockedSettings blocked(c.blocked, home, settings, "[General]\ncom.korvahn.preferredLanguage=en\ncom.korvahn.theme=light\n");
        if (!blocked.available()) {
            std::cout << "not checked: " << c.what << " (not possible here)" << std::endl;
            continue;
        }

        {
            const auto defaults = PlimPaths::userDefaults(app);
            defaults->setValue(language, QStringLiteral("tr"));
            defaults->setValue(QStringLiteral("com.korvahn.theme"), QStringLiteral("dark"));
        }
        if (c.setBack)
            PlimPaths::userDefaults(app)->setValue(language, QStringLiteral("en"));
        const QStringList kept = c.setBack ? QStringList { QStringLiteral("com.korvahn.theme") }
                                           : QStringList { language, QStringLiteral("com.korvahn.theme") };
        ASSERT_EQ(PlimPaths::unsavedUserDefaults(app), kept);

        // Another program writes the language (the holder, before it gives the lock up).
        ASSERT_TRUE(blocked.release([&] {
            return writeFile(settings, "[General]\ncom.korvahn.other=1\ncom.korvahn.preferredLanguage=fr\ncom.korvahn.theme=light\n");
        }));
        if (c.then == Then::anotherSetting)
            PlimPaths::userDefaults(app)->setValue(QStringLiteral("com.korvahn.zoom"), 2);
        else
            EXPECT_EQ(PlimPaths::saveHeldUserDefaults(app, QDeadlineTimer(30000)), c.setBack);
        // And writes on: what the file holds of the language stays.
        PlimPaths::userDefaults(app)->setValue(QStringLiteral("com.korvahn.zoom"), 3);

        const QVariantMap saved = settingsIn(settings);
        EXPECT_EQ(saved.value(language).toString(), QStringLiteral("fr")) << "the other program's later value stays";
        EXPECT_EQ(saved.value(QStringLiteral("com.korvahn.theme")).toString(), QStringLiteral("dark"));
        EXPECT_EQ(saved.value(QStringLiteral("com.korvahn.other")).toInt(), 1);
        EXPECT_EQ(saved.value(QStringLiteral("com.korvahn.zoom")).toInt(), 3);
        EXPECT_EQ(PlimPaths::unsavedUserDefaults(app), c.setBack ? QStringList() : QStringList { language });
        EXPECT_EQ(PlimPaths::userDefaultsOverwrittenByAnother(app), c.setBack ? QStringList() : QStringList { language });
        EXPECT_EQ(warningsContaining(app, QStringLiteral("was changed by another program since")), c.setBack ? 0 : 1);
        if (!c.setBack) {
            for (const PlimLogEntry& warning : settingsWarnings(app)) {
                if (warning.message.contains(QStringLiteral("was changed by another program since")))
                    EXPECT_TRUE(warning.message.endsWith(QStringLiteral("not saved: ") + language)) << warning.message.toStdString();
            }
            // Chosen again, it is this program's newest choice, written over the other's.
            PlimPaths::userDefaults(app)->setValue(language, QStringLiteral("de"));
            EXPECT_EQ(settingsIn(settings).value(language).toString(), QStringLiteral("de"));
            EXPECT_TRUE(PlimPaths::unsavedUserDefaults(app).isEmpty()) << PlimPaths::unsavedUserDefaults(app).join(u' ').toStdString();
            EXPECT_TRUE(PlimPaths::userDefaultsOverwrittenByAnother(app).isEmpty());
        }
    }
}

// Runs the event loop until `done` holds, for `limit` at most; whether it held.
bool runEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const QDeadlineTimer deadline(limit);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QEventLoop loop;
        QTimer::singleShot(50, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// A change kept while the settings could not be written is written on its own once they
// can be, with no other write of this program: when the folder (its lock freed, a folder
// made writable) tells a watcher, or at the latest at the next of the tries every
// TAVREL_SETTINGS_RETRY_MS (a remount tells none). The log says so once, and the tries stop.
TEST(PlimUserDefaults, AKeptChangeIsWrittenOnItsOwnOnceTheSettingsCanBe)
{
    struct Case {
        const char* what;
        Blocked blocked;
        const char* interval; // TAVREL_SETTINGS_RETRY_MS; null: the program's own
        const char* said;
    };
    const QList<Case> cases {
        { "a read-only folder remounted writable, tried every 200 ms", Blocked::readOnlyFolder, "200", "is written again: " },
        { "a held lock freed, told by the folder's watcher", Blocked::heldLock, nullptr, "is free again: " },
    };
    const QString language = QStringLiteral("com.korvahn.preferredLanguage");
    const auto retries = [] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return QCoreApplication::instance()->findChildren<QObject*>(QStringLiteral("PlimUserDefaultsRetry")).size();
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const VariableScope interval("TAVREL_SETTINGS_RETRY_MS", c.interval ? QByteArray(c.interval) : QByteArray());
        const ConfigHome home;
        const CopyFolders folders;
        const QString app = QStringLiteral("Retry Check %1").arg(++number);
        const QString settings = home.folder() + QLatin1Char('/') + app + QStringLiteral(".conf");
        BlockedSettings blocked(c.blocked, home, settings, "[General]\ncom.korvahn.preferredLanguage=en\n");
        if (!blocked.available()) {
            std::cout << "not checked: " << c.what << " (not possible here)" << std::endl;
            continue;
        }
        PlimPaths::userDefaults(app)->setValue(language, QStringLiteral("tr"));
        ASSERT_EQ(PlimPaths::unsavedUserDefaults(app), QStringList { language });
        // Tries that cannot write change nothing.
        runEventsUntil([] { return false; }, std::chrono::milliseconds(700));
        EXPECT_EQ(retries(), 1);
        const auto written = [&] { return PlimFileIO::readFile(settings).value_or(QByteArray()).contains("com.korvahn.preferredLanguage=tr"); };
        EXPECT_FALSE(written());

        ASSERT_TRUE(blocked.release());
        EXPECT_TRUE(runEventsUntil(written, std::chrono::seconds(20)))
            << "the kept preference is written with no other write";
        runEventsUntil([&] { return retries() == 0; }, std::chrono::seconds(5));
        // Nothing tries on.
        runEventsUntil([] { return false; }, std::chrono::milliseconds(700));
        EXPECT_EQ(retries(), 0);
        EXPECT_TRUE(PlimPaths::unsavedUserDefaults(app).isEmpty());
        EXPECT_EQ(warningsContaining(app, QString::fromLatin1(c.said)), 1);
        EXPECT_TRUE(folders.copies().isEmpty()) << folders.copies().join(u' ').toStdString();
    }
}

// The probe files of the settings folder of `home`: whatever is named like one.
QStringList probesIn(const ConfigHome& home)
{
    QDir folder(home.folder(), QStringLiteral("*.probe-*"), QDir::Name, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::CaseSensitive);
    return folder.entryList();
}

// The probes a run killed while it probed why a write failed left in the settings folder go
// at the next start: hidden files named as they are, regular files of this user's; nothing
// else does.
TEST(PlimUserDefaults, TheProbesAKilledRunLeftGoAtTheNextStart)
{
    const ConfigHome home;
    const QString app = QStringLiteral("Probe Check");
    const QString settings = home.settingsOf(app);
    const QString name = app + QStringLiteral(".conf");
    QStringList staying { QStringLiteral(".%1.probe-longer1").arg(name), QStringLiteral("%1.probe-abcdef").arg(name),
                          QStringLiteral(".Other.conf.probe-abcdef") };
    for (const QString& planted : staying + QStringList { QStringLiteral(".%1.probe-k1Lled").arg(name) })
        ASSERT_TRUE(writeFile(home.folder() + QLatin1Char('/') + planted, QByteArray(4096, '\n')));
    ASSERT_TRUE(QDir().mkpath(home.folder() + QStringLiteral("/.%1.probe-folder").arg(name)));
    staying << QStringLiteral(".%1.probe-folder").arg(name);
    ASSERT_TRUE(writeFile(settings, "[General]\ncom.korvahn.theme=light\n"));
    staying.sort();

    EXPECT_EQ(PlimPaths::userDefaults(app)->value(QStringLiteral("com.korvahn.theme")).toString(), QStringLiteral("light"));
    EXPECT_EQ(probesIn(home), staying);
}

// A kept change to a list of one string, whose earlier value this program wrote as such a
// list too, is written once the settings can be: QSettings reads a list of one string back
// as that string, the same value in the file, not another program's.
TEST(PlimUserDefaults, AKeptChangeToAListOfOneStringIsWritten)
{
    const ConfigHome home;
    const CopyFolders folders;
    const QString app = QStringLiteral("One String Check");
    SmallTmpfs tmpfs(home.folder());
    if (!tmpfs.mounted()) {
        std::cout << "not checked: no tmpfs can be mounted here" << std::endl;
        return;
    }
    const QString settings = home.settingsOf(app);
    const QString key = QStringLiteral("com.korvahn.folders");
    PlimPaths::userDefaults(app)->setValue(key, QStringList { QStringLiteral("/a") });
    ASSERT_TRUE(PlimFileIO::readFile(settings).value_or(QByteArray()).contains("com.korvahn.folders=/a\n"));
    ASSERT_TRUE(tmpfs.setReadOnly(true));
    PlimPaths::userDefaults(app)->setValue(key, QStringList { QStringLiteral("/b") });
    ASSERT_EQ(PlimPaths::unsavedUserDefaults(app), QStringList { key });

    ASSERT_TRUE(tmpfs.setReadOnly(false));
    EXPECT_TRUE(PlimPaths::saveHeldUserDefaults(app, QDeadlineTimer(30000)));
    EXPECT_TRUE(PlimFileIO::readFile(settings).value_or(QByteArray()).contains("com.korvahn.folders=/b\n"));
    EXPECT_TRUE(PlimPaths::unsavedUserDefaults(app).isEmpty()) << PlimPaths::unsavedUserDefaults(app).join(u' ').toStdString();
    EXPECT_TRUE(PlimPaths::userDefaultsOverwrittenByAnother(app).isEmpty());
    EXPECT_EQ(warningsContaining(app, QStringLiteral("another program")), 0);
}

// The log says what became of the changes a write could not take: a line of a failed write
// names the changes it keeps, never none, and never one set back to what the file holds. At
// the quit, a change another program's later value stands over is said as that, not with
// the reason the folder could not be written, which is past.
TEST(PlimUserDefaults, TheLogSaysWhatBecameOfAChangeAWriteCouldNotTake)
{
    const ConfigHome home;
    const CopyFolders folders;
    SmallTmpfs tmpfs(home.folder());
    if (!tmpfs.mounted()) {
        std::cout << "not checked: no tmpfs can be mounted here" << std::endl;
        return;
    }
    const QString language = QStringLiteral("com.korvahn.preferredLanguage");
    const QString theme = QStringLiteral("com.korvahn.theme");
    const QString app = QStringLiteral("Log Check");
    const QString settings = home.settingsOf(app);
    ASSERT_TRUE(writeFile(settings, "[General]\ncom.korvahn.preferredLanguage=en\ncom.korvahn.theme=light\n"));
    // Set and set back, written for a moment, then changed and read while it cannot be.
    ASSERT_TRUE(tmpfs.setReadOnly(true));
    PlimPaths::userDefaults(app)->setValue(theme, QStringLiteral("dark"));
    PlimPaths::userDefaults(app)->setValue(theme, QStringLiteral("light"));
    PlimPaths::userDefaults(app)->value(theme);
    PlimPaths::userDefaults(app)->setValue(theme, QStringLiteral("blue"));
    ASSERT_TRUE(tmpfs.setReadOnly(false));
    PlimPaths::userDefaults(app)->value(theme);
    ASSERT_TRUE(tmpfs.setReadOnly(true));
    PlimPaths::userDefaults(app)->setValue(theme, QStringLiteral("light"));
    PlimPaths::userDefaults(app)->value(theme);
    PlimPaths::userDefaults(app)->setValue(theme, QStringLiteral("blue"));
    PlimPaths::userDefaults(app)->setValue(language, QStringLiteral("tr"));
    PlimPaths::userDefaults(app)->value(theme);
    ASSERT_EQ(PlimPaths::unsavedUserDefaults(app), QStringList { language });
    int said = 0;
    for (const PlimLogEntry& warning : settingsWarnings(app)) {
        if (!warning.message.startsWith(settings + QStringLiteral(" could not be written (")))
            continue;
        ++said;
        const QString keys = warning.message.section(QStringLiteral("succeeds: "), -1);
        EXPECT_TRUE(keys == theme || keys == language) << warning.message.toStdString();
    }
    EXPECT_GT(said, 0);

    // Another program writes the language, the folder being writable again; then the quit.
    ASSERT_TRUE(tmpfs.setReadOnly(false));
    ASSERT_TRUE(writeFile(settings, "[General]\ncom.korvahn.preferredLanguage=fr\ncom.korvahn.theme=light\n"));
    EXPECT_FALSE(PlimPaths::saveHeldUserDefaults(app, QDeadlineTimer(30000)));
    EXPECT_EQ(PlimPaths::userDefaultsOverwrittenByAnother(app), QStringList { language });
    const QList<PlimLogEntry> warnings = settingsWarnings(app);
    EXPECT_FALSE(std::any_of(warnings.cbegin(), warnings.cend(), [](const PlimLogEntry& warning) {
        return warning.message.contains(QStringLiteral("settings changed were not saved"));
    })) << "no reason of the past failure";
    EXPECT_EQ(warningsContaining(app, QStringLiteral("holds values another program wrote after these settings were changed here: its values "
                                                     "stay, and the changes made here are not saved: ")
                                          + language),
              1);
}

// Writes a change into the settings of TAVREL_TEST_SETTINGS_APP, and prints why the write
// failed ("failure: <n>", -1 for none) and the settings warnings of the log ("warning: ...").
const OtherUser::Role writeRefusedSettings("write-refused-settings", [] {
    const QString app = qEnvironmentVariable("TAVREL_TEST_SETTINGS_APP");
    {
        const auto defaults = PlimPaths::userDefaults(app);
        defaults->setValue(QStringLiteral("com.korvahn.theme"), QStringLiteral("dark"));
        defaults->sync();
    }
    const auto failure = PlimPaths::userDefaultsFailure(app);
    std::cout << "failure: " << (failure ? int(*failure) : -1) << std::endl;
    for (const PlimLogEntry& warning : settingsWarnings(app))
        std::cout << "warning: " << warning.message.toStdString() << std::endl;
    return 0;
});

// Plays `role` as this process's user, with `environment` added.
OtherUser::Played playAsThisUser(const QString& role, const QProcessEnvironment& environment)
{
    QProcess process;
    OtherUser::startRoleAsThisUser(process, role, environment);
    OtherUser::Played played;
    if (process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit)
        played.status = process.exitCode();
    else
        process.kill();
    process.waitForFinished(10000);
    played.output = process.readAll();
    return played;
}

// A write the settings file itself refuses, its folder taking files (the file read-only, or
// made immutable), or one its disk has no room for, though a block of it would fit: the
// reason is the one of the step of the write that fails, kept while the change is, and
// named in the log.
TEST(PlimUserDefaults, AWriteTheFileItselfRefusesOrHasNoRoomForTellsWhy)
{
    using Failure = PlimPaths::UserDefaultsFailure;
    enum class Blocked { readOnlyFile, immutableFile, roomForABlockOnly };
    struct Case {
        const char* what;
        Blocked blocked;
        Failure failure;
        QString reason;
    };
    const QList<Case> cases {
        { "the file read-only (0444), written by a user who is not root", Blocked::readOnlyFile, Failure::notReplaceable,
          QStringLiteral("the file cannot be replaced, it is read-only or locked by the system: ") + QString::fromLocal8Bit(std::strerror(EACCES)) },
        { "the file immutable (chattr +i binds root too)", Blocked::immutableFile, Failure::notReplaceable,
          QStringLiteral("the file cannot be replaced, it is read-only or locked by the system: ") + QString::fromLocal8Bit(std::strerror(EPERM)) },
        { "its disk with room for a block, not for the file", Blocked::roomForABlockOnly, Failure::full,
          QStringLiteral("the disk is full: ") + QString::fromLocal8Bit(std::strerror(ENOSPC)) },
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (const auto reason = OtherUser::unavailable(); reason && c.blocked == Blocked::readOnlyFile) {
            std::cout << "not checked: " << c.what << " (" << reason->toStdString() << ")" << std::endl;
            continue;
        }
        const QString root = OtherUser::makeFolder();
        ASSERT_FALSE(root.isEmpty());
        const QString app = QStringLiteral("Refusing Check %1").arg(++number);
        const QString folder = root + QStringLiteral("/config/Korvahn");
        const QString settings = folder + QLatin1Char('/') + app + QStringLiteral(".conf");
        std::optional<SmallTmpfs> tmpfs;
        if (c.blocked == Blocked::roomForABlockOnly) {
            tmpfs.emplace(folder);
            if (!tmpfs->mounted()) {
                std::cout << "not checked: " << c.what << " (no tmpfs can be mounted here)" << std::endl;
                continue;
            }
        }
        ASSERT_TRUE(QDir().mkpath(folder));
        // A file of 48 KiB where the disk keeps 16 KiB free.
        QByteArray before = "[General]\ncom.korvahn.theme=light\n";
        for (int line = 0; c.blocked == Blocked::roomForABlockOnly && line < 48; ++line)
            before += "com.korvahn.padding" + QByteArray::number(line) + '=' + QByteArray(1000, 'x') + '\n';
        ASSERT_TRUE(writeFile(settings, before));
        ASSERT_TRUE(OtherUser::give(root));
        struct Immutable {
            QString file;
            ~Immutable()
            {
                if (!file.isEmpty())
                    QProcess::execute(QStringLiteral("chattr"), { QStringLiteral("-i"), file });
            }
        } immutable;
        switch (c.blocked) {
        case Blocked::readOnlyFile:
            ASSERT_TRUE(QFile::setPermissions(settings, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
            break;
        case Blocked::immutableFile:
            if (QProcess::execute(QStringLiteral("chattr"), { QStringLiteral("+i"), settings }) != 0) {
                std::cout << "not checked: " << c.what << " (this file system or user cannot make a file immutable)" << std::endl;
                continue;
            }
            immutable.file = settings;
            break;
        case Blocked::roomForABlockOnly:
            tmpfs->fill();
            tmpfs->leaveRoom(16 * 1024, 4);
            break;
        }

        QProcessEnvironment environment = OtherUser::homeEnvironment(root);
        environment.insert(QStringLiteral("TAVREL_TEST_SETTINGS_APP"), app);
        const OtherUser::Played played = c.blocked == Blocked::readOnlyFile ? OtherUser::play(QStringLiteral("write-refused-settings"), environment)
                                                                            : playAsThisUser(QStringLiteral("write-refused-settings"), environment);
        const QString output = QString::fromUtf8(played.output);
        ASSERT_EQ(played.status, std::optional<int>(0)) << output.toStdString();
        const QStringList lines = output.split(u'\n');
        EXPECT_TRUE(lines.contains(QStringLiteral("failure: %1").arg(int(c.failure)))) << output.toStdString();
        const QString said = QStringLiteral("warning: %1 could not be written (%2): ").arg(settings, c.reason);
        EXPECT_TRUE(std::any_of(lines.cbegin(), lines.cend(), [&](const QString& line) { return line.startsWith(said); }))
            << said.toStdString() << "\n" << output.toStdString();
        EXPECT_FALSE(output.contains(QStringLiteral("(no reason found)"))) << output.toStdString();
        EXPECT_EQ(PlimFileIO::readFile(settings).value_or(QByteArray()), before);
    }
}

// As an application that reports the unsaved settings itself: changes a setting while
// another program keeps the lock of the settings of TAVREL_TEST_SETTINGS_APP, has the quit
// report it, then changes another one; then ends as TAVREL_TEST_END says ("return" from its
// main, or "_exit" after endUserDefaults(), as a program that leaves work behind does).
const OtherUser::Role changeSettingsAfterTheReport("change-settings-after-the-report", [] {
    const QString app = qEnvironmentVariable("TAVREL_TEST_SETTINGS_APP");
    PlimPaths::setUnsavedUserDefaultsReportedByApplication(true);
    PlimPaths::userDefaults(app)->setValue(QStringLiteral("com.korvahn.frame"), QStringLiteral("1 2 3 4"));
    if (PlimPaths::saveHeldUserDefaults(app, QDeadlineTimer(300)))
        return 1;
    PlimPaths::userDefaults(app)->setValue(QStringLiteral("com.korvahn.theme"), QStringLiteral("dark"));
    if (qEnvironmentVariable("TAVREL_TEST_END") == QStringLiteral("_exit")) {
        PlimPaths::endUserDefaults();
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(0);
    }
    return 0;
});

// A setting changed after the quit's report was made, in a program that says the unsaved
// settings itself (so standard error gets none), is said in the log at the process's end,
// alone: nothing unsaved goes unsaid, whether the program ends the ordinary way or without
// its static clean-up.
TEST(PlimUserDefaults, ASettingChangedAfterTheQuitsReportIsSaidInTheLogAtTheEnd)
{
    int number = 0;
    for (const char* end : { "return", "_exit" }) {
        SCOPED_TRACE(end);
        const QString root = TestEnvironment::makeTempDirectory(QStringLiteral("after-report"));
        const QString app = QStringLiteral("After Report Check %1").arg(++number);
        const QString folder = root + QStringLiteral("/config/Korvahn");
        ASSERT_TRUE(QDir().mkpath(folder));
        RunningHolder holder;
        ASSERT_TRUE(holder.hold(folder + QLatin1Char('/') + app + QStringLiteral(".conf")));

        QProcessEnvironment environment = OtherUser::homeEnvironment(root);
        environment.insert(QStringLiteral("TAVREL_TEST_SETTINGS_APP"), app);
        environment.insert(QStringLiteral("TAVREL_TEST_END"), QString::fromLatin1(end));
        const OtherUser::Played played = playAsThisUser(QStringLiteral("change-settings-after-the-report"), environment);
        const QString output = QString::fromUtf8(played.output);
        ASSERT_EQ(played.status, std::optional<int>(0)) << output.toStdString();
        EXPECT_FALSE(output.contains(QStringLiteral("com.korvahn."))) << output.toStdString();

        const PlimAppLogger log(app, root + QStringLiteral("/data/Korvahn/") + app + QStringLiteral("/logs"));
        QStringList said;
        for (const PlimLogEntry& entry : log.recentEntries(50, PlimLogLevel::warn)) {
            if (entry.category == QStringLiteral("settings") && entry.message.contains(QStringLiteral("were not saved: ")))
                said.prepend(entry.message.section(QStringLiteral("were not saved: "), -1));
        }
        // The quit's report, then the end: the one key changed after it, alone.
        EXPECT_EQ(said.join(u'|'), QStringLiteral("com.korvahn.frame|com.korvahn.theme"));
    }
}

} // namespace
