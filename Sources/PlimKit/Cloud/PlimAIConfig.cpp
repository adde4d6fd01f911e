/*
 * Turns AI providers into stored names, display texts and default connection values, and builds,
 * writes and reads the configuration made from them. The provider name is the link between memory
 * and JSON: toJson writes it through toString, and fromJson reads it back through fromString.
 * Defaults enter only through the constructor, when an endpoint or model is absent, so a
 * configuration read from JSON keeps what was stored. A new provider needs an entry in each switch
 * and in the list of cases.
 */
#include "PlimAIConfig.h"

#include "PlimGatewayLocation.h"
#include "PlimText.h"

// These names are stored in JSON and are also part of the key store's account names, so changing
// one would leave saved configurations and keys unfound.
QString toString(PlimAIProvider provider)
{
    switch (provider) {
    case PlimAIProvider::ollamaLocal: return QStringLiteral("ollamaLocal");
    case PlimAIProvider::openAI: return QStringLiteral("openAI");
    case PlimAIProvider::korvahnCredits: return QStringLiteral("korvahnCredits");
    }
    return {};
}

template <>
std::optional<PlimAIProvider> fromString<PlimAIProvider>(const QString& rawValue)
{
    return caseForRawValue<PlimAIProvider>(rawValue);
}

// The list is built on the first call and lives until the program ends, so the returned reference
// stays valid.
template <>
const QList<PlimAIProvider>& allCases<PlimAIProvider>()
{
    static const QList<PlimAIProvider> cases { PlimAIProvider::ollamaLocal, PlimAIProvider::openAI,
                                               PlimAIProvider::korvahnCredits };
    return cases;
}

namespace PlimAIProviders {

namespace {
// OpenAI's public API host.
constexpr const char* openAIHost = "api.openai.com";
} // namespace

QString settingTitle(std::optional<PlimLanguage> language)
{
    return plimText(QStringLiteral("AI Provider"), QStringLiteral("AI Sağlayıcı"), {}, language);
}

QString displayName(PlimAIProvider provider)
{
    switch (provider) {
    case PlimAIProvider::ollamaLocal:
        return plimText(QStringLiteral("Local Ollama (100% Offline)"), QStringLiteral("Yerel Ollama (%100 Çevrimdışı)"));
    case PlimAIProvider::openAI:
        return plimText(QStringLiteral("OpenAI-Compatible (BYO Key)"), QStringLiteral("OpenAI Uyumlu (Kendi Anahtarın)"));
    case PlimAIProvider::korvahnCredits: {
        const QString host = PlimGatewayLocation::portalHostName();
        return plimText(QStringLiteral("Korvahn Credits (%1)").arg(host), QStringLiteral("Korvahn Kredisi (%1)").arg(host));
    }
    }
    return {};
}

// The key store also takes a provider's default host from this URL, so another host here changes
// where a key saved without a host may be sent.
QString defaultEndpoint(PlimAIProvider provider)
{
    switch (provider) {
    case PlimAIProvider::ollamaLocal:
        return QStringLiteral("http://127.0.0.1:11434/api/chat");
    case PlimAIProvider::openAI:
        return QStringLiteral("https://%1/v1/chat/completions").arg(QLatin1String(openAIHost));
    case PlimAIProvider::korvahnCredits:
        // The path is appended directly to the resolved address, which is looked up on each call
        // and not kept.
        return PlimGatewayLocation::resolvedGatewayURL() + QStringLiteral("/v1/ai/chat/completions");
    }
    return {};
}

QString defaultModel(PlimAIProvider provider)
{
    switch (provider) {
    case PlimAIProvider::ollamaLocal: return QStringLiteral("llama3.2");
    case PlimAIProvider::openAI: return QStringLiteral("gpt-4o-mini");
    case PlimAIProvider::korvahnCredits: return QStringLiteral("korvahn-auto");
    }
    return {};
}

} // namespace PlimAIProviders

// The default is worked out only when the value is absent, so a given endpoint never causes the
// gateway address to be resolved.
PlimAIConfig::PlimAIConfig(PlimAIProvider provider, const std::optional<QString>& endpointURL,
                           const std::optional<QString>& model)
    : provider(provider)
    , endpointURL(endpointURL ? *endpointURL : PlimAIProviders::defaultEndpoint(provider))
    , model(model ? *model : PlimAIProviders::defaultModel(provider))
{
}

PlimAIConfig PlimAIConfig::defaultConfig()
{
    return PlimAIConfig(PlimAIProvider::ollamaLocal, std::nullopt, std::nullopt);
}

// Writes the endpoint in use even when it came from the default, so a stored configuration does
// not follow later changes of that default.
QJsonObject PlimAIConfig::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("provider"), toString(provider));
    object.insert(QStringLiteral("endpointURL"), endpointURL);
    object.insert(QStringLiteral("model"), model);
    return object;
}

std::expected<PlimAIConfig, PlimJSON::ParseError> PlimAIConfig::fromJson(const QJsonValue& value)
{
    if (!value.isObject()) {
        return std::unexpected(PlimJSON::ParseError { QStringLiteral("aiConfig is not an object") });
    }
    PlimJsonReader reader(value.toObject(), QStringLiteral("aiConfig"));
    const auto provider = reader.enumeration<PlimAIProvider>(QStringLiteral("provider"), &fromString<PlimAIProvider>);
    const QString endpoint = reader.string(QStringLiteral("endpointURL"));
    const QString model = reader.string(QStringLiteral("model"));
    // The reader is asked once, after all three reads; the values read above may be used only when
    // it reports no error.
    if (!reader.ok()) {
        return std::unexpected(PlimJSON::ParseError { reader.error() });
    }
    // Both texts are passed as present values, so an empty one stays empty instead of becoming the
    // provider's default.
    return PlimAIConfig(provider, endpoint, model);
}
