// `tavrel save --clipboard` against real clipboards that hold the wrong thing, do not answer,
// or are not there: a real X server (Xvfb, xclip holding the clipboard) and a real
// compositor (weston with a seat, wl-copy holding it), the built tool run through CliRunner.
#include "CliRunner.h"
#include "MissingService.h"
#include "QtTestPrinters.h"
#include "TestEnvironment.h"
#include "VirtualDisplay.h"
#include "WaylandCompositor.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <QUuid>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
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
    ~StoppedOwner()
    {
        if (m_process.state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(m_process.processId()), SIGCONT);
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

    // Starts `program` with `arguments`, gives it `text` and stops it once `heldText`
    // reads it back; false when it does not come to hold it.
    bool start(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment,
               const QString& text, const std::function<QString()>& heldText)
    {
        m_process.setProcessEnvironment(environment);
        m_process.setStandardOutputFile(QProcess::nullDevice());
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
// terminal's Ctrl+C does not reach. The tool then ends as that signal ends a program (a
// shell's 128 + N) and says nothing more. Killed outright (SIGKILL) the tool can end
// nothing itself; its own child, wl-paste, still ends with it.
TEST_F(TavrelCLIWaylandClipboardOwner, EndingTheToolEndsWhatItStarted)
{
    struct Case {
        const char* name;
        int signal; // 0: none, the tool's own time limit ends the read
        bool toGroup;
        int status;
        QString error;
        bool everythingEnds; // else only the tool's own child
    };
    const QList<Case> cases {
        { "a terminal's Ctrl+C: SIGINT to the tool's process group", SIGINT, true, 128 + SIGINT, QString(), true },
        { "SIGTERM", SIGTERM, false, 128 + SIGTERM, QString(), true },
        { "SIGHUP: its terminal went", SIGHUP, false, 128 + SIGHUP, QString(), true },
        { "its own time limit", 0, false, 2,
          QStringLiteral("Error: The Wayland clipboard could not be read (wl-paste failed or did not answer). Pass the URL "
                         "instead: tavrel save <url>\n"),
          true },
        { "SIGKILL", SIGKILL, false, 128 + SIGKILL, QString(), false },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const QByteArray marker = markRun(runner);
        const std::unique_ptr<CliRun> run = runner.start({ "save", "--clipboard" });
        ASSERT_NE(run, nullptr);
        const auto tool = static_cast<pid_t>(run->processId());

        // The tool's wl-paste, once it has started its `cat`, which waits on the owner.
        pid_t wlPaste = 0;
        if (test.signal != 0) {
            const QDeadlineTimer deadline(60000);
            while (!deadline.hasExpired()) {
                const QList<MarkedProcess> processes = markedProcesses(marker);
                for (const MarkedProcess& process : processes) {
                    const bool startedOne = std::ranges::any_of(
                        processes, [&](const MarkedProcess& other) { return other.parent == process.pid; });
                    if (process.parent == tool && process.commandLine.contains(QStringLiteral("wl-paste")) && startedOne) {
                        wlPaste = process.pid;
                    }
                }
                if (wlPaste != 0) {
                    break;
                }
                QThread::msleep(20);
            }
            ASSERT_NE(wlPaste, 0) << "running: " << processesMarkedWith(marker).join(QStringLiteral("; ")).toStdString();
            ASSERT_TRUE(run->sendSignal(test.signal, test.toGroup));
        }

        const CliResult result = run->wait();
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.shellStatus(), test.status);
        EXPECT_TRUE(result.out().isEmpty()) << result.out().toStdString();
        if (test.signal != SIGKILL) {
            EXPECT_EQ(result.err(), test.error);
        }
        if (!test.everythingEnds) {
            const QDeadlineTimer deadline(30000);
            while (TestEnvironment::processRuns(wlPaste) && !deadline.hasExpired()) {
                QThread::msleep(50);
            }
            EXPECT_FALSE(TestEnvironment::processRuns(wlPaste)) << "wl-paste outlived the tool";
            // Its `cat` is beyond the tool's reach: the test ends it.
            for (const MarkedProcess& process : markedProcesses(marker)) {
                ::kill(process.pid, SIGKILL);
            }
        }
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
// A display that is not there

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
        for (const auto& [name, value] : { std::pair { QStringLiteral("WAYLAND_DISPLAY"), test.waylandDisplay },
                                           std::pair { QStringLiteral("DISPLAY"), test.display } }) {
            if (value.isEmpty()) {
                runner.unsetEnvironment(name);
            } else {
                runner.setEnvironment(name, value);
            }
        }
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
