#pragma once

#include "PlimLanguage.h"

#include <QByteArrayView>
#include <QDeadlineTimer>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <optional>

class QLockFile;

// What may stand where a QLockFile keeps its lock, and setting aside what can never be one.
//
// QLockFile (Qt 6) creates its lock file exclusively, flock()s it, and writes five short
// lines: the holder's process id, its program name, the host name, the machine id and the
// boot id (a few hundred bytes at most); the holder keeps the file flock()ed until it
// unlocks. Whoever waits for the lock reads the whole file at every try to see whether the
// holder still runs: a file of gigabytes is read again and again, a FIFO holds the reader
// in open() for good, and a first line that is no process id makes the lock look held
// until the file is older than the lock's stale time (for ever, where there is none).
//
// A stale lock (its holder no longer runs) is removed by QLockFile only where it may open
// the file for writing: one left by another user (a killed "sudo Tavrel" in the user's own
// folder: owned by root, mode 644, 600 or 000) stays, and every waiter waits for good
// (QSettings without end, the library for its whole time-out). Such a lock is judged here
// as QLockFile judges it and set aside by a rename, which the folder's owner may do.
namespace PlimLockFile {

// Larger than any lock file QLockFile writes.
constexpr qint64 maxBytes = 4096;
// How long an empty lock file counts as one being written right now: QLockFile writes its
// lines right after creating the file.
constexpr int emptyGraceSeconds = 30;

// Whether `content` (a whole lock file) can be what QLockFile writes, or the start of it:
// a first line that is a process id (decimal digits, no leading zero), or nothing yet.
bool isPlausibleContent(QByteArrayView content);

// How long a lock file that nobody holds and this user cannot read counts as one being
// written right now (its holder creates it, then flock()s it at once).
constexpr int unreadableGraceSeconds = 30;

// QLockFile's default stale time (QSettings' lock keeps it).
constexpr int defaultStaleLockTime = 30000;

// What a lock file says of its holder: QLockFile's lines (all but `pid` may be empty).
struct Holder {
    qint64 pid = 0;
    QString program;   // the holder's program (file name, or path)
    QString host;      // the host name
    QByteArray hostId; // the machine id
    QByteArray bootId; // the boot id
};

// The holder named by `content` (a whole lock file); nullopt when its first line is no pid.
std::optional<Holder> parseHolder(QByteArrayView content);

// The holder named by the lock file at `lockPath` (never through a link, never waiting on what
// is no regular file), of which at most maxBytes are read however large it is: from a larger
// file, the lines whole within them (a first line cut there names no holder). nullopt when
// it cannot be read or names no holder.
std::optional<Holder> readHolder(const QString& lockPath);

// How much of its program's file name the kernel keeps as a process's name (/proc/N/comm).
constexpr qsizetype processNameBytes = 15;

// The file names this program's binaries run under: the desktop application, the
// command-line tool, and the link the command-line tool is started through. With the
// program a lock names and the binary of the process that judges it (a test program
// writes its locks under its own name), each cut to processNameBytes, they are the names
// a process that may hold one of this program's locks runs under (/proc/N/comm).
constexpr std::array<QByteArrayView, 3> programNames { "Tavrel", "tavrel-cli", "tavrel" };

// Whether QLockFile takes the lock `holder` left for stale, whatever its age: on this
// machine (same host, or same machine id) and its process gone (another boot, no such
// process, one that has ended and waits for its parent to collect it (a zombie, which holds
// no lock and runs nothing), or the process runs another program). A process that exists
// counts as the holder unless what can be read of it shows another program: its name (the
// file name it was started by, cut to processNameBytes), the binary it runs (which only its
// own user may look at, as QLockFile looks) when it was started by that binary's name, or
// the path it was started by, through links. What cannot be read or resolved (a process hidden
// from this user, a relative or bare name it was started by, a folder this user cannot
// enter) leaves it the holder, as does a binary renamed while it runs.
bool holderIsGone(const Holder& holder);

// One thing found at a lock's path that can never be a lock, or a stale lock this user
// could not remove.
struct SetAside {
    QString path;   // where it stood
    QString reason; // "is not a regular file", "is larger than any lock file", ...
    QString copy;   // where it went ("<path>.corrupt-<UTC time>"); empty when it could not be moved
    QString error;  // why it could not be moved (the system's reason); empty when it was
    QStringList removed; // older copies of the same path removed after it (keptCopies stay)

