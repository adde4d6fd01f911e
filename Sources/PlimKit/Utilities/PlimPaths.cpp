#include "PlimPaths.h"

#include "PlimAppLogger.h"
#include "PlimFileIO.h"
#include "PlimLockFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QStandardPaths>

#include <sys/stat.h>

namespace {

QString xdgDirectory(const char* variable, const char* fallbackBelowHome)
{
    const QString value = qEnvironmentVariable(variable).trimmed();
    if (!value.isEmpty() && QDir::isAbsolutePath(value)) {
        return QDir::cleanPath(value);
    }
    return QDir::cleanPath(PlimPaths::homeDirectory() + QLatin1Char('/') + QLatin1String(fallbackBelowHome));
}

QMutex& defaultsNameMutex()
{
    static QMutex mutex;
    return mutex;
}

QString& defaultsName()
{
    static QString name = QStringLiteral("Tavrel");
    return name;
}

// Sets aside what QSettings would wait on, or read for minutes, at the defaults file
// `path` and its lock, and logs it.
void setAsideUnfitDefaults(const QString& path, const QString& appName)
{
    QStringList warnings;
    const QByteArray native = QFile::encodeName(path);
    struct stat seen {};
    if (::lstat(native.constData(), &seen) == 0) {
        // A link is followed, as QSettings follows it; what is set aside is the link.
        const auto file = PlimFileIO::openRegularFile(path, PlimFileIO::OpenOptions { PlimPaths::maxUserDefaultsBytes, true });
        if (!file && file.error().kind != PlimFileIO::FileError::Kind::system) {
            const QString reason = file.error().kind == PlimFileIO::FileError::Kind::notRegular
                ? QStringLiteral("is not a regular file")
                : QStringLiteral("is larger than %1 bytes, more than settings ever are").arg(PlimPaths::maxUserDefaultsBytes);
            const auto moved = PlimFileIO::setAside(path, &seen);
            if (!moved) {
                warnings << QStringLiteral("%1 %2 but cannot be set aside (%3)").arg(path, reason, moved.error().message);
            } else if (*moved) {
                warnings << QStringLiteral("%1 %2; it was set aside as %3 and new settings are used")
                                .arg(path, reason, QFileInfo(**moved).fileName());
            }
        }
    }
    for (const PlimLockFile::SetAside& found : PlimLockFile::clearImpossible(path + QStringLiteral(".lock"))) {
        warnings << found.logLine();
    }
    for (const QString& warning : std::as_const(warnings)) {
        PlimAppLogger::shared(appName).warn(warning, QStringLiteral("settings"));
    }
}

} // namespace

namespace PlimPaths {

QString homeDirectory()
{
    const QString home = qEnvironmentVariable("HOME");
    return home.isEmpty() ? QDir::homePath() : QDir::cleanPath(home);
}

QString applicationSupportDirectory()
{
    // Read the environment on every call (not QStandardPaths' cache) so tests and
    // programs that point XDG_DATA_HOME elsewhere at run time see the change.
    return xdgDirectory("XDG_DATA_HOME", ".local/share");
}

QString cachesDirectory()
{
    return xdgDirectory("XDG_CACHE_HOME", ".cache");
}

QString configDirectory()
{
    return xdgDirectory("XDG_CONFIG_HOME", ".config");
}

QString korvahnDirectory()
{
    return applicationSupportDirectory() + QStringLiteral("/Korvahn");
}

QString korvahnPath(const QStringList& components)
{
    QString path = korvahnDirectory();
    for (const QString& component : components) {
        path += QLatin1Char('/') + component;
    }
    return path;
}

std::unique_ptr<QSettings> userDefaults(const QString& appName)
{
    const QString path = configDirectory() + QStringLiteral("/Korvahn/") + appName + QStringLiteral(".conf");
    setAsideUnfitDefaults(path, appName);
    return std::make_unique<QSettings>(path, QSettings::IniFormat);
}

QString defaultsApplicationName()
{
    QMutexLocker locker(&defaultsNameMutex());
    return defaultsName();
}

void setDefaultsApplicationName(const QString& appName)
{
    QMutexLocker locker(&defaultsNameMutex());
    defaultsName() = appName;
}

} // namespace PlimPaths
