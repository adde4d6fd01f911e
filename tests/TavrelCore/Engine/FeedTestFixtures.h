#pragma once

// Helpers shared by the feed parser tests.

#include "FeedParserEngine.h"

#include <QFile>

#include <gtest/gtest.h>

namespace FeedTestFixtures {

// A document from tests/data/Feeds.
inline QByteArray fixture(const char* name)
{
    QFile file(QStringLiteral(TAVREL_TEST_DATA_DIR "/Feeds/") + QLatin1StringView(name));
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "missing fixture " << name;
        return {};
    }
    return file.readAll();
}

inline QDateTime utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int ms = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second, ms), Qt::UTC);
}

// `text` as UTF-16 little endian with a byte-order mark, code unit for code unit: a lone
// surrogate stays in the bytes, as a UTF-16 document may carry one.
inline QByteArray utf16Units(const QString& text)
{
    QByteArray bytes("\xFF\xFE", 2);
    for (const QChar unit : text) {
        bytes.append(char(unit.unicode() & 0xFF));
        bytes.append(char(unit.unicode() >> 8));
    }
    return bytes;
}

// The parsed feed; a parse failure fails the test and gives an empty feed.
inline ParsedFeed parseOK(const QByteArray& data, const QUrl& source = QUrl())
{
    auto result = FeedParserEngine::parse(data, source);
    if (!result) {
        ADD_FAILURE() << result.error().errorDescription().toStdString();
        return {};
    }
    return *result;
}

} // namespace FeedTestFixtures
