// `tavrel save --clipboard` against real clipboards that hold the wrong thing, do not answer,
// or are not there: a real X server (Xvfb, xclip holding the clipboard) and a real
// compositor (weston with a seat, wl-copy holding it), the built tool run through CliRunner.
#include "CliRunner.h"
#include "MissingService.h"
#include "QtTestPrinters.h"
#include "SilentSocket.h"
#include "SuiteTestHelpers.h"
#include "TavrelCLITestSupport.h"
#include "TestEnvironment.h"
#include "VirtualDisplay.h"
#include "WaylandCompositor.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QThread>
#include <QUuid>

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>

namespace {

const QString tooMuchError = QStringLiteral(
    "Error: The clipboard holds too much text to be a web address (over 1 MB). Copy a web address first, or pass it "
    "instead: tavrel save <url>\n");
const QString noAddressError = QStringLiteral(
    "Error: The clipboard holds no web address (its text is not an http(s) URL). Copy a web address first, or pass it "
    "instead: tavrel save <url>\n");

// Ten megabytes of text without a line break.
QString tenMegabytesOfText()
{
    return QStringLiteral("https://example.org/ and words ").repeated(10 * 1024 * 1024 / 30);
}

struct HeldText {
    const char* name;
    QString text;
    QString error;
};

QList<HeldText> textsThatAreNoAddress()
{
    return {
        { "ten megabytes", tenMegabytesOfText(), tooMuchError },
        { "words", QStringLiteral("just some words"), noAddressError },
        // Longer than the longest address, but no address at all.
        { "300 KB of words", QStringLiteral("just some words ").repeated(300 * 1024 / 16), noAddressError },
        { "words around an address", QStringLiteral("read this: https://example.org/bees"), noAddressError },
        { "HTML", QStringLiteral("<html><body><a href=\"https://example.org/bees\">Bees</a></body></html>"), noAddressError },
    };
}

// Every clipboard text above is a usage error with its own sentence, and nothing else on
// either stream. `hold` makes the text the clipboard's.
void expectNoAddressAnswers(CliRunner& runner, const std::function<bool(const QString&)>& hold)
{
    for (const HeldText& held : textsThatAreNoAddress()) {
        SCOPED_TRACE(held.name);
        ASSERT_TRUE(hold(held.text));
        const CliResult result = runner.run({ "save", "--clipboard" });
        EXPECT_FALSE(result.crashed) << result.err().toStdString();
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_TRUE(result.out().isEmpty()) << result.out().toStdString();
        EXPECT_EQ(result.err(), held.error);
    }
}

struct MarkedProcess {
    pid_t pid = 0;
    pid_t parent = 0;
    QString commandLine;
};

// The processes (of this user) whose environment holds `marker`: a run with that marker
// and everything it started. Ended processes (zombies) have no environment left.
QList<MarkedProcess> markedProcesses(const QByteArray& marker)
{
    QList<MarkedProcess> found;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        const int pid = entry.toInt(&isPid);
        QFile environment(QStringLiteral("/proc/") + entry + QStringLiteral("/environ"));
        if (!isPid || !environment.open(QIODevice::ReadOnly)) {
            continue;
        }
        if (environment.readAll().split('\0').contains(marker)) {
            QFile command(QStringLiteral("/proc/") + entry + QStringLiteral("/cmdline"));
            const QByteArray commandLine = command.open(QIODevice::ReadOnly) ? command.readAll().replace('\0', ' ') : QByteArray();
            QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
            const QByteArray line = stat.open(QIODevice::ReadOnly) ? stat.readAll() : QByteArray();
            // "pid (name) state ppid ...": the name may hold blanks and parentheses.
            const QList<QByteArray> fields = line.mid(line.lastIndexOf(") ") + 2).split(' ');
            found.append({ static_cast<pid_t>(pid), fields.size() > 1 ? static_cast<pid_t>(fields.at(1).toInt()) : 0,
                           QString::fromUtf8(commandLine).trimmed() });
        }
    }
    return found;
}

