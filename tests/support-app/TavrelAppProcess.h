#pragma once

// Runs the built desktop program in tests: a private D-Bus session bus of its own (so
// parallel tests never compete for the application's bus name), a fresh home, and calls
// to the program's read-only automation interface on that bus.

#include "SuiteTestHelpers.h"

#include <QDBusConnection>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSize>
#include <QTemporaryDir>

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

    // Starts the program with `arguments`.
    bool start(const QStringList& arguments = {});
    // Makes the program run as another user (OtherUser), its home given to that user; the
    // bus has to let every user in.
    bool runAsOtherUser();
    QProcess& process() { return m_process; }
    // Runs another launch of the program (or another program) with the same environment,
    // waiting for it to end; its exit code, or nothing when it did not end in time.
    std::optional<int> run(const QString& program, const QStringList& arguments, int timeoutMs = 60000,
                           QByteArray* output = nullptr);
    // Asks the program to quit (SIGTERM) and waits; its exit code when it ended normally.
    std::optional<int> terminate(int timeoutMs = 60000);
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

private:
    PrivateSessionBus& m_bus;
    QTemporaryDir m_home;
    bool m_asOtherUser = false;
    QProcessEnvironment m_environment;
    QProcess m_process;
};
