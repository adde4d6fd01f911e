#include "PlimVirtualMemorySummary.h"

#include "PlimByteFormatter.h"

#include <algorithm>

namespace {

double percent(qint64 part, qint64 whole)
{
    if (whole <= 0) {
        return 0;
    }
    return std::clamp(static_cast<double>(part) / static_cast<double>(whole) * 100.0, 0.0, 100.0);
}

// printf-style number with a point as decimal separator, whatever the locale.
QString formatted(const char* pattern, double value)
{
    return QString::asprintf(pattern, value);
}

} // namespace

bool PlimVirtualMemorySummary::isSwapActive() const
{
    return swapUsedBytes > 0 || swapTotalBytes > 0;
}

bool PlimVirtualMemorySummary::isVanticVirtualExpansionActive() const
{
    return activeDiskPoolCount > 0 || mountedSparseDiskCount > 0 || mountedRAMDiskCount > 0;
}

bool PlimVirtualMemorySummary::isAnyVirtualMemoryActive() const
{
    return isVanticVirtualExpansionActive() || swapUsedBytes > 0;
}

double PlimVirtualMemorySummary::physicalUsedPercent() const
{
    return percent(physicalUsedBytes, physicalTotalBytes);
}

double PlimVirtualMemorySummary::swapUsedPercent() const
{
    return percent(swapUsedBytes, swapTotalBytes);
}

qint64 PlimVirtualMemorySummary::totalVanticVirtualCapacityBytes() const
{
    return plimSaturatingAdd(plimSaturatingAdd(diskPoolVirtualBytes, sparseDiskVirtualBytes), ramDiskTotalBytes);
}

qint64 PlimVirtualMemorySummary::totalVirtualAllocatedBytes() const
{
    return plimSaturatingAdd(totalVanticVirtualCapacityBytes(), std::max(swapTotalBytes, swapUsedBytes));
}

qint64 PlimVirtualMemorySummary::totalVirtualUsedBytes() const
{
    return plimSaturatingAdd(plimSaturatingAdd(plimSaturatingAdd(swapUsedBytes, diskPoolActualDiskBytes), sparseDiskActualBytes),
                             ramDiskTotalBytes);
}

double PlimVirtualMemorySummary::virtualUsedPercent() const
{
    return percent(totalVirtualUsedBytes(), totalVirtualAllocatedBytes());
}

qint64 PlimVirtualMemorySummary::totalEffectiveMemoryCapacityBytes() const
{
    return plimSaturatingAdd(physicalTotalBytes, totalVirtualAllocatedBytes());
}

qint64 PlimVirtualMemorySummary::totalEffectiveUsedBytes() const
{
    return plimSaturatingAdd(physicalUsedBytes, totalVirtualUsedBytes());
}

QString PlimVirtualMemorySummary::compactBadgeText() const
{
    QStringList parts;
    if (activeDiskPoolCount >= 1) {
        parts << QStringLiteral("Pool ") + PlimByteFormatter::format(diskPoolVirtualBytes);
    }
    if (mountedSparseDiskCount >= 1) {
        parts << QStringLiteral("vDisk ") + PlimByteFormatter::format(sparseDiskVirtualBytes);
    }
    if (mountedRAMDiskCount >= 1) {
        parts << QStringLiteral("RAMDisk ") + PlimByteFormatter::format(ramDiskTotalBytes);
    }
    if (swapUsedBytes >= 1) {
        parts << QStringLiteral("Swap ") + PlimByteFormatter::format(swapUsedBytes);
    } else if (swapTotalBytes >= 1 && parts.isEmpty()) {
        parts << QStringLiteral("Swap 0 B / ") + PlimByteFormatter::format(swapTotalBytes);
    }
    return parts.join(QStringLiteral(" + "));
}

QString PlimVirtualMemorySummary::virtualSpaceUsageText() const
{
    const qint64 allocated = totalVirtualAllocatedBytes();
    if (allocated < 1) {
        return QStringLiteral("0 B");
    }
    return PlimByteFormatter::format(totalVirtualUsedBytes()) + QStringLiteral(" / ") + PlimByteFormatter::format(allocated);
}

QString PlimVirtualMemorySummary::compactVirtualUsedToken() const
{
    const qint64 used = totalVirtualUsedBytes();
    if (used > 0) {
        const double g = static_cast<double>(used) / 1e9;
        if (g >= 100) {
            return formatted("%.0fG", g);
        }
        if (g >= 1) {
            return formatted("%.1fG", g);
        }
        return formatted("%.0fM", static_cast<double>(used) / 1e6);
    }
    const qint64 allocated = totalVirtualAllocatedBytes();
    if (allocated < 1) {
        return QStringLiteral("0G");
    }
    const double g = static_cast<double>(allocated) / 1e9;
    return formatted(g >= 10 ? "%.0fG" : "%.1fG", g);
}
