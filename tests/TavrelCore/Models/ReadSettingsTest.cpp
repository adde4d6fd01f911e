#include "ReadSettings.h"

#include "PlimJSON.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include "ReadModelFixtures.h"

#include <cmath>
#include <limits>

namespace {
constexpr double inf = std::numeric_limits<double>::infinity();
}

TEST(ReaderTypographySettingsTest, ClampingRules)
{
    const struct {
        double value;
        double font;
        double line;
        double column;
    } cases[] = {
        { 30, 26, 2.0, 560 },     { 10, 14, 2.0, 560 },      { std::nan(""), 14, 1.25, 560 },
        { inf, 26, 2.0, 920 },    { -inf, 14, 1.25, 560 },   { 14, 14, 2.0, 560 },
        { 26, 26, 2.0, 560 },     { 1.0, 14, 1.25, 560 },    { 2.5, 14, 2.0, 560 },
        { 1000, 26, 2.0, 920 },   { 0, 14, 1.25, 560 },
    };
    for (const auto& c : cases) {
        const ReaderTypographySettings t(ReaderTheme::sepia, ReaderFontFamily::mono, c.value, c.value, c.value);
        EXPECT_EQ(t.fontSize, c.font) << c.value;
        EXPECT_EQ(t.lineHeightMultiple, c.line) << c.value;
        EXPECT_EQ(t.columnMaxWidth, c.column) << c.value;
        EXPECT_EQ(t.theme, ReaderTheme::sepia);
    }
    ReaderTypographySettings t(ReaderTheme::sepia, ReaderFontFamily::mono, 40, 1.6, 720);
    EXPECT_EQ(t.fontSize, 26);
    t.fontSize = 40;
    EXPECT_EQ(t.fontSize, 40);
    EXPECT_EQ(t.clamped().fontSize, 26);
    EXPECT_EQ(ReaderTypographySettings::fontSizeRange.lower, 14.0);
    EXPECT_EQ(ReaderTypographySettings::columnWidthRange.upper, 920.0);
}

TEST(ReadAppSettingsTest, ClampingRules)
{
    for (const qint64 bad : { 10, 45, -5, 1, 61 }) {
        ReadAppSettings settings;
        settings.refreshIntervalMinutes = bad;
        EXPECT_EQ(settings.clamped().refreshIntervalMinutes, 15) << bad;
    }
    for (const qint64 good : ReadAppSettings::allowedRefreshIntervals()) {
        ReadAppSettings settings;
        settings.refreshIntervalMinutes = good;
        EXPECT_EQ(settings.clamped().refreshIntervalMinutes, good);
    }
    EXPECT_EQ(ReadAppSettings::allowedRefreshIntervals(), (QList<qint64> { 0, 5, 15, 30, 60 }));
    const struct {
        double value;
        double expected;
    } rates[] = { { 0.5, 0.75 }, { 3, 2.0 }, { std::nan(""), 0.75 }, { 1.25, 1.25 } };
    for (const auto& r : rates) {
        ReadAppSettings settings;
        settings.speechRate = r.value;
        EXPECT_EQ(settings.clamped().speechRate, r.expected);
    }
    const ReadAppSettings constructed(10, false, ReaderTypographySettings(), ComicLayoutMode::singleWidth, 9,
                                      QStringLiteral("voice"), PlimAIConfig::defaultConfig(), true, true, false);
    EXPECT_EQ(constructed.refreshIntervalMinutes, 15);
    EXPECT_EQ(constructed.speechRate, 2.0);
    EXPECT_EQ(constructed.preferredVoiceIdentifier, QStringLiteral("voice"));
}

