// The virtual-memory summary (derived values and texts) and its kernel reader on fixture
// text of /proc and /sys.
#include "DecimalCommaLocales.h"
#include "MissingService.h"
#include "PlimVirtualMemoryReader.h"
#include "PlimVirtualMemorySummary.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <limits>

namespace {

// The data directory macro has to expand to a plain string literal, because it is joined to
// "/System" at compile time inside QStringLiteral.
const QString fixtures = QStringLiteral(TAVREL_TEST_DATA_DIR "/System");

// The argument picks the fixture machine by its proc folder, while both machines share one sys
// tree. A change to that tree can therefore alter the results of tests on either of them.
PlimVirtualMemorySources fixtureSources(const char* proc)
{
    PlimVirtualMemorySources sources;
    sources.procRoot = fixtures + QLatin1Char('/') + QLatin1String(proc);
    sources.sysRoot = fixtures + QStringLiteral("/sys");
    // Fixed instead of asked from the host, so page counts turn into the same byte figures on a
    // machine with larger pages: 2500 pages are 10,240,000 bytes here.
    sources.pageSize = 4096;
    return sources;
}

// Summary with `used` virtual bytes (as swap in use) out of `allocated` (as swap space).
PlimVirtualMemorySummary swapOnly(qint64 used, qint64 allocated)
{
    // The other fields keep their defaults, so both the used and the allocated sums come from swap
    // alone.
    PlimVirtualMemorySummary s;
    s.swapUsedBytes = used;
    s.swapTotalBytes = allocated;
    return s;
}

} // namespace

TEST(PlimVirtualMemorySummaryTest, BadgeTexts)
{
    PlimVirtualMemorySummary pool;
    pool.activeDiskPoolCount = 1;
    pool.diskPoolVirtualBytes = 8'000'000'000;
    pool.swapUsedBytes = 1'500'000'000;
    // Sizes are in decimal units, 8,000,000,000 bytes being 8.00 GB. Swap in use is shown by its
    // used bytes alone, without a total.
    EXPECT_EQ(pool.compactBadgeText(), QStringLiteral("Pool 8.00 GB + Swap 1.50 GB"));

    PlimVirtualMemorySummary idleSwap;
    idleSwap.swapTotalBytes = 2'147'483'648;
    // Idle swap is shown with its size: 2,147,483,648 / 1,000,000,000 is 2.147, rounded to 2.15.
    EXPECT_EQ(idleSwap.compactBadgeText(), QStringLiteral("Swap 0 B / 2.15 GB"));
    idleSwap.mountedSparseDiskCount = 1;
    idleSwap.sparseDiskVirtualBytes = 500'000'000;
    // The same object still has its idle swap, but the swap part gives way as soon as a mounted
    // disk is there to show.
    EXPECT_EQ(idleSwap.compactBadgeText(), QStringLiteral("vDisk 500.0 MB"));
    idleSwap.mountedRAMDiskCount = 2;
    idleSwap.ramDiskTotalBytes = 4'000'000'000;
    // The RAM disk figure is already the sum over both disks, so the count of 2 does not multiply
    // it.
    EXPECT_EQ(idleSwap.compactBadgeText(), QStringLiteral("vDisk 500.0 MB + RAMDisk 4.00 GB"));

    const PlimVirtualMemorySummary empty;
    EXPECT_EQ(empty.compactBadgeText(), QString());
    EXPECT_EQ(empty.virtualSpaceUsageText(), QStringLiteral("0 B"));
    EXPECT_EQ(empty.compactVirtualUsedToken(), QStringLiteral("0G"));
    // With all totals at zero the percentages must come out as 0 rather than divide by zero.
    EXPECT_EQ(empty.physicalUsedPercent(), 0);
    EXPECT_EQ(empty.swapUsedPercent(), 0);
    EXPECT_EQ(empty.virtualUsedPercent(), 0);
    EXPECT_FALSE(empty.isSwapActive());
    EXPECT_FALSE(empty.isAnyVirtualMemoryActive());
}

