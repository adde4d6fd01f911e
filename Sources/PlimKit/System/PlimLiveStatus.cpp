#include "PlimLiveStatus.h"

#include "PlimDate.h"
#include "PlimSuiteTelemetryBus.h"
#include "PlimVirtualMemorySummary.h"

#include <QJsonArray>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// NaN becomes `low`; otherwise the value limited to low...high.
double clampDouble(double value, double low, double high)
{
    if (std::isnan(value)) {
        return low;
    }
    return std::clamp(value, low, high);
}

// Negative values and NaN become 0; infinity passes.
double nonNegative(double value)
{
    return (std::isnan(value) || value < 0) ? 0 : value;
}

QJsonArray toArray(const QStringList& texts)
{
    QJsonArray array;
    for (const QString& text : texts) {
        array.append(text);
    }
    return array;
}

QJsonArray toArray(const QList<std::int32_t>& numbers)
{
    QJsonArray array;
    for (const std::int32_t number : numbers) {
        array.append(static_cast<qint64>(number));
    }
    return array;
}

QStringList stringList(const QJsonArray& array, PlimJsonReader& reader, const QString& key)
{
    QStringList texts;
    texts.reserve(array.size());
    for (const QJsonValue& value : array) {
        if (!value.isString()) {
            reader.fail(QStringLiteral("%1 holds a value that is not text").arg(reader.pathFor(key)));
            return {};
        }
        texts << value.toString();
    }
    return texts;
}

QStringList readStrings(PlimJsonReader& reader, const QString& key)
{
    const QJsonArray array = reader.array(key);
    return reader.ok() ? stringList(array, reader, key) : QStringList();
}

QList<std::int32_t> readInt32s(PlimJsonReader& reader, const QString& key)
{
    const QJsonArray array = reader.array(key);
    QList<std::int32_t> numbers;
    if (!reader.ok()) {
        return numbers;
    }
    numbers.reserve(array.size());
    for (const QJsonValue& value : array) {
        const auto exact = PlimJSON::exactInt64(value);
        if (!exact || *exact < std::numeric_limits<std::int32_t>::min()
            || *exact > std::numeric_limits<std::int32_t>::max()) {
            reader.fail(QStringLiteral("%1 holds a value that is not a 32-bit integer").arg(reader.pathFor(key)));
            return {};
        }
        numbers << static_cast<std::int32_t>(*exact);
    }
    return numbers;
}

template <typename Record>
std::optional<Record> readNested(PlimJsonReader& reader, const QString& key)
{
    const auto object = reader.optObjectValue(key);
    if (!object || !reader.ok()) {
        return std::nullopt;
    }
    auto record = Record::fromJson(*object);
    if (!record) {
        reader.fail(QStringLiteral("%1: %2").arg(reader.pathFor(key), record.error()));
        return std::nullopt;
    }
    return *record;
}

void insertHeader(QJsonObject& object, const QDateTime& timestamp, std::int32_t senderPID)
{
    object.insert(QStringLiteral("timestamp"), PlimDate::toIso8601(timestamp));
    object.insert(QStringLiteral("senderPID"), static_cast<qint64>(senderPID));
}

template <typename T>
void insertOptional(QJsonObject& object, const QString& key, const std::optional<T>& value)
{
    if (value) {
        if constexpr (std::is_same_v<T, PlimScreenRect>) {
            object.insert(key, value->toJson());
        } else {
            object.insert(key, *value);
        }
    }
}

template <typename Result>
std::expected<Result, QString> finish(const PlimJsonReader& reader, Result&& value)
{
    if (!reader.ok()) {
        return std::unexpected(reader.error());
    }
    return std::forward<Result>(value);
}

} // namespace

bool plimTelemetryIsFresh(const QDateTime& timestamp, std::int32_t senderPID, const QDateTime& now,
                          double maxAgeSeconds)
{
    if (!timestamp.isValid() || !now.isValid() || std::isnan(maxAgeSeconds)) {
        return false;
    }
    const double age = std::fabs(static_cast<double>(now.msecsTo(timestamp)) / 1000.0);
    if (age > maxAgeSeconds) {
        return false;
    }
    return PlimSuiteTelemetryBus::isPIDAlive(senderPID);
}

// ---- VanticOffloadLiveProgress ----------------------------------------------------------

VanticOffloadLiveProgress::VanticOffloadLiveProgress(QDateTime timestamp, bool isRunning, bool isCompletedSummary,
                                                     qint64 stepIndex, qint64 totalSteps, double fractionCompleted,
                                                     QString phaseTitleEN, QString phaseTitleTR, QString detailEN,
                                                     QString detailTR, qint64 allocatedBytes, qint64 targetBytes,
                                                     QStringList frozenAppNames, QString livePressure)
    : timestamp(std::move(timestamp))
    , isRunning(isRunning)
    , isCompletedSummary(isCompletedSummary)
    , stepIndex(stepIndex)
    , totalSteps(std::max<qint64>(totalSteps, 1))
    , fractionCompleted(clampDouble(fractionCompleted, 0, 1))
    , phaseTitleEN(std::move(phaseTitleEN))
    , phaseTitleTR(std::move(phaseTitleTR))
    , detailEN(std::move(detailEN))
    , detailTR(std::move(detailTR))
    , allocatedBytes(allocatedBytes)
    , targetBytes(targetBytes)
    , frozenAppNames(std::move(frozenAppNames))
    , livePressure(std::move(livePressure))
{
}

