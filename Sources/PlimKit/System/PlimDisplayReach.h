#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Whether a graphical program can reach a display before Qt's platform plugin tries: Qt
// ends the process with abort() when none of the plugins it tries can connect, so a start
// with a display named but not there (a compositor that is not running, an X server that
// ended, an ssh login that set the variable) is told here instead.
//
// The displays are the ones Qt's plugins would connect to, in the order Qt tries them: a
// `-platform` argument, else QT_QPA_PLATFORM (a list separated by ';'), else Qt's own
// choice (Wayland when WAYLAND_DISPLAY is set or XDG_SESSION_TYPE is "wayland", then X11).
namespace PlimDisplayReach {

enum class System { wayland, x11 };

struct Display {
    System system = System::x11;
    // The display as its variable names it (WAYLAND_DISPLAY, DISPLAY or `-display`), or
    // the default a Wayland client takes ("wayland-0").
    QString name;
    // Whether the variable (or argument) named it: Qt's own choice also tries X11 with
    // nothing named, which a message leaves out.
    bool named = false;
};

// The displays a start with `arguments` (the program's, its name first) would try, in
// order; nothing when one of the platforms needs no display or is not one of these two
// (offscreen, minimal, eglfs, ...): such a start is left to Qt.
std::optional<QList<Display>> displaysToTry(const QStringList& arguments);

// Whether a client connects to `display`: a Wayland compositor's socket accepts a
// connection, an X server accepts one (its authorization included).
bool reachable(const Display& display);

// The displays tried when none of them can be reached; nothing when one can, or when the
// start is left to Qt.
std::optional<QList<Display>> unreachableDisplays(const QStringList& arguments);

} // namespace PlimDisplayReach
