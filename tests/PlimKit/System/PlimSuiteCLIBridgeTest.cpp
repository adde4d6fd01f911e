// The command-line bridge: routes, tool lookup and runs of stub tools in temporary folders.
#include "PlimDate.h"
#include "PlimProcessRunner.h"
#include "PlimSuiteCLIBridge.h"
#include "SuiteTestHelpers.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <vector>

#include <sys/wait.h>

using SuiteTestHelpers::writeScript;

namespace {

// Builds a command with a fresh ID and the current time, so a test spells out only the values that
// matter to it. The target stays tavrel unless it is given. The routing tests below leave it so
// and still expect other tools, which shows that the kind decides the route.
PlimSuiteCommandEnvelope envelope(PlimSuiteCommandKind kind, std::optional<std::int32_t> pid = std::nullopt,
                                  std::optional<QString> name = std::nullopt, std::optional<QString> payload = std::nullopt,
                                  PlimSuiteApp target = PlimSuiteApp::tavrel)
{
    return PlimSuiteCommandEnvelope(QUuid::createUuid(), PlimDate::nowUtcSeconds(), PlimSuiteApp::zindel, target, kind, pid,
                                    std::move(name), std::move(payload));
}

// Points $XDG_DATA_DIRS at an empty folder: no suite application is installed.
class IsolatedLookup {
public:
    IsolatedLookup()
        : m_dataDirs(qgetenv("XDG_DATA_DIRS"))
    {
        // The variable is replaced by one empty folder, so desktop entries on the host cannot add
        // tool folders to the lookup.
        qputenv("XDG_DATA_DIRS", QFile::encodeName(TestEnvironment::makeTempDirectory(QStringLiteral("share"))));
    }
    // Restores the saved value even when the test has changed the variable again, as the lookup
    // test does.
    ~IsolatedLookup() { qputenv("XDG_DATA_DIRS", m_dataDirs); }

private:
    QByteArray m_dataDirs;
};

} // namespace

