#include "PlimSuiteCommandBus.h"

#include "PlimAppLogger.h"
#include "PlimDate.h"
#include "PlimFileIO.h"
#include "PlimPaths.h"
#include "PlimSuiteCLIBridge.h"
#include "PlimText.h"
#include "PlimTextUtils.h"
#include "PlimWorkerPools.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPromise>
#include <QRandomGenerator>
#include <QThread>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

QString slotFileName(PlimSuiteApp app)
{
    return app.lowercasedName() + QStringLiteral("-cmd.json");
}

// Runs `work` on the main thread after `delayMilliseconds`, from whatever thread asks.
// Without an application object there is no main loop to run it on, and nothing happens.
void runOnMainThreadAfter(int delayMilliseconds, std::function<void()> work)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        return;
    }
    if (QThread::currentThread() == app->thread()) {
        QTimer::singleShot(delayMilliseconds, app, std::move(work));
        return;
    }
    QMetaObject::invokeMethod(
        app, [app, delayMilliseconds, work = std::move(work)]() mutable { QTimer::singleShot(delayMilliseconds, app, std::move(work)); },
        Qt::QueuedConnection);
}

bool acceptable(const PlimSuiteCommandEnvelope& envelope, PlimSuiteApp app, const QDateTime& now, double maxAgeSeconds)
{
    if (envelope.targetApp != app || !now.isValid() || std::isnan(maxAgeSeconds)) {
        return false;
    }
    const double age = std::fabs(static_cast<double>(now.msecsTo(envelope.timestamp)) / 1000.0);
    return age <= maxAgeSeconds;
}

std::optional<PlimSuiteCommandEnvelope> decodeAccepted(const QByteArray& bytes, PlimSuiteApp app, const QDateTime& now,
                                                       double maxAgeSeconds)
{
    auto envelope = PlimSuiteCommandEnvelope::decode(bytes);
    if (!envelope || !acceptable(*envelope, app, now, maxAgeSeconds)) {
        return std::nullopt;
    }
    return std::move(*envelope);
}

// Takes the slot of `app` in `directory`: the file is first renamed to a private name (an
// atomic step), so a command written after that moment lands in a fresh slot and stays
// for the next pickup, then read and removed.
std::optional<PlimSuiteCommandEnvelope> takePendingCommand(const QString& directory, PlimSuiteApp app,
                                                           const QDateTime& now, double maxAgeSeconds)
{
    const QString slot = directory + QLatin1Char('/') + slotFileName(app);
    const QString claimed = directory + QStringLiteral("/.") + slotFileName(app) + QStringLiteral(".taken-")
        + QString::number(::getpid()) + QLatin1Char('-') + QString::number(QRandomGenerator::system()->generate64(), 16);
    if (std::rename(QFile::encodeName(slot).constData(), QFile::encodeName(claimed).constData()) != 0) {
        return std::nullopt; // usually: no command is waiting
    }
    const auto bytes = PlimFileIO::readFile(claimed, PlimSuiteCommandBus::maxCommandFileBytes);
    QFile::remove(claimed);
    if (!bytes) {
        return std::nullopt;
    }
    return decodeAccepted(*bytes, app, now, maxAgeSeconds);
}

QString appText(PlimSuiteApp app)
{
    return app.rawValue();
}

PlimSuiteCommandResult outcome(bool succeeded, std::int32_t exitCode, QString stderrText,
                               PlimSuiteCommandTransport transport, QString summary)
{
    PlimSuiteCommandResult result;
    result.succeeded = succeeded;
    result.exitCode = exitCode;
    result.stderrText = std::move(stderrText);
    result.transport = std::move(transport);
    result.summary = std::move(summary);
    return result;
}

PlimSuiteCommandResult invalidPIDOutcome()
{
    return outcome(false, 2, QStringLiteral("Invalid target PID."), PlimSuiteCommandTransport::unavailable(),
                   plimText(QStringLiteral("Invalid target process ID."), QStringLiteral("Geçersiz hedef süreç kimliği.")));
}

PlimSuiteCommandResult windowFailureOutcome(PlimSuiteApp to)
{
    const QString app = appText(to);
    return outcome(false, 1, app + QStringLiteral(" is not installed or unavailable."),
                   PlimSuiteCommandTransport::unavailable(),
                   plimText(app + QStringLiteral(" is not installed."), app + QStringLiteral(" kurulu değil.")));
}

