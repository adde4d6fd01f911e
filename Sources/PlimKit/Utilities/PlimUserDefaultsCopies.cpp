#include "PlimUserDefaultsState.h"

#include "PlimLockFile.h"
#include "PlimUserDefaultsSalvage.h"

#include <QDateTime>
#include <QDir>

#include <algorithm>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// The private copies of a settings file (PrivateCopy, PlimUserDefaultsState.h): the folders
// they are made in, making one while another program keeps the file's lock, and taking in the
// changes on the copies that killed runs of this user left, once their process is proven gone.

using namespace PlimUserDefaultsLayer;

namespace PlimUserDefaultsLayer {

using PlimUserDefaultsSalvage::junkBecause;
using PlimUserDefaultsSalvage::settingsOfText;
using PlimUserDefaultsSalvage::wholeLinesOf;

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

} // namespace PlimUserDefaultsLayer

namespace {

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

} // namespace

namespace PlimUserDefaultsLayer {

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
                    state.changedFrom.insert(entry.key(), left.base.contains(entry.key()) ? HeldValue(left.base.value(entry.key())) : std::nullopt);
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

} // namespace PlimUserDefaultsLayer
