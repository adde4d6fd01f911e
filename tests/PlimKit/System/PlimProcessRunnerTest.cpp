/*
 * Exercises running child processes end to end: real `/bin/sh` scripts are launched through
 * `PlimProcessRunner::run`, and the returned result or error is checked along with the state of
 * the processes left behind. Most tests go through `runShell`; those that must act while a child
 * is alive have its script print or write a pid, wait for that pid, then cancel or kill.
 * `OutputWatcher` carries streamed text from the run to the waiting thread. Tests that end a whole
 * process start a second copy of this program with one disabled test selected, and inspect it from
 * outside.
 */
#include "PlimLanguage.h"
#include "PlimProcessRunner.h"
#include "TestEnvironment.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

const QString shell = QStringLiteral("/bin/sh");

// An error here means the run itself did not complete (launch failure, cancellation, output
// limit). A script that exits with a non-zero code or dies from a signal still comes back as a
// value, so tests check `has_value()` first and the exit details after it.
std::expected<PlimProcessResult, PlimProcessError> runShell(const QString& script,
                                                            const PlimProcessRunner::Options& options = {},
                                                            const QStringList& extraArguments = {})
{
    // With `sh -c script`, the next argument becomes `$0`, so the literal "sh" fills that slot and
    // the first extra argument is `$1`. Without it, scripts that use `"$1"` or `"$@"` would lose
    // their first argument.
    return PlimProcessRunner::run(shell, QStringList {QStringLiteral("-c"), script, QStringLiteral("sh")} + extraArguments,
                                  options);
}

QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) {
        // `bounded(26)` gives 0 to 25, hence the letters a to z. Such content has no repeating
        // pattern, so a tail cut at the wrong offset does not compare equal by accident.
        bytes[i] = static_cast<char>('a' + QRandomGenerator::global()->bounded(26));
    }
    return bytes;
}

QString writeFile(const QString& directory, const QString& name, const QByteArray& content)
{
    const QString path = directory + QLatin1Char('/') + name;
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    // The data is flushed when `file` is destroyed on return, so a child started afterwards reads
    // the complete content.
    file.write(content);
    return path;
}

// Collects the callback's text from any thread, and wakes a waiter when a marker appears.
class OutputWatcher {
public:
    // The returned function keeps a raw pointer to this watcher, so the watcher must outlive the
    // run that uses it. Tests declare it in the scope where they call the runner.
    std::function<void(const QString&)> callback()
    {
        return [this](const QString& text) {
            std::lock_guard lock(m_mutex);
            m_text += text;
            m_changed.notify_all();
        };
    }
    bool waitFor(const QString& marker, std::chrono::seconds timeout = std::chrono::seconds(60))
    {
        std::unique_lock lock(m_mutex);
        // The predicate looks at the text collected so far, before the first sleep and after each
        // wake-up. A marker that arrived before this call is therefore found at once. The result
        // is false only if the marker is still absent at the timeout.
        return m_changed.wait_for(lock, timeout, [&] { return m_text.contains(marker); });
    }
    QString text()
    {
        std::lock_guard lock(m_mutex);
        return m_text;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    QString m_text;
};

bool processExists(pid_t pid)
{
    // Signal 0 delivers nothing and only checks that the pid can be signalled; EPERM means the
    // process exists but belongs to someone else. A zombie still counts as existing, so false for
    // a former child shows that it was reaped as well as ended.
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

} // namespace

TEST(PlimProcessRunnerTest, NonZeroExitIsAnOrdinaryResult)
{
    const auto result = runShell(QStringLiteral("echo out; echo err >&2; exit 3"));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->exitCode, 3);
    EXPECT_FALSE(result->terminatedBySignal);
    EXPECT_FALSE(result->succeeded());
    EXPECT_EQ(result->stdoutData, QByteArray("out\n"));
    EXPECT_EQ(result->stderrString(), QStringLiteral("err\n"));

