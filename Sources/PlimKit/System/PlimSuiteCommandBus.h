#pragma once

#include "PlimDistributedCenter.h"
#include "PlimLanguage.h"
#include "PlimSuiteApp.h"
#include "PlimSuiteCommandEnvelope.h"
#include "PlimSuiteCommandResult.h"

#include <QDateTime>
#include <QFuture>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

// Carries commands between the suite's applications of one user, without sockets or
// servers. A command is delivered, depending on its kind's execution style, by
//   1. running the target's command-line tool (headless kinds with a route),
//   2. writing the target's command file ("<app lower>-cmd.json", one slot per target)
//      and ringing "com.korvahn.suite.command.<app lower>" when the target runs, or
//   3. writing the command file and starting the target, which picks it up at start-up.
// A receiver listens once at start-up and takes each command from its slot; it accepts a
// command only when it is addressed to it and at most 25 seconds old (either direction).
//
// The command folder and files are private to the user (0700/0600). Taking a command
// first renames the slot to a private name and then reads it, so a command written at
// the same moment is never lost. All operations may be called from any thread; handlers
// run on the main thread.
class PlimSuiteCommandBus {
public:
    static constexpr double commandMaxAgeSeconds = 25.0;
    // Largest command file that is read.
    static constexpr qint64 maxCommandFileBytes = 1024 * 1024;
    // Delay of the pickup that follows startListening().
    static constexpr int startupPickupDelayMilliseconds = 350;

    // Without a base folder: <data>/Korvahn/SuiteTelemetry/Commands; with one: <base>/Commands.
    // Nothing is created here.
    explicit PlimSuiteCommandBus(std::optional<QString> baseDirectory = std::nullopt);
    ~PlimSuiteCommandBus();
    PlimSuiteCommandBus(const PlimSuiteCommandBus&) = delete;
    PlimSuiteCommandBus& operator=(const PlimSuiteCommandBus&) = delete;

    // The process-wide bus on the default folder.
    static PlimSuiteCommandBus& shared();

    const QString& commandsDirectory() const { return m_commandsDirectory; }
    // The slot file of `app`.
    QString commandFilePath(PlimSuiteApp app) const;

    // "com.korvahn.suite.command.<app lower>".
    static QString notificationName(PlimSuiteApp app);

    // The user-facing text of a command that could not be written to its target's slot:
    // "Failed to send command to <App>." (Turkish in Turkish); the current language when
    // none is given.
    static QString sendFailureSummary(PlimSuiteApp to, std::optional<PlimLanguage> language = std::nullopt);

    // Replaces the target's slot with the envelope (atomically). False on any failure.
    bool enqueue(const PlimSuiteCommandEnvelope& envelope) const;
    // The pending command of `app` when it is addressed to `app` and within the age
    // window; the slot is left in place.
    std::optional<PlimSuiteCommandEnvelope> peekPendingCommand(PlimSuiteApp app, const QDateTime& now,
                                                               double maxAgeSeconds) const;
    // As peekPendingCommand, but takes the slot away whenever one was there (also when the
    // command is then refused as stale, malformed or misaddressed).
    std::optional<PlimSuiteCommandEnvelope> consumePendingCommand(PlimSuiteApp app, const QDateTime& now,
                                                                  double maxAgeSeconds) const;

    // Calls `handler` on the main thread with every command taken for `app`: on each
    // command notification, and once about 0.35 s after registering (a command queued
    // before the receiver ran is delivered then, if still fresh). Remove the observer with
    // removeObserver(); after the bus is gone the observer does nothing.
    PlimDistributedObserver startListening(PlimSuiteApp app, std::function<void(const PlimSuiteCommandEnvelope&)> handler);
    // Calls `handler` on the main thread on every data-changed notice of `app`.
    PlimDistributedObserver observeDataChanged(PlimSuiteApp app, std::function<void()> handler);
    static void removeObserver(const PlimDistributedObserver& observer);

    // Delivers one command and reports how. Blocks while a tool runs (up to the time-out):
    // call it from a worker thread, or use executeAsync().
    PlimSuiteCommandResult execute(PlimSuiteCommandKind kind, PlimSuiteApp from, PlimSuiteApp to,
                                   std::optional<std::int32_t> targetPID = std::nullopt,
                                   std::optional<QString> targetName = std::nullopt,
                                   std::optional<QString> payload = std::nullopt, bool launchIfNeeded = false,
                                   bool bringToFront = false, const QStringList& extraCLISearchDirectories = {},
                                   double timeoutSeconds = 45.0);
    // execute() on PlimWorkerPools::blockingIO() (it waits on another program), in the share
    // of it that commands take (commandsAtOnce() of them run at once; the others wait their
    // turn without holding a thread of the pool, so a program that never answers cannot fill
    // it); a command that changes something in the other program (a headless feature that
    // does more than answer) is marked as a write from this call on, queued or running, so a
    // quit that cannot wait for it says so. send() runs its tool the same way.
    QFuture<PlimSuiteCommandResult> executeAsync(PlimSuiteCommandKind kind, PlimSuiteApp from, PlimSuiteApp to,
                                                 std::optional<std::int32_t> targetPID = std::nullopt,
                                                 std::optional<QString> targetName = std::nullopt,
                                                 std::optional<QString> payload = std::nullopt,
                                                 bool launchIfNeeded = false, bool bringToFront = false,
                                                 QStringList extraCLISearchDirectories = {},
                                                 double timeoutSeconds = 45.0);
    // How many commands of executeAsync() and send() run at once, in all buses of the
    // process: a quarter of the blocking pool.
    static int commandsAtOnce();

    // Hands the command over without waiting for a tool: true when a tool was started, a
    // file written or an application started.
    bool send(PlimSuiteCommandKind kind, PlimSuiteApp from, PlimSuiteApp to,
              std::optional<std::int32_t> targetPID = std::nullopt, std::optional<QString> targetName = std::nullopt,
              std::optional<QString> payload = std::nullopt, bool launchIfNeeded = false, bool bringToFront = false);

private:
    PlimSuiteCommandResult deliverToWindow(const PlimSuiteCommandEnvelope& envelope, bool launchIfNeeded,
                                           bool bringToFront) const;
    bool enqueueAndNotify(const PlimSuiteCommandEnvelope& envelope) const;

    QString m_commandsDirectory;
    bool m_defaultLocation = false;
    // Observers hold this weakly: once the bus is gone they do nothing.
    std::shared_ptr<int> m_alive;
};
