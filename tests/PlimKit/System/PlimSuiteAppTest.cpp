// The suite application registry: identity, installation through desktop entries, running
// state through the session bus and /proc, and launching.
#include "MissingService.h"
#include "PlimSuiteApp.h"
#include "SuiteTestHelpers.h"
#include "TestEnvironment.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// Points $XDG_DATA_HOME and $XDG_DATA_DIRS at fresh folders for one test.
class ScopedDataFolders {
public:
    // The old values are read in the initialiser list, before the body overwrites them. The
    // variables belong to the whole process, so two of these objects must not overlap unless they
    // are nested.
    ScopedDataFolders()
        : m_root(TestEnvironment::makeTempDirectory(QStringLiteral("xdg")))
        , m_oldHome(qgetenv("XDG_DATA_HOME"))
        , m_oldDirs(qgetenv("XDG_DATA_DIRS"))
    {
        // Only the data folders are made here. Their applications subfolders appear when
        // writeEntry first needs them, so a test starts with nothing installed.
        QDir().mkpath(home());
        QDir().mkpath(system());
        qputenv("XDG_DATA_HOME", QFile::encodeName(home()));
        // The list is separated by colons, and its first folder is never created: a lookup has to
        // pass over it and go on to the next one.
        qputenv("XDG_DATA_DIRS", QFile::encodeName(m_root + QStringLiteral("/missing:") + system()));
    }
    ~ScopedDataFolders()
    {
        // A variable that was unset comes back as an empty one, which the XDG base directory rules
        // treat the same way.
        qputenv("XDG_DATA_HOME", m_oldHome);
        qputenv("XDG_DATA_DIRS", m_oldDirs);
    }
    QString home() const { return m_root + QStringLiteral("/home-share"); }
    QString system() const { return m_root + QStringLiteral("/usr/share"); }
    QString root() const { return m_root; }

    // Writes a minimal entry and returns its path for comparison with installedURL. The file is
    // named after the bundle identifier, which is how the tests expect an application to be found.
    // The command is inserted as it stands, so the caller does any quoting that the Exec syntax
    // needs.
    static QString writeEntry(const QString& dataDir, const PlimSuiteApp& app, const QByteArray& exec)
    {
        const QString path = dataDir + QStringLiteral("/applications/") + app.bundleIdentifier() + QStringLiteral(".desktop");
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write("[Desktop Entry]\nType=Application\nName=" + app.rawValue().toUtf8() + "\nExec=" + exec + "\n");
        return path;
    }

private:
    QString m_root;
    QByteArray m_oldHome;
    QByteArray m_oldDirs;
};

// A copy of `sleep` named `name`, so a process of that executable name can run.
QString namedSleeper(const QString& folder, const QString& name)
{
    const QString path = folder + QLatin1Char('/') + name;
    QDir().mkpath(folder);
    // QFile::copy does not overwrite, so each name can be made only once per folder.
    QFile::copy(QStandardPaths::findExecutable(QStringLiteral("sleep")), path);
    // Everyone may read and run the copy, because one test starts it as a different user.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                              | QFile::ReadOther | QFile::ExeOther);
    return path;
}

} // namespace

