#include "PlimVirtualMemoryReader.h"

#include "PlimFileIO.h"
#include "PlimJSON.h"
#include "PlimPaths.h"
#include "PlimTextUtils.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <limits>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// Kernel text files are small; anything larger is not what we expect.
constexpr qint64 kProcFileLimit = 1024 * 1024;
constexpr qint64 kConfigFileLimit = 256 * 1024;
constexpr qint64 kSysAttributeLimit = 4096;
constexpr int kMaxDeviceDepth = 8;

qint64 multiplySaturating(qint64 a, qint64 b)
{
    qint64 product = 0;
    if (__builtin_mul_overflow(a, b, &product)) {
        return std::numeric_limits<qint64>::max();
    }
    return product;
}

std::optional<QByteArray> readProcFile(const QString& root, const QString& relative)
{
    return PlimFileIO::readFile(root + QLatin1Char('/') + relative, kProcFileLimit);
}

QByteArray readAttribute(const QString& path)
{
    return PlimFileIO::readFile(path, kSysAttributeLimit).value_or(QByteArray()).trimmed();
}

qint64 systemPageSize()
{
    const long size = ::sysconf(_SC_PAGESIZE);
    return size > 0 ? size : 4096;
}

// /proc/swaps writes blanks and some other characters of a path as octal escapes ("\040").
QString decodeOctalEscapes(const QByteArray& field)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const QByteArray digits = field.mid(i + 1, 3);
            bool ok = false;
            const int value = digits.toInt(&ok, 8);
            if (ok && digits.size() == 3 && value < 256) {
                out += static_cast<char>(value);
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return QString::fromUtf8(out);
}

// True when the block device `name` is a dm-crypt mapping or lies on one (through other
// device-mapper layers such as LVM), or is a compressed RAM device.
bool blockDeviceKeepsDataSafe(const QString& sysRoot, const QString& name, int depth)
{
    if (name.isEmpty() || depth > kMaxDeviceDepth) {
        return false;
    }
    if (name.startsWith(QLatin1String("zram"))) {
        return true;
    }
    const QString device = sysRoot + QStringLiteral("/class/block/") + name;
    if (readAttribute(device + QStringLiteral("/dm/uuid")).startsWith("CRYPT-")) {
        return true;
    }
    const QStringList slaves = QDir(device + QStringLiteral("/slaves"))
                                   .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    if (slaves.isEmpty()) {
        return false;
    }
    // A mapping over several devices is safe only when all of them are.
    return std::all_of(slaves.cbegin(), slaves.cend(), [&](const QString& slave) {
        return blockDeviceKeepsDataSafe(sysRoot, slave, depth + 1);
    });
}

// The kernel's block-device name of a swap partition path.
QString blockNameForDevicePath(const QString& sysRoot, const QString& path)
{
    const QLatin1String mapperPrefix("/dev/mapper/");
    if (path.startsWith(mapperPrefix)) {
        const QByteArray mapped = path.mid(mapperPrefix.size()).toUtf8();
        const QDir blocks(sysRoot + QStringLiteral("/class/block"));
        for (const QString& entry : blocks.entryList({ QStringLiteral("dm-*") }, QDir::AllEntries | QDir::System)) {
            if (readAttribute(blocks.filePath(entry) + QStringLiteral("/dm/name")) == mapped) {
                return entry;
            }
        }
        return {};
    }
    return QFileInfo(path).fileName();
}

// The block device holding a swap file, by the file system's device number.
QString blockNameForFile(const QString& sysRoot, const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        return {};
    }
    const QString link = sysRoot + QStringLiteral("/dev/block/%1:%2").arg(major(info.st_dev)).arg(minor(info.st_dev));
    const QString target = QFileInfo(link).symLinkTarget();
    return QFileInfo(target.isEmpty() ? link : target).fileName();
}

QString currentUserName()
{
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_name) {
        return QString::fromLocal8Bit(entry->pw_name);
    }
    return qEnvironmentVariable("USER");
}