    // `fromResult` turns a finished but unsuccessful result into an error, and gives nothing for a
    // success. Its description comes from standard error with the surrounding whitespace trimmed:
    // "err\n" becomes "err".
    const auto error = PlimProcessError::fromResult(*result);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind, PlimProcessError::Kind::nonZeroExit);
    EXPECT_EQ(error->code, 3);
    EXPECT_EQ(error->errorDescription(), QStringLiteral("err"));

    const auto success = runShell(QStringLiteral("exit 0"));
    ASSERT_TRUE(success.has_value());
    EXPECT_TRUE(success->succeeded());
    EXPECT_FALSE(PlimProcessError::fromResult(*success).has_value());
}

TEST(PlimProcessRunnerTest, ArgumentsArePassedWithoutAShell)
{
    // Each entry would be changed by a shell that parsed it: split at spaces, expanded, cut at `;`
    // or `|`, or dropped because it is empty. The script prints every argument it receives in
    // brackets, so the empty one must appear as `[]` on its own line.
    const QStringList tricky {QStringLiteral("two words"), QStringLiteral("$HOME"), QStringLiteral("a;b|c"),
                              QStringLiteral("'quoted\""), QString(), QStringLiteral("ünïcödé €")};
    const auto result = runShell(QStringLiteral("for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done"), {}, tricky);
    ASSERT_TRUE(result.has_value());
    QString expected;
    for (const QString& argument : tricky) {
        expected += QLatin1Char('[') + argument + QStringLiteral("]\n");
    }
    EXPECT_EQ(result->stdoutString(), expected);
}