QJsonObject VanticOffloadLiveProgress::toJson() const
{
    return QJsonObject {
        { QStringLiteral("timestamp"), PlimDate::toIso8601(timestamp) },
        { QStringLiteral("isRunning"), isRunning },
        { QStringLiteral("isCompletedSummary"), isCompletedSummary },
        { QStringLiteral("stepIndex"), stepIndex },
        { QStringLiteral("totalSteps"), totalSteps },
        { QStringLiteral("fractionCompleted"), fractionCompleted },
        { QStringLiteral("phaseTitleEN"), phaseTitleEN },
        { QStringLiteral("phaseTitleTR"), phaseTitleTR },
        { QStringLiteral("detailEN"), detailEN },
        { QStringLiteral("detailTR"), detailTR },
        { QStringLiteral("allocatedBytes"), allocatedBytes },
        { QStringLiteral("targetBytes"), targetBytes },
        { QStringLiteral("frozenAppNames"), toArray(frozenAppNames) },
        { QStringLiteral("livePressure"), livePressure },
    };
}

std::expected<VanticOffloadLiveProgress, QString> VanticOffloadLiveProgress::fromJson(const QJsonObject& object)
{
    PlimJsonReader r(object);
    VanticOffloadLiveProgress p;
    p.timestamp = r.date(QStringLiteral("timestamp"));
    p.isRunning = r.boolean(QStringLiteral("isRunning"));
    p.isCompletedSummary = r.boolean(QStringLiteral("isCompletedSummary"));
    p.stepIndex = r.int64(QStringLiteral("stepIndex"));
    p.totalSteps = r.int64(QStringLiteral("totalSteps"));
    p.fractionCompleted = r.number(QStringLiteral("fractionCompleted"));
    p.phaseTitleEN = r.string(QStringLiteral("phaseTitleEN"));
    p.phaseTitleTR = r.string(QStringLiteral("phaseTitleTR"));
    p.detailEN = r.string(QStringLiteral("detailEN"));
    p.detailTR = r.string(QStringLiteral("detailTR"));
    p.allocatedBytes = r.int64(QStringLiteral("allocatedBytes"));
    p.targetBytes = r.int64(QStringLiteral("targetBytes"));
    p.frozenAppNames = readStrings(r, QStringLiteral("frozenAppNames"));
    p.livePressure = r.string(QStringLiteral("livePressure"));
    return finish(r, std::move(p));
}

// ---- VanticLiveStatus -------------------------------------------------------------------

bool VanticLiveStatus::hasVirtualDiskExpansion() const
{
    return activeDiskPoolCount > 0 || mountedSparseDiskCount > 0 || mountedRAMDiskCount > 0;
}

qint64 VanticLiveStatus::totalVirtualPoolCapacityBytes() const
{
    return plimSaturatingAdd(diskPoolVirtualBytes, sparseDiskVirtualBytes);
}

qint64 VanticLiveStatus::totalVirtualDiskActualBytes() const
{
    return plimSaturatingAdd(diskPoolActualDiskBytes, sparseDiskActualBytes);
}

bool VanticLiveStatus::isFresh(const QDateTime& now, double maxAgeSeconds) const
{
    return plimTelemetryIsFresh(timestamp, senderPID, now, maxAgeSeconds);
}

QJsonObject VanticLiveStatus::toJson() const
{
    QJsonObject o;
    insertHeader(o, timestamp, senderPID);
    o.insert(QStringLiteral("physicalTotalBytes"), physicalTotalBytes);
    o.insert(QStringLiteral("physicalUsedBytes"), physicalUsedBytes);
    o.insert(QStringLiteral("compressedBytes"), compressedBytes);
    o.insert(QStringLiteral("usedPercent"), usedPercent);
    o.insert(QStringLiteral("swapTotalBytes"), swapTotalBytes);
    o.insert(QStringLiteral("swapUsedBytes"), swapUsedBytes);
    o.insert(QStringLiteral("swapFileCount"), swapFileCount);
    o.insert(QStringLiteral("swapEncrypted"), swapEncrypted);
    o.insert(QStringLiteral("pressureLevel"), pressureLevel);
    o.insert(QStringLiteral("healthScore"), healthScore);
    o.insert(QStringLiteral("activeDiskPoolCount"), activeDiskPoolCount);
    o.insert(QStringLiteral("diskPoolVirtualBytes"), diskPoolVirtualBytes);
    o.insert(QStringLiteral("diskPoolActualDiskBytes"), diskPoolActualDiskBytes);
    o.insert(QStringLiteral("diskPoolNames"), toArray(diskPoolNames));
    o.insert(QStringLiteral("mountedSparseDiskCount"), mountedSparseDiskCount);
    o.insert(QStringLiteral("sparseDiskVirtualBytes"), sparseDiskVirtualBytes);
    o.insert(QStringLiteral("sparseDiskActualBytes"), sparseDiskActualBytes);
    o.insert(QStringLiteral("sparseDiskNames"), toArray(sparseDiskNames));
    o.insert(QStringLiteral("mountedRAMDiskCount"), mountedRAMDiskCount);
    o.insert(QStringLiteral("ramDiskTotalBytes"), ramDiskTotalBytes);
    o.insert(QStringLiteral("ramDiskNames"), toArray(ramDiskNames));
    o.insert(QStringLiteral("frozenAppCount"), frozenAppCount);
    o.insert(QStringLiteral("frozenPIDs"), toArray(frozenPIDs));
    o.insert(QStringLiteral("reclaimedFromFrozenBytes"), reclaimedFromFrozenBytes);
    if (offloadProgress) {
        o.insert(QStringLiteral("offloadProgress"), offloadProgress->toJson());
    }
    return o;
}

