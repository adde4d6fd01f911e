#pragma once

// The state the parts of the settings layer behind PlimPaths::userDefaults() share, in
// PlimUserDefaultsLayer: what this process knows of each settings file (DefaultsState: its
// private copy while another program keeps its lock, the changes it keeps to write and what
// the file held before them, why its last write failed), all under one mutex; the warning
// that goes to the application's log; and the steps each part offers the others:
// - PlimUserDefaultsFile.cpp: the settings object handed out, judging and setting aside a
//   damaged file, the wait for the lock, the write of the kept changes once it is free;
// - PlimUserDefaultsKept.cpp: the changes kept and the rule that settles them against the file;
// - PlimUserDefaultsFailure.cpp: why a write of the file failed;
// - PlimUserDefaultsCopies.cpp: private copies of a held file, and a killed run's copies;
// - PlimUserDefaultsRetry.cpp: the retry of the kept changes (a watcher and timers);
// - PlimUserDefaultsReport.cpp: what is said of the changes never saved, at the quit and at
//   the process's end.

#include "PlimFileIO.h"
#include "PlimPaths.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QHash>
#include <QLockFile>
#include <QMap>
#include <QMutex>
#include <QSet>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

#include <memory>
#include <optional>
#include <sys/stat.h>

namespace PlimUserDefaultsLayer {

// The name of the folders that hold a private copy of the settings ("<name>XXXXXX").
constexpr QLatin1StringView copyFolderPrefix("Korvahn-settings-");
// The file in such a folder that its process keeps locked (QLockFile) while the copy lives.
constexpr QLatin1StringView copyOwnerName("owner.lock");
// The file in such a folder naming the settings file it copies.
constexpr QLatin1StringView copySourceName("source");
// The file in such a folder holding the text the copy started from: what was changed on the
// copy is what differs from it.
constexpr QLatin1StringView copyBaseName("base");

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
    HeldChanges changedFrom;
    // The keys of `held` whose change another program's later value in the file stands over:
    // still listed as unsaved, never written; `changedFrom` then holds that later value.
    QSet<QString> overwritten;
    // The keys a failed write of an object on the file itself left in Qt's per-file cache
    // (Qt writes them with the next write of any object on that file): each write settles
    // them first (settleKept()).
    QSet<QString> leftInQtCache;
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

// The state of every settings file this process used, by path, and the mutex it is read
// and changed under (PlimUserDefaultsFile.cpp).
QMutex& statesMutex();
QHash<QString, DefaultsState>& states();
// A warning in the settings' category of the log of `appName`.
void warn(const QString& appName, const QString& warning);
void warnAll(const QStringList& warnings, const QString& appName);

// PlimUserDefaultsFile.cpp: one try to write the kept changes, not waiting for a held lock.
void retryKept(const QString& path, const QString& appName);

// PlimUserDefaultsKept.cpp: the kept changes and the rule that settles them against the file.
// What a write settles of the kept changes: the changes it writes, and those another
// program's later value stands over (with that value), of the kept changes as they stood.
struct Settled {
    // Whether the write was settled at all (the file could be read).
    bool done = false;
    HeldChanges held;
    HeldChanges written;
    HeldChanges overwritten;
    QSet<QString> touched;
};
HeldChanges changesBetween(const QVariantMap& before, const QVariantMap& now);
void keepChanges(DefaultsState& state, const HeldChanges& changes, const QVariantMap& before);
void dropWritten(DefaultsState& state, const HeldChanges& written);
HeldChanges toWrite(const DefaultsState& state);
void takeSettled(DefaultsState& state, const Settled& settled);
std::optional<QVariantMap> valuesOnDisk(const QString& path);
Settled settleKept(QSettings& file, const QString& path, const HeldChanges& own, const QVariantMap& onDisk);
void sayOverwritten(const QString& path, const QString& appName, const HeldChanges& overwritten);

// PlimUserDefaultsFailure.cpp: why a write failed.
void noteFailedWrite(const QString& path, const QString& appName, const HeldChanges& changes);
void removeLeftProbes(const QString& path);

// PlimUserDefaultsCopies.cpp: private copies, and the copies of killed runs.
QStringList copyBases(const QString& path);
void adoptLeftCopies(const QString& path, const QString& appName);
std::shared_ptr<PrivateCopy> makeCopy(const QString& path, const QByteArray& text);

// PlimUserDefaultsRetry.cpp: the retry of the kept changes in the application's thread.
// Has the kept changes of the settings at `path` tried again in the application's thread
// until they are written (KeptChangesRetry).
void askRetry(const QString& path, const QString& appName);

// PlimUserDefaultsReport.cpp: what is said of the changes never saved.
QString keyList(const HeldChanges& held);
void reportUnsaved(const QString& path, const QString& appName, const HeldChanges& held);
void registerEndOfProcess();

} // namespace PlimUserDefaultsLayer
