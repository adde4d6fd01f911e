#pragma once

#include <QByteArray>
#include <QFile>
#include <QRandomGenerator>
#include <QString>

// An SVG picture small as text and shallow, that Qt's SVG module takes minutes and
// gigabytes to draw: one path of `segments` random segments stroked with a dash pattern
// finer than a pixel (40,000 segments: about 270 KB).
inline QByteArray dashedSVGPicture(int segments = 40'000)
{
    QRandomGenerator random(7);
    QByteArray path = "M 10 10";
    for (int i = 0; i < segments; ++i)
        path += " L " + QByteArray::number(random.bounded(800)) + ' ' + QByteArray::number(random.bounded(600));
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"800\" height=\"600\"><path d=\"" + path
        + "\" fill=\"none\" stroke=\"black\" stroke-width=\"3\" stroke-dasharray=\"0.05 0.05\"/></svg>";
}

// A memory figure of a process's status file in bytes ("VmHWM:" the resident peak,
// "VmPeak:" the address-space peak), of this process without `pid`; -1 when unreadable.
inline qint64 processMemoryPeak(const QByteArray& field, qint64 pid = 0)
{
    QFile status(pid > 0 ? QStringLiteral("/proc/%1/status").arg(pid) : QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').value(0).toLongLong() * 1024;
    return -1;
}