std::expected<VanticLiveStatus, QString> VanticLiveStatus::fromJson(const QJsonObject& object)
{
    PlimJsonReader r(object);
    VanticLiveStatus s;
    s.timestamp = r.date(QStringLiteral("timestamp"));
    s.senderPID = r.int32(QStringLiteral("senderPID"));
    s.physicalTotalBytes = r.int64(QStringLiteral("physicalTotalBytes"));
    s.physicalUsedBytes = r.int64(QStringLiteral("physicalUsedBytes"));
    s.compressedBytes = r.int64(QStringLiteral("compressedBytes"));
    s.usedPercent = r.number(QStringLiteral("usedPercent"));
    s.swapTotalBytes = r.int64(QStringLiteral("swapTotalBytes"));
    s.swapUsedBytes = r.int64(QStringLiteral("swapUsedBytes"));
    s.swapFileCount = r.int64(QStringLiteral("swapFileCount"));
    s.swapEncrypted = r.boolean(QStringLiteral("swapEncrypted"));
    s.pressureLevel = r.string(QStringLiteral("pressureLevel"));
    s.healthScore = r.int64(QStringLiteral("healthScore"));
    s.activeDiskPoolCount = r.int64(QStringLiteral("activeDiskPoolCount"));
    s.diskPoolVirtualBytes = r.int64(QStringLiteral("diskPoolVirtualBytes"));
    s.diskPoolActualDiskBytes = r.int64(QStringLiteral("diskPoolActualDiskBytes"));
    s.diskPoolNames = readStrings(r, QStringLiteral("diskPoolNames"));
    s.mountedSparseDiskCount = r.int64(QStringLiteral("mountedSparseDiskCount"));
    s.sparseDiskVirtualBytes = r.int64(QStringLiteral("sparseDiskVirtualBytes"));
    s.sparseDiskActualBytes = r.int64(QStringLiteral("sparseDiskActualBytes"));
    s.sparseDiskNames = readStrings(r, QStringLiteral("sparseDiskNames"));
    s.mountedRAMDiskCount = r.int64(QStringLiteral("mountedRAMDiskCount"));
    s.ramDiskTotalBytes = r.int64(QStringLiteral("ramDiskTotalBytes"));
    s.ramDiskNames = readStrings(r, QStringLiteral("ramDiskNames"));
    s.frozenAppCount = r.int64(QStringLiteral("frozenAppCount"));
    s.frozenPIDs = readInt32s(r, QStringLiteral("frozenPIDs"));
    s.reclaimedFromFrozenBytes = r.int64(QStringLiteral("reclaimedFromFrozenBytes"));
    s.offloadProgress = readNested<VanticOffloadLiveProgress>(r, QStringLiteral("offloadProgress"));
    return finish(r, std::move(s));
}

// ---- FendraLiveStatus -------------------------------------------------------------------

std::optional<double> FendraLiveStatus::headlineTempCelsius() const
{
    if (cpuTempCelsius) {
        return cpuTempCelsius;
    }
    if (socTempCelsius) {
        return socTempCelsius;
    }
    return gpuTempCelsius;
}

bool FendraLiveStatus::isFresh(const QDateTime& now, double maxAgeSeconds) const
{
    return plimTelemetryIsFresh(timestamp, senderPID, now, maxAgeSeconds);
}

