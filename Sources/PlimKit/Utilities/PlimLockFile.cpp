#include "PlimLockFile.h"

#include "PlimFileIO.h"
#include "PlimText.h"
#include "PlimTextUtils.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSysInfo>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace PlimLockFile {

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Reads up to `capacity` bytes from the start of the file; -1 on an error.
qsizetype readHead(int fd, char* data, qsizetype capacity)
{
    qsizetype filled = 0;
    while (filled < capacity) {
        const ssize_t count = ::pread(fd, data + filled, size_t(capacity - filled), off_t(filled));
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            return -1;
        }
        if (count == 0) {
            break;
        }
        filled += count;
    }
    return filled;
}

// How many seconds have passed since `moment` (negative for a time to come).
qint64 secondsSince(const struct timespec& moment)
{
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return qint64(now.tv_sec) - qint64(moment.tv_sec);
}

// Why the regular file `info` (an fstat) with the first bytes `head` can never be a lock;
// nullopt when it can be one (or `head` could not be read: QLockFile cannot read it
// either, and says so itself). `head` holds up to maxBytes + 1 bytes.
std::optional<QString> impossibleBecause(const struct stat& info, std::optional<QByteArrayView> head)
{
    const QString tooLarge = QStringLiteral("is larger than any lock file (%1 bytes)");
    if (info.st_size > maxBytes) {
        return tooLarge.arg(qint64(info.st_size));
    }
    if (!head) {
        return std::nullopt;
    }
    if (head->size() > maxBytes) { // grown since fstat
        return tooLarge.arg(head->size());
    }
    if (head->isEmpty()) {
        // Being written right now, or left so by a program that died at that moment.
        if (std::llabs(secondsSince(info.st_mtim)) <= emptyGraceSeconds) {
            return std::nullopt;
        }
        return QStringLiteral("has been empty for longer than a lock file takes to be written");
    }
    if (!isPlausibleContent(*head)) {
        return QStringLiteral("cannot be a lock file (its first line is no process id)");
    }
    return std::nullopt;
}

// Whether this user may not open the file for writing: QLockFile then cannot remove it.
bool cannotRemove(const QByteArray& native)
{
    return ::access(native.constData(), W_OK) != 0 && (errno == EACCES || errno == EPERM);
}

// The locks (flock, fcntl, lease) processes of this system hold or wait for on the file with
// inode `inode`, by /proc/locks: for each, the number of the process that took it as this
// system's /proc numbers it (0: a process of a pid namespace this one cannot see; negative:
// no process's, as an open file description's lock), and whether it is only waited for.
// nullopt when /proc/locks cannot be read. Only the inode is compared (an overlay's st_dev
// is not the device the kernel lists): a lock on another file of the same number is listed too.
struct ListedLock {
    qint64 pid = 0;
    bool waiting = false;
};
std::optional<QList<ListedLock>> locksInSystem(ino_t inode)
{
    const auto listed = PlimFileIO::readRegularFile(QStringLiteral("/proc/locks"), PlimFileIO::OpenOptions { 16 << 20, false });
    if (!listed) {
        return std::nullopt;
    }
    const QByteArray wanted = ':' + QByteArray::number(quint64(inode));
    QList<ListedLock> found;
    // "1: FLOCK  ADVISORY  WRITE 4242 08:01:1234 0 EOF", a waiter's with "->" after the number.
    for (const QByteArray& line : listed->split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        for (qsizetype index = 1; index < fields.size(); ++index) {
            // "MAJOR:MINOR:INODE"
            const QByteArray& field = fields[index];
            if (field.count(':') == 2 && field.endsWith(wanted) && field.indexOf(':') > 0) {
                found.append(ListedLock { fields[index - 1].toLongLong(), fields.value(1) == "->" });
                break;
            }
        }
    }
    return found;
}

// Whether a process of this system holds a lock on the file with inode `inode` (or waits
// for one); true when that cannot be read: a lock on another file of the same number makes
// this wait, never take a held lock.
bool lockedInSystem(ino_t inode)
{
    const auto listed = locksInSystem(inode);
    return !listed || !listed->isEmpty();
}