TEST(PlimProcessRunnerTest, OutputIsBoundedToItsTailUnlessFullCaptureIsAsked)
{
    const QString directory = TestEnvironment::makeTempDirectory();
    const QByteArray content = randomBytes(100'000);
    const QString path = writeFile(directory, QStringLiteral("data.txt"), content);
    const QString script = QStringLiteral("cat \"$1\"; cat \"$1\" >&2");

    const auto tail = runShell(script, {}, {path});
    ASSERT_TRUE(tail.has_value());
    // Of 100,000 bytes the last 32,768 are kept, that is, everything from offset 67,232 on. The
    // run must still read the discarded part, or the child would block on a full pipe and `cat`
    // would never finish.
    EXPECT_EQ(tail->stdoutData, content.right(32768));
    EXPECT_EQ(tail->stderrData, content.right(32768));

    PlimProcessRunner::Options full;
    full.captureFullStdout = true;
    const auto whole = runShell(script, full, {path});
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(whole->stdoutData, content);
    EXPECT_EQ(whole->stderrData, content.right(32768)) << "standard error is always bounded";

    // Small output is kept whole either way.
    const auto small = runShell(QStringLiteral("printf abc; printf def >&2"));
    ASSERT_TRUE(small.has_value());
    EXPECT_EQ(small->stdoutData, QByteArray("abc"));
    EXPECT_EQ(small->stderrData, QByteArray("def"));
}

TEST(PlimProcessRunnerTest, FullCaptureStopsAtItsLimit)
{
    PlimProcessRunner::Options options;
    options.captureFullStdout = true;
    // The limit is inclusive. Each echoed line is 11 bytes, so 909 lines make 9,999 bytes and the
    // 910th crosses 10,000, which fails the run; the second script stops at exactly 10,000 and
    // succeeds.
    options.fullStdoutLimit = 10'000;
    // An endless writer: the run must stop it rather than grow without bound or hang.
    const auto endless = runShell(QStringLiteral("while :; do echo 0123456789; done"), options);
    ASSERT_FALSE(endless.has_value());
    EXPECT_EQ(endless.error().kind, PlimProcessError::Kind::outputLimitExceeded);
    EXPECT_EQ(endless.error().limit, 10'000);

    // Exactly at the limit is still fine.
    const auto atLimit = runShell(QStringLiteral("head -c 10000 /dev/zero"), options);
    ASSERT_TRUE(atLimit.has_value());
    EXPECT_EQ(atLimit->stdoutData.size(), 10'000);
}

TEST(PlimProcessRunnerTest, EnvironmentIsMergedOrInherited)
{
    // These are set in the test process itself, so they reach the child only by inheritance. They
    // are removed at the end to keep them out of later tests.
    qputenv("PLIM_RUNNER_INHERITED", "from-parent");
    qputenv("PLIM_RUNNER_REPLACED", "old");
    const QString script = QStringLiteral("printf '%s|%s|%s' \"$PLIM_RUNNER_INHERITED\" \"$PLIM_RUNNER_REPLACED\" \"$PLIM_RUNNER_ADDED\"");

    const auto inherited = runShell(script);
    ASSERT_TRUE(inherited.has_value());
    EXPECT_EQ(inherited->stdoutString(), QStringLiteral("from-parent|old|"));

    PlimProcessRunner::Options options;
    // The map is laid over the inherited environment rather than replacing it: a variable it does
    // not name keeps the parent's value, one it names is overridden, and a new one is added. The
    // non-ASCII value also checks that the text survives the encoding on its way to the child.
    options.environment = QMap<QString, QString> {{QStringLiteral("PLIM_RUNNER_REPLACED"), QStringLiteral("new")},
                                                  {QStringLiteral("PLIM_RUNNER_ADDED"), QStringLiteral("añadido")}};
    const auto merged = runShell(script, options);
    ASSERT_TRUE(merged.has_value());
    EXPECT_EQ(merged->stdoutString(), QStringLiteral("from-parent|new|añadido"));
    qunsetenv("PLIM_RUNNER_INHERITED");
    qunsetenv("PLIM_RUNNER_REPLACED");
}

TEST(PlimProcessRunnerTest, WorkingDirectoryAndStandardInput)
{
    // `pwd -P` prints the path with symbolic links resolved, so the expected path has to be
    // canonical too; a temporary directory reached through a link would not match otherwise.
    const QString directory = QFileInfo(TestEnvironment::makeTempDirectory()).canonicalFilePath();
    PlimProcessRunner::Options options;
    options.workingDirectory = directory;
    // `cat` reads standard input: /dev/null ends it at once.
    const auto result = runShell(QStringLiteral("pwd -P; cat; echo end"), options);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->stdoutString(), directory + QStringLiteral("\nend\n"));

    // A relative executable is resolved against the caller's directory, not the child's.
    const QString previous = QDir::currentPath();
    // The child's working directory holds no `sh`, so finding one depends on the caller's
    // directory. `pwd -P` then confirms that the child itself still ran in
    // `options.workingDirectory`.
    ASSERT_TRUE(QDir::setCurrent(QStringLiteral("/bin")));
    const auto relative = PlimProcessRunner::run(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("pwd -P")}, options);
    // Restored before the assertions, because a failing ASSERT returns from the test and would
    // leave the whole test process in `/bin`.
    QDir::setCurrent(previous);
    ASSERT_TRUE(relative.has_value());
    EXPECT_EQ(relative->stdoutString(), directory + QStringLiteral("\n"));
}

TEST(PlimProcessRunnerTest, LaunchFailuresAreReported)
{
    const QString directory = TestEnvironment::makeTempDirectory();
    const auto missing = PlimProcessRunner::run(directory + QStringLiteral("/does-not-exist"), {});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, PlimProcessError::Kind::launchFailed);
    EXPECT_EQ(missing.error().systemError, ENOENT);
    EXPECT_TRUE(missing.error().errorDescription().contains(QStringLiteral("does-not-exist")));

    // The file has a valid script header but is created without execute permission, which
    // separates EACCES from the ENOENT of a missing file.
    const QString plain = writeFile(directory, QStringLiteral("not-executable"), "#!/bin/sh\necho hi\n");
    const auto notExecutable = PlimProcessRunner::run(plain, {});
    ASSERT_FALSE(notExecutable.has_value());
    EXPECT_EQ(notExecutable.error().kind, PlimProcessError::Kind::launchFailed);
    EXPECT_EQ(notExecutable.error().systemError, EACCES);

    PlimProcessRunner::Options options;
    options.workingDirectory = directory + QStringLiteral("/no-such-folder");
    // The executable is fine here and only the directory is missing. That must surface as a launch
    // failure, not as a child that ran somewhere else.
    const auto badDirectory = PlimProcessRunner::run(shell, {QStringLiteral("-c"), QStringLiteral("true")}, options);
    ASSERT_FALSE(badDirectory.has_value());
    EXPECT_EQ(badDirectory.error().kind, PlimProcessError::Kind::launchFailed);
}

