#include "PlimDesktopEntry.h"
#include "PlimLaunchAtLogin.h"
#include "PlimPermissionCenter.h"
#include "PlimURLOpener.h"
#include "QtTestPrinters.h"
#include "SuiteTestHelpers.h"
#include "TestEnvironment.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>

#include <gtest/gtest.h>

namespace {

// Points the XDG config folders (the user's and the system's) at fresh folders of the test.
class PlimLaunchAtLoginAutostart : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_savedConfig = qgetenv("XDG_CONFIG_HOME");
        m_savedConfigDirs = qgetenv("XDG_CONFIG_DIRS");
        m_savedData = qgetenv("XDG_DATA_HOME");
        root = TestEnvironment::makeTempDirectory(QStringLiteral("autostart"));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(root + QStringLiteral("/config")));
        qputenv("XDG_CONFIG_DIRS", QFile::encodeName(root + QStringLiteral("/system")));
        qputenv("XDG_DATA_HOME", QFile::encodeName(root + QStringLiteral("/data")));
    }
    void TearDown() override
    {
        qputenv("XDG_CONFIG_HOME", m_savedConfig);
        qputenv("XDG_CONFIG_DIRS", m_savedConfigDirs);
        qputenv("XDG_DATA_HOME", m_savedData);
    }
    static void write(const QString& path, const QByteArray& contents)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(contents);
    }
    QString userEntry() const { return root + QStringLiteral("/config/autostart/com.korvahn.tavrel.desktop"); }
    QString systemEntry() const { return root + QStringLiteral("/system/autostart/com.korvahn.tavrel.desktop"); }

    QString root;

private:
    QByteArray m_savedConfig;
    QByteArray m_savedConfigDirs;
    QByteArray m_savedData;
};

} // namespace

TEST_F(PlimLaunchAtLoginAutostart, SwitchesTheEntryOnAndOff)
{
    EXPECT_EQ(PlimLaunchAtLogin::userEntryPath(), userEntry());
    EXPECT_FALSE(PlimLaunchAtLogin::isEnabled());

    ASSERT_TRUE(PlimLaunchAtLogin::setEnabled(true));
    EXPECT_TRUE(PlimLaunchAtLogin::isEnabled());
    const auto keys = PlimDesktopEntry::readMainGroup(userEntry());
    ASSERT_TRUE(keys.has_value());
    EXPECT_EQ(keys->value(QStringLiteral("Type")), QStringLiteral("Application"));
    EXPECT_EQ(PlimDesktopEntry::splitExec(keys->value(QStringLiteral("Exec"))), QStringList { QCoreApplication::applicationFilePath() });
    EXPECT_TRUE(PlimLaunchAtLogin::setEnabled(true)) << "switching on twice is fine";

    ASSERT_TRUE(PlimLaunchAtLogin::setEnabled(false));
    EXPECT_FALSE(QFileInfo::exists(userEntry()));
    EXPECT_FALSE(PlimLaunchAtLogin::isEnabled());
    EXPECT_TRUE(PlimLaunchAtLogin::setEnabled(false)) << "switching off what is off is fine";
}

TEST_F(PlimLaunchAtLoginAutostart, HiddenOrSwitchedOffEntriesReadAsDisabled)
{
    const struct {
        const char* contents;
        bool enabled;
    } cases[] = {
        { "[Desktop Entry]\nType=Application\nExec=tavrel\n", true },
        { "[Desktop Entry]\nType=Application\nExec=tavrel\nHidden=true\n", false },
        { "[Desktop Entry]\nType=Application\nExec=tavrel\nHidden=false\n", true },
        { "[Desktop Entry]\nExec=tavrel\nX-GNOME-Autostart-enabled=false\n", false },
        { "[Other Group]\nExec=tavrel\n", false },
        { "[Desktop Action x]\nHidden=true\n[Desktop Entry]\nExec=tavrel\n", true },
    };
    for (const auto& entry : cases) {
        write(userEntry(), entry.contents);
        EXPECT_EQ(PlimLaunchAtLogin::isEnabled(), entry.enabled) << entry.contents;
    }
    // Switching on replaces a hidden entry.
    write(userEntry(), "[Desktop Entry]\nExec=tavrel\nHidden=true\n");
    ASSERT_TRUE(PlimLaunchAtLogin::setEnabled(true));
    EXPECT_TRUE(PlimLaunchAtLogin::isEnabled());
}

TEST_F(PlimLaunchAtLoginAutostart, SystemWideEntryIsOverriddenNotDeleted)
{
    write(systemEntry(), "[Desktop Entry]\nType=Application\nExec=/usr/bin/tavrel\n");
    EXPECT_TRUE(PlimLaunchAtLogin::isEnabled());
    ASSERT_TRUE(PlimLaunchAtLogin::setEnabled(false));
    EXPECT_TRUE(QFileInfo::exists(systemEntry()));
    EXPECT_EQ(PlimDesktopEntry::readMainGroup(userEntry())->value(QStringLiteral("Hidden")), QStringLiteral("true"));
    EXPECT_FALSE(PlimLaunchAtLogin::isEnabled());
    ASSERT_TRUE(PlimLaunchAtLogin::setEnabled(true));
    EXPECT_TRUE(PlimLaunchAtLogin::isEnabled());
}

