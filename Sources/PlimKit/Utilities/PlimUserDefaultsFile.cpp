#include "PlimPaths.h"

#include "PlimAppLogger.h"
#include "PlimFileFailure.h"
#include "PlimFileIO.h"
#include "PlimLockFile.h"
#include "PlimQuitDeadline.h"
#include "PlimUserDefaultsSalvage.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QHash>
#include <QLockFile>
#include <QMutex>
#include <QMap>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
// The file in such a folder naming the settings file it copies.
constexpr QLatin1StringView copySourceName("source");
// The file in such a folder holding the text the copy started from: what was changed on the
// copy is what differs from it.
constexpr QLatin1StringView copyBaseName("base");

// Where a settings object lies when no private copy can be made anywhere: below a device
// file, where QSettings can never make its folder, so that a write fails at once (status
// AccessError) without touching the settings file or its lock.
constexpr QLatin1StringView unreachableFolder("/dev/null");

// A private folder holding a copy of the settings file while another program keeps its
// lock, with the copy's owner lock in it, the name of the settings file it copies and the
// text it started from: a folder that a killed process left behind is told by that lock
// (its process gone, no flock on it), and what was changed on it by its text and the base.
class PrivateCopy {
public:
    // Made in the folder `base` for the settings file `source`, starting from `text`.
    PrivateCopy(const QString& base, const QString& source, const QByteArray& text)
        : m_folder(base + QLatin1Char('/') + copyFolderPrefix + QStringLiteral("XXXXXX"))
        , m_owner(m_folder.filePath(copyOwnerName))
        , m_name(QFileInfo(source).fileName())
    {
        // Never stale by its age: its process holds it for as long as the copy lives.
        m_owner.setStaleLockTime(0);
        // The base before the copy, so that a folder holding a copy always holds its base.
        m_valid = m_folder.isValid() && m_owner.tryLock(0)
            && PlimFileIO::writeFileAtomically(m_folder.filePath(copySourceName), source.toUtf8())
            && PlimFileIO::writeFileAtomically(m_folder.filePath(copyBaseName), text)
            && PlimFileIO::writeFileAtomically(filePath(), text);
        if (!m_valid) {
            remove();
        }
    }

    bool isValid() const { return m_valid; }
    // The copy of the settings file.
    QString filePath() const { return m_folder.filePath(m_name); }

    void remove()
    {
        m_owner.unlock();
        m_folder.remove();
    }

private:
    QTemporaryDir m_folder;
    QLockFile m_owner;
    QString m_name;
    bool m_valid = false;
};

// A key's newest value as this process set it; nullopt when it removed the key.
using HeldValue = std::optional<QVariant>;
using HeldChanges = QMap<QString, HeldValue>;

