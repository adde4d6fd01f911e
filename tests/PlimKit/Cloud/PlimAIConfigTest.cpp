#include "PlimAIConfig.h"
#include "PlimGatewayLocation.h"

#include "PlimLanguage.h"
#include "PlimPaths.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

// Points the gateway environment variable and user default at given values for one test.
class GatewayFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        qunsetenv("KORVAHN_API_URL");
        setDefault(std::nullopt);
    }
    void TearDown() override
    {
        qunsetenv("KORVAHN_API_URL");
        setDefault(std::nullopt);
        setLanguage(std::nullopt);
    }
    static void setDefault(const std::optional<QString>& value)
    {
        auto defaults = PlimPaths::userDefaults(PlimPaths::defaultsApplicationName());
        if (value) {
            defaults->setValue(QLatin1String(PlimGatewayLocation::gatewayURLDefaultsKey), *value);
        } else {
            defaults->remove(QLatin1String(PlimGatewayLocation::gatewayURLDefaultsKey));
        }
        defaults->sync();
    }
    static void setLanguage(const std::optional<QString>& code)
    {
        auto defaults = PlimPaths::userDefaults(PlimPaths::defaultsApplicationName());
        if (code) {
            defaults->setValue(QStringLiteral("com.korvahn.preferredLanguage"), *code);
        } else {
            defaults->remove(QStringLiteral("com.korvahn.preferredLanguage"));
        }
        defaults->sync();
    }
};

using PlimGatewayLocationTest = GatewayFixture;
using PlimAIConfigTest = GatewayFixture;

} // namespace

TEST_F(PlimGatewayLocationTest, ResolutionOrder)
{
    const QString builtIn = QString::fromLatin1(PlimGatewayLocation::defaultGatewayURL);
    EXPECT_EQ(PlimGatewayLocation::resolvedGatewayURL(), builtIn);
    EXPECT_FALSE(builtIn.endsWith(QLatin1Char('/')));
    EXPECT_TRUE(builtIn.startsWith(QStringLiteral("https://")));

    setDefault(QStringLiteral("  https://defaults.test/  "));
    EXPECT_EQ(PlimGatewayLocation::resolvedGatewayURL(), QStringLiteral("https://defaults.test"));
    qputenv("KORVAHN_API_URL", " https://env.test// ");
    EXPECT_EQ(PlimGatewayLocation::resolvedGatewayURL(), QStringLiteral("https://env.test"));
    EXPECT_EQ(PlimGatewayLocation::resolvedGatewayURL(QStringLiteral("\n//https://override.test/ ")),
              QStringLiteral("https://override.test"));
    // Blank candidates fall through.
    EXPECT_EQ(PlimGatewayLocation::resolvedGatewayURL(QStringLiteral(" \t ")), QStringLiteral("https://env.test"));
    qputenv("KORVAHN_API_URL", "   ");
    EXPECT_EQ(PlimGatewayLocation::resolvedGatewayURL(QStringLiteral("")), QStringLiteral("https://defaults.test"));
    setDefault(QStringLiteral("   "));
    EXPECT_EQ(PlimGatewayLocation::resolvedGatewayURL(), builtIn);
    EXPECT_FALSE(PlimGatewayLocation::portalHostName().isEmpty());
}

