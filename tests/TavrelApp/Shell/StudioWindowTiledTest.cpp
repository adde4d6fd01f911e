// The built program's studio window on a tiling Wayland compositor (sway, headless): tiled
// beside another window (a terminal) on screens of 1366x768 and 1024x768, the window takes
// the tile, every window geometry the program gives the compositor (read from Wayland's own
// log of the client's requests) fits the size it was configured to, and the header's and
// the sidebar's buttons, given the keyboard focus, are scrolled into the part of the window
// the tile shows. Tiled on an output that is made smaller and larger again, the window
// takes each new tile and gives no geometry past the configure before it. A floating window
// moved to a smaller output takes that output's room.
#include "MissingService.h"
#include "SwayCompositor.h"
#include "TavrelAppProcess.h"

#include <QHash>
#include <QRect>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <iostream>

namespace {

// What the compositor configured the program's top-level windows to and the window
// geometries the program gave for them, read from the log Wayland's client library writes
// with WAYLAND_DEBUG=client.
struct ToplevelLog {
    struct Geometry {
        QSize size;
        QSize configured; // the size of the last configure before it (0 where the client chooses)
    };
    QList<Geometry> geometries;
    QList<QSize> minimumSizes; // xdg_toplevel.set_min_size
    QSize lastConfigured;
    QSize lastGeometry() const { return geometries.isEmpty() ? QSize() : geometries.last().size; }
};

ToplevelLog readToplevelLog(const QByteArray& log)
{
    static const QRegularExpression toplevelMade(QStringLiteral(R"(xdg_surface@(\d+)\.get_toplevel\(new id xdg_toplevel@(\d+)\))"));
    static const QRegularExpression configure(QStringLiteral(R"(^\[[\d.]+\]\s+xdg_toplevel@(\d+)\.configure\((-?\d+), (-?\d+),)"));
    static const QRegularExpression geometry(
        QStringLiteral(R"(-> xdg_surface@(\d+)\.set_window_geometry\(-?\d+, -?\d+, (\d+), (\d+)\))"));
    static const QRegularExpression minimum(QStringLiteral(R"(-> xdg_toplevel@(\d+)\.set_min_size\((\d+), (\d+)\))"));
    ToplevelLog read;
    QHash<int, int> toplevelOfSurface;
    QHash<int, QSize> configured; // by toplevel
    for (const QByteArray& raw : log.split('\n')) {
        const QString line = QString::fromUtf8(raw);
        if (const auto found = toplevelMade.match(line); found.hasMatch()) {
            toplevelOfSurface.insert(found.captured(1).toInt(), found.captured(2).toInt());
        } else if (const auto found = configure.match(line); found.hasMatch()) {
            const QSize size(found.captured(2).toInt(), found.captured(3).toInt());
            configured.insert(found.captured(1).toInt(), size);
            read.lastConfigured = size;
        } else if (const auto found = geometry.match(line); found.hasMatch()) {
            const int surface = found.captured(1).toInt();
            if (toplevelOfSurface.contains(surface))
                read.geometries << ToplevelLog::Geometry { QSize(found.captured(2).toInt(), found.captured(3).toInt()),
                                                           configured.value(toplevelOfSurface.value(surface)) };
        } else if (const auto found = minimum.match(line); found.hasMatch()) {
            read.minimumSizes << QSize(found.captured(2).toInt(), found.captured(3).toInt());
        }
    }
    return read;
}

QRect rectOf(const QVariant& answer)
{
    const QStringList parts = answer.toString().split(u' ', Qt::SkipEmptyParts);
    if (parts.size() != 4)
        return {};
    return { parts[0].toInt(), parts[1].toInt(), parts[2].toInt(), parts[3].toInt() };
}

std::string text(const QRect& rect)
{
    return QStringLiteral("%1,%2 %3x%4").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height()).toStdString();
}

// The program on `sway`, its Wayland requests logged, as the compositor's clients run.
struct SwayProgram {
    SwayProgram(SwayCompositor& sway, PrivateSessionBus& bus) : sway(sway), app(bus)
    {
        app.useWayland(sway.environment());
        QProcessEnvironment environment = app.environment();
        environment.insert(QStringLiteral("WAYLAND_DEBUG"), QStringLiteral("client"));
        app.process().setProcessEnvironment(environment);
    }

