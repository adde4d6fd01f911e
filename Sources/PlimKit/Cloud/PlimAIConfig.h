#pragma once

#include "PlimJSON.h"
#include "PlimLanguage.h"
#include "PlimRawValue.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <expected>
#include <optional>

// The three kinds of AI chat service the kit talks to. Raw values are the case names.
enum class PlimAIProvider { ollamaLocal, openAI, korvahnCredits };

QString toString(PlimAIProvider provider);
template <>
std::optional<PlimAIProvider> fromString<PlimAIProvider>(const QString& rawValue);
template <>
const QList<PlimAIProvider>& allCases<PlimAIProvider>();

namespace PlimAIProviders {

// Display name in the current interface language.
QString displayName(PlimAIProvider provider);

// The provider's default chat URL, computed on every call (the gateway's from the gateway
// address resolved at this moment).
QString defaultEndpoint(PlimAIProvider provider);

QString defaultModel(PlimAIProvider provider);

// What the AI settings call the choice of provider, endpoint and model ("AI Provider"), in
// `language` (the interface language when none).
QString settingTitle(std::optional<PlimLanguage> language = std::nullopt);

} // namespace PlimAIProviders

// The user's AI connection: which provider, the complete chat URL, the model.
struct PlimAIConfig {
    PlimAIProvider provider = PlimAIProvider::ollamaLocal;
    QString endpointURL; // used exactly as stored
    QString model;

    // An absent endpoint or model takes the provider's default at this moment; a present
    // one is kept as given, empty text included.
    PlimAIConfig(PlimAIProvider provider, const std::optional<QString>& endpointURL,
                 const std::optional<QString>& model);

    // The application's default: the local server with its default endpoint and model.
    static PlimAIConfig defaultConfig();

    bool operator==(const PlimAIConfig& other) const = default;

    // {"endpointURL", "model", "provider"}.
    QJsonObject toJson() const;
    // All three keys required as strings and a known provider; no defaults filled in.
    static std::expected<PlimAIConfig, PlimJSON::ParseError> fromJson(const QJsonValue& value);
};