std::optional<PlimVolumeCapacity> mountedVolumeCapacity(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat self {};
    struct stat parent {};
    if (::stat(native.constData(), &self) != 0 || ::stat((native + "/..").constData(), &parent) != 0) {
        return std::nullopt;
    }
    // A folder on the same device as its parent is not a mount point (the folder may exist
    // with nothing mounted on it).
    if (self.st_dev == parent.st_dev && self.st_ino != parent.st_ino) {
        return std::nullopt;
    }
    struct statvfs volume {};
    if (::statvfs(native.constData(), &volume) != 0) {
        return std::nullopt;
    }
    const auto fragment = static_cast<qint64>(volume.f_frsize ? volume.f_frsize : volume.f_bsize);
    return PlimVolumeCapacity { multiplySaturating(static_cast<qint64>(volume.f_blocks), fragment),
                                multiplySaturating(static_cast<qint64>(volume.f_bavail), fragment) };
}

QStringList mountRoots(const PlimVirtualMemorySources& sources)
{
    if (!sources.mountRoots.isEmpty()) {
        return sources.mountRoots;
    }
    const QString user = currentUserName();
    if (user.isEmpty()) {
        return {};
    }
    return { QStringLiteral("/run/media/") + user, QStringLiteral("/media/") + user };
}

} // namespace

namespace PlimVirtualMemoryReader {

QHash<QString, qint64> parseMeminfo(const QByteArray& text)
{
    QHash<QString, qint64> values;
    for (const QByteArray& line : text.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) {
            continue;
        }
        const QList<QByteArray> parts = line.mid(colon + 1).simplified().split(' ');
        bool ok = false;
        const qint64 number = parts.value(0).toLongLong(&ok);
        if (!ok || number < 0) {
            continue;
        }
        const bool kilobytes = parts.size() > 1 && parts.at(1).compare("kB", Qt::CaseInsensitive) == 0;
        values.insert(QString::fromLatin1(line.left(colon).trimmed()), kilobytes ? multiplySaturating(number, 1024) : number);
    }
    return values;
}

QHash<QString, qint64> parseVmstat(const QByteArray& text)
{
    QHash<QString, qint64> values;
    for (const QByteArray& line : text.split('\n')) {
        const QList<QByteArray> parts = line.simplified().split(' ');
        if (parts.size() != 2) {
            continue;
        }
        bool ok = false;
        const qint64 number = parts.at(1).toLongLong(&ok);
        if (ok) {
            values.insert(QString::fromLatin1(parts.at(0)), number);
        }
    }
    return values;
}

std::optional<QString> pressureLevelFromPSI(const QByteArray& text)
{
    std::optional<double> some;
    std::optional<double> full;
    for (const QByteArray& line : text.split('\n')) {
        const QList<QByteArray> parts = line.simplified().split(' ');
        if (parts.size() < 2) {
            continue;
        }
        for (const QByteArray& field : parts.mid(1)) {
            if (!field.startsWith("avg10=")) {
                continue;
            }
            bool ok = false;
            const double value = field.mid(6).toDouble(&ok);
            if (!ok) {
                continue;
            }
            if (parts.at(0) == "some") {
                some = value;
            } else if (parts.at(0) == "full") {
                full = value;
            }
        }
    }
    if (!some && !full) {
        return std::nullopt;
    }
    // Share of the last ten seconds in which some task (some) or every task (full) waited
    // for memory. Sustained full stalls mean the system is thrashing.
    const double someShare = some.value_or(0);
    const double fullShare = full.value_or(0);
    if (fullShare >= 10.0 || someShare >= 40.0) {
        return QStringLiteral("critical");
    }
    if (fullShare >= 1.0 || someShare >= 10.0) {
        return QStringLiteral("warning");
    }
    return QStringLiteral("normal");
}

