#pragma once

// A sway compositor for tests that need a tiling Wayland desktop: windows tiled beside each
// other, outputs of given sizes, a window moved to another output. Stopped when the object
// goes away.
//
// sway runs on wlroots' headless backend with no input devices, from a configuration of the
// test's own (no bar, no XWayland). It refuses to run as root: where the tests run as root
// it runs as the other user (OtherUser), in a runtime folder of that user's, and its clients
// run as that user too (startClient, and TavrelAppProcess::runAsOtherUser for the program).
// Clients reach it through environment(), which names its socket by absolute path;
// message() speaks sway's IPC on its socket, as swaymsg does, and waits for the answer as long
// as sway runs (a loaded machine delays sway's answers, it does not lose them).

#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <list>
#include <optional>

class SwayCompositor {
public:
    SwayCompositor();
    SwayCompositor(const SwayCompositor&) = delete;
    SwayCompositor& operator=(const SwayCompositor&) = delete;
    ~SwayCompositor();

    // True when this machine has what start() needs (sway and Qt's Wayland plugin,
    // and, as root, setpriv's way to the other user); the reason otherwise.
    static bool available(QString* whyNot = nullptr);

    // Starts sway with one output of `output` pixels (its name is "HEADLESS-1"), and
    // `extraConfiguration` lines after the test's own. False, with the reason in
    // lastError(), when sway does not come up.
    bool start(const QSize& output, const QStringList& extraConfiguration = {});

    // Whether sway and its clients run as the other user (the tests run as root).
    bool runsAsOtherUser() const { return m_asOtherUser; }

    // The environment a Wayland client of this compositor runs in: the system's, with
    // WAYLAND_DISPLAY naming the socket by absolute path, QT_QPA_PLATFORM=wayland,
    // XDG_RUNTIME_DIR the compositor's folder and DISPLAY removed.
    QProcessEnvironment environment() const;

    // Sends one IPC command (swaymsg's words, "output HEADLESS-1 resolution 1024x768") or,
    // with `type`, a message of that type ("get_tree", "get_outputs"); its JSON answer, or
    // nothing (the reason in lastError()) when it failed. Waits for the answer while sway
    // runs, up to ipcDeadlineMs.
    std::optional<QJsonValue> message(const QString& command, const QString& type = {});
    // Sends a command and checks that sway did it.
    bool command(const QString& command);

    // Starts a client program (foot) that stays until the object goes away; its process id.
    std::optional<qint64> startClient(const QString& program, const QStringList& arguments);

    // The tree's node of the window of process `pid` (a "con" or a "floating_con"), or an
    // empty object while it has none.
    QJsonObject windowOf(qint64 pid);
    // Waits (events flowing) until the window of process `pid` is in the tree.
    bool waitForWindow(qint64 pid, int timeoutMs = 90000);
    // A rectangle of the tree's ("rect", "window_rect": the part the client draws, relative
    // to "rect").
    static QRect rectangle(const QJsonObject& node, const char* key);
    // The output named `name` ("HEADLESS-1") as get_outputs reports it.
    QJsonObject output(const QString& name);

    QString lastError() const { return m_lastError; }
    // sway's own log, for a failing test's message.
    QString log() const;

    // The longest message() waits for sway's answer: a safety net for a compositor that no
    // longer answers at all, far beyond any delay a loaded machine gives.
    static constexpr int ipcDeadlineMs = 120000;

private:
    QString m_runtime;
    QString m_socketPath;
    QString m_ipcPath;
    QString m_lastError;
    bool m_asOtherUser = false;
    QProcess m_sway;
    std::list<QProcess> m_clients;
};
