#pragma once

// Content blocks written as short texts for comparing whole block lists in tests.

#include "ReadingContentBlock.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace BlockDescriptions {

// "h2:Title", "p:Text", "li:Item", "q:Quote", "code:Text", "img:url|caption".
inline QString describe(const ReadingContentBlock& block)
{
    switch (block.kind) {
    case ReadingContentBlock::Kind::heading:
        return QStringLiteral("h%1:%2").arg(block.level).arg(block.text);
    case ReadingContentBlock::Kind::paragraph:
        return QStringLiteral("p:") + block.text;
    case ReadingContentBlock::Kind::listItem:
        return QStringLiteral("li:") + block.text;
    case ReadingContentBlock::Kind::quote:
        return QStringLiteral("q:") + block.text;
    case ReadingContentBlock::Kind::codeBlock:
        return QStringLiteral("code:") + block.text;
    case ReadingContentBlock::Kind::image:
        return QStringLiteral("img:") + block.url + (block.caption ? QStringLiteral("|") + *block.caption : QString());
    }
    return {};
}

inline QStringList describeAll(const QList<ReadingContentBlock>& blocks)
{
    QStringList result;
    for (const ReadingContentBlock& block : blocks) {
        result.append(describe(block));
    }
    return result;
}

// `count` times `word`, separated by spaces: text of a known number of words.
inline QString words(int count, const char* word = "word")
{
    QStringList list;
    for (int i = 0; i < count; ++i) {
        list.append(QString::fromUtf8(word));
    }
    return list.join(QLatin1Char(' '));
}

} // namespace BlockDescriptions
