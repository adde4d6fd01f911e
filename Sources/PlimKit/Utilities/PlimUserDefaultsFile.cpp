#include "PlimPaths.h"

#include "PlimAppLogger.h"
#include "PlimFileIO.h"
#include "PlimLockFile.h"
#include "PlimUserDefaultsSalvage.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLockFile>
#include <QMutex>
#include <QMap>
#include <QSet>
#include <QTemporaryDir>

#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

// The settings file's machinery behind PlimPaths::userDefaults(): what is set aside and what
// of it is kept, the private copy while another program keeps the lock, the changes made on
// it and their merge into the file once the lock is free.

namespace {

using PlimUserDefaultsSalvage::junkBecause;
using PlimUserDefaultsSalvage::settingsOfText;
using PlimUserDefaultsSalvage::wholeLinesOf;

// The name of the folders that hold a private copy of the settings ("<name>XXXXXX").
constexpr QLatin1StringView copyFolderPrefix("Korvahn-settings-");
// The file in such a folder that its process keeps locked (QLockFile) while the copy lives.
constexpr QLatin1StringView copyOwnerName("owner.lock");

// A private folder holding a copy of the settings file while another program keeps its
// lock, with the copy's owner lock in it: a folder that a killed process left behind is
// told by that lock (its process gone, no flock on it) and removed by a later run.
class PrivateCopy {
public:
    explicit PrivateCopy(const QString& base)
        : m_folder(base + QLatin1Char('/') + copyFolderPrefix + QStringLiteral("XXXXXX")), m_owner(m_folder.filePath(copyOwnerName))
    {
        // Never stale by its age: its process holds it for as long as the copy lives.
        m_owner.setStaleLockTime(0);
        m_valid = m_folder.isValid() && m_owner.tryLock(0);
    }

    bool isValid() const { return m_valid; }
    QString filePath(const QString& name) const { return m_folder.filePath(name); }

