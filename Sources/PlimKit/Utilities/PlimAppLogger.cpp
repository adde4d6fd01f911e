#include "PlimAppLogger.h"

#include <QHash>
#include <QMutex>

#include <cstdio>

PlimAppLogger::PlimAppLogger(QString appName)
    : m_appName(std::move(appName))
{
}

PlimAppLogger& PlimAppLogger::shared(const QString& appName)
{
    static QMutex mutex;
    static QHash<QString, PlimAppLogger*> registry;
    QMutexLocker locker(&mutex);
    auto it = registry.find(appName);
    if (it == registry.end()) {
        it = registry.insert(appName, new PlimAppLogger(appName));
    }
    return **it;
}

void PlimAppLogger::log(PlimLogLevel level, const QString& category, const QString& message)
{
    if (level >= PlimLogLevel::warn) {
        std::fprintf(stderr, "[%s] %s\n", qPrintable(category), qPrintable(message));
    }
}
