#pragma once

#include "PlimJSON.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <expected>
#include <optional>

// Live-status records that sibling tools of the suite publish through the telemetry bus,
// one JSON document each. They are the wire format between separately shipped
// applications: keys are exactly the field names, dates ISO 8601 UTC with whole seconds,
// absent optionals left out, unknown keys ignored. Decoding is strict (every non-optional
// key present with the right kind of value) except for the focus timer and the task
// manager, whose decoders fill missing keys with defaults. Decoding takes values as they
// are; only the constructors normalise (clamps, NaN to 0, minimums).
//
// Every status record starts with `timestamp` and `senderPID` and is fresh when its age
// (either direction) is at most the reader's window and the sender process is alive.

// The shared freshness rule of status records and live tiles: |now - timestamp| <= maxAgeSeconds
// (NaN fails) and the sender is alive by PlimSuiteTelemetryBus::isPIDAlive.
bool plimTelemetryIsFresh(const QDateTime& timestamp, std::int32_t senderPID, const QDateTime& now,
                          double maxAgeSeconds);

// Progress of the memory tool's offload run, carried inside VanticLiveStatus.
struct VanticOffloadLiveProgress {
    QDateTime timestamp;
    bool isRunning = false;
    bool isCompletedSummary = false;
    qint64 stepIndex = 0;
    qint64 totalSteps = 1;
    double fractionCompleted = 0;
    QString phaseTitleEN;
    QString phaseTitleTR;
    QString detailEN;
    QString detailTR;
    qint64 allocatedBytes = 0;
    qint64 targetBytes = 0;
    QStringList frozenAppNames;
    // "critical" and "warning" are the values the kit's widgets tell apart.
    QString livePressure;

    VanticOffloadLiveProgress() = default;
    // totalSteps below 1 becomes 1; fractionCompleted is clamped to 0...1, NaN becomes 0.
    VanticOffloadLiveProgress(QDateTime timestamp, bool isRunning, bool isCompletedSummary, qint64 stepIndex,
                              qint64 totalSteps, double fractionCompleted, QString phaseTitleEN, QString phaseTitleTR,
                              QString detailEN, QString detailTR, qint64 allocatedBytes, qint64 targetBytes,
                              QStringList frozenAppNames, QString livePressure);

    bool operator==(const VanticOffloadLiveProgress&) const = default;
    QJsonObject toJson() const;
    static std::expected<VanticOffloadLiveProgress, QString> fromJson(const QJsonObject& object);
};

// The memory tool's status, file "vantic-live.json".
struct VanticLiveStatus {
    static constexpr const char* fileName = "vantic-live.json";

    QDateTime timestamp;
    std::int32_t senderPID = 0;
    qint64 physicalTotalBytes = 0;
    qint64 physicalUsedBytes = 0;
    qint64 compressedBytes = 0;
    double usedPercent = 0;
    qint64 swapTotalBytes = 0;
    qint64 swapUsedBytes = 0;
    qint64 swapFileCount = 0;
    bool swapEncrypted = false;
    // "normal", "warning" or "critical".
    QString pressureLevel;
    qint64 healthScore = 0;
    qint64 activeDiskPoolCount = 0;
    qint64 diskPoolVirtualBytes = 0;
    qint64 diskPoolActualDiskBytes = 0;
    QStringList diskPoolNames;
    qint64 mountedSparseDiskCount = 0;
    qint64 sparseDiskVirtualBytes = 0;
    qint64 sparseDiskActualBytes = 0;
    QStringList sparseDiskNames;
    qint64 mountedRAMDiskCount = 0;
    qint64 ramDiskTotalBytes = 0;
    QStringList ramDiskNames;
    qint64 frozenAppCount = 0;
    QList<std::int32_t> frozenPIDs;
    qint64 reclaimedFromFrozenBytes = 0;
    std::optional<VanticOffloadLiveProgress> offloadProgress;

    bool operator==(const VanticLiveStatus&) const = default;

    // Any pool, sparse disk or RAM disk in use.
    bool hasVirtualDiskExpansion() const;
    // diskPoolVirtualBytes + sparseDiskVirtualBytes (RAM disks not included); saturates.
    qint64 totalVirtualPoolCapacityBytes() const;
    // diskPoolActualDiskBytes + sparseDiskActualBytes; saturates.
    qint64 totalVirtualDiskActualBytes() const;
    bool isFresh(const QDateTime& now, double maxAgeSeconds) const;

    QJsonObject toJson() const;
    static std::expected<VanticLiveStatus, QString> fromJson(const QJsonObject& object);
};

// The system monitor's status, file "fendra-live.json".
struct FendraLiveStatus {
    static constexpr const char* fileName = "fendra-live.json";

    QDateTime timestamp;
    std::int32_t senderPID = 0;
    double cpuTotalPercent = 0;
    double gpuTotalPercent = 0;
    double memoryUsedPercent = 0;
    qint64 swapUsedBytes = 0;
    std::optional<double> cpuTempCelsius;
    std::optional<double> gpuTempCelsius;
    std::optional<double> socTempCelsius;
    std::optional<qint64> fanMaxRPM;
    std::optional<double> systemWatts;
    qint64 healthScore = 0;
    QString thermalState;
    std::optional<qint64> nvmeHealthPercent;