// The same as "pid command line" texts, for messages.
QStringList processesMarkedWith(const QByteArray& marker)
{
    QStringList found;
    for (const MarkedProcess& process : markedProcesses(marker)) {
        found << QString::number(process.pid) + QLatin1Char(' ') + process.commandLine;
    }
    return found;
}

// A fresh marker variable ("NAME=value") for one run, set in `runner`'s environment.
QByteArray markRun(CliRunner& runner)
{
    const QByteArray value = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    runner.setEnvironment(QStringLiteral("TAVREL_CLIPBOARD_RUN"), QString::fromLatin1(value));
    return "TAVREL_CLIPBOARD_RUN=" + value;
}

// Waits (generously) until no process carries `marker`; what is still left is killed and
// named in the failure.
void expectNothingLeft(const QByteArray& marker)
{
    // A process killed as the tool ends may take a moment to go; one left behind stays.
    QStringList left = processesMarkedWith(marker);
    const QDeadlineTimer deadline(30000);
    while (!left.isEmpty() && !deadline.hasExpired()) {
        QThread::msleep(100);
        left = processesMarkedWith(marker);
    }
    EXPECT_TRUE(left.isEmpty()) << "left running: " << left.join(QStringLiteral("; ")).toStdString();
    for (const QString& process : left) {
        ::kill(process.section(QLatin1Char(' '), 0, 0).toInt(), SIGKILL);
    }
}

// A clipboard owner started by the test (xclip or wl-copy), stopped with SIGSTOP once it
// holds the clipboard: it keeps the clipboard and never answers. Ended when the object goes.
class StoppedOwner {
public:
    ~StoppedOwner() { SuiteTestHelpers::endGroup(m_process); }

    // Starts `program` with `arguments`, gives it `text` and stops it once `heldText`
    // reads it back; false when it does not come to hold it.
    bool start(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment,
               const QString& text, const std::function<QString()>& heldText)
    {
        m_process.setProcessEnvironment(environment);
        m_process.setStandardOutputFile(QProcess::nullDevice());
        SuiteTestHelpers::startsInItsOwnGroup(m_process);
        m_process.start(program, arguments);
        if (!m_process.waitForStarted(30000)) {
            return false;
        }
        m_process.write(text.toUtf8());
        m_process.closeWriteChannel();
        const QDeadlineTimer deadline(60000);
        while (!deadline.hasExpired()) {
            m_process.waitForBytesWritten(100);
            if (heldText() == text) {
                return ::kill(static_cast<pid_t>(m_process.processId()), SIGSTOP) == 0;
            }
            if (m_process.state() == QProcess::NotRunning) {
                return false;
            }
            QThread::msleep(100);
        }
        return false;
    }

private:
    QProcess m_process;
};

// Runs `save --clipboard` with a marker in its environment and expects status 2 with
// `error`, and that nothing the tool started is left once it has ended.
void expectNoAnswerAndNothingLeft(CliRunner& runner, const QString& error)
{
    const QByteArray marker = markRun(runner);
    const CliResult result = runner.run({ "save", "--clipboard" });
    EXPECT_FALSE(result.crashed) << result.err().toStdString();
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.err(), error);
    expectNothingLeft(marker);
}

// Makes `owner`, a stopped wl-copy, hold the clipboard of `compositor` with an address.
bool holdWaylandClipboard(StoppedOwner& owner, WaylandCompositor& compositor)
{
    return owner.start(QStandardPaths::findExecutable(QStringLiteral("wl-copy")),
                       { QStringLiteral("--foreground"), QStringLiteral("--type"), QStringLiteral("text/plain") },
                       compositor.environment(), QStringLiteral("https://example.org/bees"), [&] {
                           QByteArray read;
                           compositor.runClient(QStringLiteral("wl-paste"), { QStringLiteral("--no-newline") }, 10000, &read);
                           return QString::fromUtf8(read);
                       });
}

bool startWaylandWithSeat(WaylandCompositor& compositor, std::string* why)
{
    QString missing;
    if (!WaylandCompositor::available(&missing)) {
        *why = missing.toStdString();
        return false;
    }
    if (!compositor.start(WaylandCompositor::Kind::WithSeat)) {
        *why = "weston with a seat did not start: " + compositor.lastError().toStdString();
        return false;
    }
    return true;
}

