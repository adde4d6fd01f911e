#pragma once

#include "ProgramEnd.h"

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QProcess;

// What one run of the command-line tool left behind.
struct CliResult {
    int exitCode = -1;      // the status of an exit (-1 when the tool did not exit)
    bool crashed = false;   // killed by a signal, or did not finish in time
    bool timedOut = false;
    int signal = 0;         // the signal that ended the tool (0 for an exit)
    QByteArray stdoutBytes;
    QByteArray stderrBytes;
    // How it ended, for a failing check: the signal by its name and, for one that dumps
    // core, the backtrace of the tool's threads.
    ProgramEnd::Ending ending;

    QString out() const { return QString::fromUtf8(stdoutBytes); }
    QString err() const { return QString::fromUtf8(stderrBytes); }
    // Standard output split into lines (the final line feed does not make an empty line).
    QStringList outLines() const;
    // Standard output parsed as one JSON object; an empty object when it is not one.
    QJsonObject json() const;
    // True when standard output is exactly one line holding one JSON object.
    bool isSingleJsonLine() const;
    // The status a shell reports: the exit code, or 128 + the signal that ended the tool.
    // The same for an end by a signal and an exit with 128 + its number: endedBy and
    // exitedWith tell them apart.
    int shellStatus() const { return signal != 0 ? 128 + signal : exitCode; }
    // Whether the tool ended by `number` itself (its default action), not by an exit.
    bool endedBy(int number) const { return !timedOut && signal == number; }
    // Whether the tool exited (by exit or a return from main) with `code`.
    bool exitedWith(int code) const { return !crashed && exitCode == code; }
};

// One run of the tool started with CliRunner::start, which the test signals or waits for.
// The tool leads a process group of its own, as a shell with job control starts a command
// in a terminal. A tool still running when the object goes is killed.
class CliRun {
public:
    ~CliRun();
    CliRun(const CliRun&) = delete;
    CliRun& operator=(const CliRun&) = delete;

    qint64 processId() const;
    // Sends `signal` to the tool alone, or with `wholeGroup` to its process group, as a
    // terminal's Ctrl+C sends SIGINT to the foreground job.
    bool sendSignal(int signal, bool wholeGroup = false) const;
    // Waits for the tool to end and collects what it left.
    CliResult wait(int timeoutMilliseconds = 120000);

private:
    friend class CliRunner;
    CliRun();
    std::unique_ptr<QProcess> m_process;
    ProgramEnd::Watch m_watch;
};

// Runs the built tavrel-cli (TAVREL_CLI_PATH) in a private home: HOME, XDG_DATA_HOME,
// XDG_CONFIG_HOME and XDG_CACHE_HOME point into a fresh temporary directory per runner, the
// display and proxy variables are removed (so a run never reaches a desktop or another
// host), and the D-Bus session bus of the test, if any, is kept.
class CliRunner {
public:
    CliRunner();

    // The tool's library directory in this runner's home: <XDG_DATA_HOME>/Korvahn/Tavrel.
    QString libraryDirectory() const;
    QString libraryFile(const QString& name) const;
    QString dataHome() const { return m_dataHome; }
    QString home() const { return m_home; }

    // Adds or replaces one variable of the child's environment.
    void setEnvironment(const QString& name, const QString& value);
    void unsetEnvironment(const QString& name);

    // Limits the child's data (RLIMIT_DATA: its heap and private writable mappings) to
    // `bytes`, so that a run that reads more than it should into memory fails.
    void setDataLimit(qint64 bytes) { m_dataLimit = bytes; }

    // Starts the child with the signals `ignored` names ignored (SIG_IGN), as nohup or a
    // shell without job control starts a command: it keeps them so through its exec.
    void setIgnoredSignals(const QList<int>& ignored) { m_ignoredSignals = ignored; }

    // Runs `tavrel-cli` with `arguments` and waits for it.
    CliResult run(const QStringList& arguments, int timeoutMilliseconds = 120000) const;

    // Runs the program at `program` (a path) instead, same environment.
    CliResult runProgram(const QString& program, const QStringList& arguments,
                         int timeoutMilliseconds = 120000) const;

    // Starts `tavrel-cli` with `arguments` in a process group of its own and returns at
    // once; nothing when it could not be started.
    std::unique_ptr<CliRun> start(const QStringList& arguments) const;

    static QString programPath();

private:
    // Sets `process` up to run: this runner's environment, data limit and ignored signals,
    // and a process group of its own when `ownGroup`. `watch` starts it (its core dump goes
    // to the watch's folder, not the test's).
    void prepare(QProcess& process, bool ownGroup) const;

    QString m_home;
    QString m_dataHome;
    QMap<QString, std::optional<QString>> m_overrides;
    std::optional<qint64> m_dataLimit;
    QList<int> m_ignoredSignals;
};
