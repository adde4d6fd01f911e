#include "LeftLocks.h"

#include <QFile>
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

} // namespace LeftLocks
