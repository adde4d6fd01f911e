#include "ReadSettings.h"

#include <cmath>

double ReadClosedRange::clamp(double value) const
{
    // fmax/fmin are IEEE maxNum/minNum: a NaN operand yields the other operand.
    return std::fmin(std::fmax(value, lower), upper);
}

// --- ReaderTypographySettings -------------------------------------------------

ReaderTypographySettings::ReaderTypographySettings(ReaderTheme theme, ReaderFontFamily fontFamily, double fontSize,
                                                   double lineHeightMultiple, double columnMaxWidth)
    : theme(theme)
    , fontFamily(fontFamily)
    , fontSize(fontSizeRange.clamp(fontSize))
    , lineHeightMultiple(lineHeightRange.clamp(lineHeightMultiple))
    , columnMaxWidth(columnWidthRange.clamp(columnMaxWidth))
{
}

ReaderTypographySettings ReaderTypographySettings::clamped() const
{
    return ReaderTypographySettings(theme, fontFamily, fontSize, lineHeightMultiple, columnMaxWidth);
}

QJsonObject ReaderTypographySettings::toJson() const
{
    // A non-finite value (only possible by assignment) is written as its clamped value,
    // so it can never make the settings file unwritable.
    QJsonObject object;
    object.insert(QStringLiteral("theme"), toString(theme));
    object.insert(QStringLiteral("fontFamily"), toString(fontFamily));
    object.insert(QStringLiteral("fontSize"),
                  ReadModelCoding::finiteOr(fontSize, fontSizeRange.lower, fontSizeRange.upper));
    object.insert(QStringLiteral("lineHeightMultiple"),
                  ReadModelCoding::finiteOr(lineHeightMultiple, lineHeightRange.lower, lineHeightRange.upper));
    object.insert(QStringLiteral("columnMaxWidth"),
                  ReadModelCoding::finiteOr(columnMaxWidth, columnWidthRange.lower, columnWidthRange.upper));
    return object;
}

ReadDecoded<ReaderTypographySettings> ReaderTypographySettings::fromJson(const QJsonValue& value)
{
    if (!value.isObject()) {
        return std::unexpected(ReadDecodeError { QStringLiteral("typography is not an object") });
    }
    PlimJsonReader reader(value.toObject(), QStringLiteral("typography"));
    ReaderTypographySettings typography;
    typography.theme = reader.enumeration<ReaderTheme>(QStringLiteral("theme"), &fromString<ReaderTheme>);
    typography.fontFamily
        = reader.enumeration<ReaderFontFamily>(QStringLiteral("fontFamily"), &fromString<ReaderFontFamily>);
    typography.fontSize = reader.number(QStringLiteral("fontSize"));
    typography.lineHeightMultiple = reader.number(QStringLiteral("lineHeightMultiple"));
    typography.columnMaxWidth = reader.number(QStringLiteral("columnMaxWidth"));
    if (!reader.ok()) {
        return std::unexpected(ReadDecodeError { reader.error() });
    }
    return typography;
}

// --- ReadAppSettings ----------------------------------------------------------

const QList<qint64>& ReadAppSettings::allowedRefreshIntervals()
{
    static const QList<qint64> intervals { 0, 5, 15, 30, 60 };
    return intervals;
}

ReadAppSettings::ReadAppSettings(qint64 refreshIntervalMinutes, bool starterFeedsEnabled,
                                 const ReaderTypographySettings& typography, ComicLayoutMode comicLayoutMode,
                                 double speechRate, const std::optional<QString>& preferredVoiceIdentifier,
                                 const PlimAIConfig& aiConfig, bool hideDockIcon, bool startInMenuBarOnly,
                                 bool markReadOnOpen)
    : refreshIntervalMinutes(refreshIntervalMinutes)
    , starterFeedsEnabled(starterFeedsEnabled)
    , typography(typography)
    , comicLayoutMode(comicLayoutMode)
    , speechRate(speechRate)
    , preferredVoiceIdentifier(preferredVoiceIdentifier)
    , aiConfig(aiConfig)
    , hideDockIcon(hideDockIcon)
    , startInMenuBarOnly(startInMenuBarOnly)
    , markReadOnOpen(markReadOnOpen)
{
    *this = clamped();
}

ReadAppSettings ReadAppSettings::clamped() const
{
    ReadAppSettings copy = *this;
    if (!allowedRefreshIntervals().contains(copy.refreshIntervalMinutes)) {
        copy.refreshIntervalMinutes = 15;
    }
    copy.speechRate = speechRateRange.clamp(copy.speechRate);
    copy.typography = copy.typography.clamped();
    return copy;
}

QJsonObject ReadAppSettings::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("refreshIntervalMinutes"), refreshIntervalMinutes);
    object.insert(QStringLiteral("starterFeedsEnabled"), starterFeedsEnabled);
    object.insert(QStringLiteral("typography"), typography.toJson());
    object.insert(QStringLiteral("comicLayoutMode"), toString(comicLayoutMode));
    object.insert(QStringLiteral("speechRate"),
                  ReadModelCoding::finiteOr(speechRate, speechRateRange.lower, speechRateRange.upper));
    if (preferredVoiceIdentifier) {
        object.insert(QStringLiteral("preferredVoiceIdentifier"), *preferredVoiceIdentifier);
    }
    object.insert(QStringLiteral("aiConfig"), aiConfig.toJson());
    object.insert(QStringLiteral("hideDockIcon"), hideDockIcon);
    object.insert(QStringLiteral("startInMenuBarOnly"), startInMenuBarOnly);
    object.insert(QStringLiteral("markReadOnOpen"), markReadOnOpen);
    return object;
}

ReadDecoded<ReadAppSettings> ReadAppSettings::fromJson(const QJsonValue& value)
{
    if (!value.isObject()) {
        return std::unexpected(ReadDecodeError { QStringLiteral("the settings are not an object") });
    }
    PlimJsonReader reader(value.toObject(), QStringLiteral("settings"));
    ReadAppSettings settings;
    settings.refreshIntervalMinutes = reader.int64(QStringLiteral("refreshIntervalMinutes"));
    settings.starterFeedsEnabled = reader.boolean(QStringLiteral("starterFeedsEnabled"));
    const QJsonObject typography = reader.objectValue(QStringLiteral("typography"));
    settings.comicLayoutMode
        = reader.enumeration<ComicLayoutMode>(QStringLiteral("comicLayoutMode"), &fromString<ComicLayoutMode>);
    settings.speechRate = reader.number(QStringLiteral("speechRate"));
    settings.preferredVoiceIdentifier = reader.optString(QStringLiteral("preferredVoiceIdentifier"));
    const QJsonObject aiConfig = reader.objectValue(QStringLiteral("aiConfig"));
    settings.hideDockIcon = reader.boolean(QStringLiteral("hideDockIcon"));
    settings.startInMenuBarOnly = reader.boolean(QStringLiteral("startInMenuBarOnly"));
    settings.markReadOnOpen = reader.boolean(QStringLiteral("markReadOnOpen"));
    if (!reader.ok()) {
        return std::unexpected(ReadDecodeError { reader.error() });
    }
    auto decodedTypography = ReaderTypographySettings::fromJson(typography);
    if (!decodedTypography) {
        return std::unexpected(decodedTypography.error());
    }
    settings.typography = *decodedTypography;
    auto decodedConfig = PlimAIConfig::fromJson(aiConfig);
    if (!decodedConfig) {
        return std::unexpected(decodedConfig.error());
    }
    settings.aiConfig = *decodedConfig;
    return settings;
}
