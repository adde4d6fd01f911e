#include "PlimUserDefaultsState.h"

#include "PlimFileFailure.h"
#include "PlimQuitDeadline.h"

#include <QDir>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Why a write of a settings file failed, no other program keeping its lock: told by the
// step of the write that fails again (the file opened for writing, then a file of the size
// the write puts there made beside it), with the system's error as PlimFileFailure reads
// it, and said in the log once writes start failing; and the probe files a killed run left.

using namespace PlimUserDefaultsLayer;

namespace {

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

} // namespace

namespace PlimUserDefaultsLayer {

// Notes that a write of the settings at `path` failed with `changes` unsaved, once they are
// kept: why, said in the log when writes start failing, with those of `changes` that are
// kept to write. Where none is (each was set back to what the file holds), nothing is lost:
// nothing is said, and with no change kept at all, no failure is kept either, so that the
// next write that fails with a change to keep is said.
void noteFailedWrite(const QString& path, const QString& appName, const HeldChanges& changes)
{
    HeldChanges kept;
    registerEndOfProcess();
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

} // namespace PlimUserDefaultsLayer

namespace PlimPaths {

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

std::optional<UserDefaultsFailure> userDefaultsFailure(const QString& appName)
{
    const QString path = userDefaultsPath(appName);
    QMutexLocker locker(&statesMutex());
    const auto state = states().constFind(path);
    return state == states().cend() || state->held.isEmpty() ? std::nullopt : state->failure;
}

} // namespace PlimPaths
