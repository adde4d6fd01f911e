#pragma once

#include "PlimAppVersion.h"
#include "PlimRawValue.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

// Severities, ordered debug < info < warn < error. Raw values are the case names.
enum class PlimLogLevel { debug, info, warn, error };

QString toString(PlimLogLevel level);
template <>
std::optional<PlimLogLevel> fromString<PlimLogLevel>(const QString& rawValue);
template <>
const QList<PlimLogLevel>& allCases<PlimLogLevel>();
// The raw value in upper case: "DEBUG", "INFO", "WARN", "ERROR".
QString plimLogLevelLabel(PlimLogLevel level);

// One stored log line.
struct PlimLogEntry {
    QString id;        // upper-case UUID
    QString timestamp; // "2024-05-01T06:00:00.123Z"
    PlimLogLevel level = PlimLogLevel::info;
    QString category;
    QString message;   // already redacted
    QString version;
    QString build;

    bool operator==(const PlimLogEntry&) const = default;

    QJsonObject toJson() const;
    // All seven keys are required; the level must be one of the four raw values.
    static std::optional<PlimLogEntry> fromJson(const QJsonObject& object);
    // One compact line with sorted keys and "/" written "\/", followed by a line feed.
    std::optional<QByteArray> encodedLine() const;
    static std::optional<PlimLogEntry> decodeLine(QByteArrayView line);
};

// One append-only JSON-lines log per application, rotated by size, secrets redacted,
// every line mirrored to syslog. Safe to call from any thread.
//
// Files: <logDirectory>/<slug>.log, rotated to <slug>.log.1 (newest) .. <slug>.log.N.
// The default folder is Korvahn/<appName>/logs in the user's data folder. The folder is
// private (0700) and the files are created 0600.
class PlimAppLogger {
public:
    using VersionProvider = std::function<PlimAppVersion()>;

    // The one logger registered under `appName` (exact, case-sensitive): default folder,
    // 2 MiB per file, 5 rotated files. A provider given after the first call is ignored;
    // without one, every entry is stamped with PlimAppVersion::current("1.0.0", "100").
    static PlimAppLogger& shared(const QString& appName, VersionProvider versionProvider = {});

    // A logger of its own (not registered). `directory` is the log folder itself; none
    // selects the default folder. The size limit is at least 4,096 bytes and the number
    // of rotated files at least 1. Touches no file.
    PlimAppLogger(QString appName, std::optional<QString> directory = std::nullopt,
                  std::uint64_t maxFileBytes = 2 * 1024 * 1024, std::int64_t maxRotatedFiles = 5,
                  VersionProvider versionProvider = {});

    PlimAppLogger(const PlimAppLogger&) = delete;
    PlimAppLogger& operator=(const PlimAppLogger&) = delete;

    // Appends one entry; never fails towards the caller (a failed write prints one
    // "write failed" line to standard error and drops the entry).
    void log(PlimLogLevel level, const QString& category, const QString& message);
    void debug(const QString& message, const QString& category) { log(PlimLogLevel::debug, category, message); }
    void info(const QString& message, const QString& category) { log(PlimLogLevel::info, category, message); }
    void warn(const QString& message, const QString& category) { log(PlimLogLevel::warn, category, message); }
    void error(const QString& message, const QString& category) { log(PlimLogLevel::error, category, message); }

    // The newest `limit` entries of the current file at or above `minimumLevel`, newest
    // first. Undecodable lines are skipped; rotated files are not read.
    QList<PlimLogEntry> recentEntries(std::int64_t limit, PlimLogLevel minimumLevel = PlimLogLevel::debug) const;

    // The same entries as text, oldest first, one line each:
    // "[<timestamp>] [<LABEL>] [v<version>#<build>] [<category>] <message>".
    QString exportPlainText(std::int64_t limit, PlimLogLevel minimumLevel = PlimLogLevel::debug) const;

    // Deletes the current and every rotated file; the folder stays.
    void clear();

    // Shows the log file in the desktop's file manager (the folder when there is no file
    // yet), creating the folder first. True when something accepted the request.
    bool revealInFinder() const;
    // The same, handing the choice to `reveal(path, selectFile)`: the log file with
    // selectFile true when it exists, otherwise the folder with selectFile false.
    bool revealInFinder(const std::function<bool(const QString& path, bool selectFile)>& reveal) const;

    // Whether failed writes print their "write failed" line on standard error (on by
    // default). A command-line tool whose standard error carries only its own results
    // turns it off; the entry is dropped either way. Process-wide.
    static void setReportsWriteFailures(bool enabled);

    // The text with secrets (bearer and basic credentials, API keys, assignments of keys,
    // tokens, secrets and passwords, also in quoted JSON form) replaced.
    static QString redactSecrets(const QString& text);

    const QString& appName() const { return m_appName; }
    const QString& logDirectory() const { return m_logDirectory; }
    const QString& currentLogFile() const { return m_currentLogFile; }
    // Rotated file `index` (1 is the newest).
    QString rotatedLogFile(std::int64_t index) const;
    std::uint64_t maxFileBytes() const { return m_maxFileBytes; }
    std::int64_t maxRotatedFiles() const { return m_maxRotatedFiles; }

    // "tavrel" for "Tavrel": lower case, each space a hyphen.
    static QString slug(const QString& appName);

private:
    void rotateIfNeeded(std::uint64_t currentSize);
    bool append(const QByteArray& line, QString& failure);
    void mirrorToSystemLog(PlimLogLevel level, const QString& category, const QString& message) const;

    QString m_appName;
    QString m_slug;
    QString m_logDirectory;
    QString m_currentLogFile;
    QByteArray m_currentLogFileNative;
    std::uint64_t m_maxFileBytes;
    std::int64_t m_maxRotatedFiles;
    VersionProvider m_versionProvider;
    QByteArray m_syslogIdent;
    mutable std::mutex m_mutex;
    bool m_directoryReady = false; // guarded by m_mutex
};
