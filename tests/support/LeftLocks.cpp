#include "LeftLocks.h"
#include "OtherUser.h"

#include <QFile>
#include <QProcess>
#include <QSysInfo>

#include <fcntl.h>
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

RunningProgram::RunningProgram(const QString& name, const QString& startedAs) : m_process(std::make_unique<QProcess>())
{
    const QString folder = OtherUser::makeFolder();
    const QString binary = folder + QLatin1Char('/') + name;
    if (folder.isEmpty() || !QFile::copy(QStringLiteral("/bin/sleep"), binary)
        || !QFile::setPermissions(binary, QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther | QFileDevice::ExeOther))
        return;
    QString started = binary;
    if (!startedAs.isEmpty()) {
        started = folder + QLatin1Char('/') + startedAs;
        if (!QFile::link(name, started))
            return;
    }
    m_process->start(started, { QStringLiteral("3600") });
    m_process->waitForStarted(30000);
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

} // namespace LeftLocks
