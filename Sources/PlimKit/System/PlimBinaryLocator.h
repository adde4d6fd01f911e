#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Finds an executable by name in a fixed order of places:
//   1. the application's resource directory: <dir>/bin/<name>, then <dir>/<name>;
//   2. each extra directory, in order;
//   3. /usr/local/bin, /usr/bin, /bin;
//   4. each non-empty piece of $PATH, in order.
// The first candidate that is an executable regular file wins. Nothing is cached.
namespace PlimBinaryLocator {

// The running application's resource directory: the folder that holds its program
// (sibling tools live beside it). Nothing when it cannot be determined.
std::optional<QString> mainBundleResourceDirectory();

// The fixed system folders searched after the extra directories.
QStringList systemDirectories();

// Every candidate path, in search order, duplicates kept.
QStringList candidatePaths(const QString& name, const std::optional<QString>& resourceDirectory,
                           const QStringList& extraSearchDirectories);

// The first executable candidate, or nothing.
std::optional<QString> locate(const QString& name, const std::optional<QString>& resourceDirectory,
                              const QStringList& extraSearchDirectories = {});

// locate() with the running application's resource directory.
std::optional<QString> locate(const QString& name, const QStringList& extraSearchDirectories = {});

} // namespace PlimBinaryLocator