QJsonObject FendraLiveStatus::toJson() const
{
    QJsonObject o;
    insertHeader(o, timestamp, senderPID);
    o.insert(QStringLiteral("cpuTotalPercent"), cpuTotalPercent);
    o.insert(QStringLiteral("gpuTotalPercent"), gpuTotalPercent);
    o.insert(QStringLiteral("memoryUsedPercent"), memoryUsedPercent);
    o.insert(QStringLiteral("swapUsedBytes"), swapUsedBytes);
    insertOptional(o, QStringLiteral("cpuTempCelsius"), cpuTempCelsius);
    insertOptional(o, QStringLiteral("gpuTempCelsius"), gpuTempCelsius);
    insertOptional(o, QStringLiteral("socTempCelsius"), socTempCelsius);
    insertOptional(o, QStringLiteral("fanMaxRPM"), fanMaxRPM);
    insertOptional(o, QStringLiteral("systemWatts"), systemWatts);
    o.insert(QStringLiteral("healthScore"), healthScore);
    o.insert(QStringLiteral("thermalState"), thermalState);
    insertOptional(o, QStringLiteral("nvmeHealthPercent"), nvmeHealthPercent);
    return o;
}

std::expected<FendraLiveStatus, QString> FendraLiveStatus::fromJson(const QJsonObject& object)
{
    PlimJsonReader r(object);
    FendraLiveStatus s;
    s.timestamp = r.date(QStringLiteral("timestamp"));
    s.senderPID = r.int32(QStringLiteral("senderPID"));
    s.cpuTotalPercent = r.number(QStringLiteral("cpuTotalPercent"));
    s.gpuTotalPercent = r.number(QStringLiteral("gpuTotalPercent"));
    s.memoryUsedPercent = r.number(QStringLiteral("memoryUsedPercent"));
    s.swapUsedBytes = r.int64(QStringLiteral("swapUsedBytes"));
    s.cpuTempCelsius = r.optNumber(QStringLiteral("cpuTempCelsius"));
    s.gpuTempCelsius = r.optNumber(QStringLiteral("gpuTempCelsius"));
    s.socTempCelsius = r.optNumber(QStringLiteral("socTempCelsius"));
    s.fanMaxRPM = r.optInt64(QStringLiteral("fanMaxRPM"));
    s.systemWatts = r.optNumber(QStringLiteral("systemWatts"));
    s.healthScore = r.int64(QStringLiteral("healthScore"));
    s.thermalState = r.string(QStringLiteral("thermalState"));
    s.nvmeHealthPercent = r.optInt64(QStringLiteral("nvmeHealthPercent"));
    return finish(r, std::move(s));
}

// ---- SornetLiveStatus -------------------------------------------------------------------

bool SornetLiveStatus::isFresh(const QDateTime& now, double maxAgeSeconds) const
{
    return plimTelemetryIsFresh(timestamp, senderPID, now, maxAgeSeconds);
}

QJsonObject SornetLiveStatus::toJson() const
{
    QJsonObject o;
    insertHeader(o, timestamp, senderPID);
    o.insert(QStringLiteral("totalProcessCount"), totalProcessCount);
    o.insert(QStringLiteral("unresponsiveCount"), unresponsiveCount);
    o.insert(QStringLiteral("problematicCount"), problematicCount);
    o.insert(QStringLiteral("unresponsiveAppNames"), toArray(unresponsiveAppNames));
    o.insert(QStringLiteral("memoryLeakCount"), memoryLeakCount);
    o.insert(QStringLiteral("autoFrozenPIDs"), toArray(autoFrozenPIDs));
    insertOptional(o, QStringLiteral("activeFocusProfileName"), activeFocusProfileName);
    o.insert(QStringLiteral("reclaimedFocusBytes"), reclaimedFocusBytes);
    o.insert(QStringLiteral("listeningPortCount"), listeningPortCount);
    return o;
}

std::expected<SornetLiveStatus, QString> SornetLiveStatus::fromJson(const QJsonObject& object)
{
    PlimJsonReader r(object);
    SornetLiveStatus s;
    s.timestamp = r.date(QStringLiteral("timestamp"));
    s.senderPID = r.int32(QStringLiteral("senderPID"));
    s.totalProcessCount = r.int64(QStringLiteral("totalProcessCount"));
    s.unresponsiveCount = r.int64(QStringLiteral("unresponsiveCount"));
    s.problematicCount = r.int64(QStringLiteral("problematicCount"));
    s.unresponsiveAppNames = readStrings(r, QStringLiteral("unresponsiveAppNames"));
    s.memoryLeakCount = r.int64(QStringLiteral("memoryLeakCount"));
    s.autoFrozenPIDs = readInt32s(r, QStringLiteral("autoFrozenPIDs"));
    s.activeFocusProfileName = r.optString(QStringLiteral("activeFocusProfileName"));
    s.reclaimedFocusBytes = r.int64(QStringLiteral("reclaimedFocusBytes"));
    s.listeningPortCount = r.int64(QStringLiteral("listeningPortCount"));
    return finish(r, std::move(s));
}

// ---- Gessin -----------------------------------------------------------------------------

GessinAudioAppItem::GessinAudioAppItem(QString id, QString bundleID, QString appName, bool isPlayingAudio,
                                       bool isMuted, double volume, float rmsLevel)
    : id(std::move(id))
    , bundleID(std::move(bundleID))
    , appName(std::move(appName))
    , isPlayingAudio(isPlayingAudio)
    , isMuted(isMuted)
    , volume(clampDouble(volume, 0, 2))
    , rmsLevel((std::isnan(rmsLevel) || rmsLevel < 0) ? 0.0f : rmsLevel)
{
}