TEST(ReadAppSettingsTest, DefaultsAndJsonForm)
{
    const ReadAppSettings defaults;
    EXPECT_EQ(defaults.refreshIntervalMinutes, 15);
    EXPECT_TRUE(defaults.starterFeedsEnabled);
    EXPECT_EQ(defaults.typography.fontSize, 17.5);
    EXPECT_EQ(defaults.typography.lineHeightMultiple, 1.6);
    EXPECT_EQ(defaults.typography.columnMaxWidth, 720);
    EXPECT_EQ(defaults.comicLayoutMode, ComicLayoutMode::singleFit);
    EXPECT_EQ(defaults.aiConfig.provider, PlimAIProvider::ollamaLocal);
    EXPECT_EQ(defaults.aiConfig.endpointURL, QStringLiteral("http://127.0.0.1:11434/api/chat"));
    EXPECT_EQ(defaults.aiConfig.model, QStringLiteral("llama3.2"));
    EXPECT_TRUE(defaults.markReadOnOpen);

    const QJsonObject object = defaults.toJson();
    EXPECT_EQ(object.size(), 9);
    EXPECT_FALSE(object.contains(QStringLiteral("preferredVoiceIdentifier")));
    EXPECT_EQ(object.value(QStringLiteral("typography")).toObject().size(), 5);
    EXPECT_EQ(*ReadAppSettings::fromJson(object), defaults);

    ReadAppSettings voiced;
    voiced.preferredVoiceIdentifier = QStringLiteral("tr-voice");
    voiced.typography.theme = ReaderTheme::obsidianMidnight;
    EXPECT_EQ(*ReadAppSettings::fromJson(voiced.toJson()), voiced);

    // The file writer sorts keys: startInMenuBarOnly comes before starterFeedsEnabled.
    const QByteArray bytes = *PlimJSON::write(object, PlimJSON::WriteOptions { .pretty = true });
    EXPECT_LT(bytes.indexOf("startInMenuBarOnly"), bytes.indexOf("starterFeedsEnabled"));
}

TEST(ReadAppSettingsTest, DecodingIsAllOrNothingWithoutClamps)
{
    const QJsonObject good = ReadAppSettings().toJson();
    const auto with = [&](const char* key, const QJsonValue& value) { return ReadAppSettings::fromJson(ReadModelFixtures::withKey(good, key, value)); };
    for (const char* key : { "refreshIntervalMinutes", "starterFeedsEnabled", "typography", "comicLayoutMode",
                             "speechRate", "aiConfig", "hideDockIcon", "startInMenuBarOnly", "markReadOnOpen" }) {
        EXPECT_FALSE(with(key, QJsonValue(QJsonValue::Undefined))) << key;
        EXPECT_FALSE(with(key, QJsonValue(QJsonValue::Null))) << key;
    }
    QJsonObject typography = good.value(QStringLiteral("typography")).toObject();
    typography.insert(QStringLiteral("theme"), QStringLiteral("neon"));
    EXPECT_FALSE(with("typography", typography));
    typography = good.value(QStringLiteral("typography")).toObject();
    typography.insert(QStringLiteral("fontSize"), 40);
    EXPECT_EQ(with("typography", typography)->typography.fontSize, 40);
    EXPECT_EQ(with("typography", typography)->clamped().typography.fontSize, 26);
    QJsonObject ai = good.value(QStringLiteral("aiConfig")).toObject();
    ai.insert(QStringLiteral("provider"), QStringLiteral("OpenAI"));
    EXPECT_FALSE(with("aiConfig", ai));
    EXPECT_FALSE(with("preferredVoiceIdentifier", QJsonValue(QJsonValue::Null))->preferredVoiceIdentifier);
    EXPECT_FALSE(with("preferredVoiceIdentifier", 1));
    EXPECT_EQ(with("refreshIntervalMinutes", 7)->refreshIntervalMinutes, 7);
    EXPECT_TRUE(with("unknownKey", true));
}

TEST(ReadAppSettingsTest, NonFiniteValuesAreWrittenClamped)
{
    ReadAppSettings settings;
    settings.speechRate = inf;
    settings.typography.fontSize = std::nan("");
    const auto bytes = PlimJSON::write(settings.toJson(), PlimJSON::WriteOptions { .pretty = true });
    ASSERT_TRUE(bytes);
    const auto decoded = ReadAppSettings::fromJson(QJsonDocument::fromJson(*bytes).object());
    EXPECT_EQ(decoded->speechRate, 2.0);
    EXPECT_EQ(decoded->typography.fontSize, 14);
}
