#pragma once

#include "PlimAIConfig.h"
#include "ReadEnumerations.h"

#include <QJsonObject>
#include <QList>

#include <optional>

// A closed range of floating-point values.
struct ReadClosedRange {
    double lower;
    double upper;
    // IEEE maxNum then minNum: NaN becomes the lower bound, infinities the nearer bound.
    double clamp(double value) const;
};

// The reader's appearance.
struct ReaderTypographySettings {
    static constexpr ReadClosedRange fontSizeRange { 14.0, 26.0 };
    static constexpr ReadClosedRange lineHeightRange { 1.25, 2.0 };
    static constexpr ReadClosedRange columnWidthRange { 560.0, 920.0 };

    ReaderTheme theme = ReaderTheme::deepSeaGlass;
    ReaderFontFamily fontFamily = ReaderFontFamily::serif;
    double fontSize = 17.5;
    double lineHeightMultiple = 1.6;
    double columnMaxWidth = 720;

    // The defaults.
    ReaderTypographySettings() = default;
    // Stores the values clamped into their ranges.
    ReaderTypographySettings(ReaderTheme theme, ReaderFontFamily fontFamily, double fontSize,
                             double lineHeightMultiple, double columnMaxWidth);

    ReaderTypographySettings clamped() const;

    QJsonObject toJson() const;
    static ReadDecoded<ReaderTypographySettings> fromJson(const QJsonValue& value);

    bool operator==(const ReaderTypographySettings& other) const = default;
};

// Every persisted preference of the desktop application.
struct ReadAppSettings {
    static constexpr ReadClosedRange speechRateRange { 0.75, 2.0 };
    static const QList<qint64>& allowedRefreshIntervals(); // 0, 5, 15, 30, 60

    qint64 refreshIntervalMinutes = 15;
    bool starterFeedsEnabled = true;
    ReaderTypographySettings typography;
    ComicLayoutMode comicLayoutMode = ComicLayoutMode::singleFit;
    double speechRate = 1.0;
    std::optional<QString> preferredVoiceIdentifier;
    PlimAIConfig aiConfig = PlimAIConfig::defaultConfig();
    bool hideDockIcon = false;
    bool startInMenuBarOnly = false;
    bool markReadOnOpen = true;

    // The default settings.
    ReadAppSettings() = default;
    // Stores the values clamped (typography included).
    ReadAppSettings(qint64 refreshIntervalMinutes, bool starterFeedsEnabled, const ReaderTypographySettings& typography,
                    ComicLayoutMode comicLayoutMode, double speechRate,
                    const std::optional<QString>& preferredVoiceIdentifier, const PlimAIConfig& aiConfig,
                    bool hideDockIcon, bool startInMenuBarOnly, bool markReadOnOpen);

    // Refresh interval kept when allowed (else 15), speech rate and typography clamped.
    ReadAppSettings clamped() const;

    QJsonObject toJson() const;
    // All-or-nothing: a missing or mistyped required key fails the whole record; no clamp.
    static ReadDecoded<ReadAppSettings> fromJson(const QJsonValue& value);

    bool operator==(const ReadAppSettings& other) const = default;
};