QJsonObject GessinAudioAppItem::toJson() const
{
    return QJsonObject {
        { QStringLiteral("id"), id },
        { QStringLiteral("bundleID"), bundleID },
        { QStringLiteral("appName"), appName },
        { QStringLiteral("isPlayingAudio"), isPlayingAudio },
        { QStringLiteral("isMuted"), isMuted },
        { QStringLiteral("volume"), volume },
        { QStringLiteral("rmsLevel"), static_cast<double>(rmsLevel) },
    };
}

std::expected<GessinAudioAppItem, QString> GessinAudioAppItem::fromJson(const QJsonObject& object)
{
    PlimJsonReader r(object);
    GessinAudioAppItem item;
    item.id = r.string(QStringLiteral("id"));
    item.bundleID = r.string(QStringLiteral("bundleID"));
    item.appName = r.string(QStringLiteral("appName"));
    item.isPlayingAudio = r.boolean(QStringLiteral("isPlayingAudio"));
    item.isMuted = r.boolean(QStringLiteral("isMuted"));
    item.volume = r.number(QStringLiteral("volume"));
    item.rmsLevel = static_cast<float>(r.number(QStringLiteral("rmsLevel")));
    return finish(r, std::move(item));
}

GessinLiveStatus::GessinLiveStatus(QDateTime timestamp, std::int32_t senderPID, double masterVolume,
                                   QString outputDeviceName, QList<GessinAudioAppItem> channels)
    : timestamp(std::move(timestamp))
    , senderPID(senderPID)
    , masterVolume(clampDouble(masterVolume, 0, 1))
    , outputDeviceName(std::move(outputDeviceName))
    , channels(std::move(channels))
{
}

qint64 GessinLiveStatus::activePlayingCount() const
{
    return std::count_if(channels.cbegin(), channels.cend(),
                         [](const GessinAudioAppItem& item) { return item.isPlayingAudio && !item.isMuted; });
}

qint64 GessinLiveStatus::mutedCount() const
{
    return std::count_if(channels.cbegin(), channels.cend(), [](const GessinAudioAppItem& item) { return item.isMuted; });
}

bool GessinLiveStatus::isFresh(const QDateTime& now, double maxAgeSeconds) const
{
    return plimTelemetryIsFresh(timestamp, senderPID, now, maxAgeSeconds);
}

QJsonObject GessinLiveStatus::toJson() const
{
    QJsonObject o;
    insertHeader(o, timestamp, senderPID);
    o.insert(QStringLiteral("masterVolume"), masterVolume);
    o.insert(QStringLiteral("outputDeviceName"), outputDeviceName);
    QJsonArray list;
    for (const GessinAudioAppItem& item : channels) {
        list.append(item.toJson());
    }
    o.insert(QStringLiteral("channels"), list);
    return o;
}

std::expected<GessinLiveStatus, QString> GessinLiveStatus::fromJson(const QJsonObject& object)
{
    PlimJsonReader r(object);
    GessinLiveStatus s;
    s.timestamp = r.date(QStringLiteral("timestamp"));
    s.senderPID = r.int32(QStringLiteral("senderPID"));
    s.masterVolume = r.number(QStringLiteral("masterVolume"));
    s.outputDeviceName = r.string(QStringLiteral("outputDeviceName"));
    const QJsonArray list = r.array(QStringLiteral("channels"));
    for (const QJsonValue& value : list) {
        if (!r.ok()) {
            break;
        }
        if (!value.isObject()) {
            r.fail(QStringLiteral("channels holds a value that is not an object"));
            break;
        }
        auto item = GessinAudioAppItem::fromJson(value.toObject());
        if (!item) {
            r.fail(QStringLiteral("channels: %1").arg(item.error()));
            break;
        }
        s.channels << *item;
    }
    return finish(r, std::move(s));
}

// ---- LorvaneLiveStatus ------------------------------------------------------------------

LorvaneLiveStatus::LorvaneLiveStatus(QDateTime timestamp, std::int32_t senderPID, QString title, QString artist,
                                     QString album, QString qualityBadge, bool isPlaying, double elapsedSeconds,
                                     double durationSeconds, double volume)
    : timestamp(std::move(timestamp))
    , senderPID(senderPID)
    , title(std::move(title))
    , artist(std::move(artist))
    , album(std::move(album))
    , qualityBadge(std::move(qualityBadge))
    , isPlaying(isPlaying)
    , elapsedSeconds(nonNegative(elapsedSeconds))
    , durationSeconds(nonNegative(durationSeconds))
    , volume(clampDouble(volume, 0, 1))
{
}

double LorvaneLiveStatus::progress() const
{
    if (!(durationSeconds > 0)) {
        return 0;
    }
    return clampDouble(elapsedSeconds / durationSeconds, 0, 1);
}

