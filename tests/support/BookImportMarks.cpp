/*
 * Derives marks for tests from a real one: a probe import writes its mark, the JSON is read back,
 * and its "pid" and "started" fields are replaced to make it stand for another process. The result
 * is then planted at the path the import code itself computes, so tests and importer agree on
 * where a mark lies.
 */
#include "BookImportMarks.h"

#include "EBookImportFolder.h"
#include "PlimFileIO.h"
#include "PlimJSON.h"

#include <QFile>
#include <QFileInfo>

#include <sys/wait.h>
#include <unistd.h>

namespace BookImportMarks {

QJsonObject ofThisProcess(const QString& booksDirectory)
{
    EBookImportFolder probe(booksDirectory);
    if (!probe.mark()) {
        return {};
    }
    // Read while probe is still alive, since the mark goes away with it.
    const auto bytes = PlimFileIO::readFile(EBookImportFolder::markPath(probe.finalPath()));
    return bytes ? PlimJSON::parseObject(*bytes).value_or(QJsonObject()) : QJsonObject();
}

QJsonObject forProcess(QJsonObject mark, qint64 pid, const QString& started)
{
    mark.insert(QStringLiteral("pid"), pid);
    mark.insert(QStringLiteral("started"), started);
    return mark;
}

QJsonObject ofAnEndedProcess(const QJsonObject& mark)
{
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(0);
    }
    if (child < 0) {
        return {};
    }
    // Read before waitpid: until it is reaped, the exited child keeps its /proc entry, and
    // afterwards the start time would be empty.
    const QString started = startTime(child);
    ::waitpid(child, nullptr, 0);
    return forProcess(mark, child, started);
}

QString startTime(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray line = stat.readAll();
    // The command name stands in parentheses and may itself hold spaces or ')', so fields are
    // counted from the last ')'. The first one after it is field 3 of the line, which makes index
    // 19 field 22, the start time.
    const qsizetype close = line.lastIndexOf(')');
    const QList<QByteArray> fields = line.mid(close + 1).simplified().split(' ');
    return close >= 0 && fields.size() > 19 ? QString::fromLatin1(fields[19]) : QString();
}

bool plant(const QString& booksDirectory, const QString& name, const QJsonObject& mark)
{
    const auto bytes = PlimJSON::write(mark);
    return bytes && PlimFileIO::writeFileAtomically(EBookImportFolder::markPath(booksDirectory + QLatin1Char('/') + name), *bytes);
}

bool isMarked(const QString& booksDirectory, const QString& name)
{
    return QFileInfo(EBookImportFolder::markPath(booksDirectory + QLatin1Char('/') + name)).isFile();
}

} // namespace BookImportMarks