// Whether `holder` wrote its lock on this machine: the same host name, or the same machine
// id where both are known.
bool onThisMachine(const Holder& holder)
{
    bool sameHost = holder.host.isEmpty() || holder.host == QSysInfo::machineHostName();
    if (!holder.hostId.isEmpty()) {
        const QByteArray ours = QSysInfo::machineUniqueId();
        if (!ours.isEmpty()) {
            sameHost = ours == holder.hostId;
        }
    }
    return sameHost;
}

// The name process `pid` runs under (/proc/N/comm, which any user may read unless /proc
// hides the processes of other users); nullopt when it cannot be read.
std::optional<QByteArray> processName(qint64 pid)
{
    const auto comm = PlimFileIO::readRegularFile(QStringLiteral("/proc/%1/comm").arg(pid), PlimFileIO::OpenOptions { maxBytes, false });
    if (!comm) {
        return std::nullopt;
    }
    return comm->chopped(comm->endsWith('\n') ? 1 : 0);
}

// Whether process `pid` has ended and only waits for its parent to collect its exit status
// (a zombie): it runs nothing and holds no lock, its files closed. Told by /proc/N/stat,
// which any user may read unless /proc hides the processes of other users: its state (Z, or
// X while it is collected) with one thread, since a process whose first thread ended while
// others run shows that state too. false when that cannot be read.
bool isZombie(qint64 pid)
{
    const auto stat = PlimFileIO::readRegularFile(QStringLiteral("/proc/%1/stat").arg(pid), PlimFileIO::OpenOptions { maxBytes, false });
    if (!stat) {
        return false;
    }
    // "4242 (name) Z 1 ...": the name may hold spaces and parentheses; the fields after the
    // last ')' are the state (3rd), ..., the number of threads (20th).
    const qsizetype nameEnd = stat->lastIndexOf(')');
    if (nameEnd < 0) {
        return false;
    }
    const QList<QByteArray> fields = stat->mid(nameEnd + 1).simplified().split(' ');
    constexpr qsizetype stateField = 0;
    constexpr qsizetype threadsField = 17;
    if (fields.size() <= threadsField) {
        return false;
    }
    const QByteArray& state = fields[stateField];
    return (state == "Z" || state == "X") && fields[threadsField] == "1";
}

// Whether `name` (a process's name) is one a holder of a lock that names `program` may run
// under: one of programNames, `program`'s file name, or this process's own binary's, each
// cut to processNameBytes as the kernel cuts a process's name.
bool isHoldersName(QByteArrayView name, const QString& program)
{
    const auto isCutFrom = [name](QByteArrayView whole) {
        return !whole.isEmpty() && name == whole.first(std::min(whole.size(), processNameBytes));
    };
    static const QByteArray ownBinary = PlimFileIO::programOfProcess(::getpid()).toUtf8();
    return std::ranges::any_of(programNames, isCutFrom) || isCutFrom(QFileInfo(program).fileName().toUtf8())
        || isCutFrom(ownBinary);
}

// Whether the process `holder` names is one of this machine since this boot, and its number
// one a process may have.
bool ofThisMachineAndBoot(const Holder& holder)
{
    return onThisMachine(holder) && (holder.bootId.isEmpty() || holder.bootId == QSysInfo::bootUniqueId())
        && holder.pid <= std::numeric_limits<pid_t>::max();
}

// The name of what the process `holder` names runs now, when that process is of this machine
// and this boot and its name is none a holder of the lock runs under; nullopt otherwise
// (also where its name cannot be read).
std::optional<QByteArray> otherProgramOf(const Holder& holder)
{
    if (!ofThisMachineAndBoot(holder)) {
        return std::nullopt;
    }
    auto name = processName(holder.pid);
    if (!name || isHoldersName(*name, holder.program)) {
        return std::nullopt;
    }
    return name;
}

// Why a lock is stale although QLockFile waits for it, and whether that holds only where no
// process holds the lock's flock.
struct Stale {
    QString reason;
    bool whileUnheld = false;
};

