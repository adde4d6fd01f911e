// The studio window with the real services against a loopback feed server: a feed added
// through the sheet appears in the sidebar with its unread articles; a failing address
// keeps the sheet open with the error in the toast; an OPML import's skipped rows stay in
// sight beside the message of the sync it starts.
#include "AddFeedSheetView.h"
#include "FakeStudioServices.h"
#include "LoopbackHttpServer.h"
#include "LumiformTheme.h"
#include "MainReadStudioView.h"
#include "OPMLCodec.h"
#include "PlimAppLogger.h"
#include "PlimGlassComponents.h"
#include "ReadSidebarRow.h"
#include "ReadSidebarView.h"
#include "StudioServices.h"
#include "StudioSheetHost.h"
#include "UITestHelpers.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace {

QByteArray rss(const QString& title, int count)
{
    QByteArray body = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>" + title.toUtf8()
        + "</title><link>https://site.example/</link>";
    for (int i = 0; i < count; ++i)
        body += "<item><title>Entry " + QByteArray::number(i) + "</title><guid>" + title.toUtf8() + "-"
            + QByteArray::number(i) + "</guid><description>Some words about entry " + QByteArray::number(i)
            + ".</description></item>";
    return body + "</channel></rss>";
}

// The real network, book and AI services; fakes for the speaker, the tile, the suite bus and
// the login item, so that nothing reaches the desktop.
StudioServices realServices(const ReadLibraryStore& seed)
{
    StudioServices services = makeStudioServices(seed.booksDirectory());
    services.speech = std::make_unique<FakeSpeech>();
    services.liveTile = std::make_unique<FakeLiveTile>();
    services.suiteBus.reset();
    services.loginItem = std::make_unique<FakeLoginItem>();
    services.durations.saveCoalesce = std::chrono::milliseconds(0);
    return services;
}

// A library set up in `folder` (no refresh of its own, no starter feeds) and the real
// services over it.
StudioServices freshLibrary(const QString& folder)
{
    ReadLibraryStore seed(folder);
    ReadAppSettings settings;
    settings.refreshIntervalMinutes = 0;
    settings.starterFeedsEnabled = false;
    seed.saveSettings(settings);
    seed.markBootstrapped();
    return realServices(seed);
}

// The real AI port, recording each request's token and counting the answers it delivers.
class RecordingAI final : public StudioAIPort {
public:
    explicit RecordingAI(std::unique_ptr<StudioAIPort> real) : m_real(std::move(real)) { }
    void run(const Request& request, QObject* context, std::function<void(Result)> done) override
    {
        tokens << request.cancellation;
        m_real->run(request, context, [this, done = std::move(done)](Result result) {
            ++delivered;
            done(std::move(result));
        });
    }
    QList<PlimCancellationToken> tokens;
    int delivered = 0;

private:
    std::unique_ptr<StudioAIPort> m_real;
};

// True when a task on Qt's global pool runs to its end: it does unless the pool is full.
bool globalPoolRuns()
{
    QFuture<int> task = QtConcurrent::run([] { return 7; });
    return UITestHelpers::waitFor([&] { return task.isFinished(); }) && task.result() == 7;
}

} // namespace

