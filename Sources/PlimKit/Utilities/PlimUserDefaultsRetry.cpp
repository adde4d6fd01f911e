#include "PlimUserDefaultsState.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>

#include <utility>

// The retry of the changes kept for a settings file: in the application's thread, soon after
// the settings' folder or file changes and at the latest at every interval, until nothing is
// left to write (KeptChangesRetry).

using namespace PlimUserDefaultsLayer;

namespace {

// How often kept changes are tried again at the latest, in milliseconds:
// TAVREL_SETTINGS_RETRY_MS where it names a positive number (for tests), else half a minute.
int retryInterval()
{
    bool valid = false;
    const int asked = qEnvironmentVariableIntValue("TAVREL_SETTINGS_RETRY_MS", &valid);
    return valid && asked > 0 ? asked : 30000;
}

// Whether the settings at `path` still keep changes to write; where not, the retry ends.
bool stillToRetry(const QString& path)
{
    QMutexLocker locker(&statesMutex());
    DefaultsState& state = states()[path];
    if (toWrite(state).isEmpty()) {
        state.retrying = false;
        return false;
    }
    return true;
}

// Tries the changes kept for a settings file again, in the application's thread, until they
// are written: soon after its folder or the file changes (a lock given up, a folder made
// writable), and every retryInterval(), since a remount or a change of some file systems
// tells no watcher. Goes, its watcher and timers with it, once nothing is left to write.
class KeptChangesRetry final : public QObject {
public:
    KeptChangesRetry(QString path, QString appName)
        : QObject(QCoreApplication::instance())
        , m_path(std::move(path))
        , m_appName(std::move(appName))
    {
        setObjectName(QStringLiteral("PlimUserDefaultsRetry"));
        connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, [this] { changed(); });
        connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, [this] { changed(); });
        m_soon.setSingleShot(true);
        m_soon.setInterval(250);
        connect(&m_soon, &QTimer::timeout, this, [this] { attempt(); });
        m_every.setInterval(retryInterval());
        connect(&m_every, &QTimer::timeout, this, [this] { attempt(); });
        m_every.start();
        watch();
    }

private:
    // Watches the settings' folder and file, as far as they are there.
    void watch()
    {
        for (const QString& watched : { QFileInfo(m_path).absolutePath(), m_path }) {
            if (QFileInfo::exists(watched) && !m_watcher.files().contains(watched) && !m_watcher.directories().contains(watched)) {
                m_watcher.addPath(watched);
            }
        }
    }

    void changed()
    {
        watch();
        // What the last try itself did in the folder (a probe, a temporary file) is no news.
        if (m_sinceAttempt.isValid() && m_sinceAttempt.elapsed() < 1000) {
            return;
        }
        if (!m_soon.isActive()) {
            m_soon.start();
        }
    }

    void attempt()
    {
        m_soon.stop();
        retryKept(m_path, m_appName);
        m_sinceAttempt.start();
        if (!stillToRetry(m_path)) {
            m_every.stop();
            m_soon.stop();
            m_watcher.disconnect(this);
            deleteLater();
            return;
        }
        watch();
    }

    QString m_path;
    QString m_appName;
    QFileSystemWatcher m_watcher;
    QTimer m_soon;
    QTimer m_every;
    QElapsedTimer m_sinceAttempt;
};

} // namespace

namespace PlimUserDefaultsLayer {

void askRetry(const QString& path, const QString& appName)
{
    QCoreApplication* application = QCoreApplication::instance();
    const bool asked = application && !appName.isEmpty()
        && QMetaObject::invokeMethod(
            application,
            [path, appName] {
                if (stillToRetry(path)) {
                    new KeptChangesRetry(path, appName);
                }
            },
            Qt::QueuedConnection);
    if (!asked) {
        QMutexLocker locker(&statesMutex());
        states()[path].retrying = false;
    }
}

} // namespace PlimUserDefaultsLayer
