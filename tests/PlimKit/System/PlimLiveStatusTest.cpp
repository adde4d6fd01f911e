// Live-status records and live activity tiles: normalisation, derived values, JSON form.
#include "PlimDate.h"
#include "PlimLiveActivityTile.h"
#include "PlimLiveStatus.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <unistd.h>

namespace {

const char* kStamp = "2024-05-01T06:00:00Z";

QDateTime stamp()
{
    return *PlimDate::fromIso8601(QString::fromLatin1(kStamp));
}

QByteArray json(const char* body)
{
    return QByteArray("{\"timestamp\":\"") + kStamp + "\",\"senderPID\":4242" + (body[0] ? "," : "") + body + "}";
}

template <typename Record>
std::expected<Record, QString> decode(const QByteArray& bytes)
{
    return plimDecodeLiveRecord<Record>(bytes);
}

const double notANumber = std::numeric_limits<double>::quiet_NaN();

PlimLiveActivityTile tile(std::optional<double> progress, std::optional<QString> symbol = std::nullopt,
                          std::optional<QString> secondary = std::nullopt)
{
    return PlimLiveActivityTile(PlimSuiteApp::tavrel, stamp(), 4242, QStringLiteral("Reading"), QStringLiteral("Okuma"),
                                QStringLiteral("12 items"), std::move(secondary), progress, std::move(symbol),
                                PlimLiveActivityTile::Tone::active, 40);
}

} // namespace

TEST(PlimLiveStatusTest, FocusTimerToleratesMissingKeys)
{
    const auto minimal = decode<ZindelLiveStatus>(json(""));
    ASSERT_TRUE(minimal) << qPrintable(minimal.error());
    EXPECT_FALSE(minimal->isRunning);
    EXPECT_FALSE(minimal->isBreak);
    EXPECT_EQ(minimal->sessionModeRaw, QStringLiteral("pomodoro25"));
    EXPECT_EQ(minimal->remainingSeconds, 1500);
    EXPECT_EQ(minimal->totalSeconds, 1500);
    EXPECT_TRUE(minimal->currentIntention.isEmpty());
    EXPECT_FALSE(minimal->activeTaskID);
    EXPECT_EQ(minimal->lockedAppsCount, 0);
    EXPECT_EQ(minimal->focusScorePercent, 0);
    EXPECT_EQ(minimal->todayProductiveSeconds, 0);
    EXPECT_FALSE(minimal->isDockedInsideKestrin);
    EXPECT_EQ(minimal->progress(), 0);

    const auto clamped = decode<ZindelLiveStatus>(json(R"("remainingSeconds":-5,"totalSeconds":0,"focusScorePercent":250,"isRunning":null,"sessionModeRaw":"")"));
    ASSERT_TRUE(clamped);
    EXPECT_EQ(clamped->remainingSeconds, 0);
    EXPECT_EQ(clamped->totalSeconds, 1);
    EXPECT_EQ(clamped->focusScorePercent, 100);
    EXPECT_FALSE(clamped->isRunning);
    EXPECT_TRUE(clamped->sessionModeRaw.isEmpty());
    EXPECT_EQ(clamped->progress(), 1);

    EXPECT_FALSE(decode<ZindelLiveStatus>(json(R"("isRunning":"yes")")));
    EXPECT_FALSE(decode<ZindelLiveStatus>(QByteArray(R"({"senderPID":1})")));
    EXPECT_FALSE(decode<ZindelLiveStatus>(QByteArray(R"({"timestamp":"2024-05-01T06:00:00Z"})")));
}

