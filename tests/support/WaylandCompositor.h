#pragma once

#include <QByteArray>
#include <QImage>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class VirtualDisplay;

// A weston compositor for tests that need a real Wayland display: the program's window, the
// compositor's loss under it, the clipboard. Stopped when the object goes away.
//
// Two kinds:
// - Headless: weston's headless backend with its CPU renderer. It has outputs but no seat
//   (no keyboard or pointer), which is all a window and the display's loss need.
// - WithSeat: weston's X11 backend inside a private Xvfb. Its output is an X window and it
//   has a seat, so clients get keyboard focus and the selection (wl-copy, wl-paste).
//
// The compositor runs in a private runtime folder; clients reach it through
// environment(), which names its socket by absolute path.
class WaylandCompositor {
public:
    enum class Kind { Headless, WithSeat };

    WaylandCompositor();
    WaylandCompositor(const WaylandCompositor&) = delete;
    WaylandCompositor& operator=(const WaylandCompositor&) = delete;
    ~WaylandCompositor();

    // Starts weston with one output of `output` logical pixels (1280x800 when not given), at
    // `scale` device pixels to a logical one (a 2560x1440 panel at 200 % is 1280x720 at 2).
    // False, with the reason in lastError(), when weston (or Xvfb, Qt's Wayland plugin for
    // WithSeat) is missing or the compositor does not come up: tests skip with that reason.
    bool start(Kind kind = Kind::Headless, const QSize& output = {}, int scale = 1);

    // True when this machine has what start() needs (weston and Qt's Wayland plugin); the
    // reason otherwise.
    static bool available(QString* whyNot = nullptr);

    // The environment a Wayland client of this compositor runs in: the system's, with
    // WAYLAND_DISPLAY naming the socket, QT_QPA_PLATFORM=wayland and DISPLAY removed (so
    // nothing falls back to X11 by accident), XDG_RUNTIME_DIR the compositor's folder.
    QProcessEnvironment environment() const;

    // Runs a Wayland client program (wl-copy, wl-paste) and waits for it; standard output
    // to `output` when given, standard input from `input` when given. False when it is
    // missing, fails or takes longer than `timeoutMs`; its error output is in lastError().
    bool runClient(const QString& program, const QStringList& arguments, int timeoutMs = 30000,
                   QByteArray* output = nullptr, const QByteArray* input = nullptr);

    // Makes `text` the clipboard's content (WithSeat only): wl-copy serves it until the
    // object goes away. False, with the reason in lastError(), when it cannot be read back.
    bool setClipboard(const QString& text);

    // Ends the compositor at once (SIGKILL): its clients' connections break. True once it
    // has ended.
    bool kill();

    // The socket's absolute path (what WAYLAND_DISPLAY holds for clients).
    QString socketPath() const { return m_socketPath; }
    // WithSeat: the X display the seat's pointer and keyboard come from (empty otherwise).
    // The output fills the X screen from its top-left corner, so xdotool there moves the
    // pointer over the output's pixels and clicks on them.
    QString seatDisplay() const;
    // WithSeat: what the output shows now, in device pixels (a null image when it cannot
    // be read); only `part` of it (device pixels) where one is given. A whole picture of a
    // scaled output is megabytes, which the X server passes in many turns: on a loaded
    // machine it takes seconds, a small part one turn.
    QImage outputPicture(const QRect& part = {}) const;
    // WithSeat: a click of the seat's pointer on the output at `point`, in logical pixels.
    bool clickOutput(const QPoint& point);
    // WithSeat: the seat's pointer moved off the output (out of every window).
    bool movePointerOffOutput();
    // WithSeat: the same click at `point`, the pointer then moved on to `thenTo` in one
    // gesture (over a window's content there, whose controls take the hover at once).
    bool clickOutput(const QPoint& point, const QPoint& thenTo);
    // WithSeat: `keys` (xdotool's names: "ctrl+n", "Escape") pressed on the seat's keyboard,
    // for the window the compositor gives the keyboard to. The pointer is moved onto the
    // output's top-left corner first (the X server gives the keys to the window under it).
    bool pressKeys(const QString& keys);
    int scale() const { return m_scale; }
    QString lastError() const { return m_lastError; }
    // The compositor's process (to stop and continue it, as a compositor that does not answer).
    qint64 processId() const { return m_weston.processId(); }
    // weston's own log, for a failing test's message.
    QString log() const;

private:
    void stopClipboardOwner();
    // WithSeat: xdotool's `steps` for the seat's pointer, in one run.
    bool pointerDoes(const QStringList& steps);
    // xdotool's step moving the pointer to `point` on the output (logical pixels).
    QStringList moveTo(const QPoint& point) const;

    std::unique_ptr<VirtualDisplay> m_x11;
    QTemporaryDir m_runtime;
    QProcess m_weston;
    QProcess m_owner;
    QString m_socketPath;
    QString m_lastError;
    QSize m_output;
    int m_scale = 1;
};