TEST(PlimSuiteAppTest, RegistryIdentity)
{
    const auto& all = PlimSuiteApp::allCases();
    // Fatal on a mismatch, as the table below indexes into this list.
    ASSERT_EQ(all.size(), 49);
    // Fixed points in the registry: the index pins the order of the cases, and the two strings pin
    // the raw value and the glyph of each.
    const struct {
        int index;
        PlimSuiteApp app;
        const char* raw;
        const char* symbol;
    } known[] = {
        { 0, PlimSuiteApp::sornet, "Sornet", "xmark.octagon.fill" },
        { 1, PlimSuiteApp::vantic, "Vantic", "memorychip.fill" },
        { 2, PlimSuiteApp::fendra, "Fendra", "waveform.path.ecg" },
        { 6, PlimSuiteApp::zindel, "Zindel", "timer" },
        { 7, PlimSuiteApp::kestrin, "Kestrin", "checklist.checked" },
        { 24, PlimSuiteApp::tavrel, "Tavrel", "book.pages.fill" },
        { 28, PlimSuiteApp::lorvane, "Lorvane", "music.note.list" },
        { 30, PlimSuiteApp::gessin, "Gessin", "slider.horizontal.3" },
        { 31, PlimSuiteApp::halvex, "Halvex", "brain.head.profile" },
    };
    for (const auto& k : known) {
        EXPECT_EQ(all.at(k.index), k.app);
        EXPECT_EQ(k.app.rawValue(), QLatin1String(k.raw));
        EXPECT_EQ(k.app.symbolName(), QLatin1String(k.symbol));
    }
    EXPECT_EQ(PlimSuiteApp(PlimSuiteApp::tavrel).bundleIdentifier(), QStringLiteral("com.korvahn.tavrel"));
    EXPECT_EQ(PlimSuiteApp(PlimSuiteApp::tavrel).id(), QStringLiteral("Tavrel"));

    // Every raw value is one capitalised ASCII word, unique even ignoring case; every
    // glyph is distinct.
    QSet<QString> lowered;
    QSet<QString> symbols;
    for (const PlimSuiteApp app : all) {
        const QString raw = app.rawValue();
        ASSERT_FALSE(raw.isEmpty());
        EXPECT_TRUE(raw.at(0).isUpper()) << qPrintable(raw);
        for (const QChar ch : raw) {
            // isLetter also accepts letters of other scripts; the bound of 128 leaves only A to Z
            // and a to z.
            EXPECT_TRUE(ch.isLetter() && ch.unicode() < 128) << qPrintable(raw);
        }
        // Names that differ only in case would get the same bundle identifier, since that is built
        // from the lower-cased raw value.
        lowered.insert(raw.toLower());
        symbols.insert(app.symbolName());
        EXPECT_EQ(app.bundleIdentifier(), QStringLiteral("com.korvahn.") + raw.toLower());
        EXPECT_EQ(PlimSuiteApp::fromRawValue(raw), app);
    }
    EXPECT_EQ(lowered.size(), 49);
    EXPECT_EQ(symbols.size(), 49);
}

TEST(PlimSuiteAppTest, JsonFormIsTheExactRawValue)
{
    EXPECT_EQ(PlimSuiteApp(PlimSuiteApp::tavrel).toJson(), QJsonValue(QStringLiteral("Tavrel")));
    EXPECT_EQ(PlimSuiteApp::fromJson(QJsonValue(QStringLiteral("Tavrel"))), PlimSuiteApp::tavrel);
    // Matching is exact: the lower-case form is refused even though it is the form used in the
    // bundle identifier.
    EXPECT_FALSE(PlimSuiteApp::fromJson(QJsonValue(QStringLiteral("tavrel"))));
    // 24 is the position of this case in the registry, so a number is not accepted as an index
    // either.
    EXPECT_FALSE(PlimSuiteApp::fromJson(QJsonValue(24)));
    EXPECT_FALSE(PlimSuiteApp::fromRawValue(QStringLiteral("TAVREL")));
}

TEST(PlimSuiteAppTest, InstalledMeansADesktopEntryAndTheUserFolderWins)
{
    ScopedDataFolders folders;
    const PlimSuiteApp app = PlimSuiteApp::halvex;
    EXPECT_FALSE(app.isInstalled());

    const QString system = ScopedDataFolders::writeEntry(folders.system(), app, "halvex");
    // The system entry is checked before the user entry exists. The second lookup then has to give
    // a different answer, so a result kept from the first call would fail here.
    EXPECT_EQ(app.installedURL(), system);
    const QString user = ScopedDataFolders::writeEntry(folders.home(), app, "halvex");
    EXPECT_EQ(app.installedURL(), user);
    EXPECT_TRUE(app.isInstalled());
    // An entry for one application must not make another one count as installed.
    EXPECT_FALSE(PlimSuiteApp(PlimSuiteApp::gessin).isInstalled());
}

