// The quit's line about settings it could not save names the settings file's path and the
// program holding its lock, both from outside (a folder's name, a lock file's lines): the
// delegate's own line and its log line show them harmlessly (an override or a C1 control
// written visibly, a line break made a blank), before anything else shows the report.
#include "FakeStudioServices.h"
#include "PlimAppLogger.h"
#include "PlimPaths.h"
#include "ReadLibraryStore.h"
#include "ReadStudioViewModel.h"
#include "ReadStudioWindowController.h"
#include "StudioServices.h"
#include "TavrelAppDelegate.h"
#include "TavrelAppProcess.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <iostream>
#include <optional>
#include <sys/mount.h>

#include <gtest/gtest.h>

namespace {

const QChar rlo(0x202E);
const QChar csi(0x009B);

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// XDG_CONFIG_HOME at `folder` while it lives.
struct ConfigHomeAt {
    QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    explicit ConfigHomeAt(const QString& folder) { qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder)); }
    ~ConfigHomeAt() { qputenv("XDG_CONFIG_HOME", saved); }
};

// A read-only tmpfs over `folder` while it lives, holding what `fill` put there before.
struct ReadOnlyTmpfs {
    QByteArray folder;
    bool mounted = false;
    ~ReadOnlyTmpfs()
    {
        if (mounted)
            ::umount2(folder.constData(), MNT_DETACH);
    }
    bool mount(const QString& path, const std::function<bool()>& fill)
    {
        folder = QFile::encodeName(path);
        mounted = ::mount("tmpfs", folder.constData(), "tmpfs", 0, "size=1m,mode=0700") == 0;
        return mounted && fill() && ::mount("tmpfs", folder.constData(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=1m,mode=0700") == 0;
    }
};

TEST(TavrelQuitSettingsNames, TheSettingsFileAndItsLocksHolderAreNamedHarmlessly)
{
    enum class Unsaved { heldByAnotherMachine, folderReadOnly };
    struct Case {
        const char* what;
        Unsaved unsaved;
        QString line; // %1: the path shown
    };
    const QString frame = QStringLiteral("the window's size and place");
    const QList<Case> cases {
        { "held by a program of another machine", Unsaved::heldByAnotherMachine,
          QStringLiteral("Another program holds Tavrel's settings file (process 4242 (Tav<U+202E>rel<U+009B>) on ev<U+202E>il host), "
                         "so these were not saved: ")
              + frame },
        { "its folder read-only", Unsaved::folderReadOnly,
          QStringLiteral("Tavrel's settings file %1 could not be written because the settings folder cannot be written, so these "
                         "were not saved: ")
              + frame },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A config folder whose name holds an override, a C1 control and a line break.
        const QString config = TestEnvironment::makeTempDirectory(QStringLiteral("config")) + QStringLiteral("/conf") + rlo
            + QStringLiteral("gif") + csi + QStringLiteral("\nhome");
        const ConfigHomeAt home(config);
        const QString folder = config + QStringLiteral("/Korvahn");
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString appName = PlimPaths::defaultsApplicationName();
        const QString settings = PlimPaths::userDefaultsPath(appName);
        ASSERT_TRUE(settings.startsWith(folder + QLatin1Char('/'))) << settings.toStdString();
        const QString shownPath = QString(settings).replace(rlo, QStringLiteral("<U+202E>")).replace(csi, QStringLiteral("<U+009B>")).replace(u'\n', u' ');
        const QByteArray before = "[General]\ncom.korvahn.preferredLanguage=en\n";
        ReadOnlyTmpfs readOnly;
        if (c.unsaved == Unsaved::heldByAnotherMachine) {
            ASSERT_TRUE(writeFile(settings, before));
            // QLockFile's lines for a process of another machine: its number, program and host.
            ASSERT_TRUE(writeFile(settings + QStringLiteral(".lock"),
                                  QStringLiteral("4242\nTav%1rel%2\nev%1il host\n").arg(rlo, csi).toUtf8()));
        } else if (!readOnly.mount(folder, [&] { return writeFile(settings, before); })) {
            std::cout << "not checked: " << c.what << " (no tmpfs can be mounted here)" << std::endl;
            continue;
        }

        QTemporaryDir library;
        ReadLibraryStore store(library.path());
        ReadAppSettings librarySettings;
        librarySettings.refreshIntervalMinutes = 0;
        store.saveSettings(librarySettings);
        store.markBootstrapped();
        FakeStudio fakes;
        auto delegate = std::make_unique<TavrelAppDelegate>(library.path(), fakes.services());
        delegate->onQuit = [] { };
        ASSERT_TRUE(TavrelAppProcess::waitFor([&] { return delegate->viewModel().isLoaded(); }, 60000));
        PlimPaths::userDefaults(appName)->setValue(QLatin1String(ReadStudioWindowController::frameAutosaveName), QStringLiteral("1 2 3 4"));
        ASSERT_EQ(PlimPaths::unsavedUserDefaults(appName), QStringList { QLatin1String(ReadStudioWindowController::frameAutosaveName) });

        delegate->releaseResources();
        const QStringList lines = delegate->unsavedAtQuit();
        EXPECT_TRUE(lines.contains(c.line.contains(QStringLiteral("%1")) ? c.line.arg(shownPath) : c.line)) << lines.join(u'\n').toStdString();
        for (const QString& line : lines)
            EXPECT_FALSE(line.contains(rlo) || line.contains(csi) || line.contains(u'\n')) << line.toStdString();
        bool logged = false;
        for (const PlimLogEntry& entry : PlimAppLogger::shared(QStringLiteral("Tavrel")).recentEntries(200, PlimLogLevel::warn))
            logged = logged || entry.message.startsWith(QStringLiteral("Settings not saved at the quit (%1): ").arg(shownPath));
        EXPECT_TRUE(logged) << "the log names the settings file";
        delegate.reset();
        QFile::remove(settings + QStringLiteral(".lock"));
    }
}

} // namespace
