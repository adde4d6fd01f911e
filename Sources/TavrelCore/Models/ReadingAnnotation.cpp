#include "ReadingAnnotation.h"

#include "PlimText.h"
#include "PlimTextUtils.h"

#include <QHash>

QString toString(HighlightColor color)
{
    switch (color) {
    case HighlightColor::amber: return QStringLiteral("amber");
    case HighlightColor::emerald: return QStringLiteral("emerald");
    case HighlightColor::cyan: return QStringLiteral("cyan");
    case HighlightColor::coral: return QStringLiteral("coral");
    }
    return {};
}

template <>
const QList<HighlightColor>& allCases<HighlightColor>()
{
    static const QList<HighlightColor> cases { HighlightColor::amber, HighlightColor::emerald, HighlightColor::cyan,
                                               HighlightColor::coral };
    return cases;
}

template <>
std::optional<HighlightColor> fromString<HighlightColor>(const QString& rawValue)
{
    return caseForRawValue<HighlightColor>(rawValue);
}

QString localizedName(HighlightColor color, std::optional<PlimLanguage> language)
{
    switch (color) {
    case HighlightColor::amber: return plimText(QStringLiteral("Amber"), QStringLiteral("Kehribar"), {}, language);
    case HighlightColor::emerald: return plimText(QStringLiteral("Emerald"), QStringLiteral("Zümrüt"), {}, language);
    case HighlightColor::cyan: return plimText(QStringLiteral("Cyan"), QStringLiteral("Camgöbeği"), {}, language);
    case HighlightColor::coral: return plimText(QStringLiteral("Coral"), QStringLiteral("Mercan"), {}, language);
    }
    return {};
}

quint32 hexColor(HighlightColor color)
{
    switch (color) {
    case HighlightColor::amber: return 0xFFA95C;
    case HighlightColor::emerald: return 0x3EE6A8;
    case HighlightColor::cyan: return 0x38E8FF;
    case HighlightColor::coral: return 0xFF6B9D;
    }
    return 0;
}

QString markdownTag(HighlightColor color)
{
    const QString raw = toString(color);
    return raw.left(1).toUpper() + raw.mid(1);
}

ReadingAnnotation::ReadingAnnotation(const QUuid& id, const QUuid& itemID, const QString& itemTitle,
                                     const std::optional<QString>& itemURL, const std::optional<QString>& itemAuthor,
                                     ReadingSourceKind sourceKind, const std::optional<QString>& chapterTitle,
                                     const QString& quote, const QString& note, HighlightColor color,
                                     const QDateTime& createdAt, const QDateTime& updatedAt)
    : id(id)
    , itemID(itemID)
    , itemTitle(itemTitle)
    , itemURL(itemURL)
    , itemAuthor(itemAuthor)
    , sourceKind(sourceKind)
    , chapterTitle(chapterTitle)
    , quote(PlimTextUtils::trimmedWhitespace(quote))
    , note(PlimTextUtils::trimmedWhitespace(note))
    , color(color)
    , createdAt(createdAt)
    , updatedAt(updatedAt)
{
}

QJsonObject ReadingAnnotation::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("id"), ReadModelCoding::uuidText(id));
    object.insert(QStringLiteral("itemID"), ReadModelCoding::uuidText(itemID));
    object.insert(QStringLiteral("itemTitle"), itemTitle);
    if (itemURL) {
        object.insert(QStringLiteral("itemURL"), *itemURL);
    }
    if (itemAuthor) {
        object.insert(QStringLiteral("itemAuthor"), *itemAuthor);
    }
    object.insert(QStringLiteral("sourceKind"), toString(sourceKind));
    if (chapterTitle) {
        object.insert(QStringLiteral("chapterTitle"), *chapterTitle);
    }
    object.insert(QStringLiteral("quote"), quote);
    object.insert(QStringLiteral("note"), note);
    object.insert(QStringLiteral("color"), toString(color));
    object.insert(QStringLiteral("createdAt"), ReadModelCoding::dateText(createdAt));
    object.insert(QStringLiteral("updatedAt"), ReadModelCoding::dateText(updatedAt));
    return object;
}

void ReadingAnnotation::writeJson(ReadJsonWriter& writer) const
{
    writer.beginObject();
    writer.optionalMember("chapterTitle", chapterTitle);
    writer.member("color", toString(color));
    writer.memberDate("createdAt", createdAt);
    writer.memberUuid("id", id);
    writer.optionalMember("itemAuthor", itemAuthor);
    writer.memberUuid("itemID", itemID);
    writer.member("itemTitle", itemTitle);
    writer.optionalMember("itemURL", itemURL);
    writer.member("note", note);
    writer.member("quote", quote);
    writer.member("sourceKind", toString(sourceKind));
    writer.memberDate("updatedAt", updatedAt);
    writer.endObject();
}

ReadDecoded<ReadingAnnotation> ReadingAnnotation::fromJson(const QJsonValue& value)
{
    return ReadModelCoding::fromJsonValue<ReadingAnnotation>(value);
}

bool ReadingAnnotation::read(ReadJsonReader& reader, ReadingAnnotation& out)
{
    const auto required = ReadModelCoding::readObject(reader, "an annotation is not an object",
        [&](std::string_view key, ReadRequiredKeys& seen) -> std::optional<bool> {
        if (key == "id") {
            seen.mark(0);
            return reader.readUuid(out.id);
        } else if (key == "itemID") {
            seen.mark(1);
            return reader.readUuid(out.itemID);
        } else if (key == "itemTitle") {
            seen.mark(2);
            return reader.readString(out.itemTitle);
        } else if (key == "sourceKind") {
            seen.mark(3);
            return ReadModelCoding::readEnumeration(reader, out.sourceKind, "sourceKind");
        } else if (key == "quote") {
            seen.mark(4);
            return reader.readString(out.quote);
        } else if (key == "note") {
            seen.mark(5);
            return reader.readString(out.note);
        } else if (key == "color") {
            seen.mark(6);
            return ReadModelCoding::readEnumeration(reader, out.color, "color");
        } else if (key == "createdAt") {
            seen.mark(7);
            return reader.readDate(out.createdAt);
        } else if (key == "updatedAt") {
            seen.mark(8);
            return reader.readDate(out.updatedAt);
        } else if (key == "itemURL") {
            return ReadModelCoding::readOptionalString(reader, out.itemURL);
        } else if (key == "itemAuthor") {
            return ReadModelCoding::readOptionalString(reader, out.itemAuthor);
        } else if (key == "chapterTitle") {
            return ReadModelCoding::readOptionalString(reader, out.chapterTitle);
        }
        return std::nullopt;
    });
    return required
        && required->check(reader, "annotation",
                          { "id", "itemID", "itemTitle", "sourceKind", "quote", "note", "color", "createdAt", "updatedAt" });
}

size_t qHash(const ReadingAnnotation& annotation, size_t seed)
{
    seed = qHashMulti(seed, annotation.id, annotation.itemID, annotation.itemTitle, annotation.itemURL.has_value(),
                      annotation.itemURL.value_or(QString()), annotation.itemAuthor.has_value(),
                      annotation.itemAuthor.value_or(QString()), static_cast<int>(annotation.sourceKind));
    return qHashMulti(seed, annotation.chapterTitle.has_value(), annotation.chapterTitle.value_or(QString()),
                      annotation.quote, annotation.note, static_cast<int>(annotation.color), annotation.createdAt,
                      annotation.updatedAt);
}
