// The built program on a display of its own whose server dies under the window: an Xvfb
// (as a session's X server that ends, an `ssh -X` link that drops) or a headless weston (a
// Wayland compositor that dies). The program ends by itself, as a quit does (what it
// cannot save is said on standard error, in the desktop notification and in the log),
// within the quit's bound, with the exit status that says the display went away, never by
// a signal nor hanging on work left on a worker (a keyring that never answers): from its
// main loop and from inside every nested loop it runs (its file dialogs, its menus), with
// Qt's warnings switched off too, and while a quit is already under way. Beside it, the
// terminal's hang-up: a quit, unless the program was started ignoring it (nohup).
// A maximized window whose display went away comes back maximized at the next start; one
// the compositor ended for a protocol error comes back as a plain window.
#include "LeftLocks.h"
#include "MissingService.h"
#include "PlimFileIO.h"
#include "ReadLibraryStore.h"
#include "ReadStudioWindowController.h"
#include "ReadingItem.h"
#include "RecordingNotificationServer.h"
#include "SilentSecretService.h"
#include "TavrelAppProcess.h"
#include "TavrelMain.h"
#include "VirtualDisplay.h"
#include "WaylandCompositor.h"
#include "WaylandErrorProxy.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QUuid>

#include <csignal>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// The longest the program may take to end once its display is gone: the quit's one deadline
// (3 s) and what a quit beside held locks or silent peers takes after it on a busy machine,
// with more to spare.
constexpr int endAfterTheLossMs = 10000;

const QString reportHead = QStringLiteral("Tavrel quit without saving everything:");
const QString unsavedFrame = QStringLiteral("so these were not saved: the window's size and place");

// Whether the report `text` has a line ending in unsavedFrame: the window's frame is named
// as the reader's only unsaved setting, never with the window's in-use mark beside it
// (which the quit removes, under the same held lock, where its window's use ends in order).
bool namesTheFrameAlone(const QString& text)
{
    for (const QString& line : text.split(u'\n'))
        if (line.endsWith(unsavedFrame))
            return true;
    return false;
}

// Starts the program on its display and waits for its window; sets `lacksX11` (and starts
// nothing more) when Qt's X11 platform plugin is missing.
void startOnItsDisplay(TavrelAppProcess& app, bool* lacksX11)
{
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForWindow()) << app.process().readAll().toStdString();
    *lacksX11 = app.process().peek(1 << 20).contains("Could not load the Qt platform plugin \"xcb\"");
}

// Waits for the program to end by itself; false when it is still running after a minute.
bool waitForItsEnd(TavrelAppProcess& app)
{
    return TavrelAppProcess::waitFor([&] { return app.process().state() == QProcess::NotRunning; }, 60000);
}

// Holds the program's settings file as another program would, so that the window's frame,
// written at every quit, waits for the lock no longer than the quit's deadline and is said
// unsaved; the descriptor to close, or -1.
int holdSettingsFile(TavrelAppProcess& app)
{
    const QString settingsFolder = app.home() + QStringLiteral("/config/Korvahn");
    if (!QDir().mkpath(settingsFolder))
        return -1;
    return LeftLocks::holdAsThisProcess(settingsFolder + QStringLiteral("/Tavrel.conf.lock"));
}

// How the program ended after its display's loss: whether it did (within a minute), how
// long after the loss, and what it wrote.
struct TheEnd {
    bool killed = false;
    bool ended = false;
    qint64 elapsed = 0;
    QString output;
};

// Ends the program's display with `kill` and waits for the program's end.
TheEnd endTheDisplay(TavrelAppProcess& app, const std::function<bool()>& kill, const char* what)
{
    TheEnd end;
    QElapsedTimer clock;
    clock.start();
    end.killed = kill();
    end.ended = end.killed && waitForItsEnd(app);
    end.elapsed = clock.elapsed();
    std::cout << "[ measured ] the end after the display's loss " << what << " took " << end.elapsed << " ms" << std::endl;
    end.output = QString::fromUtf8(app.process().readAll());
    return end;
}

