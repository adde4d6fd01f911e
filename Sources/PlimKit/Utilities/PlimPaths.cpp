#include "PlimPaths.h"

#include "PlimAppLogger.h"
#include "PlimFileIO.h"
#include "PlimLockFile.h"
#include "PlimTextCodec.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLockFile>
#include <QMutex>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <utility>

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

// What this process knows of one settings file.
struct DefaultsState {
    // The file last judged fit (device, inode, size, change time): not read again until it changes.
    struct stat fit {};
    bool fitKnown = false;
    // Its keys and values as this process last used them: carried over into fresh settings
    // when the file is found unfit later (the window's frame is written at the quit).
    QVariantMap lastUsed;
    bool used = false;
    // Where the settings are read and written while another program keeps their lock.
    std::shared_ptr<QTemporaryDir> detour;
};

QMutex& statesMutex()
{
    static auto* mutex = new QMutex; // outlives the last settings object
    return *mutex;
}

QHash<QString, DefaultsState>& states()
{
    static auto* all = new QHash<QString, DefaultsState>;
    return *all;
}

// Whether some line of `text` is a "key=value" line (not a comment nor a section).
bool hasKeyValueLine(QByteArrayView text)
{
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = text.indexOf('\n', start);
        if (end < 0) {
            end = text.size();
        }
        QByteArrayView line = text.sliced(start, end - start).trimmed();
        const qsizetype equals = line.indexOf('=');
        if (equals > 0 && line[0] != ';' && line[0] != '#' && line[0] != '[') {
            return true;
        }
        start = end + 1;
    }
    return false;
}

// Why `content` is no settings file QSettings wrote or a person could have written (it
// would be read as keys of junk and written back so, the user's bytes lost); nullopt when
// it can be one.
std::optional<QString> junkBecause(const QByteArray& content)
{
    if (content.contains('\0')) {
        return QStringLiteral("holds NUL bytes, which no settings file holds");
    }
    if (!PlimTextCodec::decodeUtf8Strict(content)) {
        return QStringLiteral("is not UTF-8 text, which every settings file is");
    }
    if (!content.trimmed().isEmpty() && !hasKeyValueLine(content)) {
        return QStringLiteral("holds no key=value line");
    }
    return std::nullopt;
}

void warnAll(const QStringList& warnings, const QString& appName)
{
    for (const QString& warning : warnings) {
        PlimAppLogger::shared(appName).warn(warning, QStringLiteral("settings"));
    }
}

void clearLock(const QString& lockPath, QStringList& warnings)
{
    for (const PlimLockFile::SetAside& found : PlimLockFile::clearImpossible(lockPath)) {
        warnings << found.logLine();
    }
}

// Sets aside what QSettings would wait on, read for minutes, or read as junk at the
// defaults file `path`, and what can never be or stays a lock at its lock path, and logs
// it. Returns whether the settings file was set aside.
bool setAsideUnfitDefaults(const QString& path, const QString& appName)
{
    QStringList warnings;
    bool setAside = false;
    const QByteArray native = QFile::encodeName(path);
    struct stat seen {};
    if (::lstat(native.constData(), &seen) == 0) {
        std::optional<QString> reason;
        // A link is followed, as QSettings follows it; what is set aside is the link.
        const auto file = PlimFileIO::openRegularFile(path, PlimFileIO::OpenOptions { PlimPaths::maxUserDefaultsBytes, true });
        if (!file && file.error().kind != PlimFileIO::FileError::Kind::system) {
            reason = file.error().kind == PlimFileIO::FileError::Kind::notRegular
                ? QStringLiteral("is not a regular file")
                : QStringLiteral("is larger than %1 bytes, more than settings ever are").arg(PlimPaths::maxUserDefaultsBytes);
        } else if (file) {
            bool known = false;
            {
                QMutexLocker locker(&statesMutex());
                const DefaultsState& state = states()[path];
                known = state.fitKnown && PlimFileIO::sameVersion(state.fit, file->info());
            }
            if (!known) {
                const auto content = PlimFileIO::readOpenedFile(*file, PlimPaths::maxUserDefaultsBytes);
                if (content) {
                    reason = junkBecause(*content);
                    if (!reason) {
                        QMutexLocker locker(&statesMutex());
                        DefaultsState& state = states()[path];
                        state.fit = file->info();
                        state.fitKnown = true;
                    }
                }
            }
        }
        if (reason) {
            const auto moved = PlimFileIO::setAside(path, &seen);
            if (!moved) {
                warnings << QStringLiteral("%1 %2 but cannot be set aside (%3)").arg(path, *reason, moved.error().message);
            } else if (*moved) {
                setAside = true;
                warnings << QStringLiteral("%1 %2; it was set aside as %3 and new settings are used")
                                .arg(path, *reason, QFileInfo(**moved).fileName());
            }
        }
    }
    clearLock(path + QStringLiteral(".lock"), warnings);
    warnAll(warnings, appName);
    return setAside;
}