// Why the lock in the regular file `info` (an fstat) with the first bytes `head` is stale
// and yet stays for good (this user cannot remove it); nullopt when QLockFile takes or waits
// for it rightly.
std::optional<Stale> staleAndStuckBecause(const QByteArray& native, const struct stat& info,
                                          std::optional<QByteArrayView> head, int staleLockTime)
{
    if (!cannotRemove(native) || !head || head->isEmpty()) {
        return std::nullopt;
    }
    const auto holder = parseHolder(*head);
    if (!holder) {
        return std::nullopt;
    }
    // What the lock names was written by whoever wrote the file: shown harmless.
    const QString program = PlimTextUtils::harmlessText(QFileInfo(holder->program).fileName());
    if (holderIsGone(*holder)) {
        const QString ended = isZombie(holder->pid) ? QStringLiteral("which has ended (its parent has yet to collect it)")
                                                    : QStringLiteral("which no longer runs it");
        return Stale { QStringLiteral("was left by process %1 (%2), %3, and this user cannot remove it").arg(holder->pid).arg(program, ended) };
    }
    const qint64 ageMs = qint64(secondsSince(info.st_mtim)) * 1000;
    if (staleLockTime > 0 && std::llabs(ageMs) > staleLockTime) {
        return Stale { QStringLiteral("is older than a lock is held (%1 s), and this user cannot remove it").arg(ageMs / 1000) };
    }
    // Every live holder keeps its lock flock()ed: a process that runs none of this program's
    // binaries holds this one only through that flock.
    if (const auto running = otherProgramOf(*holder)) {
        return Stale { QStringLiteral("was left by process %1 (%2), which now runs %3; no process holds it, and this user cannot remove it")
                           .arg(holder->pid)
                           .arg(program, PlimTextUtils::harmlessText(QFile::decodeName(*running))),
                       true };
    }
    return std::nullopt;
}

// Why the lock file `seen` at `native`, which this user cannot read, is stale and stays
// for good; nullopt while anyone may hold it.
std::optional<QString> unreadableAndStuckBecause(const QByteArray& native, const struct stat& seen)
{
    if (!cannotRemove(native) || std::llabs(secondsSince(seen.st_mtim)) <= unreadableGraceSeconds
        || lockedInSystem(seen.st_ino)) {
        return std::nullopt;
    }
    return QStringLiteral("cannot be read by this user, is held by no process, and this user cannot remove it");
}

// The file name of the binary a process's first argument leads to (`folder` is its /proc
// folder), through every link, when that argument is the path the process was started
// by: absolute, and its file name, cut to processNameBytes, the process's name `name`
// (the kernel names a process after the path it was started by; a script's first argument
// is its interpreter). nullopt when that cannot be told: no such argument, or one longer
// than any path; a relative path or a bare name, which lead to a binary only from the
// process's own folder or through its own PATH (another user's of which cannot be read,
// and which it may have changed since); a path through a folder this user cannot enter;
// a link that leads nowhere.
std::optional<QString> binaryStartedBy(const QString& folder, const QByteArray& name)
{
    const auto opened = PlimFileIO::openRegularFile(folder + QStringLiteral("cmdline"), PlimFileIO::OpenOptions { -1, false });
    if (!opened) {
        return std::nullopt;
    }
    // Only the first argument is read: the rest may be megabytes.
    char head[PATH_MAX + 1];
    const qsizetype length = readHead(opened->descriptor(), head, sizeof head);
    const qsizetype end = length > 0 ? QByteArrayView(head, length).indexOf('\0') : -1;
    if (end <= 0 || head[0] != '/') {
        return std::nullopt;
    }
    const QByteArray first(head, end);
    if (first.mid(first.lastIndexOf('/') + 1).left(processNameBytes) != name) {
        return std::nullopt;
    }
    // realpath() itself: QFileInfo gives back the path unresolved where a folder on the way
    // cannot be entered.
    char* resolved = ::realpath(first.constData(), nullptr);
    if (!resolved) {
        return std::nullopt;
    }
    const QString binary = QFile::decodeName(resolved);
    std::free(resolved);
    return QFileInfo(binary).fileName();
}

