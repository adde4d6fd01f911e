#pragma once

#include "ReadModelCoding.h"

#include <QJsonObject>
#include <QString>
#include <QUuid>

#include <optional>

// One block of readable content: a heading, a paragraph, a quote, a code block, a list
// item or an image. A plain value; build it with one of the static constructors and do
// not change it afterwards. Fields that the block's kind does not use stay empty.
class ReadingContentBlock {
public:
    enum class Kind { heading, paragraph, quote, codeBlock, listItem, image };

    ReadingContentBlock() = default;

    static ReadingContentBlock heading(const QUuid& id, qint64 level, const QString& text);
    static ReadingContentBlock paragraph(const QUuid& id, const QString& text);
    static ReadingContentBlock quote(const QUuid& id, const QString& text);
    static ReadingContentBlock codeBlock(const QUuid& id, const QString& text);
    static ReadingContentBlock listItem(const QUuid& id, const QString& text);
    static ReadingContentBlock image(const QUuid& id, const QString& url, const std::optional<QString>& caption);

    Kind kind = Kind::paragraph;
    QUuid id;
    qint64 level = 0;                // heading only
    QString text;                    // heading, paragraph, quote, codeBlock, listItem
    QString url;                     // image only
    std::optional<QString> caption;  // image only

    // Text for reading and speaking: the text; a list item with "• " in front (a numbered
    // one as it is); an image its caption or the empty text.
    QString plainText() const;
    // Whether a list item's text starts with its number ("3. ", "b. ", "iv. ", as ordered
    // lists are written): the reader shows that number in place of a bullet.
    bool startsWithListNumber() const { return listNumberLength() > 0; }
    // The length of that number with its ". " ("12. " is 4); 0 when the text starts with none.
    qsizetype listNumberLength() const;
    // Whether the reader may offer highlighting: never for an image, otherwise when the
    // plain text holds something besides white space and line breaks.
    bool isHighlightableText() const;

    // Case name of a kind ("heading", ..., "image"), the block's JSON key.
    static const char* caseName(Kind kind);

    // {"paragraph": {"id": ..., "text": ...}} and so on.
    QJsonObject toJson() const;
    void writeJson(ReadJsonWriter& writer) const;
    static ReadDecoded<ReadingContentBlock> fromJson(const QJsonValue& value);
    // Reads one record at the reader's position (the file decoder).
    static bool read(ReadJsonReader& reader, ReadingContentBlock& out);

    bool operator==(const ReadingContentBlock& other) const;
};

size_t qHash(const ReadingContentBlock& block, size_t seed = 0);