TEST(PlimSuiteCLIBridgeTest, RoutesOfTheNamedApplications)
{
    using K = PlimSuiteCommandKind;
    // Each case pairs an envelope with the exact arguments expected, or with nothing when no
    // command may be built. Free text goes behind "--", so "-rf /" reaches ask as a prompt and not
    // as options. A name is trimmed and, for freeze, joined to its option: " --all " becomes
    // "--name=--all". PID 1 is refused: freeze then has no route, while the process tree turns to
    // the payload and uses "Safari".
    const struct {
        const char* what;
        PlimSuiteCommandEnvelope input;
        std::optional<PlimSuiteCLIInvocation> expected;
    } cases[] = {
        { "smart offload", envelope(K::vanticSmartOffload),
          PlimSuiteCLIInvocation { PlimSuiteApp::vantic, { "offload", "--mode", "gentle", "--json" } } },
        { "thaw", envelope(K::vanticThawAll), PlimSuiteCLIInvocation { PlimSuiteApp::vantic, { "thaw", "--all", "--json" } } },
        { "freeze without name", envelope(K::vanticFreezePID, 4242),
          PlimSuiteCLIInvocation { PlimSuiteApp::vantic, { "freeze", "--json", "--", "4242" } } },
        { "freeze with name", envelope(K::vanticFreezePID, 4242, QStringLiteral(" --all ")),
          PlimSuiteCLIInvocation { PlimSuiteApp::vantic, { "freeze", "--json", "--name=--all", "--", "4242" } } },
        { "freeze PID 1", envelope(K::vanticFreezePID, 1), std::nullopt },
        { "freeze without PID", envelope(K::vanticFreezePID), std::nullopt },
        { "process tree by PID", envelope(K::sornetProcessTree, 77, QStringLiteral("name"), QStringLiteral("p")),
          PlimSuiteCLIInvocation { PlimSuiteApp::sornet, { "kill-tree", "--json", "--", "77" } } },
        { "process tree falls back to payload", envelope(K::sornetProcessTree, 1, std::nullopt, QStringLiteral("Safari")),
          PlimSuiteCLIInvocation { PlimSuiteApp::sornet, { "kill-tree", "--json", "--", "Safari" } } },
        { "process tree without target", envelope(K::sornetProcessTree, 1, QStringLiteral("  ")), std::nullopt },
        { "save with title", envelope(K::tavrelSaveURL, std::nullopt, QStringLiteral("My page"), QStringLiteral("  https://example.org/a \n")),
          PlimSuiteCLIInvocation { PlimSuiteApp::tavrel, { "save", "--json", "--title", "My page", "--", "https://example.org/a" } } },
        { "save blank payload", envelope(K::tavrelSaveURL, std::nullopt, std::nullopt, QStringLiteral("   ")),
          PlimSuiteCLIInvocation { PlimSuiteApp::tavrel, { "save", "--clipboard", "--json" } } },
        // A payload that is an option or not a web address never reaches the tool.
        { "save an option", envelope(K::tavrelSaveURL, std::nullopt, std::nullopt, QStringLiteral("--clipboard")), std::nullopt },
        { "save a file address", envelope(K::tavrelSaveURL, std::nullopt, std::nullopt, QStringLiteral("file:///etc/passwd")), std::nullopt },
        { "save a JavaScript address", envelope(K::tavrelSaveURL, std::nullopt, std::nullopt, QStringLiteral("javascript:alert(1)")), std::nullopt },
        { "ask", envelope(K::halvexAskPrompt, std::nullopt, std::nullopt, QStringLiteral("-rf /")),
          PlimSuiteCLIInvocation { PlimSuiteApp::halvex, { "ask", "--json", "--", "-rf /" } } },
        { "ask without prompt", envelope(K::halvexAskPrompt), std::nullopt },
        { "index", envelope(K::halvexIndexFolder, std::nullopt, std::nullopt, QStringLiteral("/home/u/Docs")),
          PlimSuiteCLIInvocation { PlimSuiteApp::halvex, { "index", "--json", "--", "/home/u/Docs" } } },
        { "complete task", envelope(K::kestrinCompleteTask, std::nullopt, std::nullopt, QStringLiteral("T-9")),
          PlimSuiteCLIInvocation { PlimSuiteApp::kestrin, { "done", "--", "T-9" } } },
        { "refresh", envelope(K::kestrinRefreshFromFocus), PlimSuiteCLIInvocation { PlimSuiteApp::kestrin, { "status", "--json" } } },
        { "no route", envelope(K::zindelTogglePause), std::nullopt },
        { "window kind", envelope(K::fendraToggleHUD), std::nullopt },
    };
    for (const auto& c : cases) {
        // The comparison covers both the application and the order of the arguments, since options
        // must come before the "--" separator.
        EXPECT_EQ(PlimSuiteCLIBridge::invocation(c.input), c.expected) << c.what;
    }
}

TEST(PlimSuiteCLIBridgeTest, RoutesOfFurtherApplicationsAndTheirCount)
{
    using K = PlimSuiteCommandKind;
    // A search without text has no route, because there is nothing sensible to run by default.
    const PlimSuiteCommandEnvelope none = envelope(K::quillanSearch);
    EXPECT_FALSE(PlimSuiteCLIBridge::invocation(none));
    EXPECT_EQ(PlimSuiteCLIBridge::invocation(envelope(K::quillanSearch, std::nullopt, QStringLiteral("q"))),
              (PlimSuiteCLIInvocation { PlimSuiteApp::quillan, { "search", "--limit", "25", "--json", "--", "q" } }));
    // Some kinds do have a default when no value is given: secure takes "all", the snapshot takes
    // "/", and a job run takes "--all" until a name is supplied.
    EXPECT_EQ(PlimSuiteCLIBridge::invocation(envelope(K::verrinSecureFolder)),
              (PlimSuiteCLIInvocation { PlimSuiteApp::verrin, { "secure", "all" } }));
    EXPECT_EQ(PlimSuiteCLIBridge::invocation(envelope(K::belvarSnapshot)),
              (PlimSuiteCLIInvocation { PlimSuiteApp::belvar, { "snapshot", "--json", "--", "/" } }));
    EXPECT_EQ(PlimSuiteCLIBridge::invocation(envelope(K::pelloryRunJob)),
              (PlimSuiteCLIInvocation { PlimSuiteApp::pellory, { "run", "--all" } }));
    EXPECT_EQ(PlimSuiteCLIBridge::invocation(envelope(K::pelloryRunJob, std::nullopt, QStringLiteral("nightly"))),
              (PlimSuiteCLIInvocation { PlimSuiteApp::pellory, { "run", "--", "nightly" } }));

    // 25 kinds have a route (with every value they might need); all of them are headless.
    int routed = 0;
    for (const PlimSuiteCommandKind kind : PlimSuiteCommandKind::allCases()) {
        const auto call = PlimSuiteCLIBridge::invocation(
            envelope(kind, 4242, QStringLiteral("name"), QStringLiteral("https://example.org/")));
        if (call) {
            ++routed;
            // Checked in one direction only: a routed kind must be headless, but a headless kind
            // may lack a route.
            EXPECT_TRUE(kind.isHeadlessFeature()) << qPrintable(kind.rawValue());
        }
    }
    EXPECT_EQ(routed, 25);
}

