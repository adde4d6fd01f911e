/*
 * Drives a real program under an X11 window manager and compares the frame the manager gives it
 * with the frame the program saves in its settings file. Desktop brings up display, bus and
 * manager in that order, ProgramOnDesktop adds the program, and settles polls the manager until
 * the window's frame holds still. The longer checks build on that: they act through the manager,
 * wait, end the program and read what it saved. Failures carry the last frame seen and the
 * program's own output.
 */
#include "StudioWindowUnderManager.h"

#include "ReadStudioWindowController.h"

#include <QDir>
#include <QSettings>
#include <QThread>

#include <gtest/gtest.h>

namespace StudioWindowUnderManager {

std::string describe(const QRect& rect)
{
    return describeRect(rect);
}

std::string describe(const Frame& f)
{
    return "frame " + describe(f.frame) + ", client " + describe(f.client) + ", extents "
        + std::to_string(f.extents.left()) + "," + std::to_string(f.extents.top()) + ","
        + std::to_string(f.extents.right()) + "," + std::to_string(f.extents.bottom()) + ", state ["
        + f.states.join(u' ').toStdString() + "]";
}

std::string text(const QString& frame)
{
    return frame.toStdString();
}

namespace {

QString configFile(const TavrelAppProcess& app)
{
    return app.home() + QStringLiteral("/config/Korvahn/Tavrel.conf");
}

} // namespace

// Reads the file anew through its own QSettings; a missing file or key gives an empty string.
QString savedFrameOf(const TavrelAppProcess& app)
{
    QSettings settings(configFile(app), QSettings::IniFormat);
    return settings.value(QString::fromLatin1(ReadStudioWindowController::frameAutosaveName)).toString();
}

// The assertions need a void function, and a failed one returns only from here: a caller that must
// stop has to check for fatal failures itself.
void saveFrame(const TavrelAppProcess& app, const QString& frame)
{
    ASSERT_TRUE(QDir().mkpath(app.home() + QStringLiteral("/config/Korvahn")));
    QSettings settings(configFile(app), QSettings::IniFormat);
    settings.setValue(QString::fromLatin1(ReadStudioWindowController::frameAutosaveName), frame);
    // Writes the file now, so that the status below tells how the write went and not just how the
    // opening did.
    settings.sync();
    ASSERT_EQ(settings.status(), QSettings::NoError);
}

bool running(TavrelAppProcess& app)
{
    return app.process().state() == QProcess::Running;
}

// Takes the output out of the process as it reads, so a second call reports only what came since.
// At most the last 3000 bytes are kept.
std::string said(TavrelAppProcess& app)
{
    return "exit " + std::to_string(app.process().exitCode()) + "; program: "
        + app.process().readAll().right(3000).toStdString();
}

// True once the window has kept the same frame, client and states through nine readings in a row,
// about 100 ms apart, while the program runs. An empty check accepts any frame. On failure the
// last reading is still stored for the caller's message; with no window in that reading, *frame
// stays as it was.
bool settles(TavrelAppProcess& app, const X11WindowManager& manager, Frame* frame, const FrameCheck& wanted)
{
    std::optional<Frame> before;
    int same = 0;
    const bool settled = TavrelAppProcess::waitFor([&] {
        // A program that has ended will not settle: this ends the wait early, and the return below
        // turns it into false.
        if (!running(app))
            return true;
        const auto now = manager.frameOf(app.process().processId());
        // Counts readings equal to the one before, so the first reading gives 0 and the ninth
        // equal one 8. A change, a missing window or an unmet check starts again from 0.
        same = now && before && now->frame == before->frame && now->client == before->client
                && now->states == before->states && (!wanted || wanted(*now))
            ? same + 1
            : 0;
        before = now;
        if (same == 0)
            return false;
        QThread::msleep(100);
        return same >= 8;
    });
    if (before)
        *frame = *before;
    return settled && running(app) && before.has_value();
}

bool comesUp(TavrelAppProcess& app, const X11WindowManager& manager, Frame* frame, const FrameCheck& wanted)
{
    if (!app.start() || !app.waitForWindow() || !running(app))
        return false;
    return settles(app, manager, frame, wanted);
}

bool plain(const Frame& frame)
{
    return !frame.maximized();
}

bool maximizedBothWays(const Frame& frame)
{
    return frame.maximized();
}

FrameCheck fills(const QRect& workArea)
{
    return [workArea](const Frame& frame) { return frame.maximized() && frame.frame == workArea; };
}

void expectFramedInside(const Frame& frame, const QRect& workArea)
{
    EXPECT_GT(frame.extents.top(), 0) << "no title bar: " << describe(frame);
    // Client plus extents, not the frame the manager reports, is what has to fit. Both sides must
    // be strictly smaller: in a work area of 1000x700, a client of 980x680 under a title bar of 20
    // is 700 high and fails.
    const QRect whole = frame.client.marginsAdded(frame.extents);
    EXPECT_TRUE(workArea.contains(whole)) << describe(frame) << " in the work area " << describe(workArea);
    EXPECT_TRUE(whole.width() < workArea.width() && whole.height() < workArea.height())
        << describe(frame) << " as large as the work area " << describe(workArea);
}

bool framedInside(const Frame& frame, const QRect& workArea)
{
    const QRect whole = frame.client.marginsAdded(frame.extents);
    return frame.extents.top() > 0 && workArea.contains(whole) && whole.width() < workArea.width()
        && whole.height() < workArea.height();
}

std::optional<std::string> Desktop::start(const QSize& size, X11WindowManager::Kind kind)
{
    if (const auto missing = startDisplayAndBus(display, bus, size))
        return missing;
    if (!manager.start(display.display(), kind))
        return manager.lastError().toStdString();
    return std::nullopt;
}

std::optional<QRect> Desktop::workArea() const
{
    // The manager may publish its work area only some time after it started. The wait's result is
    // not needed: if none came, the call below returns nothing.
    TavrelAppProcess::waitFor([this] { return manager.workArea().has_value(); });
    return manager.workArea();
}

// Success says that the desktop runs, not that a work area was found: workArea may still be empty.
// The program is only created here; comesUp or startsBeforeTheManagerRuns starts it.
std::optional<std::string> ProgramOnDesktop::start(X11WindowManager::Kind kind, const QSize& size)
{
    if (const auto missing = desktop.start(size, kind))
        return missing;
    workArea = desktop.workArea();
    app.emplace(desktop.bus, desktop.display.display());
    return std::nullopt;
}

bool startsBeforeTheManagerRuns(TavrelAppProcess& app, X11WindowManager& manager)
{
    if (!manager.pause())
        return false;
    const bool shown = app.start() && app.waitForWindow();
    // Resumes first, so that the manager goes on even when the window did not show.
    return manager.resume() && shown && running(app);
}

// The client rectangles accepted for a first window: one reckoned with the manager's real extents,
// one with each side raised to at least the program's own allowance. With a real top of 20 and an
// allowance of 30, the second uses 30. Where the real extents are the larger on every side, both
// are the same.
QList<QRect> chosenFirstClients(const QRect& workArea, const QMargins& extents, const std::optional<QRect>& asked)
{
    using Controller = ReadStudioWindowController;
    const QMargins room = Controller::x11FrameRoom;
    const QMargins withRoom(std::max(extents.left(), room.left()), std::max(extents.top(), room.top()),
                            std::max(extents.right(), room.right()), std::max(extents.bottom(), room.bottom()));
    QList<QRect> clients;
    for (const QMargins& decoration : { extents, withRoom }) {
        const QSize gap(Controller::managedFrameGap, Controller::managedFrameGap);
        // Decoration and gap can exceed a small work area; the space then stops at 0 instead of
        // going negative.
        const QSize space = (workArea.marginsRemoved(decoration).size() - gap).expandedTo(QSize(0, 0));
        QRect frame(QPoint(0, 0), QSize(Controller::defaultWidth, Controller::defaultHeight).boundedTo(space));
        frame.moveCenter(workArea.center());
        if (asked)
            frame = *asked;
        // The minimum gives way to the space too, or it would force a window larger than the work
        // area.
        const QSize least = QSize(Controller::minimumWidth, Controller::minimumHeight).boundedTo(space);
        clients << Controller::fittedFrame(QRect(frame.topLeft(), frame.size().boundedTo(space)), least, workArea,
                                           decoration);
    }
    return clients;
}

FrameCheck chosenFirstFrame(const QRect& workArea, const std::optional<QRect>& asked)
{
    // The extents are known only once the manager has framed the window, so the candidates are
    // worked out at each check.
    return [workArea, asked](const Frame& frame) {
        return plain(frame) && chosenFirstClients(workArea, frame.extents, asked).contains(frame.client);
    };
}

// Asks the manager for a new rectangle and returns the client it gave, which may differ from the
// one asked. The client must differ from now, so a request that changes nothing runs out the wait.
// The content must have moved and grown exactly as the client did since first: a client going from
// x 100 to 150 needs content 50 further right. *seen is filled on success as well.
std::optional<QRect> givenThroughTheManager(TavrelAppProcess& app, const X11WindowManager& manager, const Frame& first,
                                            const QRect& firstContent, const QRect& now, const QRect& asked,
                                            bool sameSize, std::string* seen)
{
    const QString content = QStringLiteral("studioContentArea");
    if (!manager.moveResize(first.window, asked)) {
        *seen = "the request could not be sent";
        return std::nullopt;
    }
    std::optional<Frame> given;
    QRect shown;
    const bool taken = TavrelAppProcess::waitFor([&] {
        given = manager.frameOf(app.process().processId());
        shown = app.widgetGeometry(content);
        return !running(app)
            || (given && given->client != now && (!sameSize || given->client.size() == asked.size())
                && shown.topLeft() - firstContent.topLeft() == given->client.topLeft() - first.client.topLeft()
                && shown.size() - firstContent.size() == given->client.size() - first.client.size());
    }) && running(app);
    *seen = "asked " + describe(asked) + ": " + (given ? describe(*given) : std::string("no window")) + ", shown "
        + describe(shown) + "; " + said(app);
    if (!taken)
        return std::nullopt;
    return given->client;
}

// The normal frame has to survive maximizing, a quit, a restart and the restore. Where the manager
// gives back another rectangle than the normal one, restored names it.
void expectKeptThroughMaximize(TavrelAppProcess& app, const X11WindowManager& manager, quint32 window,
                               const QRect& normal, int pauseMs, const std::string& context,
                               const std::optional<QRect>& restored)
{
    const QRect back = restored.value_or(normal);
    // The pause before the maximize.
    QThread::msleep(pauseMs);
    ASSERT_TRUE(manager.setMaximized(window, true));
    Frame maximized;
    ASSERT_TRUE(settles(app, manager, &maximized, maximizedBothWays)) << describe(maximized) << "; " << said(app);
    auto quit = app.terminate();
    ASSERT_TRUE(quit && *quit == 0) << said(app);
    const QString saved = savedFrameOf(app);
    // Saved while maximized, the frame is still the normal one, with the maximized flag set.
    EXPECT_EQ(text(saved), text(ReadStudioWindowController::encodeFrame(normal, true))) << context;

    Frame again;
    ASSERT_TRUE(comesUp(app, manager, &again, maximizedBothWays))
        << "from the saved \"" << saved.toStdString() << "\": " << describe(again) << "; " << said(app);
    ASSERT_TRUE(manager.setMaximized(again.window, false));
    Frame given;
    EXPECT_TRUE(settles(app, manager, &given, plain)) << describe(given) << "; " << said(app);
    EXPECT_EQ(describe(given.client), describe(back))
        << "restored from the saved \"" << saved.toStdString() << "\": " << describe(given) << "; " << context;
    // The second quit saves the restored frame with the flag cleared.
    quit = app.terminate();
    ASSERT_TRUE(quit && *quit == 0) << said(app);
    EXPECT_EQ(text(savedFrameOf(app)), text(ReadStudioWindowController::encodeFrame(back, false))) << context;
}

} // namespace StudioWindowUnderManager