TEST(PlimLiveStatusTest, TaskManagerToleratesMissingKeysButNotBrokenFrames)
{
    const auto minimal = decode<KestrinLiveStatus>(json(""));
    ASSERT_TRUE(minimal);
    EXPECT_EQ(minimal->openTodayCount, 0);
    EXPECT_EQ(minimal->dailyCapacityMinutes, 360);
    EXPECT_EQ(minimal->nextBestTaskMinutes, 25);
    EXPECT_FALSE(minimal->miniPanelFrame);
    EXPECT_FALSE(minimal->studioWindowFrame);
    EXPECT_FALSE(minimal->isFocusDockedInside);

    const auto raised = decode<KestrinLiveStatus>(
        json(R"("dailyCapacityMinutes":10,"nextBestTaskMinutes":2,"overdueCount":-3,"miniPanelFrame":{"x":1,"y":2,"width":-3,"height":4})"));
    ASSERT_TRUE(raised);
    EXPECT_EQ(raised->dailyCapacityMinutes, 30);
    EXPECT_EQ(raised->nextBestTaskMinutes, 5);
    EXPECT_EQ(raised->overdueCount, 0);
    // A decoded frame is taken as it is.
    EXPECT_EQ(raised->miniPanelFrame->width, -3);

    EXPECT_FALSE(decode<KestrinLiveStatus>(json(R"("miniPanelFrame":{"x":1,"y":2,"width":3})")));
    EXPECT_FALSE(decode<KestrinLiveStatus>(json(R"("studioWindowFrame":"0,0,10,10")")));
}

TEST(PlimLiveStatusTest, ConstructorsNormaliseAndDecodingDoesNot)
{
    const VanticOffloadLiveProgress built(stamp(), true, false, 0, 0, 1.5, {}, {}, {}, {}, 0, 0, {}, QStringLiteral("warning"));
    EXPECT_EQ(built.totalSteps, 1);
    EXPECT_EQ(built.fractionCompleted, 1);
    EXPECT_EQ(VanticOffloadLiveProgress(stamp(), true, false, 0, 5, notANumber, {}, {}, {}, {}, 0, 0, {}, {}).fractionCompleted, 0);
    const auto decoded = VanticOffloadLiveProgress::fromJson(QJsonObject {
        { "timestamp", kStamp }, { "isRunning", true }, { "isCompletedSummary", false }, { "stepIndex", 0 }, { "totalSteps", 0 },
        { "fractionCompleted", 1.5 }, { "phaseTitleEN", "" }, { "phaseTitleTR", "" }, { "detailEN", "" }, { "detailTR", "" },
        { "allocatedBytes", 0 }, { "targetBytes", 0 }, { "frozenAppNames", QJsonArray() }, { "livePressure", "critical" } });
    ASSERT_TRUE(decoded) << qPrintable(decoded.error());
    EXPECT_EQ(decoded->totalSteps, 0);
    EXPECT_EQ(decoded->fractionCompleted, 1.5);

    EXPECT_EQ(GessinLiveStatus(stamp(), 1, 1.4, {}, {}).masterVolume, 1);
    EXPECT_EQ(GessinAudioAppItem({}, {}, {}, true, false, 3, 0.5f).volume, 2);
    EXPECT_EQ(GessinAudioAppItem({}, {}, {}, true, false, -1, -0.5f).volume, 0);
    EXPECT_EQ(GessinAudioAppItem({}, {}, {}, true, false, 1, std::nanf("")).rmsLevel, 0);

    const LorvaneLiveStatus noDuration(stamp(), 1, {}, {}, {}, {}, true, 10, 0, 0.5);
    EXPECT_EQ(noDuration.progress(), 0);
    const LorvaneLiveStatus overrun(stamp(), 1, {}, {}, {}, {}, true, 30, 20, 7);
    EXPECT_EQ(overrun.progress(), 1);
    EXPECT_EQ(overrun.volume, 1);
    EXPECT_EQ(LorvaneLiveStatus(stamp(), 1, {}, {}, {}, {}, true, -4, notANumber, 0).elapsedSeconds, 0);

    EXPECT_EQ(PlimScreenRect(5, 6, -1, notANumber), PlimScreenRect(5, 6, 0, 0));
    EXPECT_EQ(PlimScreenRect::fromRect(QRectF(10, 20, -30, 40)), PlimScreenRect(10, 20, 0, 40));
    EXPECT_EQ(PlimScreenRect(1, 2, 3, 4).toRect(), QRectF(1, 2, 3, 4));
}

