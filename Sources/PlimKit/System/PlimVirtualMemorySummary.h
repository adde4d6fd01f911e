#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <limits>

// a + b, held at the 64-bit limits instead of overflowing (byte sums of records from outside).
inline qint64 plimSaturatingAdd(qint64 a, qint64 b)
{
    qint64 sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) {
        return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    }
    return sum;
}

// The one value the kit's memory widgets draw from: physical memory, compressed memory,
// swap and memory pressure, plus what the suite's memory tool adds on top (disk-backed
// pools, sparse disk images, RAM disks, frozen applications). Lives only in memory.
// Byte sums saturate at the 64-bit limits instead of overflowing.
struct PlimVirtualMemorySummary {
    qint64 physicalTotalBytes = 0;
    qint64 physicalUsedBytes = 0;
    qint64 compressedBytes = 0;
    qint64 swapTotalBytes = 0;
    qint64 swapUsedBytes = 0;
    qint64 swapFileCount = 0;
    bool swapEncrypted = false;
    // "normal", "warning" or "critical".
    QString pressureLevel = QStringLiteral("normal");
    // A fresh status of the memory tool was merged in.
    bool isVanticRunning = false;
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

    bool operator==(const PlimVirtualMemorySummary&) const = default;

    bool isSwapActive() const;
    bool isVanticVirtualExpansionActive() const;
    // A pool, sparse disk or RAM disk, or swap actually in use (an empty swap space does not count).
    bool isAnyVirtualMemoryActive() const;
    double physicalUsedPercent() const;
    double swapUsedPercent() const;
    // Pools + sparse disks + RAM disks.
    qint64 totalVanticVirtualCapacityBytes() const;
    // The capacity above plus the larger of swap total and swap used.
    qint64 totalVirtualAllocatedBytes() const;
    // Swap used + pool and sparse disk space used + RAM disks (counted as fully used).
    qint64 totalVirtualUsedBytes() const;
    double virtualUsedPercent() const;
    qint64 totalEffectiveMemoryCapacityBytes() const;
    qint64 totalEffectiveUsedBytes() const;

    // One line for a header pill, e.g. "Pool 8.00 GB + Swap 1.50 GB"; empty when nothing is in use.
    QString compactBadgeText() const;
    // "used / allocated", or "0 B" when nothing is allocated.
    QString virtualSpaceUsageText() const;
    // A short token for a narrow badge: "150G", "2.5G", "750M", "12G", "4.0G", "0G".
    QString compactVirtualUsedToken() const;
};