bool LorvaneLiveStatus::isFresh(const QDateTime& now, double maxAgeSeconds) const
{
    return plimTelemetryIsFresh(timestamp, senderPID, now, maxAgeSeconds);
}

QJsonObject LorvaneLiveStatus::toJson() const
{
    QJsonObject o;
    insertHeader(o, timestamp, senderPID);
    o.insert(QStringLiteral("title"), title);
    o.insert(QStringLiteral("artist"), artist);
    o.insert(QStringLiteral("album"), album);
    o.insert(QStringLiteral("qualityBadge"), qualityBadge);
    o.insert(QStringLiteral("isPlaying"), isPlaying);
    o.insert(QStringLiteral("elapsedSeconds"), elapsedSeconds);
    o.insert(QStringLiteral("durationSeconds"), durationSeconds);
    o.insert(QStringLiteral("volume"), volume);
    return o;
}

std::expected<LorvaneLiveStatus, QString> LorvaneLiveStatus::fromJson(const QJsonObject& object)
{
    PlimJsonReader r(object);
    LorvaneLiveStatus s;
    s.timestamp = r.date(QStringLiteral("timestamp"));
    s.senderPID = r.int32(QStringLiteral("senderPID"));
    s.title = r.string(QStringLiteral("title"));
    s.artist = r.string(QStringLiteral("artist"));
    s.album = r.string(QStringLiteral("album"));
    s.qualityBadge = r.string(QStringLiteral("qualityBadge"));
    s.isPlaying = r.boolean(QStringLiteral("isPlaying"));
    s.elapsedSeconds = r.number(QStringLiteral("elapsedSeconds"));
    s.durationSeconds = r.number(QStringLiteral("durationSeconds"));
    s.volume = r.number(QStringLiteral("volume"));
    return finish(r, std::move(s));
}

// ---- ZindelLiveStatus -------------------------------------------------------------------

namespace {

qint64 atLeast(qint64 value, qint64 minimum)
{
    return std::max(value, minimum);
}

} // namespace

ZindelLiveStatus::ZindelLiveStatus(QDateTime timestamp, std::int32_t senderPID, bool isRunning, bool isBreak,
                                   QString sessionModeRaw, qint64 remainingSeconds, qint64 totalSeconds,
                                   QString currentIntention, std::optional<QString> activeTaskID,
                                   std::optional<QString> activeTaskTitle, std::optional<QString> activeProjectName,
                                   bool isShieldActive, qint64 lockedAppsCount, qint64 blockedDomainsCount,
                                   bool isStrictMode, bool isAmbientPlaying, qint64 focusScorePercent,
                                   qint64 completedSessionsToday, qint64 currentStreakDays,
                                   double todayProductiveSeconds, bool isDockedInsideKestrin)
    : timestamp(std::move(timestamp))
    , senderPID(senderPID)
    , isRunning(isRunning)
    , isBreak(isBreak)
    , sessionModeRaw(std::move(sessionModeRaw))
    , remainingSeconds(atLeast(remainingSeconds, 0))
    , totalSeconds(atLeast(totalSeconds, 1))
    , currentIntention(std::move(currentIntention))
    , activeTaskID(std::move(activeTaskID))
    , activeTaskTitle(std::move(activeTaskTitle))
    , activeProjectName(std::move(activeProjectName))
    , isShieldActive(isShieldActive)
    , lockedAppsCount(atLeast(lockedAppsCount, 0))
    , blockedDomainsCount(atLeast(blockedDomainsCount, 0))
    , isStrictMode(isStrictMode)
    , isAmbientPlaying(isAmbientPlaying)
    , focusScorePercent(std::clamp<qint64>(focusScorePercent, 0, 100))
    , completedSessionsToday(atLeast(completedSessionsToday, 0))
    , currentStreakDays(atLeast(currentStreakDays, 0))
    , todayProductiveSeconds(nonNegative(todayProductiveSeconds))
    , isDockedInsideKestrin(isDockedInsideKestrin)
{
}

double ZindelLiveStatus::progress() const
{
    const double total = static_cast<double>(std::max<qint64>(totalSeconds, 1));
    return clampDouble(1.0 - static_cast<double>(remainingSeconds) / total, 0, 1);
}

bool ZindelLiveStatus::isFresh(const QDateTime& now, double maxAgeSeconds) const
{
    return plimTelemetryIsFresh(timestamp, senderPID, now, maxAgeSeconds);
}

