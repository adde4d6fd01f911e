#pragma once

// Runs the built desktop program in tests: a private D-Bus session bus of its own (so
// parallel tests never compete for the application's bus name), a fresh home, and calls
// to the program's read-only automation interface on that bus.

#include "ProgramEnd.h"
#include "SuiteTestHelpers.h"

#include <QDBusConnection>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QSize>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class VirtualDisplay;
class WaylandCompositor;

// A dbus-daemon for one test (SuiteTestHelpers::PrivateBus), stopped when the object goes
// away.
class PrivateSessionBus {
public:
    PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;
    ~PrivateSessionBus();

    // False when dbus-daemon is missing or does not come up. With `everyUser`, processes of
    // other users may connect too (a program the test runs as another user).
    bool start(bool everyUser = false);
    QString address() const;
    // The daemon's process (to stop and continue it, as a bus that does not answer).
    qint64 processId() const;
    // A connection of this process to the bus.
    QDBusConnection connection();

private:
    std::unique_ptr<SuiteTestHelpers::PrivateBus> m_bus;
    QString m_connectionName;
};

// A real program's X11 desktop for one test: starts `display` (one screen of `screen`, when
// given) and `bus`. Nothing once both run, else why the test is skipped (for
// SKIP_MISSING_SERVICE); the program then runs as TavrelAppProcess(bus, display.display()).
std::optional<std::string> startDisplayAndBus(VirtualDisplay& display, PrivateSessionBus& bus, const QSize& screen = {});

class TavrelAppProcess {
public:
    // The built program beside the command-line tool.
    static QString programPath();

    // A fresh home under a temporary folder; `bus` for the session bus. The platform is
    // offscreen unless a display is given.
    TavrelAppProcess(PrivateSessionBus& bus, const QString& display = {});
    ~TavrelAppProcess();

    QProcessEnvironment environment() const { return m_environment; }
    // Runs the program as a client of a Wayland compositor (before start()): its
    // WAYLAND_DISPLAY and Qt's Wayland platform, and no X display.
    void useWayland(const WaylandCompositor& compositor);
    // The same for the compositor whose clients run in `client` (SwayCompositor::environment()).
    void useWayland(const QProcessEnvironment& client);
    QString home() const { return m_home.path(); }

    // Starts the program with `arguments` (ProgramEnd::Watch: it dies with the thread that
    // starts it, and an end by a signal is told with its backtrace).
    bool start(const QStringList& arguments = {});
    // Makes the program run as another user (OtherUser), its home given to that user; the
    // bus has to let every user in.
    bool runAsOtherUser();
    QProcess& process() { return m_process; }
    // Runs another launch of the program (or another program) with the same environment,
    // waiting for it to end; its exit status, or nothing when it did not exit in time (then
    // it is killed).
    ProgramEnd::ExitStatus run(const QString& program, const QStringList& arguments, int timeoutMs = 60000,
                               QByteArray* output = nullptr);
    // Asks the program to quit (SIGTERM) and waits; its exit status when it exited.
    ProgramEnd::ExitStatus terminate(int timeoutMs = 60000);
    // How the program's last start ended (still running while it runs).
    ProgramEnd::Ending ending() { return m_watch.ending(m_process); }
    // The longest a quit may take, from SIGTERM to the program's end, while other programs
    // hold its locks (the settings', the library's): the quit's one deadline for every wait
    // on a lock together (PlimQuitDeadline::defaultBudget, 3 s), and 3 s for the rest. On one
    // core shared by four such tests a quit with nothing held takes up to 1.1 s, and beside
    // held locks what follows the deadline (a wait noticing that it has passed, the library's
    // last try, closing the windows, ending the workers, the desktop notification, the
    // process's end) up to 2 s.
    static constexpr int quitBesideHeldLocksMs = 3000 + 3000;

    // A call to the automation interface; an invalid variant when it failed.
    QVariant call(const QString& method, const QVariantList& arguments = {});
    // Waits (events flowing) until the predicate holds or the deadline passes.
    static bool waitFor(const std::function<bool()>& condition, int timeoutMs = 90000);
    // Waits until the program has loaded its library and shows its window.
    bool waitForWindow();
    // The messages of the program's log, one a line (read from its JSON lines, which escape
    // every '/').
    QString logMessages() const;

