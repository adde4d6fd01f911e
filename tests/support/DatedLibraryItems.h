#pragma once

// Library items for tests that care about the stream's order and the items' bodies: a feed
// item published `minutesAgo` minutes before now, keyed by its title, with `paragraphs`
// paragraphs of body.

#include "ReadingItem.h"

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