QJsonObject ZindelLiveStatus::toJson() const
{
    QJsonObject o;
    insertHeader(o, timestamp, senderPID);
    o.insert(QStringLiteral("isRunning"), isRunning);
    o.insert(QStringLiteral("isBreak"), isBreak);
    o.insert(QStringLiteral("sessionModeRaw"), sessionModeRaw);
    o.insert(QStringLiteral("remainingSeconds"), remainingSeconds);
    o.insert(QStringLiteral("totalSeconds"), totalSeconds);
    o.insert(QStringLiteral("currentIntention"), currentIntention);
    insertOptional(o, QStringLiteral("activeTaskID"), activeTaskID);
    insertOptional(o, QStringLiteral("activeTaskTitle"), activeTaskTitle);
    insertOptional(o, QStringLiteral("activeProjectName"), activeProjectName);
    o.insert(QStringLiteral("isShieldActive"), isShieldActive);
    o.insert(QStringLiteral("lockedAppsCount"), lockedAppsCount);
    o.insert(QStringLiteral("blockedDomainsCount"), blockedDomainsCount);
    o.insert(QStringLiteral("isStrictMode"), isStrictMode);
    o.insert(QStringLiteral("isAmbientPlaying"), isAmbientPlaying);
    o.insert(QStringLiteral("focusScorePercent"), focusScorePercent);
    o.insert(QStringLiteral("completedSessionsToday"), completedSessionsToday);
    o.insert(QStringLiteral("currentStreakDays"), currentStreakDays);
    o.insert(QStringLiteral("todayProductiveSeconds"), todayProductiveSeconds);
    o.insert(QStringLiteral("isDockedInsideKestrin"), isDockedInsideKestrin);
    return o;
}

std::expected<ZindelLiveStatus, QString> ZindelLiveStatus::fromJson(const QJsonObject& object)
{
    PlimJsonReader r(object);
    ZindelLiveStatus s;
    s.timestamp = r.date(QStringLiteral("timestamp"));
    s.senderPID = r.int32(QStringLiteral("senderPID"));
    // Every other key is optional: missing or null keeps the default, a present value is
    // normalised, a value of the wrong kind fails the record.
    if (auto v = r.optBoolean(QStringLiteral("isRunning"))) s.isRunning = *v;
    if (auto v = r.optBoolean(QStringLiteral("isBreak"))) s.isBreak = *v;
    if (auto v = r.optString(QStringLiteral("sessionModeRaw"))) s.sessionModeRaw = *v;
    if (auto v = r.optInt64(QStringLiteral("remainingSeconds"))) s.remainingSeconds = atLeast(*v, 0);
    if (auto v = r.optInt64(QStringLiteral("totalSeconds"))) s.totalSeconds = atLeast(*v, 1);
    if (auto v = r.optString(QStringLiteral("currentIntention"))) s.currentIntention = *v;
    s.activeTaskID = r.optString(QStringLiteral("activeTaskID"));
    s.activeTaskTitle = r.optString(QStringLiteral("activeTaskTitle"));
    s.activeProjectName = r.optString(QStringLiteral("activeProjectName"));
    if (auto v = r.optBoolean(QStringLiteral("isShieldActive"))) s.isShieldActive = *v;
    if (auto v = r.optInt64(QStringLiteral("lockedAppsCount"))) s.lockedAppsCount = atLeast(*v, 0);
    if (auto v = r.optInt64(QStringLiteral("blockedDomainsCount"))) s.blockedDomainsCount = atLeast(*v, 0);
    if (auto v = r.optBoolean(QStringLiteral("isStrictMode"))) s.isStrictMode = *v;
    if (auto v = r.optBoolean(QStringLiteral("isAmbientPlaying"))) s.isAmbientPlaying = *v;
    if (auto v = r.optInt64(QStringLiteral("focusScorePercent"))) s.focusScorePercent = std::clamp<qint64>(*v, 0, 100);
    if (auto v = r.optInt64(QStringLiteral("completedSessionsToday"))) s.completedSessionsToday = atLeast(*v, 0);
    if (auto v = r.optInt64(QStringLiteral("currentStreakDays"))) s.currentStreakDays = atLeast(*v, 0);
    if (auto v = r.optNumber(QStringLiteral("todayProductiveSeconds"))) s.todayProductiveSeconds = nonNegative(*v);
    if (auto v = r.optBoolean(QStringLiteral("isDockedInsideKestrin"))) s.isDockedInsideKestrin = *v;
    return finish(r, std::move(s));
}

// ---- PlimScreenRect ---------------------------------------------------------------------

PlimScreenRect::PlimScreenRect(double x, double y, double width, double height)
    : x(x)
    , y(y)
    , width(nonNegative(width))
    , height(nonNegative(height))
{
}

PlimScreenRect PlimScreenRect::fromRect(const QRectF& rect)
{
    return PlimScreenRect(rect.x(), rect.y(), rect.width(), rect.height());
}

QJsonObject PlimScreenRect::toJson() const
{
    return QJsonObject {
        { QStringLiteral("x"), x },
        { QStringLiteral("y"), y },
        { QStringLiteral("width"), width },
        { QStringLiteral("height"), height },
    };
}

std::expected<PlimScreenRect, QString> PlimScreenRect::fromJson(const QJsonObject& object)
{
    PlimJsonReader r(object);
    PlimScreenRect rect;
    rect.x = r.number(QStringLiteral("x"));
    rect.y = r.number(QStringLiteral("y"));
    rect.width = r.number(QStringLiteral("width"));
    rect.height = r.number(QStringLiteral("height"));
    return finish(r, std::move(rect));
}