void useCompositor(CliRunner& runner, const WaylandCompositor& compositor)
{
    runner.setEnvironment(QStringLiteral("XDG_RUNTIME_DIR"), compositor.environment().value(QStringLiteral("XDG_RUNTIME_DIR")));
    runner.setEnvironment(QStringLiteral("WAYLAND_DISPLAY"), compositor.socketPath());
}

// The wl-paste of the run marked with `marker` (the child of `tool`), once it has started
// its `cat`, which waits on the owner; 0 when it does not come to that.
pid_t waitForWlPasteAndItsCat(const QByteArray& marker, pid_t tool)
{
    const QDeadlineTimer deadline(60000);
    while (!deadline.hasExpired()) {
        const QList<MarkedProcess> processes = markedProcesses(marker);
        for (const MarkedProcess& process : processes) {
            const bool startedOne = std::ranges::any_of(
                processes, [&](const MarkedProcess& other) { return other.parent == process.pid; });
            if (process.parent == tool && process.commandLine.contains(QStringLiteral("wl-paste")) && startedOne) {
                return process.pid;
            }
        }
        QThread::msleep(20);
    }
    return 0;
}

// How a run ended, for a failure's message.
std::string endOf(const CliResult& result)
{
    return result.ending.describe() + (result.timedOut ? ", timed out" : "") + ": " + result.err().toStdString();
}

// weston with a seat whose clipboard a stopped wl-copy holds (it never answers), and a
// runner whose tool reads that clipboard.
class TavrelCLIWaylandClipboardOwner : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        if (!startWaylandWithSeat(compositor, &why)) {
            SKIP_MISSING_SERVICE() << why;
        }
        ASSERT_TRUE(holdWaylandClipboard(owner, compositor)) << compositor.lastError().toStdString();
        useCompositor(runner, compositor);
    }

    WaylandCompositor compositor;
    StoppedOwner owner;
    CliRunner runner;
};

// ---------------------------------------------------------------------------------------
// What the clipboard holds: too much, or text that is no web address

TEST(TavrelCLIClipboardText, WaylandClipboardWithoutAnAddressSaysSo)
{
    WaylandCompositor compositor;
    std::string why;
    if (!startWaylandWithSeat(compositor, &why)) {
        SKIP_MISSING_SERVICE() << why;
    }
    CliRunner runner;
    useCompositor(runner, compositor);
    expectNoAddressAnswers(runner, [&](const QString& text) { return compositor.setClipboard(text); });
}

TEST(TavrelCLIClipboardText, X11ClipboardWithoutAnAddressSaysSo)
{
    VirtualDisplay display;
    if (!display.start()) {
        SKIP_MISSING_SERVICE() << "needs Xvfb (xvfb)";
    }
    CliRunner runner;
    runner.setEnvironment(QStringLiteral("DISPLAY"), display.display());
    expectNoAddressAnswers(runner, [&](const QString& text) { return display.setClipboard(text); });
}

// The read stops at its limit: with its data capped far below what ten megabytes of text
// take once read (and decoded), the tool still answers with the sentence for too much. The
// owner is not left in the middle of its transfer: it answers the next run the same way.
TEST(TavrelCLIClipboardText, ALargeClipboardIsNeverReadWhole)
{
    const QString text = tenMegabytesOfText();
    constexpr qint64 dataLimit = 24LL * 1024 * 1024;
    const auto expectTooMuch = [](CliRunner& runner) {
        runner.setDataLimit(dataLimit);
        for (int run = 0; run < 2; ++run) {
            SCOPED_TRACE(run);
            const CliResult result = runner.run({ "save", "--clipboard" });
            EXPECT_FALSE(result.crashed) << result.err().toStdString();
            EXPECT_EQ(result.exitCode, 2);
            EXPECT_EQ(result.err(), tooMuchError);
        }
    };
    {
        SCOPED_TRACE("X11");
        VirtualDisplay display;
        if (!display.start()) {
            SKIP_MISSING_SERVICE() << "needs Xvfb (xvfb)";
        }
        ASSERT_TRUE(display.setClipboard(text)) << display.lastError().toStdString();
        CliRunner runner;
        runner.setEnvironment(QStringLiteral("DISPLAY"), display.display());
        expectTooMuch(runner);
    }
    {
        SCOPED_TRACE("Wayland");
        WaylandCompositor compositor;
        std::string why;
        if (!startWaylandWithSeat(compositor, &why)) {
            SKIP_MISSING_SERVICE() << why;
        }
        ASSERT_TRUE(compositor.setClipboard(text)) << compositor.lastError().toStdString();
        CliRunner runner;
        useCompositor(runner, compositor);
        expectTooMuch(runner);
    }
}