// What this process knows of one settings file.
struct DefaultsState {
    // The file last judged fit (device, inode, size, change time): not read again until it changes.
    struct stat fit {};
    bool fitKnown = false;
    // The damaged file last judged, kept in place while another program keeps the lock: its
    // version, why it is damaged and its whole lines, said once.
    struct stat damaged {};
    bool damagedKnown = false;
    QString damagedReason;
    QByteArray damagedWhole;
    // Its keys and values as this process last used them: carried over into fresh settings
    // when the file is found unfit later (the window's frame is written at the quit).
    QVariantMap lastUsed;
    bool used = false;
    // Where the settings are read and written while another program keeps their lock.
    std::shared_ptr<PrivateCopy> copy;
    // Whether the settings are kept in memory while another program keeps their lock, no
    // private copy being possible anywhere.
    bool inMemory = false;
    // The keys this process changed while the lock was held or the file could not be
    // written, that the file does not hold yet; and of each, what the file held before its
    // first change (for the changes a killed run left, its copy's base), for a key set back
    // to it and for a later value of another program's in the file.
    HeldChanges held;
    HeldChanges stored;
    // The keys of `held` whose change another program's later value in the file stands over:
    // still listed as unsaved, never written; `stored` then holds that later value.
    QSet<QString> lost;
    // The keys a failed write of an object on the file itself left in Qt's per-file cache
    // (Qt writes them with the next write of any object on that file): each write settles
    // them first (settleKept()).
    QSet<QString> cached;
    // Whether a retry of the kept changes runs, or is asked for, in the application's thread.
    bool retrying = false;
    // Whether the log said that the lock is free again but the changes could not be written.
    bool freeUnwrittenSaid = false;
    // Why the last write of the file failed, no other program holding its lock, while
    // changes it could not take are kept; and the system's words for the log.
    std::optional<PlimPaths::UserDefaultsFailure> failure;
    QString failureDetail;
    // Whether standard error was told that `held` could not be saved; and what of it the
    // quit's report (saveHeldUserDefaults()) named, so that the process's end says what was
    // changed after it.
    bool heldReported = false;
    HeldChanges reported;
    // The application whose log the settings' messages go to, once one was named: the
    // process's end says there too what was never said.
    QString appName;
    // Whether the copies killed runs left were looked for, and those whose changes are in
    // `held`: each goes once they are written.
    bool leftCopiesLooked = false;
    QStringList adopted;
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

void warn(const QString& appName, const QString& warning)
{
    PlimAppLogger::shared(appName).warn(warning, QStringLiteral("settings"));
}

void warnAll(const QStringList& warnings, const QString& appName)
{
    for (const QString& warning : warnings) {
        warn(appName, warning);
    }
}

void clearLock(const QString& lockPath, QStringList& warnings)
{
    for (const PlimLockFile::SetAside& found : PlimLockFile::clearImpossible(lockPath)) {
        warnings << found.logLine();
    }
}

// The keys set or removed between `before` and `now`, with their values in `now`.
HeldChanges changesBetween(const QVariantMap& before, const QVariantMap& now)
{
    HeldChanges changes;
    for (auto entry = before.cbegin(); entry != before.cend(); ++entry) {
        if (!now.contains(entry.key())) {
            changes.insert(entry.key(), std::nullopt);
        }
    }
    for (auto entry = now.cbegin(); entry != now.cend(); ++entry) {
        if (const auto was = before.constFind(entry.key()); was == before.cend() || *was != entry.value()) {
            changes.insert(entry.key(), entry.value());
        }
    }
    return changes;
}

// Keeps `changes`, made on a settings object made with `before`, as changes to save: a
// key changed back to what the file held before its first change is none any more.
void keepChanges(DefaultsState& state, const HeldChanges& changes, const QVariantMap& before)
{
    for (auto entry = changes.cbegin(); entry != changes.cend(); ++entry) {
        const QString& key = entry.key();
        // A new change of a key whose earlier one lost to another program's is this
        // program's latest choice, made over that program's value (its base now).
        state.lost.remove(key);
        if (!state.held.contains(key)) {
            state.stored.insert(key, before.contains(key) ? HeldValue(before.value(key)) : std::nullopt);
            state.held.insert(key, entry.value());
        } else if (const auto stored = state.stored.constFind(key); stored != state.stored.cend() && *stored == entry.value()) {
            state.held.remove(key);
            state.stored.erase(stored);
        } else {
            state.held.insert(key, entry.value());
        }
    }
    if (!changes.isEmpty()) {
        state.heldReported = false;
    }
}

// Drops the kept changes that `written` (the keys and values a write just put in the file)
// holds, as they stand now.
void dropWritten(DefaultsState& state, const HeldChanges& written)
{
    for (auto entry = written.cbegin(); entry != written.cend(); ++entry) {
        if (const auto now = state.held.constFind(entry.key()); now != state.held.cend() && *now == entry.value()) {
            state.held.erase(now);
            state.stored.remove(entry.key());
            state.lost.remove(entry.key());
        }
    }
}

// The kept changes a write may put in the file: those of `held` that no later value of
// another program's stands over.
HeldChanges toWrite(const DefaultsState& state)
{
    HeldChanges changes = state.held;
    for (const QString& key : state.lost) {
        changes.remove(key);
    }
    return changes;
}

// What a write settles of the kept changes: the changes it writes, and those another
// program's later value stands over (with that value), of the kept changes as they stood.
struct Settled {
    // Whether the write was settled at all (the file could be read).
    bool done = false;
    HeldChanges held;
    HeldChanges written;
    HeldChanges lost;
    QSet<QString> touched;
};

// Takes what a write that succeeded settled (`settled`) into `state`: the changes written
// are saved, those another program's value stands over stay unsaved and are written no
// more (unless changed again since, by another thread), and Qt's cache holds nothing pending.
void takeSettled(DefaultsState& state, const Settled& settled)
{
    dropWritten(state, settled.written);
    for (auto entry = settled.lost.cbegin(); entry != settled.lost.cend(); ++entry) {
        if (const auto now = state.held.constFind(entry.key()); now != state.held.cend() && *now == settled.held.value(entry.key())) {
            state.lost.insert(entry.key());
            state.stored.insert(entry.key(), entry.value());
        }
    }
    state.cached.clear();
}

// Has the kept changes of the settings at `path` tried again in the application's thread
// until they are written (KeptChangesRetry).
void askRetry(const QString& path, const QString& appName);

// "a, b, c": keys for messages.
QString keyList(const HeldChanges& held)
{
    return held.keys().join(QStringLiteral(", "));
}

// "a, b, c and N more", no more than `most` keys: for standard error, which a reader reads.
QString boundedKeyList(const HeldChanges& held, qsizetype most = 5)
{
    const QStringList keys = held.keys();
    QString list = keys.first(std::min(most, keys.size())).join(QStringLiteral(", "));
    if (keys.size() > most) {
        list += QStringLiteral(" and %1 more").arg(keys.size() - most);
    }
    return list;
}

// Whether the application says itself which settings it could not save.
std::atomic<bool> reportedByApplication { false };

// About the bytes a write of the settings file `path` with `changes` puts on its disk: the
// file as it is, with each changed key and its value as text (and room for Qt's quoting of
// a value that is no plain text); at least a block.
qint64 writtenSizeOf(const QString& path, const HeldChanges& changes)
{
    struct stat seen {};
    qint64 size = ::stat(QFile::encodeName(path).constData(), &seen) == 0 && S_ISREG(seen.st_mode) ? qint64(seen.st_size) : 0;
    for (auto entry = changes.cbegin(); entry != changes.cend(); ++entry) {
        size += entry.key().toUtf8().size() + 64;
        if (entry.value()) {
            size += std::max(entry.value()->toString().toUtf8().size(), entry.value()->toByteArray().size());
        }
    }
    return std::clamp<qint64>(size, 4096, 2 * PlimPaths::maxUserDefaultsBytes);
}

// The name a probe file of the settings file `path` gets in the folder `folder`
// (".<name>.probe-XXXXXX", mkostemp's pattern).
QString probePatternIn(const QString& folder, const QString& path)
{
    return folder + QStringLiteral("/.") + QFileInfo(path).fileName() + QStringLiteral(".probe-XXXXXX");
}

// Has the open probe file `descriptor` take `size` bytes as a write of them would: 0, or the
// system error such a write gets. One call where the file system reserves room (no data
// written); else blocks of newlines written, until `deadline` at most.
int takeRoom(int descriptor, qint64 size, QDeadlineTimer deadline)
{
    int reserved = 0;
    do {
        reserved = ::fallocate(descriptor, 0, 0, off_t(size)) == 0 ? 0 : errno;
    } while (reserved == EINTR);
    if (reserved != EOPNOTSUPP && reserved != ENOSYS) {
        return reserved;
    }
    const QByteArray block(64 * 1024, '\n');
    for (qint64 left = size; left > 0 && !deadline.hasExpired();) {
        const ssize_t written = ::write(descriptor, block.constData(), size_t(std::min<qint64>(left, block.size())));
        if (written > 0) {
            left -= written;
        } else if (written == 0 || errno != EINTR) {
            return written == 0 || errno == 0 ? ENOSPC : errno;
        }
    }
    return 0;
}

// Why a write of the settings file `path` with `changes` failed, told by the step of it
// that fails again, as QSettings takes them: the file itself opened for writing (where it
// is there), then a file of the size the write puts there made in its folder (the nearest
// one that is there, QSettings making the others). That file has no name (O_TMPFILE), or
// where the file system makes none such, a name only until it is opened, so that a kill
// leaves none behind; its room is taken in one call where the file system can, else written
// for a second at most (never past the quit's deadline). `detail` gets the reason for the
// log, with the system's words. Unknown where each step succeeds.
PlimPaths::UserDefaultsFailure failureOfWriteAt(const QString& path, const HeldChanges& changes, QString& detail)
{
    const QByteArray native = QFile::encodeName(path);
    QString folder = QFileInfo(path).absolutePath();
    int error = 0;
    bool fileRefused = false;
    // Only a regular file (a link followed, as QSettings follows it): opening anything else
    // may do more than look.
    if (struct stat seen {}; ::stat(native.constData(), &seen) == 0 && S_ISREG(seen.st_mode)) {
        const int descriptor = ::open(native.constData(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (descriptor < 0) {
            error = errno;
            fileRefused = true;
        } else {
            ::close(descriptor);
        }
    }
    if (error == 0) {
        while (!QFileInfo(folder).isDir() && QFileInfo(folder).absolutePath() != folder) {
            folder = QFileInfo(folder).absolutePath();
        }
        int descriptor = ::open(QFile::encodeName(folder).constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (descriptor < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
            QByteArray probe = QFile::encodeName(probePatternIn(folder, path));
            descriptor = ::mkostemp(probe.data(), O_CLOEXEC);
            if (descriptor >= 0) {
                ::unlink(probe.constData());
            }
        }
        if (descriptor < 0) {
            error = errno;
        } else {
            error = takeRoom(descriptor, writtenSizeOf(path, changes), PlimQuitDeadline::within(1000));
            // A network file system may tell only now.
            if (::close(descriptor) != 0 && error == 0 && errno != EINTR) {
                error = errno;
            }
        }
    }
    if (error == 0) {
        detail = QStringLiteral("no reason found");
        return PlimPaths::UserDefaultsFailure::unknown;
    }
    const QString system = QString::fromLocal8Bit(std::strerror(error));
    PlimPaths::UserDefaultsFailure failure = PlimPaths::userDefaultsFailureOf(error);
    // The file refused while its folder takes files: it is the file that cannot be replaced.
    if (fileRefused && failure == PlimPaths::UserDefaultsFailure::notWritable && ::access(QFile::encodeName(folder).constData(), W_OK) == 0) {
        failure = PlimPaths::UserDefaultsFailure::notReplaceable;
    }
    switch (failure) {
    case PlimPaths::UserDefaultsFailure::full:
        detail = QStringLiteral("the disk is full: %1").arg(system);
        break;
    case PlimPaths::UserDefaultsFailure::notWritable:
        detail = QStringLiteral("the settings folder cannot be written: %1").arg(system);
        break;
    case PlimPaths::UserDefaultsFailure::notReplaceable:
        detail = QStringLiteral("the file cannot be replaced, it is read-only or locked by the system: %1").arg(system);
        break;
    case PlimPaths::UserDefaultsFailure::unknown:
        detail = system;
        break;
    }
    return failure;
}

void sayUnsavedAtExit();

// Notes that a write of the settings at `path` failed with `changes` unsaved, once they are
// kept: why, said in the log when writes start failing, with those of `changes` that are
// kept to write. Where none is (each was set back to what the file holds), nothing is lost:
// nothing is said, and with no change kept at all, no failure is kept either, so that the
// next write that fails with a change to keep is said.
void noteFailedWrite(const QString& path, const QString& appName, const HeldChanges& changes)
{
    HeldChanges kept;
    sayUnsavedAtExit();
    {
        QMutexLocker locker(&statesMutex());
        DefaultsState& state = states()[path];
        const HeldChanges toSave = toWrite(state);
        for (auto entry = changes.cbegin(); entry != changes.cend(); ++entry) {
            if (toSave.contains(entry.key())) {
                kept.insert(entry.key(), entry.value());
            }
        }
        if (kept.isEmpty()) {
            if (state.held.isEmpty()) {
                state.failure.reset();
            }
            return;
        }
    }
    QString detail;
    const PlimPaths::UserDefaultsFailure failure = failureOfWriteAt(path, changes, detail);
    bool first = false;
    {
        QMutexLocker locker(&statesMutex());
        DefaultsState& state = states()[path];
        first = !state.failure;
        state.failure = failure;
        state.failureDetail = detail;
    }
    if (first && !appName.isEmpty()) {
        warn(appName, QStringLiteral("%1 could not be written (%2): the settings changed are kept and written by the first write "
                                     "that succeeds: %3")
                          .arg(path, detail, keyList(kept)));
    }
}

// What stands at a settings file, judged before QSettings reads it.
struct Judgement {
    // What was judged (lstat): only that very thing is set aside.
    struct stat seen {};
    // Why it is no file to read (it would hold QSettings, or be read as junk); none when fit.
    std::optional<QString> reason;
    // Whether that is its bytes (junk text): then its whole lines are `whole`, and it stays in
    // place while another program keeps the lock, to be set aside once it is free.
    bool damaged = false;
    QByteArray whole;
    // The settings of its whole lines, once it was set aside.
    std::optional<QVariantMap> setAside;
};

// Judges the settings file `path`: what QSettings would wait on or read for minutes (no
// regular file, too large), or read as junk. A file judged fit (or damaged) is read again
// only when it changed.
Judgement judge(const QString& path)
{
    Judgement judged;
    if (::lstat(QFile::encodeName(path).constData(), &judged.seen) != 0) {
        return judged;
    }
    // A link is followed, as QSettings follows it; what is set aside is the link.
    const auto file = PlimFileIO::openRegularFile(path, PlimFileIO::OpenOptions { PlimPaths::maxUserDefaultsBytes, true });
    if (!file) {
        if (file.error().kind != PlimFileIO::FileError::Kind::system) {
            judged.reason = file.error().kind == PlimFileIO::FileError::Kind::notRegular
                ? QStringLiteral("is not a regular file")
                : QStringLiteral("is larger than %1 bytes, more than settings ever are").arg(PlimPaths::maxUserDefaultsBytes);
        }
        return judged;
    }
    {
        QMutexLocker locker(&statesMutex());
        const DefaultsState& state = states()[path];
        if (state.fitKnown && PlimFileIO::sameVersion(state.fit, file->info())) {
            return judged;
        }
        if (state.damagedKnown && PlimFileIO::sameVersion(state.damaged, file->info())) {
            judged.reason = state.damagedReason;
            judged.damaged = true;
            judged.whole = state.damagedWhole;
            return judged;
        }
    }
    const auto content = PlimFileIO::readOpenedFile(*file, PlimPaths::maxUserDefaultsBytes);
    if (!content) {
        return judged;
    }
    judged.reason = junkBecause(*content);
    QMutexLocker locker(&statesMutex());
    DefaultsState& state = states()[path];
    if (!judged.reason) {
        state.fit = file->info();
        state.fitKnown = true;
        return judged;
    }
    judged.damaged = true;
    judged.whole = wholeLinesOf(*content);
    state.damaged = file->info();
    state.damagedKnown = true;
    state.damagedReason = *judged.reason;
    state.damagedWhole = judged.whole;
    return judged;
}

// Sets the settings file `path` aside as `judged` found it unfit, and says so in `warnings`;
// `judged.setAside` is then the settings of its lines that were whole text (none for a file
// that is no regular one or too large).
void setAsideJudged(const QString& path, Judgement& judged, QStringList& warnings)
{
    if (!judged.reason) {
        return;
    }
    const auto moved = PlimFileIO::setAside(path, &judged.seen);
    if (!moved) {
        warnings << QStringLiteral("%1 %2 but cannot be set aside (%3)").arg(path, *judged.reason, moved.error().message);
        return;
    }
    if (!*moved) {
        return;
    }
    judged.setAside = settingsOfText(path, judged.whole).value_or(QVariantMap());
    QString warning = QStringLiteral("%1 %2; it was set aside as %3 and new settings are used").arg(path, *judged.reason, QFileInfo(**moved).fileName());
    if (!judged.setAside->isEmpty()) {
        warning += QStringLiteral(", with the %1 settings of it that were whole").arg(judged.setAside->size());
    }
    warnings << warning;
    judged.reason.reset();
}

// Judges the settings file `path` and its lock before a settings object is made: what can
// never be a settings file to read (no regular file, too large) is set aside at once, and
// what can never be or stays a lock at its lock path, each with a warning. A damaged file is
// only judged: it is set aside once its lock is free (setAsideDamaged()).
Judgement prepare(const QString& path, const QString& appName)
{
    QStringList warnings;
    Judgement judged = judge(path);
    if (!judged.damaged) {
        setAsideJudged(path, judged, warnings);
    }
    clearLock(path + QStringLiteral(".lock"), warnings);
    warnAll(warnings, appName);
    return judged;
}

// Sets a damaged settings file aside, its lock being free: its whole lines are then written
// into the fresh file with what is written next.
void setAsideDamaged(const QString& path, Judgement& judged, const QString& appName)
{
    if (!judged.damaged) {
        return;
    }
    QStringList warnings;
    setAsideJudged(path, judged, warnings);
    warnAll(warnings, appName);
}

// How long a settings object waits for a lock another program keeps (QSettings would wait
// without end, on whichever thread writes: the main thread at the quit).
constexpr int lockWaitMilliseconds = 2000;

// Whether QSettings can take the lock at `lockPath` now, waiting for it until `deadline`
// (never past the quit's); what stays a lock is cleared at every try, as the library lock
// does.
bool lockComesFree(const QString& lockPath, QDeadlineTimer deadline, const QString& appName)
{
    const QByteArray native = QFile::encodeName(lockPath);
    bool comesFree = false;
    bool firstTry = true;
    // Takes a stale lock this user may remove, as QSettings would.
    QLockFile probe(lockPath);
    const bool taken = PlimLockFile::tryLockWithin(probe, PlimQuitDeadline::within(deadline), [&] {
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

// The folders a private copy of the settings file `path` may be made in, in this order:
// the user's runtime folder where it is one of this user's that no one else may enter (it
// also goes at the session's end), the temporary folder, and the settings file's own folder
// (the user's, where a copy can be made when no other folder takes one).
QStringList copyBases(const QString& path)
{
    QStringList bases;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    struct stat seen {};
    if (QDir::isAbsolutePath(runtime) && ::lstat(QFile::encodeName(runtime).constData(), &seen) == 0 && S_ISDIR(seen.st_mode)
        && seen.st_uid == ::geteuid() && (seen.st_mode & 077) == 0) {
        bases << QDir::cleanPath(runtime);
    }
    // Empty where TMPDIR names no folder (a copy would go to the root folder).
    if (const QString temporary = QDir::tempPath(); QDir::isAbsolutePath(temporary)) {
        bases << QDir::cleanPath(temporary);
    }
    bases << QFileInfo(path).absolutePath();
    bases.removeDuplicates();
    return bases;
}

// The keys and values the settings file `path` holds now, read around Qt's per-file cache
// (which may hold the values of a failed write) through a private file in the first folder of
// copyBases() that takes one; empty where there is no file, nullopt where it cannot be read.
std::optional<QVariantMap> valuesOnDisk(const QString& path)
{
    if (!QFileInfo::exists(path)) {
        return QVariantMap();
    }
    const auto content = PlimFileIO::readRegularFile(path, PlimFileIO::OpenOptions { PlimPaths::maxUserDefaultsBytes, true });
    if (!content) {
        return std::nullopt;
    }
    const QByteArray text = junkBecause(*content) ? wholeLinesOf(*content) : *content;
    const QString name = QFileInfo(path).fileName();
    for (const QString& base : copyBases(path)) {
        if (auto values = settingsOfText(base + QLatin1Char('/') + name, text)) {
            return values;
        }
    }
    return std::nullopt;
}

// Whether `one` and `other` stand the same in the settings file, where a value read back
// may be of another type than the one set: QSettings writes a list of one string as that
// string and an empty list as no value, and reads them back so.
bool sameInFile(const HeldValue& one, const HeldValue& other)
{
    if (!one || !other) {
        return !one && !other;
    }
    const auto isList = [](const QVariant& value) { return value.metaType().id() == QMetaType::QStringList; };
    return *one == *other || ((isList(*one) || isList(*other)) && one->toStringList() == other->toStringList());
}

// Puts into `file`, an object on the settings file `path` about to write it, the values the
// kept changes and the keys failed writes left in Qt's cache are to leave in the file, by one
// rule: a kept change is written only where the file (`onDisk`, as it stands now) still holds
// the value this program started from (or this change); where another program wrote the key
// since, its value stays. A key set back, or one only in Qt's cache, keeps the file's value. The keys the object
// changed itself (`own`) are its newer choices and are written as they stand.
Settled settleKept(QSettings& file, const QString& path, const HeldChanges& own, const QVariantMap& onDisk)
{
    Settled settled;
    settled.done = true;
    HeldChanges stored;
    QSet<QString> keys;
    {
        QMutexLocker locker(&statesMutex());
        const DefaultsState& state = states()[path];
        settled.held = state.held;
        stored = state.stored;
        keys = state.cached;
        for (const QString& key : toWrite(state).keys()) {
            keys.insert(key);
        }
        for (const QString& key : state.lost) {
            settled.held.remove(key);
        }
    }
    for (const QString& key : std::as_const(keys)) {
        if (own.contains(key)) {
            continue;
        }
        const HeldValue found = onDisk.contains(key) ? HeldValue(onDisk.value(key)) : std::nullopt;
        HeldValue value = found;
        if (const auto kept = settled.held.constFind(key); kept != settled.held.cend()) {
            // Where the file holds this very change already, it is saved.
            if (const auto base = stored.constFind(key); base == stored.cend() || sameInFile(*base, found) || sameInFile(*kept, found)) {
                value = *kept;
                settled.written.insert(key, value);
            } else {
                settled.lost.insert(key, found);
            }
        }
        if (value) {
            file.setValue(key, *value);
        } else {
            file.remove(key);
        }
        settled.touched.insert(key);
    }
    return settled;
}

// Says in the log of `appName` that another program wrote the keys `lost` since this program
// changed them, so its values stay and this program's changes are not saved.
void sayLost(const QString& path, const QString& appName, const HeldChanges& lost)
{
    if (!lost.isEmpty() && !appName.isEmpty()) {
        warn(appName, QStringLiteral("%1 was changed by another program since these settings were changed here: its values stay, and "
                                     "the changes made here are not saved: %2")
                          .arg(path, keyList(lost)));
    }
}

// The process that left the private copy's folder `folder`, when that is proven gone: a
// folder of this user's whose owner lock names a process that no longer runs this program,
// with no flock on it. Anything less proves nothing.
std::optional<qint64> ownerGoneOf(const QString& folder)
{
    struct stat seen {};
    if (::lstat(QFile::encodeName(folder).constData(), &seen) != 0 || !S_ISDIR(seen.st_mode) || seen.st_uid != ::geteuid()) {
        return std::nullopt;
    }
    const QString ownerPath = folder + QLatin1Char('/') + copyOwnerName;
    const auto content = PlimFileIO::readRegularFile(ownerPath, PlimLockFile::maxBytes);
    const auto holder = content ? PlimLockFile::parseHolder(*content) : std::nullopt;
    if (!holder || !PlimLockFile::holderIsGone(*holder)) {
        return std::nullopt;
    }
    const int descriptor = ::open(QFile::encodeName(ownerPath).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        return std::nullopt;
    }
    const bool held = ::flock(descriptor, LOCK_EX | LOCK_NB) != 0;
    ::close(descriptor);
    return held ? std::nullopt : std::optional<qint64>(holder->pid);
}

// The keys and values of the settings file `file` in a copy's folder (its whole lines when
// it is damaged); nullopt when it cannot be read.
std::optional<QVariantMap> valuesOfCopyFile(const QString& file)
{
    const auto content = PlimFileIO::readRegularFile(file, PlimPaths::maxUserDefaultsBytes);
    if (!content) {
        return std::nullopt;
    }
    return settingsOfText(file, junkBecause(*content) ? wholeLinesOf(*content) : *content);
}

// What was changed on the copy in `folder`: the keys whose values differ from its base,
// which `base` gets. nullopt when they cannot be told.
std::optional<HeldChanges> changesOfCopy(const QString& folder, const QString& name, QVariantMap& base)
{
    const auto started = valuesOfCopyFile(folder + QLatin1Char('/') + copyBaseName);
    const auto now = valuesOfCopyFile(folder + QLatin1Char('/') + name);
    if (!started || !now) {
        return std::nullopt;
    }
    base = *started;
    return changesBetween(*started, *now);
}

// Removes the probe files (failureOfWriteAt()) that a run killed while it probed left in the
// settings folder of `path`: hidden files named like them, regular files of this user's.
// A probe of a run that goes on has no name, or one for a moment only: it loses nothing.
void removeLeftProbes(const QString& path)
{
    const QString folder = QFileInfo(path).absolutePath();
    const QString pattern = QFileInfo(probePatternIn(folder, path)).fileName();
    const qsizetype named = pattern.size() - 6;
    for (const QString& entry : QDir(folder).entryList({ pattern.left(named) + QStringLiteral("??????") }, QDir::Files | QDir::Hidden | QDir::System)) {
        const QByteArray native = QFile::encodeName(folder + QLatin1Char('/') + entry);
        if (struct stat seen {}; ::lstat(native.constData(), &seen) == 0 && S_ISREG(seen.st_mode) && seen.st_uid == ::geteuid()) {
            ::unlink(native.constData());
        }
    }
}

// Takes in the changes on the private copies of the settings file `path` that runs of this
// user left when they were killed (ownerGoneOf()), once per process: they join this
// process's changes to save (a key this process changed keeps its own value; of two left
// copies, the newer one's), and each copy goes once they are written. A copy that holds no
// change goes at once; one whose changes cannot be told, or that copies another file,
// stays. The probe files killed runs left go too.
void adoptLeftCopies(const QString& path, const QString& appName)
{
    {
        QMutexLocker locker(&statesMutex());
        if (std::exchange(states()[path].leftCopiesLooked, true)) {
            return;
        }
    }
    removeLeftProbes(path);
    struct Left {
        QString folder;
        qint64 pid;
        HeldChanges changes;
        QDateTime changed;
        QVariantMap base;
    };
    QList<Left> found;
    const QString name = QFileInfo(path).fileName();
    for (const QString& base : copyBases(path)) {
        const QDir folder(base);
        for (const QString& entry : folder.entryList({ QString(copyFolderPrefix) + u'*' }, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)) {
            const QString left = folder.filePath(entry);
            const auto pid = ownerGoneOf(left);
            if (!pid) {
                continue;
            }
            const auto source = PlimFileIO::readRegularFile(left + QLatin1Char('/') + copySourceName, 4 * 4096);
            const QString copied = source ? QString::fromUtf8(*source) : QString();
            const QStringList inside = QDir(left).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
            // Ended before its copy was made: nothing was changed on it.
            if (inside == QStringList { QString(copyOwnerName) } || (!copied.isEmpty() && !inside.contains(QFileInfo(copied).fileName()))) {
                PlimFileIO::removeTreeWithoutFollowingLinks(left);
                continue;
            }
            if (copied != path) {
                continue;
            }
            QVariantMap base;
            if (const auto changes = changesOfCopy(left, name, base)) {
                found.append({ left, *pid, *changes, QFileInfo(left + QLatin1Char('/') + name).lastModified(), base });
            }
        }
    }
    // The newest first: its values stand over the older ones'.
    std::sort(found.begin(), found.end(), [](const Left& one, const Left& other) { return one.changed > other.changed; });
    bool retry = false;
    {
        QMutexLocker locker(&statesMutex());
        DefaultsState& state = states()[path];
        for (const Left& left : found) {
            if (left.changes.isEmpty()) {
                continue;
            }
            for (auto entry = left.changes.cbegin(); entry != left.changes.cend(); ++entry) {
                if (!state.held.contains(entry.key())) {
                    state.held.insert(entry.key(), entry.value());
                    // What that run started from: written over by no later value of another's.
                    state.stored.insert(entry.key(), left.base.contains(entry.key()) ? HeldValue(left.base.value(entry.key())) : std::nullopt);
                }
            }
            state.adopted << left.folder;
            state.heldReported = false;
        }
        retry = !toWrite(state).isEmpty() && !std::exchange(state.retrying, true);
    }
    for (const Left& left : found) {
        if (left.changes.isEmpty()) {
            PlimFileIO::removeTreeWithoutFollowingLinks(left.folder);
        } else {
            warn(appName, QStringLiteral("%1: process %2 ended without saving the settings it changed while %3.lock was held: %4; "
                                         "they are saved once the lock is free")
                              .arg(left.folder)
                              .arg(left.pid)
                              .arg(path, keyList(left.changes)));
        }
    }
    if (retry) {
        askRetry(path, appName);
    }
}

// Says in the log of `appName` where there is one, and on standard error unless the
// application reports it itself, that the keys `held` of the settings at `path` were not
// saved: of those another program's later value stands over, that; of the others, naming the
// holder of its lock, or why the file could not be written. Standard error gets a few keys
// of each at most.
void reportUnsaved(const QString& path, const QString& appName, const HeldChanges& held)
{
    // The log and standard error speak English; looking up the interface language here
    // would read the settings from inside their own machinery.
    const QString lockPath = path + QStringLiteral(".lock");
    QString failureDetail;
    HeldChanges unwritten;
    HeldChanges overwritten;
    {
        QMutexLocker locker(&statesMutex());
        const DefaultsState& state = states()[path];
        if (state.failure) {
            failureDetail = state.failureDetail;
        }
        for (auto entry = held.cbegin(); entry != held.cend(); ++entry) {
            (state.lost.contains(entry.key()) ? overwritten : unwritten).insert(entry.key(), entry.value());
        }
    }
    const QString holder = unwritten.isEmpty() ? QString() : PlimLockFile::holderOf(lockPath).text(PlimLanguage::en);
    const auto message = [&](const QString& keys) {
        return holder.isEmpty() && !failureDetail.isEmpty()
            ? QStringLiteral("%1 could not be written (%2): settings changed were not saved: %3").arg(path, failureDetail, keys)
            : QStringLiteral("%1 is held by %2: settings changed while it was held were not saved: %3")
                  .arg(lockPath, holder.isEmpty() ? QStringLiteral("another program") : holder, keys);
    };
    const auto overwrittenMessage = [&](const QString& keys) {
        return QStringLiteral("%1 holds values another program wrote after these settings were changed here: its values stay, and the "
                              "changes made here are not saved: %2")
            .arg(path, keys);
    };
    QByteArray lines;
    if (!unwritten.isEmpty()) {
        if (!appName.isEmpty()) {
            warn(appName, message(keyList(unwritten)));
        }
        lines += message(boundedKeyList(unwritten)).toUtf8() + '\n';
    }
    if (!overwritten.isEmpty()) {
        if (!appName.isEmpty()) {
            warn(appName, overwrittenMessage(keyList(overwritten)));
        }
        lines += overwrittenMessage(boundedKeyList(overwritten)).toUtf8() + '\n';
    }
    if (reportedByApplication || lines.isEmpty()) {
        return;
    }
    std::fwrite(lines.constData(), 1, static_cast<size_t>(lines.size()), stderr);
    std::fflush(stderr);
}

// At the process's end (static destruction, or PlimPaths::endUserDefaults() for a program
// that ends without it), removes the private copies still there and says which changes were
// never saved where no quit said them, those changed after the quit's report too: in the
// log of the application that used the settings (a logger lives through the static
// destructors), and on standard error unless the application reports them itself. Once
// only: what it took is gone for a later call.
void endEveryCopy()
{
    struct Unsaid {
        QString path;
        QString appName;
        HeldChanges held;
    };
    QList<std::shared_ptr<PrivateCopy>> copies;
    QList<Unsaid> unsaid;
    {
        QMutexLocker locker(&statesMutex());
        for (auto state = states().begin(); state != states().end(); ++state) {
            if (state->copy) {
                copies << std::exchange(state->copy, nullptr);
            }
            if (state->held.isEmpty() || std::exchange(state->heldReported, true)) {
                continue;
            }
            // What the quit's report named as it stands now was said.
            HeldChanges changed;
            for (auto entry = state->held.cbegin(); entry != state->held.cend(); ++entry) {
                if (const auto said = state->reported.constFind(entry.key()); said == state->reported.cend() || *said != entry.value()) {
                    changed.insert(entry.key(), entry.value());
                }
            }
            state->reported = state->held;
            if (!changed.isEmpty()) {
                unsaid.append({ state.key(), state->appName, changed });
            }
        }
    }
    for (const Unsaid& left : unsaid) {
        reportUnsaved(left.path, left.appName, left.held);
    }
    // Also where a settings object still holds one.
    for (const std::shared_ptr<PrivateCopy>& copy : copies) {
        copy->remove();
    }
}

struct CopiesAtExit {
    ~CopiesAtExit() { endEveryCopy(); }
};

// Has the copies removed, and the changes no one said unsaved said so, at the process's end.
void sayUnsavedAtExit()
{
    static CopiesAtExit removedAtExit;
}

// The settings object userDefaults() hands out: it leaves its keys and values behind as
// the last ones used of its file, and made while another program keeps the lock (on a
// private copy or in memory), the keys it changed as keys to save. Made on the file itself,
// it writes it when it goes, and where that fails (no space, no permission), keeps the keys
// it changed as keys to save too; where it succeeds, the kept keys it showed are saved.
class UserDefaultsFile final : public QSettings {
public:
    // How an object made on the file itself takes a failed write: as changes to keep, or
    // (the object that writes the kept changes) left to its maker.
    enum class OnFailure { keep, leave };

    UserDefaultsFile(const QString& file, QString path, std::shared_ptr<PrivateCopy> copy = nullptr, bool tracked = false,
                     QString appName = {}, OnFailure onFailure = OnFailure::keep)
        : QSettings(file, QSettings::IniFormat)
        , m_path(std::move(path))
        , m_appName(std::move(appName))
        , m_copy(std::move(copy))
        , m_tracked(tracked || m_copy)
        , m_keepsFailure(file == m_path && !m_tracked && onFailure == OnFailure::keep)
    {
        if (m_tracked || m_keepsFailure) {
            m_before = values();
        }
    }

    ~UserDefaultsFile() override
    {
        bool failed = false;
        const HeldChanges own = m_tracked || m_keepsFailure ? changesBetween(m_before, values()) : HeldChanges();
        Settled settled;
        if (m_keepsFailure) {
            settled = settleBeforeWrite(own);
            sync();
            failed = status() != QSettings::NoError;
        }
        remember(failed, own, settled);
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

    // Shows `values` with `held` over them, as what it was made with.
    void seed(const QVariantMap& values, const HeldChanges& held)
    {
        for (auto entry = values.cbegin(); entry != values.cend(); ++entry) {
            setValue(entry.key(), entry.value());
        }
        apply(held);
        m_before = this->values();
        m_seeded = held;
    }

    // Leaves its values as the last used, and the keys it changed (`own`) as changes to keep
    // where they were not written (`failed`: its write of the file failed); its write having
    // succeeded, what it settled of the kept changes (`settled`) and its own changes of kept
    // keys are saved.
    void remember(bool failed, const HeldChanges& own, const Settled& settled) const
    {
        QVariantMap now = values();
        const HeldChanges changes = m_tracked || failed ? own : HeldChanges();
        bool retry = false;
        HeldChanges lost;
        {
            QMutexLocker locker(&statesMutex());
            DefaultsState& state = states()[m_path];
            keepChanges(state, changes, m_before);
            if (m_keepsFailure && failed) {
                // Qt keeps what this write could not put in the file, to write it next time.
                for (auto entry = own.cbegin(); entry != own.cend(); ++entry) {
                    state.cached.insert(entry.key());
                }
                state.cached.unite(settled.touched);
            } else if (m_keepsFailure) {
                if (settled.done) {
                    const qsizetype lostBefore = state.lost.size();
                    takeSettled(state, settled);
                    if (state.lost.size() != lostBefore) {
                        lost = settled.lost;
                    }
                } else if (!m_seeded.isEmpty()) {
                    HeldChanges written;
                    for (auto entry = m_seeded.cbegin(); entry != m_seeded.cend(); ++entry) {
                        written.insert(entry.key(), now.contains(entry.key()) ? HeldValue(now.value(entry.key())) : std::nullopt);
                    }
                    dropWritten(state, written);
                }
                // A kept key it changed itself is written with this program's newest choice
                // (not one another thread kept after it was made).
                const HeldChanges& known = settled.done ? settled.held : m_seeded;
                for (auto entry = own.cbegin(); entry != own.cend(); ++entry) {
                    if (const auto kept = state.held.constFind(entry.key()); kept != state.held.cend()
                        && (state.lost.contains(entry.key()) || (known.contains(entry.key()) && *kept == known.value(entry.key())))) {
                        state.held.erase(kept);
                        state.stored.remove(entry.key());
                        state.lost.remove(entry.key());
                    }
                }
                if (state.held.isEmpty()) {
                    state.failure.reset();
                }
            }
            state.lastUsed = std::move(now);
            state.used = true;
            retry = !toWrite(state).isEmpty() && !std::exchange(state.retrying, true);
        }
        // Once they are kept: the log names those that are.
        if (failed && !changes.isEmpty()) {
            noteFailedWrite(m_path, m_appName, changes);
        }
        sayLost(m_path, m_appName, lost);
        if (retry) {
            askRetry(m_path, m_appName);
        }
    }

    // Settles the kept changes and what failed writes left in Qt's cache before its write
    // of the file (settleKept()), where there are any and the file can be read.
    Settled settleBeforeWrite(const HeldChanges& own)
    {
        {
            QMutexLocker locker(&statesMutex());
            const DefaultsState& state = states()[m_path];
            if (toWrite(state).isEmpty() && state.cached.isEmpty()) {
                return {};
            }
        }
        const auto onDisk = valuesOnDisk(m_path);
        return onDisk ? settleKept(*this, m_path, own, *onDisk) : Settled();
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
    void apply(const HeldChanges& held)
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
    QString m_appName;
    std::shared_ptr<PrivateCopy> m_copy;
    bool m_tracked = false;
    bool m_keepsFailure = false;
    QVariantMap m_before;
    HeldChanges m_seeded;
};

// Writes the changes this process keeps for the settings at `path` (made while another
// program kept the lock, while the file could not be written, or left by a killed run) into
// the file, its lock just found free, by settleKept()'s rule: merged with what other programs
// wrote there meanwhile (QSettings writes only the keys it changed), and never over a value
// another program wrote since; those stay unsaved and are logged. Drops the copy and the left
// copies once nothing is left to write. Returns whether all that could be written was.
bool saveHeld(const QString& path, const QString& appName, const std::optional<QVariantMap>& setAside)
{
    HeldChanges held;
    bool settling = false;
    {
        QMutexLocker locker(&statesMutex());
        const DefaultsState& state = states()[path];
        held = toWrite(state);
        settling = !held.isEmpty() || !state.cached.isEmpty();
    }
    bool written = true;
    Settled settled;
    if (settling) {
        // A file set aside is written afresh from its whole lines.
        const auto onDisk = setAside ? setAside : valuesOnDisk(path);
        written = onDisk.has_value();
        if (onDisk) {
            UserDefaultsFile file(path, path, nullptr, false, appName, UserDefaultsFile::OnFailure::leave);
            if (setAside) {
                file.carryOver(*setAside);
            }
            settled = settleKept(file, path, {}, *onDisk);
            file.sync();
            written = file.status() == QSettings::NoError;
        }
    }
    if (!written) {
        noteFailedWrite(path, appName, held);
    }
    std::shared_ptr<PrivateCopy> dropped;
    bool keptInMemory = false;
    bool wasFailing = false;
    bool givenUp = false;
    bool saidUnwritten = true;
    bool retry = false;
    QStringList adopted;
    {
        QMutexLocker locker(&statesMutex());
        DefaultsState& state = states()[path];
        givenUp = state.copy || state.inMemory;
        wasFailing = state.failure.has_value();
        if (written) {
            // Not a value another thread changed meanwhile: that one is saved next time.
            takeSettled(state, settled);
            state.freeUnwrittenSaid = false;
        } else {
            state.cached.unite(settled.touched);
            saidUnwritten = std::exchange(state.freeUnwrittenSaid, true);
        }
        if (toWrite(state).isEmpty()) {
            dropped = std::exchange(state.copy, nullptr);
            keptInMemory = std::exchange(state.inMemory, false);
            adopted = std::exchange(state.adopted, {});
            if (state.held.isEmpty()) {
                state.failure.reset();
            }
        } else {
            retry = !std::exchange(state.retrying, true);
        }
    }
    for (const QString& folder : adopted) {
        PlimFileIO::removeTreeWithoutFollowingLinks(folder);
    }
    const QString lockPath = path + QStringLiteral(".lock");
    if (!written) {
        if (givenUp && !saidUnwritten) {
            warn(appName, QStringLiteral("%1 is free again, but the settings changed while it was held could not be written: %2").arg(lockPath, keyList(held)));
        }
    } else if (!settled.written.isEmpty() && wasFailing) {
        warn(appName, QStringLiteral("%1 is written again: the settings kept since its writes failed are saved: %2").arg(path, keyList(settled.written)));
    } else if (!settled.written.isEmpty() || dropped || keptInMemory) {
        warn(appName, settled.written.isEmpty()
                          ? QStringLiteral("%1 is free again: settings are saved again").arg(lockPath)
                          : QStringLiteral("%1 is free again: the settings changed while it was held are saved: %2").arg(lockPath, keyList(settled.written)));
    }
    sayLost(path, appName, settled.lost);
    if (retry) {
        askRetry(path, appName);
    }
    // The folder goes with the last settings object made on it.
    return written;
}

// How often kept changes are tried again at the latest, in milliseconds:
// TAVREL_SETTINGS_RETRY_MS where it names a positive number (for tests), else half a minute.
int retryInterval()
{
    bool valid = false;
    const int asked = qEnvironmentVariableIntValue("TAVREL_SETTINGS_RETRY_MS", &valid);
    return valid && asked > 0 ? asked : 30000;
}

// Whether the settings at `path` still keep changes to write; where not, the retry ends.
bool stillToRetry(const QString& path)
{
    QMutexLocker locker(&statesMutex());
    DefaultsState& state = states()[path];
    if (toWrite(state).isEmpty()) {
        state.retrying = false;
        return false;
    }
    return true;
}

// Tries to write the changes kept for the settings at `path` once, without waiting for a lock
// another program keeps, as the next settings object made would (saveHeld()).
void retryKept(const QString& path, const QString& appName)
{
    {
        QMutexLocker locker(&statesMutex());
        if (toWrite(states()[path]).isEmpty()) {
            return;
        }
    }
    Judgement judged = prepare(path, appName);
    if (lockComesFree(path + QStringLiteral(".lock"), QDeadlineTimer(0), appName)) {
        setAsideDamaged(path, judged, appName);
        saveHeld(path, appName, judged.setAside);
    }
}

// Tries the changes kept for a settings file again, in the application's thread, until they
// are written: soon after its folder or the file changes (a lock given up, a folder made
// writable), and every retryInterval(), since a remount or a change of some file systems
// tells no watcher. Goes, its watcher and timers with it, once nothing is left to write.
class KeptChangesRetry final : public QObject {
public:
    KeptChangesRetry(QString path, QString appName)
        : QObject(QCoreApplication::instance())
        , m_path(std::move(path))
        , m_appName(std::move(appName))
    {
        setObjectName(QStringLiteral("PlimUserDefaultsRetry"));
        connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, [this] { changed(); });
        connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, [this] { changed(); });
        m_soon.setSingleShot(true);
        m_soon.setInterval(250);
        connect(&m_soon, &QTimer::timeout, this, [this] { attempt(); });
        m_every.setInterval(retryInterval());
        connect(&m_every, &QTimer::timeout, this, [this] { attempt(); });
        m_every.start();
        watch();
    }

private:
    // Watches the settings' folder and file, as far as they are there.
    void watch()
    {
        for (const QString& watched : { QFileInfo(m_path).absolutePath(), m_path }) {
            if (QFileInfo::exists(watched) && !m_watcher.files().contains(watched) && !m_watcher.directories().contains(watched)) {
                m_watcher.addPath(watched);
            }
        }
    }

    void changed()
    {
        watch();
        // What the last try itself did in the folder (a probe, a temporary file) is no news.
        if (m_sinceAttempt.isValid() && m_sinceAttempt.elapsed() < 1000) {
            return;
        }
        if (!m_soon.isActive()) {
            m_soon.start();
        }
    }

    void attempt()
    {
        m_soon.stop();
        retryKept(m_path, m_appName);
        m_sinceAttempt.start();
        if (!stillToRetry(m_path)) {
            m_every.stop();
            m_soon.stop();
            m_watcher.disconnect(this);
            deleteLater();
            return;
        }
        watch();
    }

    QString m_path;
    QString m_appName;
    QFileSystemWatcher m_watcher;
    QTimer m_soon;
    QTimer m_every;
    QElapsedTimer m_sinceAttempt;
};

void askRetry(const QString& path, const QString& appName)
{
    QCoreApplication* application = QCoreApplication::instance();
    const bool asked = application && !appName.isEmpty()
        && QMetaObject::invokeMethod(
            application,
            [path, appName] {
                if (stillToRetry(path)) {
                    new KeptChangesRetry(path, appName);
                }
            },
            Qt::QueuedConnection);
    if (!asked) {
        QMutexLocker locker(&statesMutex());
        states()[path].retrying = false;
    }
}

// What a settings object is made on now.
struct Target {
    QString file;
    std::shared_ptr<PrivateCopy> copy = nullptr;
    // Kept in memory: made on a file that cannot be, showing `values` with the held changes.
    bool inMemory = false;
    QVariantMap values = {};
};

// A private copy of the settings file `path` starting from `text`, in the first folder of
// copyBases() that takes one; null when none does (each is full, missing, or not this
// user's to write).
std::shared_ptr<PrivateCopy> makeCopy(const QString& path, const QByteArray& text)
{
    for (const QString& base : copyBases(path)) {
        if (auto made = std::make_shared<PrivateCopy>(base, path, text); made->isValid()) {
            return made;
        }
    }
    return nullptr;
}

// What the settings at `path` are read from and written to now: `path`, or while another
// program keeps its lock past lockWaitMilliseconds, a copy of it in a private folder for
// this process, so that no write waits, or where no copy can be made, memory. The keys
// changed meanwhile are written to the file at the first call that finds the lock free.
// The log says when the lock is given up on, and again when it is free. A damaged file
// (`judged`) is set aside once the lock is free; until then it stays, and its whole lines
// are read.
Target settingsFileNow(const QString& path, const QString& appName, Judgement& judged)
{
    const QString lockPath = path + QStringLiteral(".lock");
    bool holding = false;
    bool givenUp = false;
    std::shared_ptr<PrivateCopy> copy;
    {
        QMutexLocker locker(&statesMutex());
        const DefaultsState& state = states()[path];
        copy = state.copy;
        givenUp = copy || state.inMemory;
        holding = !toWrite(state).isEmpty() || !state.cached.isEmpty();
    }
    // Once the lock was given up on, each call only looks again.
    if (lockComesFree(lockPath, QDeadlineTimer(givenUp ? 0 : lockWaitMilliseconds), appName)) {
        setAsideDamaged(path, judged, appName);
        if (holding || givenUp) {
            saveHeld(path, appName, judged.setAside);
        }
        return { path };
    }
    if (copy) {
        return { copy->filePath(), copy };
    }
    QByteArray text;
    if (judged.damaged) {
        text = judged.whole;
    } else if (const auto content = PlimFileIO::readRegularFile(path, PlimFileIO::OpenOptions { PlimPaths::maxUserDefaultsBytes, true })) {
        text = *content;
    }
    sayUnsavedAtExit();
    std::shared_ptr<PrivateCopy> made;
    bool inMemory = false;
    {
        QMutexLocker locker(&statesMutex());
        inMemory = states()[path].inMemory;
    }
    if (!inMemory) {
        made = makeCopy(path, text);
    }
    HeldChanges held;
    bool saidBefore = true;
    {
        QMutexLocker locker(&statesMutex());
        DefaultsState& state = states()[path];
        if (state.copy) {
            // Another thread made one meanwhile.
            return { state.copy->filePath(), state.copy };
        }
        if (made) {
            state.copy = made;
        } else {
            saidBefore = std::exchange(state.inMemory, true);
        }
        held = toWrite(state);
    }
    const QString holder = PlimLockFile::holderOf(lockPath).text(PlimLanguage::en);
    QString said;
    if (made) {
        if (!held.isEmpty()) {
            // The copy shows what this process changed and has not saved yet.
            UserDefaultsFile(made->filePath(), path).apply(held);
        }
        said = QStringLiteral("%1 is held by %2: settings changed while it holds them are saved once it is free").arg(lockPath, holder);
    } else if (!saidBefore) {
        said = QStringLiteral("%1 is held by %2, and no private copy of the settings can be made (in %3): settings changed while it "
                              "holds them are kept in memory and saved once it is free")
                   .arg(lockPath, holder, copyBases(path).join(QStringLiteral(", ")));
    }
    if (!said.isEmpty() && judged.damaged) {
        said += QStringLiteral("; %1 %2 and stays until then, and the %3 settings of it that are whole are used")
                    .arg(path, *judged.reason)
                    .arg(settingsOfText(path, judged.whole).value_or(QVariantMap()).size());
    }
    if (!said.isEmpty()) {
        warn(appName, said);
    }
    if (made) {
        return { made->filePath(), made };
    }
    // Each object on a file of its own (QSettings shares what objects on one file hold), read
    // from the file (judged fit) or the whole lines of a damaged one, each time anew.
    static std::atomic<int> objectsInMemory;
    Target inMemoryTarget { QStringLiteral("%1/%2/%3").arg(unreachableFolder).arg(++objectsInMemory).arg(QFileInfo(path).fileName()), nullptr, true, {} };
    if (judged.damaged) {
        inMemoryTarget.values = settingsOfText(path, judged.whole).value_or(QVariantMap());
    } else if (!judged.reason) {
        const QSettings file(path, QSettings::IniFormat);
        for (const QString& key : file.allKeys()) {
            inMemoryTarget.values.insert(key, file.value(key));
        }
    }
    return inMemoryTarget;
}

} // namespace

namespace PlimPaths {

std::unique_ptr<QSettings> userDefaults(const QString& appName)
{
    const QString path = userDefaultsPath(appName);
    {
        QMutexLocker locker(&statesMutex());
        states()[path].appName = appName;
    }
    Judgement judged = prepare(path, appName);
    adoptLeftCopies(path, appName);
    const Target target = settingsFileNow(path, appName, judged);
    auto settings = std::make_unique<UserDefaultsFile>(target.file, path, target.copy, target.inMemory, appName);
    if (!target.copy) {
        HeldChanges held;
        {
            QMutexLocker locker(&statesMutex());
            held = toWrite(states()[path]);
        }
        // On the file while changes it could not take are kept: they show, and its write
        // saves them (where the file still holds what they were made over).
        if (target.inMemory || !held.isEmpty()) {
            settings->seed(target.values, held);
        }
    }
    if (judged.setAside) {
        settings->carryOver(*judged.setAside);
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

UserDefaultsFailure userDefaultsFailureOf(int error)
{
    switch (PlimFileFailure::ofError(error)) {
    case PlimFileFailure::Kind::full:
        return UserDefaultsFailure::full;
    case PlimFileFailure::Kind::notWritable:
        return UserDefaultsFailure::notWritable;
    case PlimFileFailure::Kind::other:
        break;
    }
    return UserDefaultsFailure::unknown;
}

QStringList userDefaultsOverwrittenByAnother(const QString& appName)
{
    const QString path = userDefaultsPath(appName);
    QMutexLocker locker(&statesMutex());
    const auto state = states().constFind(path);
    if (state == states().cend()) {
        return {};
    }
    QStringList keys;
    for (const QString& key : state->held.keys()) {
        if (state->lost.contains(key)) {
            keys << key;
        }
    }
    return keys;
}

std::optional<UserDefaultsFailure> userDefaultsFailure(const QString& appName)
{
    const QString path = userDefaultsPath(appName);
    QMutexLocker locker(&statesMutex());
    const auto state = states().constFind(path);
    return state == states().cend() || state->held.isEmpty() ? std::nullopt : state->failure;
}

void setUnsavedUserDefaultsReportedByApplication(bool reported)
{
    reportedByApplication = reported;
}

bool saveHeldUserDefaults(const QString& appName, QDeadlineTimer deadline)
{
    const QString path = userDefaultsPath(appName);
    bool writing = false;
    {
        QMutexLocker locker(&statesMutex());
        const auto state = states().constFind(path);
        if (state == states().cend() || state->held.isEmpty()) {
            return true;
        }
        // Only changes another program's later values stand over: nothing to write.
        writing = !toWrite(*state).isEmpty() || !state->cached.isEmpty();
    }
    if (writing) {
        Judgement judged = prepare(path, appName);
        if (lockComesFree(path + QStringLiteral(".lock"), deadline, appName)) {
            setAsideDamaged(path, judged, appName);
            saveHeld(path, appName, judged.setAside);
        }
    }
    HeldChanges unsaved;
    {
        QMutexLocker locker(&statesMutex());
        DefaultsState& state = states()[path];
        unsaved = state.held;
        state.heldReported = true;
        state.reported = state.held;
    }
    if (unsaved.isEmpty()) {
        return true;
    }
    reportUnsaved(path, appName, unsaved);
    return false;
}

void endUserDefaults()
{
    endEveryCopy();
}

} // namespace PlimPaths
