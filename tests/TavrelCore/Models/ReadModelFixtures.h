#pragma once

// Sample records shared by the library model and store tests.

#include "FeedSubscription.h"
#include "ReadingAnnotation.h"
#include "ReadingItem.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QUuid>

namespace ReadModelFixtures {

inline QDateTime utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), Qt::UTC);
}

inline QUuid uuid(int n)
{
    return QUuid(QStringLiteral("{00000000-0000-4000-8000-%1}").arg(n, 12, 10, QLatin1Char('0')));
}

inline ReadingContentBlock paragraph(const QString& text)
{
    return ReadingContentBlock::paragraph(QUuid::createUuid(), text);
}

// An item with every optional field set and content of every kind.
inline ReadingItem fullItem()
{
    const QList<ReadingContentBlock> blocks {
        ReadingContentBlock::heading(uuid(11), 2, QStringLiteral("Intro \"quoted\" / slash")),
        ReadingContentBlock::paragraph(uuid(12), QStringLiteral("Ünïcödé text with emoji 😀 and a\ttab\nline")),
        ReadingContentBlock::quote(uuid(13), QStringLiteral("A quote")),
        ReadingContentBlock::codeBlock(uuid(14), QStringLiteral("int main() {\n    return 0;\n}")),
        ReadingContentBlock::listItem(uuid(15), QStringLiteral("Milk")),
        ReadingContentBlock::image(uuid(16), QStringLiteral("https://example.com/a.png"), QStringLiteral("A cat")),
        ReadingContentBlock::image(uuid(17), QStringLiteral("https://example.com/b.png"), std::nullopt),
    };
    const QList<EBookChapter> chapters {
        EBookChapter(QStringLiteral("c1"), 0, QStringLiteral("One"), QStringLiteral("text/c1.xhtml"),
                     { ReadingContentBlock::paragraph(uuid(21), QStringLiteral("First")) }, 1, 1),
        EBookChapter(QStringLiteral("c2"), 1, QStringLiteral("Two"), QStringLiteral("text/c2.xhtml"), {}, 0, 3),
    };
    const QList<EBookTOCEntry> toc { EBookTOCEntry(uuid(31), QStringLiteral("One"), QStringLiteral("text/c1.xhtml#a"), 0, 1) };
    const QList<ComicPage> pages { ComicPage(0, QStringLiteral("p/001.jpg"), QStringLiteral("001.jpg")) };
    return ReadingItem(uuid(1), ReadingSourceKind::rssFeed, uuid(2), QStringLiteral("Example Feed"),
                       QStringLiteral("guid-1"), QStringLiteral("A title"), QStringLiteral("Ann Author"),
                       QStringLiteral("https://example.com/post?a=1&b=2"), QStringLiteral("https://example.com/lead.jpg"),
                       QStringLiteral("/tmp/cover.jpg"), QStringLiteral("An excerpt"), blocks,
                       QStringLiteral("/tmp/Books/X"), chapters, toc, pages, utc(2024, 5, 1, 8, 30),
                       utc(2024, 5, 2, 9, 15, 7), utc(2024, 5, 3), true, false, 1234, 7, 1, 0, 0.42,
                       { QStringLiteral("tech"), QStringLiteral("ai") });
}

// An item with every optional field absent and no content.
inline ReadingItem bareItem(int n = 3)
{
    return ReadingItem(uuid(n), ReadingSourceKind::webArticle, std::nullopt, QStringLiteral("Site"), std::nullopt,
                       QStringLiteral("Bare"), std::nullopt, std::nullopt, std::nullopt, std::nullopt, QString(), {},
                       std::nullopt, {}, {}, {}, utc(2024, 1, 1), utc(2024, 1, 2), std::nullopt, false, false, 0, 1,
                       0, 0, 0, {});
}

inline FeedSubscription feed(int n, const QString& folder = QStringLiteral("Tech"))
{
    return FeedSubscription(uuid(n), QStringLiteral("Feed %1").arg(n), QStringLiteral("https://example.com/%1.xml").arg(n),
                            std::nullopt, folder, std::nullopt, std::nullopt, std::nullopt, false);
}

inline ReadingAnnotation annotation(int n, const QUuid& itemID, const QDateTime& createdAt,
                                    HighlightColor color = HighlightColor::amber)
{
    return ReadingAnnotation(uuid(n), itemID, QStringLiteral("Item"), std::nullopt, std::nullopt,
                             ReadingSourceKind::webArticle, std::nullopt, QStringLiteral("Quote %1").arg(n), QString(),
                             color, createdAt, createdAt);
}

// A copy of `object` with `key` set to `value`, or removed when `value` is undefined.
inline QJsonObject withKey(QJsonObject object, const char* key, const QJsonValue& value)
{
    if (value.isUndefined()) {
        object.remove(QLatin1String(key));
    } else {
        object.insert(QLatin1String(key), value);
    }
    return object;
}

inline QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline void writeAll(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write(bytes);
    }
}

} // namespace ReadModelFixtures