// Whether process `pid`, which exists, runs another program than `program` (the file name
// of the binary that wrote the lock, links resolved), by what can be read of it: only what
// shows another program says so, and whatever cannot be read or resolved leaves the
// process the holder. Its name (/proc/N/comm), which anyone may read, is the file name it
// was started by, cut to processNameBytes: that name is the holder's, or the holder was
// started through a link of another name ("tavrel" for tavrel-cli). The binary it runs,
// which only its own user may look at (QLockFile's test), shows another program when the
// process was started by that binary's name, not when it was renamed since. Otherwise the
// path it was started by, followed through links, tells (binaryStartedBy()).
bool runsAnotherProgram(qint64 pid, const QString& program)
{
    const auto name = processName(pid);
    if (!name) {
        // Hidden from this user (/proc mounted with hidepid), unreadable, or ended meanwhile:
        // only the last makes it gone.
        return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
    }
    if (*name == program.toUtf8().left(processNameBytes)) {
        return false;
    }
    const QString binary = PlimFileIO::programOfProcess(pid);
    if (!binary.isEmpty()) {
        if (binary == program) {
            return false;
        }
        if (*name == binary.toUtf8().left(processNameBytes)) {
            return true;
        }
    }
    const std::optional<QString> started = binaryStartedBy(QStringLiteral("/proc/%1/").arg(pid), *name);
    return started && *started != program;
}

void clearOne(const QString& path, int staleLockTime, QList<SetAside>& found)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat seen {};
    if (::lstat(native.constData(), &seen) != 0) {
        return; // nothing there, or nothing this process may look at (QLockFile will say)
    }
    std::optional<QString> reason;
    // Held open (and flock()ed) while it is moved, when it is a regular file this user can read.
    std::optional<PlimFileIO::OpenedFile> file;
    if (!S_ISREG(seen.st_mode)) {
        reason = QStringLiteral("is not a regular file");
    } else {
        auto opened = PlimFileIO::openRegularFile(path, PlimFileIO::OpenOptions { -1, false });
        if (!opened && opened.error().systemError == EACCES) {
            // Neither QLockFile nor this can read it: no holder to judge, no flock to try.
            reason = unreadableAndStuckBecause(native, seen);
            if (!reason) {
                return;
            }
        } else {
            if (!opened || opened->info().st_dev != seen.st_dev || opened->info().st_ino != seen.st_ino) {
                return; // gone or replaced since: the next look judges what stands there then
            }
            // The file's start, read once for both judgements (none of a file too large).
            const struct stat& info = opened->info();
            char head[maxBytes + 1];
            std::optional<QByteArrayView> content;
            if (info.st_size <= maxBytes) {
                if (const qsizetype length = readHead(opened->descriptor(), head, sizeof head); length >= 0) {
                    content = QByteArrayView(head, length);
                }
            }
            reason = impossibleBecause(info, content);
            bool whileUnheld = false;
            if (!reason) {
                if (auto stale = staleAndStuckBecause(native, info, content, staleLockTime)) {
                    reason = std::move(stale->reason);
                    whileUnheld = stale->whileUnheld;
                }
            }
            if (!reason) {
                return;
            }
            // QLockFile keeps the file of a lock it holds flock()ed, and takes the same lock to
            // remove a stale one: a file locked so is never ours to move, and while this process
            // holds it no other waiter moves or removes it under us. A lock stale only while no
            // process holds it is moved only once this process holds its flock.
            if (::flock(opened->descriptor(), LOCK_EX | LOCK_NB) != 0 && (errno == EWOULDBLOCK || whileUnheld)) {
                return;
            }
            file = std::move(*opened);
        }
    }
    const auto moved = PlimFileIO::setAside(path, &seen);
    if (!moved) {
        found.append(SetAside { path, *reason, {}, moved.error().message, {} });
    } else if (*moved) {
        // A lock's copies hold nothing but its lines, and a stale lock met at every run
        // would leave one at every run.
        found.append(SetAside { path, *reason, **moved, {}, PlimFileIO::removeOlderSetAsideCopies(path, keptCopies) });
    }
}