// ---- KestrinLiveStatus ------------------------------------------------------------------

KestrinLiveStatus::KestrinLiveStatus(QDateTime timestamp, std::int32_t senderPID, qint64 openTodayCount,
                                     qint64 completedTodayCount, qint64 overdueCount, qint64 inProgressCount,
                                     qint64 plannedMinutesToday, qint64 dailyCapacityMinutes,
                                     std::optional<QString> nextBestTaskID, std::optional<QString> nextBestTaskTitle,
                                     qint64 nextBestTaskMinutes, std::optional<PlimScreenRect> miniPanelFrame,
                                     std::optional<PlimScreenRect> studioWindowFrame, bool isFocusDockedInside)
    : timestamp(std::move(timestamp))
    , senderPID(senderPID)
    , openTodayCount(atLeast(openTodayCount, 0))
    , completedTodayCount(atLeast(completedTodayCount, 0))
    , overdueCount(atLeast(overdueCount, 0))
    , inProgressCount(atLeast(inProgressCount, 0))
    , plannedMinutesToday(atLeast(plannedMinutesToday, 0))
    , dailyCapacityMinutes(atLeast(dailyCapacityMinutes, 30))
    , nextBestTaskID(std::move(nextBestTaskID))
    , nextBestTaskTitle(std::move(nextBestTaskTitle))
    , nextBestTaskMinutes(atLeast(nextBestTaskMinutes, 5))
    , miniPanelFrame(std::move(miniPanelFrame))
    , studioWindowFrame(std::move(studioWindowFrame))
    , isFocusDockedInside(isFocusDockedInside)
{
}

bool KestrinLiveStatus::isFresh(const QDateTime& now, double maxAgeSeconds) const
{
    return plimTelemetryIsFresh(timestamp, senderPID, now, maxAgeSeconds);
}

QJsonObject KestrinLiveStatus::toJson() const
{
    QJsonObject o;
    insertHeader(o, timestamp, senderPID);
    o.insert(QStringLiteral("openTodayCount"), openTodayCount);
    o.insert(QStringLiteral("completedTodayCount"), completedTodayCount);
    o.insert(QStringLiteral("overdueCount"), overdueCount);
    o.insert(QStringLiteral("inProgressCount"), inProgressCount);
    o.insert(QStringLiteral("plannedMinutesToday"), plannedMinutesToday);
    o.insert(QStringLiteral("dailyCapacityMinutes"), dailyCapacityMinutes);
    insertOptional(o, QStringLiteral("nextBestTaskID"), nextBestTaskID);
    insertOptional(o, QStringLiteral("nextBestTaskTitle"), nextBestTaskTitle);
    o.insert(QStringLiteral("nextBestTaskMinutes"), nextBestTaskMinutes);
    insertOptional(o, QStringLiteral("miniPanelFrame"), miniPanelFrame);
    insertOptional(o, QStringLiteral("studioWindowFrame"), studioWindowFrame);
    o.insert(QStringLiteral("isFocusDockedInside"), isFocusDockedInside);
    return o;
}

std::expected<KestrinLiveStatus, QString> KestrinLiveStatus::fromJson(const QJsonObject& object)
{
    PlimJsonReader r(object);
    KestrinLiveStatus s;
    s.timestamp = r.date(QStringLiteral("timestamp"));
    s.senderPID = r.int32(QStringLiteral("senderPID"));
    if (auto v = r.optInt64(QStringLiteral("openTodayCount"))) s.openTodayCount = atLeast(*v, 0);
    if (auto v = r.optInt64(QStringLiteral("completedTodayCount"))) s.completedTodayCount = atLeast(*v, 0);
    if (auto v = r.optInt64(QStringLiteral("overdueCount"))) s.overdueCount = atLeast(*v, 0);
    if (auto v = r.optInt64(QStringLiteral("inProgressCount"))) s.inProgressCount = atLeast(*v, 0);
    if (auto v = r.optInt64(QStringLiteral("plannedMinutesToday"))) s.plannedMinutesToday = atLeast(*v, 0);
    if (auto v = r.optInt64(QStringLiteral("dailyCapacityMinutes"))) s.dailyCapacityMinutes = atLeast(*v, 30);
    s.nextBestTaskID = r.optString(QStringLiteral("nextBestTaskID"));
    s.nextBestTaskTitle = r.optString(QStringLiteral("nextBestTaskTitle"));
    if (auto v = r.optInt64(QStringLiteral("nextBestTaskMinutes"))) s.nextBestTaskMinutes = atLeast(*v, 5);
    s.miniPanelFrame = readNested<PlimScreenRect>(r, QStringLiteral("miniPanelFrame"));
    s.studioWindowFrame = readNested<PlimScreenRect>(r, QStringLiteral("studioWindowFrame"));
    if (auto v = r.optBoolean(QStringLiteral("isFocusDockedInside"))) s.isFocusDockedInside = *v;
    return finish(r, std::move(s));
}