TEST(PlimSuiteAppTest, DesktopEntryCommandLine)
{
    const QString folder = TestEnvironment::makeTempDirectory();
    // Each case pairs the bytes of an entry with the words expected from its Exec line. Field
    // codes such as %U and %f vanish, and 100%% becomes 100%. Quotes hold "/opt/My App/run"
    // together as one word, and an escaped quote inside them stays in the text. An unbalanced
    // quote gives an empty list, not a partial command.
    const struct {
        QByteArray content;
        QStringList expected;
    } cases[] = {
        { "[Desktop Entry]\nExec=/opt/tavrel/Tavrel %U\n", { "/opt/tavrel/Tavrel" } },
        { "[Desktop Entry]\nExec=\"/opt/My App/run\" --flag %f 100%%\n", { "/opt/My App/run", "--flag", "100%" } },
        { "[Desktop Entry]\nExec=run \"a \\\"b\\\"\" x\\sy\n", { "run", "a \"b\"", "x", "y" } }, // \s is a blank, and blanks separate
        // Only the main group counts.
        { "[Desktop Action New]\nExec=wrong\n[Desktop Entry]\nName=X\nExec=right --new\n", { "right", "--new" } },
        { "[Desktop Entry]\nExec=\"unbalanced\n", {} },
        { "[Desktop Entry]\nName=No command\n", {} },
    };
    int index = 0;
    for (const auto& c : cases) {
        const QString path = folder + QStringLiteral("/entry%1.desktop").arg(index++);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.content);
        // Closing flushes the bytes, which the parser needs because it opens the file by its path.
        file.close();
        EXPECT_EQ(PlimSuiteApp::desktopEntryCommand(path), c.expected) << c.content.constData();
    }
    EXPECT_TRUE(PlimSuiteApp::desktopEntryCommand(folder + QStringLiteral("/missing.desktop")).isEmpty());
}

TEST(PlimSuiteAppTest, RunningProcessIsMatchedByExactExecutableNameOfThisUser)
{
    const QString folder = TestEnvironment::makeTempDirectory(QStringLiteral("bin"));
    const PlimSuiteApp app = PlimSuiteApp::oskel;
    // Shows that no such process exists beforehand; otherwise the later matches would prove
    // nothing.
    EXPECT_FALSE(app.runningProcessID());

    // A name that merely contains the raw value does not match.
    QProcess near;
    // The sleep of 30 seconds outlasts the test but is finite, so a process left behind by an
    // early return ends by itself.
    near.start(namedSleeper(folder, QStringLiteral("OskelHelper")), { QStringLiteral("30") });
    ASSERT_TRUE(near.waitForStarted());
    // The helper has to be running at this point, or the check would pass merely for lack of a
    // candidate.
    EXPECT_FALSE(app.runningProcessID());

    // The same name in another case does.
    QProcess exact;
    exact.start(namedSleeper(folder, QStringLiteral("oskel")), { QStringLiteral("30") });
    ASSERT_TRUE(exact.waitForStarted());
    // Polled, because the process may need a moment before it shows up under its new name.
    // Comparing the ID also rules out the helper, which is still running.
    EXPECT_TRUE(SuiteTestHelpers::waitUntil([&] { return app.runningProcessID() == exact.processId(); }));
    EXPECT_TRUE(app.isRunning());

    exact.kill();
    // Waiting also reaps the child. A killed process that was not reaped would keep its entry in
    // /proc.
    exact.waitForFinished();
    near.kill();
    near.waitForFinished();
    EXPECT_FALSE(app.runningProcessID());
}

