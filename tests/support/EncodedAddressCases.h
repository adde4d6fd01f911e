#pragma once

// Web addresses measured against ReadURLCommand::longestAddress as they are requested and
// stored: fully encoded, where one typed character may take up to twelve ("🐝" is
// "%F0%9F%90%9D"). Every way an address comes in (the window's sheets and links, the
// command-line tool, an OPML file) refuses the same ones.

#include "ReadURLCommand.h"

#include <gtest/gtest.h>

#include <QList>
#include <QString>
#include <QUrl>

namespace EncodedAddressCases {

struct Case {
    const char* name;
    QString address;
};

inline qsizetype encodedLength(const QString& address)
{
    return QUrl(address).toString(QUrl::FullyEncoded).size();
}

// Addresses beginning with `start` (an http(s) address up to a path or a query, shorter than
// a thousand characters) no longer than the longest as typed, each past it once encoded.
inline QList<Case> longerOnceEncoded(const QString& start)
{
    constexpr qsizetype longest = ReadURLCommand::longestAddress;
    const QList<Case> cases {
        { "32,000 \"é\"", start + QString(32000, QChar(0x00E9)) },
        { "no-break spaces between letters", start + (QStringLiteral("a") + QChar(0x00A0)).repeated(6000) + u'a' },
        { "ideographic spaces and letters", start + QString(2000, QChar(0x3000)) + QString(2000, QChar(0x65E5)) },
        { "bees (a character of two UTF-16 units)", start + QString::fromUtf8("🐝").repeated(3000) },
        { "one character past once encoded", start + QString(longest - 5 - start.size(), u'a') + QChar(0x00E9) },
    };
    for (const Case& c : cases) {
        if (c.address.size() > longest || encodedLength(c.address) <= longest)
            ADD_FAILURE() << c.name << ": " << c.address.size() << " typed, " << encodedLength(c.address) << " encoded";
    }
    return cases;
}

// An address beginning with `start` that holds an "é" and is exactly the longest once
// encoded: taken whole.
inline QString longestOnceEncoded(const QString& start)
{
    const QString address = start + QString(ReadURLCommand::longestAddress - 6 - start.size(), u'a') + QChar(0x00E9);
    if (encodedLength(address) != ReadURLCommand::longestAddress)
        ADD_FAILURE() << encodedLength(address) << " encoded";
    return address;
}

} // namespace EncodedAddressCases
