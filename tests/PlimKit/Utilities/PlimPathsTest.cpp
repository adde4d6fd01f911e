// The user defaults go through QSettings, which opens its file the blocking way, reads it
// whole and waits for its lock file without end: whatever stands there that would hold it
// (a FIFO, a folder, a file of megabytes, a lock file that is no lock) is set aside with one
// warning, and fresh defaults are written and read back at once.
#include "NonRegularFiles.h"
#include "PlimAppLogger.h"
#include "PlimPaths.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QLockFile>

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

} // namespace
