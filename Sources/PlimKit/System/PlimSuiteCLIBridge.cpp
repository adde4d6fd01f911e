#include "PlimSuiteCLIBridge.h"

#include "PlimBinaryLocator.h"
#include "PlimDistributedCenter.h"
#include "PlimPaths.h"
#include "PlimProcessRunner.h"
#include "PlimText.h"
#include "PlimTextUtils.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

const QString endOfOptions = QStringLiteral("--");

// Longest time-out honoured; anything longer (or infinite) is cut to it.
constexpr double kMaxTimeoutSeconds = 365.0 * 24 * 3600;

std::optional<QString> trimmedValue(const std::optional<QString>& value)
{
    if (!value) {
        return std::nullopt;
    }
    QString trimmed = PlimTextUtils::trimmedWhitespace(*value);
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    return trimmed;
}

bool isWebAddress(const QString& text)
{
    const QUrl url(text, QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        && !url.host().isEmpty();
}

// Fixed words and options first, then "--", then the values that came with the command.
QStringList withPositionals(QStringList words, const QStringList& positionals)
{
    if (!positionals.isEmpty()) {
        words << endOfOptions << positionals;
    }
    return words;
}

PlimSuiteCLIInvocation route(PlimSuiteApp app, QStringList arguments)
{
    return PlimSuiteCLIInvocation { app, std::move(arguments) };
}

bool isExecutableFile(const QString& path)
{
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

// Folders of an installed application that may hold its tool: the folder of the program
// its desktop entry starts, and the application's own folders under the installation
// prefix (<prefix>/share/applications/x.desktop -> <prefix>/libexec/korvahn/<app>,
// <prefix>/lib/korvahn/<app>/bin).
QStringList installedToolDirectories(const PlimSuiteApp& app, const QString& desktopEntry)
{
    QStringList folders;
    const QStringList command = PlimSuiteApp::desktopEntryCommand(desktopEntry);
    if (!command.isEmpty() && QDir::isAbsolutePath(command.first())) {
        folders << QFileInfo(command.first()).absolutePath();
    }
    QDir prefix = QFileInfo(desktopEntry).absoluteDir(); // .../share/applications
    if (prefix.cdUp() && prefix.cdUp()) {
        const QString root = prefix.absolutePath();
        folders << root + QStringLiteral("/libexec/korvahn/") + app.lowercasedName();
        folders << root + QStringLiteral("/lib/korvahn/") + app.lowercasedName() + QStringLiteral("/bin");
    }
    return folders;
}

std::chrono::duration<double> effectiveTimeout(double seconds)
{
    if (std::isnan(seconds) || seconds < 1) {
        seconds = 1;
    }
    return std::chrono::duration<double>(std::min(seconds, kMaxTimeoutSeconds));
}

// Cancels a token when the time-out passes, unless stopped first.
class TimeoutWatch {
public:
    TimeoutWatch(std::shared_ptr<PlimProcessCancellation> token, std::chrono::duration<double> timeout)
        : m_thread([this, token = std::move(token), timeout] {
            std::unique_lock lock(m_mutex);
            if (!m_condition.wait_for(lock, timeout, [this] { return m_stopped; })) {
                token->cancel();
            }
        })
    {
    }

    ~TimeoutWatch()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopped = true;
        }
        m_condition.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_condition;
    bool m_stopped = false;
    std::thread m_thread;
};

bool isLineBreak(QChar ch)
{
    switch (ch.unicode()) {
    case 0x000A: case 0x000B: case 0x000C: case 0x000D: case 0x0085: case 0x2028: case 0x2029:
        return true;
    default:
        return false;
    }
}

} // namespace

// ---- the application's tool -----------------------------------------------------------