// Checks that the program ended by itself once its display went away, with the
// display-lost status, never by a signal.
void expectEndedAsDisplayLost(TavrelAppProcess& app, const TheEnd& end)
{
    ASSERT_TRUE(end.killed) << "the display's server did not end";
    ASSERT_TRUE(end.ended) << end.output.toStdString();
    ASSERT_EQ(app.process().exitStatus(), QProcess::NormalExit) << "ended by a signal\n" << end.output.toStdString();
    EXPECT_EQ(app.process().exitCode(), TavrelMain::displayLostStatus) << end.output.toStdString();
}

// Checks the end of a program whose display went away with its settings file held: by
// itself, with the display-lost status, within the bound, and the quit's report (the frame
// unsaved) said on standard error and in the one notification.
void expectQuitAsDisplayLost(TavrelAppProcess& app, RecordingNotificationServer& notifications, const TheEnd& end)
{
    const QString& output = end.output;
    ASSERT_NO_FATAL_FAILURE(expectEndedAsDisplayLost(app, end));
    EXPECT_LT(end.elapsed, endAfterTheLossMs) << output.toStdString();
    const qsizetype reportAt = output.indexOf(reportHead);
    ASSERT_GE(reportAt, 0) << output.toStdString();
    EXPECT_TRUE(namesTheFrameAlone(output.sliced(reportAt))) << output.toStdString();
    const QList<RecordingNotificationServer::Shown> shown = notifications.shown();
    ASSERT_EQ(shown.size(), 1) << output.toStdString();
    EXPECT_TRUE(shown.first().body.startsWith(reportHead) && namesTheFrameAlone(shown.first().body))
        << shown.first().body.toStdString();
}

// A library of one book with its unpacked files: the reader shows it at start, and deleting
// it asks first.
bool writeOneBookLibrary(const QString& home, const QString& bookFolder)
{
    if (!QDir().mkpath(bookFolder))
        return false;
    ReadingItem item;
    item.id = QUuid::createUuid();
    item.kind = ReadingSourceKind::epubBook;
    item.sourceName = QStringLiteral("EPUB");
    item.title = QStringLiteral("The Harbour Ledger");
    item.bookDirectoryPath = bookFolder;
    item.publishedAt = item.savedAt = QDateTime::currentDateTimeUtc();
    EBookChapter chapter;
    chapter.id = QStringLiteral("c1");
    chapter.title = QStringLiteral("The Tide Tables");
    chapter.href = QStringLiteral("c1.xhtml");
    for (int p = 0; p < 12; ++p)
        chapter.blocks << ReadingContentBlock::paragraph(
            QUuid::createUuid(), QStringLiteral("The tide came in over the harbour wall, and the lanterns along the quay "
                                                "were lit one by one while the boats were counted."));
    item.chapters = { chapter };
    ReadLibraryStore store(home + QStringLiteral("/data/Korvahn/Tavrel"));
    store.markBootstrapped();
    return store.saveItems({ item });
}

// The middle of a rectangle "x y width height" as xdotool's two arguments, `down` pixels
// from its top when given.
QStringList pointIn(const QString& rectangle, int down = -1)
{
    const QStringList parts = rectangle.split(u' ');
    if (parts.size() != 4)
        return {};
    const int x = parts[0].toInt() + parts[2].toInt() / 2;
    const int y = parts[1].toInt() + (down >= 0 ? down : parts[3].toInt() / 2);
    return { QString::number(x), QString::number(y) };
}