    bool operator==(const FendraLiveStatus&) const = default;

    // The processor temperature, else the system-on-chip one, else the graphics one.
    std::optional<double> headlineTempCelsius() const;
    bool isFresh(const QDateTime& now, double maxAgeSeconds) const;

    QJsonObject toJson() const;
    static std::expected<FendraLiveStatus, QString> fromJson(const QJsonObject& object);
};

// The process killer's status, file "sornet-live.json".
struct SornetLiveStatus {
    static constexpr const char* fileName = "sornet-live.json";

    QDateTime timestamp;
    std::int32_t senderPID = 0;
    qint64 totalProcessCount = 0;
    qint64 unresponsiveCount = 0;
    qint64 problematicCount = 0;
    QStringList unresponsiveAppNames;
    qint64 memoryLeakCount = 0;
    QList<std::int32_t> autoFrozenPIDs;
    std::optional<QString> activeFocusProfileName;
    qint64 reclaimedFocusBytes = 0;
    qint64 listeningPortCount = 0;

    bool operator==(const SornetLiveStatus&) const = default;
    bool isFresh(const QDateTime& now, double maxAgeSeconds) const;

    QJsonObject toJson() const;
    static std::expected<SornetLiveStatus, QString> fromJson(const QJsonObject& object);
};

// One application's channel in the audio mixer's status.
struct GessinAudioAppItem {
    QString id;
    QString bundleID;
    QString appName;
    bool isPlayingAudio = false;
    bool isMuted = false;
    double volume = 1;
    float rmsLevel = 0;

    GessinAudioAppItem() = default;
    // volume is clamped to 0...2 (NaN becomes 0); a negative or NaN rmsLevel becomes 0.
    GessinAudioAppItem(QString id, QString bundleID, QString appName, bool isPlayingAudio, bool isMuted,
                       double volume, float rmsLevel);

    bool operator==(const GessinAudioAppItem&) const = default;
    QJsonObject toJson() const;
    static std::expected<GessinAudioAppItem, QString> fromJson(const QJsonObject& object);
};

// The audio mixer's status, file "gessin-live.json".
struct GessinLiveStatus {
    static constexpr const char* fileName = "gessin-live.json";

    QDateTime timestamp;
    std::int32_t senderPID = 0;
    double masterVolume = 0;
    QString outputDeviceName;
    QList<GessinAudioAppItem> channels;

    GessinLiveStatus() = default;
    // masterVolume is clamped to 0...1 (NaN becomes 0).
    GessinLiveStatus(QDateTime timestamp, std::int32_t senderPID, double masterVolume, QString outputDeviceName,
                     QList<GessinAudioAppItem> channels);

    bool operator==(const GessinLiveStatus&) const = default;

    // Channels playing and not muted.
    qint64 activePlayingCount() const;
    // Muted channels, playing or not.
    qint64 mutedCount() const;
    bool isFresh(const QDateTime& now, double maxAgeSeconds) const;

    QJsonObject toJson() const;
    static std::expected<GessinLiveStatus, QString> fromJson(const QJsonObject& object);
};

// The music player's status, file "lorvane-live.json".
struct LorvaneLiveStatus {
    static constexpr const char* fileName = "lorvane-live.json";

    QDateTime timestamp;
    std::int32_t senderPID = 0;
    QString title;
    QString artist;
    QString album;
    QString qualityBadge;
    bool isPlaying = false;
    double elapsedSeconds = 0;
    double durationSeconds = 0;
    double volume = 0;

    LorvaneLiveStatus() = default;
    // Negative or NaN times become 0; volume is clamped to 0...1 (NaN becomes 0).
    LorvaneLiveStatus(QDateTime timestamp, std::int32_t senderPID, QString title, QString artist, QString album,
                      QString qualityBadge, bool isPlaying, double elapsedSeconds, double durationSeconds,
                      double volume);

    bool operator==(const LorvaneLiveStatus&) const = default;

    // elapsed / duration clamped to 0...1; 0 without a positive duration.
    double progress() const;
    bool isFresh(const QDateTime& now, double maxAgeSeconds) const;

    QJsonObject toJson() const;
    static std::expected<LorvaneLiveStatus, QString> fromJson(const QJsonObject& object);
};

// The focus timer's status, file "zindel-live.json". Its decoder is tolerant: only
// `timestamp` and `senderPID` are required; a missing or null key takes its default.
struct ZindelLiveStatus {
    static constexpr const char* fileName = "zindel-live.json";