TEST(PlimLiveStatusTest, DerivedValues)
{
    FendraLiveStatus fendra;
    fendra.gpuTempCelsius = 61.5;
    EXPECT_EQ(fendra.headlineTempCelsius(), 61.5);
    fendra.socTempCelsius = 55;
    EXPECT_EQ(fendra.headlineTempCelsius(), 55);
    fendra.cpuTempCelsius = 70;
    EXPECT_EQ(fendra.headlineTempCelsius(), 70);
    EXPECT_FALSE(FendraLiveStatus().headlineTempCelsius());

    GessinLiveStatus gessin(stamp(), 1, 0.5, QStringLiteral("Speakers"),
                            { GessinAudioAppItem("a", "x", "A", true, false, 1, 0), GessinAudioAppItem("b", "y", "B", true, true, 1, 0),
                              GessinAudioAppItem("c", "z", "C", false, true, 1, 0), GessinAudioAppItem("d", "w", "D", false, false, 1, 0) });
    EXPECT_EQ(gessin.activePlayingCount(), 1);
    EXPECT_EQ(gessin.mutedCount(), 2);

    VanticLiveStatus vantic;
    EXPECT_FALSE(vantic.hasVirtualDiskExpansion());
    vantic.mountedRAMDiskCount = 1;
    EXPECT_TRUE(vantic.hasVirtualDiskExpansion());
    vantic.diskPoolVirtualBytes = 8'000'000'000;
    vantic.sparseDiskVirtualBytes = 2'000'000'000;
    vantic.diskPoolActualDiskBytes = std::numeric_limits<qint64>::max();
    vantic.sparseDiskActualBytes = 5;
    EXPECT_EQ(vantic.totalVirtualPoolCapacityBytes(), 10'000'000'000);
    EXPECT_EQ(vantic.totalVirtualDiskActualBytes(), std::numeric_limits<qint64>::max()); // saturates
}

TEST(PlimLiveStatusTest, StatusRecordsRoundTripAndFailStrictly)
{
    VanticLiveStatus vantic;
    vantic.timestamp = stamp();
    vantic.senderPID = 99;
    vantic.physicalTotalBytes = 17'179'869'184;
    vantic.pressureLevel = QStringLiteral("warning");
    vantic.diskPoolNames = { QStringLiteral("Pool A") };
    vantic.frozenPIDs = { 501, 502 };
    vantic.healthScore = 87;
    const auto bytes = plimEncodeLiveRecord(vantic);
    ASSERT_TRUE(bytes);
    EXPECT_FALSE(QJsonDocument::fromJson(*bytes).object().contains("offloadProgress"));
    const auto back = decode<VanticLiveStatus>(*bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, vantic);

    QJsonObject withoutHealth = QJsonDocument::fromJson(*bytes).object();
    withoutHealth.remove("healthScore");
    EXPECT_FALSE(VanticLiveStatus::fromJson(withoutHealth));
    QJsonObject badPID = QJsonDocument::fromJson(*bytes).object();
    badPID.insert("frozenPIDs", QJsonArray { 1, "2" });
    EXPECT_FALSE(VanticLiveStatus::fromJson(badPID));

    SornetLiveStatus sornet;
    sornet.timestamp = stamp();
    sornet.senderPID = 7;
    sornet.activeFocusProfileName = QStringLiteral("Deep work");
    sornet.autoFrozenPIDs = { 12 };
    EXPECT_EQ(decode<SornetLiveStatus>(*plimEncodeLiveRecord(sornet)), sornet);

    FendraLiveStatus fendra;
    fendra.timestamp = stamp();
    fendra.fanMaxRPM = 1800;
    fendra.thermalState = QStringLiteral("nominal");
    const QJsonObject fendraJson = fendra.toJson();
    EXPECT_FALSE(fendraJson.contains("cpuTempCelsius"));
    EXPECT_EQ(FendraLiveStatus::fromJson(fendraJson), fendra);

    // A date with fractional seconds, or a non-finite number, does not pass.
    EXPECT_FALSE(decode<LorvaneLiveStatus>(QByteArray(R"({"timestamp":"2024-05-01T06:00:00.5Z","senderPID":1,"title":"","artist":"","album":"","qualityBadge":"","isPlaying":true,"elapsedSeconds":0,"durationSeconds":0,"volume":0})")));
    fendra.cpuTotalPercent = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(plimEncodeLiveRecord(fendra));
}

TEST(PlimLiveStatusTest, TileBuildingRules)
{
    EXPECT_EQ(tile(1.7).progress, 1.0);
    EXPECT_EQ(tile(-0.2).progress, 0.0);
    EXPECT_EQ(tile(notANumber).progress, 0.0);
    EXPECT_EQ(tile(std::nullopt).progress, std::nullopt);
    EXPECT_EQ(tile(0.5).symbolName, QStringLiteral("book.pages.fill"));
    EXPECT_EQ(tile(0.5, QStringLiteral("speaker.wave.2.fill")).symbolName, QStringLiteral("speaker.wave.2.fill"));
    EXPECT_EQ(tile(0.5).id(), QStringLiteral("Tavrel"));
}

TEST(PlimLiveStatusTest, TileJsonForm)
{
    const QJsonObject object = tile(std::nullopt).toJson();
    EXPECT_FALSE(object.contains("secondaryMetric"));
    EXPECT_FALSE(object.contains("progress"));
    EXPECT_EQ(object.value("app").toString(), QStringLiteral("Tavrel"));
    EXPECT_EQ(object.value("tone").toString(), QStringLiteral("active"));
    EXPECT_EQ(object.value("priority").toInteger(), 40);
    EXPECT_EQ(PlimLiveActivityTile::fromJson(object), tile(std::nullopt));

    const auto full = tile(0.25, std::nullopt, QStringLiteral("3 unread"));
    EXPECT_EQ(PlimLiveActivityTile::fromJson(full.toJson()), full);

    QJsonObject raw = object;
    raw.insert("progress", 5);
    const auto unclamped = PlimLiveActivityTile::fromJson(raw);
    ASSERT_TRUE(unclamped);
    EXPECT_EQ(unclamped->progress, 5.0);

    for (const auto& [key, value] : { std::pair { "app", QJsonValue("Nobody") }, std::pair { "app", QJsonValue("tavrel") },
                                      std::pair { "tone", QJsonValue("loud") }, std::pair { "symbolName", QJsonValue() },
                                      std::pair { "priority", QJsonValue(1.5) } }) {
        QJsonObject broken = object;
        if (value.isNull()) {
            broken.remove(QLatin1String(key));
        } else {
            broken.insert(QLatin1String(key), value);
        }
        EXPECT_FALSE(PlimLiveActivityTile::fromJson(broken)) << key;
    }
    EXPECT_EQ(PlimLiveActivityTile::toneFromString(QStringLiteral("danger")), PlimLiveActivityTile::Tone::danger);
    EXPECT_FALSE(PlimLiveActivityTile::toneFromString(QStringLiteral("Danger")));
}

TEST(PlimLiveStatusTest, FreshnessIsInclusiveInBothDirectionsAndNeedsALiveSender)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const std::int32_t me = static_cast<std::int32_t>(::getpid());
    EXPECT_TRUE(plimTelemetryIsFresh(now.addSecs(-10), me, now, 10));
    EXPECT_TRUE(plimTelemetryIsFresh(now.addSecs(10), me, now, 10));
    EXPECT_FALSE(plimTelemetryIsFresh(now.addSecs(-10), me, now.addMSecs(1), 10));
    EXPECT_FALSE(plimTelemetryIsFresh(now.addSecs(10).addMSecs(1), me, now, 10));
    EXPECT_FALSE(plimTelemetryIsFresh(now, me, now, notANumber));
    EXPECT_FALSE(plimTelemetryIsFresh(now, 0, now, 10));
    EXPECT_FALSE(plimTelemetryIsFresh(now, -5, now, 10));
    EXPECT_FALSE(plimTelemetryIsFresh(QDateTime(), me, now, 10));

    auto t = tile(0.5);
    t.timestamp = now;
    t.senderPID = me;
    EXPECT_TRUE(t.isFresh(now, 1));
    ZindelLiveStatus zindel;
    zindel.timestamp = now;
    zindel.senderPID = me;
    EXPECT_TRUE(zindel.isFresh(now.addSecs(3), 3));
    EXPECT_FALSE(zindel.isFresh(now.addSecs(4), 3));
}
