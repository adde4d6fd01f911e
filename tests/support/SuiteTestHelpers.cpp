#include "SuiteTestHelpers.h"

#include "PlimDistributedCenter.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <QStandardPaths>
#include <QTemporaryDir>

#include <atomic>
#include <csignal>

#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SuiteTestHelpers {

bool waitUntil(const std::function<bool()>& condition, int timeoutMilliseconds)
{
    QDeadlineTimer deadline(timeoutMilliseconds);
    while (!condition()) {
        if (deadline.hasExpired()) {
            return condition();
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

void spin(int milliseconds)
{
    QDeadlineTimer deadline(milliseconds);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
}

bool waitForBusRoundTrip(int timeoutMilliseconds)
{
    static std::atomic<int> serial { 0 };
    const QString name = QStringLiteral("com.korvahn.test.roundtrip.%1.%2")
                             .arg(QCoreApplication::applicationPid())
                             .arg(serial.fetch_add(1));
    PlimDistributedCenter& center = PlimDistributedCenter::defaultCenter();
    bool back = false;
    const PlimDistributedObserver observer = center.addObserver(name, [&](auto&&, auto&&) { back = true; });
    const bool arrived = center.post(name) && waitUntil([&] { return back; }, timeoutMilliseconds);
    center.removeObserver(observer);
    return arrived;
}

void writeScript(const QString& path, const QByteArray& body)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write("#!/bin/sh\n" + body);
        file.close();
    }
    ::chmod(QFile::encodeName(path).constData(), 0755);
}

ChildRun runSelf(const QString& testFilter, const QMap<QString, QString>& environment, int timeoutMilliseconds)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (auto it = environment.cbegin(); it != environment.cend(); ++it) {
        if (it.value().isEmpty()) {
            env.remove(it.key());
        } else {
            env.insert(it.key(), it.value());
        }
    }
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    diesWithThisProcess(process);
    process.start(QCoreApplication::applicationFilePath(),
                  { QStringLiteral("--gtest_filter=") + testFilter, QStringLiteral("--gtest_also_run_disabled_tests") });
    ChildRun run;
    if (!process.waitForStarted(timeoutMilliseconds)) {
        return run;
    }
    // Keep serving this process's event loop while the child runs (it may talk to us).
    QDeadlineTimer deadline(timeoutMilliseconds);
    while (process.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        process.waitForFinished(10);
    }
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(2000);
        run.output = process.readAll();
        return run;
    }
    run.finished = process.exitStatus() == QProcess::NormalExit;
    run.exitCode = process.exitCode();
    run.output = process.readAll();
    return run;
}

void diesWithParent(pid_t parent)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have ended between the fork and the line above, and then no signal
    // comes for it.
    if (::getppid() != parent)
        ::raise(SIGKILL);
}

void diesWithThisProcess(QProcess& process)
{
    const pid_t parent = ::getpid();
    process.setChildProcessModifier([parent, before = process.childProcessModifier()] {
        if (before)
            before();
        diesWithParent(parent);
    });
}

void becomeGroupLeader(pid_t parent)
{
    ::setpgid(0, 0);
    diesWithParent(parent);
}

void startsInItsOwnGroup(QProcess& process)
{
    const pid_t parent = ::getpid();
    process.setChildProcessModifier([parent] { becomeGroupLeader(parent); });
}

void endGroup(QProcess& process, int graceMilliseconds)
{
    const auto group = static_cast<pid_t>(process.processId());
    // A process id of 0 (not started) would name the test's own group.
    if (process.state() == QProcess::NotRunning || group <= 0)
        return;
    // Until QProcess has collected the process its id is nobody else's, so the group's id
    // names this group alone. A process not started in a group of its own gets the signal
    // alone.
    const auto send = [group](int signal) {
        if (::kill(-group, signal) != 0)
            ::kill(group, signal);
    };
    send(SIGTERM);
    send(SIGCONT);
    if (!process.waitForFinished(graceMilliseconds)) {
        send(SIGKILL);
        process.waitForFinished(5000);
    }
}

struct PrivateBus::Process {
    QTemporaryDir folder;
    QProcess daemon;
};

namespace {

// A configuration of a session bus that starts only the services `options` asks for and
// lets in the users it asks for, listening at `listen`.
QByteArray busConfiguration(const PrivateBus::Options& options, const QByteArray& listen)
{
    return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>"
           + listen + "</listen><auth>EXTERNAL</auth>"
           + (options.startsServices ? "<standard_session_servicedirs/>" : "")
           + "<policy context=\"default\">" + (options.everyUser ? "<allow user=\"*\"/>" : "")
           + "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
             "<allow own=\"*\"/></policy></busconfig>\n";
}

} // namespace

PrivateBus::PrivateBus(const Options& options)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (program.isEmpty()) {
        return;
    }
    m_process = new Process;
    if (!m_process->folder.isValid()) {
        return;
    }
    // The daemon prints its address once it listens: the socket file alone appears when it
    // is bound, and a client connecting before the daemon listens is refused (a loaded
    // machine can hold the daemon between the two for a while).
    const QByteArray listen = options.everyUser
                                  ? QByteArrayLiteral("unix:tmpdir=/tmp")
                                  : "unix:path=" + QFile::encodeName(m_process->folder.filePath(QStringLiteral("bus")));
    QStringList arguments;
    if (options.startsServices && !options.everyUser) {
        arguments = { QStringLiteral("--session"), QStringLiteral("--address=") + QString::fromUtf8(listen) };
    } else {
        const QString config = m_process->folder.filePath(QStringLiteral("session.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly) || file.write(busConfiguration(options, listen)) < 0) {
            return;
        }
        file.close();
        arguments = { QStringLiteral("--config-file=") + config };
    }
    arguments << QStringLiteral("--nofork") << QStringLiteral("--nopidfile") << QStringLiteral("--print-address=1");
    if (options.showsErrors) {
        m_process->daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    } else {
        m_process->daemon.setStandardErrorFile(QProcess::nullDevice());
    }
    // A test stops the daemon, as a bus that does not answer.
    startsInItsOwnGroup(m_process->daemon);
    m_process->daemon.start(program, arguments);
    if (!m_process->daemon.waitForStarted(60000)) {
        return;
    }
    QDeadlineTimer deadline(60000);
    while (!m_process->daemon.canReadLine() && m_process->daemon.state() == QProcess::Running && !deadline.hasExpired()) {
        m_process->daemon.waitForReadyRead(100);
    }
    if (m_process->daemon.canReadLine()) {
        m_address = QString::fromUtf8(m_process->daemon.readLine()).trimmed();
    }
}

qint64 PrivateBus::processId() const
{
    return m_process ? m_process->daemon.processId() : 0;
}

PrivateBus::~PrivateBus()
{
    if (m_process) {
        endGroup(m_process->daemon);
        delete m_process;
    }
}

int permissions(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        return -1;
    }
    return static_cast<int>(info.st_mode & 07777);
}

} // namespace SuiteTestHelpers
