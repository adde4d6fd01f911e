/*
 * Reopens the proc io file on each call and parses one labelled counter from it, so a result is a
 * running total, not a difference.
 */
#include "ProcessIo.h"

#include <QFile>
#include <QList>

namespace ProcessIo {

namespace {

std::optional<qint64> count(QByteArrayView field, Of of)
{
    QFile io(of == Of::thisThread ? QStringLiteral("/proc/thread-self/io") : QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return std::nullopt;
    // With colon and space, the label's length is also where the number starts.
    const QByteArray label = field.toByteArray() + ": ";
    for (const QByteArray& line : io.readAll().split('\n')) {
        if (line.startsWith(label))
            return line.mid(label.size()).toLongLong();
    }
    return std::nullopt;
}

} // namespace

std::optional<qint64> bytesRead(Of of)
{
    return count("rchar", of);
}

std::optional<qint64> bytesWritten(Of of)
{
    return count("wchar", of);
}

} // namespace ProcessIo