TEST(PlimProcessRunnerTest, SignalDeathIsAFailure)
{
    const auto result = runShell(QStringLiteral("echo dying >&2; kill -KILL $$"));
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->terminatedBySignal);
    EXPECT_EQ(result->signalNumber, SIGKILL);
    // A signal death is reported the way shells do it, as 128 plus the signal number: SIGKILL is
    // 9, so 137. The error's `code` holds the bare signal number instead, and `terminatedBySignal`
    // is what tells this apart from a real `exit 137`.
    EXPECT_EQ(result->exitCode, 128 + SIGKILL);
    EXPECT_FALSE(result->succeeded());
    const auto error = PlimProcessError::fromResult(*result);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind, PlimProcessError::Kind::terminatedBySignal);
    EXPECT_EQ(error->code, SIGKILL);
    EXPECT_TRUE(error->errorDescription().contains(QStringLiteral("SIGKILL")));

    // A child that exits with 137 by itself is not taken for a signal death.
    const auto plainExit = runShell(QStringLiteral("exit 137"));
    ASSERT_TRUE(plainExit.has_value());
    EXPECT_FALSE(plainExit->terminatedBySignal);
    EXPECT_EQ(plainExit->exitCode, 137);
}

TEST(PlimProcessRunnerTest, ChildSignalsStartAtTheirDefaults)
{
    // Whatever this process ignores, the child starts with default dispositions.
    const auto previous = std::signal(SIGTERM, SIG_IGN);
    const auto result = runShell(QStringLiteral("kill -TERM $$; sleep 5; echo survived"));
    // Put back before any assertion can leave the test, so that this process does not go on
    // ignoring SIGTERM.
    std::signal(SIGTERM, previous);
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->terminatedBySignal);
    EXPECT_EQ(result->signalNumber, SIGTERM);
}

TEST(PlimProcessRunnerTest, GrandchildHoldingThePipesDoesNotBlock)
{
    // The background sleep inherits both pipes and outlives the shell by far.
    const auto started = std::chrono::steady_clock::now();
    // `$!` is the pid of the background sleep, printed first so the test can find it. End of file
    // on the pipes would come only after 300 seconds, so the run has to finish on the shell's exit
    // and still deliver both lines already written.
    const auto result = runShell(QStringLiteral("sleep 300 & echo $!; echo done"));
    const auto elapsed = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(result.has_value());
    const QStringList lines = result->stdoutString().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[1], QStringLiteral("done"));
    EXPECT_EQ(result->exitCode, 0);
    // The bound lies far below the 300 seconds of the sleep and far above what the script needs,
    // so a slow machine does not fail the test. This run has no process group of its own, hence
    // the explicit kill that follows.
    EXPECT_LT(elapsed, std::chrono::seconds(60)) << "run waited for the grandchild";
    ::kill(static_cast<pid_t>(lines[0].toInt()), SIGKILL);
}

TEST(PlimProcessRunnerTest, CancelBeforeRunStartsNothing)
{
    const QString directory = TestEnvironment::makeTempDirectory();
    const QString marker = directory + QStringLiteral("/started");
    PlimProcessRunner::Options options;
    options.cancellation = std::make_shared<PlimProcessCancellation>();
    options.cancellation->cancel();
    options.cancellation->cancel(); // any number of times
    EXPECT_TRUE(options.cancellation->isCancelled());
    // The script's only effect is to create the marker file, so its absence shows that no child
    // ran, not merely that the result was reported as cancelled.
    const auto result = runShell(QStringLiteral("touch \"$1\""), options, {marker});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, PlimProcessError::Kind::cancelled);
    EXPECT_FALSE(QFile::exists(marker));
}

TEST(PlimProcessRunnerTest, CancelDuringRunStopsTheChild)
{
    struct Case {
        const char* name;
        const char* script;
    };
    const Case cases[] = {
        {"honours SIGTERM", "echo pid:$$; exec sleep 300"},
        // Ignores SIGTERM: killed after the grace period.
        {"ignores SIGTERM", "trap '' TERM; echo pid:$$; while :; do sleep 1; done"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        OutputWatcher watcher;
        PlimProcessRunner::Options options;
        options.cancellation = std::make_shared<PlimProcessCancellation>();
        options.onOutput = watcher.callback();
        std::thread canceller([&] {
            // Waiting for the newline means the whole pid has been received before the child is
            // stopped; cancelling earlier could leave the text empty or cut short.
            if (watcher.waitFor(QStringLiteral("\n"))) {
                options.cancellation->cancel();
            }
        });
        const auto result = runShell(QString::fromLatin1(testCase.script), options);
        // Joined before the first ASSERT: a failing ASSERT returns from the test, and destroying a
        // thread that is still joinable terminates the program.
        canceller.join();
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind, PlimProcessError::Kind::cancelled);
        const QString text = watcher.text().trimmed();
        ASSERT_TRUE(text.startsWith(QStringLiteral("pid:")));
        // Skips the four characters of "pid:", so "pid:1234" gives 1234.
        const pid_t pid = static_cast<pid_t>(text.mid(4).toInt());
        EXPECT_FALSE(processExists(pid)) << "the child is gone and reaped when run returns";
    }
}