// The numbers process `pid` has in the pid namespaces it belongs to, from the one of this
// system's /proc to its own (/proc/N/status, which any user may read unless /proc hides the
// processes of other users); empty when that cannot be read.
QList<qint64> numbersOf(qint64 pid)
{
    const auto status = PlimFileIO::readRegularFile(QStringLiteral("/proc/%1/status").arg(pid), PlimFileIO::OpenOptions { 64 << 10, false });
    if (!status) {
        return {};
    }
    const QByteArray label = "NSpid:";
    for (const QByteArray& line : status->split('\n')) {
        if (!line.startsWith(label)) {
            continue;
        }
        QList<qint64> numbers;
        for (const QByteArray& field : line.mid(label.size()).simplified().split(' ')) {
            bool ok = false;
            numbers.append(field.toLongLong(&ok));
            if (!ok) {
                return {};
            }
        }
        return numbers;
    }
    return {};
}

// The process that holds the lock file with inode `inode`, as this system numbers it, where
// that is not the number its lines give (`holder`'s): a holder in a pid namespace of its own
// (a container sharing the folder) writes its number there, which names another process here,
// or none. Told by the locks on the file (/proc/locks gives, for each, the number here of the
// process that took it) and the numbers each such process has in its namespaces: the one whose
// own number is the lines'. 0 when a lock on it was taken by a process this system's /proc does
// not show (of a namespace around this one) and none of the others is that holder. nullopt
// where the process the lines name took a lock on it, none is held, or nothing tells.
std::optional<qint64> numberHereOf(const Holder& holder, ino_t inode)
{
    const auto listed = locksInSystem(inode);
    if (!listed) {
        return std::nullopt;
    }
    bool unseen = false;
    QList<qint64> takers;
    for (const ListedLock& lock : *listed) {
        if (lock.waiting || lock.pid < 0) {
            continue;
        }
        if (lock.pid == holder.pid) {
            return std::nullopt;
        }
        if (lock.pid == 0) {
            unseen = true;
        } else if (!takers.contains(lock.pid)) {
            takers.append(lock.pid);
        }
    }
    for (const qint64 taker : takers) {
        const QList<qint64> numbers = numbersOf(taker);
        if (numbers.size() > 1 && numbers.last() == holder.pid) {
            return taker;
        }
    }
    return unseen ? std::optional<qint64>(0) : std::nullopt;
}

// Whether process `pid` exists but what it runs cannot be looked at: /proc hides the processes
// of other users (hidepid), or its entry cannot be read.
bool existsUnseen(qint64 pid)
{
    return !processName(pid) && !(::kill(pid_t(pid), 0) != 0 && errno == ESRCH);
}

QString userName(uid_t uid)
{
    struct passwd entry {};
    struct passwd* result = nullptr;
    char buffer[4096];
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &result) == 0 && result) {
        return QString::fromLocal8Bit(result->pw_name);
    }
    return QString::number(uid);
}

// Whether QLockFile may read what stands at `path` to judge its lock: a regular file no
// larger than any lock file (followed through links, as QLockFile opens it), or nothing this
// process can look at (QLockFile then makes the lock, or says why it cannot). It reads what
// stands there whole at every try, and waits on a FIFO for good.
bool fitForQLockFile(const QString& path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) != 0 || (S_ISREG(info.st_mode) && info.st_size <= maxBytes);
}

} // namespace

QString SetAside::logLine() const
{
    if (copy.isEmpty()) {
        return QStringLiteral("%1 %2 but cannot be set aside (%3)").arg(path, reason, error);
    }
    QString line = QStringLiteral("%1 %2; it was set aside as %3").arg(path, reason, QFileInfo(copy).fileName());
    if (!removed.isEmpty()) {
        line += QStringLiteral(" (older copies removed: %1)").arg(removed.size());
    }
    return line;
}

