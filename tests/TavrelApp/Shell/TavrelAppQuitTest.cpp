// Quitting whatever runs. In process: releasing the delegate's resources ends a book import
// under way before it returns. The built program on a real X server: after a menu of the
// menu bar was open (by SIGTERM and by File > Quit), in the middle of a sync whose server
// does not answer, and in the middle of a book import, it ends normally with status 0 and
// promptly; an import cut short is cleaned up by the next start. Settings files that would
// hold the start or the quit are set aside.
#include "FakeStudioServices.h"
#include "LongBookFixture.h"
#include "LoopbackHttpServer.h"
#include "MissingService.h"
#include "QtTestPrinters.h"
#include "ReadLibraryStore.h"
#include "ReadStudioViewModel.h"
#include "StudioServices.h"
#include "TavrelAppDelegate.h"
#include "TavrelAppProcess.h"
#include "VirtualDisplay.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int generousExitMs = 10000; // it took the requests' 20 s timeout, or crashed

struct Session {
    VirtualDisplay display;
    PrivateSessionBus bus;
    std::optional<TavrelAppProcess> app;

    // Xvfb and a bus, or a reason to skip.
    std::optional<QString> start()
    {
        if (const auto missing = startDisplayAndBus(display, bus))
            return QString::fromStdString(*missing);
        app.emplace(bus, display.display());
        return std::nullopt;
    }

    bool launch(const QStringList& arguments = {})
    {
        return app->start(arguments) && TavrelAppProcess::waitFor([&] {
            return app->call(QStringLiteral("IsLoaded")).toBool() && app->call(QStringLiteral("IsWindowVisible")).toBool();
        });
    }

    // Sends SIGTERM and waits; the exit status when the program ended normally, and how
    // long it took.
    std::pair<std::optional<int>, qint64> quitBySignal()
    {
        QElapsedTimer clock;
        clock.start();
        const auto status = app->terminate(60000);
        return { status, clock.elapsed() };
    }

    std::optional<int> waitForExit()
    {
        QProcess& process = app->process();
        if (!TavrelAppProcess::waitFor([&] { return process.state() == QProcess::NotRunning; }, 60000))
            return std::nullopt;
        if (process.exitStatus() != QProcess::NormalExit)
            return std::nullopt;
        return process.exitCode();
    }

    bool xdotool(const QStringList& arguments) { return display.runClient(QStringLiteral("xdotool"), arguments); }

    QString output() { return QString::fromUtf8(app->process().readAll()); }

    QString booksDirectory() const { return app->home() + QStringLiteral("/data/Korvahn/Tavrel/Books"); }
};

QStringList importMarks(const QString& booksDirectory)
{
    return QDir(booksDirectory).entryList({ QStringLiteral(".importing-*") }, QDir::Files | QDir::Hidden);
}

QStringList bookFolders(const QString& booksDirectory)
{
    return QDir(booksDirectory).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
}

} // namespace

// The import worker is cancelled and waited for: once the resources are released, its
// unfinished book is gone (working folder and mark), not taken away later by a worker that
// runs on into the program's exit. What was dropped, the book and an article still being
// archived, is in what the quit could not save.
TEST(TavrelAppQuit, ReleasingTheResourcesEndsABookImportUnderWay)
{
    QTemporaryDir dir;
    ReadLibraryStore store(dir.path());
    ReadAppSettings settings;
    settings.refreshIntervalMinutes = 0;
    store.saveSettings(settings);
    store.markBootstrapped();
    const QString books = store.booksDirectory();
    const QString book = dir.filePath(QStringLiteral("long-harbour.epub"));
    ASSERT_TRUE(writeLongBook(book, 4000));

    FakeStudio fakes;
    StudioServices services = fakes.services();
    services.books = makeStudioBookImportPort(books);
    auto delegate = std::make_unique<TavrelAppDelegate>(dir.path(), std::move(services));
    delegate->onQuit = [] { };
    ASSERT_TRUE(TavrelAppProcess::waitFor([&] { return delegate->viewModel().isLoaded(); }, 60000));
    delegate->viewModel().importBookFiles({ book });
    delegate->viewModel().saveWebURL(QStringLiteral("https://news.example/tide-tables"), false);
    ASSERT_TRUE(TavrelAppProcess::waitFor([&] { return !importMarks(books).isEmpty(); }, 60000));
    // Past the unpacking (the first 30 %): the book's package, and so its title, is read.
    ASSERT_TRUE(TavrelAppProcess::waitFor([&] { return delegate->viewModel().bookImportProgress() > 0.31; }, 60000));
    ASSERT_TRUE(delegate->viewModel().isImportingBook()) << "the book was imported before the test could quit";

    delegate->releaseResources();
    EXPECT_TRUE(importMarks(books).isEmpty()) << importMarks(books).join(u',').toStdString();
    EXPECT_TRUE(bookFolders(books).isEmpty()) << bookFolders(books).join(u',').toStdString();
    EXPECT_EQ(delegate->unsavedAtQuit(),
              QStringList({ QStringLiteral("The article being saved from https://news.example/tide-tables was not saved: Tavrel quit "
                                           "before it was archived. Save it again."),
                            QStringLiteral("The book \"The Long Harbour\" was not imported: Tavrel quit during its import. Import it "
                                           "again.") }));
}

