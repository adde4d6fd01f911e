#include "PlimDesktopEntry.h"
#include "PlimLaunchAtLogin.h"
#include "PlimPermissionCenter.h"
#include "TestEnvironment.h"

#include <QCoreApplication>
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

TEST(PlimPermissionCenter, KindsAndChecks)
{
    EXPECT_EQ(allCases<PlimSystemPermissionKind>(),
              (QList<PlimSystemPermissionKind> { PlimSystemPermissionKind::accessibility, PlimSystemPermissionKind::screenRecording,
                                                 PlimSystemPermissionKind::systemAudio }));
    const struct {
        const char* raw;
        std::optional<PlimSystemPermissionKind> kind;
    } raws[] = {
        { "accessibility", PlimSystemPermissionKind::accessibility },
        { "screenRecording", PlimSystemPermissionKind::screenRecording },
        { "systemAudio", PlimSystemPermissionKind::systemAudio },
        { "Accessibility", std::nullopt },
        { "screenrecording", std::nullopt },
        { "", std::nullopt },
    };
    for (const auto& entry : raws) {
        EXPECT_EQ(fromString<PlimSystemPermissionKind>(QString::fromLatin1(entry.raw)), entry.kind) << entry.raw;
    }
    for (const PlimSystemPermissionKind kind : allCases<PlimSystemPermissionKind>()) {
        EXPECT_EQ(fromString<PlimSystemPermissionKind>(toString(kind)), kind);
        const auto url = settingsURL(kind);
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(url->scheme(), QStringLiteral("x-apple.systempreferences"));
        EXPECT_TRUE(url->toString().endsWith(toString(kind) == QLatin1String("accessibility") ? QStringLiteral("Privacy_Accessibility")
                                             : toString(kind) == QLatin1String("screenRecording") ? QStringLiteral("Privacy_ScreenCapture")
                                                                                                   : QStringLiteral("Privacy_AudioCapture")));
    }
    EXPECT_TRUE(PlimPermissionCenter::isAccessibilityGranted(false));
    EXPECT_TRUE(PlimPermissionCenter::isAccessibilityGranted(true));
    EXPECT_TRUE(PlimPermissionCenter::isScreenRecordingGranted());
}
