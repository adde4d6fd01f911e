#include "OtherUser.h"

#include "SuiteTestHelpers.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QVersionNumber>

#include <grp.h>
#include <memory>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace OtherUser {

namespace {

constexpr const char* roleVariable = "TAVREL_TEST_ROLE";

QHash<QString, std::function<int()>>& roles()
{
    static QHash<QString, std::function<int()>> all;
    return all;
}

bool giveOne(const QString& path)
{
    return ::lchown(QFile::encodeName(path).constData(), uid, gid) == 0;
}

} // namespace

std::optional<QString> unavailable()
{
    if (::geteuid() != 0) {
        return QStringLiteral("needs to run as root to start a child as another user (runs as uid %1)").arg(::geteuid());
    }
    return std::nullopt;
}

QString makeFolder()
{
    // Under /tmp rather than the test's private home, which only its owner may enter.
    static std::vector<std::unique_ptr<QTemporaryDir>> made;
    made.push_back(std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/tavrel-other-user-XXXXXX")));
    const QString path = made.back()->path();
    return made.back()->isValid() && give(path) ? path : QString();
}

QProcessEnvironment homeEnvironment(const QString& root)
{
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("HOME"), root);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/data"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), root + QStringLiteral("/cache"));
    return environment;
}

bool give(const QString& path)
{
    bool given = giveOne(path);
    QDirIterator below(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (below.hasNext()) {
        given = giveOne(below.next()) && given;
    }
    return given;
}

namespace {

void becomeOtherUser()
{
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) {
        ::_exit(126);
    }
}

} // namespace

void startAs(QProcess& process)
{
    process.setChildProcessModifier(becomeOtherUser);
}

QString reachableProgram(const QString& program)
{
    static QHash<QString, QString> usable;
    if (const auto known = usable.constFind(program); known != usable.cend()) {
        return *known;
    }
    QProcess probe;
    startAs(probe);
    probe.setWorkingDirectory(QStringLiteral("/"));
    probe.start(QStringLiteral("/usr/bin/test"), { QStringLiteral("-x"), program });
    const bool reachable = probe.waitForFinished(60000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
    QString path = program;
    if (!reachable) {
        const QString folder = makeFolder();
        const QString copy = folder + QLatin1Char('/') + QFileInfo(program).fileName();
        if (!folder.isEmpty() && QFile::copy(program, copy) && give(copy)) {
            path = copy;
        }
    }
    usable.insert(program, path);
    return path;
}

Role::Role(const char* name, std::function<int()> body)
{
    roles().insert(QString::fromLatin1(name), std::move(body));
}

std::optional<int> playRoleIfAsked(int argc, char** argv)
{
    const QString name = qEnvironmentVariable(roleVariable);
    if (name.isEmpty()) {
        return std::nullopt;
    }
    QCoreApplication app(argc, argv);
    const auto role = roles().constFind(name);
    if (role == roles().cend()) {
        return 125;
    }
    return (*role)();
}

namespace {

// Makes `process` play `role`, with `environment` added to this process's environment.
void askToPlay(QProcess& process, const QString& role, const QProcessEnvironment& environment)
{
    QProcessEnvironment all = QProcessEnvironment::systemEnvironment();
    for (const QString& name : environment.keys()) {
        all.insert(name, environment.value(name));
    }
    all.insert(QString::fromLatin1(roleVariable), role);
    process.setProcessEnvironment(all);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setWorkingDirectory(QStringLiteral("/"));
}

} // namespace

void startRoleAsThisUser(QProcess& process, const QString& role, const QProcessEnvironment& environment, const QStringList& launcher)
{
    askToPlay(process, role, environment);
    SuiteTestHelpers::diesWithThisProcess(process);
    if (launcher.isEmpty()) {
        process.start(QCoreApplication::applicationFilePath(), {});
    } else {
        process.start(launcher.first(), launcher.mid(1) << QCoreApplication::applicationFilePath());
    }
}

Played play(const QString& role, const QProcessEnvironment& environment, int timeoutMs, Processes processes)
{
    QProcess process;
    askToPlay(process, role, environment);
    if (processes == Processes::hidden) {
        // Before Linux 5.8 every /proc of a process namespace shares its options: one mounted
        // with hidepid would hide the processes of this whole machine.
        if (QVersionNumber::fromString(QSysInfo::kernelVersion()) < QVersionNumber(5, 8)) {
            return Played { cannotHideProcesses, "this kernel shares one /proc's options with every other" };
        }
        process.setChildProcessModifier([] {
            // A mount namespace of its own whose mounts reach no other (made private before
            // anything is mounted), and a new /proc there: this machine's stays as it is.
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
                || ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, "hidepid=invisible") != 0) {
                ::_exit(cannotHideProcesses);
            }
            becomeOtherUser();
        });
    } else {
        startAs(process);
    }
    // After the change of user, which would clear it.
    SuiteTestHelpers::diesWithThisProcess(process);
    process.start(reachableProgram(QCoreApplication::applicationFilePath()), {});
    Played played;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(10000);
    } else if (process.exitStatus() == QProcess::NormalExit) {
        played.status = process.exitCode();
    }
    played.output = process.readAll();
    return played;
}

} // namespace OtherUser
