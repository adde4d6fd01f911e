/*
 * Gives the test process a throwaway home and answers questions about the session bus and other
 * processes. isolateHome() creates the temporary folder and points the environment at it,
 * makeTempDirectory() hands out folders inside it, and cleanUp() removes it with everything in
 * them; the first must run before the second.
 */
#include "TestEnvironment.h"

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <cstdlib>
#include <memory>

namespace {

std::unique_ptr<QTemporaryDir>& temporaryHome()
{
    static std::unique_ptr<QTemporaryDir> home;
    return home;
}

std::atomic<int> counter { 0 };

} // namespace

namespace TestEnvironment {

void isolateHome()
{
    auto& home = temporaryHome();
    home = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/tavrel-test-XXXXXX"));
    const QString root = home->path();
    const auto set = [&](const char* name, const QString& sub) {
        const QString path = sub.isEmpty() ? root : root + QLatin1Char('/') + sub;
        QDir().mkpath(path);
        qputenv(name, QFile::encodeName(path));
    };
    set("HOME", QString());
    set("XDG_DATA_HOME", QStringLiteral(".local/share"));
    set("XDG_CONFIG_HOME", QStringLiteral(".config"));
    set("XDG_CACHE_HOME", QStringLiteral(".cache"));
    set("XDG_STATE_HOME", QStringLiteral(".local/state"));
    QDir().mkpath(root + QStringLiteral("/runtime"));
    QFile::setPermissions(root + QStringLiteral("/runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(root + QStringLiteral("/runtime")));
    qputenv("LANGUAGE", "en");
    qputenv("LC_ALL", "C.UTF-8");
}

QString homeDirectory()
{
    return temporaryHome() ? temporaryHome()->path() : QString();
}

QString makeTempDirectory(const QString& prefix)
{
    // With the prefix "sway-" the first call gives tmp/sway-0 in the home, and the next name ends
    // in 1 whatever its prefix; the atomic counter keeps names apart between threads.
    const QString path = homeDirectory() + QStringLiteral("/tmp/") + prefix + QString::number(counter.fetch_add(1));
    QDir(path).removeRecursively();
    QDir().mkpath(path);
    return path;
}

bool hasSessionBus()
{
    return !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") && QDBusConnection::sessionBus().isConnected();
}

void cleanUp()
{
    temporaryHome().reset();
}

bool processRuns(qint64 pid)
{
    const char state = processState(pid);
    return state != 0 && state != 'Z';
}

char processState(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly)) {
        return 0;
    }
    // "pid (name) state ...": the name may hold blanks and parentheses.
    const QByteArray line = stat.readAll();
    // Only the name can contain ") ", so the last one ends it: in "7 (a) b) S 1" it is at 7 and
    // the state S at 9. Without a match -1 + 2 = 1, which the next line rejects.
    const qsizetype state = line.lastIndexOf(") ") + 2;
    return state > 1 && state < line.size() ? line.at(state) : 0;
}

} // namespace TestEnvironment