TEST_F(PlimLaunchAtLoginAutostart, UsesTheInstalledLauncherAndReportsRefusals)
{
    write(root + QStringLiteral("/data/applications/com.korvahn.tavrel.desktop"),
          "[Desktop Entry]\nType=Application\nName=Tavrel Reader\nExec=\"/opt/tavrel app/bin/tavrel\" --minimized %U\nIcon=tavrel\n");
    ASSERT_TRUE(PlimLaunchAtLogin::setEnabled(true));
    const auto keys = PlimDesktopEntry::readMainGroup(userEntry());
    ASSERT_TRUE(keys.has_value());
    EXPECT_EQ(keys->value(QStringLiteral("Name")), QStringLiteral("Tavrel Reader"));
    EXPECT_EQ(PlimDesktopEntry::splitExec(keys->value(QStringLiteral("Exec"))),
              (QStringList { QStringLiteral("/opt/tavrel app/bin/tavrel"), QStringLiteral("--minimized") }));

    // The autostart folder cannot be made: the switch fails and the state reads as before.
    QDir(root + QStringLiteral("/config")).removeRecursively();
    write(root + QStringLiteral("/config/autostart"), "a file where the folder should be");
    EXPECT_FALSE(PlimLaunchAtLogin::setEnabled(true));
    EXPECT_FALSE(PlimLaunchAtLogin::isEnabled());
}

TEST_F(PlimLaunchAtLoginAutostart, EntryIsNamedAfterTheDesktopFile)
{
    EXPECT_EQ(PlimLaunchAtLogin::entryFileName(), QStringLiteral("com.korvahn.tavrel.desktop"));
    const QString previous = QGuiApplication::desktopFileName();
    QGuiApplication::setDesktopFileName(QStringLiteral("org.example.Reader.desktop"));
    EXPECT_EQ(PlimLaunchAtLogin::entryFileName(), QStringLiteral("org.example.Reader.desktop"));
    QGuiApplication::setDesktopFileName(previous);
}

TEST(PlimDesktopEntry, ExecArgumentsRoundTrip)
{
    const QStringList arguments { QStringLiteral("/opt/my app/bin/tool"), QStringLiteral("--name=\"quoted\""), QStringLiteral("$HOME"),
                                  QStringLiteral("100%"), QStringLiteral("back\\slash"), QStringLiteral("tab\there"), QString(),
                                  QStringLiteral("plain"), QStringLiteral("ünïcödé") };
    const QString line = PlimDesktopEntry::escapeValue(PlimDesktopEntry::joinExec(arguments));
    EXPECT_FALSE(line.contains(QLatin1Char('\t')));
    EXPECT_EQ(PlimDesktopEntry::splitExec(PlimDesktopEntry::unescapeValue(line)), arguments) << line.toStdString();
    EXPECT_EQ(PlimDesktopEntry::joinExec({ QStringLiteral("/usr/bin/tavrel") }), QStringLiteral("/usr/bin/tavrel"));
    EXPECT_EQ(PlimDesktopEntry::unescapeValue(PlimDesktopEntry::escapeValue(QStringLiteral(" lead\nline"))), QStringLiteral(" lead\nline"));
}

TEST(PlimPermissionCenter, KindsParseExactlyAndNameTheirSettingsPages)
{
    EXPECT_EQ(allCases<PlimSystemPermissionKind>(),
              (QList<PlimSystemPermissionKind> { PlimSystemPermissionKind::accessibility, PlimSystemPermissionKind::screenRecording,
                                                 PlimSystemPermissionKind::systemAudio }));
    const struct {
        const char* raw;
        std::optional<PlimSystemPermissionKind> kind;
        const char* page;
    } raws[] = {
        { "accessibility", PlimSystemPermissionKind::accessibility, "Privacy_Accessibility" },
        { "screenRecording", PlimSystemPermissionKind::screenRecording, "Privacy_ScreenCapture" },
        { "systemAudio", PlimSystemPermissionKind::systemAudio, "Privacy_AudioCapture" },
        { "Accessibility", std::nullopt, nullptr },
        { "screenrecording", std::nullopt, nullptr },
        { "systemAudio ", std::nullopt, nullptr },
        { "", std::nullopt, nullptr },
    };
    for (const auto& entry : raws) {
        const auto kind = fromString<PlimSystemPermissionKind>(QString::fromLatin1(entry.raw));
        EXPECT_EQ(kind, entry.kind) << entry.raw;
        if (!kind) {
            continue;
        }
        EXPECT_EQ(toString(*kind), QString::fromLatin1(entry.raw));
        const auto url = settingsURL(*kind);
        ASSERT_TRUE(url.has_value()) << entry.raw;
        EXPECT_EQ(url->toString(), QStringLiteral("x-apple.systempreferences:com.apple.preference.security?")
                                       + QString::fromLatin1(entry.page));
    }
}