// ---------------------------------------------------------------------------------------
// A clipboard owner that never answers

TEST_F(TavrelCLIWaylandClipboardOwner, AStoppedWaylandOwnerLeavesNoProcessBehind)
{
    // Several runs: a process left behind after the time limit is not left every time.
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        expectNoAnswerAndNothingLeft(runner, QStringLiteral("Error: The Wayland clipboard could not be read (wl-paste failed or did "
                                                            "not answer). Pass the URL instead: tavrel save <url>\n"));
    }
}

// Whatever ends the tool while wl-paste waits on an owner that never answers ends what the
// tool started: wl-paste and the `cat` it starts, in a process group of their own that a
// terminal's Ctrl+C or Ctrl+\ does not reach. wl-paste ends, and is reaped by the tool,
// before the tool itself ends by that signal (a shell's 128 + N, never an exit with that
// status), saying nothing more. Killed outright (SIGKILL) the tool can end nothing itself:
// its own child, wl-paste, ends with it, and the keeper of their group ends the `cat`.
TEST_F(TavrelCLIWaylandClipboardOwner, EndingTheToolEndsWhatItStarted)
{
    // The test takes the orphans of its descendants: a wl-paste that outlived the tool comes
    // to it (and can be waited for), one the tool reaped never does.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const auto noLongerSubreaper = qScopeGuard([] { ::prctl(PR_SET_CHILD_SUBREAPER, 0); });

    struct Case {
        const char* name;
        int signal; // 0: none, the tool's own time limit ends the read (status 2)
        bool toGroup;
        QString error;
    };
    const QList<Case> cases {
        { "a terminal's Ctrl+C: SIGINT to the tool's process group", SIGINT, true, QString() },
        { "a terminal's Ctrl+\\: SIGQUIT to the tool's process group", SIGQUIT, true, QString() },
        { "SIGTERM", SIGTERM, false, QString() },
        { "SIGHUP: its terminal went", SIGHUP, false, QString() },
        { "its own time limit", 0, false,
          QStringLiteral("Error: The Wayland clipboard could not be read (wl-paste failed or did not answer). Pass the URL "
                         "instead: tavrel save <url>\n") },
        { "SIGKILL", SIGKILL, false, QString() },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const QByteArray marker = markRun(runner);
        const std::unique_ptr<CliRun> run = runner.start({ "save", "--clipboard" });
        ASSERT_NE(run, nullptr);
        const auto tool = static_cast<pid_t>(run->processId());

        const pid_t wlPaste = waitForWlPasteAndItsCat(marker, tool);
        ASSERT_NE(wlPaste, 0) << "running: " << processesMarkedWith(marker).join(QStringLiteral("; ")).toStdString();
        if (test.signal != 0) {
            ASSERT_TRUE(run->sendSignal(test.signal, test.toGroup));
        }

        const CliResult result = run->wait();
        if (test.signal != 0) {
            EXPECT_TRUE(result.endedBy(test.signal)) << endOf(result);
        } else {
            EXPECT_TRUE(result.exitedWith(2)) << endOf(result);
        }
        if (test.signal != SIGKILL) {
            siginfo_t orphan {};
            EXPECT_NE(::waitid(P_PID, static_cast<id_t>(wlPaste), &orphan, WEXITED), 0)
                << "wl-paste outlived the tool (it ended by signal " << orphan.si_status << ")";
        }
        EXPECT_TRUE(result.out().isEmpty()) << result.out().toStdString();
        if (test.signal != SIGKILL) {
            EXPECT_EQ(result.err(), test.error);
        }
        expectNothingLeft(marker);
    }
}

