#pragma once

#include <QString>
#include <QStringList>

// The application's own login item: an XDG autostart entry
// "$XDG_CONFIG_HOME/autostart/<desktop id>.desktop" (normally ~/.config/autostart), which
// the desktop starts the application from when the user logs in. The desktop id is the
// application's desktop file name (QGuiApplication::desktopFileName()), else
// "com.korvahn." + the application name in lower case.
namespace PlimLaunchAtLogin {

// True exactly when the entry the desktop would use (the user's own entry, else one of
// the same name in the system's autostart folders, $XDG_CONFIG_DIRS) exists and is
// neither hidden ("Hidden=true") nor switched off ("X-GNOME-Autostart-enabled=false").
bool isEnabled();

// Switches the login item on (writes the user's entry, replacing a hidden or switched-off
// one) or off (removes the user's entry; when a system-wide entry of the same name exists,
// writes a hidden entry over it instead). True when that worked; the state is not
// consulted first. Callers re-read isEnabled() to show the real state.
bool setEnabled(bool enabled);

// "<desktop id>.desktop".
QString entryFileName();
// Where the user's entry lives.
QString userEntryPath();

} // namespace PlimLaunchAtLogin