bool isPlausibleContent(QByteArrayView content)
{
    if (content.isEmpty()) {
        return true;
    }
    qsizetype digits = 0;
    while (digits < content.size() && isDigit(content[digits])) {
        ++digits;
    }
    // A process id is positive and fits in 64 bits.
    if (digits == 0 || digits > 18 || content[0] == '0') {
        return false;
    }
    return digits == content.size() || content[digits] == '\n' || content[digits] == '\r';
}

std::optional<Holder> parseHolder(QByteArrayView content)
{
    const QList<QByteArray> lines = content.toByteArray().split('\n');
    bool ok = false;
    Holder holder;
    holder.pid = lines.value(0).toLongLong(&ok);
    if (!ok || holder.pid <= 0 || !isPlausibleContent(content)) {
        return std::nullopt;
    }
    const auto line = [&](qsizetype index) { return lines.value(index); };
    holder.program = QString::fromUtf8(line(1));
    holder.host = QString::fromUtf8(line(2));
    holder.hostId = line(3);
    holder.bootId = line(4);
    return holder;
}

std::optional<Holder> readHolder(const QString& lockPath)
{
    const auto opened = PlimFileIO::openRegularFile(lockPath, PlimFileIO::OpenOptions { -1, false });
    if (!opened) {
        return std::nullopt;
    }
    // One byte more than a lock file holds tells a file that goes on past the read.
    char head[maxBytes + 1];
    const qsizetype length = readHead(opened->descriptor(), head, sizeof head);
    if (length < 0) {
        return std::nullopt;
    }
    QByteArrayView content(head, length);
    if (length > maxBytes) {
        // The line the read ends in is known only in part: the lines before it tell.
        content = content.first(content.first(maxBytes).lastIndexOf('\n') + 1);
    }
    return parseHolder(content);
}

bool holderIsGone(const Holder& holder)
{
    if (!onThisMachine(holder)) {
        return false; // a process of another machine: only its age tells
    }
    if (!holder.bootId.isEmpty() && holder.bootId != QSysInfo::bootUniqueId()) {
        return true;
    }
    if (holder.pid > std::numeric_limits<pid_t>::max() || (::kill(pid_t(holder.pid), 0) != 0 && errno == ESRCH)) {
        return true;
    }
    // A process that has ended but is not yet collected by its parent still answers kill(),
    // and keeps its name, for as long as its parent lives.
    if (isZombie(holder.pid)) {
        return true;
    }
    return runsAnotherProgram(holder.pid, QFileInfo(holder.program).fileName());
}

QList<SetAside> clearImpossible(const QString& lockPath, int staleLockTime)
{
    QList<SetAside> found;
    clearOne(lockPath, staleLockTime, found);
    // QLockFile takes its remover's lock with the default stale time.
    clearOne(lockPath + QStringLiteral(".rmlock"), defaultStaleLockTime, found);
    return found;
}

HolderOfLock holderOf(const QString& lockPath)
{
    HolderOfLock found;
    struct stat seen {};
    if (::lstat(QFile::encodeName(lockPath).constData(), &seen) != 0) {
        return found;
    }
    found.present = true;
    if (seen.st_uid != ::geteuid()) {
        found.owner = userName(seen.st_uid);
    }
    found.holder = readHolder(lockPath);
    if (found.holder && ofThisMachineAndBoot(*found.holder)) {
        Holder process = *found.holder;
        if (const auto here = numberHereOf(process, seen.st_ino)) {
            if (*here == 0) {
                // Its number is of another pid namespace: no process here tells what it runs.
                found.programUnknown = true;
                return found;
            }
            found.pid = *here;
            process.pid = *here;
        }
        if (existsUnseen(process.pid) || isZombie(process.pid)) {
            found.programUnknown = true;
        } else if (const auto running = otherProgramOf(process)) {
            found.running = QFile::decodeName(*running);
        }
    }
    return found;
}