    // The studio window's frame ("WindowFrame"), the screen rectangle of its visible widget
    // named `name` ("WidgetGeometry") and that widget in the window's own coordinates
    // ("WidgetInWindow"); an invalid rectangle when there is none.
    QRect windowFrame();
    QRect widgetGeometry(const QString& name);
    QRect widgetInWindow(const QString& name);
    // A value of the program's settings (its QSettings file in the fresh home), and one
    // written there before the program starts; false when it cannot be written.
    QVariant setting(const QString& key) const;
    bool writeSetting(const QString& key, const QVariant& value);

private:
    PrivateSessionBus& m_bus;
    QTemporaryDir m_home;
    bool m_asOtherUser = false;
    QProcessEnvironment m_environment;
    QProcess m_process;
    ProgramEnd::Watch m_watch;
};

// The built program on a screen of its own, for tests of its studio window: one display
// server with one screen (weston headless, weston with a seat, or Xvfb), a private bus, and
// the program as a client of both; the starts, quits and ends of the program, and the
// window's frame once it has settled.
class TavrelAppOnScreen {
public:
    enum class Server { westonHeadless, westonWithSeat, xvfb };

    TavrelAppOnScreen();
    TavrelAppOnScreen(const TavrelAppOnScreen&) = delete;
    TavrelAppOnScreen& operator=(const TavrelAppOnScreen&) = delete;
    ~TavrelAppOnScreen();

    // Starts `server` with one screen of `size` logical pixels at `scale` device pixels to
    // a logical one (Xvfb: scale 1 only), and the bus. Nothing once both run, else why the
    // test is skipped (for SKIP_MISSING_SERVICE).
    std::optional<std::string> start(Server server, const QSize& size, int scale = 1);
    // The program (its home, settings and calls); valid after start().
    TavrelAppProcess& app() { return *m_app; }
    // The compositor (not started on Xvfb).
    WaylandCompositor& compositor() { return *m_compositor; }
    bool onWayland() const { return m_server != Server::xvfb; }
    // From the next start on, the program writes every Wayland request it sends and every
    // event it receives to its output (WAYLAND_DEBUG=client).
    void logWaylandMessages();

    // Starts the program and waits until it has loaded its library and shows its window,
    // and the window's frame has settled (settles()). False when the program ends or never
    // comes up so.
    bool comesUp(QRect* frame, const std::function<bool(const QRect&)>& wanted = {});
    // Waits until the window's frame has stopped changing and `wanted` holds of it (a
    // window on Wayland learns its title bar and the compositor's size once shown), then
    // reads it again over a little while: the program must still run with the same frame
    // (a compositor ends a client that draws a size it did not configure as soon as it
    // does). False when the program ends meanwhile or the frame never settles so.
    bool settles(QRect* frame, const std::function<bool(const QRect&)>& wanted = {});
    bool running();
    // Ends the program as the desktop does at logout (SIGTERM): true when it ended in order.
    bool quits();
    // Ends the program at once (SIGKILL), as a compositor ends a client or a crash does.
    void kill();
    // What the program wrote (standard output and error) since its last start.
    QByteArray output();
    // How the program ended (ProgramEnd::Ending::describe), the end of what it wrote and
    // weston's log, for a failing check.
    std::string said();

private:
    Server m_server = Server::xvfb;
    std::unique_ptr<WaylandCompositor> m_compositor;
    std::unique_ptr<VirtualDisplay> m_display;
    std::unique_ptr<PrivateSessionBus> m_bus;
    std::unique_ptr<TavrelAppProcess> m_app;
    QByteArray m_output;
};

// The messages of a WAYLAND_DEBUG=client log (TavrelAppOnScreen::logWaylandMessages).
namespace WaylandClientLog {

// What the window asked of and was told by the compositor, in order: the window geometry
// it committed (xdg_surface.set_window_geometry: the size of what it then draws, title bar
// and borders included) and the sizes the compositor configured (xdg_toplevel.configure;
// 0x0 where it leaves the size to the client).
struct Message {
    enum class Kind { geometry, configure } kind;
    QSize size;
};
QList<Message> windowMessages(const QByteArray& log);
// The committed window geometries alone.
QList<QSize> committedSizes(const QByteArray& log);

} // namespace WaylandClientLog

// "x,y widthxheight" for a test's message.
std::string describeRect(const QRect& rect);