    bool start()
    {
        if (sway.runsAsOtherUser() && !app.runAsOtherUser())
            return false;
        return app.start() && app.waitForWindow() && sway.waitForWindow(app.process().processId());
    }
    // What the program has logged so far.
    const QByteArray& log()
    {
        // What the program wrote since, read now rather than at the event loop's next turn.
        while (app.process().waitForReadyRead(0)) {
        }
        output += app.process().readAll();
        return output;
    }
    // The program's window as sway has it.
    QJsonObject window() { return sway.windowOf(app.process().processId()); }
    // The window's size as the program has it (the compositor draws its title bar).
    QSize size() { return rectOf(app.call(QStringLiteral("WindowFrame"))).size(); }
    // Waits until the program's window is `size` and it has laid out its content for it;
    // false when that did not come.
    bool waitForSize(const QSize& wanted)
    {
        return TavrelAppProcess::waitFor([&] {
            log();
            const QRect viewport = rectOf(app.call(QStringLiteral("WidgetInWindow"), { QStringLiteral("studioContentViewport") }));
            return size() == wanted && viewport.isValid() && viewport.right() < wanted.width()
                && viewport.bottom() < wanted.height();
        }, 60000);
    }

    SwayCompositor& sway;
    TavrelAppProcess app;
    QByteArray output;
};

// Every window geometry the program gave fits the size it was configured to.
void expectEveryGeometryFits(const ToplevelLog& read)
{
    ASSERT_FALSE(read.geometries.isEmpty()) << "no window geometry in the Wayland log";
    for (const ToplevelLog::Geometry& given : read.geometries) {
        if (given.configured.width() > 0) {
            EXPECT_LE(given.size.width(), given.configured.width())
                << given.size.width() << "x" << given.size.height() << " configured " << given.configured.width() << "x"
                << given.configured.height();
        }
        if (given.configured.height() > 0) {
            EXPECT_LE(given.size.height(), given.configured.height())
                << given.size.width() << "x" << given.size.height() << " configured " << given.configured.width() << "x"
                << given.configured.height();
        }
    }
}

} // namespace

// Tiled beside a terminal, the window draws the tile it is given, smaller than the studio's
// least size, and every one of its buttons can be brought into the tile: given the keyboard
// focus, each is scrolled into the part of the window that shows.
TEST(StudioWindowTiled, BesideAnotherWindowTheWindowTakesItsTileAndEveryButtonScrollsIntoIt)
{
    if (QString why; !SwayCompositor::available(&why)) {
        SKIP_MISSING_SERVICE() << why.toStdString();
    }
    const QStringList buttons { QStringLiteral("syncFeedsButton"),      QStringLiteral("saveURLButton"),
                                QStringLiteral("importBookButton"),     QStringLiteral("settingsButton"),
                                QStringLiteral("sidebarAddFeedButton"), QStringLiteral("sidebarSaveURLButton"),
                                QStringLiteral("sidebarImportBookButton") };
    for (const QSize screen : { QSize(1366, 768), QSize(1024, 768) }) {
        SCOPED_TRACE(testing::Message() << screen.width() << "x" << screen.height());
        SwayCompositor sway;
        ASSERT_TRUE(sway.start(screen)) << sway.lastError().toStdString();
        const auto terminal = sway.startClient(QStringLiteral("foot"), { QStringLiteral("sleep"), QStringLiteral("100000") });
        if (!terminal) {
            SKIP_MISSING_SERVICE() << sway.lastError().toStdString() << " (foot)";
        }
        ASSERT_TRUE(sway.waitForWindow(*terminal)) << sway.log().right(3000).toStdString();
        PrivateSessionBus bus;
        if (!bus.start(sway.runsAsOtherUser())) {
            SKIP_MISSING_SERVICE() << "dbus-daemon is not available (dbus-daemon)";
        }
        SwayProgram program(sway, bus);
        ASSERT_TRUE(program.start()) << program.log().right(3000).toStdString();

        // The tile: half the screen beside the terminal, less sway's borders and title bar.
        const QSize tile = SwayCompositor::rectangle(program.window(), "window_rect").size();
        std::cout << "[ measured ] tile " << tile.width() << "x" << tile.height() << std::endl;
        ASSERT_LT(tile.width(), 1040) << "the tile is no smaller than the studio";
        const bool taken = program.waitForSize(tile);
        const ToplevelLog drawn = readToplevelLog(program.log());
        // Every window geometry the program gave fits the configure before it.
        expectEveryGeometryFits(drawn);
        ASSERT_TRUE(taken) << "window " << program.size().width() << "x" << program.size().height() << ", last geometry "
                           << drawn.lastGeometry().width() << "x" << drawn.lastGeometry().height();
        EXPECT_EQ(program.window().value(QStringLiteral("type")).toString(), QStringLiteral("con")) << "not tiled";

        const QRect viewport = rectOf(program.app.call(QStringLiteral("WidgetInWindow"), { QStringLiteral("studioContentViewport") }));
        EXPECT_TRUE(QRect(QPoint(0, 0), tile).contains(viewport)) << text(viewport);
        for (const QString& name : buttons) {
            SCOPED_TRACE(name.toStdString());
            EXPECT_TRUE(program.app.call(QStringLiteral("FocusWidget"), { name }).toBool());
            const QRect button = rectOf(program.app.call(QStringLiteral("WidgetInWindow"), { name }));
            EXPECT_FALSE(button.isEmpty()) << "not laid out";
            EXPECT_TRUE(viewport.contains(button)) << text(button) << " outside " << text(viewport);
        }
        program.app.terminate();
        expectEveryGeometryFits(readToplevelLog(program.log()));
    }
}