// How long a settings object waits for a lock another program keeps (QSettings would wait
// without end, on whichever thread writes: the main thread at the quit).
constexpr int lockWaitMilliseconds = 2000;

// Whether QSettings can take the lock at `lockPath` now, waiting up to `waitMs` for it;
// what stays a lock is cleared at every try, as the library lock does.
bool lockComesFree(const QString& lockPath, int waitMs, const QString& appName)
{
    const QByteArray native = QFile::encodeName(lockPath);
    bool comesFree = false;
    bool firstTry = true;
    // Takes a stale lock this user may remove, as QSettings would.
    QLockFile probe(lockPath);
    const bool taken = PlimLockFile::tryLockWithin(probe, QDeadlineTimer(waitMs), [&] {
        if (!std::exchange(firstTry, false)) {
            QStringList warnings;
            clearLock(lockPath, warnings);
            warnAll(warnings, appName);
        }
        struct stat seen {};
        if (::lstat(native.constData(), &seen) != 0) {
            comesFree = true;
            return false;
        }
        // A lock of this process is another thread's write of a moment.
        if (const auto content = PlimFileIO::readRegularFile(lockPath, PlimLockFile::maxBytes)) {
            if (const auto holder = PlimLockFile::parseHolder(*content); holder && holder->pid == QCoreApplication::applicationPid()) {
                comesFree = true;
                return false;
            }
        }
        return true;
    });
    // QSettings fails at once too where the lock cannot be made.
    return taken || comesFree || probe.error() != QLockFile::LockFailedError;
}

// The file the settings at `path` are read from and written to now: `path`, or while
// another program keeps its lock past lockWaitMilliseconds, a copy of it in a private
// temporary folder for this process, so that no write waits. The copy's changes are not
// saved; the log says so once, and again when the lock is free.
QString settingsFileNow(const QString& path, const QString& appName)
{
    const QString lockPath = path + QStringLiteral(".lock");
    std::shared_ptr<QTemporaryDir> detour;
    {
        QMutexLocker locker(&statesMutex());
        detour = states()[path].detour;
    }
    // Once the lock was given up on, each call only looks again.
    if (lockComesFree(lockPath, detour ? 0 : lockWaitMilliseconds, appName)) {
        if (detour) {
            QMutexLocker locker(&statesMutex());
            states()[path].detour.reset();
            locker.unlock();
            PlimAppLogger::shared(appName).warn(
                QStringLiteral("%1 is free again: settings are saved again (changes made meanwhile were not saved)").arg(lockPath),
                QStringLiteral("settings"));
        }
        return path;
    }
    const QString name = QFileInfo(path).fileName();
    if (!detour) {
        detour = std::make_shared<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/Korvahn-settings-XXXXXX"));
        if (!detour->isValid()) {
            return path;
        }
        if (const auto content = PlimFileIO::readRegularFile(path, PlimFileIO::OpenOptions { PlimPaths::maxUserDefaultsBytes, true })) {
            PlimFileIO::writeFileAtomically(detour->filePath(name), *content);
        }
        QMutexLocker locker(&statesMutex());
        states()[path].detour = detour;
        locker.unlock();
        PlimAppLogger::shared(appName).warn(
            QStringLiteral("%1 is held by %2: settings are not saved while it holds them").arg(lockPath, PlimLockFile::describeHolder(lockPath)),
            QStringLiteral("settings"));
    }
    return detour->filePath(name);
}

// The settings object userDefaults() hands out: it leaves its keys and values behind as
// the last ones used of its file.
class UserDefaultsFile final : public QSettings {
public:
    UserDefaultsFile(const QString& file, QString path) : QSettings(file, QSettings::IniFormat), m_path(std::move(path)) { }

    ~UserDefaultsFile() override { remember(); }

    void remember() const
    {
        QVariantMap values;
        for (const QString& key : allKeys()) {
            values.insert(key, value(key));
        }
        QMutexLocker locker(&statesMutex());
        DefaultsState& state = states()[m_path];
        state.lastUsed = std::move(values);
        state.used = true;
    }

    // Writes the values this process last used that the fresh file lacks.
    void carryOver()
    {
        QVariantMap values;
        {
            QMutexLocker locker(&statesMutex());
            const DefaultsState& state = states()[m_path];
            if (!state.used) {
                return;
            }
            values = state.lastUsed;
        }
        for (auto entry = values.cbegin(); entry != values.cend(); ++entry) {
            if (!contains(entry.key())) {
                setValue(entry.key(), entry.value());
            }
        }
    }

private:
    QString m_path;
};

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

QString userDefaultsPath(const QString& appName)
{
    return configDirectory() + QStringLiteral("/Korvahn/") + appName + QStringLiteral(".conf");
}

std::unique_ptr<QSettings> userDefaults(const QString& appName)
{
    const QString path = userDefaultsPath(appName);
    const bool setAside = setAsideUnfitDefaults(path, appName);
    auto settings = std::make_unique<UserDefaultsFile>(settingsFileNow(path, appName), path);
    if (setAside) {
        settings->carryOver();
    }
    return settings;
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
