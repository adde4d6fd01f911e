// The built program started with a display named that is not there: WAYLAND_DISPLAY naming
// a compositor that is not running (no socket, or the socket a compositor that ended left
// behind), DISPLAY naming an X server that is not there, both. The start fails with
// status 1 and one sentence naming the display (in the interface language), never with
// Qt's abort; its links are still handed to a running Tavrel on the session bus. A display
// named that cannot be reached beside one that can is left to Qt, which opens the window on
// the one that answers.
#include "MissingService.h"
#include "TavrelAppProcess.h"
#include "VirtualDisplay.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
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
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
    int exitCode = -1;
    QString output;
};

// Runs the program with `environment` and `arguments` and waits for its end.
Launch launch(const QProcessEnvironment& environment, const QStringList& arguments = {})
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(TavrelAppProcess::programPath(), arguments);
    Launch result;
    result.ended = TavrelAppProcess::waitFor([&] { return process.state() == QProcess::NotRunning; }, 60000);
    if (!result.ended) {
        process.kill();
        process.waitForFinished(10000);
    }
    result.exitStatus = process.exitStatus();
    result.exitCode = process.exitCode();
    result.output = QString::fromUtf8(process.readAll());
    return result;
}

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
        EXPECT_EQ(started.exitStatus, QProcess::NormalExit) << started.output.toStdString();
        EXPECT_EQ(started.exitCode, 1) << started.output.toStdString();
        EXPECT_EQ(started.output.count(QLatin1Char('\n')), 1) << "one sentence: " << started.output.toStdString();
        for (const QString& part : row.expected)
            EXPECT_TRUE(started.output.contains(part)) << started.output.toStdString();
    }

    // A platform plugin that cannot start at all ends the start the same way, not by abort.
    QProcessEnvironment noPlugin = terminalEnvironment(app);
    noPlugin.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("nosuchplatform"));
    const Launch withoutPlugin = launch(noPlugin);
    ASSERT_TRUE(withoutPlugin.ended);
    EXPECT_EQ(withoutPlugin.exitStatus, QProcess::NormalExit) << withoutPlugin.output.toStdString();
    EXPECT_EQ(withoutPlugin.exitCode, 1) << withoutPlugin.output.toStdString();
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
    EXPECT_EQ(second.exitStatus, QProcess::NormalExit) << second.output.toStdString();
    EXPECT_EQ(second.exitCode, 0) << second.output.toStdString();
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
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(TavrelAppProcess::programPath(), {});
    ASSERT_TRUE(program.waitForStarted(60000));
    EXPECT_TRUE(TavrelAppProcess::waitFor([&] {
        return program.state() != QProcess::Running
            || (app.call(QStringLiteral("IsLoaded")).toBool() && app.call(QStringLiteral("IsWindowVisible")).toBool());
    })) << "no window";
    EXPECT_EQ(program.state(), QProcess::Running) << "ended with " << program.exitCode() << ": "
                                                  << program.readAll().toStdString();
    program.terminate();
    EXPECT_TRUE(program.waitForFinished(60000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << program.readAll().toStdString();
}
