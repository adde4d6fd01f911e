#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QString>

#include <expected>
#include <optional>

// The language-pack file format: one JSON object. Every key may be missing (or null) and
// then takes its default; a key present with a value of the wrong type makes the whole
// pack undecodable; other keys are ignored. Only `strings` and `templates` are used for
// resolution (the language of a pack file is given by its file name).
struct PlimLocalizationPack {
    QString code;
    QString nativeName;
    QString englishName;
    bool isRTL = false;
    // English text (or stable key) -> translation.
    QMap<QString, QString> strings;
    // English pattern with "{0}", "{1}", ... -> translated pattern.
    QMap<QString, QString> templates;

    static std::expected<PlimLocalizationPack, QString> fromJson(const QJsonObject& object);
    // Writes all six keys.
    QJsonObject toJson() const;

    // A pack file may instead be a flat map of texts (English text or key -> translation):
    // present only when every value of the object is a text.
    static std::optional<QMap<QString, QString>> flatMapFromJson(const QJsonObject& object);

    bool operator==(const PlimLocalizationPack& other) const = default;
};
