#pragma once

#include <QString>

#include <expected>

// Reads the desktop clipboard for `tavrel save --clipboard`, without a QGuiApplication
// (the tool is a plain QCoreApplication that never opens a display through Qt).
//
// The displays are tried in the order the desktop program would use them (QT_QPA_PLATFORM
// when it names Wayland or X11, else Wayland first), only those WAYLAND_DISPLAY or DISPLAY
// names; the first that can be reached (PlimDisplayReach) is read. On Wayland `wl-paste`
// (wl-clipboard) is asked: the compositor gives the selection only to a client with
// keyboard focus, which a tool run from a terminal never has. On X11 the selection is
// read (CliX11Selection) on the tool's connection that found the X server answering. Either way at most
// maxClipboardBytes are read, and a clipboard that does not answer within a few seconds
// is an error.
namespace CliClipboard {

// Clipboard text longer than this cannot be a web address worth saving.
inline constexpr qint64 maxClipboardBytes = 1024 * 1024;

// The clipboard's plain text, trimmed of white space and line breaks. Fails with a
// user-facing message when there is no desktop clipboard to read (naming the displays that
// cannot be reached, or the first one that takes the connection and does not answer, in
// the desktop program's words), when it cannot be read, when it holds more than maxClipboardBytes,
// and when it is empty (or holds no text).
std::expected<QString, QString> readText();

// What `save --clipboard` says when the clipboard's text is no http(s) address.
QString noWebAddressMessage();

} // namespace CliClipboard
