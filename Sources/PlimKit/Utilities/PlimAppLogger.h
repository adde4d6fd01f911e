#pragma once

#include <QString>

#include <optional>

enum class PlimLogLevel { debug, info, warn, error };

// One append-only JSON-lines log per application, rotated by size, secrets redacted,
// every line mirrored to syslog. Safe to call from any thread.
class PlimAppLogger {
public:
    // The one logger registered under `appName` ("Tavrel" -> Korvahn/Tavrel/logs/tavrel.log).
    static PlimAppLogger& shared(const QString& appName);

    void log(PlimLogLevel level, const QString& category, const QString& message);
    void debug(const QString& message, const QString& category) { log(PlimLogLevel::debug, category, message); }
    void info(const QString& message, const QString& category) { log(PlimLogLevel::info, category, message); }
    void warn(const QString& message, const QString& category) { log(PlimLogLevel::warn, category, message); }
    void error(const QString& message, const QString& category) { log(PlimLogLevel::error, category, message); }

    const QString& appName() const { return m_appName; }

private:
    explicit PlimAppLogger(QString appName);
    QString m_appName;
};