QStringList PlimSuiteApp::cliBinaryNames() const
{
    const QString lower = lowercasedName();
    switch (m_case) {
    case moskar: // registry position 11: its short alias first
        return { QStringLiteral("msk"), lower + QStringLiteral("-cli"), lower };
    case pellory: // registry position 41: the plain name first
        return { lower, lower + QStringLiteral("-cli") };
    default:
        return { lower + QStringLiteral("-cli"), lower };
    }
}

std::optional<QString> PlimSuiteApp::cliExecutableURL(const QStringList& extraSearchDirectories) const
{
    const QStringList names = cliBinaryNames();
    QStringList candidates;
    for (const QString& folder : extraSearchDirectories) {
        for (const QString& name : names) {
            candidates << QDir(folder).filePath(name);
        }
    }
    if (const auto entry = installedURL()) {
        for (const QString& folder : installedToolDirectories(*this, *entry)) {
            for (const QString& name : names) {
                candidates << folder + QLatin1Char('/') + name;
            }
        }
    }
    for (const QString& name : names) {
        candidates << PlimPaths::homeDirectory() + QStringLiteral("/.local/bin/") + name;
    }
    for (const QString& candidate : candidates) {
        if (isExecutableFile(candidate)) {
            return candidate;
        }
    }
    for (const QString& name : names) {
        if (auto found = PlimBinaryLocator::locate(name)) {
            return found;
        }
    }
    return std::nullopt;
}

// ---- routes ---------------------------------------------------------------------------

