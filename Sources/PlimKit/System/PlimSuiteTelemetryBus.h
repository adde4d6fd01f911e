#pragma once

#include "PlimDistributedCenter.h"
#include "PlimLiveActivityTile.h"
#include "PlimLiveStatus.h"
#include "PlimSuiteApp.h"
#include "PlimVirtualMemoryReader.h"
#include "PlimVirtualMemorySummary.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

// The kit's publish-and-read channel for live state between the suite's applications of
// one user. Every application writes small JSON files into one shared folder
// (<data>/Korvahn/SuiteTelemetry): "<tool>-live.json" status records of seven sibling
// tools, and "LiveTiles/<app>.json" live tiles. A reader takes a record only while it is
// fresh and its publisher process is alive, so an ended publisher drops out without
// anybody deleting its file. Publishers may ring "com.korvahn.suite.telemetryUpdated" so
// peers re-read.
//
// The folder and its files are private to the user (0700/0600); files are replaced
// atomically and read with a size cap. No operation reports an error: failures are
// swallowed, readers answer nothing, publishers leave the previous file. All operations
// may be called from any thread; observer handlers run on the main thread.
class PlimSuiteTelemetryBus {
public:
    static constexpr const char* telemetryUpdatedNotification = "com.korvahn.suite.telemetryUpdated";
    static constexpr const char* zindelDockHoverNotification = "com.korvahn.suite.zindelDockHover";
    // Largest status or tile file that is read; a larger file counts as absent.
    static constexpr qint64 maxRecordBytes = 1024 * 1024;

    // Without a folder, the default one; a given folder is used as it is.
    explicit PlimSuiteTelemetryBus(std::optional<QString> baseDirectory = std::nullopt,
                                   PlimVirtualMemorySources memorySources = {});

    // The process-wide bus on the default folder.
    static PlimSuiteTelemetryBus& shared();
    // <data folder>/Korvahn/SuiteTelemetry.
    static QString defaultDirectory();

    const QString& baseDirectory() const { return m_baseDirectory; }

    // Alive when the id is positive and signal 0 reaches the process or is refused with
    // EPERM (a process of another user still exists).
    static bool isPIDAlive(std::int32_t pid);

    // --- status records ---
    void publishVanticStatus(const VanticLiveStatus& status, bool notifyPeers);
    void publishFendraStatus(const FendraLiveStatus& status);
    void publishSornetStatus(const SornetLiveStatus& status);
    void publishGessinStatus(const GessinLiveStatus& status, bool notifyPeers);
    void publishLorvaneStatus(const LorvaneLiveStatus& status, bool notifyPeers);
    void publishZindelStatus(const ZindelLiveStatus& status, bool notifyPeers);
    void publishKestrinStatus(const KestrinLiveStatus& status, bool notifyPeers);

    std::optional<VanticLiveStatus> readVanticStatus(const QDateTime& now, double maxAgeSeconds) const;
    std::optional<FendraLiveStatus> readFendraStatus(const QDateTime& now, double maxAgeSeconds) const;
    std::optional<SornetLiveStatus> readSornetStatus(const QDateTime& now, double maxAgeSeconds) const;
    std::optional<GessinLiveStatus> readGessinStatus(const QDateTime& now, double maxAgeSeconds) const;
    std::optional<LorvaneLiveStatus> readLorvaneStatus(const QDateTime& now, double maxAgeSeconds) const;
    std::optional<ZindelLiveStatus> readZindelStatus(const QDateTime& now, double maxAgeSeconds) const;
    std::optional<KestrinLiveStatus> readKestrinStatus(const QDateTime& now, double maxAgeSeconds) const;

    // The status file name of one of the seven publishing tools; nothing for other applications.
    static std::optional<QString> statusFileName(PlimSuiteApp app);
    // Deletes that tool's status file; does nothing for other applications. Posts nothing.
    void clearStatus(PlimSuiteApp app);

    // --- live tiles ---
    // Writes "LiveTiles/<tile.app lower>.json". A tile that cannot be encoded writes and posts nothing.
    void publishLiveTile(const PlimLiveActivityTile& tile, bool notifyPeers);
    void clearLiveTile(PlimSuiteApp app);
    // Every fresh tile of the folder ("*.json", any case; hidden files skipped), highest
    // priority first, then newest first; ties keep the listing order.
    QList<PlimLiveActivityTile> readLiveTiles(const QDateTime& now, double maxAgeSeconds) const;

    // --- notifications ---
    PlimDistributedObserver observeTelemetryUpdates(std::function<void()> handler) const;
    // Posts the dock hover signal with the target ("mini", "studio"), or "none" without one,
    // and flushes it, so a program that exits right after posting does not lose it.
    static bool postZindelDockHoverTarget(const std::optional<QString>& target);
    // The handler receives "mini" or "studio", or nothing for anything else.
    PlimDistributedObserver observeZindelDockHover(std::function<void(std::optional<QString>)> handler) const;
    // Which docking target a dragged window hovers: "mini" is tested first, then "studio".
    // A target qualifies when it contains the dragged frame's mid-point or overlaps at least
    // 22 % of the dragged frame's area; frames of width or height 1 or less never qualify.
    static std::optional<QString> detectDockDropTarget(const PlimScreenRect& draggedFrame,
                                                       const std::optional<PlimScreenRect>& miniTarget,
                                                       const std::optional<PlimScreenRect>& studioTarget);

    // --- virtual memory ---
    // The kernel's figures merged with a memory-tool status at most 18 seconds old from a
    // live process; without one, our own scan for the tool's mounted pool disks.
    PlimVirtualMemorySummary readVirtualMemorySummary(const QDateTime& now) const;

private:
    template <typename Record>
    bool writeStatus(const Record& record) const;
    template <typename Record>
    std::optional<Record> readStatus(const QDateTime& now, double maxAgeSeconds) const;
    void notifyPeers() const;

    QString m_baseDirectory;
    PlimVirtualMemorySources m_memorySources;
};
