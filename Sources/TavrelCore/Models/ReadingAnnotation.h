#pragma once

#include "PlimLanguage.h"
#include "ReadingItem.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QUuid>

#include <optional>

// Colour of a highlight. Raw values are the case names.
enum class HighlightColor { amber, emerald, cyan, coral };

QString toString(HighlightColor color);
template <>
std::optional<HighlightColor> fromString<HighlightColor>(const QString& rawValue);
template <>
const QList<HighlightColor>& allCases<HighlightColor>();

QString localizedName(HighlightColor color, std::optional<PlimLanguage> language = std::nullopt);
// 0xRRGGBB.
quint32 hexColor(HighlightColor color);
// "Amber", "Emerald", "Cyan", "Coral".
QString markdownTag(HighlightColor color);

// One highlight with its margin note, carrying a copy of what the notebook and the
// exports show about its item.
struct ReadingAnnotation {
    QUuid id;
    QUuid itemID;
    QString itemTitle;
    std::optional<QString> itemURL;
    std::optional<QString> itemAuthor;
    ReadingSourceKind sourceKind = ReadingSourceKind::webArticle;
    std::optional<QString> chapterTitle;
    QString quote;
    QString note;
    HighlightColor color = HighlightColor::amber;
    QDateTime createdAt;
    QDateTime updatedAt;

    ReadingAnnotation() = default;
    // Stores every argument; quote and note trimmed of white space and line breaks.
    ReadingAnnotation(const QUuid& id, const QUuid& itemID, const QString& itemTitle,
                      const std::optional<QString>& itemURL, const std::optional<QString>& itemAuthor,
                      ReadingSourceKind sourceKind, const std::optional<QString>& chapterTitle, const QString& quote,
                      const QString& note, HighlightColor color, const QDateTime& createdAt,
                      const QDateTime& updatedAt);

    QJsonObject toJson() const;
    void writeJson(ReadJsonWriter& writer) const;
    static ReadDecoded<ReadingAnnotation> fromJson(const QJsonValue& value);
    // Reads one record at the reader's position (the file decoder).
    static bool read(ReadJsonReader& reader, ReadingAnnotation& out);

    bool operator==(const ReadingAnnotation& other) const = default;
};

size_t qHash(const ReadingAnnotation& annotation, size_t seed = 0);