    QDateTime timestamp;
    std::int32_t senderPID = 0;
    bool isRunning = false;
    bool isBreak = false;
    QString sessionModeRaw = QStringLiteral("pomodoro25");
    qint64 remainingSeconds = 1500;
    qint64 totalSeconds = 1500;
    QString currentIntention;
    std::optional<QString> activeTaskID;
    std::optional<QString> activeTaskTitle;
    std::optional<QString> activeProjectName;
    bool isShieldActive = false;
    qint64 lockedAppsCount = 0;
    qint64 blockedDomainsCount = 0;
    bool isStrictMode = false;
    bool isAmbientPlaying = false;
    qint64 focusScorePercent = 0;
    qint64 completedSessionsToday = 0;
    qint64 currentStreakDays = 0;
    double todayProductiveSeconds = 0;
    bool isDockedInsideKestrin = false;

    ZindelLiveStatus() = default;
    // Applies the normalisations of the decoder (negatives to 0, totalSeconds at least 1,
    // focusScorePercent clamped to 0...100, NaN productive time to 0).
    ZindelLiveStatus(QDateTime timestamp, std::int32_t senderPID, bool isRunning, bool isBreak, QString sessionModeRaw,
                     qint64 remainingSeconds, qint64 totalSeconds, QString currentIntention,
                     std::optional<QString> activeTaskID, std::optional<QString> activeTaskTitle,
                     std::optional<QString> activeProjectName, bool isShieldActive, qint64 lockedAppsCount,
                     qint64 blockedDomainsCount, bool isStrictMode, bool isAmbientPlaying, qint64 focusScorePercent,
                     qint64 completedSessionsToday, qint64 currentStreakDays, double todayProductiveSeconds,
                     bool isDockedInsideKestrin);

    bool operator==(const ZindelLiveStatus&) const = default;

    // 1 - remaining / max(total, 1), clamped to 0...1.
    double progress() const;
    bool isFresh(const QDateTime& now, double maxAgeSeconds) const;

    QJsonObject toJson() const;
    static std::expected<ZindelLiveStatus, QString> fromJson(const QJsonObject& object);
};

// A window frame in screen coordinates.
struct PlimScreenRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    PlimScreenRect() = default;
    // A negative or NaN width or height becomes 0.
    PlimScreenRect(double x, double y, double width, double height);
    // Takes the rectangle's origin and size as stored (not normalised).
    static PlimScreenRect fromRect(const QRectF& rect);
    QRectF toRect() const { return QRectF(x, y, width, height); }

    bool operator==(const PlimScreenRect&) const = default;
    QJsonObject toJson() const;
    static std::expected<PlimScreenRect, QString> fromJson(const QJsonObject& object);
};

// The task manager's status, file "kestrin-live.json". Tolerant decoder like the focus timer's.
struct KestrinLiveStatus {
    static constexpr const char* fileName = "kestrin-live.json";

    QDateTime timestamp;
    std::int32_t senderPID = 0;
    qint64 openTodayCount = 0;
    qint64 completedTodayCount = 0;
    qint64 overdueCount = 0;
    qint64 inProgressCount = 0;
    qint64 plannedMinutesToday = 0;
    qint64 dailyCapacityMinutes = 360;
    std::optional<QString> nextBestTaskID;
    std::optional<QString> nextBestTaskTitle;
    qint64 nextBestTaskMinutes = 25;
    std::optional<PlimScreenRect> miniPanelFrame;
    std::optional<PlimScreenRect> studioWindowFrame;
    bool isFocusDockedInside = false;

    KestrinLiveStatus() = default;
    // Negative counts become 0, daily capacity at least 30 minutes, next-task minutes at least 5.
    KestrinLiveStatus(QDateTime timestamp, std::int32_t senderPID, qint64 openTodayCount, qint64 completedTodayCount,
                      qint64 overdueCount, qint64 inProgressCount, qint64 plannedMinutesToday,
                      qint64 dailyCapacityMinutes, std::optional<QString> nextBestTaskID,
                      std::optional<QString> nextBestTaskTitle, qint64 nextBestTaskMinutes,
                      std::optional<PlimScreenRect> miniPanelFrame, std::optional<PlimScreenRect> studioWindowFrame,
                      bool isFocusDockedInside);

    bool operator==(const KestrinLiveStatus&) const = default;
    bool isFresh(const QDateTime& now, double maxAgeSeconds) const;

    QJsonObject toJson() const;
    static std::expected<KestrinLiveStatus, QString> fromJson(const QJsonObject& object);
};

// Encodes a record as the compact document of its status file; fails for a record holding
// a non-finite number.
template <typename Record>
std::expected<QByteArray, QString> plimEncodeLiveRecord(const Record& record)
{
    auto bytes = PlimJSON::write(record.toJson());
    if (!bytes) {
        return std::unexpected(bytes.error().message);
    }
    return *bytes;
}

// Decodes a status or tile document; fails for anything that is not a valid record.
template <typename Record>
std::expected<Record, QString> plimDecodeLiveRecord(const QByteArray& bytes)
{
    const auto object = PlimJSON::parseObject(bytes);
    if (!object) {
        return std::unexpected(object.error().message);
    }
    return Record::fromJson(*object);
}
