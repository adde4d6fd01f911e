/*
 * Builds the folder and settings paths from the environment at each call, creating nothing on
 * disk. Data, cache and config folders go through one XDG lookup that falls back to a folder below
 * home. The only stored state is the defaults' application name, shared between threads under a
 * mutex.
 */
#include "PlimPaths.h"

#include <QDir>
#include <QMutex>

namespace {

// A blank or relative value counts as unset: with HOME=/home/u, XDG_DATA_HOME=data gives
// /home/u/.local/share.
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

// Callers hold defaultsNameMutex() for as long as they use this reference. As a function-local
// static, the name is built on first use, even by another file's static initialiser.
QString& defaultsName()
{
    static QString name = QStringLiteral("Tavrel");
    return name;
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

// Components are joined as given, without cleanPath(), so ".." stays in the result; an empty list
// gives korvahnDirectory().
QString korvahnPath(const QStringList& components)
{
    QString path = korvahnDirectory();
    for (const QString& component : components) {
        path += QLatin1Char('/') + component;
    }
    return path;
}

QString userDefaultsPath(const QString& appName)
{
    return configDirectory() + QStringLiteral("/Korvahn/") + appName + QStringLiteral(".conf");
}

QString defaultsApplicationName()
{
    // The returned copy is made before the lock is released.
    QMutexLocker locker(&defaultsNameMutex());
    return defaultsName();
}

void setDefaultsApplicationName(const QString& appName)
{
    QMutexLocker locker(&defaultsNameMutex());
    defaultsName() = appName;
}

} // namespace PlimPaths
