#include "SuiteTestHelpers.h"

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

#include <sys/stat.h>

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

struct PrivateBus::Process {
    QTemporaryDir folder;
    QProcess daemon;
};

PrivateBus::PrivateBus()
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (program.isEmpty()) {
        return;
    }
    m_process = new Process;
    if (!m_process->folder.isValid()) {
        return;
    }
    const QString socket = m_process->folder.path() + QStringLiteral("/bus");
    m_process->daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->daemon.start(program, { QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                                       QStringLiteral("--address=unix:path=") + socket });
    if (!m_process->daemon.waitForStarted(30000)) {
        return;
    }
    if (waitUntil([&] { return QFileInfo::exists(socket); }, 30000)) {
        m_address = QStringLiteral("unix:path=") + socket;
    }
}

PrivateBus::~PrivateBus()
{
    if (m_process) {
        m_process->daemon.terminate();
        if (!m_process->daemon.waitForFinished(3000)) {
            m_process->daemon.kill();
            m_process->daemon.waitForFinished(3000);
        }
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
