#pragma once

#include <QHash>
#include <QHashFunctions>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

// How a suite command is delivered (see PlimSuiteCommandBus::execute).
enum class PlimSuiteCommandExecutionStyle : unsigned char {
    // Carried out without any window: by the target's command-line tool when a route
    // exists, otherwise by a running instance reading its command file.
    headlessFeature,
    // Delivered through the command file; the sender never brings the target to the front.
    overlayOrMiniUI,
    // Like overlayOrMiniUI; the sender may also bring the target to the front.
    openUI,
};

QString toString(PlimSuiteCommandExecutionStyle style);
// Exactly "headlessFeature", "overlayOrMiniUI" or "openUI".
std::optional<PlimSuiteCommandExecutionStyle> executionStyleFromString(const QString& rawValue);

// Every command kind with its execution style, in the fixed order of allCases(). Grouped
// by application: memory tool (0-6), process killer (7-14), system monitor (15-18),
// further suite tools (19-31), the reading application (32), further tools (33-35), music
// player (36-39), launcher (40), audio mixer (41-43), assistant (44-46), further tools
// (47-120), focus timer (121-131), task manager (132-138).
#define PLIM_SUITE_COMMAND_KINDS(X) \
    X(vanticSmartOffload, headlessFeature) \
    X(vanticBalancedOffload, headlessFeature) \
    X(vanticThawAll, headlessFeature) \
    X(vanticFreezePID, headlessFeature) \
    X(vanticOpenDiskLab, openUI) \
    X(vanticOpenAppFreezer, openUI) \
    X(vanticToggleHUD, overlayOrMiniUI) \
    X(sornetAllFrozen, headlessFeature) \
    X(sornetOpenCrosshair, overlayOrMiniUI) \
    X(sornetToggleQuickHUD, overlayOrMiniUI) \
    X(sornetProcessTree, headlessFeature) \
    X(sornetInspectPID, openUI) \
    X(sornetOpenAnalytics24h, openUI) \
    X(sornetOpenStartup, openUI) \
    X(sornetOpenPorts, openUI) \
    X(fendraToggleHUD, overlayOrMiniUI) \
    X(fendraOpenMemoryDisk, openUI) \
    X(fendraOpenThermalsPower, openUI) \
    X(fendraStartThermalBenchmark, openUI) \
    X(corvelCleanCaches, headlessFeature) \
    X(corvelOpenDiskMap, openUI) \
    X(daskinReconnect, headlessFeature) \
    X(ebrillCaptureScreen, overlayOrMiniUI) \
    X(faylinReindex, headlessFeature) \
    X(gorvathLockVault, headlessFeature) \
    X(hennetToggleAwake, headlessFeature) \
    X(irvaneOpenSnippets, overlayOrMiniUI) \
    X(josselClearHistory, headlessFeature) \
    X(karnowOpenLibrary, openUI) \
    X(lembraOpenToday, openUI) \
    X(quillanSearch, headlessFeature) \
    X(quillanReindex, headlessFeature) \
    X(tavrelSaveURL, headlessFeature) \
    X(morvikOpenCompose, openUI) \
    X(nastraToggleQuake, overlayOrMiniUI) \
    X(obreyOpenSync, openUI) \
    X(lorvaneTogglePlayPause, headlessFeature) \
    X(lorvaneNextTrack, headlessFeature) \
    X(lorvanePreviousTrack, headlessFeature) \
    X(lorvaneSetVolume, headlessFeature) \
    X(harrowOpenLauncher, openUI) \
    X(gessinToggleAppMute, headlessFeature) \
    X(gessinMuteAllActive, headlessFeature) \
    X(gessinUnmuteAll, headlessFeature) \
    X(halvexAskPrompt, headlessFeature) \
    X(halvexIndexFolder, headlessFeature) \
    X(halvexToggleQuickBar, overlayOrMiniUI) \
    X(pardunListVolumes, headlessFeature) \
    X(pardunEjectAll, headlessFeature) \
    X(pardunOpenDiskUtility, openUI) \
    X(pardunVerifyDisk, headlessFeature) \
    X(pardunOpenHistory, openUI) \
    X(moskarStatus, headlessFeature) \
    X(moskarStartAll, headlessFeature) \
    X(moskarStopAll, headlessFeature) \
    X(moskarPrune, headlessFeature) \
    X(moskarOpenDashboard, openUI) \
    X(moskarRestartAll, headlessFeature) \
    X(restalToggleLowPower, headlessFeature) \
    X(restalOpenBatteryHealth, openUI) \
    X(restalOpenChargeLimit, openUI) \
    X(restalCalibrate, headlessFeature) \
    X(sabrelRenewLease, headlessFeature) \
    X(sabrelOpenDiagnostics, openUI) \
    X(sabrelToggleWifi, headlessFeature) \
    X(sabrelOpenSpeedTest, openUI) \
    X(tolvernToggleNightShift, headlessFeature) \
    X(tolvernNextLayout, headlessFeature) \
    X(tolvernOpenArrangement, openUI) \
    X(tolvernOpenColorProfiles, openUI) \
    X(tolvernToggleMirroring, headlessFeature) \
    X(ulvaneSetMode, headlessFeature) \
    X(ulvaneImportTheme, headlessFeature) \
    X(ulvaneOpenEditor, openUI) \
    X(ulvaneOpenGallery, openUI) \
    X(verrinParkFolder, headlessFeature) \
    X(verrinSecureFolder, headlessFeature) \
    X(verrinOpenArchive, openUI) \
    X(verrinVerifyArchive, headlessFeature) \
    X(verrinOpenRestore, openUI) \
    X(wexleyClearCookies, headlessFeature) \
    X(wexleyOpenBookmarks, openUI) \
    X(wexleyOpenHistory, openUI) \
    X(wexleyOpenDownloads, openUI) \
    X(wexleyFlushDNS, headlessFeature) \
    X(yarrowToggleMute, headlessFeature) \
    X(yarrowStartRecording, headlessFeature) \
    X(yarrowOpenRecordings, openUI) \
    X(yarrowOpenTranscripts, openUI) \
    X(zorvinToggleTurbo, headlessFeature) \
    X(zorvinResetCounters, headlessFeature) \
    X(zorvinOpenCoreMap, openUI) \
    X(zorvinOpenProfiles, openUI) \
    X(zorvinToggleOverlay, overlayOrMiniUI) \
    X(adlenTranslateClipboard, headlessFeature) \
    X(adlenOpenPhrasebook, openUI) \
    X(adlenOpenConversation, openUI) \
    X(adlenClearHistory, headlessFeature) \
    X(belvarSnapshot, headlessFeature) \
    X(belvarOpenQueue, openUI) \
    X(belvarPauseAll, headlessFeature) \
    X(belvarResumeAll, headlessFeature) \
    X(cressaStartBreak, headlessFeature) \
    X(cressaSkipBreak, headlessFeature) \
    X(cressaOpenSchedule, openUI) \
    X(cressaOpenStatistics, openUI) \
    X(cressaToggleDimming, headlessFeature) \
    X(dunmoreLockAll, headlessFeature) \
    X(dunmoreOpenVault, openUI) \
    X(dunmoreOpenGenerator, openUI) \
    X(dunmoreClearClipboard, headlessFeature) \
    X(elvarnRefreshCharts, headlessFeature) \
    X(elvarnOpenPortfolio, openUI) \
    X(elvarnOpenWatchlist, openUI) \
    X(elvarnOpenAlerts, openUI) \
    X(elvarnExportReport, headlessFeature) \
    X(pelloryRunAll, headlessFeature) \
    X(pelloryRunJob, headlessFeature) \
    X(pelloryOpenJobs, openUI) \
    X(pelloryOpenHistory, openUI) \
    X(pelloryCancelAll, headlessFeature) \
    X(zindelStartTaskSession, overlayOrMiniUI) \
    X(zindelOpenMiniHUD, overlayOrMiniUI) \
    X(zindelTogglePause, headlessFeature) \
    X(zindelStopSession, headlessFeature) \
    X(zindelAddFiveMinutes, headlessFeature) \
    X(zindelCompleteSession, headlessFeature) \
    X(zindelToggleHUD, overlayOrMiniUI) \
    X(zindelToggleShield, headlessFeature) \
    X(zindelToggleAmbient, headlessFeature) \
    X(zindelUndockFromTask, headlessFeature) \
    X(zindelSyncProjectRules, headlessFeature) \
    X(kestrinOpenQuickCapture, openUI) \
    X(kestrinOpenMiniCompanion, overlayOrMiniUI) \
    X(kestrinDockFocusHUD, overlayOrMiniUI) \
    X(kestrinSelectTask, openUI) \
    X(kestrinCompleteTask, headlessFeature) \
    X(kestrinRefreshFromFocus, headlessFeature) \
    X(kestrinOpenToday, openUI)