TEST(PlimSuiteCLIBridgeTest, ToolNamesAndLookupOrder)
{
    IsolatedLookup isolation;
    // The names are listed in order of preference, and the order is not the same for every
    // application: tavrel puts the "-cli" form first, pellory puts the plain name first, and the
    // case at index 11 has a short name ahead of both.
    EXPECT_EQ(PlimSuiteApp(PlimSuiteApp::tavrel).cliBinaryNames(), (QStringList { "tavrel-cli", "tavrel" }));
    EXPECT_EQ(PlimSuiteApp::allCases().at(11).cliBinaryNames(), (QStringList { "msk", "moskar-cli", "moskar" }));
    EXPECT_EQ(PlimSuiteApp::allCases().at(41).cliBinaryNames(), (QStringList { "pellory", "pellory-cli" }));

    const PlimSuiteApp app = PlimSuiteApp::halvex;
    const QString extra = TestEnvironment::makeTempDirectory(QStringLiteral("extra"));
    // The extra folder exists but is empty, which shows that the host itself offers no tool that
    // would disturb the steps below.
    EXPECT_FALSE(app.cliExecutableURL({ extra }));
    EXPECT_FALSE(app.isCLIAvailable());

    // The user's ~/.local/bin is searched.
    const QString home = TestEnvironment::homeDirectory();
    writeScript(home + QStringLiteral("/.local/bin/halvex"), "exit 0\n");
    // From here on each step adds a tool in a place of higher priority and leaves the earlier
    // ones, so every answer proves precedence and not just presence.
    EXPECT_EQ(app.cliExecutableURL(), home + QStringLiteral("/.local/bin/halvex"));
    EXPECT_TRUE(app.isCLIAvailable());

    // An installed application's own folders come before it...
    const QString share = qEnvironmentVariable("XDG_DATA_DIRS");
    const QString prefix = QFileInfo(share).absolutePath() + QStringLiteral("/prefix");
    QDir().mkpath(prefix + QStringLiteral("/share/applications"));
    QFile entry(prefix + QStringLiteral("/share/applications/com.korvahn.halvex.desktop"));
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    // The program bin/Halvex named here is never created. The entry alone is enough for the
    // folders under the prefix to be searched.
    entry.write("[Desktop Entry]\nExec=" + QFile::encodeName(prefix) + "/bin/Halvex\n");
    entry.close();
    // Replaces the empty folder with the one that holds the entry. The entry must be complete and
    // closed by now, since the next lookup reads it.
    qputenv("XDG_DATA_DIRS", QFile::encodeName(prefix + QStringLiteral("/share")));
    writeScript(prefix + QStringLiteral("/libexec/korvahn/halvex/halvex"), "exit 0\n");
    EXPECT_EQ(app.cliExecutableURL(), prefix + QStringLiteral("/libexec/korvahn/halvex/halvex"));
    // Both folders of the application now hold a tool, and bin wins over libexec.
    writeScript(prefix + QStringLiteral("/bin/halvex"), "exit 0\n");
    EXPECT_EQ(app.cliExecutableURL(), prefix + QStringLiteral("/bin/halvex"));

    // ...and an extra folder before everything; within one folder the "-cli" name wins.
    writeScript(extra + QStringLiteral("/halvex"), "exit 0\n");
    // The folder is passed on each call and not remembered, so a lookup without it would still
    // give the tool in bin.
    EXPECT_EQ(app.cliExecutableURL({ extra }), extra + QStringLiteral("/halvex"));
    writeScript(extra + QStringLiteral("/halvex-cli"), "exit 0\n");
    EXPECT_EQ(app.cliExecutableURL({ extra }), extra + QStringLiteral("/halvex-cli"));

    // A file that is not executable is skipped.
    QFile::setPermissions(extra + QStringLiteral("/halvex-cli"), QFile::ReadOwner | QFile::WriteOwner);
    EXPECT_EQ(app.cliExecutableURL({ extra }), extra + QStringLiteral("/halvex"));
    // The isolation object restores the variable but not this file. Left in the home folder, it
    // would be found by later lookups of halvex.
    QFile::remove(home + QStringLiteral("/.local/bin/halvex"));
}