TEST_F(PlimAIConfigTest, ProvidersAndDefaults)
{
    EXPECT_EQ(allCases<PlimAIProvider>(), (QList<PlimAIProvider> { PlimAIProvider::ollamaLocal, PlimAIProvider::openAI,
                                                                   PlimAIProvider::korvahnCredits }));
    for (const PlimAIProvider provider : allCases<PlimAIProvider>()) {
        EXPECT_EQ(fromString<PlimAIProvider>(toString(provider)), provider);
    }
    EXPECT_FALSE(fromString<PlimAIProvider>(QStringLiteral("OpenAI")));
    EXPECT_EQ(PlimAIProviders::defaultModel(PlimAIProvider::openAI), QStringLiteral("gpt-4o-mini"));
    EXPECT_EQ(PlimAIProviders::defaultModel(PlimAIProvider::korvahnCredits), QStringLiteral("korvahn-auto"));
    const QString openAI = PlimAIProviders::defaultEndpoint(PlimAIProvider::openAI);
    EXPECT_TRUE(openAI.startsWith(QStringLiteral("https://")));
    EXPECT_TRUE(openAI.endsWith(QStringLiteral("/v1/chat/completions")));

    qputenv("KORVAHN_API_URL", "https://gw.test/");
    EXPECT_EQ(PlimAIProviders::defaultEndpoint(PlimAIProvider::korvahnCredits),
              QStringLiteral("https://gw.test/v1/ai/chat/completions"));
    const PlimAIConfig captured(PlimAIProvider::korvahnCredits, std::nullopt, std::nullopt);
    qputenv("KORVAHN_API_URL", "https://other.test");
    EXPECT_EQ(captured.endpointURL, QStringLiteral("https://gw.test/v1/ai/chat/completions"));
    EXPECT_EQ(PlimAIConfig(PlimAIProvider::korvahnCredits, std::nullopt, std::nullopt).endpointURL,
              QStringLiteral("https://other.test/v1/ai/chat/completions"));

    const PlimAIConfig empty(PlimAIProvider::openAI, QString(), QStringLiteral(" "));
    EXPECT_EQ(empty.endpointURL, QString());
    EXPECT_EQ(empty.model, QStringLiteral(" "));
}

TEST_F(PlimAIConfigTest, DisplayNamesFollowTheLanguage)
{
    setLanguage(QStringLiteral("en"));
    EXPECT_EQ(PlimAIProviders::displayName(PlimAIProvider::ollamaLocal), QStringLiteral("Local Ollama (100% Offline)"));
    const QString host = PlimGatewayLocation::portalHostName();
    EXPECT_EQ(PlimAIProviders::displayName(PlimAIProvider::korvahnCredits), QStringLiteral("Korvahn Credits (%1)").arg(host));
    setLanguage(QStringLiteral("tr"));
    EXPECT_EQ(PlimAIProviders::displayName(PlimAIProvider::openAI), QStringLiteral("OpenAI Uyumlu (Kendi Anahtarın)"));
    EXPECT_EQ(PlimAIProviders::displayName(PlimAIProvider::korvahnCredits), QStringLiteral("Korvahn Kredisi (%1)").arg(host));
}

TEST_F(PlimAIConfigTest, JsonForm)
{
    const PlimAIConfig config = PlimAIConfig::defaultConfig();
    const QJsonObject object = config.toJson();
    EXPECT_EQ(object.keys(), (QStringList { "endpointURL", "model", "provider" }));
    EXPECT_EQ(object.value(QStringLiteral("provider")).toString(), QStringLiteral("ollamaLocal"));
    EXPECT_EQ(*PlimAIConfig::fromJson(object), config);

    const auto with = [&](const char* key, const QJsonValue& value) {
        QJsonObject copy = object;
        if (value.isUndefined()) {
            copy.remove(QLatin1String(key));
        } else {
            copy.insert(QLatin1String(key), value);
        }
        return PlimAIConfig::fromJson(copy);
    };
    for (const char* key : { "provider", "endpointURL", "model" }) {
        EXPECT_FALSE(with(key, QJsonValue(QJsonValue::Undefined))) << key;
        EXPECT_FALSE(with(key, QJsonValue(QJsonValue::Null))) << key;
        EXPECT_FALSE(with(key, 3)) << key;
    }
    EXPECT_FALSE(with("provider", QStringLiteral("OllamaLocal")));
    EXPECT_FALSE(with("provider", QStringLiteral("gemini")));
    const auto empty = with("model", QString());
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->model, QString()); // no default filled in
    EXPECT_FALSE(PlimAIConfig::fromJson(QJsonValue(QStringLiteral("x"))));
}
