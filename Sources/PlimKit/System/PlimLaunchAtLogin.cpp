#include "PlimLaunchAtLogin.h"

#include "PlimDesktopEntry.h"
#include "PlimFileIO.h"
#include "PlimPaths.h"
#include "PlimSuiteApp.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>

namespace {

QString desktopID()
{
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
        QString name = QGuiApplication::desktopFileName();
        if (name.endsWith(QLatin1String(".desktop"))) {
            name.chop(8);
        }
        if (!name.isEmpty() && !name.contains(QLatin1Char('/'))) {
            return name;
        }
    }
    return QStringLiteral("com.korvahn.") + PlimPaths::defaultsApplicationName().toLower();
}

// The system's autostart folders, most important first ($XDG_CONFIG_DIRS, default /etc/xdg).
QStringList systemAutostartDirectories()
{
    QStringList directories;
    const QString configured = qEnvironmentVariable("XDG_CONFIG_DIRS");
    for (const QString& directory : configured.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        directories << directory + QStringLiteral("/autostart");
    }
    if (directories.isEmpty()) {
        directories << QStringLiteral("/etc/xdg/autostart");
    }
    return directories;
}

std::optional<QString> systemEntryPath()
{
    for (const QString& directory : systemAutostartDirectories()) {
        const QString path = directory + QLatin1Char('/') + PlimLaunchAtLogin::entryFileName();
        if (QFileInfo(path).isFile()) {
            return path;
        }
    }
    return std::nullopt;
}

bool isActiveEntry(const QString& path)
{
    const auto keys = PlimDesktopEntry::readMainGroup(path);
    if (!keys) {
        return false;
    }
    return keys->value(QStringLiteral("Hidden")).trimmed() != QLatin1String("true")
        && keys->value(QStringLiteral("X-GNOME-Autostart-enabled")).trimmed() != QLatin1String("false");
}

// Name, command line and icon of the entry: those of the installed launcher when the
// application is installed, else this program's own path.
QByteArray entryContents(bool hidden)
{
    QString name = QCoreApplication::applicationName();
    if (name.isEmpty()) {
        name = PlimPaths::defaultsApplicationName();
    }
    QString exec = PlimDesktopEntry::joinExec({ QCoreApplication::applicationFilePath() });
    QString icon = desktopID();
    for (const QString& directory : PlimSuiteApp::applicationDirectories()) {
        const auto keys = PlimDesktopEntry::readMainGroup(directory + QLatin1Char('/') + PlimLaunchAtLogin::entryFileName());
        if (keys && !PlimDesktopEntry::splitExec(keys->value(QStringLiteral("Exec"))).isEmpty()) {
            exec = keys->value(QStringLiteral("Exec"));
            name = keys->value(QStringLiteral("Name"), name);
            icon = keys->value(QStringLiteral("Icon"), icon);
            break;
        }
    }
    QStringList lines {
        QStringLiteral("[Desktop Entry]"),
        QStringLiteral("Type=Application"),
        QStringLiteral("Name=") + PlimDesktopEntry::escapeValue(name),
        QStringLiteral("Exec=") + PlimDesktopEntry::escapeValue(exec),
        QStringLiteral("Icon=") + PlimDesktopEntry::escapeValue(icon),
        QStringLiteral("Terminal=false"),
        QStringLiteral("X-GNOME-Autostart-enabled=") + (hidden ? QStringLiteral("false") : QStringLiteral("true")),
    };
    if (hidden) {
        lines << QStringLiteral("Hidden=true");
    }
    return (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();
}

} // namespace

namespace PlimLaunchAtLogin {

QString entryFileName()
{
    return desktopID() + QStringLiteral(".desktop");
}

QString userEntryPath()
{
    return PlimPaths::configDirectory() + QStringLiteral("/autostart/") + entryFileName();
}

bool isEnabled()
{
    const QString user = userEntryPath();
    if (QFileInfo::exists(user)) {
        return isActiveEntry(user); // the user's entry overrides any system-wide one
    }
    const auto system = systemEntryPath();
    return system && isActiveEntry(*system);
}

bool setEnabled(bool enabled)
{
    const QString user = userEntryPath();
    if (enabled) {
        return PlimFileIO::writeFileAtomically(user, entryContents(false)).has_value();
    }
    if (systemEntryPath()) {
        // Removing ours would let the system-wide entry start the application again.
        return PlimFileIO::writeFileAtomically(user, entryContents(true)).has_value();
    }
    const QFileInfo info(user);
    if (!info.exists() && !info.isSymLink()) {
        return true;
    }
    return QFile::remove(user);
}

} // namespace PlimLaunchAtLogin