// A menu once shown has a native window of its own; it has to go before the application
// object does, whichever way the program is asked to quit.
TEST(TavrelQuitXvfb, QuitsCleanlyAfterAMenuWasOpen)
{
    enum class Quit { signal, fileQuit };
    for (const Quit how : { Quit::signal, Quit::fileQuit }) {
        SCOPED_TRACE(how == Quit::signal ? "SIGTERM" : "File > Quit");
        Session session;
        if (const auto missing = session.start())
            SKIP_MISSING_SERVICE() << missing->toStdString();
        if (!session.xdotool({ QStringLiteral("getmouselocation") }))
            SKIP_MISSING_SERVICE() << "needs xdotool (xdotool): " << session.display.lastError().toStdString();
        ASSERT_TRUE(session.launch()) << session.output().toStdString();

        // File, the first title of the menu bar, opened with the pointer as a person would.
        const QStringList position = session.app->call(QStringLiteral("MenuBarTitlePosition"), { 0 }).toString().split(u' ');
        ASSERT_EQ(position.size(), 2);
        ASSERT_TRUE(session.xdotool({ QStringLiteral("mousemove"), position[0], position[1], QStringLiteral("click"),
                                      QStringLiteral("1") }))
            << session.display.lastError().toStdString();
        ASSERT_TRUE(TavrelAppProcess::waitFor(
            [&] { return !session.app->call(QStringLiteral("ShownMenus")).toStringList().isEmpty(); }));

        if (how == Quit::signal) {
            ASSERT_TRUE(session.xdotool({ QStringLiteral("key"), QStringLiteral("Escape") }));
            ASSERT_TRUE(TavrelAppProcess::waitFor(
                [&] { return session.app->call(QStringLiteral("ShownMenus")).toStringList().isEmpty(); }));
            const auto [status, elapsed] = session.quitBySignal();
            EXPECT_EQ(status, std::optional<int>(0)) << session.output().toStdString();
        } else {
            // Quit is the last entry of File: Up from the title wraps round to it.
            ASSERT_TRUE(session.xdotool({ QStringLiteral("key"), QStringLiteral("Up"), QStringLiteral("Return") }));
            EXPECT_EQ(session.waitForExit(), std::optional<int>(0)) << session.output().toStdString();
        }
    }
}

// A sync waiting on a server that does not answer is cancelled: the program ends at once,
// not when the request times out, and the feeds it was fetching stay subscribed.
TEST(TavrelQuitXvfb, QuittingDuringASyncEndsPromptly)
{
    Session session;
    if (const auto missing = session.start())
        SKIP_MISSING_SERVICE() << missing->toStdString();

    LoopbackHttpServer server;
    const QByteArray feed = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Slow Harbour</title>"
                            "<link>http://127.0.0.1/</link><description>d</description><item><title>First Tide</title>"
                            "<link>http://127.0.0.1/1</link><guid>slow-1</guid></item></channel></rss>";
    server.route("/slow.xml", LoopbackResponse::text(feed, "application/rss+xml"));
    QByteArray output;
    ASSERT_EQ(session.app->run(QStringLiteral(TAVREL_CLI_PATH),
                               { QStringLiteral("subscribe"), server.url("/slow.xml").toString() }, 60000, &output),
              std::optional<int>(0))
        << output.constData();

    // From now on the server holds every answer; an OPML file naming a second feed starts a
    // sync of all feeds once it is imported.
    server.route("/slow.xml", LoopbackResponse::text(feed, "application/rss+xml").held());
    server.route("/held.xml", LoopbackResponse::text(feed, "application/rss+xml").held());
    QTemporaryDir files;
    const QString opml = files.filePath(QStringLiteral("more.opml"));
    {
        QFile file(opml);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("<?xml version=\"1.0\"?><opml version=\"2.0\"><head><title>t</title></head><body><outline text=\"Held\" "
                   "type=\"rss\" xmlUrl=\""
                   + server.url("/held.xml").toString().toUtf8() + "\"/></body></opml>");
    }
    ASSERT_TRUE(session.launch({ opml })) << session.output().toStdString();
    ASSERT_TRUE(server.waitForInFlight(2, std::chrono::seconds(60)));
    EXPECT_TRUE(session.app->call(QStringLiteral("IsSyncingFeeds")).toBool());

    const auto [status, elapsed] = session.quitBySignal();
    std::cout << "[ measured ] quit during a sync took " << elapsed << " ms" << std::endl;
    EXPECT_EQ(status, std::optional<int>(0)) << session.output().toStdString();
    EXPECT_LT(elapsed, generousExitMs);

    // What was stored stays stored, and the subscription the OPML file added was written
    // before the end.
    QFile feeds(session.app->home() + QStringLiteral("/data/Korvahn/Tavrel/feeds.json"));
    ASSERT_TRUE(feeds.open(QIODevice::ReadOnly));
    const QByteArray stored = feeds.readAll();
    EXPECT_TRUE(stored.contains("/slow.xml")) << stored.constData();
    EXPECT_TRUE(stored.contains("/held.xml")) << stored.constData();
}