// AI endpoints that never finish answering must not take the threads that Qt's own work in
// the window shares, and a request whose answer is no longer wanted (another item selected,
// the application quitting) is stopped.
TEST(StudioWindowLoopback, EightSlowAIRequestsLeaveTheWindowResponsive)
{
    LoopbackHttpServer server;
    server.setDefaultHandler([](const LoopbackRequest&) {
        return LoopbackResponse::json(R"({"message":{"content":"late"}})").held();
    });
    // As many global threads as there are requests (the pool's size on an 8-core machine).
    QThreadPool* global = QThreadPool::globalInstance();
    const int globalThreads = global->maxThreadCount();
    global->setMaxThreadCount(8);
    const auto restoreGlobal = qScopeGuard([&] { global->setMaxThreadCount(globalThreads); });

    QTemporaryDir dir;
    ReadLibraryStore seed(dir.path());
    ReadAppSettings settings;
    settings.refreshIntervalMinutes = 0;
    settings.starterFeedsEnabled = false;
    settings.aiConfig = PlimAIConfig(PlimAIProvider::ollamaLocal, server.url("/api/chat").toString(), QStringLiteral("m"));
    seed.saveSettings(settings);
    QList<ReadingItem> items;
    for (int i = 0; i < 8; ++i) {
        ReadingItem item;
        item.id = QUuid::createUuid();
        item.kind = ReadingSourceKind::webArticle;
        item.title = QStringLiteral("Page %1").arg(i);
        item.publishedAt = item.savedAt = QDateTime::currentDateTimeUtc().addSecs(-i);
        item.blocks = { ReadingContentBlock::paragraph(QUuid::createUuid(), QStringLiteral("Words of page %1.").arg(i)) };
        items << item;
    }
    seed.saveItems(items);
    seed.markBootstrapped();

    // Eight requests at once through the application's own AI port, none of them wanted
    // away: they hold eight threads, yet Qt's pool stays free and the window paints.
    StudioServices spare = makeStudioServices(seed.booksDirectory());
    QObject context;
    QList<PlimCancellationToken> running;
    int answered = 0;
    for (int i = 0; i < 8; ++i) {
        const StudioAIPort::Request request { ReadAIPromptMode::fiveBullets, {}, items[i].title,
                                              items[i].activePlainText(), PlimLanguage(PlimLanguage::en),
                                              settings.aiConfig, PlimCancellationToken() };
        running << request.cancellation;
        spare.ai->run(request, &context, [&answered](const StudioAIPort::Result&) { ++answered; });
    }
    ASSERT_TRUE(server.waitForInFlight(8));

    StudioServices services = realServices(seed);
    auto* recording = new RecordingAI(std::move(services.ai));
    services.ai.reset(recording);
    ReadStudioViewModel vm(std::make_unique<ReadLibraryStore>(dir.path()), std::make_unique<ReadingAnnotationStore>(dir.path()),
                           std::move(services));
    vm.start();
    ASSERT_TRUE(UITestHelpers::waitFor([&] { return vm.isLoaded(); }));
    MainReadStudioView window(vm, PlimProductPalettes::accentColor(PlimProductPalette::deepAmber));
    window.resize(1280, 800);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_TRUE(globalPoolRuns()) << "the slow requests took Qt's global threads";
    EXPECT_FALSE(window.grab().isNull());

    // One request per selection change: each change stops the request before it, which
    // then ends at once although its server never answers.
    vm.setSidebarSelection(ReadSidebarSelection::smart(SmartViewKind::allItems));
    for (const ReadingItem& item : items) {
        vm.selectItem(item.id);
        vm.runAIFiveBullets();
    }
    ASSERT_EQ(recording->tokens.size(), 8);
    for (int i = 0; i < 7; ++i)
        EXPECT_TRUE(recording->tokens[i].isCancelled()) << i;
    EXPECT_FALSE(recording->tokens[7].isCancelled());
    ASSERT_TRUE(UITestHelpers::waitFor([&] { return recording->delivered == 7; }));
    EXPECT_TRUE(vm.aiIsLoading());
    EXPECT_TRUE(globalPoolRuns());

    // Quitting stops the last one too; the spare requests end when their tokens are raised.
    vm.prepareForTermination();
    EXPECT_TRUE(recording->tokens[7].isCancelled());
    ASSERT_TRUE(UITestHelpers::waitFor([&] { return recording->delivered == 8; }));
    for (const PlimCancellationToken& token : running)
        token.cancel();
    ASSERT_TRUE(UITestHelpers::waitFor([&] { return answered == 8; }));
    server.releaseHeld();
}

TEST(StudioWindowLoopback, FeedAddedThroughTheSheetAppearsWithItsItems)
{
    LoopbackHttpServer server;
    server.route("/harbour.xml", LoopbackResponse::text(rss("Harbour Log", 3), "application/rss+xml"));
    server.route("/down.xml", LoopbackResponse::status(503, "down"));
    QTemporaryDir dir;
    ReadStudioViewModel vm(std::make_unique<ReadLibraryStore>(dir.path()), std::make_unique<ReadingAnnotationStore>(dir.path()),
                           freshLibrary(dir.path()));
    vm.start();
    ASSERT_TRUE(UITestHelpers::waitFor([&] { return vm.isLoaded(); }));

    MainReadStudioView window(vm, PlimProductPalettes::accentColor(PlimProductPalette::deepAmber));
    window.resize(1280, 800);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    QTest::mouseClick(window.findChild<QAbstractButton*>("addFeedSymbolButton"), Qt::LeftButton);
    auto* sheet = qobject_cast<AddFeedSheetView*>(window.sheetHost()->topSheet());
    ASSERT_TRUE(sheet);

    // An address that fails: the sheet stays with the error shown.
    QTest::keyClicks(sheet->urlField(), server.url("/down.xml").toString());
    QTest::mouseClick(sheet->subscribeButton(), Qt::LeftButton);
    ASSERT_TRUE(UITestHelpers::waitFor([&] { return !vm.isSyncingFeeds(); }));
    EXPECT_TRUE(vm.showAddFeedSheet());
    EXPECT_TRUE(vm.toastIsError());
    EXPECT_TRUE(vm.feeds().isEmpty());

    sheet->urlField()->clear();
    QTest::keyClicks(sheet->urlField(), server.url("/harbour.xml").toString());
    sheet->folderField()->clear();
    QTest::keyClicks(sheet->folderField(), QStringLiteral("Sea"));
    QTest::keyClick(sheet->folderField(), Qt::Key_Return);
    ASSERT_TRUE(UITestHelpers::waitFor([&] { return !vm.showAddFeedSheet(); }));
    ASSERT_EQ(vm.feeds().size(), 1);
    const FeedSubscription feed = vm.feeds().first();
    EXPECT_EQ(feed.folder, QStringLiteral("Sea"));
    EXPECT_EQ(vm.sidebarSelection(), ReadSidebarSelection::feed(feed.id));
    EXPECT_EQ(vm.filteredItems().size(), 3);

    ReadSidebarView* sidebar = window.sidebar();
    EXPECT_EQ(sidebar->shownFolders(), QStringList { QStringLiteral("Sea") });
    const auto row = sidebar->feedRow(feed.id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->title(), QStringLiteral("Harbour Log"));
    EXPECT_EQ(row->badgeText(), QStringLiteral("3"));
    EXPECT_TRUE(row->isSelectedRow());
    EXPECT_EQ(sidebar->smartRow(SmartViewKind::inboxUnread)->badgeText(), QStringLiteral("3"));
    EXPECT_TRUE(window.findChild<QWidget*>("studioContent")->isEnabled());

    bool flushed = false;
    vm.flushPendingWrites([&] { flushed = true; });
    ASSERT_TRUE(UITestHelpers::waitFor([&] { return flushed; }));
}

