#pragma once

#include "PlimSuiteApp.h"
#include "PlimSuiteCommandEnvelope.h"
#include "PlimSuiteCommandResult.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

// A command-line tool run for a suite command: whose tool, and its argument vector (passed
// as it is, no shell).
struct PlimSuiteCLIInvocation {
    PlimSuiteApp targetApp;
    QStringList arguments;

    bool operator==(const PlimSuiteCLIInvocation&) const = default;
};

// The kit's bridge to the suite applications' command-line tools: finds a tool, turns a
// command envelope into its argument vector, runs it with a time-out and condenses its
// output into a result with a one-line summary. Also posts the data-changed notice that
// tells a running application to reload its shared files.
//
// Arguments that come from a command (payload, target name) are always placed after a
// "--" end-of-options marker, or glued to their option ("--name=<text>"), so that no
// command text can ever be read as an option of the tool.
namespace PlimSuiteCLIBridge {

// Timeout the suite's callers use for a tool run.
inline constexpr double defaultTimeoutSeconds = 45.0;

// The route of the envelope's kind, or nothing when the kind has none or the route lacks
// a value it needs. Payload and target name are trimmed first; blank counts as absent.
// The reading application's save route takes only http and https addresses.
std::optional<PlimSuiteCLIInvocation> invocation(const PlimSuiteCommandEnvelope& envelope);

// Runs the route's tool and waits for it (blocks the calling thread; call it from a worker
// thread). Nothing when the kind has no route or the tool is not found.
std::optional<PlimSuiteCommandResult> runCLI(const PlimSuiteCommandEnvelope& envelope,
                                             const QStringList& extraSearchDirectories = {},
                                             double timeoutSeconds = defaultTimeoutSeconds);

// Runs `app`'s tool with any arguments and waits for it; exit code 127 when the tool is not found.
PlimSuiteCommandResult runRawCLI(PlimSuiteApp app, const QStringList& arguments,
                                 const QStringList& extraSearchDirectories = {},
                                 double timeoutSeconds = defaultTimeoutSeconds);

// Runs one executable with a time-out of max(timeoutSeconds, 1) seconds (NaN: 1 s); a tool
// still running then is stopped (SIGTERM, then SIGKILL) and the result has exit code -1.
PlimSuiteCommandResult runExecutable(const QString& executable, const QStringList& arguments, double timeoutSeconds);

// The summary of a finished run: the tool's JSON "summary", "message" or "error" text,
// else the first non-blank line of standard error (failed runs) or standard output, else
// "<tool> exited with code N." / "<tool> completed.".
QString extractSummary(const QString& stdoutText, const QString& stderrText, const QString& binaryName,
                       std::int32_t exitCode);

// "com.korvahn.suite.datachanged.<app lower>".
QString dataChangedNotificationName(PlimSuiteApp app);

// How long a tool's data-changed notice may take in all, the bus's answer to its greeting
// included.
inline constexpr int dataChangedDeadlineMs = 3000;

// Posts the data-changed notice of `app` and waits until it has reached the session bus,
// so a program may exit right afterwards; best effort, within `deadlineMs` whatever the
// bus does (PlimDistributedCenter::postAndFlushWithin). False when there is no session
// bus, it does not answer, posting failed or the deadline came first; nothing else is
// affected. A program that ends while the bus still holds the notice ends without Qt's
// clean-up (PlimDistributedCenter::hasPostHeldByBus). Any thread.
bool postDataChanged(PlimSuiteApp app, int deadlineMs = dataChangedDeadlineMs);

} // namespace PlimSuiteCLIBridge