TEST(PlimVirtualMemorySummaryTest, UsageTextAndTokens)
{
    EXPECT_EQ(swapOnly(500'000'000, 4'000'000'000).virtualSpaceUsageText(), QStringLiteral("500.0 MB / 4.00 GB"));
    const struct {
        qint64 used;
        qint64 allocated;
        const char* token;
    } cases[] = {
        { 150'000'000'000, 200'000'000'000, "150G" },
        { 2'500'000'000, 4'000'000'000, "2.5G" },
        { 750'000'000, 4'000'000'000, "750M" },
        { 0, 12'000'000'000, "12G" },
        { 0, 4'000'000'000, "4.0G" },
        { 0, 0, "0G" },
    };
    // The token shows the used bytes and falls back to the allocated ones when nothing is used, so
    // 0 of 12 GB gives "12G". A decimal appears on the small gigabyte values (2.5G, 4.0G) but not
    // on 12G or 150G, which keeps the token short.
    for (const auto& c : cases) {
        EXPECT_EQ(swapOnly(c.used, c.allocated).compactVirtualUsedToken(), QLatin1String(c.token)) << c.token;
    }
}

TEST(PlimVirtualMemorySummaryTest, TokensKeepTheDecimalPointWhateverTheLocale)
{
    // A formatter that follows the C locale would write "2,5G" here. The call returns how many
    // locales the checks ran under.
    const int ran = DecimalCommaLocales::forEach([](const char* locale) {
        SCOPED_TRACE(locale);
        EXPECT_EQ(swapOnly(2'500'000'000, 4'000'000'000).compactVirtualUsedToken(), QStringLiteral("2.5G"));
        EXPECT_EQ(swapOnly(0, 4'000'000'000).compactVirtualUsedToken(), QStringLiteral("4.0G"));
        EXPECT_EQ(swapOnly(500'000'000, 4'000'000'000).virtualSpaceUsageText(), QStringLiteral("500.0 MB / 4.00 GB"));
    });
    // With no such locale the checks above never ran, so the test is skipped instead of passing
    // without having proved anything.
    if (ran == 0) {
        SKIP_MISSING_SERVICE() << "no locale with a decimal comma is installed (de_DE.UTF-8, tr_TR.UTF-8)";
    }
}

TEST(PlimVirtualMemorySummaryTest, PercentagesAndSums)
{
    // A status that reports more swap used than total: the allocated figure takes the used
    // value, so the percentage never passes 100.
    const auto overReported = swapOnly(3'000, 2'000);
    EXPECT_EQ(overReported.totalVirtualAllocatedBytes(), 3'000);
    EXPECT_EQ(overReported.virtualUsedPercent(), 100);
    // The plain ratio would be 3,000 / 2,000, or 150 percent.
    EXPECT_EQ(overReported.swapUsedPercent(), 100);
    EXPECT_TRUE(overReported.isSwapActive());

    PlimVirtualMemorySummary s;
    s.physicalTotalBytes = 1'000;
    s.physicalUsedBytes = 1'500;
    EXPECT_EQ(s.physicalUsedPercent(), 100);
    s.physicalUsedBytes = 250;
    EXPECT_EQ(s.physicalUsedPercent(), 25);

    // An idle swap space is active swap but not active virtual memory.
    const auto idle = swapOnly(0, 1'000);
    EXPECT_TRUE(idle.isSwapActive());
    EXPECT_FALSE(idle.isAnyVirtualMemoryActive());

    // The physical figures set above, 250 used of 1,000, stay in place and enter the effective
    // sums below.
    s.diskPoolVirtualBytes = 100;
    s.sparseDiskVirtualBytes = 200;
    s.ramDiskTotalBytes = 300;
    s.swapTotalBytes = 50;
    s.diskPoolActualDiskBytes = 10;
    s.sparseDiskActualBytes = 20;
    s.swapUsedBytes = 5;
    // Pool, sparse disk and RAM disk give 100 + 200 + 300; the swap space of 50 only joins in the
    // allocated sum, making 650.
    EXPECT_EQ(s.totalVanticVirtualCapacityBytes(), 600);
    EXPECT_EQ(s.totalVirtualAllocatedBytes(), 650);
    // Pool and sparse disk count with the bytes they really take on disk (10 and 20), the RAM disk
    // with its full size of 300, which gives 335.
    EXPECT_EQ(s.totalVirtualUsedBytes(), 5 + 10 + 20 + 300);
    EXPECT_EQ(s.totalEffectiveMemoryCapacityBytes(), 1'650);
    EXPECT_EQ(s.totalEffectiveUsedBytes(), 250 + 335);

    // Sums saturate instead of overflowing.
    s.diskPoolVirtualBytes = std::numeric_limits<qint64>::max();
    EXPECT_EQ(s.totalEffectiveMemoryCapacityBytes(), std::numeric_limits<qint64>::max());
}

TEST(PlimVirtualMemoryReaderTest, KernelFiguresFromABusyMachine)
{
    const PlimKernelMemoryFigures figures = PlimVirtualMemoryReader::readKernelMemoryAndSwap(fixtureSources("proc-busy"));
    // The figures are in units of 1024 bytes. The LL suffix keeps the product in 64 bits, as it
    // would overflow a 32-bit int.
    EXPECT_EQ(figures.physicalTotalBytes, 16318452LL * 1024);
    EXPECT_EQ(figures.physicalUsedBytes, (16318452LL - 6318452LL) * 1024);
    // The zswap pool (512 MiB) is larger than the allocator's pages (100000 x 4 KiB).
    EXPECT_EQ(figures.compressedBytes, 524288LL * 1024);
    EXPECT_EQ(figures.swapTotalBytes, 8388604LL * 1024);
    // The used amount is total minus free: 2,097,152 kB, exactly 2 GiB.
    EXPECT_EQ(figures.swapUsedBytes, (8388604LL - 6291452LL) * 1024);
    // LVM volume over dm-crypt, plus compressed RAM swap.
    EXPECT_TRUE(figures.swapEncrypted);
    EXPECT_EQ(figures.pressureLevel, QStringLiteral("warning"));
}

TEST(PlimVirtualMemoryReaderTest, KernelFiguresFromAnOlderPlainMachine)
{
    const PlimKernelMemoryFigures figures = PlimVirtualMemoryReader::readKernelMemoryAndSwap(fixtureSources("proc-plain"));
    EXPECT_EQ(figures.physicalTotalBytes, 8000000LL * 1024);
    // Without MemAvailable: free + buffers + cache count as available.
    EXPECT_EQ(figures.physicalUsedBytes, 5000000LL * 1024);
    EXPECT_EQ(figures.compressedBytes, 2500LL * 4096);
    EXPECT_EQ(figures.swapTotalBytes, 0);
    EXPECT_EQ(figures.swapUsedBytes, 0);
    EXPECT_FALSE(figures.swapEncrypted); // a plain partition
    EXPECT_EQ(figures.pressureLevel, QStringLiteral("normal")); // no stall information
}

TEST(PlimVirtualMemoryReaderTest, MissingFilesGiveTheFallbacks)
{
    PlimVirtualMemorySources sources = fixtureSources("proc-busy");
    // Only the proc root is replaced, so the fallbacks must hold even though the sys tree is still
    // readable.
    sources.procRoot = TestEnvironment::makeTempDirectory();
    EXPECT_EQ(PlimVirtualMemoryReader::readKernelMemoryAndSwap(sources), PlimKernelMemoryFigures());
    const PlimKernelMemoryFigures fallback;
    // The default is true because without a listed swap area nothing is kept in clear, the same
    // answer as for an empty swap list.
    EXPECT_TRUE(fallback.swapEncrypted);
    EXPECT_EQ(fallback.pressureLevel, QStringLiteral("normal"));
}

TEST(PlimVirtualMemoryReaderTest, PressureLevels)
{
    using PlimVirtualMemoryReader::pressureLevelFromPSI;
    // Only the avg10 values vary and the longer averages stay at zero, so the expected levels rest
    // on avg10 alone.
    const auto psi = [](const char* some, const char* full) {
        return QByteArray("some avg10=") + some + " avg60=0.00 avg300=0.00 total=1\nfull avg10=" + full
            + " avg60=0.00 avg300=0.00 total=1\n";
    };
    EXPECT_EQ(pressureLevelFromPSI(psi("0.00", "0.00")), QStringLiteral("normal"));
    // Both values sit just under their warning limits; the next two lines reach one limit each,
    // 10.00 for "some" and 1.00 for "full".
    EXPECT_EQ(pressureLevelFromPSI(psi("9.99", "0.99")), QStringLiteral("normal"));
    EXPECT_EQ(pressureLevelFromPSI(psi("10.00", "0.00")), QStringLiteral("warning"));
    EXPECT_EQ(pressureLevelFromPSI(psi("2.00", "1.00")), QStringLiteral("warning"));
    EXPECT_EQ(pressureLevelFromPSI(psi("40.00", "0.00")), QStringLiteral("critical"));
    EXPECT_EQ(pressureLevelFromPSI(psi("30.00", "10.00")), QStringLiteral("critical"));
    // A text without a "full" line is still judged, by its "some" line.
    EXPECT_EQ(pressureLevelFromPSI("some avg10=55.00 avg60=1 avg300=1 total=1\n"), QStringLiteral("critical"));
    // Unreadable text gives an empty result and not "normal", so the caller can tell it from a
    // calm machine and choose the fallback itself.
    EXPECT_FALSE(pressureLevelFromPSI("garbage\n"));
    EXPECT_FALSE(pressureLevelFromPSI(""));
}

TEST(PlimVirtualMemoryReaderTest, SwapEncryptionByDevice)
{
    const PlimVirtualMemorySources sources = fixtureSources("proc-busy");
    // The parser gets the heading line in every case, so the empty case below means a list without
    // swap areas, not a missing file.
    const QByteArray header = "Filename\tType\tSize\tUsed\tPriority\n";
    const auto encrypted = [&](const QByteArray& lines) {
        return PlimVirtualMemoryReader::swapAreasEncrypted(header + lines, sources);
    };
    EXPECT_TRUE(encrypted(""));
    EXPECT_TRUE(encrypted("/dev/dm-0 partition 100 0 -2\n"));
    EXPECT_TRUE(encrypted("/dev/mapper/cryptswap partition 100 0 -2\n"));
    EXPECT_TRUE(encrypted("/dev/mapper/vg-swap partition 100 0 -2\n"));
    EXPECT_TRUE(encrypted("/dev/zram0 partition 100 0 100\n"));
    // This path has the same form as the vg-swap one above; what lies beneath the volume decides,
    // not the mapper name.
    EXPECT_FALSE(encrypted("/dev/mapper/plain-swap partition 100 0 -2\n")); // LVM without crypt below
    EXPECT_FALSE(encrypted("/dev/sda2 partition 100 0 -2\n"));
    EXPECT_FALSE(encrypted("/dev/mapper/unknown partition 100 0 -2\n"));
    // One area in clear is enough to turn the whole answer false, although the zram area alone
    // passes above.
    EXPECT_FALSE(encrypted("/dev/zram0 partition 100 0 100\n/dev/sda2 partition 100 0 -2\n"));
    // A swap file that cannot be traced to a device counts as kept in clear.
    EXPECT_FALSE(encrypted("/no\\040such/swap\\040file file 100 0 -2\n"));
}

TEST(PlimVirtualMemoryReaderTest, ParsersSkipBrokenLines)
{
    const auto meminfo = PlimVirtualMemoryReader::parseMeminfo("MemTotal: 10 kB\nBroken\nHugePages_Total: 3\nBad: x kB\nNeg: -1 kB\n");
    // A value with the kB unit is turned into bytes, 10 x 1024, while one without a unit, such as
    // the page count below, stays as it is.
    EXPECT_EQ(meminfo.value(QStringLiteral("MemTotal")), 10240);
    EXPECT_EQ(meminfo.value(QStringLiteral("HugePages_Total")), 3);
    // Asked with contains, since value() would return 0 for a missing key and hide whether the
    // line was dropped or stored as zero.
    EXPECT_FALSE(meminfo.contains(QStringLiteral("Bad")));
    EXPECT_FALSE(meminfo.contains(QStringLiteral("Neg")));
    const auto vmstat = PlimVirtualMemoryReader::parseVmstat("nr_zspages 12\nodd line here\nnr_x y\n");
    EXPECT_EQ(vmstat.value(QStringLiteral("nr_zspages")), 12);
    // The size shows that both malformed lines were dropped: one has too many words, the other no
    // number.
    EXPECT_EQ(vmstat.size(), 1);
}