// Tiled on an output of 1920x1080 with room kept for a bar at its top (sway's gap, as a
// panel's), the window follows its output made smaller (1024x768) and larger again, four
// times (the compositor's configure and the output's change reach the program in either
// order, and its turns between them vary with the machine's load): it
// takes every new tile, and every window geometry it gives the compositor fits the configure
// before it. The compositor configures the new tile (1020x714) as the window's screen changes
// size: a window that fitted itself into the smaller screen's whole area (1018x735 with the
// room kept for a title bar) would give a size taller than its tile.
TEST(StudioWindowTiled, AnOutputThatChangesSizeUnderTheTileGetsNoGeometryPastItsConfigure)
{
    if (QString why; !SwayCompositor::available(&why)) {
        SKIP_MISSING_SERVICE() << why.toStdString();
    }
    const QSize large(1920, 1080);
    const QSize small(1024, 768);
    SwayCompositor sway;
    ASSERT_TRUE(sway.start(large, { QStringLiteral("gaps top 27") })) << sway.lastError().toStdString();
    PrivateSessionBus bus;
    if (!bus.start(sway.runsAsOtherUser())) {
        SKIP_MISSING_SERVICE() << "dbus-daemon is not available (dbus-daemon)";
    }
    SwayProgram program(sway, bus);
    ASSERT_TRUE(program.start()) << program.log().right(3000).toStdString();
    ASSERT_EQ(program.window().value(QStringLiteral("type")).toString(), QStringLiteral("con")) << "not tiled";
    // The tile sway gives the window on an output of `output` pixels, once it has given it.
    const auto tileOn = [&](const QSize& output) {
        QSize tile;
        const bool given = TavrelAppProcess::waitFor([&] {
            tile = SwayCompositor::rectangle(program.window(), "window_rect").size();
            return tile.isValid() && tile.width() <= output.width() && tile.height() <= output.height()
                && tile.width() > output.width() * 3 / 4 && tile.height() > output.height() * 3 / 4;
        }, 60000);
        return given ? tile : QSize();
    };
    const QSize first = tileOn(large);
    ASSERT_TRUE(first.isValid()) << "no tile on " << large.width() << "x" << large.height();
    ASSERT_TRUE(program.waitForSize(first)) << "window " << program.size().width() << "x" << program.size().height();
    for (int change = 0; change < 8; ++change) {
        const QSize output = change % 2 == 0 ? small : large;
        SCOPED_TRACE(testing::Message() << "change " << change + 1 << ", output " << output.width() << "x" << output.height());
        ASSERT_TRUE(sway.command(QStringLiteral("output HEADLESS-1 resolution %1x%2").arg(output.width()).arg(output.height())))
            << sway.lastError().toStdString();
        const QSize tile = tileOn(output);
        ASSERT_TRUE(tile.isValid()) << "no tile on the output";
        const bool taken = program.waitForSize(tile);
        const ToplevelLog drawn = readToplevelLog(program.log());
        if (!taken)
            expectEveryGeometryFits(drawn);
        ASSERT_TRUE(taken) << "tile " << tile.width() << "x" << tile.height() << ", window " << program.size().width()
                           << "x" << program.size().height() << ", last geometry " << drawn.lastGeometry().width() << "x"
                           << drawn.lastGeometry().height();
    }
    program.app.terminate();
    expectEveryGeometryFits(readToplevelLog(program.log()));
}

