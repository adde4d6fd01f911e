#pragma once

#include <QByteArray>
#include <QString>

#include <expected>
#include <optional>

// Whole-file reads and atomic writes.
namespace PlimFileIO {

struct FileError {
    QString message;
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

// Removes a file, a symbolic link or a whole folder tree without ever following a
// symbolic link (a link is removed as a link, never what it points at). Failures are
// ignored: whatever cannot be removed stays. Returns false when `path` still exists.
bool removeTreeWithoutFollowingLinks(const QString& path);

} // namespace PlimFileIO
