#pragma once

#include <QString>

#include <expected>

// Reads the desktop clipboard for `tavrel save --clipboard`.
//
// The tool normally runs as a plain QCoreApplication that needs no display. Only a
// clipboard save starts a QGuiApplication, and only when a display is announced
// (DISPLAY for X11, WAYLAND_DISPLAY for Wayland); the platform list always ends in
// "offscreen", so an unreachable display gives a clear error instead of aborting the
// process. On Wayland `wl-paste` (wl-clipboard) is asked instead, without Qt: the
// compositor gives the selection only to a client with keyboard focus, which a tool run
// from a terminal never has, so Qt's Wayland plugin would read nothing.
namespace CliClipboard {

// True when the environment names an X11 or Wayland display.
bool displayAvailable();

// True when the clipboard is read through wl-paste: WAYLAND_DISPLAY names a compositor
// that answers and Qt would try Wayland first (QT_QPA_PLATFORM unset or naming it first).
// No QGuiApplication is needed then.
bool readsThroughWlPaste();

// Chooses the platform list for the QGuiApplication the caller is about to create
// (QT_QPA_PLATFORM), keeping the user's choice first when one is set.
void preparePlatform();

// The clipboard's plain text, trimmed of white space and line breaks. Fails with a
// user-facing message when there is no desktop clipboard to read, when it cannot be read,
// and when it is empty (or holds no text).
std::expected<QString, QString> readText();

} // namespace CliClipboard