bool swapAreasEncrypted(const QByteArray& procSwaps, const PlimVirtualMemorySources& sources)
{
    const QList<QByteArray> lines = procSwaps.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) { // the first line is the header
        const QList<QByteArray> fields = lines.at(i).simplified().split(' ');
        if (fields.size() < 2 || fields.at(0).isEmpty()) {
            continue;
        }
        const QString path = decodeOctalEscapes(fields.at(0));
        const QString blockName = fields.at(1) == "file" ? blockNameForFile(sources.sysRoot, path)
                                                         : blockNameForDevicePath(sources.sysRoot, path);
        if (!blockDeviceKeepsDataSafe(sources.sysRoot, blockName, 0)) {
            return false;
        }
    }
    return true;
}

PlimKernelMemoryFigures readKernelMemoryAndSwap(const PlimVirtualMemorySources& sources)
{
    PlimKernelMemoryFigures figures;
    const qint64 pageSize = sources.pageSize.value_or(systemPageSize());

    if (const auto meminfo = readProcFile(sources.procRoot, QStringLiteral("meminfo"))) {
        const QHash<QString, qint64> values = parseMeminfo(*meminfo);
        const qint64 total = values.value(QStringLiteral("MemTotal"));
        qint64 available = 0;
        if (values.contains(QStringLiteral("MemAvailable"))) {
            available = values.value(QStringLiteral("MemAvailable"));
        } else {
            available = plimSaturatingAdd(plimSaturatingAdd(values.value(QStringLiteral("MemFree")), values.value(QStringLiteral("Buffers"))),
                                      values.value(QStringLiteral("Cached")));
        }
        figures.physicalTotalBytes = total;
        figures.physicalUsedBytes = std::clamp<qint64>(total - std::min(available, total), 0, total);
        figures.compressedBytes = values.value(QStringLiteral("Zswap"));
        figures.swapTotalBytes = values.value(QStringLiteral("SwapTotal"));
        figures.swapUsedBytes = std::max<qint64>(0, figures.swapTotalBytes - values.value(QStringLiteral("SwapFree")));
    }
    if (const auto vmstat = readProcFile(sources.procRoot, QStringLiteral("vmstat"))) {
        // Pages of the compressed-memory allocator back zram devices and the zswap pool;
        // the larger of the two views avoids counting zswap twice.
        const qint64 zsPages = parseVmstat(*vmstat).value(QStringLiteral("nr_zspages"));
        figures.compressedBytes = std::max(figures.compressedBytes, multiplySaturating(std::max<qint64>(zsPages, 0), pageSize));
    }
    if (const auto swaps = readProcFile(sources.procRoot, QStringLiteral("swaps"))) {
        figures.swapEncrypted = swapAreasEncrypted(*swaps, sources);
    }
    if (const auto psi = readProcFile(sources.procRoot, QStringLiteral("pressure/memory"))) {
        figures.pressureLevel = pressureLevelFromPSI(*psi).value_or(QStringLiteral("normal"));
    }
    return figures;
}

QStringList poolDirectories(const PlimVirtualMemorySources& sources)
{
    QStringList folders { sources.defaultPoolDirectory.value_or(PlimPaths::cachesDirectory() + QStringLiteral("/Vantic/Pools")) };
    const QString config = sources.configFile.value_or(PlimPaths::applicationSupportDirectory() + QStringLiteral("/Vantic/config.json"));
    if (const auto bytes = PlimFileIO::readFile(config, kConfigFileLimit)) {
        if (const auto object = PlimJSON::parseObject(*bytes)) {
            const QJsonValue custom = object->value(QStringLiteral("customPoolDirectory"));
            if (custom.isString()) {
                const QString trimmed = PlimTextUtils::trimmedWhitespace(custom.toString());
                if (!trimmed.isEmpty()) {
                    folders << trimmed;
                }
            }
        }
    }
    return folders;
}

