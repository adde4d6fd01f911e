// scripts/install-deps.sh on the machine the suite runs on, which is set up (the build
// needs what it installs): run again with apt-get, sudo and localedef replaced by stubs that
// note each call, it asks for nothing. Each package it checks shows as installed under the
// name it checks: a virtual name (provided by another package) never does, so every
// `make run` would call apt-get again; a transitional name does, but stays behind once its
// successor replaces it.
#include "MissingService.h"
#include "SuiteTestHelpers.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QString scriptPath()
{
    return QStringLiteral(TAVREL_TEST_DATA_DIR "/../../scripts/install-deps.sh");
}

QStringList lines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

// What dpkg lists of `packages`: whether each shows as installed, and its summary.
struct PackageState {
    bool installed = false;
    QString summary;
};
QMap<QString, PackageState> dpkgStates(const QStringList& packages)
{
    QProcess process;
    process.start(QStringLiteral("dpkg-query"),
                  QStringList { QStringLiteral("-W"), QStringLiteral("-f=${Package}\t${Status}\t${binary:Summary}\n") } + packages);
    // Its exit status is 1 when it knows some of the names not: those are left out.
    QMap<QString, PackageState> states;
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit)
        return states;
    for (const QString& line : QString::fromUtf8(process.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(u'\t');
        if (fields.size() < 3)
            continue;
        PackageState& state = states[fields[0]];
        // A package of several architectures: installed when one of them is.
        if (!state.installed)
            state = { fields[1] == QStringLiteral("install ok installed"), fields[2] };
    }
    return states;
}

// Why `package` is not a package's own name (a virtual or transitional name, or one apt
// does not know), or nothing when it is one.
QString notOwnName(const QString& package, const PackageState& state)
{
    QString summary = state.summary;
    if (!state.installed) {
        QProcess apt;
        apt.start(QStringLiteral("apt-cache"), { QStringLiteral("show"), QStringLiteral("--no-all-versions"), package });
        const bool answered = apt.waitForFinished(120000) && apt.exitStatus() == QProcess::NormalExit && apt.exitCode() == 0;
        const QString record = answered ? QString::fromUtf8(apt.readAllStandardOutput()) : QString();
        if (!record.contains(QStringLiteral("Package: ") + package))
            return QStringLiteral("no package of that name (a virtual name, or apt's lists are not fetched here)");
        summary = record.section(QStringLiteral("\nDescription: "), 1).section(u'\n', 0, 0);
    }
    if (summary.contains(QStringLiteral("transitional"), Qt::CaseInsensitive))
        return QStringLiteral("a transitional package (\"%1\")").arg(summary.trimmed());
    return {};
}

// The package that installed the file at `path` (dpkg -S), or an empty text.
QString owningPackage(const QString& path)
{
    QProcess dpkg;
    dpkg.start(QStringLiteral("dpkg-query"), { QStringLiteral("-S"), path });
    if (!dpkg.waitForFinished(120000) || dpkg.exitStatus() != QProcess::NormalExit || dpkg.exitCode() != 0)
        return {};
    // "xauth: /usr/bin/xauth"; a package of several architectures as "name:arch".
    return QString::fromUtf8(dpkg.readAllStandardOutput()).section(u'\n', 0, 0).section(QStringLiteral(": "), 0, 0).section(u':', 0, 0);
}

// One run of the script with stubs for everything that would change the machine.
struct SetUpRun {
    QTemporaryDir folder;
    bool finished = false;
    int exitCode = -1;
    QByteArray output;

    QString stubs() const { return folder.filePath(QStringLiteral("bin")); }
    QString callsLog() const { return folder.filePath(QStringLiteral("calls")); }
    QString checkedLog() const { return folder.filePath(QStringLiteral("checked")); }

    // The calls of apt-get, sudo and localedef, one line each: the program and its arguments.
    QStringList calls() const { return lines(callsLog()); }
    // The names the script asked dpkg-query about, in its order.
    QStringList checked() const { return lines(checkedLog()); }

