// The built program started with a display named that is not there: WAYLAND_DISPLAY naming
// a compositor that is not running (no socket, or the socket a compositor that ended left
// behind), DISPLAY naming an X server that is not there, both. The start fails with
// status 1 and one sentence naming the display (in the interface language; a name's
// control and direction characters written visibly), never with
// Qt's abort; its links are still handed to a running Tavrel on the session bus. A display
// named that cannot be reached beside one that can is left to Qt, which opens the window on
// the one that answers.
//
// Also servers that take the program's connection and never answer (a stopped X server,
// compositor or bus daemon, a socket that listens and never accepts): the start ends within
// a few seconds with status 1 and names what did not answer; its usage and version are
// answered before any display or bus is touched. What a start leaves of the X server's
// state: where the program is the server's only client, the display check's connection
// stays open until Qt's own is, so the server does not reset in between. And signals the
// launcher had blocked still quit the program.
#include "MissingService.h"
#include "SilentSocket.h"
#include "TavrelAppProcess.h"
#include "VirtualDisplay.h"
#include "WaylandCompositor.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <signal.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// An X display number no server holds (no lock file).
QString deadX11Display()
{
    int number = 987;
    while (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(number)))
        ++number;
    return QStringLiteral(":%1").arg(number);
}

// A socket file nobody listens on, as a compositor that ended leaves it behind.
bool leaveStaleSocket(const QString& path)
{
    const QByteArray encoded = QFile::encodeName(path);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (static_cast<size_t>(encoded.size()) >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, encoded.constData(), static_cast<size_t>(encoded.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return bound && QFile::exists(path);
}

struct Launch {
    bool ended = false;
    // Its exit status; none when it did not exit (killed, or still running at the deadline).
    ProgramEnd::ExitStatus status;
    QString output;
};

// Runs the program with `environment` and `arguments` and waits for its end.
Launch launch(const QProcessEnvironment& environment, const QStringList& arguments = {})
{
    QProcess process;
    ProgramEnd::Watch watch;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    watch.start(process, TavrelAppProcess::programPath(), arguments);
    Launch result;
    result.ended = TavrelAppProcess::waitFor([&] { return process.state() == QProcess::NotRunning; }, 60000);
    result.status = watch.status(process);
    if (!result.ended) {
        process.kill();
        process.waitForFinished(10000);
    }
    result.output = QString::fromUtf8(process.readAll());
    return result;
}

// A process stopped (SIGSTOP) while the object lives, continued after.
class Stopped {
public:
    explicit Stopped(qint64 pid) : m_pid(static_cast<pid_t>(pid)) { m_stopped = m_pid > 0 && ::kill(m_pid, SIGSTOP) == 0; }
    ~Stopped()
    {
        if (m_stopped)
            ::kill(m_pid, SIGCONT);
    }
    Stopped(const Stopped&) = delete;
    Stopped& operator=(const Stopped&) = delete;
    bool stopped() const { return m_stopped; }

private:
    pid_t m_pid;
    bool m_stopped = false;
};

// The environment of a launch from a terminal: no platform chosen, no display named yet.
QProcessEnvironment terminalEnvironment(const TavrelAppProcess& app)
{
    QProcessEnvironment environment = app.environment();
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_SOCKET"));
    environment.remove(QStringLiteral("XDG_SESSION_TYPE"));
    return environment;
}

} // namespace

TEST(TavrelUnreachableDisplay, AStartOnADisplayThatIsNotThereFailsWithStatusOneAndNamesIt)
{
    PrivateSessionBus bus;
    if (!bus.start())
        SKIP_MISSING_SERVICE() << "dbus-daemon is not available (dbus-daemon)";
    TavrelAppProcess app(bus);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString staleSocket = folder.filePath(QStringLiteral("wayland-left"));
    ASSERT_TRUE(leaveStaleSocket(staleSocket));
    const QString deadX11 = deadX11Display();

    struct Case {
        const char* name;
        QMap<QString, QString> variables;
        QStringList expected; // parts of the one sentence said
    };
    const QList<Case> cases {
        { "a Wayland socket name with no compositor",
          { { QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-77") } },
          { QStringLiteral("Tavrel cannot start: the Wayland display \"wayland-77\" named by WAYLAND_DISPLAY cannot be reached") } },
        { "the socket a compositor that ended left behind",
          { { QStringLiteral("WAYLAND_DISPLAY"), staleSocket } },
          { QStringLiteral("the Wayland display \"") + staleSocket + QStringLiteral("\" named by WAYLAND_DISPLAY cannot be reached") } },
        { "the Wayland platform chosen by QT_QPA_PLATFORM",
          { { QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-77") },
            { QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland") } },
          { QStringLiteral("the Wayland display \"wayland-77\" named by WAYLAND_DISPLAY cannot be reached") } },
        { "an X server that is not there",
          { { QStringLiteral("DISPLAY"), deadX11 } },
          { QStringLiteral("Tavrel cannot start: the X11 display \"") + deadX11 + QStringLiteral("\" named by DISPLAY cannot be reached") } },
        { "both, as an ssh login from a Wayland session sets them",
          { { QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-77") }, { QStringLiteral("DISPLAY"), deadX11 } },
          { QStringLiteral("neither the Wayland display \"wayland-77\" named by WAYLAND_DISPLAY nor the X11 display \"") + deadX11
            + QStringLiteral("\" named by DISPLAY can be reached.") } },
        { "names with control and direction characters, shown harmlessly",
          { { QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-\u202E77\u0007") },
            { QStringLiteral("DISPLAY"), deadX11 + QStringLiteral("\u202E\u001B[2J") } },
          { QStringLiteral("neither the Wayland display \"wayland-<U+202E>77<U+0007>\" named by WAYLAND_DISPLAY nor the X11 display \"")
            + deadX11 + QStringLiteral("<U+202E><U+001B>[2J\" named by DISPLAY can be reached.") } },
        { "in Turkish",
          { { QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-77") }, { QStringLiteral("LANGUAGE"), QStringLiteral("tr") },
            { QStringLiteral("LC_ALL"), QStringLiteral("tr_TR.UTF-8") } },
          { QStringLiteral("Tavrel başlatılamıyor: WAYLAND_DISPLAY ile belirtilen \"wayland-77\" Wayland ekranına bağlanılamıyor") } },
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        QProcessEnvironment environment = terminalEnvironment(app);
        for (auto it = row.variables.begin(); it != row.variables.end(); ++it)
            environment.insert(it.key(), it.value());
        const Launch started = launch(environment);
        ASSERT_TRUE(started.ended) << "still running: " << started.output.toStdString();
        EXPECT_EQ(started.status, 1) << started.output.toStdString();
        EXPECT_EQ(started.output.count(QLatin1Char('\n')), 1) << "one sentence: " << started.output.toStdString();
        for (const QString& part : row.expected)
            EXPECT_TRUE(started.output.contains(part)) << started.output.toStdString();
        for (const QChar raw : { QChar(0x202E), QChar(0x07), QChar(0x1B) })
            EXPECT_FALSE(started.output.contains(raw)) << started.output.toStdString();
    }

    // A platform plugin that cannot start at all ends the start the same way, not by abort.
    QProcessEnvironment noPlugin = terminalEnvironment(app);
    noPlugin.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("nosuchplatform"));
    const Launch withoutPlugin = launch(noPlugin);
    ASSERT_TRUE(withoutPlugin.ended);
    EXPECT_EQ(withoutPlugin.status, 1) << withoutPlugin.output.toStdString();
    EXPECT_TRUE(withoutPlugin.output.contains(QStringLiteral("Tavrel cannot start: no Qt platform plugin could open the display")))
        << withoutPlugin.output.toStdString();
}

TEST(TavrelUnreachableDisplay, ALinkFromSuchAStartIsHandedToTheRunningInstance)
{
    PrivateSessionBus bus;
    if (!bus.start())
        SKIP_MISSING_SERVICE() << "dbus-daemon is not available (dbus-daemon)";
    TavrelAppProcess app(bus);
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForWindow()) << app.process().readAll().toStdString();

    QProcessEnvironment environment = terminalEnvironment(app);
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-77"));
    environment.insert(QStringLiteral("DISPLAY"), deadX11Display());
    const Launch second = launch(environment, { QStringLiteral("tavrel://subscribe?url=https%3A%2F%2Ffeeds.example.org%2Frss.xml") });
    ASSERT_TRUE(second.ended);
    EXPECT_EQ(second.status, 0) << second.output.toStdString();
    EXPECT_TRUE(TavrelAppProcess::waitFor([&] {
        return app.call(QStringLiteral("PendingConfirmation")).toString()
            == QStringLiteral("subscribeFeed https://feeds.example.org/rss.xml");
    }));
    EXPECT_EQ(app.terminate(), std::optional<int>(0));
}

TEST(TavrelUnreachableDisplay, AWaylandDisplayThatIsNotThereBesideALiveX11DisplayOpensTheWindowOnX11)
{
    VirtualDisplay display;
    PrivateSessionBus bus;
    if (const auto missing = startDisplayAndBus(display, bus))
        SKIP_MISSING_SERVICE() << *missing;
    TavrelAppProcess app(bus);
    QProcessEnvironment environment = terminalEnvironment(app);
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-77"));
    environment.insert(QStringLiteral("DISPLAY"), display.display());
    QProcess program;
    ProgramEnd::Watch watch;
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::MergedChannels);
    watch.start(program, TavrelAppProcess::programPath(), {});
    ASSERT_TRUE(program.waitForStarted(60000));
    EXPECT_TRUE(TavrelAppProcess::waitFor([&] {
        return program.state() != QProcess::Running
            || (app.call(QStringLiteral("IsLoaded")).toBool() && app.call(QStringLiteral("IsWindowVisible")).toBool());
    })) << "no window";
    EXPECT_EQ(program.state(), QProcess::Running) << watch.ending(program).describe() << ": "
                                                  << program.readAll().toStdString();
    program.terminate();
    EXPECT_TRUE(program.waitForFinished(60000));
    EXPECT_EQ(watch.status(program), 0) << program.readAll().toStdString();
}

TEST(TavrelSilentStart, ADisplayThatDoesNotAnswerEndsTheStartWithStatusOneAndItsName)
{
    PrivateSessionBus bus;
    if (!bus.start())
        SKIP_MISSING_SERVICE() << "dbus-daemon is not available (dbus-daemon)";
    VirtualDisplay x11;
    if (!x11.start())
        SKIP_MISSING_SERVICE() << "needs Xvfb (xvfb)";
    WaylandCompositor compositor;
    if (!compositor.start())
        SKIP_MISSING_SERVICE() << compositor.lastError().toStdString();
    TavrelAppProcess app(bus);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // A socket name with a right-to-left override: the sentence shows it harmlessly.
    const QString silentWaylandPath = folder.filePath(QStringLiteral("wayland-\u202Esilent"));
    const SilentSocket silentWayland(silentWaylandPath);
    ASSERT_TRUE(silentWayland.isListening());
    const SilentSocket silentX11;
    ASSERT_TRUE(silentX11.isListening());

    struct Case {
        const char* name;
        qint64 stop; // a server's process stopped meanwhile
        QMap<QString, QString> variables;
        QString expected;
    };
    const QString waylandPlatform = QStringLiteral("QT_QPA_PLATFORM");
    const QList<Case> cases {
        { "a stopped X server", x11.processId(), { { QStringLiteral("DISPLAY"), x11.display() } },
          QStringLiteral("Tavrel cannot start: the X11 display \"") + x11.display()
              + QStringLiteral("\" named by DISPLAY does not answer (is its X server stopped?).") },
        { "an X11 socket that never answers", 0, { { QStringLiteral("DISPLAY"), silentX11.display() } },
          QStringLiteral("the X11 display \"") + silentX11.display() + QStringLiteral("\" named by DISPLAY does not answer") },
        { "a stopped compositor", compositor.processId(),
          { { QStringLiteral("WAYLAND_DISPLAY"), compositor.socketPath() }, { waylandPlatform, QStringLiteral("wayland") } },
          QStringLiteral("Tavrel cannot start: the Wayland display \"") + compositor.socketPath()
              + QStringLiteral("\" named by WAYLAND_DISPLAY does not answer (is its compositor stopped?).") },
        { "a Wayland socket that never answers, before a live X server", 0,
          { { QStringLiteral("WAYLAND_DISPLAY"), silentWaylandPath }, { QStringLiteral("DISPLAY"), x11.display() } },
          QStringLiteral("the Wayland display \"") + folder.filePath(QStringLiteral("wayland-<U+202E>silent"))
              + QStringLiteral("\" named by WAYLAND_DISPLAY does not answer") },
        { "in Turkish", 0,
          { { QStringLiteral("DISPLAY"), silentX11.display() }, { QStringLiteral("LANGUAGE"), QStringLiteral("tr") },
            { QStringLiteral("LC_ALL"), QStringLiteral("tr_TR.UTF-8") } },
          QStringLiteral("Tavrel başlatılamıyor: DISPLAY ile belirtilen \"") + silentX11.display()
              + QStringLiteral("\" X11 ekranı yanıt vermiyor") },
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        QProcessEnvironment environment = terminalEnvironment(app);
        for (auto it = row.variables.begin(); it != row.variables.end(); ++it)
            environment.insert(it.key(), it.value());
        const Stopped stopped(row.stop);
        ASSERT_TRUE(row.stop == 0 || stopped.stopped());
        const Launch started = launch(environment);
        ASSERT_TRUE(started.ended) << "still waiting: " << started.output.toStdString();
        EXPECT_EQ(started.status, 1) << started.output.toStdString();
        EXPECT_EQ(started.output.count(QLatin1Char('\n')), 1) << "one sentence: " << started.output.toStdString();
        EXPECT_TRUE(started.output.contains(row.expected)) << started.output.toStdString();
        EXPECT_FALSE(started.output.contains(QChar(0x202E))) << started.output.toStdString();
    }
}

TEST(TavrelSilentStart, ABusThatDoesNotAnswerEndsAFirstStartAndALaterLaunchWithStatusOne)
{
    PrivateSessionBus bus;
    if (!bus.start())
        SKIP_MISSING_SERVICE() << "dbus-daemon is not available (dbus-daemon)";
    const QString sentence = QStringLiteral("Tavrel cannot start: the session bus \"") + bus.address()
        + QStringLiteral("\" does not answer (is its dbus-daemon stopped?).");
    TavrelAppProcess first(bus);
    {
        SCOPED_TRACE("a first start");
        const Stopped stopped(bus.processId());
        ASSERT_TRUE(stopped.stopped());
        const Launch started = launch(first.environment());
        ASSERT_TRUE(started.ended) << "still waiting: " << started.output.toStdString();
        EXPECT_EQ(started.status, 1) << started.output.toStdString();
        EXPECT_EQ(started.output.trimmed(), sentence);
    }
    {
        SCOPED_TRACE("a start without a display, which would hand its link over");
        QProcessEnvironment environment = terminalEnvironment(first);
        const Stopped stopped(bus.processId());
        const Launch started = launch(environment, { QStringLiteral("tavrel://open") });
        ASSERT_TRUE(started.ended) << "still waiting: " << started.output.toStdString();
        EXPECT_EQ(started.status, 1) << started.output.toStdString();
        EXPECT_TRUE(started.output.startsWith(sentence + QLatin1Char('\n'))) << started.output.toStdString();
        EXPECT_TRUE(started.output.contains(QStringLiteral("Tavrel needs a graphical display"))) << started.output.toStdString();
    }
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(first.waitForWindow()) << first.process().readAll().toStdString();
    {
        SCOPED_TRACE("a later launch while the first runs");
        const Stopped stopped(bus.processId());
        const Launch later = launch(first.environment(), { QStringLiteral("tavrel://open") });
        ASSERT_TRUE(later.ended) << "still waiting: " << later.output.toStdString();
        EXPECT_EQ(later.status, 1) << later.output.toStdString();
        EXPECT_EQ(later.output.trimmed(), sentence);
    }
    // The bus answers again: the first one goes on as before.
    EXPECT_TRUE(first.call(QStringLiteral("IsLoaded")).toBool());
    EXPECT_EQ(first.terminate(), std::optional<int>(0));
}

TEST(TavrelSilentStart, UsageAndVersionAreAnsweredWithoutTouchingTheDisplayOrTheBus)
{
    PrivateSessionBus bus;
    if (!bus.start())
        SKIP_MISSING_SERVICE() << "dbus-daemon is not available (dbus-daemon)";
    VirtualDisplay x11;
    if (!x11.start())
        SKIP_MISSING_SERVICE() << "needs Xvfb (xvfb)";
    TavrelAppProcess app(bus, x11.display());
    const Stopped displayStopped(x11.processId());
    const Stopped busStopped(bus.processId());
    ASSERT_TRUE(displayStopped.stopped() && busStopped.stopped());
    QProcessEnvironment environment = terminalEnvironment(app);
    environment.insert(QStringLiteral("DISPLAY"), x11.display());
    const struct {
        QStringList arguments;
        QRegularExpression answer;
    } cases[] {
        { { QStringLiteral("--help") }, QRegularExpression(QStringLiteral("^Usage: Tavrel \\[tavrel://URL")) },
        { { QStringLiteral("-h"), QStringLiteral("tavrel://open") }, QRegularExpression(QStringLiteral("^Usage: Tavrel ")) },
        { { QStringLiteral("--version") }, QRegularExpression(QStringLiteral("^Tavrel v?\\d+\\.\\d+\\.\\d+.*\\n$")) },
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.arguments.join(QLatin1Char(' ')).toStdString());
        const Launch answered = launch(environment, row.arguments);
        ASSERT_TRUE(answered.ended) << "still waiting: " << answered.output.toStdString();
        EXPECT_EQ(answered.status, 0) << answered.output.toStdString();
        EXPECT_TRUE(row.answer.match(answered.output).hasMatch()) << answered.output.toStdString();
    }
}

TEST(TavrelSilentStart, TheDisplayCheckHoldsItsConnectionUntilQtHasItsOwn)
{
    // An Xvfb of this test's own that resets whenever its last client leaves (no -noreset)
    // and writes every connection and disconnection to its error output (-audit 2).
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty())
        SKIP_MISSING_SERVICE() << "needs Xvfb (xvfb)";
    PrivateSessionBus bus;
    if (!bus.start())
        SKIP_MISSING_SERVICE() << "dbus-daemon is not available (dbus-daemon)";
    QProcess server;
    SuiteTestHelpers::diesWithThisProcess(server);
    server.start(xvfb, { QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                         QStringLiteral("-audit"), QStringLiteral("2") });
    ASSERT_TRUE(server.waitForStarted(60000));
    const auto stopServer = qScopeGuard([&] {
        server.kill();
        server.waitForFinished(10000);
    });
    QDeadlineTimer reported(120000);
    while (!server.canReadLine() && server.state() == QProcess::Running && !reported.hasExpired())
        server.waitForReadyRead(100);
    bool isNumber = false;
    const int number = server.readLine().trimmed().toInt(&isNumber);
    ASSERT_TRUE(isNumber) << "Xvfb reported no display";

    TavrelAppProcess app(bus, QStringLiteral(":%1").arg(number));
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForWindow()) << app.process().readAll().toStdString();
    // Both connections are the server's by now; their lines may still be on their way.
    static const QRegularExpression event(QStringLiteral("client (\\d+) (connected|disconnected)"));
    QString audit;
    TavrelAppProcess::waitFor([&] {
        audit += QString::fromLocal8Bit(server.readAllStandardError());
        return audit.count(QStringLiteral(" connected")) >= 2;
    }, 30000);
    EXPECT_EQ(app.terminate(), std::optional<int>(0));

    // From the program's first connection to its window: never without a client.
    int connections = 0;
    int connected = 0;
    QStringList lostEveryClient;
    for (auto match = event.globalMatch(audit); match.hasNext();) {
        const QRegularExpressionMatch next = match.next();
        if (next.captured(2) == QLatin1String("connected")) {
            ++connections;
            ++connected;
        } else if (--connected == 0) {
            lostEveryClient << next.captured(0);
        }
    }
    EXPECT_GE(connections, 2) << "the check's and Qt's: " << audit.toStdString();
    EXPECT_TRUE(lostEveryClient.isEmpty()) << "the server lost its last client (and reset) during the start:\n"
                                           << audit.toStdString();
}

TEST(TavrelSilentStart, SignalsTheLauncherBlockedStillQuitTheProgram)
{
    PrivateSessionBus bus;
    if (!bus.start())
        SKIP_MISSING_SERVICE() << "dbus-daemon is not available (dbus-daemon)";
    TavrelAppProcess app(bus);
    // As a launcher that blocks them for itself starts its children: the mask is inherited.
    app.process().setChildProcessModifier([] {
        sigset_t blocked;
        sigemptyset(&blocked);
        for (const int signal : { SIGTERM, SIGINT, SIGHUP })
            sigaddset(&blocked, signal);
        ::sigprocmask(SIG_BLOCK, &blocked, nullptr);
    });
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForWindow()) << app.process().readAll().toStdString();
    EXPECT_EQ(app.terminate(), std::optional<int>(0)) << "SIGTERM did not quit it";
}
