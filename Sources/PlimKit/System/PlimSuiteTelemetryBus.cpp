#include "PlimSuiteTelemetryBus.h"

#include "PlimFileIO.h"
#include "PlimPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <csignal>

namespace {

const QString liveTilesFolder = QStringLiteral("LiveTiles");

// Window within which the memory tool's status is merged into the summary.
constexpr double kVanticStatusWindowSeconds = 18.0;

} // namespace

PlimSuiteTelemetryBus::PlimSuiteTelemetryBus(std::optional<QString> baseDirectory, PlimVirtualMemorySources memorySources)
    : m_baseDirectory(baseDirectory ? QDir::cleanPath(*baseDirectory) : defaultDirectory())
    , m_memorySources(std::move(memorySources))
{
}

PlimSuiteTelemetryBus& PlimSuiteTelemetryBus::shared()
{
    static PlimSuiteTelemetryBus bus;
    return bus;
}

QString PlimSuiteTelemetryBus::defaultDirectory()
{
    return PlimPaths::korvahnPath({ QStringLiteral("SuiteTelemetry") });
}

bool PlimSuiteTelemetryBus::isPIDAlive(std::int32_t pid)
{
    if (pid <= 0) {
        return false;
    }
    if (::kill(static_cast<pid_t>(pid), 0) == 0) {
        return true;
    }
    return errno == EPERM;
}

// Flushed like every notice of the suite: a program that publishes and exits at once must
// not lose the notice with its bus connection.
void PlimSuiteTelemetryBus::notifyPeers() const
{
    PlimDistributedCenter::defaultCenter().postAndFlush(QString::fromLatin1(telemetryUpdatedNotification));
}

template <typename Record>
bool PlimSuiteTelemetryBus::writeStatus(const Record& record) const
{
    PlimFileIO::ensurePrivateDirectory(m_baseDirectory);
    const auto bytes = plimEncodeLiveRecord(record);
    if (!bytes) {
        return false;
    }
    return PlimFileIO::writePrivateFileAtomically(m_baseDirectory + QLatin1Char('/') + QLatin1String(Record::fileName), *bytes)
        .has_value();
}

template <typename Record>
std::optional<Record> PlimSuiteTelemetryBus::readStatus(const QDateTime& now, double maxAgeSeconds) const
{
    const auto bytes = PlimFileIO::readFile(m_baseDirectory + QLatin1Char('/') + QLatin1String(Record::fileName), maxRecordBytes);
    if (!bytes) {
        return std::nullopt;
    }
    auto record = plimDecodeLiveRecord<Record>(*bytes);
    if (!record || !record->isFresh(now, maxAgeSeconds)) {
        return std::nullopt;
    }
    return std::move(*record);
}

void PlimSuiteTelemetryBus::publishVanticStatus(const VanticLiveStatus& status, bool notify)
{
    writeStatus(status);
    if (notify) {
        notifyPeers();
    }
}

void PlimSuiteTelemetryBus::publishFendraStatus(const FendraLiveStatus& status)
{
    writeStatus(status);
}

void PlimSuiteTelemetryBus::publishSornetStatus(const SornetLiveStatus& status)
{
    writeStatus(status);
}

void PlimSuiteTelemetryBus::publishGessinStatus(const GessinLiveStatus& status, bool notify)
{
    writeStatus(status);
    if (notify) {
        notifyPeers();
    }
}

void PlimSuiteTelemetryBus::publishLorvaneStatus(const LorvaneLiveStatus& status, bool notify)
{
    writeStatus(status);
    if (notify) {
        notifyPeers();
    }
}

void PlimSuiteTelemetryBus::publishZindelStatus(const ZindelLiveStatus& status, bool notify)
{
    writeStatus(status);
    if (notify) {
        notifyPeers();
    }
}

void PlimSuiteTelemetryBus::publishKestrinStatus(const KestrinLiveStatus& status, bool notify)
{
    writeStatus(status);
    if (notify) {
        notifyPeers();
    }
}