PlimSuiteCommandResult dispatchedOutcome(const PlimSuiteCommandEnvelope& envelope, PlimSuiteCommandTransport transport)
{
    const QString app = appText(envelope.targetApp);
    return outcome(true, 0, QString(), std::move(transport),
                   plimText(QStringLiteral("Dispatched ") + envelope.kind.rawValue() + QStringLiteral(" to ") + app
                                + QLatin1Char('.'),
                            app + QStringLiteral(" uygulamasına iletildi.")));
}

PlimSuiteCommandEnvelope makeEnvelope(PlimSuiteCommandKind kind, PlimSuiteApp from, PlimSuiteApp to,
                                      std::optional<std::int32_t> targetPID, std::optional<QString> targetName,
                                      std::optional<QString> payload)
{
    return PlimSuiteCommandEnvelope(PlimTextUtils::newUuid(), PlimDate::nowUtcSeconds(), from, to, kind, targetPID,
                                    std::move(targetName), std::move(payload));
}

bool invalidPID(const std::optional<std::int32_t>& targetPID)
{
    return targetPID && *targetPID < 2;
}

} // namespace

PlimSuiteCommandBus::PlimSuiteCommandBus(std::optional<QString> baseDirectory)
    : m_commandsDirectory(baseDirectory ? QDir::cleanPath(*baseDirectory) + QStringLiteral("/Commands")
                                        : PlimPaths::korvahnPath({ QStringLiteral("SuiteTelemetry"), QStringLiteral("Commands") }))
    , m_defaultLocation(!baseDirectory)
    , m_alive(std::make_shared<int>(0))
{
}

PlimSuiteCommandBus::~PlimSuiteCommandBus() = default;

PlimSuiteCommandBus& PlimSuiteCommandBus::shared()
{
    static PlimSuiteCommandBus bus;
    return bus;
}

QString PlimSuiteCommandBus::commandFilePath(PlimSuiteApp app) const
{
    return m_commandsDirectory + QLatin1Char('/') + slotFileName(app);
}

QString PlimSuiteCommandBus::notificationName(PlimSuiteApp app)
{
    return QStringLiteral("com.korvahn.suite.command.") + app.lowercasedName();
}

QString PlimSuiteCommandBus::sendFailureSummary(PlimSuiteApp to, std::optional<PlimLanguage> language)
{
    const QString app = appText(to);
    return plimText(QStringLiteral("Failed to send command to ") + app + QLatin1Char('.'),
                    app + QStringLiteral(" uygulamasına komut gönderilemedi."), {},
                    language);
}

bool PlimSuiteCommandBus::enqueue(const PlimSuiteCommandEnvelope& envelope) const
{
    if (m_defaultLocation) {
        // The shared SuiteTelemetry folder is private too, not only its Commands folder.
        PlimFileIO::ensurePrivateDirectory(QFileInfo(m_commandsDirectory).absolutePath());
    }
    if (!PlimFileIO::ensurePrivateDirectory(m_commandsDirectory)) {
        return false;
    }
    const auto bytes = envelope.encode();
    if (!bytes) {
        return false;
    }
    return PlimFileIO::writePrivateFileAtomically(commandFilePath(envelope.targetApp), *bytes).has_value();
}

std::optional<PlimSuiteCommandEnvelope> PlimSuiteCommandBus::peekPendingCommand(PlimSuiteApp app, const QDateTime& now,
                                                                                double maxAgeSeconds) const
{
    const auto bytes = PlimFileIO::readFile(commandFilePath(app), maxCommandFileBytes);
    if (!bytes) {
        return std::nullopt;
    }
    return decodeAccepted(*bytes, app, now, maxAgeSeconds);
}

std::optional<PlimSuiteCommandEnvelope> PlimSuiteCommandBus::consumePendingCommand(PlimSuiteApp app, const QDateTime& now,
                                                                                   double maxAgeSeconds) const
{
    return takePendingCommand(m_commandsDirectory, app, now, maxAgeSeconds);
}

PlimDistributedObserver PlimSuiteCommandBus::startListening(PlimSuiteApp app,
                                                            std::function<void(const PlimSuiteCommandEnvelope&)> handler)
{
    auto pickup = [alive = std::weak_ptr<int>(m_alive), directory = m_commandsDirectory, app,
                   handler = std::move(handler)] {
        if (alive.expired() || !handler) {
            return;
        }
        if (auto envelope = takePendingCommand(directory, app, QDateTime::currentDateTimeUtc(), commandMaxAgeSeconds)) {
            handler(*envelope);
        }
    };
    const PlimDistributedObserver observer = PlimDistributedCenter::defaultCenter().addObserver(
        notificationName(app), [pickup](const QString&, const std::optional<QString>&) { pickup(); });
    // A command queued while the application was not running, or whose notification came
    // before this registration, is picked up once listening has begun.
    runOnMainThreadAfter(startupPickupDelayMilliseconds, pickup);
    return observer;
}