namespace PlimSuiteCLIBridge {

std::optional<PlimSuiteCLIInvocation> invocation(const PlimSuiteCommandEnvelope& envelope)
{
    const auto payload = trimmedValue(envelope.payload);
    const auto name = trimmedValue(envelope.targetName);
    const auto pid = envelope.targetPID;
    const bool validPID = pid && *pid >= 2;
    const QString pidText = pid ? QString::number(*pid) : QString();
    const QString json = QStringLiteral("--json");

    using K = PlimSuiteCommandKind;
    switch (envelope.kind.value()) {
    case K::vanticSmartOffload:
        return route(PlimSuiteApp::vantic, { QStringLiteral("offload"), QStringLiteral("--mode"), QStringLiteral("gentle"), json });
    case K::vanticBalancedOffload:
        return route(PlimSuiteApp::vantic, { QStringLiteral("offload"), QStringLiteral("--mode"), QStringLiteral("balanced"), json });
    case K::vanticThawAll:
        return route(PlimSuiteApp::vantic, { QStringLiteral("thaw"), QStringLiteral("--all"), json });
    case K::vanticFreezePID: {
        if (!validPID) {
            return std::nullopt;
        }
        QStringList words { QStringLiteral("freeze"), json };
        if (name) {
            words << QStringLiteral("--name=") + *name;
        }
        return route(PlimSuiteApp::vantic, withPositionals(words, { pidText }));
    }
    case K::sornetAllFrozen:
        return route(PlimSuiteApp::sornet, { QStringLiteral("kill-frozen"), json });
    case K::sornetProcessTree: {
        const std::optional<QString> target = validPID ? std::optional<QString>(pidText) : name ? name : payload;
        if (!target) {
            return std::nullopt;
        }
        return route(PlimSuiteApp::sornet, withPositionals({ QStringLiteral("kill-tree"), json }, { *target }));
    }
    case K::tavrelSaveURL: {
        if (!payload) {
            return route(PlimSuiteApp::tavrel, { QStringLiteral("save"), QStringLiteral("--clipboard"), json });
        }
        // Only web addresses are saved; anything else is not a command for the tool.
        if (!isWebAddress(*payload)) {
            return std::nullopt;
        }
        QStringList words { QStringLiteral("save"), json };
        if (name) {
            words << QStringLiteral("--title") << *name;
        }
        return route(PlimSuiteApp::tavrel, withPositionals(words, { *payload }));
    }
    case K::halvexAskPrompt:
        if (!payload) {
            return std::nullopt;
        }
        return route(PlimSuiteApp::halvex, withPositionals({ QStringLiteral("ask"), json }, { *payload }));
    case K::halvexIndexFolder:
        if (!payload) {
            return std::nullopt;
        }
        return route(PlimSuiteApp::halvex, withPositionals({ QStringLiteral("index"), json }, { *payload }));
    case K::kestrinCompleteTask:
        if (!payload) {
            return std::nullopt;
        }
        return route(PlimSuiteApp::kestrin, withPositionals({ QStringLiteral("done") }, { *payload }));
    case K::kestrinRefreshFromFocus:
        return route(PlimSuiteApp::kestrin, { QStringLiteral("status"), json });

    // Routes of further suite tools.
    case K::quillanSearch: {
        const auto query = payload ? payload : name;
        if (!query) {
            return std::nullopt;
        }
        return route(PlimSuiteApp::quillan,
                     withPositionals({ QStringLiteral("search"), QStringLiteral("--limit"), QStringLiteral("25"), json }, { *query }));
    }
    case K::verrinParkFolder:
        if (!payload) {
            return std::nullopt;
        }
        return route(PlimSuiteApp::verrin, withPositionals({ QStringLiteral("park") }, { *payload }));
    case K::verrinSecureFolder:
        if (!payload) {
            return route(PlimSuiteApp::verrin, { QStringLiteral("secure"), QStringLiteral("all") });
        }
        return route(PlimSuiteApp::verrin, withPositionals({ QStringLiteral("secure") }, { *payload }));
    case K::moskarStatus:
        return route(PlimSuiteApp::moskar, { QStringLiteral("status"), json });
    case K::moskarStartAll:
        return route(PlimSuiteApp::moskar, { QStringLiteral("start-all"), json });
    case K::moskarStopAll:
        return route(PlimSuiteApp::moskar, { QStringLiteral("stop-all"), json });
    case K::moskarPrune:
        return route(PlimSuiteApp::moskar, { QStringLiteral("prune"), json });
    case K::pardunListVolumes:
        return route(PlimSuiteApp::pardun, { QStringLiteral("list"), json });
    case K::pardunEjectAll:
        return route(PlimSuiteApp::pardun, { QStringLiteral("eject-all"), json });
    case K::belvarSnapshot:
        return route(PlimSuiteApp::belvar,
                     withPositionals({ QStringLiteral("snapshot"), json }, { payload.value_or(QStringLiteral("/")) }));
    case K::ulvaneSetMode:
        if (!payload) {
            return std::nullopt;
        }
        return route(PlimSuiteApp::ulvane, withPositionals({ QStringLiteral("mode") }, { *payload }));
    case K::ulvaneImportTheme:
        if (!payload) {
            return std::nullopt;
        }
        return route(PlimSuiteApp::ulvane, withPositionals({ QStringLiteral("import") }, { *payload }));
    case K::pelloryRunAll:
        return route(PlimSuiteApp::pellory, { QStringLiteral("run"), QStringLiteral("--all") });
    case K::pelloryRunJob: {
        const auto job = payload ? payload : name;
        if (!job) {
            return route(PlimSuiteApp::pellory, { QStringLiteral("run"), QStringLiteral("--all") });
        }
        return route(PlimSuiteApp::pellory, withPositionals({ QStringLiteral("run") }, { *job }));
    }
    default:
        return std::nullopt;
    }
}

// ---- running --------------------------------------------------------------------------

PlimSuiteCommandResult runExecutable(const QString& executable, const QStringList& arguments, double timeoutSeconds)
{
    const QString fileName = QFileInfo(executable).fileName();
    auto token = std::make_shared<PlimProcessCancellation>();
    PlimProcessRunner::Options options;
    options.captureFullStdout = true;
    options.cancellation = token;

    std::expected<PlimProcessResult, PlimProcessError> outcome;
    {
        TimeoutWatch watch(token, effectiveTimeout(timeoutSeconds));
        outcome = PlimProcessRunner::run(executable, arguments, options);
    } // a fast tool never waits for its time-out: the watch stops here

    PlimSuiteCommandResult result;
    result.transport = PlimSuiteCommandTransport::cli(fileName);
    if (!outcome) {
        result.succeeded = false;
        result.exitCode = -1;
        result.stderrText = outcome.error().errorDescription();
        result.summary = result.stderrText;
        return result;
    }
    result.stdoutText = PlimTextUtils::trimmedWhitespace(outcome->stdoutString());
    result.stderrText = PlimTextUtils::trimmedWhitespace(outcome->stderrString());
    // A tool killed by a signal reports 128 + the signal and never counts as success.
    result.succeeded = outcome->succeeded();
    result.exitCode = outcome->exitCode;
    result.summary = extractSummary(result.stdoutText, result.stderrText, fileName, result.exitCode);
    return result;
}

std::optional<PlimSuiteCommandResult> runCLI(const PlimSuiteCommandEnvelope& envelope,
                                             const QStringList& extraSearchDirectories, double timeoutSeconds)
{
    const auto call = invocation(envelope);
    if (!call) {
        return std::nullopt;
    }
    const auto executable = call->targetApp.cliExecutableURL(extraSearchDirectories);
    if (!executable) {
        return std::nullopt;
    }
    return runExecutable(*executable, call->arguments, timeoutSeconds);
}

PlimSuiteCommandResult runRawCLI(PlimSuiteApp app, const QStringList& arguments,
                                 const QStringList& extraSearchDirectories, double timeoutSeconds)
{
    const auto executable = app.cliExecutableURL(extraSearchDirectories);
    if (!executable) {
        const QString raw = app.rawValue();
        PlimSuiteCommandResult result;
        result.succeeded = false;
        result.exitCode = 127;
        result.stderrText = raw + QStringLiteral(" CLI binary not found.");
        result.transport = PlimSuiteCommandTransport::unavailable();
        result.summary = plimText(raw + QStringLiteral(" CLI is not installed."),
                                  raw + QStringLiteral(" CLI aracı kurulu değil."));
        return result;
    }
    return runExecutable(*executable, arguments, timeoutSeconds);
}

QString extractSummary(const QString& stdoutText, const QString& stderrText, const QString& binaryName,
                       std::int32_t exitCode)
{
    const QJsonDocument document = QJsonDocument::fromJson(stdoutText.toUtf8());
    if (document.isObject()) {
        const QJsonObject object = document.object();
        for (const char* key : { "summary", "message", "error" }) {
            const QJsonValue value = object.value(QLatin1String(key));
            if (value.isString() && !value.toString().isEmpty()) {
                return value.toString();
            }
        }
    }
    const QString& source = (exitCode != 0 && !stderrText.isEmpty()) ? stderrText : stdoutText;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= source.size(); ++i) {
        if (i < source.size() && !isLineBreak(source.at(i))) {
            continue;
        }
        const QStringView line = QStringView(source).mid(start, i - start);
        start = i + 1;
        bool hasContent = false;
        for (const QChar ch : line) {
            if (ch != QLatin1Char(' ') && ch != QLatin1Char('\t')) {
                hasContent = true;
                break;
            }
        }
        if (hasContent) {
            return PlimTextUtils::trimmedWhitespace(line.toString());
        }
    }
    if (exitCode != 0) {
        return binaryName + QStringLiteral(" exited with code ") + QString::number(exitCode) + QLatin1Char('.');
    }
    return binaryName + QStringLiteral(" completed.");
}

QString dataChangedNotificationName(PlimSuiteApp app)
{
    return QStringLiteral("com.korvahn.suite.datachanged.") + app.lowercasedName();
}

bool postDataChanged(PlimSuiteApp app, int deadlineMs)
{
    return PlimDistributedCenter::defaultCenter().postAndFlushWithin(dataChangedNotificationName(app), std::nullopt,
                                                                     deadlineMs);
}

} // namespace PlimSuiteCLIBridge