std::optional<VanticLiveStatus> PlimSuiteTelemetryBus::readVanticStatus(const QDateTime& now, double maxAgeSeconds) const
{
    return readStatus<VanticLiveStatus>(now, maxAgeSeconds);
}

std::optional<FendraLiveStatus> PlimSuiteTelemetryBus::readFendraStatus(const QDateTime& now, double maxAgeSeconds) const
{
    return readStatus<FendraLiveStatus>(now, maxAgeSeconds);
}

std::optional<SornetLiveStatus> PlimSuiteTelemetryBus::readSornetStatus(const QDateTime& now, double maxAgeSeconds) const
{
    return readStatus<SornetLiveStatus>(now, maxAgeSeconds);
}

std::optional<GessinLiveStatus> PlimSuiteTelemetryBus::readGessinStatus(const QDateTime& now, double maxAgeSeconds) const
{
    return readStatus<GessinLiveStatus>(now, maxAgeSeconds);
}

std::optional<LorvaneLiveStatus> PlimSuiteTelemetryBus::readLorvaneStatus(const QDateTime& now, double maxAgeSeconds) const
{
    return readStatus<LorvaneLiveStatus>(now, maxAgeSeconds);
}

std::optional<ZindelLiveStatus> PlimSuiteTelemetryBus::readZindelStatus(const QDateTime& now, double maxAgeSeconds) const
{
    return readStatus<ZindelLiveStatus>(now, maxAgeSeconds);
}

std::optional<KestrinLiveStatus> PlimSuiteTelemetryBus::readKestrinStatus(const QDateTime& now, double maxAgeSeconds) const
{
    return readStatus<KestrinLiveStatus>(now, maxAgeSeconds);
}

std::optional<QString> PlimSuiteTelemetryBus::statusFileName(PlimSuiteApp app)
{
    switch (app.value()) {
    case PlimSuiteApp::sornet: return QString::fromLatin1(SornetLiveStatus::fileName);
    case PlimSuiteApp::vantic: return QString::fromLatin1(VanticLiveStatus::fileName);
    case PlimSuiteApp::fendra: return QString::fromLatin1(FendraLiveStatus::fileName);
    case PlimSuiteApp::zindel: return QString::fromLatin1(ZindelLiveStatus::fileName);
    case PlimSuiteApp::kestrin: return QString::fromLatin1(KestrinLiveStatus::fileName);
    case PlimSuiteApp::lorvane: return QString::fromLatin1(LorvaneLiveStatus::fileName);
    case PlimSuiteApp::gessin: return QString::fromLatin1(GessinLiveStatus::fileName);
    default: return std::nullopt;
    }
}

void PlimSuiteTelemetryBus::clearStatus(PlimSuiteApp app)
{
    if (const auto name = statusFileName(app)) {
        QFile::remove(m_baseDirectory + QLatin1Char('/') + *name);
    }
}

void PlimSuiteTelemetryBus::publishLiveTile(const PlimLiveActivityTile& tile, bool notify)
{
    PlimFileIO::ensurePrivateDirectory(m_baseDirectory);
    const QString folder = m_baseDirectory + QLatin1Char('/') + liveTilesFolder;
    PlimFileIO::ensurePrivateDirectory(folder);
    const auto bytes = plimEncodeLiveRecord(tile);
    if (!bytes) {
        return;
    }
    PlimFileIO::writePrivateFileAtomically(folder + QLatin1Char('/') + tile.app.lowercasedName() + QStringLiteral(".json"), *bytes);
    if (notify) {
        notifyPeers();
    }
}

void PlimSuiteTelemetryBus::clearLiveTile(PlimSuiteApp app)
{
    QFile::remove(m_baseDirectory + QLatin1Char('/') + liveTilesFolder + QLatin1Char('/') + app.lowercasedName()
                  + QStringLiteral(".json"));
}