TEST(PlimSuiteAppTest, ProcessesOfAnotherUserAreNotOurs)
{
    // Only a privileged process may start a program under a different user ID, so the test is
    // skipped otherwise.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to start a process as another user";
    }
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (setpriv.isEmpty()) {
        SKIP_MISSING_SERVICE() << "setpriv (util-linux) is not installed";
    }
    // A folder the other user can reach, outside the private test home.
    QTemporaryDir shared(QStringLiteral("/tmp/plim-suite-app-XXXXXX"));
    ASSERT_TRUE(shared.isValid());
    // QTemporaryDir creates a folder that only its owner can enter. The other user needs read and
    // execute rights on it to start the program inside.
    QFile::setPermissions(shared.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                                             | QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup);
    const QString program = namedSleeper(shared.path(), QStringLiteral("Nerith"));

    QProcess foreign;
    // setpriv switches the user and group and then replaces itself with the program. The process
    // ID stays the same, so foreign.processId() goes on to name the sleeper.
    foreign.start(setpriv, { QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
                             program, QStringLiteral("30") });
    ASSERT_TRUE(foreign.waitForStarted());
    // Checked once setpriv has become the program (until then the process has setpriv's name).
    const QString comm = QStringLiteral("/proc/%1/comm").arg(foreign.processId());
    ASSERT_TRUE(SuiteTestHelpers::waitUntil([&] {
        QFile file(comm);
        return file.open(QIODevice::ReadOnly) && file.readAll().trimmed() == "Nerith";
    })) << foreign.readAllStandardError().constData();
    // If the process had already ended, the next two checks would pass without testing the user at
    // all.
    ASSERT_EQ(foreign.state(), QProcess::Running) << foreign.readAllStandardError().constData();
    EXPECT_FALSE(PlimSuiteApp(PlimSuiteApp::nerith).runningProcessID());
    EXPECT_FALSE(PlimSuiteApp(PlimSuiteApp::nerith).isRunning());

    QProcess own;
    // The same file is started again, this time as the current user, so only the owner sets the
    // two processes apart.
    own.start(program, { QStringLiteral("30") });
    ASSERT_TRUE(own.waitForStarted());
    // The foreign process still runs under the same name, and the lookup has to pass over it and
    // return our own.
    EXPECT_TRUE(SuiteTestHelpers::waitUntil([&] { return PlimSuiteApp(PlimSuiteApp::nerith).runningProcessID() == own.processId(); }));

    own.kill();
    foreign.kill();
    own.waitForFinished();
    foreign.waitForFinished();
}

TEST(PlimSuiteAppTest, OwnedBusNameMeansRunning)
{
    if (!TestEnvironment::hasSessionBus()) {
        SKIP_MISSING_SERVICE() << "no D-Bus session bus (run the suite through scripts/run-tests.sh)";
    }
    const PlimSuiteApp app = PlimSuiteApp::jorvik;
    EXPECT_FALSE(app.isRunning());
    // The test process takes the bus name itself. No process with the application's name is
    // started, so the bus alone makes the next check succeed.
    ASSERT_TRUE(QDBusConnection::sessionBus().registerService(app.bundleIdentifier()));
    EXPECT_TRUE(app.isRunning());
    // Running but not installed: launching activates the running instance.
    EXPECT_TRUE(app.launch());
    // Giving the name back must end the running state at once, and it leaves the bus as it was for
    // later tests.
    QDBusConnection::sessionBus().unregisterService(app.bundleIdentifier());
    EXPECT_FALSE(app.isRunning());
}

TEST(PlimSuiteAppTest, LaunchStartsAnInstalledApplicationAndFailsForAnUnknownOne)
{
    ScopedDataFolders folders;
    const PlimSuiteApp app = PlimSuiteApp::kellan;
    // Relies on the fresh data folders above, which keep an entry on the host from being found.
    EXPECT_FALSE(app.launch()); // neither running nor installed

    const QString marker = folders.root() + QStringLiteral("/started");
    const QString program = folders.root() + QStringLiteral("/kellan-start");
    // The script records the arguments it receives, so the test can tell both that it ran and how
    // it was called.
    SuiteTestHelpers::writeScript(program, "echo \"$@\" > \"" + QFile::encodeName(marker) + "\"\n");
    ScopedDataFolders::writeEntry(folders.system(), app, QFile::encodeName(program) + " --from-entry %U");

    EXPECT_TRUE(app.launch());
    // A successful launch does not mean that the program has finished. The shell creates the
    // marker empty before echo writes to it, so the size is polled and not mere existence.
    ASSERT_TRUE(SuiteTestHelpers::waitUntil([&] { return QFileInfo(marker).size() > 0; }));
    QFile file(marker);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // %U stood for files to open, and none were given, so it leaves no argument behind.
    EXPECT_EQ(file.readAll().trimmed(), QByteArray("--from-entry"));
}
