#pragma once

#include <QByteArray>
#include <QString>

#include <expected>
#include <optional>

// Whole-file reads and atomic writes.
namespace PlimFileIO {

struct FileError {
    QString message;
    // The system's error number where the system refused (ENOENT: nothing there), else 0.
    int systemError = 0;
};

// Creates the parent folder (with parents) and replaces the file atomically
// (temporary file in the same folder, flushed, renamed over the target).
std::expected<void, FileError> writeFileAtomically(const QString& path, const QByteArray& data);

// As writeFileAtomically, but the folder is created (and tightened) to mode 0700 and the
// file is created 0600 from its first byte, so no other user can ever read it.
std::expected<void, FileError> writePrivateFileAtomically(const QString& path, const QByteArray& data);

// Creates a folder (with parents) and sets it to mode 0700.
bool ensurePrivateDirectory(const QString& path);

// Reads a whole file; nullopt when it is missing, unreadable or larger than `maxBytes`.
std::optional<QByteArray> readFile(const QString& path, qint64 maxBytes = 64 * 1024 * 1024);

// Reads a whole regular file of at most `maxBytes` without ever waiting on what stands at
// `path`: it is opened without blocking and without following a symbolic link in its last
// component, and anything else (a FIFO, a device, a socket, a folder, a link) is refused
// before a byte is read. Use it for files in folders other programs can write to, where a
// FIFO put in a file's place would otherwise stop the reader in open() until someone writes.
std::expected<QByteArray, FileError> readRegularFile(const QString& path, qint64 maxBytes);

// Removes a file, a symbolic link or a whole folder tree without ever following a
// symbolic link (a link is removed as a link, never what it points at). Failures are
// ignored: whatever cannot be removed stays. Returns false when `path` still exists.
bool removeTreeWithoutFollowingLinks(const QString& path);

} // namespace PlimFileIO
