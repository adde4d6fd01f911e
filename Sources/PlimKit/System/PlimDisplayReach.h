#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

struct xcb_connection_t;

// Whether a graphical program can reach a display before Qt's platform plugin tries: Qt
// ends the process with abort() when none of the plugins it tries can connect, and waits
// without end on a display server that accepts its connection and never answers (a
// stopped X server or compositor), so a start with a display named but not there (a
// compositor that is not running, an X server that ended, an ssh login that set the
// variable) or not answering is told here instead.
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

// How long a display has to answer a new client before it is said not to answer.
inline constexpr int answerDeadlineMs = 5000;

enum class Answer {
    // A client connected and the server answered it.
    answered,
    // Nothing to connect to, or the server refused or dropped the client.
    unreachable,
    // The server took the connection but did not answer within the deadline.
    silent,
};

// Asks `display` as a new client would, within `deadlineMs`: an X server answers the
// connection's set-up (its authorization included), a compositor its registry's globals,
// whose interface names go to `waylandGlobals` when given. A Wayland socket handed over
// in WAYLAND_SOCKET (the compositor started this program) is taken as answering, unasked.
Answer ask(const Display& display, int deadlineMs = answerDeadlineMs, QStringList* waylandGlobals = nullptr);

// The displays a start with `arguments` (the program's, its name first) would try, in
// order; nothing when one of the platforms needs no display or is not one of these two
// (offscreen, minimal, eglfs, ...): such a start is left to Qt.
std::optional<QList<Display>> displaysToTry(const QStringList& arguments);

// Whether a client connects to `display` and is answered within answerDeadlineMs.
bool reachable(const Display& display);

// An open connection to an X server that answered; closed when the object goes.
class X11Connection {
public:
    X11Connection(xcb_connection_t* connection, int screenNumber);
    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    xcb_connection_t* get() const { return m_connection; }
    // The screen the display's name chose (":0.1" is screen 1).
    int screenNumber() const { return m_screenNumber; }

private:
    xcb_connection_t* m_connection;
    int m_screenNumber;
};

// Connects to the X server `name` names (DISPLAY's form; empty: DISPLAY itself) as ask()
// does, within `deadlineMs`, and hands the connection over when the server answered;
// nothing when it did not. A program that checks a display and then works on it does both
// on this one connection: an X server whose last client leaves resets itself, and a second
// connection opened after the check's had closed would meet the reset. A connection the
// server drops while it is set up (a reset, its last client having left just then) is made
// again as long as the server drops what connects and the deadline leaves time, here and in
// ask(); a display nothing holds fails at once, and one whose server answers yet refuses
// this client is tried once more.
// `answer`, when given, takes how the server answered (silent: it took the connection and
// did not answer within the deadline).
std::unique_ptr<X11Connection> connectX11(const QString& name, int deadlineMs = answerDeadlineMs, Answer* answer = nullptr);

// An English/Turkish pair a program puts around the kit's sentence (no "%1" in either).
struct Words {
    QString en;
    QString tr;
};

// The sentence that says none of `tried` can be reached: `lead` ("Tavrel cannot start: "),
// then the displays the environment names, the first of each kind with its variable (those
// nothing named only when none is named; names shown through PlimTextUtils::harmlessText),
// then `tail` (" Pass the URL instead: ..."). One text, resolved in the current interface
// language.
QString unreachableMessage(const QList<Display>& tried, const Words& lead, const Words& tail = {});

// The sentence that says `display` took the connection and did not answer (a stopped X
// server or compositor): `lead`, then "the X11 display ":1" named by DISPLAY does not
// answer (is its X server stopped?)." (or the Wayland display's, named by WAYLAND_DISPLAY;
// the name shown through PlimTextUtils::harmlessText), then `tail`. One text, resolved in
// the current interface language.
QString silentMessage(const Display& display, const Words& lead, const Words& tail = {});

// The displays tried when none of them can be reached; nothing when one can, or when the
// start is left to Qt.
std::optional<QList<Display>> unreachableDisplays(const QStringList& arguments);

// The start's check: the displays a start would try, asked in Qt's order until one
// answers. A display that takes the connection and does not answer ends the check there
// (Qt's plugin would wait on it for ever). The connection to an X server that answered is
// held until release() (or the check's end): an X server whose last client leaves resets
// itself, and a client connecting meanwhile (Qt's own, right after the check) waits for
// the reset, so the check lets go only once Qt has connected.
class Check {
public:
    enum class Outcome {
        // One display answered: Qt connects to it.
        reached,
        // The start is left to Qt (see displaysToTry).
        leftToQt,
        // None of the displays could be reached (tried()).
        unreachable,
        // A display took the connection and did not answer (silentDisplay()).
        silent,
    };

    explicit Check(const QStringList& arguments, int deadlineMs = answerDeadlineMs);
    ~Check();
    Check(const Check&) = delete;
    Check& operator=(const Check&) = delete;

    Outcome outcome() const { return m_outcome; }
    // The displays the start would try, in order (empty when left to Qt).
    const QList<Display>& tried() const { return m_tried; }
    // The display that answered, or the one that did not answer.
    const std::optional<Display>& reachedDisplay() const { return m_reached; }
    const std::optional<Display>& silentDisplay() const { return m_silent; }
    // The interfaces the compositor that answered offers (empty unless a Wayland display
    // answered and was asked).
    const QStringList& waylandGlobals() const { return m_waylandGlobals; }

    // Closes the connection held to the X server that answered (once Qt has its own).
    void release();

private:
    Outcome m_outcome = Outcome::leftToQt;
    QList<Display> m_tried;
    std::optional<Display> m_reached;
    std::optional<Display> m_silent;
    QStringList m_waylandGlobals;
    std::unique_ptr<X11Connection> m_held;
};

} // namespace PlimDisplayReach