PlimDistributedObserver PlimSuiteCommandBus::observeDataChanged(PlimSuiteApp app, std::function<void()> handler)
{
    return PlimDistributedCenter::defaultCenter().addObserver(
        PlimSuiteCLIBridge::dataChangedNotificationName(app),
        [handler = std::move(handler)](const QString&, const std::optional<QString>&) {
            if (handler) {
                handler();
            }
        });
}

void PlimSuiteCommandBus::removeObserver(const PlimDistributedObserver& observer)
{
    PlimDistributedCenter::defaultCenter().removeObserver(observer);
}

bool PlimSuiteCommandBus::enqueueAndNotify(const PlimSuiteCommandEnvelope& envelope) const
{
    if (!enqueue(envelope)) {
        return false;
    }
    // Waits until the ring has reached the bus: a sender that exits right after handing a
    // command over must not take the ring with it, or the command waits until it is stale.
    PlimDistributedCenter::defaultCenter().postAndFlush(notificationName(envelope.targetApp));
    return true;
}

PlimSuiteCommandResult PlimSuiteCommandBus::deliverToWindow(const PlimSuiteCommandEnvelope& envelope, bool launchIfNeeded,
                                                            bool bringToFront) const
{
    const PlimSuiteApp to = envelope.targetApp;
    const bool activate = envelope.kind.executionStyle() == PlimSuiteCommandExecutionStyle::openUI && bringToFront;
    if (to.isRunning()) {
        if (!enqueueAndNotify(envelope)) {
            return windowFailureOutcome(to);
        }
        if (activate) {
            to.launch();
        }
        return dispatchedOutcome(envelope, PlimSuiteCommandTransport::liveDaemonSilentIPC());
    }
    if (!launchIfNeeded || !to.isInstalled() || !enqueue(envelope)) {
        return windowFailureOutcome(to);
    }
    // No notification: the started application finds the file through its start-up pickup.
    // A desktop start always shows the application; it cannot be started in the background.
    if (!to.startInstalled()) {
        PlimAppLogger::shared(PlimPaths::defaultsApplicationName())
            .warn(QStringLiteral("Could not start %1 for %2.").arg(to.rawValue(), envelope.kind.rawValue()),
                  QStringLiteral("ipc"));
        if (!to.isInstalled()) {
            return windowFailureOutcome(to);
        }
    }
    return dispatchedOutcome(envelope, PlimSuiteCommandTransport::guiLaunch());
}

PlimSuiteCommandResult PlimSuiteCommandBus::execute(PlimSuiteCommandKind kind, PlimSuiteApp from, PlimSuiteApp to,
                                                    std::optional<std::int32_t> targetPID,
                                                    std::optional<QString> targetName, std::optional<QString> payload,
                                                    bool launchIfNeeded, bool bringToFront,
                                                    const QStringList& extraCLISearchDirectories, double timeoutSeconds)
{
    if (invalidPID(targetPID)) {
        return invalidPIDOutcome();
    }
    const PlimSuiteCommandEnvelope envelope = makeEnvelope(kind, from, to, targetPID, std::move(targetName), std::move(payload));
    if (!kind.isHeadlessFeature()) {
        return deliverToWindow(envelope, launchIfNeeded, bringToFront);
    }
    if (auto result = PlimSuiteCLIBridge::runCLI(envelope, extraCLISearchDirectories, timeoutSeconds)) {
        return *result;
    }
    const QString app = appText(to);
    if (!to.isRunning()) {
        return outcome(false, 127, app + QStringLiteral(" CLI is unavailable and ") + app + QStringLiteral(" is not running."),
                       PlimSuiteCommandTransport::unavailable(),
                       plimText(app + QStringLiteral(" CLI not found and app is not running in background."),
                                app + QStringLiteral(" CLI bulunamadı ve arka planda çalışmıyor.")));
    }
    if (!enqueueAndNotify(envelope)) {
        return outcome(false, 1, QStringLiteral("Failed to enqueue silent IPC command."),
                       PlimSuiteCommandTransport::liveDaemonSilentIPC(), sendFailureSummary(to));
    }
    return outcome(true, 0, QString(), PlimSuiteCommandTransport::liveDaemonSilentIPC(),
                   plimText(QStringLiteral("Sent ") + kind.rawValue() + QStringLiteral(" silently to running ") + app
                                + QLatin1Char('.'),
                            app + QStringLiteral(" arka plan işlemine sessizce iletildi.")));
}