// A signal the tool was started with ignored (nohup, a shell without job control) stays
// ignored while it waits on the clipboard: it does not end the tool, which a SIGTERM sent
// after it then ends, with everything it started. The ignored signal comes first, and is
// pending first: taken, it would end the tool before the SIGTERM.
TEST_F(TavrelCLIWaylandClipboardOwner, ASignalIgnoredAtTheStartStaysIgnored)
{
    for (const int ignored : { SIGINT, SIGQUIT }) {
        SCOPED_TRACE(::sigabbrev_np(ignored));
        runner.setIgnoredSignals({ ignored });
        const QByteArray marker = markRun(runner);
        const std::unique_ptr<CliRun> run = runner.start({ "save", "--clipboard" });
        ASSERT_NE(run, nullptr);
        ASSERT_NE(waitForWlPasteAndItsCat(marker, static_cast<pid_t>(run->processId())), 0)
            << "running: " << processesMarkedWith(marker).join(QStringLiteral("; ")).toStdString();
        ASSERT_TRUE(run->sendSignal(ignored, true));
        ASSERT_TRUE(run->sendSignal(SIGTERM));
        const CliResult result = run->wait();
        EXPECT_TRUE(result.endedBy(SIGTERM)) << endOf(result);
        EXPECT_TRUE(result.err().isEmpty()) << result.err().toStdString();
        expectNothingLeft(marker);
    }
}

