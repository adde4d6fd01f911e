#include "PlimLocalizationPack.h"

#include <QJsonValue>

namespace {

// Reads an optional text map: missing or null gives an empty map, anything but an object
// of texts fails.
bool readTextMap(const QJsonObject& object, const QString& key, QMap<QString, QString>& out, QString& error)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull()) {
        return true;
    }
    if (!value.isObject()) {
        error = QStringLiteral("\"%1\" is not an object").arg(key);
        return false;
    }
    const auto map = PlimLocalizationPack::flatMapFromJson(value.toObject());
    if (!map) {
        error = QStringLiteral("\"%1\" holds a value that is not a text").arg(key);
        return false;
    }
    out = *map;
    return true;
}

bool readText(const QJsonObject& object, const QString& key, QString& out, QString& error)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull()) {
        return true;
    }
    if (!value.isString()) {
        error = QStringLiteral("\"%1\" is not a text").arg(key);
        return false;
    }
    out = value.toString();
    return true;
}

QJsonObject textMapToJson(const QMap<QString, QString>& map)
{
    QJsonObject object;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        object.insert(it.key(), it.value());
    }
    return object;
}

} // namespace

std::expected<PlimLocalizationPack, QString> PlimLocalizationPack::fromJson(const QJsonObject& object)
{
    PlimLocalizationPack pack;
    QString error;
    if (!readText(object, QStringLiteral("code"), pack.code, error)
        || !readText(object, QStringLiteral("nativeName"), pack.nativeName, error)
        || !readText(object, QStringLiteral("englishName"), pack.englishName, error)) {
        return std::unexpected(error);
    }
    const QJsonValue rtl = object.value(QStringLiteral("isRTL"));
    if (!rtl.isUndefined() && !rtl.isNull()) {
        if (!rtl.isBool()) {
            return std::unexpected(QStringLiteral("\"isRTL\" is not a Boolean"));
        }
        pack.isRTL = rtl.toBool();
    }
    if (!readTextMap(object, QStringLiteral("strings"), pack.strings, error)
        || !readTextMap(object, QStringLiteral("templates"), pack.templates, error)) {
        return std::unexpected(error);
    }
    return pack;
}

QJsonObject PlimLocalizationPack::toJson() const
{
    return QJsonObject {
        { QStringLiteral("code"), code },
        { QStringLiteral("nativeName"), nativeName },
        { QStringLiteral("englishName"), englishName },
        { QStringLiteral("isRTL"), isRTL },
        { QStringLiteral("strings"), textMapToJson(strings) },
        { QStringLiteral("templates"), textMapToJson(templates) },
    };
}

std::optional<QMap<QString, QString>> PlimLocalizationPack::flatMapFromJson(const QJsonObject& object)
{
    QMap<QString, QString> map;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (!it.value().isString()) {
            return std::nullopt;
        }
        map.insert(it.key(), it.value().toString());
    }
    return map;
}