namespace {

// True for a command that changes something in the other program: a headless feature (a
// toggle, a stop, a completion, a save), except those that only answer (a search, a status,
// a question, a check).
bool changesSomething(PlimSuiteCommandKind kind)
{
    using K = PlimSuiteCommandKind;
    switch (kind.value()) {
    case K::sornetProcessTree:
    case K::quillanSearch:
    case K::halvexAskPrompt:
    case K::pardunListVolumes:
    case K::pardunVerifyDisk:
    case K::moskarStatus:
    case K::verrinVerifyArchive:
        return false;
    default:
        return kind.isHeadlessFeature();
    }
}

// The mark of a command that changes something in the other program, made when it is asked
// for; none for one that only answers or shows a window.
std::shared_ptr<PlimWorkerPools::Writing> commandWriting(PlimSuiteCommandKind kind, PlimSuiteApp to)
{
    if (!changesSomething(kind)) {
        return nullptr;
    }
    const QString app = to.rawValue();
    return std::make_shared<PlimWorkerPools::Writing>(
        QStringLiteral("The command sent to %1 may not have been carried out: %1 did not finish it in time.").arg(app),
        QStringLiteral("%1 uygulamasına gönderilen komut yerine getirilmemiş olabilir: %1 onu zamanında bitirmedi.").arg(app));
}

// The share of the blocking pool that commands to other programs run in: a program that
// never answers holds a quarter of the pool at most, the rest stays for the pool's other
// work (a key being saved, a page being fetched). Never destroyed, like the pool.
PlimWorkerPools::BlockingShare& commandShare()
{
    static auto* const share = new PlimWorkerPools::BlockingShare(PlimWorkerPools::blockingIO()->maxThreadCount() / 4);
    return *share;
}

} // namespace

int PlimSuiteCommandBus::commandsAtOnce()
{
    return commandShare().limit();
}

QFuture<PlimSuiteCommandResult> PlimSuiteCommandBus::executeAsync(PlimSuiteCommandKind kind, PlimSuiteApp from,
                                                                  PlimSuiteApp to, std::optional<std::int32_t> targetPID,
                                                                  std::optional<QString> targetName,
                                                                  std::optional<QString> payload, bool launchIfNeeded,
                                                                  bool bringToFront, QStringList extraCLISearchDirectories,
                                                                  double timeoutSeconds)
{
    auto writing = commandWriting(kind, to);
    auto promise = std::make_shared<QPromise<PlimSuiteCommandResult>>();
    promise->start();
    QFuture<PlimSuiteCommandResult> future = promise->future();
    commandShare().start([this, kind, from, to, targetPID, targetName = std::move(targetName), payload = std::move(payload),
                          launchIfNeeded, bringToFront, extra = std::move(extraCLISearchDirectories), timeoutSeconds,
                          writing, promise]() mutable {
        PlimSuiteCommandResult result = execute(kind, from, to, targetPID, std::move(targetName), std::move(payload),
                                                launchIfNeeded, bringToFront, extra, timeoutSeconds);
        if (writing) {
            writing->end();
        }
        promise->addResult(std::move(result));
        promise->finish();
    });
    return future;
}

bool PlimSuiteCommandBus::send(PlimSuiteCommandKind kind, PlimSuiteApp from, PlimSuiteApp to,
                               std::optional<std::int32_t> targetPID, std::optional<QString> targetName,
                               std::optional<QString> payload, bool launchIfNeeded, bool bringToFront)
{
    if (invalidPID(targetPID)) {
        return false;
    }
    const PlimSuiteCommandEnvelope envelope = makeEnvelope(kind, from, to, targetPID, std::move(targetName), std::move(payload));
    if (!kind.isHeadlessFeature()) {
        return deliverToWindow(envelope, launchIfNeeded, bringToFront).succeeded;
    }
    if (PlimSuiteCLIBridge::invocation(envelope) && to.isCLIAvailable()) {
        // The tool runs in the background; its result is not awaited.
        auto writing = commandWriting(kind, to);
        commandShare().start([envelope, writing] {
            PlimSuiteCLIBridge::runCLI(envelope, {}, PlimSuiteCLIBridge::defaultTimeoutSeconds);
            if (writing) {
                writing->end();
            }
        });
        return true;
    }
    return to.isRunning() && enqueueAndNotify(envelope);
}
