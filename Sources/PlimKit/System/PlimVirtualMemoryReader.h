#pragma once

#include "PlimLiveStatus.h"
#include "PlimVirtualMemorySummary.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// What the kernel says about memory, read from the process information folder:
//   /proc/meminfo         physical total and used (MemTotal - MemAvailable), swap, zswap
//   /proc/vmstat          pages held by the compressed-memory allocator (zram and zswap)
//   /proc/pressure/memory the kernel's stall information, turned into a pressure level
//   /proc/swaps (+ /sys)  whether every swap area keeps its data off the disk in clear
struct PlimKernelMemoryFigures {
    qint64 physicalTotalBytes = 0;
    qint64 physicalUsedBytes = 0;
    qint64 compressedBytes = 0;
    qint64 swapTotalBytes = 0;
    qint64 swapUsedBytes = 0;
    bool swapEncrypted = true;
    QString pressureLevel = QStringLiteral("normal");

    bool operator==(const PlimKernelMemoryFigures&) const = default;
};

// The memory tool's sparse disk images found mounted by our own scan.
struct PlimSparseDiskFigures {
    qint64 count = 0;
    qint64 capacityBytes = 0;
    qint64 usedBytes = 0;
    QStringList names;

    bool operator==(const PlimSparseDiskFigures&) const = default;
};

struct PlimVolumeCapacity {
    qint64 totalBytes = 0;
    qint64 availableBytes = 0;
};

// Where the reader looks. The defaults read the running system; tests point the roots
// at fixture folders.
struct PlimVirtualMemorySources {
    QString procRoot = QStringLiteral("/proc");
    QString sysRoot = QStringLiteral("/sys");
    // Bytes per page for page counts; the system's page size when not set.
    std::optional<qint64> pageSize;
    // The memory tool's default pool folder; <cache folder>/Vantic/Pools when not set.
    std::optional<QString> defaultPoolDirectory;
    // The memory tool's configuration; <data folder>/Vantic/config.json when not set.
    std::optional<QString> configFile;
    // Folders under which disk images are mounted by name, tried in order; the desktop's
    // removable-media folders of this user (/run/media/<user>, /media/<user>) when empty.
    QStringList mountRoots;
    // Capacity of a mounted volume; nothing when `path` is not a mount point or cannot be
    // asked. statvfs(3) of a mount point when not set.
    std::function<std::optional<PlimVolumeCapacity>(const QString& path)> volumeCapacity;
};

namespace PlimVirtualMemoryReader {

// "Key: value [kB]" lines as bytes (kB values multiplied by 1024). Lines that do not
// parse are skipped.
QHash<QString, qint64> parseMeminfo(const QByteArray& text);
// "key value" lines of /proc/vmstat.
QHash<QString, qint64> parseVmstat(const QByteArray& text);
// "normal", "warning" or "critical" from the "some" and "full" ten-second averages of
// the memory stall information; nothing when the text holds neither line.
std::optional<QString> pressureLevelFromPSI(const QByteArray& text);
// False when some active swap area keeps its data on a disk in clear (not on dm-crypt,
// directly or below other mapped devices, and not in compressed memory); true otherwise,
// also with no swap at all.
bool swapAreasEncrypted(const QByteArray& procSwaps, const PlimVirtualMemorySources& sources);

// The kernel figures; a missing file leaves its values at 0 (swap encrypted: true,
// pressure: "normal").
PlimKernelMemoryFigures readKernelMemoryAndSwap(const PlimVirtualMemorySources& sources);

// The pool folders scanned for "*.sparsebundle" entries: the default pool folder, then the
// configuration's "customPoolDirectory" when it is a non-blank string.
QStringList poolDirectories(const PlimVirtualMemorySources& sources);
// Mounted pool disks: each bundle name counted once, when a volume of that name is mounted
// under a mount root with a capacity of at least one byte.
PlimSparseDiskFigures detectMountedVanticSparseDisks(const PlimVirtualMemorySources& sources);

// Fills the summary from the kernel figures and, when given, a fresh memory-tool status;
// without one the scan's figures stand for the sparse disks.
PlimVirtualMemorySummary merge(const PlimKernelMemoryFigures& kernel, const std::optional<VanticLiveStatus>& status,
                               const PlimSparseDiskFigures& scan);

} // namespace PlimVirtualMemoryReader