QString HolderOfLock::text(std::optional<PlimLanguage> language) const
{
    if (!present) {
        return {};
    }
    // Once the application has gone (a report made as the process ends) the interface
    // language can no longer be looked up: such a report is worded in English.
    if (!language && !QCoreApplication::instance()) {
        language = PlimLanguage::en;
    }
    if (!holder) {
        return owner.isEmpty() ? plimText(QStringLiteral("a program"), QStringLiteral("bir program"), {}, language)
                               : plimText(QStringLiteral("a program of user %1"), QStringLiteral("%1 kullanıcısının bir programı"),
                                          {}, language)
                                     .arg(owner);
    }
    const auto worded = [&](const char* en, const char* tr) {
        return plimText(QString::fromUtf8(en), QString::fromUtf8(tr), {}, language);
    };
    // English names the program in parentheses after the process's number; Turkish makes
    // it part of the phrase ("4242 numaralı Tavrel süreci"), so that a description quoted in
    // parentheses never ends in two of them.
    // The program's and the host's names come from the lock file and from the process that
    // holds it (either may be another user's): shown harmless, within one line.
    const QString name = PlimTextUtils::harmlessText(programUnknown ? QString()
                                                         : !running.isEmpty()        ? running
                                                         : holder->program.isEmpty() ? QString()
                                                                                     : QFileInfo(holder->program).fileName());
    const QString pid = QString::number(this->pid > 0 ? this->pid : holder->pid);
    const QString host = PlimTextUtils::harmlessText(holder->host);
    if (holder->host.isEmpty() || holder->host == QSysInfo::machineHostName()) {
        if (owner.isEmpty()) {
            return name.isEmpty() ? worded("process %1", "%1 numaralı süreç").arg(pid)
                                  : worded("process %1 (%2)", "%1 numaralı %2 süreci").arg(pid, name);
        }
        return name.isEmpty() ? worded("process %1 of user %2", "%2 kullanıcısının %1 numaralı süreci").arg(pid, owner)
                              : worded("process %1 (%2) of user %3", "%3 kullanıcısının %1 numaralı %2 süreci").arg(pid, name, owner);
    }
    if (owner.isEmpty()) {
        return name.isEmpty() ? worded("process %1 on %2", "%2 adlı bilgisayardaki %1 numaralı süreç").arg(pid, host)
                              : worded("process %1 (%2) on %3", "%3 adlı bilgisayardaki %1 numaralı %2 süreci").arg(pid, name, host);
    }
    return name.isEmpty()
        ? worded("process %1 on %2 of user %3", "%3 kullanıcısının %2 adlı bilgisayardaki %1 numaralı süreci").arg(pid, host, owner)
        : worded("process %1 (%2) on %3 of user %4", "%4 kullanıcısının %3 adlı bilgisayardaki %1 numaralı %2 süreci")
              .arg(pid, name, host, owner);
}

QString describeHolder(const QString& lockPath)
{
    return holderOf(lockPath).text();
}

LockWait tryLockWithin(QLockFile& lock, QDeadlineTimer deadline, const std::function<bool()>& beforeEachTry)
{
    std::chrono::milliseconds pause(20);
    while (true) {
        if (!beforeEachTry()) {
            return LockWait::held;
        }
        // What no lock file is stays in place only while someone holds it (beforeEachTry sets
        // the rest aside): the lock is held, and QLockFile is not let read it.
        if (fitForQLockFile(lock.fileName()) && fitForQLockFile(lock.fileName() + QStringLiteral(".rmlock"))) {
            if (lock.tryLock(0)) {
                return LockWait::taken;
            }
            if (lock.error() != QLockFile::LockFailedError) {
                return LockWait::failed;
            }
        }
        if (deadline.hasExpired()) {
            return LockWait::held;
        }
        std::this_thread::sleep_for(
            std::min(pause, std::chrono::duration_cast<std::chrono::milliseconds>(deadline.remainingTimeAsDuration())));
        pause = std::min(pause * 2, std::chrono::milliseconds(250));
    }
}

} // namespace PlimLockFile
