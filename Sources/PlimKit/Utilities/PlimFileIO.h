#pragma once

#include <QByteArray>
#include <QString>

#include <sys/stat.h>

#include <expected>
#include <functional>
#include <optional>

// Whole-file reads and atomic writes.
namespace PlimFileIO {

struct FileError {
    // Why a file was not read: the system refused (see systemError), what stands at the
    // path is no regular file (a FIFO, a socket, a device, a folder, or a link where links
    // are not followed), or the file is larger than the reader's limit.
    enum class Kind { system, notRegular, tooLarge };

    QString message;
    // The system's error number where the system refused (ENOENT: nothing there), else 0.
    int systemError = 0;
    Kind kind = Kind::system;
    // For notRegular and tooLarge: what stood at the path when it was refused (st_mode 0
    // when it could not be told), so a caller can later see whether it was replaced.
    struct stat found {};
};

// How openRegularFile() and the readers built on it treat the path.
struct OpenOptions {
    // A file larger than this is refused (Kind::tooLarge); negative: no limit.
    qint64 maxBytes = -1;
    // Whether a symbolic link in the path's last component is followed (else it is refused
    // as no regular file).
    bool followLinks = false;
};

// A regular file open for reading, and what fstat() said of it when it was opened. Closes
// its descriptor when it goes.
class OpenedFile {
public:
    OpenedFile() = default;
    OpenedFile(int descriptor, const struct stat& info) : m_descriptor(descriptor), m_info(info) { }
    ~OpenedFile();
    OpenedFile(OpenedFile&& other) noexcept;
    OpenedFile& operator=(OpenedFile&& other) noexcept;
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;

    int descriptor() const { return m_descriptor; }
    const struct stat& info() const { return m_info; }
    // Hands the descriptor over: the caller closes it.
    int release();

private:
    int m_descriptor = -1;
    struct stat m_info {};
};

// Creates the parent folder (with parents) and replaces the file atomically
// (temporary file in the same folder, flushed, renamed over the target).
std::expected<void, FileError> writeFileAtomically(const QString& path, const QByteArray& data);

// Writes one piece of a file's content; false when it could not be written.
using PieceWriter = std::function<bool(const char* data, qsizetype length)>;
// As writeFileAtomically, with the content handed over piece by piece as it is produced
// (no copy of the whole in memory): `produce` calls its writer for each piece, and returns
// false to give the file up, which then replaces nothing.
std::expected<void, FileError> writeStreamAtomically(const QString& path,
                                                     const std::function<bool(const PieceWriter& write)>& produce);

// As writeFileAtomically, but the folder is created (and tightened) to mode 0700 and the
// file is created 0600 from its first byte, so no other user can ever read it.
std::expected<void, FileError> writePrivateFileAtomically(const QString& path, const QByteArray& data);

// Creates a folder (with parents) and sets it to mode 0700.
bool ensurePrivateDirectory(const QString& path);

// The one way a file is opened for reading: it never waits on what stands at `path`. The
// file is opened without blocking, checked with fstat(), and anything but a regular file (a
// FIFO, a socket, a device, a folder; a link unless `options` follows links) is refused
// before a byte is read, as is a file past `options.maxBytes`. A FIFO put where a file is
// expected (by another program, in a folder it can write to) would otherwise hold the
// reader in open() until someone writes to it. The descriptor is left blocking again, for
// readers that hand it on. Messages: the system's text, "not a regular file", "larger
// than N bytes".
std::expected<OpenedFile, FileError> openRegularFile(const QString& path, const OpenOptions& options);

// Reads a whole regular file of at most `options.maxBytes`, opened as openRegularFile()
// does. A file that grows while it is read is read on until it passes the limit (then
// Kind::tooLarge); files that do not tell their size (/proc, /sys) are read to their end.
// A path beginning with ':' names a file compiled into the program (Qt's resources), read
// through Qt.
std::expected<QByteArray, FileError> readRegularFile(const QString& path, const OpenOptions& options);

// Reads the rest of the file open as `file` (the whole file, just after it was opened) as
// readRegularFile() reads it: at most `maxBytes` (negative: no limit), else Kind::tooLarge.
std::expected<QByteArray, FileError> readOpenedFile(const OpenedFile& file, qint64 maxBytes);

// As above, never through a link in the last component. Use it for files in folders other
// programs can write to (import marks, set-aside copies).
std::expected<QByteArray, FileError> readRegularFile(const QString& path, qint64 maxBytes);

// Reads a whole regular file, following links, as readRegularFile() does; nullopt when it
// is missing, unreadable, no regular file or larger than `maxBytes`.
std::optional<QByteArray> readFile(const QString& path, qint64 maxBytes = 64 * 1024 * 1024);

// Where `path` is set aside now: "<path>.corrupt-YYYYMMDDTHHMMSSZ" (UTC), with "-2", "-3",
// ... added after the copies of that second already there, and while that name is taken
// by anything (a dangling link included): within a second, a higher number is a newer copy.
QString setAsidePath(const QString& path);

// Renames what stands at `path` (a file, a link, a FIFO, a folder; never what a link points
// at) aside as setAsidePath() names it, never over an existing copy, and returns the copy's
// path; nullopt when nothing stands there. With `seen` (an lstat() of what was judged), only
// that very thing (device and inode) is moved: nothing when `path` names something else by
// then, and what the rename took is put back when another program replaced the file at
// that moment.
std::expected<std::optional<QString>, FileError> setAside(const QString& path, const struct stat* seen = nullptr);

// Removes the copies setAside() made of `path` but the `keep` newest (by the time and
// number in their names), for files that carry nothing of worth once set aside (lock
// files), whose copies would pile up without end. The copy this process's last setAside()
// of `path` made is one of those that stay, whatever the time in its name (a clock set back
// names it older than the copies before it). Only what this code can prove is such a
// copy goes: a name setAsidePath() gives for `path` exactly, no folder, and only where this
// user owns the copy or the folder it stands in (a copy of another user's file, set aside
// in this user's folder, belongs to this user to remove; nothing of another user's in a
// folder of theirs is touched). Links are removed as links. Failures are ignored. Returns
// the paths removed.
QStringList removeOlderSetAsideCopies(const QString& path, int keep);

// Removes a file, a symbolic link or a whole folder tree without ever following a
// symbolic link (a link is removed as a link, never what it points at). Failures are
// ignored: whatever cannot be removed stays. Returns false when `path` still exists.
bool removeTreeWithoutFollowingLinks(const QString& path);

// Whether `one` and `other` (stat()s) show the same version of the same file: device,
// inode, size, modification and change times (to the nanosecond). A file replaced
// atomically is a new inode; one written in place has new times.
bool sameVersion(const struct stat& one, const struct stat& other);

// The file name of the program process `pid` runs, as QLockFile tells it (its running
// binary, also when an upgrade has replaced the file since: without the kernel's
// " (deleted)"); empty when this user may not see it. `procRoot` is the process
// information folder.
QString programOfProcess(qint64 pid, const QString& procRoot = QStringLiteral("/proc"));

} // namespace PlimFileIO
