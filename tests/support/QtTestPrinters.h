/*
 * Writes each value as short text through inline, global-namespace PrintTo overloads, where lookup
 * for these global Qt types finds them.
 */
#pragma once

// Readable GoogleTest failure messages for Qt's string and geometry types (found by argument
// lookup).

#include <QMargins>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <ostream>

inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QStringList& list, std::ostream* out)
{
    *out << '[';
    // The separator goes before each element but the first, so an empty list prints as [].
    for (qsizetype i = 0; i < list.size(); ++i) {
        *out << (i ? ", " : "") << '"' << list[i].toStdString() << '"';
    }
    *out << ']';
}

// Position 10,20 with size 300 by 40 prints as 10,20 300x40.
inline void PrintTo(const QRect& rect, std::ostream* out)
{
    *out << rect.x() << ',' << rect.y() << ' ' << rect.width() << 'x' << rect.height();
}

inline void PrintTo(const QSize& size, std::ostream* out)
{
    *out << size.width() << 'x' << size.height();
}

inline void PrintTo(const QMargins& margins, std::ostream* out)
{
    *out << "margins " << margins.left() << ',' << margins.top() << ',' << margins.right() << ',' << margins.bottom();
}
