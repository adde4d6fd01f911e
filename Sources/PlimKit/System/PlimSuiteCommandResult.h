#pragma once

#include <QString>

#include <cstdint>

// How a suite command travelled.
class PlimSuiteCommandTransport {
public:
    enum class Kind : unsigned char {
        // Run by the application's command-line tool (executableName: the file that ran).
        cli,
        // Written to the target's command file and the running target notified.
        liveDaemonSilentIPC,
        // Written to the command file and the target application started to pick it up.
        guiLaunch,
        // Not delivered.
        unavailable,
    };

    static PlimSuiteCommandTransport cli(QString executableName) { return { Kind::cli, std::move(executableName) }; }
    static PlimSuiteCommandTransport liveDaemonSilentIPC() { return { Kind::liveDaemonSilentIPC, {} }; }
    static PlimSuiteCommandTransport guiLaunch() { return { Kind::guiLaunch, {} }; }
    static PlimSuiteCommandTransport unavailable() { return { Kind::unavailable, {} }; }

    Kind kind() const { return m_kind; }
    // The file name of the tool for `cli`; empty otherwise.
    const QString& executableName() const { return m_executableName; }

    bool operator==(const PlimSuiteCommandTransport&) const = default;

private:
    PlimSuiteCommandTransport(Kind kind, QString executableName)
        : m_kind(kind)
        , m_executableName(std::move(executableName))
    {
    }
    Kind m_kind;
    QString m_executableName;
};

// The outcome of one cross-application command. Commands never fail with an error: the
// result carries an exit code (the tool's status, or 0, 1, 2, 127 or -1 for the kit's own
// outcomes) and a one-line summary for the user.
struct PlimSuiteCommandResult {
    bool succeeded = false;
    std::int32_t exitCode = 0;
    // The tool's output with white space and line breaks trimmed from both ends; empty for
    // outcomes not produced by a tool.
    QString stdoutText;
    // The tool's standard error, trimmed; an English diagnostic for the kit's own failures.
    QString stderrText;
    PlimSuiteCommandTransport transport = PlimSuiteCommandTransport::unavailable();
    QString summary;

    bool operator==(const PlimSuiteCommandResult&) const = default;
};