namespace {

// Records every way a settings page could be opened from this process: the kit's URL
// opener, Qt's desktop services (a handler for each scheme involved), and the programs a
// desktop uses to open addresses or its settings (stubs first on PATH that log their call).
class OpenedAnything : public QObject {
    Q_OBJECT
public:
    OpenedAnything()
    {
        m_folder = TestEnvironment::makeTempDirectory(QStringLiteral("openers"));
        m_log = m_folder + QStringLiteral("/calls.log");
        for (const char* program : { "xdg-open", "gio", "gnome-control-center", "systemsettings", "kcmshell5", "kcmshell6",
                                     "kde-open", "kde-open5", "exo-open", "gnome-open", "x-www-browser", "sensible-browser" }) {
            SuiteTestHelpers::writeScript(m_folder + QLatin1Char('/') + QString::fromLatin1(program),
                                          "echo \"$0 $*\" >> '" + QFile::encodeName(m_log) + "'\n");
        }
        m_savedPath = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(m_folder) + ':' + m_savedPath);
        PlimURLOpener::setHandler([this](const QUrl& url) { m_calls << QStringLiteral("url opener: ") + url.toString(); });
        for (const char* scheme : m_schemes) {
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "record");
        }
    }
    ~OpenedAnything() override
    {
        for (const char* scheme : m_schemes) {
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
        }
        PlimURLOpener::setHandler({});
        qputenv("PATH", m_savedPath);
    }
    // Everything opened or started so far (after letting queued work and programs run).
    QStringList calls()
    {
        SuiteTestHelpers::spin(300);
        QStringList all = m_calls;
        QFile log(m_log);
        if (log.open(QIODevice::ReadOnly)) {
            all += QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        }
        return all;
    }

public slots:
    void record(const QUrl& url) { m_calls << QStringLiteral("desktop services: ") + url.toString(); }

private:
    static constexpr const char* m_schemes[] = { "x-apple.systempreferences", "settings", "gnome-control-center", "http",
                                                 "https", "file" };
    QString m_folder;
    QString m_log;
    QByteArray m_savedPath;
    QStringList m_calls;
};

} // namespace

// Linux has no per-program grant for these permissions, so there is no settings page to
// send the user to: opening one hands the sibling platform's address to nobody and starts
// nothing (an unknown scheme would make the desktop ask the user for a program).
TEST(PlimPermissionCenter, OpeningTheSettingsOpensAndStartsNothing)
{
    OpenedAnything opened;
    // The recorder itself works: a settings address handed to Qt is seen.
    QDesktopServices::openUrl(*settingsURL(PlimSystemPermissionKind::accessibility));
    const QStringList before = opened.calls();
    ASSERT_EQ(before.size(), 1) << before.join(u'|').toStdString();

    for (const PlimSystemPermissionKind kind : allCases<PlimSystemPermissionKind>()) {
        PlimPermissionCenter::openSystemSettings(kind);
    }
    EXPECT_EQ(opened.calls(), before) << "opening the settings pages";
}

// The checks only check: asking with the prompt flag shows or starts nothing, and the
// answers are the same with and without it, whatever kind of display session the program
// runs in (an X11 display, a Wayland compositor, none).
TEST(PlimPermissionCenter, ChecksPromptForNothingAndAgreeInEverySession)
{
    const struct {
        const char* session;
        const char* display;
        const char* wayland;
    } sessions[] = {
        { "x11", ":0", nullptr },
        { "wayland", nullptr, "wayland-0" },
        { "wayland", ":1", "wayland-0" },
        { "tty", nullptr, nullptr },
    };
    const QByteArray savedDisplay = qgetenv("DISPLAY");
    const QByteArray savedWayland = qgetenv("WAYLAND_DISPLAY");
    const QByteArray savedSession = qgetenv("XDG_SESSION_TYPE");
    const auto set = [](const char* name, const char* value) {
        if (value) {
            qputenv(name, value);
        } else {
            qunsetenv(name);
        }
    };
    OpenedAnything opened;
    for (const auto& session : sessions) {
        set("XDG_SESSION_TYPE", session.session);
        set("DISPLAY", session.display);
        set("WAYLAND_DISPLAY", session.wayland);
        const bool quietAccessibility = PlimPermissionCenter::isAccessibilityGranted(false);
        EXPECT_EQ(PlimPermissionCenter::isAccessibilityGranted(true), quietAccessibility) << session.session;
        // Nothing to grant beforehand on Linux: both read as granted.
        EXPECT_TRUE(quietAccessibility) << session.session;
        EXPECT_TRUE(PlimPermissionCenter::isScreenRecordingGranted()) << session.session;
    }
    set("DISPLAY", savedDisplay.isNull() ? nullptr : savedDisplay.constData());
    set("WAYLAND_DISPLAY", savedWayland.isNull() ? nullptr : savedWayland.constData());
    set("XDG_SESSION_TYPE", savedSession.isNull() ? nullptr : savedSession.constData());
    EXPECT_EQ(opened.calls(), QStringList()) << "asking for the permissions";
}

#include "PlimLaunchAtLoginTest.moc"