PlimSparseDiskFigures detectMountedVanticSparseDisks(const PlimVirtualMemorySources& sources)
{
    PlimSparseDiskFigures figures;
    const QStringList roots = mountRoots(sources);
    const auto capacityOf = sources.volumeCapacity ? sources.volumeCapacity : mountedVolumeCapacity;
    QSet<QString> seen;
    for (const QString& folder : poolDirectories(sources)) {
        const QFileInfoList entries = QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
        for (const QFileInfo& entry : entries) {
            if (entry.suffix().toLower() != QLatin1String("sparsebundle")) {
                continue;
            }
            const QString name = entry.completeBaseName();
            if (name.isEmpty() || seen.contains(name)) {
                continue;
            }
            seen.insert(name);
            for (const QString& root : roots) {
                const QString mountPoint = root + QLatin1Char('/') + name;
                if (!QFileInfo::exists(mountPoint)) {
                    continue;
                }
                const auto capacity = capacityOf(mountPoint);
                if (capacity && capacity->totalBytes >= 1) {
                    figures.count += 1;
                    figures.capacityBytes = plimSaturatingAdd(figures.capacityBytes, capacity->totalBytes);
                    figures.usedBytes = plimSaturatingAdd(figures.usedBytes,
                                                      std::max<qint64>(0, capacity->totalBytes - capacity->availableBytes));
                    figures.names << name;
                }
                break; // the first root holding the name decides
            }
        }
    }
    return figures;
}

PlimVirtualMemorySummary merge(const PlimKernelMemoryFigures& kernel, const std::optional<VanticLiveStatus>& status,
                               const PlimSparseDiskFigures& scan)
{
    PlimVirtualMemorySummary summary;
    if (!status) {
        summary.physicalTotalBytes = kernel.physicalTotalBytes;
        summary.physicalUsedBytes = kernel.physicalUsedBytes;
        summary.compressedBytes = kernel.compressedBytes;
        summary.swapTotalBytes = kernel.swapTotalBytes;
        summary.swapUsedBytes = kernel.swapUsedBytes;
        summary.swapEncrypted = kernel.swapEncrypted;
        summary.pressureLevel = kernel.pressureLevel;
        summary.mountedSparseDiskCount = scan.count;
        summary.sparseDiskVirtualBytes = scan.capacityBytes;
        summary.sparseDiskActualBytes = scan.usedBytes;
        summary.sparseDiskNames = scan.names;
        return summary;
    }
    const VanticLiveStatus& s = *status;
    summary.physicalTotalBytes = s.physicalTotalBytes > 0 ? s.physicalTotalBytes : kernel.physicalTotalBytes;
    summary.physicalUsedBytes = s.physicalUsedBytes > 0 ? s.physicalUsedBytes : kernel.physicalUsedBytes;
    summary.compressedBytes = s.compressedBytes > 0 ? s.compressedBytes : kernel.compressedBytes;
    summary.swapTotalBytes = std::max(s.swapTotalBytes, kernel.swapTotalBytes);
    summary.swapUsedBytes = std::max(s.swapUsedBytes, kernel.swapUsedBytes);
    summary.swapFileCount = s.swapFileCount;
    summary.swapEncrypted = s.swapEncrypted;
    summary.pressureLevel = s.pressureLevel;
    summary.isVanticRunning = true;
    summary.activeDiskPoolCount = s.activeDiskPoolCount;
    summary.diskPoolVirtualBytes = s.diskPoolVirtualBytes;
    summary.diskPoolActualDiskBytes = s.diskPoolActualDiskBytes;
    summary.diskPoolNames = s.diskPoolNames;
    summary.mountedSparseDiskCount = s.mountedSparseDiskCount;
    summary.sparseDiskVirtualBytes = s.sparseDiskVirtualBytes;
    summary.sparseDiskActualBytes = s.sparseDiskActualBytes;
    summary.sparseDiskNames = s.sparseDiskNames;
    summary.mountedRAMDiskCount = s.mountedRAMDiskCount;
    summary.ramDiskTotalBytes = s.ramDiskTotalBytes;
    summary.ramDiskNames = s.ramDiskNames;
    summary.frozenAppCount = s.frozenAppCount;
    summary.frozenPIDs = s.frozenPIDs;
    summary.reclaimedFromFrozenBytes = s.reclaimedFromFrozenBytes;
    return summary;
}

} // namespace PlimVirtualMemoryReader