// An OPML import tells how many of its rows it skipped and why; the feeds it adds answer at
// once, and the message of the sync the import starts follows its own within a moment. The
// skipped rows are still in sight in the window's toast when the sync's message shows, with
// the count the log gives.
TEST(StudioWindowLoopback, AnImportsSkippedRowsStayInSightBesideItsSyncsMessage)
{
    LoopbackHttpServer server;
    server.route("/harbour.xml", LoopbackResponse::text(rss("Harbour Log", 3), "application/rss+xml"));
    server.route("/tide.xml", LoopbackResponse::text(rss("Tide Table", 2), "application/rss+xml"));
    struct Case {
        PlimLanguage language;
        QString synced;
        QString imported;
    };
    const Case cases[] = {
        { PlimLanguage::en, QStringLiteral("Synced 2 feeds \u00B7 5 new articles"),
          QStringLiteral("Imported 2 feeds from OPML (2 skipped: 1 not a web address, 1 address longer than 32,767 "
                         "characters)") },
        { PlimLanguage::tr, QStringLiteral("2 besleme g\u00FCncellendi \u00B7 5 yeni makale"),
          QStringLiteral("OPML'den 2 besleme i\u00E7e aktar\u0131ld\u0131 (2 atland\u0131: 1 web adresi de\u011Fil, 1 adres "
                         "32.767 karakterden uzun)") },
    };
    const QString overlong = server.url("/harbour.xml").toString() + QStringLiteral("?q=") + QString(40000, u'a');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language.rawValue().toStdString());
        QTemporaryDir dir;
        StudioServices services = freshLibrary(dir.path());
        // A toast's own time is long enough for the whole import and sync on any machine: what
        // is checked is what the sync's message does to the import's, not how fast they come.
        services.durations.toast = std::chrono::minutes(10);
        ReadStudioViewModel vm(std::make_unique<ReadLibraryStore>(dir.path()),
                               std::make_unique<ReadingAnnotationStore>(dir.path()), std::move(services));
        vm.start();
        ASSERT_TRUE(UITestHelpers::waitFor([&] { return vm.isLoaded(); }));
        vm.setLanguage(c.language);
        MainReadStudioView window(vm, PlimProductPalettes::accentColor(PlimProductPalette::deepAmber));
        window.resize(1280, 800);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        auto* toast = window.findChild<PlimToastBanner*>(QStringLiteral("studioToast"));
        ASSERT_TRUE(toast);

        const QString path = dir.filePath(QStringLiteral("subscriptions.opml"));
        QString opml = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><opml version=\"2.0\"><body>");
        for (const QString& address : { server.url("/harbour.xml").toString(), overlong,
                                        QStringLiteral("ftp://files.example/feed.xml"), server.url("/tide.xml").toString() })
            opml += QStringLiteral("<outline text=\"f\" xmlUrl=\"%1\"/>").arg(OPMLCodec::escapeXML(address));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write((opml + QStringLiteral("</body></opml>")).toUtf8());
        file.close();
        const QString logFile = vm.logger().currentLogFile();
        const qint64 logBefore = QFileInfo(logFile).size();

        vm.importOPML(path);
        ASSERT_TRUE(UITestHelpers::waitFor([&] { return toast->isVisible() && toast->message().contains(c.synced); }))
            << toast->message().toStdString();
        EXPECT_TRUE(toast->message().contains(c.imported)) << toast->message().toStdString();
        EXPECT_TRUE(window.rect().contains(toast->geometry()));
        EXPECT_EQ(vm.feeds().size(), 2);

        // The log counts the same rows skipped.
        QFile log(logFile);
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        ASSERT_TRUE(log.seek(logBefore));
        QStringList summaries;
        for (const QByteArray& line : log.readAll().split('\n'))
            if (const std::optional<PlimLogEntry> entry = PlimLogEntry::decodeLine(line))
                if (entry->message.startsWith(QStringLiteral("Imported OPML")))
                    summaries << entry->message;
        EXPECT_EQ(summaries, QStringList { QStringLiteral("Imported OPML 'subscriptions.opml': 2 new feeds, 2 skipped") });

        bool flushed = false;
        vm.flushPendingWrites([&] { flushed = true; });
        ASSERT_TRUE(UITestHelpers::waitFor([&] { return flushed; }));
    }
}