TEST(PlimProcessRunnerTest, OwnProcessGroupEndsWhatTheChildStarted)
{
    struct Case {
        const char* name;
        const char* script;
        bool cancel;
    };
    const Case cases[] = {
        {"the child ends and leaves a helper", "sleep 300 & echo pid:$!", false},
        {"cancelled while its helper runs", "sleep 300 & echo pid:$!; wait", true},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        OutputWatcher watcher;
        PlimProcessRunner::Options options;
        options.ownProcessGroup = true;
        options.cancellation = std::make_shared<PlimProcessCancellation>();
        options.onOutput = watcher.callback();
        std::thread canceller([&] {
            // In the case without a cancel the thread returns at once, leaving the run to end with
            // the shell.
            if (testCase.cancel && watcher.waitFor(QStringLiteral("\n"))) {
                options.cancellation->cancel();
            }
        });
        const auto result = runShell(QString::fromLatin1(testCase.script), options);
        canceller.join();
        // Ending the leftover helper does not turn a normal exit into a failure; only the
        // cancelled case yields an error.
        EXPECT_EQ(result.has_value(), !testCase.cancel);
        const QString text = watcher.text().trimmed();
        ASSERT_TRUE(text.startsWith(QStringLiteral("pid:")));
        const pid_t helper = static_cast<pid_t>(text.mid(4).toInt());
        // Killed before run returns; going may take the system a moment.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The helper is a grandchild, so this process cannot reap it and has to poll for its end,
        // unlike a direct child, which is already reaped when the run returns.
        while (TestEnvironment::processRuns(helper) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_FALSE(TestEnvironment::processRuns(helper)) << "the helper outlived the run";
        ::kill(helper, SIGKILL);
    }
}

TEST(PlimProcessRunnerTest, ThrowingCallbackStillStopsAndReapsTheChild)
{
    pid_t pid = 0;
    PlimProcessRunner::Options options;
    options.cancellation = std::make_shared<PlimProcessCancellation>();
    // The pid is stored before the throw, because the exception leaves `runShell` without a result
    // and nothing else would identify the child. The exception has to reach the caller unchanged,
    // and only after the child has been stopped; otherwise the sleep would go on for 300 seconds.
    options.onOutput = [&](const QString& text) {
        pid = static_cast<pid_t>(text.trimmed().mid(4).toInt());
        throw std::runtime_error("callback failed");
    };
    EXPECT_THROW(runShell(QStringLiteral("echo pid:$$; exec sleep 300"), options), std::runtime_error);
    ASSERT_GT(pid, 0);
    EXPECT_FALSE(processExists(pid));
    options.cancellation->cancel(); // the token no longer refers to the child
}

TEST(PlimProcessRunnerTest, OutputSplitInsideACharacterReachesTheCallback)
{
    OutputWatcher watcher;
    PlimProcessRunner::Options options;
    options.onOutput = watcher.callback();
    // "€" is E2 82 AC; the pause makes the two parts arrive as separate reads.
    const auto result = runShell(QStringLiteral("printf 'a\\342\\202'; sleep 0.3; printf '\\254b\\n'"), options);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(watcher.text(), QStringLiteral("a€b\n"));
    EXPECT_EQ(result->stdoutString(), QStringLiteral("a€b\n"));

    // Both streams reach the same callback; a dangling partial sequence at the end is
    // delivered as a replacement character rather than dropped.
    OutputWatcher both;
    options.onOutput = both.callback();
    // The pauses fix the order in which the two streams arrive. The final 342 starts a three-byte
    // character that never gets its other two bytes, which is only known once the stream ends.
    const auto mixed = runShell(QStringLiteral("printf 'out '; sleep 0.1; printf 'err ' >&2; sleep 0.1; printf 'x\\342'"), options);
    ASSERT_TRUE(mixed.has_value());
    EXPECT_EQ(both.text(), QStringLiteral("out err x\uFFFD"));
}

TEST(PlimProcessRunnerTest, UndecodableOutputIsRepaired)
{
    const auto result = runShell(QStringLiteral("printf 'fo\\377'"));
    ASSERT_TRUE(result.has_value());
    // Octal 377 is the byte FF, which never occurs in valid UTF-8. The raw data keeps it, while
    // the string form shows U+FFFD in its place.
    EXPECT_EQ(result->stdoutData, QByteArray("fo\xFF"));
    EXPECT_EQ(result->stdoutString(), QStringLiteral("fo\uFFFD"));
}

TEST(PlimProcessRunnerTest, ErrorDescriptions)
{
    // The language is a setting of the whole process, so it is remembered here and restored after
    // the loop.
    const PlimLanguage previous = PlimLanguage::current();
    struct Case {
        PlimProcessError error;
        QString english;
        QString turkish;
    };
    const Case cases[] = {
        {PlimProcessError::binaryNotFound(QStringLiteral("unzip")), QStringLiteral("Required executable 'unzip' was not found."),
         QStringLiteral("Gerekli 'unzip' aracı bulunamadı.")},
        {PlimProcessError::cancelled(), QStringLiteral("Operation cancelled."), QStringLiteral("İşlem iptal edildi.")},
        // The exit-code fallback is English in every language.
        {PlimProcessError::nonZeroExit(2, QStringLiteral("  \n \n")), QStringLiteral("Process exited with code 2."),
         QStringLiteral("Process exited with code 2.")},
        {PlimProcessError::nonZeroExit(1, QStringLiteral(" \n  disk full \n")), QStringLiteral("disk full"),
         QStringLiteral("disk full")},
    };
    for (const Case& testCase : cases) {
        // Each error is built once and then asked for its description in both languages, so the
        // text must be chosen when it is requested and not when the error is created.
        PlimLanguage::setCurrent(PlimLanguage::en);
        EXPECT_EQ(testCase.error.errorDescription(), testCase.english);
        PlimLanguage::setCurrent(PlimLanguage::tr);
        EXPECT_EQ(testCase.error.errorDescription(), testCase.turkish);
    }
    PlimLanguage::setCurrent(previous);
}

// ---------------------------------------------------------------------------------------
// The end of a process that runs children: killed outright, or ending them all on purpose
// (endAllRuns). Both are final for that process, so each runs in a copy of this program,
// a disabled test of its own started by the test that checks it.

namespace {

constexpr const char* helperFolderVariable = "PLIM_RUNNER_HELPER_FOLDER";

// Starts this program again running only the disabled test `test`, with `folder` in its
// environment.
std::unique_ptr<QProcess> startHelper(const char* test, const QString& folder)
{
    auto process = std::make_unique<QProcess>();
    // Starts from the full inherited environment, since `setProcessEnvironment` replaces
    // everything the new process would otherwise receive.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(helperFolderVariable), folder);
    process->setProcessEnvironment(environment);
    // Merged so that one `readAll` gives the helper's test report together with its error output,
    // for use in failure messages.
    process->setProcessChannelMode(QProcess::MergedChannels);
    // Only requests the start: callers must check `waitForStarted`. They also have to keep the
    // returned object, because destroying a `QProcess` kills a process that is still running.
    process->start(QCoreApplication::applicationFilePath(),
                   { QStringLiteral("--gtest_also_run_disabled_tests"),
                     QStringLiteral("--gtest_filter=PlimProcessRunnerHelper.") + QString::fromLatin1(test) });
    return process;
}

// The number a helper wrote to `path` (whole, by renaming), once it is there.
std::optional<pid_t> waitForPidFile(const QString& path)
{
    const QDeadlineTimer deadline(60000);
    while (!deadline.hasExpired()) {
        QFile file(path);
        // A file that is not there yet, or holds no positive number, counts as not ready and is
        // tried again every 20 ms for up to 60 seconds.
        if (file.open(QIODevice::ReadOnly)) {
            bool ok = false;
            const int pid = file.readAll().trimmed().toInt(&ok);
            if (ok && pid > 0) {
                return static_cast<pid_t>(pid);
            }
        }
        QThread::msleep(20);
    }
    return std::nullopt;
}

// Waits generously for `pid` to stop running; true when it did.
bool waitUntilEnded(pid_t pid)
{
    const QDeadlineTimer deadline(30000);
    while (TestEnvironment::processRuns(pid) && !deadline.hasExpired()) {
        QThread::msleep(20);
    }
    // Asked afresh instead of inferred from the loop, so a process that ends just as the deadline
    // passes still counts as ended.
    return !TestEnvironment::processRuns(pid);
}

// A script that writes the pid of a process that sleeps to the file "$1" (whole, by renaming):
// its own, before it becomes `sleep`.
const QString sleeperScript = QStringLiteral("echo $$ > \"$1.part\" && mv \"$1.part\" \"$1\" && exec sleep 300");
// The same for a `sleep` the script starts and leaves running beside it: a grandchild of the
// runner's, out of reach of the death signal its child gets.
const QString grandchildScript =
    QStringLiteral("sleep 300 & echo $! > \"$1.part\" && mv \"$1.part\" \"$1\" && exec sleep 300");

} // namespace

// Runs three children on three threads, until killed: a plain one, one in a process group
// of its own, and one in a group of its own that starts a grandchild.
TEST(PlimProcessRunnerHelper, DISABLED_RunChildrenUntilKilled)
{
    const QString folder = qEnvironmentVariable(helperFolderVariable);
    // The folder comes only from `startHelper`; running the disabled test by hand without the
    // variable fails here instead of writing to a path at the root.
    ASSERT_FALSE(folder.isEmpty());
    struct Run {
        const char* name;
        bool ownGroup;
        const QString& script;
    };
    std::vector<std::thread> runs;
    for (const Run& run : { Run { "plain", false, sleeperScript }, Run { "group", true, sleeperScript },
                            Run { "grandchild", true, grandchildScript } }) {
        // `run` is copied because the loop's list is gone before the threads finish. The copy
        // still refers to its script, which is safe to use there since the scripts are constants
        // at namespace scope.
        runs.emplace_back([folder, run] {
            PlimProcessRunner::Options options;
            options.ownProcessGroup = run.ownGroup;
            runShell(run.script, options, { folder + QLatin1Char('/') + QLatin1String(run.name) });
        });
    }
    // Keeps the process inside its three runs; each child sleeps for 300 seconds, which leaves the
    // other test time to kill it in the middle.
    for (std::thread& run : runs) {
        run.join();
    }
}

// A process killed outright (SIGKILL) cannot end its children: they are told to end with it,
// and what a child in a group of its own started is ended by the group's keeper.
TEST(PlimProcessRunnerTest, ChildrenEndWithAProcessKilledOutright)
{
    const QString folder = TestEnvironment::makeTempDirectory();
    const std::unique_ptr<QProcess> helper = startHelper("DISABLED_RunChildrenUntilKilled", folder);
    ASSERT_TRUE(helper->waitForStarted(30000));
    std::vector<pid_t> children;
    for (const char* name : { "plain", "group", "grandchild" }) {
        const std::optional<pid_t> child = waitForPidFile(folder + QLatin1Char('/') + QLatin1String(name));
        ASSERT_TRUE(child.has_value()) << name << ": " << helper->readAll().toStdString();
        // Checked before the kill, because a child that had already ended on its own would make
        // the later checks pass without showing anything.
        ASSERT_TRUE(TestEnvironment::processRuns(*child)) << name;
        children.push_back(*child);
    }
    // SIGKILL cannot be caught, so the helper gets no chance to clean up. It is sent only once all
    // three pids are known, which means that all three runs are under way.
    ASSERT_EQ(::kill(static_cast<pid_t>(helper->processId()), SIGKILL), 0);
    ASSERT_TRUE(helper->waitForFinished(30000));
    for (const pid_t child : children) {
        EXPECT_TRUE(waitUntilEnded(child)) << "child " << child << " outlived the process that ran it";
        ::kill(child, SIGKILL);
    }
}

// Three runs at once: a child that ends on SIGTERM with a helper it started, one that
// ignores SIGTERM with a helper that ignores it too (both in process groups of their own),
// and a plain child. endAllRuns ends every one of them, then refuses to start anything.
TEST(PlimProcessRunnerHelper, DISABLED_EndAllRuns)
{
    const QString folder = qEnvironmentVariable(helperFolderVariable);
    ASSERT_FALSE(folder.isEmpty());
    struct Case {
        const char* name;
        const char* script;
        bool ownGroup;
    };
    const std::vector<Case> cases {
        { "group", "sleep 300 & echo pid:$!; wait", true },
        { "group ignoring SIGTERM", "trap '' TERM; sleep 300 & echo pid:$!; while :; do sleep 1; done", true },
        { "plain", "echo pid:$$; exec sleep 300", false },
    };
    // Held by pointer because `OutputWatcher` contains a mutex and can be neither copied nor moved
    // into the vector.
    std::vector<std::unique_ptr<OutputWatcher>> watchers;
    // Sized up front so that each thread writes only to its own element; the values are read after
    // the threads have been joined.
    std::vector<std::optional<PlimProcessError::Kind>> outcomes(cases.size());
    std::vector<std::thread> runs;
    for (size_t i = 0; i < cases.size(); ++i) {
        watchers.push_back(std::make_unique<OutputWatcher>());
        runs.emplace_back([&, i] {
            PlimProcessRunner::Options options;
            options.ownProcessGroup = cases[i].ownGroup;
            options.onOutput = watchers[i]->callback();
            const auto result = runShell(QString::fromLatin1(cases[i].script), options);
            // A run that ends normally is stored as no value, so it fails the comparison with
            // `cancelled` below.
            outcomes[i] = result ? std::nullopt : std::optional(result.error().kind);
        });
    }
    std::vector<pid_t> started;
    for (size_t i = 0; i < cases.size(); ++i) {
        // All three must have printed their pid before `endAllRuns` is called. A run that had not
        // started by then could be refused and report `cancelled` too, without testing that a live
        // child is ended.
        EXPECT_TRUE(watchers[i]->waitFor(QStringLiteral("\n"))) << cases[i].name;
        // For the two group cases this is the helper the shell started, for the plain case the
        // child itself, so the check below covers grandchildren as well.
        started.push_back(static_cast<pid_t>(watchers[i]->text().trimmed().mid(4).toInt()));
    }

    PlimProcessRunner::endAllRuns();
    for (std::thread& run : runs) {
        run.join();
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(outcomes[i], std::optional(PlimProcessError::Kind::cancelled));
        ASSERT_GT(started[i], 0);
        EXPECT_TRUE(waitUntilEnded(started[i])) << "still running: " << started[i];
        ::kill(started[i], SIGKILL);
    }

    const QString marker = folder + QStringLiteral("/started");
    // The refusal lasts after `endAllRuns` has returned and looks like a cancellation to the
    // caller, although no token was passed. The missing marker shows that the script never ran.
    const auto later = runShell(QStringLiteral("touch \"$1\""), {}, { marker });
    ASSERT_FALSE(later.has_value());
    EXPECT_EQ(later.error().kind, PlimProcessError::Kind::cancelled);
    EXPECT_FALSE(QFile::exists(marker));
}

TEST(PlimProcessRunnerTest, EndAllRunsEndsEveryRunAndWhatItStarted)
{
    const std::unique_ptr<QProcess> helper = startHelper("DISABLED_EndAllRuns", TestEnvironment::makeTempDirectory());
    ASSERT_TRUE(helper->waitForStarted(30000)) << helper->errorString().toStdString();
    // The allowance is well above the waits inside the helper's normal course, which include
    // ending a child that ignores SIGTERM.
    ASSERT_TRUE(helper->waitForFinished(240000));
    const QString output = QString::fromUtf8(helper->readAll());
    EXPECT_EQ(helper->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(helper->exitCode(), 0) << output.toStdString();
    // Exit code 0 is not enough: a filter that matches no test, for instance after a rename, also
    // exits with 0. This line of the report shows that exactly one test ran and passed.
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test."))) << output.toStdString();
}