    // "<path> <reason>; it was set aside as <copy's name>" (with " (older copies removed:
    // N)"), or "<path> <reason> but cannot be set aside (<error>)": the log line of what
    // was found.
    QString logLine() const;
};

// How many copies of one lock path stay set aside (the newest): a stale lock met anew at
// every run would otherwise leave a copy at every run.
constexpr int keptCopies = 3;

// Sets aside what stands at `lockPath`, and at the "<lockPath>.rmlock" QLockFile takes while
// it removes a stale lock, when it can never be a lock: anything but a regular file (a link
// too: QLockFile creates its file in place), a file larger than maxBytes, content that is no
// lock, or a file empty for longer than emptyGraceSeconds. Only after the file's type, size
// or content proved it, and never a file that a holder still holds (flock), nor one that
// another program put in its place meanwhile. Cheap when all is well: one lstat() per path,
// and a read of at most maxBytes when a lock file is there. Of the copies of a path, the
// keptCopies newest stay (PlimFileIO::removeOlderSetAsideCopies). Returns what it found.
//
// Also sets aside a stale lock that this user cannot open for writing, which QLockFile
// would wait on for good: judged as QLockFile judges it (holderIsGone(), or older than
// `staleLockTime` milliseconds where that is positive), never while anyone holds its
// flock; one this user cannot even read is stale once no process of this system holds a
// lock on it (/proc/locks) and it is older than unreadableGraceSeconds. Every live holder
// keeps its lock file flock()ed, so a lock no process holds (this process takes its flock)
// is stale too where the process it names, on this machine and since this boot, runs under
// a name (/proc/N/comm, which any user may read) none of this program's processes has
// (programNames, the lock's program, this process's binary): its number was taken again,
// by a program started by a bare name or under a first argument that is no path (whose
// binary holderIsGone() cannot follow), or by a kernel thread. A process of one of those
// names, or one whose name cannot be read, keeps it. A lock this user may remove QLockFile
// judges itself: it takes a process whose binary it cannot look at for another program, and
// removes the lock under its flock.
QList<SetAside> clearImpossible(const QString& lockPath, int staleLockTime = defaultStaleLockTime);

// Who holds the lock at a path, as far as its file tells, for messages.
struct HolderOfLock {
    bool present = false;         // something stands at the path
    std::optional<Holder> holder; // what its lines say, when it could be read as a lock
    QString owner;                // the user the file belongs to, when it is not this process's
    QString running;              // the name of what the process the lines name runs now, where
                                  // that is none of the names this program runs under (see
                                  // clearImpossible()); else empty
    qint64 pid = 0;               // the holder's number here, where the lines give the one it has in
                                  // a pid namespace of its own (a container's; the process that
                                  // holds the file's flock has it there); else 0
    bool programUnknown = false;  // what the holder runs cannot be told: its process exists but
                                  // this user cannot look at it (hidepid), it has ended (a zombie),
                                  // or its number is of a pid namespace this system's /proc does
                                  // not show

    // "process 1234 (Tavrel) of user root", "a program of user root" (a file this user
    // cannot read), in `language` (when none, the interface language of the moment, or
    // English once the application has gone: a report as the process ends); empty when
    // nothing is there. The program named is what the process runs now where that shows
    // another program ("process 1234 (sleep) of user root"), else the one the lines name;
    // none where that cannot be told ("process 1234 of user root").
    QString text(std::optional<PlimLanguage> language = std::nullopt) const;
};

// Who holds the lock at `lockPath` (nothing there: not present), its lines read by
// readHolder() (at most maxBytes of the file).
HolderOfLock holderOf(const QString& lockPath);

// Who holds the lock at `lockPath`, for messages, in the interface language of the moment:
// holderOf(lockPath).text().
QString describeHolder(const QString& lockPath);

// How a wait for a lock ended.
enum class LockWait {
    taken,  // the lock is `lock`'s
    held,   // someone held it up to the deadline, or the tries were ended
    failed, // it cannot be made: lock.error() (PermissionError, UnknownError) and errno tell why
};

// Tries to take `lock` until `deadline`, in short steps rather than by one tryLock(timeout):
// `beforeEachTry` runs before every try and may end the tries by returning false (it sets
// aside what stands at the lock's path that can never be a lock: QLockFile would read a huge
// file whole at every try, and wait on a FIFO for good). What still stands at the lock's path
// or its remover's ("<lock>.rmlock") that QLockFile cannot read as a lock file (larger than
// maxBytes, or no regular file: one someone holds, or that could not be moved) counts as a
// held lock, and QLockFile does not try it. A lock its holder gives up is taken within a
// quarter of a second (QLockFile's own pauses grow to 6.4 s, which a quit waiting to write
// would sit through).
LockWait tryLockWithin(QLockFile& lock, QDeadlineTimer deadline, const std::function<bool()>& beforeEachTry);

} // namespace PlimLockFile
