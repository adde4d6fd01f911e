#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

// Reading and writing freedesktop.org desktop entries (".desktop" files): application
// launchers and autostart entries.
namespace PlimDesktopEntry {

// Largest desktop entry we are willing to read.
inline constexpr qint64 sizeLimit = 256 * 1024;

// The keys of the "[Desktop Entry]" group with their values unescaped (the first of
// duplicate keys wins; localised keys keep their suffix, "Name[tr]"). Nothing when the
// file cannot be read, is larger than sizeLimit or has no such group.
std::optional<QHash<QString, QString>> readMainGroup(const QString& path);

// The string escapes of a value: \s \n \t \r \\ .
QString unescapeValue(const QString& value);
QString escapeValue(const QString& value);

// Splits an Exec value (already unescaped) into arguments: blanks separate, double quotes
// group (with \" \` \$ \\ inside), field codes are dropped, "%%" is a literal percent sign.
// Empty when the quotes do not balance.
QStringList splitExec(const QString& exec);
// The Exec form of a command line (before escapeValue): every argument that needs it
// quoted, every percent sign doubled, so splitExec gives the same arguments back.
QString joinExec(const QStringList& arguments);

} // namespace PlimDesktopEntry