TEST(TavrelCLIClipboardOwner, AStoppedX11OwnerIsAnError)
{
    VirtualDisplay display;
    if (!display.start()) {
        SKIP_MISSING_SERVICE() << "needs Xvfb (xvfb)";
    }
    const QString xclip = QStandardPaths::findExecutable(QStringLiteral("xclip"));
    if (xclip.isEmpty()) {
        SKIP_MISSING_SERVICE() << "needs xclip";
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display.display());
    StoppedOwner owner;
    ASSERT_TRUE(owner.start(xclip, { QStringLiteral("-quiet"), QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-i") },
                            environment, QStringLiteral("https://example.org/bees"), [&] {
                                QByteArray read;
                                display.runClient(xclip, { QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o") },
                                                  10000, &read);
                                return QString::fromUtf8(read);
                            }));
    CliRunner runner;
    runner.setEnvironment(QStringLiteral("DISPLAY"), display.display());
    expectNoAnswerAndNothingLeft(runner, QStringLiteral("Error: The X11 clipboard could not be read (the program holding it or the "
                                                        "display did not answer). Pass the URL instead: tavrel save <url>\n"));
}

// ---------------------------------------------------------------------------------------
// A display that is not there, or alone

// An X server that resets itself when its last client leaves (a bare Xvfb, as CI starts
// one), with nothing copied and no other client: the tool finds it answering and reads its
// clipboard, empty, without the server resetting between the two. Several runs: each one's
// end resets the server again.
TEST(TavrelCLIClipboardDisplay, ALoneResettingXServerHasAnEmptyClipboard)
{
    VirtualDisplay display;
    if (!display.start({}, VirtualDisplay::Reset::whenLastClientLeaves)) {
        SKIP_MISSING_SERVICE() << "needs Xvfb (xvfb)";
    }
    CliRunner runner;
    runner.setEnvironment(QStringLiteral("DISPLAY"), display.display());
    for (int run = 0; run < 4; ++run) {
        SCOPED_TRACE(run);
        const CliResult result = runner.run({ "save", "--clipboard" });
        EXPECT_TRUE(result.exitedWith(2)) << endOf(result);
        EXPECT_EQ(result.err(), QStringLiteral("Error: The clipboard is empty (it holds no text). Copy a web address first, or "
                                               "pass it instead: tavrel save <url>\n"));
    }
}

// Names the displays of the runner's tool: WAYLAND_DISPLAY and DISPLAY, each removed when empty.
void nameDisplays(CliRunner& runner, const QString& waylandDisplay, const QString& display)
{
    for (const auto& [name, value] : { std::pair { QStringLiteral("WAYLAND_DISPLAY"), waylandDisplay },
                                       std::pair { QStringLiteral("DISPLAY"), display } }) {
        if (value.isEmpty()) {
            runner.unsetEnvironment(name);
        } else {
            runner.setEnvironment(name, value);
        }
    }
}

// A display that takes the connection and does not answer (a stopped server, a socket that
// never accepts) is named as not answering, in the desktop program's start's words, and the
// search ends there: a live display named after it is not read.
TEST(TavrelCLIClipboardDisplay, ADisplayThatDoesNotAnswerIsNamedAsNotAnswering)
{
    const QString runtime = TestEnvironment::makeTempDirectory(QStringLiteral("cli-runtime-"));
    VirtualDisplay stoppedX11;
    VirtualDisplay liveX11;
    if (!stoppedX11.start() || !liveX11.start()) {
        SKIP_MISSING_SERVICE() << "needs Xvfb (xvfb)";
    }
    // Words, not an address: a clipboard read by mistake fails without a request.
    if (!liveX11.setClipboard(QStringLiteral("just some words"))) {
        SKIP_MISSING_SERVICE() << "needs xclip to own the clipboard (xclip): " << liveX11.lastError().toStdString();
    }
    const SilentSocket silentX11;
    ASSERT_TRUE(silentX11.isListening());
    const QString silentWaylandPath = runtime + QStringLiteral("/wayland-silent");
    const SilentSocket silentWayland(silentWaylandPath);
    ASSERT_TRUE(silentWayland.isListening());
    const TavrelCLITestSupport::StoppedProcess stopped(stoppedX11.processId());
    ASSERT_TRUE(stopped.stopped());

    const QString x11Silent = QStringLiteral(
        "Error: No desktop clipboard is available: the X11 display \"%1\" named by DISPLAY does not answer (is its X "
        "server stopped?). Pass the URL instead: tavrel save <url>\n");
    const QString waylandSilent = QStringLiteral(
        "Error: No desktop clipboard is available: the Wayland display \"%1\" named by WAYLAND_DISPLAY does not answer "
        "(is its compositor stopped?). Pass the URL instead: tavrel save <url>\n");
    struct Case {
        const char* name;
        QString waylandDisplay;
        QString display;
        QString error;
    };
    const QList<Case> cases {
        { "a stopped X server", QString(), stoppedX11.display(), x11Silent.arg(stoppedX11.display()) },
        { "an X11 socket that never accepts", QString(), silentX11.display(), x11Silent.arg(silentX11.display()) },
        { "a Wayland socket that never accepts, before a live X11 display", silentWaylandPath, liveX11.display(),
          waylandSilent.arg(silentWaylandPath) },
    };
    CliRunner runner;
    runner.setEnvironment(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        nameDisplays(runner, test.waylandDisplay, test.display);
        const CliResult result = runner.run({ "save", "--clipboard" });
        EXPECT_TRUE(result.exitedWith(2)) << endOf(result);
        EXPECT_TRUE(result.out().isEmpty()) << result.out().toStdString();
        EXPECT_EQ(result.err(), test.error);
    }

    // The same in Turkish, and as the JSON record.
    runner.unsetEnvironment(QStringLiteral("WAYLAND_DISPLAY"));
    runner.setEnvironment(QStringLiteral("DISPLAY"), stoppedX11.display());
    runner.setEnvironment(QStringLiteral("LANGUAGE"), QStringLiteral("tr"));
    runner.setEnvironment(QStringLiteral("LC_ALL"), QStringLiteral("tr_TR.UTF-8"));
    const CliResult turkish = runner.run({ "save", "--clipboard", "--json" });
    EXPECT_TRUE(turkish.exitedWith(2)) << endOf(turkish);
    EXPECT_EQ(turkish.json().value("error").toString(),
              QStringLiteral("Masaüstü panosuna erişilemiyor: DISPLAY ile belirtilen \"%1\" X11 ekranı yanıt vermiyor (X "
                             "sunucusu durdurulmuş mu?). Adresi doğrudan verin: tavrel save <url>")
                  .arg(stoppedX11.display()));
}

TEST(TavrelCLIClipboardDisplay, AnUnreachableDisplayIsNamed)
{
    const QString runtime = TestEnvironment::makeTempDirectory(QStringLiteral("cli-runtime-"));
    const QString absent = runtime + QStringLiteral("/wayland-gone");
    VirtualDisplay x11;
    if (!x11.start()) {
        SKIP_MISSING_SERVICE() << "needs Xvfb (xvfb)";
    }
    if (!x11.setClipboard(QStringLiteral("just some words"))) {
        SKIP_MISSING_SERVICE() << "needs xclip to own the clipboard (xclip): " << x11.lastError().toStdString();
    }

    struct Case {
        const char* name;
        QString waylandDisplay;
        std::optional<QString> qtPlatform;
        QString display;
        QString error;
    };
    const QString waylandGone = QStringLiteral(
        "Error: No desktop clipboard is available: the Wayland display \"%1\" named by WAYLAND_DISPLAY cannot be reached "
        "(is its compositor running?). Pass the URL instead: tavrel save <url>\n");
    const QList<Case> cases {
        { "a name in the runtime folder", QStringLiteral("wayland-gone"), std::nullopt, QString(),
          waylandGone.arg(QStringLiteral("wayland-gone")) },
        { "a path", absent, std::nullopt, QString(), waylandGone.arg(absent) },
        { "QT_QPA_PLATFORM=wayland", QStringLiteral("wayland-gone"), QStringLiteral("wayland"), QString(),
          waylandGone.arg(QStringLiteral("wayland-gone")) },
        { "an X11 display that is not there either", QStringLiteral("wayland-gone"), std::nullopt, QStringLiteral(":987"),
          QStringLiteral("Error: No desktop clipboard is available: neither the Wayland display \"wayland-gone\" named by "
                         "WAYLAND_DISPLAY nor the X11 display \":987\" named by DISPLAY can be reached. Pass the URL instead: "
                         "tavrel save <url>\n") },
        { "an X11 display alone", QString(), std::nullopt, QStringLiteral(":987"),
          QStringLiteral("Error: No desktop clipboard is available: the X11 display \":987\" named by DISPLAY cannot be "
                         "reached (is its X server running?). Pass the URL instead: tavrel save <url>\n") },
        { "a live X11 display beside it is read", QStringLiteral("wayland-gone"), std::nullopt, x11.display(), noAddressError },
    };
    CliRunner runner;
    runner.setEnvironment(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        nameDisplays(runner, test.waylandDisplay, test.display);
        if (test.qtPlatform) {
            runner.setEnvironment(QStringLiteral("QT_QPA_PLATFORM"), *test.qtPlatform);
        } else {
            runner.unsetEnvironment(QStringLiteral("QT_QPA_PLATFORM"));
        }
        const CliResult result = runner.run({ "save", "--clipboard" });
        EXPECT_FALSE(result.crashed) << result.err().toStdString();
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_TRUE(result.out().isEmpty()) << result.out().toStdString();
        EXPECT_EQ(result.err(), test.error); // one line: nothing of Qt's or wl-paste's
    }

    // The same in Turkish, and as the JSON record.
    runner.unsetEnvironment(QStringLiteral("DISPLAY"));
    runner.setEnvironment(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-gone"));
    runner.setEnvironment(QStringLiteral("LANGUAGE"), QStringLiteral("tr"));
    runner.setEnvironment(QStringLiteral("LC_ALL"), QStringLiteral("tr_TR.UTF-8"));
    const CliResult turkish = runner.run({ "save", "--clipboard", "--json" });
    EXPECT_EQ(turkish.exitCode, 2);
    EXPECT_EQ(turkish.json().value("error").toString(),
              QStringLiteral("Masaüstü panosuna erişilemiyor: WAYLAND_DISPLAY ile belirtilen \"wayland-gone\" Wayland ekranına "
                             "bağlanılamıyor (birleştiricisi çalışıyor mu?). Adresi doğrudan verin: tavrel save <url>"));
}

} // namespace