TEST(PlimSuiteCLIBridgeTest, SummaryRules)
{
    using PlimSuiteCLIBridge::extractSummary;
    // The fields are tried in the order summary, message, error. An empty summary does not count,
    // so the message is used although an error is present.
    EXPECT_EQ(extractSummary(QStringLiteral(R"({"summary":"","message":"Saved 1 item","error":"x"})"), {}, "t", 0),
              QStringLiteral("Saved 1 item"));
    // A summary that is not text is passed over as well. The chosen field is returned as it is,
    // with its blanks.
    EXPECT_EQ(extractSummary(QStringLiteral(R"({"summary":5,"error":"  bad  "})"), {}, "t", 1), QStringLiteral("  bad  "));
    EXPECT_EQ(extractSummary(QStringLiteral("first line\nsecond line"), {}, "t", 0), QStringLiteral("first line"));
    // With a failing exit code, standard error comes before standard output, and its first line
    // that is not blank is used, trimmed.
    EXPECT_EQ(extractSummary(QStringLiteral("out"), QStringLiteral("\n   \t\n   indented problem  "), "t", 3),
              QStringLiteral("indented problem"));
    // A successful run reports standard output even when standard error has text.
    EXPECT_EQ(extractSummary(QStringLiteral("done"), QStringLiteral("warning"), "t", 0), QStringLiteral("done"));
    // U+2028, the Unicode line separator, ends a line just as a newline does.
    EXPECT_EQ(extractSummary(QStringLiteral("a\u2028b"), {}, "t", 0), QStringLiteral("a"));
    // With no output at all, the sentence is made from the tool's name, and the code appears only
    // for a failure.
    EXPECT_EQ(extractSummary({}, {}, QStringLiteral("tool"), 3), QStringLiteral("tool exited with code 3."));
    EXPECT_EQ(extractSummary({}, {}, QStringLiteral("tool"), 0), QStringLiteral("tool completed."));
    // An array is valid JSON but has no fields to look up, so it is treated as plain text.
    EXPECT_EQ(extractSummary(QStringLiteral("[1,2]"), {}, QStringLiteral("tool"), 0), QStringLiteral("[1,2]"));
}

TEST(PlimSuiteCLIBridgeTest, RunsAToolAndCondensesItsOutput)
{
    IsolatedLookup isolation;
    const QString folder = TestEnvironment::makeTempDirectory(QStringLiteral("tools"));
    const QString record = folder + QStringLiteral("/args");
    // The stub prints its arguments one per line into a file and answers with JSON.
    writeScript(folder + QStringLiteral("/tavrel-cli"),
                "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + QFile::encodeName(record) + "'\n"
                "echo '  {\"summary\":\"Saved: Example\",\"id\":\"X\"}  '\n");
    // Takes the whole path: the envelope is routed to arguments, the tool is looked up with the
    // temporary folder first, and the run is condensed into a result. The 10 is a time-out in
    // seconds that the stub does not come near.
    const auto result = PlimSuiteCLIBridge::runCLI(
        envelope(PlimSuiteCommandKind::tavrelSaveURL, std::nullopt, QStringLiteral("T"), QStringLiteral("https://example.org/")),
        { folder }, 10);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->succeeded);
    EXPECT_EQ(result->exitCode, 0);
    // The transport names the file that was run, not the application.
    EXPECT_EQ(result->transport, PlimSuiteCommandTransport::cli(QStringLiteral("tavrel-cli")));
    // The blanks that the stub prints around the JSON, and the final newline, are trimmed.
    EXPECT_EQ(result->stdoutText, QStringLiteral(R"({"summary":"Saved: Example","id":"X"})"));
    EXPECT_EQ(result->summary, QStringLiteral("Saved: Example"));
    QFile args(record);
    ASSERT_TRUE(args.open(QIODevice::ReadOnly));
    // Written one per line, the arguments show that each arrived as a separate word and that the
    // address came after "--".
    EXPECT_EQ(args.readAll(), QByteArray("save\n--json\n--title\nT\n--\nhttps://example.org/\n"));

    // No route, or no tool: nothing is run.
    EXPECT_FALSE(PlimSuiteCLIBridge::runCLI(envelope(PlimSuiteCommandKind::zindelTogglePause), { folder }, 10));
    // This kind has a route, but the folder holds no kestrin tool. runCLI answers with no result
    // here, whereas runRawCLI reports a missing tool as a failed result.
    EXPECT_FALSE(PlimSuiteCLIBridge::runCLI(envelope(PlimSuiteCommandKind::kestrinRefreshFromFocus), { folder }, 10));
}

