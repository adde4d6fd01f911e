#pragma once

#include <QDeadlineTimer>
#include <QSettings>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// Where the kit and its applications keep their files. Everything lives under the
// XDG data directory (normally ~/.local/share), in the maker's folder "Korvahn".
namespace PlimPaths {

// The user's data folder ($XDG_DATA_HOME, else ~/.local/share).
QString applicationSupportDirectory();

// applicationSupportDirectory() + "/Korvahn".
QString korvahnDirectory();

// korvahnDirectory() + "/" + each component, joined with "/".
QString korvahnPath(const QStringList& components);

// The user's cache folder ($XDG_CACHE_HOME, else ~/.cache).
QString cachesDirectory();

// The user's config folder ($XDG_CONFIG_HOME, else ~/.config).
QString configDirectory();

// The user's home folder.
QString homeDirectory();

// Largest user-defaults file used: settings are a few kilobytes.
constexpr qint64 maxUserDefaultsBytes = qint64(1) << 20;

// The application's user defaults: an INI file under the XDG config folder,
// organisation "Korvahn", application `appName`. The command-line tool passes
// "Tavrel" so it shares the application's settings.
// QSettings opens the file the blocking way and reads it whole, and writes under a
// QLockFile "<file>.lock" that it waits for without end. So before every QSettings is made,
// what stands there is looked at (an lstat() when all is well): a file that is no regular
// file (a FIFO, a device, a folder; a link to one) or larger than maxUserDefaultsBytes is
// set aside ("<file>.corrupt-<UTC time>") and fresh defaults are used, and so is a file of
// bytes no settings file holds (a NUL, invalid UTF-8, no key=value line) and a lock file
// that can never be one or a stale one this user cannot remove (PlimLockFile), each with a
// warning in the application's log. The fresh defaults of a file set aside for its bytes
// keep its lines that are whole text (key=value lines and section headers in UTF-8 without
// a NUL or control byte; a key only under a whole header, never under another section's),
// then every key and value this process last used of it.
// A lock another program keeps for longer than 2 s is respected without waiting: the
// settings are then read from and written to a private copy until it is free (in a folder
// of this process's own, in $XDG_RUNTIME_DIR, else the temporary folder, else the settings'
// own folder; removed when it is no longer needed, at the latest at the process's end), or
// where none can be made, kept in memory; the log names the holder. A file of damaged bytes
// stays in place until the lock is free (its whole lines are read meanwhile). The keys
// changed meanwhile are written to the file, merged with what the holder wrote there, by the
// first call that finds the lock free, by saveHeldUserDefaults(), or on their own (below).
// Of each such key, the value the file held when this process first changed it is kept: the
// change is written only where the file still holds that value; where another program wrote
// the key since, its later value stays, and the change stays listed by unsavedUserDefaults()
// (and is logged) until this process changes the key again. The changes on a copy
// that a killed process left are taken in by the first call of a later one (once its
// process is proven gone) and saved as its own; the copy goes once they are written. Once a
// quit has begun (PlimQuitDeadline), no wait goes past its deadline.
std::unique_ptr<QSettings> userDefaults(const QString& appName = QStringLiteral("Tavrel"));

// A write of the settings file that fails, no other program keeping its lock (no space, a
// folder or file that cannot be written or replaced), keeps the changes too: a settings
// object whose write fails keeps the keys it changed, the objects made after it show them,
// and the first write that succeeds (any settings object's, saveHeldUserDefaults(), or the
// retry below) writes them, by the same rule as above; the log says when writes start
// failing, why, and when the kept keys are written. What a failed write left in Qt's own
// per-file cache is never written as it stands: each write settles those keys by that rule
// first, so that a key set back is not written.
// While changes are kept (a held lock, a failed write), a process with a QCoreApplication
// whose thread runs an event loop tries them again on its own, in that thread: soon after the
// settings' folder or file changes (a lock freed, a folder made writable), and at the latest
// every 30 s (TAVREL_SETTINGS_RETRY_MS, in milliseconds, for tests), since a remount tells
// no watcher; the tries, their watcher and timers end once nothing is left to write. A
// process without such a loop saves them with its next settings write or its quit.

// The keys of userDefaults(`appName`) this process changed (set or removed) while another
// program kept the settings' lock, or while the file could not be written, or took in from
// a killed process's copy, that the settings file does not hold yet (sorted); empty when
// every change is saved. A key set back to the value the file held before it was first
// changed is no change: it is not listed, and not written. A change another program's
// later value in the file stands over stays listed. A settings object counts its changes
// when it goes.
QStringList unsavedUserDefaults(const QString& appName = QStringLiteral("Tavrel"));

// Of unsavedUserDefaults(`appName`), the keys another program wrote into the settings file
// after this process changed them: the file keeps that program's later value, so this
// process's change is not saved, and never written over it (sorted).
QStringList userDefaultsOverwrittenByAnother(const QString& appName = QStringLiteral("Tavrel"));

// Why the settings file could not be written when no other program kept its lock: its
// disk (or the user's quota) is full; its folder may not be written by this user, or lies
// on a read-only file system; the file itself cannot be replaced, its folder being
// writable (the file read-only, or made immutable or append-only); or neither is found.
// Told by the step of the write that failed, as QSettings takes them: the file opened for
// writing, then a file of the size it writes made beside it.
enum class UserDefaultsFailure { full, notWritable, notReplaceable, unknown };

// The failure an errno value of a write in the settings folder means, as
// PlimFileFailure::ofError() classifies it (ENOSPC and EDQUOT: full; EACCES, EPERM and
// EROFS: not writable).
UserDefaultsFailure userDefaultsFailureOf(int error);

// Why the last write of the settings file of `appName` failed, as long as changes it could
// not take are kept (unsavedUserDefaults()); nullopt when none failed since the last one
// that succeeded.
std::optional<UserDefaultsFailure> userDefaultsFailure(const QString& appName = QStringLiteral("Tavrel"));

// For the quit: writes the keys unsavedUserDefaults(`appName`) names into the settings
// file, waiting for its lock no longer than `deadline` (nor the quit's deadline). Returns
// whether every change is saved; when some are not, says so in the log, naming the keys and
// the lock's holder or why the file could not be written, and on standard error in a line of
// bounded length, unless the application reports them itself. Changes never saved that no
// such report named (made after it, or set to another value since) are said so at the
// process's end anyway, in the same two places: the log of the application that last made
// a settings object, and standard error unless the application reports them itself.
bool saveHeldUserDefaults(const QString& appName, QDeadlineTimer deadline);

// What the process's end does for the settings, for a program that ends without its static
// clean-up (_exit): removes the private copies still there and says the changes no one said
// unsaved, as above. Settings objects made afterwards are not looked after.
void endUserDefaults();

// Called by an application that tells the reader itself, in its own words, which settings
// it could not save at its quit: the settings' own English line (the keys, the lock's or
// the file's path) then goes to the log only, never to standard error.
void setUnsavedUserDefaultsReportedByApplication(bool reported);

// The file userDefaults(`appName`) keeps: "<config folder>/Korvahn/<appName>.conf", also while
// the settings object it hands out reads and writes a private copy.
QString userDefaultsPath(const QString& appName = QStringLiteral("Tavrel"));

// Name of the application whose user defaults the kit's own settings use
// (preferred language, service addresses). Defaults to "Tavrel".
QString defaultsApplicationName();
void setDefaultsApplicationName(const QString& appName);

} // namespace PlimPaths
