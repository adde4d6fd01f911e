// tavrel save --clipboard on a real (virtual) X11 display and on a real Wayland compositor.
#include "TavrelCLITestSupport.h"

using namespace TavrelCLITestSupport;

namespace {

const QString noWebAddressError = QStringLiteral(
    "Error: The clipboard holds no web address (its text is not an http(s) URL). Copy a web address first, or pass it "
    "instead: tavrel save <url>\n");

TEST_F(TavrelCLIX11Clipboard, SavesTheAddressOnTheClipboard)
{
    // Surrounding white space is trimmed; the suite's command bus calls it this way.
    if (!display.setClipboard(QStringLiteral("  ") + server.url("/bees").toString() + QStringLiteral("\n"))) {
        SKIP_MISSING_SERVICE() << "needs xclip to own the clipboard (xclip): "
                     << display.lastError().toStdString();
    }
    const CliResult saved = runner.run({ "save", "--clipboard", "--json" });
    ASSERT_EQ(saved.exitCode, 0) << saved.out().toStdString() << saved.err().toStdString();
    EXPECT_TRUE(saved.err().isEmpty()) << saved.err().toStdString();
    EXPECT_EQ(saved.json().value("url").toString(), server.url("/bees").toString());
    EXPECT_EQ(storedItems(runner).size(), 1);

    // A URL argument wins over the clipboard, even an invalid one.
    const CliResult invalid = runner.run({ "save", "nodots", "--clipboard" });
    EXPECT_EQ(invalid.exitCode, 2);
    EXPECT_EQ(invalid.err(), QStringLiteral("Error: Provide a valid http(s) URL (or --clipboard).\n"));

    // Clipboard text that is no web address is a usage error that says so.
    ASSERT_TRUE(display.setClipboard(QStringLiteral("just some words")));
    const CliResult words = runner.run({ "save", "--clipboard" });
    EXPECT_EQ(words.exitCode, 2);
    EXPECT_EQ(words.err(), noWebAddressError);
}

// ---------------------------------------------------------------------------------------
// save --clipboard on a real Wayland compositor (weston with a seat): read through wl-paste,
// since the compositor gives the selection only to a client with keyboard focus, which the
// tool never has

TEST(TavrelCLIClipboard, SavesTheAddressOnTheWaylandClipboard)
{
    QString missing;
    if (!WaylandCompositor::available(&missing)) {
        SKIP_MISSING_SERVICE() << missing.toStdString();
    }
    WaylandCompositor compositor;
    if (!compositor.start(WaylandCompositor::Kind::WithSeat)) {
        GTEST_SKIP() << "weston with a seat did not start: " << compositor.lastError().toStdString() << "\n"
                     << compositor.log().toStdString();
    }
    VirtualDisplay x11; // a live X display beside it, as a Wayland session with Xwayland has
    if (!x11.start()) {
        SKIP_MISSING_SERVICE() << "needs Xvfb (xvfb)";
    }
    LoopbackHttpServer server;
    server.route("/bees", LoopbackResponse::html(fixture(QStringLiteral("article.html"))));
    CliRunner runner;
    runner.setEnvironment(QStringLiteral("XDG_RUNTIME_DIR"), compositor.environment().value(QStringLiteral("XDG_RUNTIME_DIR")));
    runner.setEnvironment(QStringLiteral("WAYLAND_DISPLAY"), compositor.socketPath());
    const QString emptyMessage
        = QStringLiteral("Error: The clipboard is empty (it holds no text). Copy a web address first, or pass it instead: tavrel save <url>\n");

    // Nothing copied yet.
    const CliResult nothing = runner.run({ "save", "--clipboard" });
    EXPECT_FALSE(nothing.crashed);
    EXPECT_EQ(nothing.exitCode, 2);
    EXPECT_EQ(nothing.err(), emptyMessage);

    struct Platform {
        const char* name;
        std::optional<QString> qtPlatform;
        bool withX11;
    };
    const QList<Platform> platforms {
        { "Qt's own choice", std::nullopt, false },
        { "Qt's own choice, DISPLAY set too", std::nullopt, true },
        { "QT_QPA_PLATFORM=wayland", QStringLiteral("wayland"), false },
        { "QT_QPA_PLATFORM=wayland, DISPLAY set too", QStringLiteral("wayland"), true },
    };
    ASSERT_TRUE(compositor.setClipboard(QStringLiteral("  ") + server.url("/bees").toString() + QStringLiteral("\n")))
        << compositor.lastError().toStdString();
    for (const Platform& platform : platforms) {
        SCOPED_TRACE(platform.name);
        if (platform.qtPlatform) {
            runner.setEnvironment(QStringLiteral("QT_QPA_PLATFORM"), *platform.qtPlatform);
        } else {
            runner.unsetEnvironment(QStringLiteral("QT_QPA_PLATFORM"));
        }
        if (platform.withX11) {
            runner.setEnvironment(QStringLiteral("DISPLAY"), x11.display());
        } else {
            runner.unsetEnvironment(QStringLiteral("DISPLAY"));
        }
        const CliResult saved = runner.run({ "save", "--clipboard", "--json" });
        ASSERT_EQ(saved.exitCode, 0) << saved.out().toStdString() << saved.err().toStdString();
        EXPECT_TRUE(saved.err().isEmpty()) << saved.err().toStdString();
        EXPECT_EQ(saved.json().value("url").toString(), server.url("/bees").toString());
    }
    EXPECT_EQ(storedItems(runner).size(), 1) << "the same page, saved again in place";

    // Clipboard text that is no web address is a usage error; white space alone is empty.
    ASSERT_TRUE(compositor.setClipboard(QStringLiteral("just some words")));
    const CliResult words = runner.run({ "save", "--clipboard" });
    EXPECT_EQ(words.exitCode, 2);
    EXPECT_EQ(words.err(), noWebAddressError);
    ASSERT_TRUE(compositor.setClipboard(QStringLiteral(" \n\t")));
    const CliResult blank = runner.run({ "save", "--clipboard" });
    EXPECT_EQ(blank.exitCode, 2);
    EXPECT_EQ(blank.err(), emptyMessage);
    runner.setEnvironment(QStringLiteral("LANGUAGE"), QStringLiteral("tr"));
    runner.setEnvironment(QStringLiteral("LC_ALL"), QStringLiteral("tr_TR.UTF-8"));
    const CliResult turkish = runner.run({ "save", "--clipboard", "--json" });
    EXPECT_EQ(turkish.exitCode, 2);
    EXPECT_EQ(turkish.json().value("error").toString(),
              QStringLiteral("Pano boş (metin içermiyor). Önce bir web adresi kopyalayın ya da adresi doğrudan verin: tavrel save <url>"));
}

} // namespace