    SetUpRun()
    {
        const QString dpkgQuery = QStandardPaths::findExecutable(QStringLiteral("dpkg-query"));
        if (!folder.isValid() || dpkgQuery.isEmpty())
            return;
        QDir().mkpath(stubs());
        for (const char* program : { "apt-get", "apt", "sudo", "localedef" })
            SuiteTestHelpers::writeScript(stubs() + u'/' + QLatin1String(program),
                                          QByteArray("echo \"") + program + " $*\" >> \"$SETUP_CALLS\"\n");
        // The real dpkg-query answers; the last argument is the package asked about.
        SuiteTestHelpers::writeScript(stubs() + QStringLiteral("/dpkg-query"),
                                      "for last; do :; done\necho \"$last\" >> \"$SETUP_CHECKED\"\nexec '"
                                          + dpkgQuery.toUtf8() + "' \"$@\"\n");
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PATH"), stubs() + u':' + environment.value(QStringLiteral("PATH")));
        environment.insert(QStringLiteral("SETUP_CALLS"), callsLog());
        environment.insert(QStringLiteral("SETUP_CHECKED"), checkedLog());
        // The script's lock file, away from set-ups running on the machine.
        environment.insert(QStringLiteral("TMPDIR"), folder.path());
        QProcess process;
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral("bash"), { scriptPath() });
        finished = process.waitForFinished(300000) && process.exitStatus() == QProcess::NormalExit;
        exitCode = process.exitCode();
        output = process.readAll();
    }
};

} // namespace

TEST(InstallDeps, ASecondRunOnASetUpMachineCallsNoAptGet)
{
    SetUpRun run;
    ASSERT_TRUE(run.finished) << run.output.constData();
    ASSERT_EQ(run.exitCode, 0) << run.output.constData();
    const QStringList checked = run.checked();
    ASSERT_FALSE(checked.isEmpty()) << "the script checked no package with dpkg-query";
    const QStringList calls = run.calls();
    if (calls.isEmpty())
        return;
    // It asked for something: a name it checks wrongly, or a machine that is not set up.
    const QMap<QString, PackageState> states = dpkgStates(checked);
    QStringList wrong;
    QStringList missing;
    for (const QString& package : checked) {
        const PackageState state = states.value(package);
        if (state.installed)
            continue;
        const QString why = notOwnName(package, state);
        if (why.isEmpty())
            missing << package;
        else
            wrong << package + QStringLiteral(": ") + why;
    }
    EXPECT_TRUE(wrong.isEmpty()) << "checked under a name that never shows as installed:\n  "
                                 << wrong.join(QStringLiteral("\n  ")).toStdString() << "\ncalls:\n  "
                                 << calls.join(QStringLiteral("\n  ")).toStdString();
    if (wrong.isEmpty())
        SKIP_MISSING_SERVICE() << "this machine is not set up (run scripts/install-deps.sh): missing "
                               << (missing.isEmpty() ? QStringLiteral("locales") : missing.join(u' ')).toStdString();
}

TEST(InstallDeps, EveryPackageIsCheckedUnderItsOwnName)
{
    SetUpRun run;
    ASSERT_TRUE(run.finished) << run.output.constData();
    const QStringList checked = run.checked();
    ASSERT_FALSE(checked.isEmpty()) << "the script checked no package with dpkg-query";
    const QMap<QString, PackageState> states = dpkgStates(checked);
    for (const QString& package : checked) {
        const QString why = notOwnName(package, states.value(package));
        EXPECT_TRUE(why.isEmpty()) << package.toStdString() << ": " << why.toStdString();
    }
}

// The README, the Makefile's hint and the program itself suggest `xvfb-run -a` where there is
// no display: the set-up checks (and so installs) the package of every program xvfb-run
// runs, also where one is only recommended (an install without recommends leaves it out),
// and on this set-up machine `xvfb-run -a true` starts a virtual display and ends well.
TEST(InstallDeps, TheVirtualDisplayTheReadmeSuggestsHasAllItRuns)
{
    SetUpRun run;
    ASSERT_TRUE(run.finished) << run.output.constData();
    const QStringList checked = run.checked();
    ASSERT_FALSE(checked.isEmpty()) << "the script checked no package with dpkg-query";
    // xvfb-run itself, the X server it starts, and the tool that gives the server its key.
    for (const char* name : { "xvfb-run", "Xvfb", "xauth" }) {
        SCOPED_TRACE(name);
        const QString program = QStandardPaths::findExecutable(QLatin1String(name));
        if (program.isEmpty())
            SKIP_MISSING_SERVICE() << "this machine is not set up (run scripts/install-deps.sh): no " << name;
        const QString package = owningPackage(program);
        ASSERT_FALSE(package.isEmpty()) << "dpkg knows no package of " << program.toStdString();
        EXPECT_TRUE(checked.contains(package))
            << name << " comes with " << package.toStdString() << ", which the set-up does not install";
    }
    QProcess xvfbRun;
    xvfbRun.setProcessChannelMode(QProcess::MergedChannels);
    xvfbRun.start(QStringLiteral("xvfb-run"), { QStringLiteral("-a"), QStringLiteral("true") });
    ASSERT_TRUE(xvfbRun.waitForFinished(120000)) << xvfbRun.readAll().constData();
    EXPECT_EQ(xvfbRun.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(xvfbRun.exitCode(), 0) << xvfbRun.readAll().constData();
}

