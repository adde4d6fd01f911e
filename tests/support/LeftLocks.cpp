#include "LeftLocks.h"
#include "OtherUser.h"
#include "PlimLockFile.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QThread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace LeftLocks {

std::string describeMode(mode_t mode)
{
    return QStringLiteral("lock mode %1").arg(mode, 3, 8, QLatin1Char('0')).toStdString();
}

qint64 pidOfAnEndedProcess()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

QByteArray lines(qint64 pid, const QByteArray& program)
{
    return QByteArray::number(pid) + '\n' + program + '\n' + QSysInfo::machineHostName().toUtf8() + '\n'
        + QSysInfo::machineUniqueId() + '\n' + QSysInfo::bootUniqueId() + '\n';
}

bool plantOversized(const QString& path, const QByteArray& start)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(start) == start.size() && file.resize(oversizedBytes);
}

bool plantAsRoot(const QString& path, const QByteArray& lines, mode_t mode)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(lines) != lines.size())
        return false;
    file.close();
    const QByteArray native = QFile::encodeName(path);
    const struct timespec times[2] = { { ::time(nullptr) - 3600, 0 }, { ::time(nullptr) - 3600, 0 } };
    return ::chown(native.constData(), 0, 0) == 0 && ::chmod(native.constData(), mode) == 0
        && ::utimensat(AT_FDCWD, native.constData(), times, 0) == 0;
}

int holdAsThisProcess(const QString& path)
{
    const QByteArray program = QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8();
    if (!plantAsRoot(path, lines(QCoreApplication::applicationPid(), program), 0644))
        return -1;
    const int held = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (held >= 0 && ::flock(held, LOCK_EX | LOCK_NB) != 0) {
        ::close(held);
        return -1;
    }
    return held;
}

namespace {

// What the kernel names a process started by `path`: its file name, cut as the kernel cuts it.
QByteArray processNameOf(const QString& path)
{
    return QFile::encodeName(QFileInfo(path).fileName()).left(PlimLockFile::processNameBytes);
}

// Waits until process `pid` runs under `name` (a shell started it and has yet to exec it).
bool waitForName(qint64 pid, const QByteArray& name)
{
    const QDeadlineTimer deadline(60000);
    while (!deadline.hasExpired()) {
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name)
            return true;
        QThread::msleep(10);
    }
    return false;
}

} // namespace

RunningProgram::RunningProgram(const QString& name, const QString& startedAs, StartedBy startedBy, const QString& holding)
    : m_process(std::make_unique<QProcess>())
{
    if (!holding.isEmpty()) {
        const QByteArray lock = QFile::encodeName(holding);
        m_process->setChildProcessModifier([lock] {
            // Without O_CLOEXEC: the shell that starts the program, and the program, keep it.
            const int descriptor = ::open(lock.constData(), O_RDONLY);
            if (descriptor < 0 || ::flock(descriptor, LOCK_EX | LOCK_NB) != 0)
                ::_exit(125);
        });
    }
    QString folder = OtherUser::makeFolder();
    if (folder.isEmpty()) { // not root: the folder of this user only
        m_ownFolder = std::make_unique<QTemporaryDir>();
        folder = m_ownFolder->path();
    }
    const QString binary = folder + QLatin1Char('/') + name;
    if (!QFile::copy(QStringLiteral("/bin/sleep"), binary)
        || !QFile::setPermissions(binary, QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther | QFileDevice::ExeOther))
        return;
    m_binary = binary;
    QString linkFolder = folder;
    if (startedBy == StartedBy::hiddenLink) {
        // A fresh temporary folder is its owner's alone (mode 700).
        m_ownFolder = std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/tavrel-hidden-XXXXXX"));
        linkFolder = m_ownFolder->path();
    }
    const QString startName = startedAs.isEmpty() ? name : startedAs;
    QString started = linkFolder + QLatin1Char('/') + startName;
    if (started != binary && !QFile::link(binary, started))
        return;
    const QString duration = QStringLiteral("3600");
    switch (startedBy) {
    case StartedBy::path:
    case StartedBy::hiddenLink:
        m_process->start(started, { duration });
        break;
    case StartedBy::noPathArgument:
        m_process->start(QStringLiteral("/bin/bash"),
                         { QStringLiteral("-c"), QStringLiteral("exec -a 'worker: idle' \"$1\" \"$2\""), QStringLiteral("bash"), started,
                           duration });
        break;
    case StartedBy::longCommandLine: {
        // Each argument at most 128 KiB; zeros add nothing to the time slept.
        QStringList arguments { duration };
        for (int index = 0; index < 10; ++index)
            arguments << QString(100000, QLatin1Char('0'));
        m_process->start(started, arguments);
        break;
    }
    case StartedBy::relativePath:
        m_process->start(QStringLiteral("/bin/sh"),
                         { QStringLiteral("-c"), QStringLiteral("cd \"$1\" && exec \"./$2\" \"$3\""), QStringLiteral("sh"),
                           linkFolder, startName, duration });
        break;
    case StartedBy::nameInPath:
        m_process->start(QStringLiteral("/bin/sh"),
                         { QStringLiteral("-c"), QStringLiteral("PATH=\"$1\"; export PATH; exec \"$2\" \"$3\""), QStringLiteral("sh"),
                           linkFolder, startName, duration });
        break;
    }
    if (m_process->waitForStarted(30000) && !waitForName(m_process->processId(), processNameOf(started))) {
        m_process->kill();
        m_process->waitForFinished(30000);
    }
}

bool RunningProgram::renameBinary()
{
    return !m_binary.isEmpty() && QFile::rename(m_binary, m_binary + QStringLiteral(".old"));
}

RunningProgram::~RunningProgram()
{
    if (m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished(30000);
    }
}

qint64 RunningProgram::pid() const
{
    return m_process->state() == QProcess::Running ? m_process->processId() : 0;
}

Zombie::Zombie(const QByteArray& name)
{
    const QByteArray cut = name.left(PlimLockFile::processNameBytes);
    const pid_t child = ::fork();
    if (child == 0) {
        ::prctl(PR_SET_NAME, cut.constData());
        ::_exit(0);
    }
    // Waits for its end without collecting it.
    siginfo_t info {};
    if (child > 0 && ::waitid(P_PID, id_t(child), &info, WEXITED | WNOWAIT) == 0)
        m_pid = child;
    else if (child > 0)
        ::waitpid(child, nullptr, 0);
}

Zombie::~Zombie()
{
    if (m_pid > 0)
        ::waitpid(m_pid, nullptr, 0);
}

qint64 Zombie::pid() const
{
    return m_pid;
}

} // namespace LeftLocks
