// When the desktop program leaves out Qt's EGL client buffers on Wayland: only beside a
// compositor that draws the title bars (Qt 6.4 draws its own only with those buffers), on
// Qt's generic Wayland platform, and never over a choice the environment made already. On
// weston, which draws no title bars, the compositor is asked and says so.
#include "MissingService.h"
#include "PlimWaylandBuffers.h"
#include "WaylandCompositor.h"

#include <gtest/gtest.h>

TEST(PlimWaylandBuffers, SharedMemoryServesOnlyWhereTheCompositorDrawsTheTitleBarAndNothingChoseOtherwise)
{
    struct Case {
        const char* what;
        QList<std::pair<QString, QString>> variables;
        bool compositorDrawsTitleBars;
        bool serves;
    };
    const QString display = QStringLiteral("WAYLAND_DISPLAY");
    const QString platform = QStringLiteral("QT_QPA_PLATFORM");
    const QString integration = QStringLiteral("QT_WAYLAND_CLIENT_BUFFER_INTEGRATION");
    const QList<Case> cases {
        { "a compositor that draws title bars", { { display, QStringLiteral("wayland-0") } }, true, true },
        { "Qt's Wayland platform named", { { display, QStringLiteral("wayland-0") }, { platform, QStringLiteral("wayland") } }, true, true },
        { "a compositor that draws none (Qt draws them with EGL)", { { display, QStringLiteral("wayland-0") } }, false, false },
        { "no Wayland display", {}, true, false },
        { "X11 chosen", { { display, QStringLiteral("wayland-0") }, { platform, QStringLiteral("xcb") } }, true, false },
        { "Qt's EGL platform chosen", { { display, QStringLiteral("wayland-0") }, { platform, QStringLiteral("wayland-egl") } }, true, false },
        { "a client buffer integration chosen", { { display, QStringLiteral("wayland-0") }, { integration, QStringLiteral("wayland-egl") } }, true, false },
    };
    for (const Case& c : cases) {
        QProcessEnvironment environment;
        for (const auto& [name, value] : c.variables)
            environment.insert(name, value);
        EXPECT_EQ(PlimWaylandBuffers::sharedMemoryServes(environment, c.compositorDrawsTitleBars), c.serves) << c.what;
    }
}

TEST(PlimWaylandBuffers, WestonIsAskedAndDrawsNoTitleBars)
{
    WaylandCompositor compositor;
    if (!compositor.start()) {
        SKIP_MISSING_SERVICE() << compositor.lastError().toStdString();
    }
    const QByteArray before = qgetenv("WAYLAND_DISPLAY");
    qputenv("WAYLAND_DISPLAY", compositor.socketPath().toUtf8());
    EXPECT_FALSE(PlimWaylandBuffers::compositorDrawsTitleBars());
    qunsetenv("WAYLAND_DISPLAY");
    EXPECT_FALSE(PlimWaylandBuffers::compositorDrawsTitleBars()) << "no display to ask";
    if (!before.isEmpty())
        qputenv("WAYLAND_DISPLAY", before);
}
