// The studio window with the real services against a loopback feed server: a feed added
// through the sheet appears in the sidebar with its unread articles; a failing address
// keeps the sheet open with the error in the toast.
#include "AddFeedSheetView.h"
#include "FakeStudioServices.h"
#include "LoopbackHttpServer.h"
#include "LumiformTheme.h"
#include "MainReadStudioView.h"
#include "ReadSidebarRow.h"
#include "ReadSidebarView.h"
#include "StudioServices.h"
#include "StudioSheetHost.h"
#include "UITestHelpers.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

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

} // namespace

TEST(StudioWindowLoopback, FeedAddedThroughTheSheetAppearsWithItsItems)
{
    LoopbackHttpServer server;
    server.route("/harbour.xml", LoopbackResponse::text(rss("Harbour Log", 3), "application/rss+xml"));
    server.route("/down.xml", LoopbackResponse::status(503, "down"));
    QTemporaryDir dir;
    ReadLibraryStore seed(dir.path());
    ReadAppSettings settings;
    settings.refreshIntervalMinutes = 0;
    settings.starterFeedsEnabled = false;
    seed.saveSettings(settings);
    seed.markBootstrapped();
    StudioServices services = makeStudioServices(seed.booksDirectory());
    services.speech = std::make_unique<FakeSpeech>();
    services.liveTile = std::make_unique<FakeLiveTile>();
    services.suiteBus.reset();
    services.loginItem = std::make_unique<FakeLoginItem>();
    services.durations.saveCoalesce = std::chrono::milliseconds(0);
    ReadStudioViewModel vm(std::make_unique<ReadLibraryStore>(dir.path()), std::make_unique<ReadingAnnotationStore>(dir.path()),
                           std::move(services));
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
    ReadSidebarRow* row = sidebar->feedRow(feed.id);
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