// A book import under way is cancelled and waited for: the program ends normally and soon,
// says on standard error that the book was not imported, the unfinished book stays marked,
// and the next start removes it.
TEST(TavrelQuitXvfb, QuittingDuringABookImportEndsCleanlyAndTheNextStartSweepsIt)
{
    Session session;
    if (const auto missing = session.start())
        SKIP_MISSING_SERVICE() << missing->toStdString();
    QTemporaryDir files;
    const QString book = files.filePath(QStringLiteral("long-harbour.epub"));
    ASSERT_TRUE(writeLongBook(book, 4000));

    ASSERT_TRUE(session.launch({ book })) << session.output().toStdString();
    ASSERT_TRUE(TavrelAppProcess::waitFor([&] { return !importMarks(session.booksDirectory()).isEmpty(); }, 60000));

    const auto [status, elapsed] = session.quitBySignal();
    std::cout << "[ measured ] quit during a book import took " << elapsed << " ms" << std::endl;
    const QString output = session.output();
    EXPECT_EQ(status, std::optional<int>(0)) << output.toStdString();
    EXPECT_LT(elapsed, generousExitMs);
    // The quit's report names the book, by its title once the import read it.
    const QString dropped = QStringLiteral("The book \"%1\" was not imported: Tavrel quit during its import. Import it again.");
    const QStringList lines = output.split(u'\n');
    EXPECT_TRUE(lines.contains(dropped.arg(QStringLiteral("The Long Harbour"))) || lines.contains(dropped.arg(QStringLiteral("long-harbour.epub"))))
        << output.toStdString();

    // Cut short: still marked as being imported (or already taken away by the import itself),
    // never a book of the library.
    ASSERT_TRUE(session.launch()) << session.output().toStdString();
    EXPECT_TRUE(TavrelAppProcess::waitFor([&] {
        return importMarks(session.booksDirectory()).isEmpty() && bookFolders(session.booksDirectory()).isEmpty();
    }, 60000)) << bookFolders(session.booksDirectory()).join(u',').toStdString();
    const QStringList titles = session.app->call(QStringLiteral("ItemTitles")).toStringList();
    EXPECT_FALSE(titles.contains(QStringLiteral("The Long Harbour")));
    EXPECT_EQ(session.quitBySignal().first, std::optional<int>(0));
}