// A floating window moved from a large output to a smaller one takes that output's room: its
// frame, title bar included, is no larger than the output (where on it is the compositor's
// choice), and neither is its minimum.
TEST(StudioWindowTiled, AFloatingWindowMovedToASmallerOutputTakesItsRoom)
{
    if (QString why; !SwayCompositor::available(&why)) {
        SKIP_MISSING_SERVICE() << why.toStdString();
    }
    SwayCompositor sway;
    ASSERT_TRUE(sway.start(QSize(1920, 1080), { QStringLiteral("for_window [title=\"^Tavrel\"] floating enable") }))
        << sway.lastError().toStdString();
    const QSize small(1024, 768);
    ASSERT_TRUE(sway.command(QStringLiteral("create_output"))) << sway.lastError().toStdString();
    // Apart from the large one: sway centres the moved window on it, and a window that still
    // reaches into the output it came from stays on that output's screen for Qt (the one it
    // entered first).
    ASSERT_TRUE(sway.command(QStringLiteral("output HEADLESS-2 resolution %1x%2 position 2400 0").arg(small.width()).arg(small.height())))
        << sway.lastError().toStdString();
    PrivateSessionBus bus;
    if (!bus.start(sway.runsAsOtherUser())) {
        SKIP_MISSING_SERVICE() << "dbus-daemon is not available (dbus-daemon)";
    }
    SwayProgram program(sway, bus);
    ASSERT_TRUE(program.start()) << program.log().right(3000).toStdString();
    ASSERT_TRUE(TavrelAppProcess::waitFor([&] {
        return program.window().value(QStringLiteral("type")).toString() == QStringLiteral("floating_con");
    }, 60000));
    // Larger than the small output, as it opens on the large one.
    const QSize opened = SwayCompositor::rectangle(program.window(), "rect").size();
    ASSERT_TRUE(opened.width() > small.width() || opened.height() > small.height())
        << opened.width() << "x" << opened.height();

    const QString pid = QString::number(program.app.process().processId());
    ASSERT_TRUE(sway.command(QStringLiteral("[pid=%1] move container to output HEADLESS-2").arg(pid)))
        << sway.lastError().toStdString();
    const QRect output = SwayCompositor::rectangle(sway.output(QStringLiteral("HEADLESS-2")), "rect");
    ASSERT_EQ(output.size(), small);
    // Sway's tree can hold the fitted frame a moment before the program gives the window
    // geometry that fits (a commit that answers the configure may come before the one that
    // gives the new geometry): the wait holds until the program's own last geometry fits
    // too, as that is what is checked below.
    const auto fitsSmall = [&](const QSize& size) { return size.width() <= small.width() && size.height() <= small.height(); };
    QRect frame;
    QSize given;
    const bool fits = TavrelAppProcess::waitFor([&] {
        frame = SwayCompositor::rectangle(program.window(), "rect");
        given = readToplevelLog(program.log()).lastGeometry();
        return fitsSmall(frame.size()) && given.isValid() && fitsSmall(given);
    }, 60000);
    EXPECT_TRUE(fits) << "frame " << text(frame) << " on " << text(output) << ", last geometry " << given.width() << "x"
                      << given.height();
    program.app.terminate();
    const ToplevelLog read = readToplevelLog(program.log());
    ASSERT_FALSE(read.geometries.isEmpty());
    EXPECT_LE(read.geometries.last().size.width(), small.width());
    EXPECT_LE(read.geometries.last().size.height(), small.height());
    for (const QSize& minimum : read.minimumSizes) {
        EXPECT_LE(minimum.width(), small.width()) << minimum.width() << "x" << minimum.height();
        EXPECT_LE(minimum.height(), small.height()) << minimum.width() << "x" << minimum.height();
    }
}