TEST(PlimSuiteCLIBridgeTest, FailuresOfTheTool)
{
    IsolatedLookup isolation;
    const QString folder = TestEnvironment::makeTempDirectory(QStringLiteral("tools"));
    // The stub writes to both streams and fails, so the result must keep standard output while the
    // summary comes from standard error, past its blank first line.
    writeScript(folder + QStringLiteral("/kestrin"), "echo 'partial'\necho '' >&2\necho '   no such task' >&2\nexit 3\n");
    auto result = PlimSuiteCLIBridge::runRawCLI(PlimSuiteApp::kestrin, { QStringLiteral("done") }, { folder }, 10);
    EXPECT_FALSE(result.succeeded);
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ(result.stdoutText, QStringLiteral("partial"));
    EXPECT_EQ(result.summary, QStringLiteral("no such task"));

    // Killed by a signal: a failure, never a normal status.
    writeScript(folder + QStringLiteral("/vantic-cli"), "kill -9 $$\n");
    result = PlimSuiteCLIBridge::runRawCLI(PlimSuiteApp::vantic, {}, { folder }, 10);
    EXPECT_FALSE(result.succeeded);
    // Follows the shell convention of 128 plus the signal number, here 137.
    EXPECT_EQ(result.exitCode, 128 + 9);

    // Not installed.
    result = PlimSuiteCLIBridge::runRawCLI(PlimSuiteApp::gessin, {}, { folder }, 10);
    EXPECT_FALSE(result.succeeded);
    // 127 is the code a shell gives for a command that was not found.
    EXPECT_EQ(result.exitCode, 127);
    EXPECT_EQ(result.stderrText, QStringLiteral("Gessin CLI binary not found."));
    EXPECT_EQ(result.transport, PlimSuiteCommandTransport::unavailable());
    EXPECT_FALSE(result.summary.isEmpty());

    // Cannot be started (the file is executable but not a program).
    QFile broken(folder + QStringLiteral("/broken"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    // The literal is split because E is a hexadecimal digit: written in one piece, the escape
    // would take it in as part of the number. The file starts like an ELF program but has no valid
    // header, so the system refuses to run it.
    broken.write("\x7f" "ELF garbage");
    broken.close();
    QFile::setPermissions(broken.fileName(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    result = PlimSuiteCLIBridge::runExecutable(broken.fileName(), {}, 10);
    EXPECT_FALSE(result.succeeded);
    // -1 stands for a run without an exit status of its own. A run cancelled by its time-out gives
    // the same code, so the error text tells the two apart.
    EXPECT_EQ(result.exitCode, -1);
    EXPECT_EQ(result.transport, PlimSuiteCommandTransport::cli(QStringLiteral("broken")));
    EXPECT_FALSE(result.stderrText.isEmpty());
    EXPECT_EQ(result.summary, result.stderrText);
}

TEST(PlimSuiteCLIBridgeTest, TimeOutStopsTheToolAndShortTimeOutsWaitOneSecond)
{
    const QString folder = TestEnvironment::makeTempDirectory(QStringLiteral("tools"));
    // Only the time-out cancels a run: a stopped run reports the runner's cancellation, while
    // a tool left alone would end normally with "never".
    const QString cancelled = PlimProcessError::cancelled().errorDescription();
    const QString slow = folder + QStringLiteral("/slow");
    writeScript(slow, "sleep 30\necho never\n");
    // 1 s, and 0, negative and NaN time-outs, which mean one second; run side by side, each
    // timed from before its start to its return.
    struct Timed {
        // Carries the result out of the worker thread together with the time it took, as the
        // checks are made later on the main thread.
        PlimSuiteCommandResult result;
        std::chrono::steady_clock::duration took;
    };
    std::vector<std::pair<double, std::future<Timed>>> runs;
    // NaN compares false with everything, so a plain test for values below one would let it
    // through. It is included to show that it is raised to one second too.
    for (const double timeout : { 1.0, 0.0, -5.0, std::numeric_limits<double>::quiet_NaN() }) {
        // The async policy starts a thread at once; a deferred run would start only at get(), one
        // after another. The path and time-out are captured by value, so each thread has its own
        // copies.
        runs.emplace_back(timeout, std::async(std::launch::async, [slow, timeout] {
                              const auto start = std::chrono::steady_clock::now();
                              auto result = PlimSuiteCLIBridge::runExecutable(slow, {}, timeout);
                              return Timed { std::move(result), std::chrono::steady_clock::now() - start };
                          }));
    }
    // A tool that ignores the polite request is still stopped: it is killed. It never ends on
    // its own, so the run returns only once the tool was stopped (a machine too busy to reach
    // the trap before the time-out stops it with the polite request instead).
    const QString stubborn = folder + QStringLiteral("/stubborn");
    // An ignored signal stays ignored across exec, so sleep inherits the deaf state. Using exec
    // also keeps a single process, with no child left behind when it is killed.
    writeScript(stubborn, "trap '' TERM\nexec sleep infinity\n");
    // Runs on the main thread while the four slow runs are still in progress, so it also shows
    // that one run does not hold up or stop another.
    auto result = PlimSuiteCLIBridge::runExecutable(stubborn, {}, 1);
    EXPECT_FALSE(result.succeeded);
    EXPECT_EQ(result.exitCode, -1);
    EXPECT_EQ(result.summary, cancelled);

    for (auto& [timeout, run] : runs) {
        SCOPED_TRACE(timeout);
        // Blocks until that run has returned. All four are collected here, which the check for
        // leftover children further down depends on.
        const Timed timed = run.get();
        EXPECT_FALSE(timed.result.succeeded);
        EXPECT_EQ(timed.result.exitCode, -1);
        // The script would print only after its sleep of 30 seconds, so empty output confirms that
        // it was cut short.
        EXPECT_TRUE(timed.result.stdoutText.isEmpty());
        EXPECT_EQ(timed.result.summary, cancelled);
        EXPECT_EQ(timed.result.stderrText, timed.result.summary);
        // A short time-out is no time-out of zero: the run is cancelled no sooner than one
        // second after it started (how much later depends on how busy the machine is).
        EXPECT_GE(timed.took, std::chrono::seconds(1)) << std::chrono::duration<double>(timed.took).count() << " s";
    }
    // Every tool the runs started has ended and was reaped: none is left as this process's child.
    errno = 0;
    // With WNOHANG, 0 would mean a child still running and a positive value one that had ended
    // without being reaped. Only -1 with ECHILD says that there are no children, and this holds
    // only after every run above has returned.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);

    // An infinite time-out does not stop a tool at once either: a tool taking a fraction of a
    // second finishes.
    const QString quick = folder + QStringLiteral("/quick");
    writeScript(quick, "sleep 0.2\necho ok\n");
    // Infinity needs its own check, as it cannot be converted to a whole number of milliseconds
    // for a timer.
    result = PlimSuiteCLIBridge::runExecutable(quick, {}, std::numeric_limits<double>::infinity());
    EXPECT_TRUE(result.succeeded);
    EXPECT_EQ(result.summary, QStringLiteral("ok"));
}

TEST(PlimSuiteCLIBridgeTest, DataChangedNotificationName)
{
    // The name ends in the lower-case form of the application's raw value, so listeners can follow
    // one application alone.
    EXPECT_EQ(PlimSuiteCLIBridge::dataChangedNotificationName(PlimSuiteApp::tavrel),
              QStringLiteral("com.korvahn.suite.datachanged.tavrel"));
}