    void remove()
    {
        m_owner.unlock();
        m_folder.remove();
    }

private:
    QTemporaryDir m_folder;
    QLockFile m_owner;
    bool m_valid = false;
};

// A key's newest value as this process set it; nullopt when it removed the key.
using HeldValue = std::optional<QVariant>;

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
    std::shared_ptr<PrivateCopy> copy;
    // The keys this process changed on a private copy that the file does not hold yet.
    QMap<QString, HeldValue> held;
    // Whether standard error was told that `held` could not be saved.
    bool heldReported = false;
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
// it. Returns, when the settings file was set aside, the settings of its lines that were
// whole text (none for a file that is no regular one or too large); nullopt when it stays.
std::optional<QVariantMap> setAsideUnfitDefaults(const QString& path, const QString& appName)
{
    QStringList warnings;
    std::optional<QVariantMap> setAside;
    const QByteArray native = QFile::encodeName(path);
    struct stat seen {};
    if (::lstat(native.constData(), &seen) == 0) {
        std::optional<QString> reason;
        QByteArray whole;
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
                    } else {
                        whole = wholeLinesOf(*content);
                    }
                }
            }
        }
        if (reason) {
            const auto moved = PlimFileIO::setAside(path, &seen);
            if (!moved) {
                warnings << QStringLiteral("%1 %2 but cannot be set aside (%3)").arg(path, *reason, moved.error().message);
            } else if (*moved) {
                setAside = settingsOfText(path, whole);
                QString warning = QStringLiteral("%1 %2; it was set aside as %3 and new settings are used")
                                      .arg(path, *reason, QFileInfo(**moved).fileName());
                if (!setAside->isEmpty()) {
                    warning += QStringLiteral(", with the %1 settings of it that were whole").arg(setAside->size());
                }
                warnings << warning;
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

// Whether QSettings can take the lock at `lockPath` now, waiting for it until `deadline`;
// what stays a lock is cleared at every try, as the library lock does.
bool lockComesFree(const QString& lockPath, QDeadlineTimer deadline, const QString& appName)
{
    const QByteArray native = QFile::encodeName(lockPath);
    bool comesFree = false;
    bool firstTry = true;
    // Takes a stale lock this user may remove, as QSettings would.
    QLockFile probe(lockPath);
    const bool taken = PlimLockFile::tryLockWithin(probe, deadline, [&] {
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

// The folder private copies are made in: the user's runtime folder where it is one of this
// user's that no one else may enter (it also goes at the session's end), else the
// temporary folder.
QString privateCopyBase()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    struct stat seen {};
    if (QDir::isAbsolutePath(runtime) && ::lstat(QFile::encodeName(runtime).constData(), &seen) == 0 && S_ISDIR(seen.st_mode)
        && seen.st_uid == ::geteuid() && (seen.st_mode & 077) == 0) {
        return QDir::cleanPath(runtime);
    }
    return QDir::tempPath();
}

// Whether the private copy's folder `folder` is proven left by a process that is gone: a
// folder of this user's whose owner lock names a process that no longer runs this program,
// with no flock on it. Anything less proves nothing.
bool isAbandonedCopy(const QString& folder)
{
    struct stat seen {};
    if (::lstat(QFile::encodeName(folder).constData(), &seen) != 0 || !S_ISDIR(seen.st_mode) || seen.st_uid != ::geteuid()) {
        return false;
    }
    const QString ownerPath = folder + QLatin1Char('/') + copyOwnerName;
    const auto content = PlimFileIO::readRegularFile(ownerPath, PlimLockFile::maxBytes);
    const auto holder = content ? PlimLockFile::parseHolder(*content) : std::nullopt;
    if (!holder || !PlimLockFile::holderIsGone(*holder)) {
        return false;
    }
    const int descriptor = ::open(QFile::encodeName(ownerPath).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        return false;
    }
    const bool held = ::flock(descriptor, LOCK_EX | LOCK_NB) != 0;
    ::close(descriptor);
    return !held;
}

// Removes from `base` the private copies that processes of this user left when they were
// killed (isAbandonedCopy()). Once per folder and process.
void removeAbandonedCopies(const QString& base)
{
    static QMutex mutex;
    static QSet<QString> looked;
    {
        QMutexLocker locker(&mutex);
        if (looked.contains(base)) {
            return;
        }
        looked.insert(base);
    }
    const QDir folder(base);
    for (const QString& name : folder.entryList({ QString(copyFolderPrefix) + u'*' }, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)) {
        if (const QString path = folder.filePath(name); isAbandonedCopy(path)) {
            PlimFileIO::removeTreeWithoutFollowingLinks(path);
        }
    }
}

// "a, b, c": keys for messages.
QString keyList(const QMap<QString, HeldValue>& held)
{
    return held.keys().join(QStringLiteral(", "));
}

// Says on standard error, and in the log of `appName` where there is one, that the keys
// `held` of the settings at `path` were not saved, naming the holder of its lock.
void reportUnsaved(const QString& path, const QString& appName, const QMap<QString, HeldValue>& held)
{
    const QString lockPath = path + QStringLiteral(".lock");
    const QString holder = PlimLockFile::describeHolder(lockPath);
    const QString message = QStringLiteral("%1 is held by %2: settings changed while it was held were not saved: %3")
                                .arg(lockPath, holder.isEmpty() ? QStringLiteral("another program") : holder, keyList(held));
    if (!appName.isEmpty()) {
        PlimAppLogger::shared(appName).warn(message, QStringLiteral("settings"));
    }
    const QByteArray line = message.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    std::fflush(stderr);
}

// At the process's end (static destruction), removes the private copies still there and
// says on standard error which changes on them were never saved where no quit said it (the
// log's own parts may be gone by then).
struct CopiesAtExit {
    ~CopiesAtExit()
    {
        QList<std::shared_ptr<PrivateCopy>> copies;
        QList<std::pair<QString, QMap<QString, HeldValue>>> unsaved;
        {
            QMutexLocker locker(&statesMutex());
            for (auto state = states().begin(); state != states().end(); ++state) {
                if (state->copy) {
                    copies << std::exchange(state->copy, nullptr);
                }
                if (!state->held.isEmpty() && !std::exchange(state->heldReported, true)) {
                    unsaved.append({ state.key(), state->held });
                }
            }
        }
        for (const auto& [path, held] : unsaved) {
            reportUnsaved(path, QString(), held);
        }
        // Also where a settings object still holds one.
        for (const std::shared_ptr<PrivateCopy>& copy : copies) {
            copy->remove();
        }
    }
};

// The settings object userDefaults() hands out: it leaves its keys and values behind as
// the last ones used of its file, and made on a private copy, the keys it changed as keys
// to save.
class UserDefaultsFile final : public QSettings {
public:
    UserDefaultsFile(const QString& file, QString path, std::shared_ptr<PrivateCopy> copy)
        : QSettings(file, QSettings::IniFormat), m_path(std::move(path)), m_copy(std::move(copy))
    {
        if (m_copy) {
            m_before = values();
        }
    }

    ~UserDefaultsFile() override
    {
        remember();
        if (m_copy) {
            // Into the copy while its folder is sure to be there.
            sync();
        }
    }

    QVariantMap values() const
    {
        QVariantMap values;
        for (const QString& key : allKeys()) {
            values.insert(key, value(key));
        }
        return values;
    }

    void remember() const
    {
        QVariantMap now = values();
        QMutexLocker locker(&statesMutex());
        DefaultsState& state = states()[m_path];
        if (m_copy) {
            for (auto before = m_before.cbegin(); before != m_before.cend(); ++before) {
                if (!now.contains(before.key())) {
                    state.held.insert(before.key(), std::nullopt);
                    state.heldReported = false;
                }
            }
            for (auto entry = now.cbegin(); entry != now.cend(); ++entry) {
                if (const auto before = m_before.constFind(entry.key()); before == m_before.cend() || *before != entry.value()) {
                    state.held.insert(entry.key(), entry.value());
                    state.heldReported = false;
                }
            }
        }
        state.lastUsed = std::move(now);
        state.used = true;
    }

    // Writes the values of `kept` (the whole settings of the file set aside), then those this
    // process last used, that the fresh file lacks.
    void carryOver(const QVariantMap& kept)
    {
        QVariantMap lastUsed;
        {
            QMutexLocker locker(&statesMutex());
            const DefaultsState& state = states()[m_path];
            if (state.used) {
                lastUsed = state.lastUsed;
            }
        }
        for (const QVariantMap* values : std::initializer_list<const QVariantMap*> { &kept, &lastUsed }) {
            for (auto entry = values->cbegin(); entry != values->cend(); ++entry) {
                if (!contains(entry.key())) {
                    setValue(entry.key(), entry.value());
                }
            }
        }
    }

    // Sets or removes each of `held`.
    void apply(const QMap<QString, HeldValue>& held)
    {
        for (auto entry = held.cbegin(); entry != held.cend(); ++entry) {
            if (entry.value()) {
                setValue(entry.key(), *entry.value());
            } else {
                remove(entry.key());
            }
        }
    }

private:
    QString m_path;
    std::shared_ptr<PrivateCopy> m_copy;
    QVariantMap m_before;
};

// Writes the changes this process made on a private copy of the settings at `path` into the
// file (its lock just found free), merged with what other programs wrote there meanwhile
// (QSettings writes only the keys it changed), and drops the copy once nothing is left to
// save. Returns whether all were written.
bool saveHeld(const QString& path, const QString& appName, const std::optional<QVariantMap>& setAside)
{
    QMap<QString, HeldValue> held;
    {
        QMutexLocker locker(&statesMutex());
        held = states()[path].held;
    }
    bool written = true;
    if (!held.isEmpty()) {
        UserDefaultsFile file(path, path, nullptr);
        if (setAside) {
            file.carryOver(*setAside);
        }
        file.apply(held);
        file.sync();
        written = file.status() == QSettings::NoError;
    }
    std::shared_ptr<PrivateCopy> dropped;
    {
        QMutexLocker locker(&statesMutex());
        DefaultsState& state = states()[path];
        if (written) {
            // Not a value another thread changed meanwhile: that one is saved next time.
            for (auto entry = held.cbegin(); entry != held.cend(); ++entry) {
                if (const auto now = state.held.constFind(entry.key()); now != state.held.cend() && *now == entry.value()) {
                    state.held.erase(now);
                }
            }
        }
        if (state.held.isEmpty()) {
            dropped = std::exchange(state.copy, nullptr);
        }
    }
    const QString lockPath = path + QStringLiteral(".lock");
    if (!written) {
        PlimAppLogger::shared(appName).warn(
            QStringLiteral("%1 is free again, but the settings changed while it was held could not be written: %2").arg(lockPath, keyList(held)),
            QStringLiteral("settings"));
    } else if (dropped || !held.isEmpty()) {
        PlimAppLogger::shared(appName).warn(
            held.isEmpty() ? QStringLiteral("%1 is free again: settings are saved again").arg(lockPath)
                           : QStringLiteral("%1 is free again: the settings changed while it was held are saved: %2").arg(lockPath, keyList(held)),
            QStringLiteral("settings"));
    }
    // The folder goes with the last settings object made on it.
    return written;
}

// The file the settings at `path` are read from and written to now: `path`, or while
// another program keeps its lock past lockWaitMilliseconds, a copy of it in a private
// folder for this process (`copy`), so that no write waits. The keys changed on the copy
// are written to the file at the first call that finds the lock free. The log says when
// the copy is taken, and again when the lock is free.
QString settingsFileNow(const QString& path, const QString& appName, const std::optional<QVariantMap>& setAside,
                        std::shared_ptr<PrivateCopy>& copy)
{
    const QString lockPath = path + QStringLiteral(".lock");
    bool holding = false;
    {
        QMutexLocker locker(&statesMutex());
        const DefaultsState& state = states()[path];
        copy = state.copy;
        holding = !state.held.isEmpty();
    }
    // Once the lock was given up on, each call only looks again.
    if (lockComesFree(lockPath, QDeadlineTimer(copy ? 0 : lockWaitMilliseconds), appName)) {
        if (holding || std::exchange(copy, nullptr)) {
            saveHeld(path, appName, setAside);
        }
        return path;
    }
    const QString name = QFileInfo(path).fileName();
    if (!copy) {
        static CopiesAtExit removedAtExit;
        const QString base = privateCopyBase();
        removeAbandonedCopies(base);
        auto made = std::make_shared<PrivateCopy>(base);
        if (!made->isValid()) {
            return path;
        }
        if (const auto content = PlimFileIO::readRegularFile(path, PlimFileIO::OpenOptions { PlimPaths::maxUserDefaultsBytes, true })) {
            PlimFileIO::writeFileAtomically(made->filePath(name), *content);
        }
        QMap<QString, HeldValue> held;
        {
            QMutexLocker locker(&statesMutex());
            DefaultsState& state = states()[path];
            if (state.copy) {
                // Another thread made one meanwhile.
                copy = state.copy;
                return copy->filePath(name);
            }
            state.copy = made;
            held = state.held;
        }
        if (!held.isEmpty()) {
            // The copy shows what this process changed and has not saved yet.
            UserDefaultsFile onCopy(made->filePath(name), path, nullptr);
            onCopy.apply(held);
        }
        copy = made;
        PlimAppLogger::shared(appName).warn(
            QStringLiteral("%1 is held by %2: settings changed while it holds them are saved once it is free")
                .arg(lockPath, PlimLockFile::describeHolder(lockPath)),
            QStringLiteral("settings"));
    }
    return copy->filePath(name);
}

} // namespace

namespace PlimPaths {

std::unique_ptr<QSettings> userDefaults(const QString& appName)
{
    const QString path = userDefaultsPath(appName);
    const std::optional<QVariantMap> setAside = setAsideUnfitDefaults(path, appName);
    std::shared_ptr<PrivateCopy> copy;
    const QString file = settingsFileNow(path, appName, setAside, copy);
    auto settings = std::make_unique<UserDefaultsFile>(file, path, std::move(copy));
    if (setAside) {
        settings->carryOver(*setAside);
    }
    return settings;
}

QStringList unsavedUserDefaults(const QString& appName)
{
    const QString path = userDefaultsPath(appName);
    QMutexLocker locker(&statesMutex());
    const auto state = states().constFind(path);
    return state == states().cend() ? QStringList() : state->held.keys();
}

bool saveHeldUserDefaults(const QString& appName, QDeadlineTimer deadline)
{
    const QString path = userDefaultsPath(appName);
    {
        QMutexLocker locker(&statesMutex());
        if (const auto state = states().constFind(path); state == states().cend() || state->held.isEmpty()) {
            return true;
        }
    }
    const std::optional<QVariantMap> setAside = setAsideUnfitDefaults(path, appName);
    if (lockComesFree(path + QStringLiteral(".lock"), deadline, appName)) {
        saveHeld(path, appName, setAside);
    }
    QMap<QString, HeldValue> unsaved;
    {
        QMutexLocker locker(&statesMutex());
        DefaultsState& state = states()[path];
        unsaved = state.held;
        state.heldReported = true;
    }
    if (unsaved.isEmpty()) {
        return true;
    }
    reportUnsaved(path, appName, unsaved);
    return false;
}

} // namespace PlimPaths
