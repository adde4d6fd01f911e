// The telemetry bus: status files, live tiles, freshness against real processes,
// notifications on the session bus, dock targets and the merged virtual-memory summary.
#include "MissingService.h"
#include "PlimDate.h"
#include "PlimSuiteTelemetryBus.h"
#include "SuiteTestHelpers.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <sys/wait.h>
#include <unistd.h>

using SuiteTestHelpers::permissions;
using SuiteTestHelpers::waitForBusRoundTrip;
using SuiteTestHelpers::waitUntil;

namespace {

#define REQUIRE_SESSION_BUS()                                                                                          \
    if (!TestEnvironment::hasSessionBus()) {                                                                           \
        SKIP_MISSING_SERVICE() << "no D-Bus session bus (run the suite through scripts/run-tests.sh)";                           \
    }

const std::int32_t me = static_cast<std::int32_t>(::getpid());

QDateTime wholeSecondsNow()
{
    return PlimDate::nowUtcSeconds();
}

PlimLiveActivityTile tile(PlimSuiteApp app, qint64 priority, QDateTime timestamp, std::int32_t pid = me)
{
    return PlimLiveActivityTile(app, std::move(timestamp), pid, QStringLiteral("T"), QStringLiteral("T"), QStringLiteral("1"),
                                std::nullopt, std::nullopt, std::nullopt, PlimLiveActivityTile::Tone::neutral, priority);
}

ZindelLiveStatus zindel(QDateTime timestamp, std::int32_t pid = me)
{
    ZindelLiveStatus status;
    status.timestamp = std::move(timestamp);
    status.senderPID = pid;
    status.isRunning = true;
    return status;
}

VanticLiveStatus vantic(QDateTime timestamp, std::int32_t pid = me)
{
    VanticLiveStatus status;
    status.timestamp = std::move(timestamp);
    status.senderPID = pid;
    status.physicalTotalBytes = 0; // the kernel's value is kept
    status.physicalUsedBytes = 123;
    status.swapTotalBytes = 1;
    status.swapUsedBytes = 1; // smaller than the kernel's: the kernel's wins
    status.swapFileCount = 3;
    status.pressureLevel = QStringLiteral("critical");
    status.activeDiskPoolCount = 1;
    status.diskPoolVirtualBytes = 8'000'000'000;
    status.diskPoolNames = { QStringLiteral("Pool") };
    status.frozenPIDs = { 900 };
    status.frozenAppCount = 1;
    return status;
}

// A process id that existed a moment ago and has ended.
std::int32_t endedProcessID()
{
    QProcess process;
    process.start(QStringLiteral("/bin/sh"), { QStringLiteral("-c"), QStringLiteral("exit 0") });
    process.waitForStarted();
    const auto pid = static_cast<std::int32_t>(process.processId());
    process.waitForFinished();
    return pid;
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

} // namespace

TEST(PlimSuiteTelemetryBusTest, DefaultFolderAndProcessLiveness)
{
    EXPECT_EQ(PlimSuiteTelemetryBus::shared().baseDirectory(),
              qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Korvahn/SuiteTelemetry"));
    EXPECT_TRUE(PlimSuiteTelemetryBus::isPIDAlive(me));
    EXPECT_FALSE(PlimSuiteTelemetryBus::isPIDAlive(0));
    EXPECT_FALSE(PlimSuiteTelemetryBus::isPIDAlive(-1));
    EXPECT_FALSE(PlimSuiteTelemetryBus::isPIDAlive(endedProcessID()));

    // A process of another user still counts as alive (the probe is refused with EPERM).
    if (::geteuid() != 0) {
        EXPECT_TRUE(PlimSuiteTelemetryBus::isPIDAlive(1));
        return;
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(2);
        }
        ::_exit(PlimSuiteTelemetryBus::isPIDAlive(static_cast<std::int32_t>(::getppid())) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(PlimSuiteTelemetryBusTest, StatusFilesArePrivateAndReadOnlyWhileFresh)
{
    const QString base = TestEnvironment::makeTempDirectory() + QStringLiteral("/SuiteTelemetry");
    PlimSuiteTelemetryBus bus(base);
    EXPECT_FALSE(QFileInfo::exists(base)); // creation touches nothing
    const QDateTime now = wholeSecondsNow();
    bus.publishZindelStatus(zindel(now), false);
    EXPECT_EQ(permissions(base), 0700);
    EXPECT_EQ(permissions(base + QStringLiteral("/zindel-live.json")), 0600);

    const auto read = bus.readZindelStatus(now, 5);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, zindel(now));

    // Exactly at the window's edge, on either side: fresh; a millisecond beyond: not.
    EXPECT_TRUE(bus.readZindelStatus(now.addSecs(5), 5));
    EXPECT_TRUE(bus.readZindelStatus(now.addSecs(-5), 5));
    EXPECT_FALSE(bus.readZindelStatus(now.addSecs(5).addMSecs(1), 5));

    // A sender that has ended, or no sender at all, is never returned; the file stays.
    bus.publishZindelStatus(zindel(now, endedProcessID()), false);
    EXPECT_FALSE(bus.readZindelStatus(now, 5));
    bus.publishZindelStatus(zindel(now, 0), false);
    EXPECT_FALSE(bus.readZindelStatus(now, 1e9));
    EXPECT_TRUE(QFileInfo::exists(base + QStringLiteral("/zindel-live.json")));

    // Every tool has its own file; the reading application has none to clear.
    SornetLiveStatus sornet;
    sornet.timestamp = now;
    sornet.senderPID = me;
    bus.publishSornetStatus(sornet);
    EXPECT_EQ(bus.readSornetStatus(now, 5), sornet);
    EXPECT_EQ(PlimSuiteTelemetryBus::statusFileName(PlimSuiteApp::kestrin), QStringLiteral("kestrin-live.json"));
    EXPECT_FALSE(PlimSuiteTelemetryBus::statusFileName(PlimSuiteApp::tavrel));
    bus.clearStatus(PlimSuiteApp::tavrel);
    bus.clearStatus(PlimSuiteApp::sornet);
    EXPECT_FALSE(bus.readSornetStatus(now, 5));
    EXPECT_FALSE(QFileInfo::exists(base + QStringLiteral("/sornet-live.json")));
}

TEST(PlimSuiteTelemetryBusTest, BrokenAndOversizedFilesCountAsAbsent)
{
    const QString base = TestEnvironment::makeTempDirectory();
    PlimSuiteTelemetryBus bus(base);
    const QDateTime now = wholeSecondsNow();
    bus.publishZindelStatus(zindel(now), false);

    // A record that cannot be encoded leaves the previous file in place.
    LorvaneLiveStatus lorvane;
    lorvane.timestamp = now;
    lorvane.senderPID = me;
    bus.publishLorvaneStatus(lorvane, false);
    lorvane.volume = std::numeric_limits<double>::infinity();
    bus.publishLorvaneStatus(lorvane, false);
    ASSERT_TRUE(bus.readLorvaneStatus(now, 5));
    EXPECT_EQ(bus.readLorvaneStatus(now, 5)->volume, 0);

    writeFile(base + QStringLiteral("/kestrin-live.json"), "{\"timestamp\":\"2024-05-01T06:00:00.5Z\",\"senderPID\":1}");
    EXPECT_FALSE(bus.readKestrinStatus(QDateTime::currentDateTimeUtc(), 1e12));
    QByteArray huge = "{\"timestamp\":\"" + PlimDate::toIso8601(now).toUtf8() + "\",\"senderPID\":" + QByteArray::number(me)
        + ",\"pad\":\"" + QByteArray(PlimSuiteTelemetryBus::maxRecordBytes, 'x') + "\"}";
    writeFile(base + QStringLiteral("/kestrin-live.json"), huge);
    EXPECT_FALSE(bus.readKestrinStatus(now, 5));
    huge.replace(QByteArray(PlimSuiteTelemetryBus::maxRecordBytes, 'x'), "x");
    writeFile(base + QStringLiteral("/kestrin-live.json"), huge);
    EXPECT_TRUE(bus.readKestrinStatus(now, 5));
}

TEST(PlimSuiteTelemetryBusTest, LiveTilesAreListedByPriorityThenNewest)
{
    const QString base = TestEnvironment::makeTempDirectory();
    PlimSuiteTelemetryBus bus(base);
    const QDateTime now = wholeSecondsNow();
    EXPECT_TRUE(bus.readLiveTiles(now, 30).isEmpty()); // no folder yet

    bus.publishLiveTile(tile(PlimSuiteApp::tavrel, 40, now.addSecs(-5)), false);
    bus.publishLiveTile(tile(PlimSuiteApp::lorvane, 40, now.addSecs(-1)), false);
    bus.publishLiveTile(tile(PlimSuiteApp::zindel, 50, now.addSecs(-20)), false);
    bus.publishLiveTile(tile(PlimSuiteApp::gessin, 90, now.addSecs(-60)), false); // stale
    bus.publishLiveTile(tile(PlimSuiteApp::halvex, 90, now, endedProcessID()), false); // sender gone
    EXPECT_EQ(permissions(base + QStringLiteral("/LiveTiles")), 0700);
    EXPECT_EQ(permissions(base + QStringLiteral("/LiveTiles/tavrel.json")), 0600);

    // Other file names: "x.JSON" is read (and need not match its tile's application);
    // other extensions and hidden files are not.
    const QByteArray kestrinTile = *plimEncodeLiveRecord(tile(PlimSuiteApp::kestrin, 10, now));
    writeFile(base + QStringLiteral("/LiveTiles/x.JSON"), kestrinTile);
    writeFile(base + QStringLiteral("/LiveTiles/x.txt"), *plimEncodeLiveRecord(tile(PlimSuiteApp::sornet, 99, now)));
    writeFile(base + QStringLiteral("/LiveTiles/.hidden.json"), *plimEncodeLiveRecord(tile(PlimSuiteApp::fendra, 99, now)));
    writeFile(base + QStringLiteral("/LiveTiles/broken.json"), "{");

    QStringList order;
    for (const auto& t : bus.readLiveTiles(now, 30)) {
        order << t.id();
    }
    EXPECT_EQ(order, (QStringList { "Zindel", "Lorvane", "Tavrel", "Kestrin" }));
    EXPECT_TRUE(QFileInfo::exists(base + QStringLiteral("/LiveTiles/gessin.json"))); // readers delete nothing

    bus.clearLiveTile(PlimSuiteApp::tavrel);
    bus.clearLiveTile(PlimSuiteApp::oskel); // nothing there: ignored
    EXPECT_FALSE(QFileInfo::exists(base + QStringLiteral("/LiveTiles/tavrel.json")));
    EXPECT_EQ(bus.readLiveTiles(now, 30).size(), 3);
}

// ---- child mode: counting in a bus of its own ----------------------------------------

TEST(TelemetryBusChild, DISABLED_CountNotifications)
{
    ASSERT_TRUE(TestEnvironment::hasSessionBus());
    ASSERT_TRUE(waitForBusRoundTrip()) << "the new bus connection delivers";
    PlimSuiteTelemetryBus bus(TestEnvironment::makeTempDirectory());
    int updates = 0;
    const auto observer = bus.observeTelemetryUpdates([&] { ++updates; });
    const QDateTime now = wholeSecondsNow();

    bus.publishZindelStatus(zindel(now), false);
    FendraLiveStatus fendra;
    fendra.timestamp = now;
    bus.publishFendraStatus(fendra);
    SornetLiveStatus sornet;
    sornet.timestamp = now;
    bus.publishSornetStatus(sornet);
    bus.publishLiveTile(tile(PlimSuiteApp::tavrel, 1, now), false);
    bus.clearStatus(PlimSuiteApp::tavrel);
    ASSERT_TRUE(waitForBusRoundTrip()) << "whatever was rung so far has been delivered";
    EXPECT_EQ(updates, 0);

    bus.publishZindelStatus(zindel(now), true);
    ASSERT_TRUE(waitUntil([&] { return updates == 1; }));

    // A status that cannot be encoded still rings; a tile that cannot be encoded does not.
    GessinLiveStatus gessin;
    gessin.timestamp = now;
    gessin.masterVolume = std::numeric_limits<double>::quiet_NaN();
    bus.publishGessinStatus(gessin, true);
    ASSERT_TRUE(waitUntil([&] { return updates == 2; }));
    auto broken = tile(PlimSuiteApp::tavrel, 1, now);
    broken.progress = std::numeric_limits<double>::infinity();
    bus.publishLiveTile(broken, true);
    bus.publishLiveTile(tile(PlimSuiteApp::tavrel, 1, now), true);
    ASSERT_TRUE(waitUntil([&] { return updates == 3; }));
    ASSERT_TRUE(waitForBusRoundTrip());
    EXPECT_EQ(updates, 3);
    PlimDistributedCenter::defaultCenter().removeObserver(observer);
}

TEST(PlimSuiteTelemetryBusTest, PeersAreNotifiedOnlyWhenAskedAndNeverByTheMonitorOrKiller)
{
    // Other test programs publish on the shared bus, so the notifications are counted in a
    // second process on a bus of its own.
    SuiteTestHelpers::PrivateBus bus;
    if (!bus.isRunning()) {
        SKIP_MISSING_SERVICE() << "dbus-daemon is not available (dbus-daemon)";
    }
    const auto child = SuiteTestHelpers::runSelf(QStringLiteral("TelemetryBusChild.DISABLED_CountNotifications"),
                                                 { { QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address() } });
    ASSERT_TRUE(child.finished) << child.output.constData();
    EXPECT_EQ(child.exitCode, 0) << child.output.constData();
}

// Child: publishes a status and a dock target, then ends at once, without any clean-up
// that could send what is still queued.
TEST(TelemetryBusChild, DISABLED_PublishAndExitAtOnce)
{
    PlimSuiteTelemetryBus bus(TestEnvironment::makeTempDirectory());
    bus.publishZindelStatus(zindel(wholeSecondsNow()), true);
    const bool posted = PlimSuiteTelemetryBus::postZindelDockHoverTarget(qEnvironmentVariable("PLIM_TEST_HOVER_TARGET"));
    std::_Exit(posted ? 0 : 3);
}

// Child on a bus of its own: hears every notice of publishers that exit right away.
TEST(TelemetryBusChild, DISABLED_HearPublishersThatExitAtOnce)
{
    ASSERT_TRUE(TestEnvironment::hasSessionBus());
    PlimSuiteTelemetryBus bus(TestEnvironment::makeTempDirectory());
    int updates = 0;
    QList<std::optional<QString>> targets;
    const auto updateObserver = bus.observeTelemetryUpdates([&] { ++updates; });
    const auto hoverObserver = bus.observeZindelDockHover([&](std::optional<QString> target) { targets << target; });
    ASSERT_TRUE(waitForBusRoundTrip()) << "the new bus connection delivers";
    constexpr int publishers = 5;
    for (int i = 1; i <= publishers; ++i) {
        const QString target = i % 2 ? QStringLiteral("mini") : QStringLiteral("studio");
        const auto child = SuiteTestHelpers::runSelf(QStringLiteral("TelemetryBusChild.DISABLED_PublishAndExitAtOnce"),
                                                     { { QStringLiteral("PLIM_TEST_HOVER_TARGET"), target } });
        ASSERT_TRUE(child.finished) << child.output.constData();
        ASSERT_EQ(child.exitCode, 0) << child.output.constData();
        ASSERT_TRUE(waitUntil([&] { return updates == i && targets.size() == i; }))
            << "publisher " << i << ": " << updates << " updates, " << targets.size() << " dock targets";
        EXPECT_EQ(targets.last(), target);
    }
    PlimDistributedCenter::defaultCenter().removeObserver(updateObserver);
    PlimDistributedCenter::defaultCenter().removeObserver(hoverObserver);
}

TEST(PlimSuiteTelemetryBusTest, NoticesOfAPublisherThatExitsAtOnceArrive)
{
    SuiteTestHelpers::PrivateBus bus;
    if (!bus.isRunning()) {
        SKIP_MISSING_SERVICE() << "dbus-daemon is not available (dbus-daemon)";
    }
    const auto child = SuiteTestHelpers::runSelf(QStringLiteral("TelemetryBusChild.DISABLED_HearPublishersThatExitAtOnce"),
                                                 { { QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address() } }, 120000);
    ASSERT_TRUE(child.finished) << child.output.constData();
    EXPECT_EQ(child.exitCode, 0) << child.output.constData();
    EXPECT_TRUE(child.output.contains("[  PASSED  ] 1 test")) << child.output.constData();
}

TEST(PlimSuiteTelemetryBusTest, DockHoverSignal)
{
    REQUIRE_SESSION_BUS();
    PlimSuiteTelemetryBus bus(TestEnvironment::makeTempDirectory());
    QList<std::optional<QString>> received;
    const auto observer = bus.observeZindelDockHover([&](std::optional<QString> target) { received << target; });
    // A bus connection holds back what it receives until the event loop first runs; let that
    // pass, or a signal arriving while the held ones are handed out could overtake them.
    ASSERT_TRUE(waitForBusRoundTrip());
    EXPECT_TRUE(PlimSuiteTelemetryBus::postZindelDockHoverTarget(QStringLiteral("mini")));
    EXPECT_TRUE(PlimSuiteTelemetryBus::postZindelDockHoverTarget(std::nullopt));
    EXPECT_TRUE(PlimSuiteTelemetryBus::postZindelDockHoverTarget(QStringLiteral("studio")));
    EXPECT_TRUE(PlimSuiteTelemetryBus::postZindelDockHoverTarget(QStringLiteral("Studio")));
    ASSERT_TRUE(waitUntil([&] { return received.size() == 4; }));
    EXPECT_EQ(received, (QList<std::optional<QString>> { QStringLiteral("mini"), std::nullopt, QStringLiteral("studio"), std::nullopt }));
    PlimDistributedCenter::defaultCenter().removeObserver(observer);
}

TEST(PlimSuiteTelemetryBusTest, DockDropTarget)
{
    using R = PlimScreenRect;
    const R mini(0, 0, 100, 100);
    const R studio(200, 0, 400, 400);
    const struct {
        const char* what;
        R dragged;
        std::optional<R> mini;
        std::optional<R> studio;
        std::optional<QString> expected;
    } cases[] = {
        { "mid-point in mini", R(20, 20, 40, 40), mini, studio, QStringLiteral("mini") },
        { "both qualify: mini first", R(50, 0, 300, 100), R(0, 0, 400, 100), studio, QStringLiteral("mini") },
        { "mid-point in studio", R(250, 50, 50, 50), mini, studio, QStringLiteral("studio") },
        // The mini target covers 21 % of the dragged frame and not its mid-point; the studio
        // target holds the mid-point.
        { "21 % is not enough", R(79, 0, 100, 100), R(0, 0, 100, 21), R(100, 0, 200, 200), QStringLiteral("studio") },
        { "22 % is enough", R(78, 0, 100, 100), R(0, 0, 100, 100), std::nullopt, QStringLiteral("mini") },
        { "corner overlap of 25 %", R(50, 50, 100, 100), R(0, 0, 100, 100), std::nullopt, QStringLiteral("mini") },
        { "width 1 never qualifies", R(10, 10, 1, 50), mini, studio, std::nullopt },
        { "target of height 1", R(10, 10, 50, 50), R(0, 0, 100, 1), std::nullopt, std::nullopt },
        { "no targets", R(10, 10, 50, 50), std::nullopt, std::nullopt, std::nullopt },
        { "apart", R(1000, 1000, 50, 50), mini, studio, std::nullopt },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PlimSuiteTelemetryBus::detectDockDropTarget(c.dragged, c.mini, c.studio), c.expected) << c.what;
    }
    // A sliver of overlap with the mini target (5 %) loses to the studio target holding the mid-point.
    EXPECT_EQ(PlimSuiteTelemetryBus::detectDockDropTarget(R(99, 0, 20, 20), R(0, 0, 100, 100), R(100, 0, 100, 100)),
              QStringLiteral("studio"));
}

TEST(PlimSuiteTelemetryBusTest, VirtualMemorySummaryMergesAFreshMemoryToolStatus)
{
    const QString root = TestEnvironment::makeTempDirectory();
    PlimVirtualMemorySources sources;
    sources.procRoot = QStringLiteral(TAVREL_TEST_DATA_DIR "/System/proc-busy");
    sources.sysRoot = QStringLiteral(TAVREL_TEST_DATA_DIR "/System/sys");
    sources.pageSize = 4096;
    sources.defaultPoolDirectory = root + QStringLiteral("/cache/Vantic/Pools");
    sources.configFile = root + QStringLiteral("/data/Vantic/config.json");
    sources.mountRoots = { root + QStringLiteral("/media") };
    int scans = 0;
    sources.volumeCapacity = [&](const QString&) {
        ++scans;
        return std::optional<PlimVolumeCapacity>(PlimVolumeCapacity { 1000, 400 });
    };
    QDir().mkpath(*sources.defaultPoolDirectory + QStringLiteral("/Pool.sparsebundle"));
    QDir().mkpath(root + QStringLiteral("/media/Pool"));
    PlimSuiteTelemetryBus bus(root + QStringLiteral("/telemetry"), sources);
    const PlimKernelMemoryFigures kernel = PlimVirtualMemoryReader::readKernelMemoryAndSwap(sources);
    const QDateTime now = wholeSecondsNow();

    bus.publishVanticStatus(vantic(now.addSecs(-18)), false);
    auto summary = bus.readVirtualMemorySummary(now);
    EXPECT_TRUE(summary.isVanticRunning);
    EXPECT_EQ(summary.physicalTotalBytes, kernel.physicalTotalBytes);
    EXPECT_EQ(summary.physicalUsedBytes, 123);
    EXPECT_EQ(summary.compressedBytes, kernel.compressedBytes);
    EXPECT_EQ(summary.swapUsedBytes, kernel.swapUsedBytes);
    EXPECT_EQ(summary.swapFileCount, 3);
    EXPECT_EQ(summary.pressureLevel, QStringLiteral("critical"));
    EXPECT_EQ(summary.diskPoolNames, QStringList { "Pool" });
    EXPECT_EQ(summary.frozenPIDs, QList<std::int32_t> { 900 });
    EXPECT_EQ(summary.compactBadgeText(), QStringLiteral("Pool 8.00 GB + Swap 2.15 GB"));
    EXPECT_EQ(scans, 0); // no scan while the tool reports

    // 18.5 seconds old, or from an ended process: the kernel alone, plus our own scan.
    bus.publishVanticStatus(vantic(now.addSecs(-19)), false);
    summary = bus.readVirtualMemorySummary(now.addMSecs(-500));
    EXPECT_FALSE(summary.isVanticRunning);
    EXPECT_EQ(summary.physicalUsedBytes, kernel.physicalUsedBytes);
    EXPECT_EQ(summary.pressureLevel, kernel.pressureLevel);
    EXPECT_EQ(summary.swapFileCount, 0);
    EXPECT_EQ(summary.activeDiskPoolCount, 0);
    EXPECT_EQ(summary.mountedSparseDiskCount, 1);
    EXPECT_EQ(summary.sparseDiskVirtualBytes, 1000);
    EXPECT_EQ(summary.sparseDiskActualBytes, 600);
    EXPECT_EQ(scans, 1);

    bus.publishVanticStatus(vantic(now.addSecs(-1), endedProcessID()), false);
    EXPECT_FALSE(bus.readVirtualMemorySummary(now).isVanticRunning);
}

TEST(PlimSuiteTelemetryBusTest, SparseDiskScanOfThePoolFolders)
{
    const QString root = TestEnvironment::makeTempDirectory();
    PlimVirtualMemorySources sources;
    sources.defaultPoolDirectory = root + QStringLiteral("/Pools");
    sources.configFile = root + QStringLiteral("/config.json");
    sources.mountRoots = { root + QStringLiteral("/run-media"), root + QStringLiteral("/media") };
    QMap<QString, PlimVolumeCapacity> volumes;
    sources.volumeCapacity = [&](const QString& path) -> std::optional<PlimVolumeCapacity> {
        const QString name = QFileInfo(path).fileName();
        if (!volumes.contains(name)) {
            return std::nullopt;
        }
        return volumes.value(name);
    };

    // No folders at all: nothing.
    EXPECT_EQ(PlimVirtualMemoryReader::detectMountedVanticSparseDisks(sources), PlimSparseDiskFigures());

    const QString custom = root + QStringLiteral("/Custom Pools");
    for (const QString& bundle : { sources.defaultPoolDirectory.value() + QStringLiteral("/Alpha.sparsebundle"),
                                   sources.defaultPoolDirectory.value() + QStringLiteral("/Beta.SparseBundle"),
                                   sources.defaultPoolDirectory.value() + QStringLiteral("/.Hidden.sparsebundle"),
                                   sources.defaultPoolDirectory.value() + QStringLiteral("/Gamma.dmg"),
                                   custom + QStringLiteral("/Alpha.sparsebundle"), custom + QStringLiteral("/Delta.sparsebundle"),
                                   custom + QStringLiteral("/Zero.sparsebundle"), custom + QStringLiteral("/Gone.sparsebundle") }) {
        QDir().mkpath(bundle);
    }
    for (const char* mounted : { "run-media/Alpha", "media/Beta", "media/Delta", "media/Zero", "media/Hidden", "media/Gamma" }) {
        QDir().mkpath(root + QLatin1Char('/') + mounted);
    }
    volumes.insert(QStringLiteral("Alpha"), { 1000, 100 });
    volumes.insert(QStringLiteral("Beta"), { 500, 900 }); // more available than total: used stays 0
    volumes.insert(QStringLiteral("Delta"), { 2000, 1000 });
    volumes.insert(QStringLiteral("Zero"), { 0, 0 });
    volumes.insert(QStringLiteral("Hidden"), { 7, 0 });
    volumes.insert(QStringLiteral("Gamma"), { 7, 0 });

    // Blank configuration: the default folder only.
    writeFile(*sources.configFile, "{\"customPoolDirectory\":\"  \\n \"}");
    auto figures = PlimVirtualMemoryReader::detectMountedVanticSparseDisks(sources);
    EXPECT_EQ(figures.names, (QStringList { "Alpha", "Beta" }));
    EXPECT_EQ(figures.count, 2);
    EXPECT_EQ(figures.capacityBytes, 1500);
    EXPECT_EQ(figures.usedBytes, 900);

    // With the custom folder: Alpha counted once, Zero (no capacity) and Gone (not mounted) not.
    writeFile(*sources.configFile, "{\"customPoolDirectory\":\" " + QFile::encodeName(custom) + "\\n\",\"other\":1}");
    EXPECT_EQ(PlimVirtualMemoryReader::poolDirectories(sources), (QStringList { *sources.defaultPoolDirectory, custom }));
    figures = PlimVirtualMemoryReader::detectMountedVanticSparseDisks(sources);
    EXPECT_EQ(figures.names, (QStringList { "Alpha", "Beta", "Delta" }));
    EXPECT_EQ(figures.capacityBytes, 3500);
    EXPECT_EQ(figures.usedBytes, 1900);

    // A malformed configuration leaves the default folder.
    writeFile(*sources.configFile, "{\"customPoolDirectory\": 5}");
    EXPECT_EQ(PlimVirtualMemoryReader::poolDirectories(sources), QStringList { *sources.defaultPoolDirectory });
}