// One import of several books cut by the quit: the books already imported whole are not
// named (the next start lists them), the book being imported and those after it are, and
// only those stay out of the library. Importing again what the report names makes no
// duplicate.
TEST(TavrelQuitXvfb, QuittingDuringAnImportOfSeveralBooksNamesOnlyThoseNotImported)
{
    Session session;
    if (const auto missing = session.start())
        SKIP_MISSING_SERVICE() << missing->toStdString();
    QTemporaryDir files;
    const QString small = files.filePath(QStringLiteral("small-book.epub"));
    const QString pictures = files.filePath(QStringLiteral("pictures-one.epub"));
    const QString longBook = files.filePath(QStringLiteral("long-harbour.epub"));
    const QString after = files.filePath(QStringLiteral("after-harbour.epub"));
    ASSERT_TRUE(writeLongBook(small, 1, "Small Book"));
    ASSERT_TRUE(writeLongBook(pictures, 1, "Pictures One"));
    ASSERT_TRUE(writeLongBook(longBook, 4000));
    ASSERT_TRUE(writeLongBook(after, 1, "After Harbour"));

    ASSERT_TRUE(session.launch({ small, pictures, longBook, after })) << session.output().toStdString();
    // The two small books are in place, the long one is being imported.
    ASSERT_TRUE(TavrelAppProcess::waitFor([&] { return bookFolders(session.booksDirectory()).size() >= 2; }, 60000))
        << session.output().toStdString();
    ASSERT_TRUE(session.app->call(QStringLiteral("IsImportingBook")).toBool()) << "the import ended before the test could quit";

    const auto [status, elapsed] = session.quitBySignal();
    const QString output = session.output();
    EXPECT_EQ(status, std::optional<int>(0)) << output.toStdString();
    const QString dropped = QStringLiteral("The book \"%1\" was not imported: Tavrel quit during its import. Import it again.");
    const QStringList lines = output.split(u'\n');
    EXPECT_FALSE(output.contains(dropped.arg(QStringLiteral("Small Book")))) << output.toStdString();
    EXPECT_FALSE(output.contains(dropped.arg(QStringLiteral("Pictures One")))) << output.toStdString();
    EXPECT_TRUE(lines.contains(dropped.arg(QStringLiteral("The Long Harbour"))) || lines.contains(dropped.arg(QStringLiteral("long-harbour.epub"))))
        << output.toStdString();
    EXPECT_TRUE(lines.contains(dropped.arg(QStringLiteral("after-harbour.epub")))) << output.toStdString();

    // The next start lists the books imported whole, and only those.
    ASSERT_TRUE(session.launch()) << session.output().toStdString();
    EXPECT_TRUE(TavrelAppProcess::waitFor([&] {
        const QStringList titles = session.app->call(QStringLiteral("ItemTitles")).toStringList();
        return titles.contains(QStringLiteral("Small Book")) && titles.contains(QStringLiteral("Pictures One"))
            && importMarks(session.booksDirectory()).isEmpty();
    }, 60000)) << session.app->call(QStringLiteral("ItemTitles")).toStringList().join(u',').toStdString();
    const QStringList titles = session.app->call(QStringLiteral("ItemTitles")).toStringList();
    EXPECT_FALSE(titles.contains(QStringLiteral("The Long Harbour")));
    EXPECT_FALSE(titles.contains(QStringLiteral("After Harbour")));
    EXPECT_EQ(bookFolders(session.booksDirectory()).size(), 2) << bookFolders(session.booksDirectory()).join(u',').toStdString();
    EXPECT_EQ(session.quitBySignal().first, std::optional<int>(0));
}

// The settings file is read before any window, and written under its lock file at the
// quit: a FIFO in its place would hold the start for good, and a lock file of 64 MB the quit
// (QSettings reads it whole at every try and waits until it looks 30 s old). Both are set
// aside: the window opens, and the quit ends promptly with the frame written to fresh
// settings.
TEST(TavrelQuitXvfb, SettingsFilesThatWouldHoldTheStartOrTheQuitAreSetAside)
{
    Session session;
    if (const auto missing = session.start())
        SKIP_MISSING_SERVICE() << missing->toStdString();
    const QString settingsFolder = session.app->home() + QStringLiteral("/config/Korvahn");
    const QString settings = settingsFolder + QStringLiteral("/Tavrel.conf");
    ASSERT_TRUE(QDir().mkpath(settingsFolder));
    ASSERT_EQ(::mkfifo(QFile::encodeName(settings).constData(), 0600), 0);

    const bool launched = session.launch();
    if (!launched)
        ::close(::open(QFile::encodeName(settings).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)); // lets it go
    ASSERT_TRUE(launched) << "the start waited on the settings FIFO: " << session.output().toStdString();
    {
        QFile lock(settings + QStringLiteral(".lock"));
        ASSERT_TRUE(lock.open(QIODevice::WriteOnly) && lock.resize(qint64(64) << 20));
    }

    const auto [status, elapsed] = session.quitBySignal();
    std::cout << "[ measured ] quit over a 64 MB settings lock file took " << elapsed << " ms" << std::endl;
    EXPECT_EQ(status, std::optional<int>(0)) << session.output().toStdString();
    EXPECT_LT(elapsed, generousExitMs);

    const QStringList copies = QDir(settingsFolder).entryList({ QStringLiteral("Tavrel.conf*.corrupt-*") },
                                                             QDir::AllEntries | QDir::System | QDir::Hidden);
    EXPECT_EQ(copies.size(), 2) << copies.join(u' ').toStdString();
    QFile written(settings);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_TRUE(written.readAll().contains("com.korvahn.tavrel.studioWindow")) << "the frame was written at the quit";
}