TEST(TavrelDisplayLoss, TheProgramQuitsWithTheDisplayLostStatusWhenItsXServerDies)
{
    enum class Beside { nothing, aHeldSettingsFile, aKeyringThatNeverAnswers };
    struct Case {
        const char* what;
        Beside beside;
    };
    const QList<Case> cases {
        { "with nothing held", Beside::nothing },
        { "while another program holds the settings file", Beside::aHeldSettingsFile },
        { "while the keyring never answers whether a key is saved", Beside::aKeyringThatNeverAnswers },
    };
    // Each row runs to its end whatever an earlier row found.
    const auto run = [](const Case& c) {
        VirtualDisplay display;
        PrivateSessionBus bus;
        if (const std::optional<std::string> missing = startDisplayAndBus(display, bus))
            SKIP_MISSING_SERVICE() << *missing;
        RecordingNotificationServer notifications(bus.address());
        ASSERT_TRUE(notifications.isRunning()) << notifications.lastError().toStdString();
        std::unique_ptr<SilentSecretService> keyring;
        if (c.beside == Beside::aKeyringThatNeverAnswers) {
            keyring = std::make_unique<SilentSecretService>(bus.address());
            ASSERT_TRUE(keyring->isRunning()) << keyring->lastError().toStdString();
        }
        TavrelAppProcess app(bus, display.display());
        bool lacksX11 = false;
        ASSERT_NO_FATAL_FAILURE(startOnItsDisplay(app, &lacksX11));
        if (lacksX11)
            SKIP_MISSING_SERVICE() << "Qt's X11 platform plugin is missing (qt6-qpa-plugins)";

        int held = -1;
        if (c.beside == Beside::aHeldSettingsFile) {
            const QString settingsFolder = app.home() + QStringLiteral("/config/Korvahn");
            ASSERT_TRUE(QDir().mkpath(settingsFolder));
            held = LeftLocks::holdAsThisProcess(settingsFolder + QStringLiteral("/Tavrel.conf.lock"));
            ASSERT_GE(held, 0);
        } else if (c.beside == Beside::aKeyringThatNeverAnswers) {
            // Opening Settings makes its AI card ask the keyring, on a worker, whether a key
            // is saved; the keyring takes the call and never answers.
            ASSERT_TRUE(app.call(QStringLiteral("SetSettingsControl"), { QStringLiteral("startInMenuBarOnlyToggle"), QStringLiteral("false") })
                            .toBool());
            ASSERT_TRUE(TavrelAppProcess::waitFor([&] { return keyring->callsReceived() > 0; }, 60000));
        }

        QElapsedTimer clock;
        clock.start();
        ASSERT_TRUE(display.kill());
        const bool ended = waitForItsEnd(app);
        const qint64 elapsed = clock.elapsed();
        std::cout << "[ measured ] the end after the display's loss " << c.what << " took " << elapsed << " ms" << std::endl;
        const QString output = QString::fromUtf8(app.process().readAll());
        if (held >= 0)
            ::close(held);
        ASSERT_TRUE(ended) << output.toStdString();
        EXPECT_LT(elapsed, endAfterTheLossMs) << output.toStdString();
        ASSERT_EQ(app.process().exitStatus(), QProcess::NormalExit) << "ended by a signal\n" << output.toStdString();
        EXPECT_EQ(app.process().exitCode(), TavrelMain::displayLostStatus) << output.toStdString();
        EXPECT_TRUE(app.logMessages().contains(QStringLiteral("The display went away"))) << app.logMessages().toStdString();

        if (c.beside == Beside::aHeldSettingsFile) {
            // The window's frame, written at every quit, waited for the lock no longer than
            // the quit's deadline and was said unsaved: on standard error, in the one
            // notification and, with its key, in the log.
            const qsizetype reportAt = output.indexOf(reportHead);
            ASSERT_GE(reportAt, 0) << output.toStdString();
            EXPECT_TRUE(namesTheFrameAlone(output.sliced(reportAt))) << output.toStdString();
            const QList<RecordingNotificationServer::Shown> shown = notifications.shown();
            ASSERT_EQ(shown.size(), 1) << output.toStdString();
            EXPECT_TRUE(shown.first().body.startsWith(reportHead) && namesTheFrameAlone(shown.first().body))
                << shown.first().body.toStdString();
            EXPECT_TRUE(app.logMessages().contains(QStringLiteral("Tavrel.conf): com.korvahn.tavrel.studioWindow"))) << app.logMessages().toStdString();
        } else {
            // A presence check writes nothing: nothing is said unsaved.
            EXPECT_FALSE(output.contains(reportHead)) << output.toStdString();
            EXPECT_TRUE(notifications.shown().isEmpty()) << output.toStdString();
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        run(c);
    }
}

// SIGHUP, which the program gets when the terminal or the ssh session it was started from
// goes away, quits through the event loop as SIGTERM does: the quit's path runs (the
// frame is saved) and the program ends with status 0.
TEST(TavrelDisplayLoss, AHangUpQuitsAsATerminationDoes)
{
    VirtualDisplay display;
    PrivateSessionBus bus;
    if (const std::optional<std::string> missing = startDisplayAndBus(display, bus))
        SKIP_MISSING_SERVICE() << *missing;
    TavrelAppProcess app(bus, display.display());
    bool lacksX11 = false;
    ASSERT_NO_FATAL_FAILURE(startOnItsDisplay(app, &lacksX11));
    if (lacksX11)
        SKIP_MISSING_SERVICE() << "Qt's X11 platform plugin is missing (qt6-qpa-plugins)";
    ASSERT_EQ(::kill(pid_t(app.process().processId()), SIGHUP), 0);
    const bool ended = waitForItsEnd(app);
    const QString output = QString::fromUtf8(app.process().readAll());
    ASSERT_TRUE(ended) << output.toStdString();
    ASSERT_EQ(app.process().exitStatus(), QProcess::NormalExit) << "ended by a signal\n" << output.toStdString();
    EXPECT_EQ(app.process().exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(PlimFileIO::readFile(app.home() + QStringLiteral("/config/Korvahn/Tavrel.conf")).value_or(QByteArray()).contains("com.korvahn.tavrel.studioWindow"))
        << "the frame was written at the quit\n" << output.toStdString();
}

// Every nested event loop the program runs (its modal file dialogs, the reader's
// right-click menu run by QMenu::exec) and what it shows on top of its main loop (the
// delete confirmation, a menu of the menu bar): the display's loss met inside any of them
// is a quit like any other, which destroys nothing that loop still uses. With Qt's
// warnings switched off the loss is still seen.
TEST(TavrelDisplayLoss, TheProgramQuitsAsItsXServerDiesInsideEveryNestedLoop)
{
    enum class Loop { importDialog, exportOPMLDialog, exportHighlightsDialog, readerMenu, deleteConfirmation, menuBarMenu };
    struct Case {
        const char* what;
        Loop loop;
        bool warningsOff;
    };
    const QList<Case> cases {
        { "inside the Import dialog (Ctrl+I)", Loop::importDialog, false },
        { "inside Settings' Export OPML dialog", Loop::exportOPMLDialog, false },
        { "inside Settings' Export All Highlights dialog", Loop::exportHighlightsDialog, false },
        { "inside the reader's right-click menu", Loop::readerMenu, false },
        { "while the delete confirmation (a message box) is shown", Loop::deleteConfirmation, false },
        { "inside a menu of the menu bar", Loop::menuBarMenu, false },
        { "inside the Import dialog with Qt's warnings switched off", Loop::importDialog, true },
    };
    const auto run = [](const Case& c) {
        VirtualDisplay display;
        PrivateSessionBus bus;
        if (const std::optional<std::string> missing = startDisplayAndBus(display, bus))
            SKIP_MISSING_SERVICE() << *missing;
        if (!display.runClient(QStringLiteral("xdotool"), { QStringLiteral("getmouselocation") }))
            SKIP_MISSING_SERVICE() << "needs xdotool (xdotool): " << display.lastError().toStdString();
        RecordingNotificationServer notifications(bus.address());
        ASSERT_TRUE(notifications.isRunning()) << notifications.lastError().toStdString();
        TavrelAppProcess app(bus, display.display());
        QTemporaryDir books;
        ASSERT_TRUE(writeOneBookLibrary(app.home(), books.filePath(QStringLiteral("harbour-ledger"))));
        if (c.warningsOff) {
            QProcessEnvironment environment = app.environment();
            environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("default.warning=false"));
            app.process().setProcessEnvironment(environment);
        }
        bool lacksX11 = false;
        ASSERT_NO_FATAL_FAILURE(startOnItsDisplay(app, &lacksX11));
        if (lacksX11)
            SKIP_MISSING_SERVICE() << "Qt's X11 platform plugin is missing (qt6-qpa-plugins)";
        const auto xdotool = [&](const QStringList& arguments) {
            return display.runClient(QStringLiteral("xdotool"), arguments);
        };
        const auto shown = [&](const char* method) { return !app.call(QString::fromLatin1(method)).toStringList().isEmpty(); };
        const auto clickOn = [&](const QString& widget, int button, int down = -1) {
            QString rectangle;
            if (!TavrelAppProcess::waitFor([&] {
                    return !(rectangle = app.call(QStringLiteral("WidgetGeometry"), { widget }).toString()).isEmpty();
                }))
                return false;
            return xdotool(QStringList { QStringLiteral("mousemove") } + pointIn(rectangle, down)
                           + QStringList { QStringLiteral("click"), QString::number(button) });
        };
        switch (c.loop) {
        case Loop::importDialog:
            ASSERT_TRUE(xdotool({ QStringLiteral("key"), QStringLiteral("ctrl+i") })) << display.lastError().toStdString();
            ASSERT_TRUE(TavrelAppProcess::waitFor([&] { return shown("ShownDialogs"); }));
            break;
        case Loop::exportOPMLDialog:
        case Loop::exportHighlightsDialog:
            // Settings opens with its first page, where both buttons are.
            ASSERT_TRUE(app.call(QStringLiteral("SetSettingsControl"), { QStringLiteral("startInMenuBarOnlyToggle"), QStringLiteral("false") })
                            .toBool());
            ASSERT_TRUE(clickOn(QString::fromLatin1(c.loop == Loop::exportOPMLDialog ? "exportOPMLButton" : "exportHighlightsButton"), 1))
                << display.lastError().toStdString();
            ASSERT_TRUE(TavrelAppProcess::waitFor([&] { return shown("ShownDialogs"); }));
            break;
        case Loop::readerMenu:
            ASSERT_TRUE(clickOn(QStringLiteral("readerCanvasSurface"), 3)) << display.lastError().toStdString();
            ASSERT_TRUE(TavrelAppProcess::waitFor([&] { return shown("ShownMenus"); }));
            break;
        case Loop::deleteConfirmation:
            // The book's row is the list's first; Delete is the last entry of its menu.
            ASSERT_TRUE(clickOn(QStringLiteral("itemStreamList"), 3, 24)) << display.lastError().toStdString();
            ASSERT_TRUE(TavrelAppProcess::waitFor([&] { return shown("ShownMenus"); }));
            ASSERT_TRUE(xdotool({ QStringLiteral("key"), QStringLiteral("Up"), QStringLiteral("Return") }));
            ASSERT_TRUE(TavrelAppProcess::waitFor([&] { return shown("ShownDialogs"); }));
            break;
        case Loop::menuBarMenu: {
            const QStringList position = app.call(QStringLiteral("MenuBarTitlePosition"), { 0 }).toString().split(u' ');
            ASSERT_EQ(position.size(), 2);
            ASSERT_TRUE(xdotool({ QStringLiteral("mousemove"), position[0], position[1], QStringLiteral("click"), QStringLiteral("1") }));
            ASSERT_TRUE(TavrelAppProcess::waitFor([&] { return shown("ShownMenus"); }));
            break;
        }
        }

        const int held = holdSettingsFile(app);
        ASSERT_GE(held, 0);
        const TheEnd end = endTheDisplay(app, [&] { return display.kill(); }, c.what);
        ::close(held);
        expectQuitAsDisplayLost(app, notifications, end);
        EXPECT_TRUE(app.logMessages().contains(QStringLiteral("The display went away"))) << app.logMessages().toStdString();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        run(c);
    }
}

// The same program on a Wayland compositor (weston, headless) that dies: with the window
// shown, and while a quit is already under way (the terminal's SIGTERM with the settings
// file held, as a logout ends the session and the compositor together). The plugin meets
// the loss on its own event thread, which ends the program once the quit has reported; the
// compositor's loss is said once.
TEST(TavrelDisplayLoss, TheProgramQuitsWithTheDisplayLostStatusWhenItsWaylandCompositorDies)
{
    struct Case {
        const char* what;
        bool quitUnderWay;
    };
    const QList<Case> cases {
        { "with the window shown", false },
        { "while a quit is already under way", true },
    };
    const auto run = [](const Case& c) {
        WaylandCompositor compositor;
        if (!compositor.start())
            SKIP_MISSING_SERVICE() << compositor.lastError().toStdString();
        PrivateSessionBus bus;
        if (!bus.start())
            SKIP_MISSING_SERVICE() << "dbus-daemon is not available (dbus-daemon)";
        RecordingNotificationServer notifications(bus.address());
        ASSERT_TRUE(notifications.isRunning()) << notifications.lastError().toStdString();
        TavrelAppProcess app(bus);
        QProcessEnvironment environment = app.environment();
        environment.insert(QStringLiteral("WAYLAND_DISPLAY"), compositor.socketPath());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        environment.remove(QStringLiteral("DISPLAY"));
        app.process().setProcessEnvironment(environment);
        ASSERT_TRUE(app.start());
        ASSERT_TRUE(app.waitForWindow()) << app.process().readAll().toStdString() << compositor.log().toStdString();

        const int held = holdSettingsFile(app);
        ASSERT_GE(held, 0);
        QElapsedTimer sinceTheQuit;
        if (c.quitUnderWay) {
            // The quit has begun once the view model says so; the frame then waits for the
            // held lock.
            sinceTheQuit.start();
            ASSERT_EQ(::kill(pid_t(app.process().processId()), SIGTERM), 0);
            ASSERT_TRUE(TavrelAppProcess::waitFor(
                [&] { return app.logMessages().contains(QStringLiteral("Tavrel terminated cleanly")); }, 60000));
        }
        const TheEnd end = endTheDisplay(app, [&] { return compositor.kill(); }, c.what);
        ::close(held);
        expectQuitAsDisplayLost(app, notifications, end);
        EXPECT_EQ(end.output.count(QStringLiteral("The Wayland connection broke")), 1) << end.output.toStdString();
        if (c.quitUnderWay)
            // The compositor's loss holds the quit no longer than a quit beside held locks.
            EXPECT_LT(sinceTheQuit.elapsed(), TavrelAppProcess::quitBesideHeldLocksMs) << end.output.toStdString();
        else
            EXPECT_TRUE(app.logMessages().contains(QStringLiteral("The display went away"))) << app.logMessages().toStdString();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        run(c);
    }
}

// Whether `signal` is ignored by the process `pid` (its SigIgn mask).
bool ignores(qint64 pid, int signal)
{
    const QByteArray status = PlimFileIO::readFile(QStringLiteral("/proc/%1/status").arg(pid)).value_or(QByteArray());
    for (const QByteArray& line : status.split('\n'))
        if (line.startsWith("SigIgn:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signal - 1)) & 1;
    return false;
}

// A program started ignoring SIGHUP (`nohup Tavrel &`) outlives its terminal: the hang-up
// stays ignored, and a SIGTERM still quits it as usual.
TEST(TavrelDisplayLoss, AHangUpIgnoredAtTheStartStaysIgnored)
{
    VirtualDisplay display;
    PrivateSessionBus bus;
    if (const std::optional<std::string> missing = startDisplayAndBus(display, bus))
        SKIP_MISSING_SERVICE() << *missing;
    TavrelAppProcess app(bus, display.display());
    app.process().setChildProcessModifier([] { ::signal(SIGHUP, SIG_IGN); });
    bool lacksX11 = false;
    ASSERT_NO_FATAL_FAILURE(startOnItsDisplay(app, &lacksX11));
    if (lacksX11)
        SKIP_MISSING_SERVICE() << "Qt's X11 platform plugin is missing (qt6-qpa-plugins)";
    const qint64 pid = app.process().processId();
    EXPECT_TRUE(ignores(pid, SIGHUP));
    ASSERT_EQ(::kill(pid_t(pid), SIGHUP), 0);
    // Still there and answering after the hang-up.
    EXPECT_TRUE(app.call(QStringLiteral("IsWindowVisible")).toBool()) << app.process().readAll().toStdString();
    EXPECT_EQ(app.process().state(), QProcess::Running);
    EXPECT_TRUE(ignores(pid, SIGHUP));
    EXPECT_EQ(app.terminate(), std::optional<int>(0)) << app.process().readAll().toStdString();
    EXPECT_TRUE(PlimFileIO::readFile(app.home() + QStringLiteral("/config/Korvahn/Tavrel.conf")).value_or(QByteArray()).contains("com.korvahn.tavrel.studioWindow"))
        << "the frame was written at the quit";
}

// The program's settings, as its next start reads them.
QString settingOf(const TavrelAppProcess& app, const char* key)
{
    QSettings settings(app.home() + QStringLiteral("/config/Korvahn/Tavrel.conf"), QSettings::IniFormat);
    return settings.value(QString::fromLatin1(key)).toString();
}

void writeSetting(const TavrelAppProcess& app, const char* key, const QString& value)
{
    ASSERT_TRUE(QDir().mkpath(app.home() + QStringLiteral("/config/Korvahn")));
    QSettings settings(app.home() + QStringLiteral("/config/Korvahn/Tavrel.conf"), QSettings::IniFormat);
    settings.setValue(QString::fromLatin1(key), value);
    settings.sync();
    ASSERT_EQ(settings.status(), QSettings::NoError);
}

// The width of the program's window with its frame ("x y width height"), 0 while it shows none.
int frameWidth(TavrelAppProcess& app)
{
    const QStringList parts = app.call(QStringLiteral("WindowFrame")).toString().split(u' ');
    return parts.size() == 4 ? parts[2].toInt() : 0;
}

// The screen every display of these tests has, and the frame a maximized window had saved
// on it (its normal frame, then "maximized").
const QSize screenSize(1280, 800);
const QString savedMaximized = QStringLiteral("60 60 1100 660 maximized");

// The display a run of the program has: an Xvfb (no window manager: the window is
// maximized by its saved frame alone, which only the program's own state shows), or a
// headless weston (which maximizes it).
struct Desktop {
    VirtualDisplay x11;
    WaylandCompositor wayland;

    // Starts it; the reason for skipping when it cannot be.
    std::optional<std::string> start(bool onWayland)
    {
        if (onWayland)
            return wayland.start(WaylandCompositor::Kind::Headless, screenSize) ? std::nullopt
                                                                                : std::optional(wayland.lastError().toStdString());
        if (!x11.start(screenSize))
            return std::string("needs Xvfb (xvfb)");
        return std::nullopt;
    }
    // Makes `app` a client of this display.
    void serve(TavrelAppProcess& app)
    {
        if (wayland.socketPath().isEmpty()) {
            QProcessEnvironment environment = app.environment();
            environment.insert(QStringLiteral("DISPLAY"), x11.display());
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
            app.process().setProcessEnvironment(environment);
        } else {
            app.useWayland(wayland);
        }
    }
    // Whether the compositor maximizes the window (weston): the frame then shows it.
    bool maximizes() const { return !wayland.socketPath().isEmpty(); }
    bool kill() { return wayland.socketPath().isEmpty() ? x11.kill() : wayland.kill(); }
};

// A maximized window whose display goes away (the X server killed, weston killed, as at a
// logout that ends the compositor first): the quit saves its frame, "maximized" included,
// and the next start, on a new display, opens it maximized again.
TEST(TavrelDisplayLoss, AMaximizedWindowIsMaximizedAgainAfterItsDisplayWentAway)
{
    struct Case {
        const char* what;
        bool onWayland;
    };
    const QList<Case> cases {
        { "its X server killed", false },
        { "its Wayland compositor killed", true },
    };
    const auto run = [](const Case& c) {
        PrivateSessionBus bus;
        if (!bus.start())
            SKIP_MISSING_SERVICE() << "dbus-daemon is not available (dbus-daemon)";
        auto desktop = std::make_unique<Desktop>();
        if (const std::optional<std::string> missing = desktop->start(c.onWayland))
            SKIP_MISSING_SERVICE() << *missing;
        TavrelAppProcess app(bus);
        // Starts the program on the desktop's display and waits for its window, maximized
        // where the frame shows it.
        const auto comesUpMaximized = [&] {
            desktop->serve(app);
            bool lacksX11 = false;
            ASSERT_NO_FATAL_FAILURE(startOnItsDisplay(app, &lacksX11));
            ASSERT_FALSE(lacksX11) << "Qt's X11 platform plugin is missing (qt6-qpa-plugins)";
            if (desktop->maximizes()) {
                ASSERT_TRUE(TavrelAppProcess::waitFor([&] { return frameWidth(app) == screenSize.width(); }, 60000))
                    << "not maximized: " << app.call(QStringLiteral("WindowFrame")).toString().toStdString();
            }
        };
        // As a run that ended in order saves a maximized window.
        ASSERT_NO_FATAL_FAILURE(writeSetting(app, ReadStudioWindowController::frameAutosaveName, savedMaximized));
        ASSERT_NO_FATAL_FAILURE(comesUpMaximized());

        const TheEnd end = endTheDisplay(app, [&] { return desktop->kill(); }, c.what);
        ASSERT_NO_FATAL_FAILURE(expectEndedAsDisplayLost(app, end));
        EXPECT_TRUE(settingOf(app, ReadStudioWindowController::frameAutosaveName).endsWith(QStringLiteral(" maximized")))
            << settingOf(app, ReadStudioWindowController::frameAutosaveName).toStdString();
        EXPECT_EQ(settingOf(app, ReadStudioWindowController::frameInUseName), QString())
            << "the window's in-use mark outlived the display's loss";

        // The next session's display.
        desktop = std::make_unique<Desktop>();
        if (const std::optional<std::string> missing = desktop->start(c.onWayland))
            SKIP_MISSING_SERVICE() << *missing;
        ASSERT_NO_FATAL_FAILURE(comesUpMaximized());
        EXPECT_EQ(app.terminate(), std::optional<int>(0)) << app.process().readAll().toStdString();
        EXPECT_TRUE(settingOf(app, ReadStudioWindowController::frameAutosaveName).endsWith(QStringLiteral(" maximized")))
            << "the start after the loss opened a plain window: "
            << settingOf(app, ReadStudioWindowController::frameAutosaveName).toStdString();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        run(c);
    }
}

// A maximized window whose compositor ends the program for a protocol error (which that
// state may have caused): the program quits as at the display's loss, and the next start
// does not trust the saved "maximized": it opens a plain window.
TEST(TavrelDisplayLoss, AWindowTheCompositorEndedForAProtocolErrorComesBackPlain)
{
    PrivateSessionBus bus;
    if (!bus.start())
        SKIP_MISSING_SERVICE() << "dbus-daemon is not available (dbus-daemon)";
    WaylandCompositor compositor;
    if (!compositor.start(WaylandCompositor::Kind::Headless, screenSize))
        SKIP_MISSING_SERVICE() << compositor.lastError().toStdString();
    WaylandErrorProxy proxy;
    ASSERT_TRUE(proxy.start(compositor.socketPath())) << proxy.lastError().toStdString();
    TavrelAppProcess app(bus);
    app.useWayland(compositor);
    QProcessEnvironment environment = app.environment();
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), proxy.socketPath());
    app.process().setProcessEnvironment(environment);
    ASSERT_NO_FATAL_FAILURE(writeSetting(app, ReadStudioWindowController::frameAutosaveName, savedMaximized));
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForWindow()) << app.process().readAll().toStdString() << compositor.log().toStdString();
    ASSERT_TRUE(TavrelAppProcess::waitFor([&] { return frameWidth(app) == screenSize.width(); }, 60000))
        << "not maximized: " << app.call(QStringLiteral("WindowFrame")).toString().toStdString();

    const TheEnd end = endTheDisplay(app, [&] { return proxy.endClientsForAProtocolError(); }, "for a protocol error");
    ASSERT_NO_FATAL_FAILURE(expectEndedAsDisplayLost(app, end)) << proxy.lastError().toStdString();
    EXPECT_TRUE(end.output.contains(QStringLiteral("The Wayland connection experienced a fatal error"))) << end.output.toStdString();
    EXPECT_TRUE(settingOf(app, ReadStudioWindowController::frameAutosaveName).endsWith(QStringLiteral(" maximized")))
        << settingOf(app, ReadStudioWindowController::frameAutosaveName).toStdString();
    EXPECT_EQ(settingOf(app, ReadStudioWindowController::frameInUseName), QStringLiteral("true"))
        << "the window's in-use mark was removed at a protocol error";

    // The next start, straight on the compositor: a plain window, saved as one at its quit.
    app.useWayland(compositor);
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForWindow()) << app.process().readAll().toStdString() << compositor.log().toStdString();
    EXPECT_LT(frameWidth(app), screenSize.width()) << app.call(QStringLiteral("WindowFrame")).toString().toStdString();
    EXPECT_EQ(app.terminate(), std::optional<int>(0)) << app.process().readAll().toStdString();
    EXPECT_FALSE(settingOf(app, ReadStudioWindowController::frameAutosaveName).endsWith(QStringLiteral(" maximized")))
        << settingOf(app, ReadStudioWindowController::frameAutosaveName).toStdString();
    EXPECT_EQ(settingOf(app, ReadStudioWindowController::frameInUseName), QString()) << "the mark outlived a quit";
}

} // namespace
