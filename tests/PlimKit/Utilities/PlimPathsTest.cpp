// The user defaults go through QSettings, which opens its file the blocking way, reads it
// whole and waits for its lock file without end: whatever stands there that would hold it
// (a FIFO, a folder, a file of megabytes, a lock file that is no lock) is set aside with one
// warning, and fresh defaults are written and read back at once.
#include "NonRegularFiles.h"
#include "PlimAppLogger.h"
#include "PlimFileIO.h"
#include "PlimPaths.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QRandomGenerator>

#include <sys/stat.h>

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
    };
    const QList<Case> cases {
        { "500,000 random bytes", randomBytes(500000), true },
        { "a NUL among real lines", QByteArray("[General]\ncom.korvahn.check=kept\n") + '\0' + "com.korvahn.more=1\n", true },
        { "text that is not UTF-8", "[General]\ncom.korvahn.check=caf\xE9\n", true },
        { "text with no key=value line", "some words\n[General]\n; and a comment\n", true },
        { "a real file with odd lines",
          "[General]\ncom.korvahn.check=kept\na line with no equals sign\ncom.korvahn.name=caf\xC3\xA9\n=no key\n# a comment\n"
          "[a section left open\n",
          false },
        { "an empty file", "", false },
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
        if (c.setAside) {
            EXPECT_TRUE(read.isEmpty()) << read.toStdString();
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
                EXPECT_EQ(read, QStringLiteral("kept"));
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

} // namespace
