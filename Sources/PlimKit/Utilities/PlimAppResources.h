#pragma once

#include <QString>
#include <QStringList>

// Where the running application keeps its read-only resources (release history,
// language packs), searched in this order, the first holding a file wins:
//   1. <program folder>/../share/<application name in lower case>: the installed (or
//      staged) share folder, e.g. /usr/bin/tavrel -> /usr/share/tavrel;
//   2. ":/<application name>": the Qt resources compiled into the program.
// The application name defaults to PlimPaths::defaultsApplicationName() ("Tavrel"), which
// the desktop application and its command-line tool share.
namespace PlimAppResources {

QStringList folders();
QStringList folders(const QString& applicationName);

// The first folder's file `name` that exists, or an empty text.
QString locate(const QString& name, const QStringList& searchFolders);

} // namespace PlimAppResources
