/*
 * Starts a program in the runner's private environment and turns its end into a CliResult. Both
 * ways of running go through prepare, then the watch's start, then collect: runProgram does all
 * three in one call, while start hands back a CliRun whose wait does the last. Overrides, data
 * limit and ignored signals are read in prepare, so they must be set before a run and stay for
 * later ones.
 */
#include "CliRunner.h"

#include "PlimJSON.h"
#include "SuiteTestHelpers.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

QStringList CliResult::outLines() const
{
    QString text = out();
    if (text.endsWith(QLatin1Char('\n'))) {
        text.chop(1);
    }
    // Splitting an empty text would give one empty line. Output "a\n\n" gives "a" and "", but a
    // lone "\n" gives no lines.
    if (text.isEmpty()) {
        return {};
    }
    return text.split(QLatin1Char('\n'));
}

QJsonObject CliResult::json() const
{
    auto parsed = PlimJSON::parseObject(stdoutBytes);
    return parsed ? *parsed : QJsonObject();
}

bool CliResult::isSingleJsonLine() const
{
    if (!stdoutBytes.endsWith('\n') || stdoutBytes.count('\n') != 1) {
        return false;
    }
    return PlimJSON::parseObject(stdoutBytes).has_value();
}

CliRunner::CliRunner()
{
    m_home = TestEnvironment::makeTempDirectory(QStringLiteral("cli-home-"));
    m_dataHome = m_home + QStringLiteral("/.local/share");
    QDir().mkpath(m_dataHome);
    QDir().mkpath(m_home + QStringLiteral("/.config"));
    QDir().mkpath(m_home + QStringLiteral("/.cache"));
}

QString CliRunner::libraryDirectory() const
{
    return m_dataHome + QStringLiteral("/Korvahn/Tavrel");
}

QString CliRunner::libraryFile(const QString& name) const
{
    return libraryDirectory() + QLatin1Char('/') + name;
}

void CliRunner::setEnvironment(const QString& name, const QString& value)
{
    m_overrides.insert(name, value);
}

void CliRunner::unsetEnvironment(const QString& name)
{
    // An empty optional marks the variable for removal, which differs from setting it to an empty
    // text.
    m_overrides.insert(name, std::nullopt);
}

QString CliRunner::programPath()
{
    return QStringLiteral(TAVREL_CLI_PATH);
}

CliResult CliRunner::run(const QStringList& arguments, int timeoutMilliseconds) const
{
    return runProgram(programPath(), arguments, timeoutMilliseconds);
}

namespace {

// Waits for `process` (started by `watch`) to end and collects what it left.
CliResult collect(QProcess& process, ProgramEnd::Watch& watch, int timeoutMilliseconds)
{
    CliResult result;
    if (!process.waitForFinished(timeoutMilliseconds)) {
        result.timedOut = true;
        result.crashed = true;
        // Asked before the kill, so that it sees the process as the timeout found it and not as
        // ended by our own SIGKILL.
        result.ending = watch.ending(process);
        process.kill();
        process.waitForFinished(5000);
    } else {
        result.ending = watch.ending(process);
    }
    result.stdoutBytes = process.readAllStandardOutput();
    result.stderrBytes = process.readAllStandardError();
    if (process.exitStatus() == QProcess::CrashExit) {
        result.crashed = true;
        // After a timeout the signal would be the one sent above, so it stays 0 and exitCode stays
        // -1; shellStatus() then gives -1, not 137.
        if (!result.timedOut) {
            result.signal = process.exitCode(); // a crash exit's code is the signal's number
        }
    } else if (!result.timedOut) {
        result.exitCode = process.exitCode();
    }
    return result;
}

} // namespace

void CliRunner::prepare(QProcess& process, bool ownGroup) const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : { "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "http_proxy", "https_proxy",
                              "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY" }) {
        environment.remove(QString::fromLatin1(name));
    }
    environment.insert(QStringLiteral("HOME"), m_home);
    environment.insert(QStringLiteral("XDG_DATA_HOME"), m_dataHome);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home + QStringLiteral("/.config"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), m_home + QStringLiteral("/.cache"));
    // A fixed language and locale keep the tool's texts independent of the machine running the
    // tests.
    environment.insert(QStringLiteral("LANGUAGE"), QStringLiteral("en"));
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    // Applied last, so a test can replace any value set above or bring back a variable removed
    // above.
    for (auto it = m_overrides.cbegin(); it != m_overrides.cend(); ++it) {
        if (it.value()) {
            environment.insert(it.key(), *it.value());
        } else {
            environment.remove(it.key());
        }
    }

    process.setProcessEnvironment(environment);
    // A tool that reads standard input gets end of file at once instead of waiting for input.
    process.setStandardInputFile(QProcess::nullDevice());
    const std::optional<rlim_t> limit = m_dataLimit ? std::optional(static_cast<rlim_t>(*m_dataLimit)) : std::nullopt;
    // Taken here because getpid() inside the modifier would give the child's own number.
    const pid_t parent = ::getpid();
    // Runs in the child between fork and exec, so the limit and signal settings touch the tool and
    // not the test program. Everything is captured by value, leaving no tie to the runner.
    process.setChildProcessModifier([limit, ownGroup, parent, ignored = m_ignoredSignals] {
        if (limit) {
            const rlimit data { *limit, *limit };
            ::setrlimit(RLIMIT_DATA, &data);
        }
        // An ignored signal stays ignored through exec, whereas a handler would be reset to the
        // default.
        for (const int signal : ignored) {
            ::signal(signal, SIG_IGN);
        }
        if (ownGroup) {
            SuiteTestHelpers::becomeGroupLeader(parent);
        }
    });
}

CliResult CliRunner::runProgram(const QString& program, const QStringList& arguments, int timeoutMilliseconds) const
{
    QProcess process;
    ProgramEnd::Watch watch;
    prepare(process, false);
    watch.start(process, program, arguments);

    // A program that cannot be started counts as crashed with exitCode -1, and Qt's error text
    // takes the place of its standard error.
    if (!process.waitForStarted(30000)) {
        CliResult result;
        result.crashed = true;
        result.stderrBytes = process.errorString().toUtf8();
        result.ending = watch.ending(process);
        return result;
    }
    return collect(process, watch, timeoutMilliseconds);
}

std::unique_ptr<CliRun> CliRunner::start(const QStringList& arguments) const
{
    // Plain new, because the constructor is private and open to CliRunner as a friend but not to
    // std::make_unique.
    std::unique_ptr<CliRun> run(new CliRun);
    prepare(*run->m_process, true);
    run->m_watch.start(*run->m_process, programPath(), arguments);
    if (!run->m_process->waitForStarted(30000)) {
        return nullptr;
    }
    return run;
}

CliRun::CliRun() : m_process(std::make_unique<QProcess>()) {}

CliRun::~CliRun()
{
    if (m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished(10000);
    }
}

qint64 CliRun::processId() const
{
    return m_process->processId();
}

bool CliRun::sendSignal(int signal, bool wholeGroup) const
{
    const auto pid = static_cast<pid_t>(m_process->processId());
    // processId() is 0 once the tool is no longer running, and kill(0, ...) would signal the
    // test's own group. A negative number addresses a group: for a tool with pid 4321, -4321
    // reaches the group it leads.
    return pid > 0 && ::kill(wholeGroup ? -pid : pid, signal) == 0;
}

CliResult CliRun::wait(int timeoutMilliseconds)
{
    return collect(*m_process, m_watch, timeoutMilliseconds);
}
