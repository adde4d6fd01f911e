#pragma once

// Library items for tests that care about the stream's order and the items' bodies: a feed
// item published `minutesAgo` minutes before now, keyed by its title, with `paragraphs`
// paragraphs of body. And a wait that runs the event loop until a condition holds.

#include "ReadingItem.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <functional>

inline ReadingItem datedLibraryItem(const QString& title, int minutesAgo, int paragraphs = 2)
{
    ReadingItem item;
    item.id = QUuid::createUuid();
    item.kind = ReadingSourceKind::rssFeed;
    item.title = title;
    item.guid = title;
    item.publishedAt = QDateTime::currentDateTimeUtc().addSecs(-60LL * minutesAgo);
    item.savedAt = item.publishedAt;
    for (int p = 0; p < paragraphs; ++p)
        item.blocks << ReadingContentBlock::paragraph(QUuid::createUuid(),
                                                      title + QStringLiteral(" paragraph ") + QString::number(p));
    return item;
}

inline bool runEventsUntil(const std::function<bool()>& condition, int milliseconds = 20000)
{
    QDeadlineTimer deadline(milliseconds);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}