// The closed list of commands any application of the suite can receive. The raw value is
// the case name: the owning application's word in lower case followed by the action in
// upper camel case. Raw values are stable: they are written into command files.
class PlimSuiteCommandKind {
public:
    enum Case : unsigned char {
#define PLIM_SUITE_COMMAND_KIND_CASE(name, style) name,
        PLIM_SUITE_COMMAND_KINDS(PLIM_SUITE_COMMAND_KIND_CASE)
#undef PLIM_SUITE_COMMAND_KIND_CASE
    };
    static constexpr int caseCount = 139;

    constexpr PlimSuiteCommandKind(Case value) : m_case(value) { }
    constexpr Case value() const { return m_case; }
    constexpr operator Case() const { return m_case; }

    QString rawValue() const;
    // Exact, case-sensitive match against the 139 raw values.
    static std::optional<PlimSuiteCommandKind> fromRawValue(const QString& rawValue);
    // The 139 kinds in declaration order.
    static const QList<PlimSuiteCommandKind>& allCases();

    PlimSuiteCommandExecutionStyle executionStyle() const;
    bool isHeadlessFeature() const { return executionStyle() == PlimSuiteCommandExecutionStyle::headlessFeature; }

    QJsonValue toJson() const { return QJsonValue(rawValue()); }
    static std::optional<PlimSuiteCommandKind> fromJson(const QJsonValue& value);

private:
    Case m_case;
};

inline size_t qHash(PlimSuiteCommandKind kind, size_t seed = 0) noexcept
{
    return qHash(kind.rawValue(), seed);
}