QList<PlimLiveActivityTile> PlimSuiteTelemetryBus::readLiveTiles(const QDateTime& now, double maxAgeSeconds) const
{
    QList<PlimLiveActivityTile> tiles;
    const QDir folder(m_baseDirectory + QLatin1Char('/') + liveTilesFolder);
    const QFileInfoList entries = folder.entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& entry : entries) {
        if (entry.suffix().toLower() != QLatin1String("json")) {
            continue;
        }
        const auto bytes = PlimFileIO::readFile(entry.filePath(), maxRecordBytes);
        if (!bytes) {
            continue;
        }
        auto tile = plimDecodeLiveRecord<PlimLiveActivityTile>(*bytes);
        if (tile && tile->isFresh(now, maxAgeSeconds)) {
            tiles << std::move(*tile);
        }
    }
    std::stable_sort(tiles.begin(), tiles.end(), [](const PlimLiveActivityTile& a, const PlimLiveActivityTile& b) {
        if (a.priority != b.priority) {
            return a.priority > b.priority;
        }
        return a.timestamp > b.timestamp;
    });
    return tiles;
}

PlimDistributedObserver PlimSuiteTelemetryBus::observeTelemetryUpdates(std::function<void()> handler) const
{
    return PlimDistributedCenter::defaultCenter().addObserver(
        QString::fromLatin1(telemetryUpdatedNotification),
        [handler = std::move(handler)](const QString&, const std::optional<QString>&) {
            if (handler) {
                handler();
            }
        });
}

bool PlimSuiteTelemetryBus::postZindelDockHoverTarget(const std::optional<QString>& target)
{
    return PlimDistributedCenter::defaultCenter().postAndFlush(QString::fromLatin1(zindelDockHoverNotification),
                                                               target.value_or(QStringLiteral("none")));
}

PlimDistributedObserver
PlimSuiteTelemetryBus::observeZindelDockHover(std::function<void(std::optional<QString>)> handler) const
{
    return PlimDistributedCenter::defaultCenter().addObserver(
        QString::fromLatin1(zindelDockHoverNotification),
        [handler = std::move(handler)](const QString&, const std::optional<QString>& object) {
            if (!handler) {
                return;
            }
            if (object == QLatin1String("mini") || object == QLatin1String("studio")) {
                handler(object);
            } else {
                handler(std::nullopt);
            }
        });
}

std::optional<QString> PlimSuiteTelemetryBus::detectDockDropTarget(const PlimScreenRect& dragged,
                                                                   const std::optional<PlimScreenRect>& miniTarget,
                                                                   const std::optional<PlimScreenRect>& studioTarget)
{
    const auto qualifies = [&dragged](const PlimScreenRect& target) {
        if (!(dragged.width > 1 && dragged.height > 1 && target.width > 1 && target.height > 1)) {
            return false;
        }
        // Containment is half-open: the far edges belong to the neighbour.
        const double midX = dragged.x + dragged.width / 2;
        const double midY = dragged.y + dragged.height / 2;
        if (midX >= target.x && midX < target.x + target.width && midY >= target.y && midY < target.y + target.height) {
            return true;
        }
        const double left = std::max(dragged.x, target.x);
        const double top = std::max(dragged.y, target.y);
        const double width = std::min(dragged.x + dragged.width, target.x + target.width) - left;
        const double height = std::min(dragged.y + dragged.height, target.y + target.height) - top;
        if (!(width > 0 && height > 0)) {
            return false;
        }
        return (width * height) / (dragged.width * dragged.height) >= 0.22;
    };
    if (miniTarget && qualifies(*miniTarget)) {
        return QStringLiteral("mini");
    }
    if (studioTarget && qualifies(*studioTarget)) {
        return QStringLiteral("studio");
    }
    return std::nullopt;
}

PlimVirtualMemorySummary PlimSuiteTelemetryBus::readVirtualMemorySummary(const QDateTime& now) const
{
    const PlimKernelMemoryFigures kernel = PlimVirtualMemoryReader::readKernelMemoryAndSwap(m_memorySources);
    const auto status = readVanticStatus(now, kVanticStatusWindowSeconds);
    const PlimSparseDiskFigures scan = status ? PlimSparseDiskFigures {}
                                              : PlimVirtualMemoryReader::detectMountedVanticSparseDisks(m_memorySources);
    return PlimVirtualMemoryReader::merge(kernel, status, scan);
}
