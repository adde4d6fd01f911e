// What the studio window's views ask of the view model beyond its published state: the
// outcome of a confirmed outside request, a subscription's website (web addresses only)
// and the clipboard's text for the save sheet.
#include "FakeStudioServices.h"
#include "ReadStudioViewModel.h"
#include "SuiteTestHelpers.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace {

bool waitFor(const std::function<bool()>& condition)
{
    return SuiteTestHelpers::waitUntil(condition);
}

FeedSubscription makeFeed(const QString& title, std::optional<QString> site)
{
    FeedSubscription feed;
    feed.id = QUuid::createUuid();
    feed.title = title;
    feed.feedURL = QStringLiteral("https://example.com/") + title + QStringLiteral(".xml");
    feed.siteURL = std::move(site);
    return feed;
}

class WindowSupportTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    FakeStudio fakes;
    std::unique_ptr<ReadStudioViewModel> vm;

    void start(const QList<FeedSubscription>& feeds)
    {
        ReadLibraryStore disk(dir.path());
        disk.saveFeeds(feeds);
        disk.saveItems({});
        disk.markBootstrapped();
        ReadAppSettings settings;
        settings.refreshIntervalMinutes = 0;
        disk.saveSettings(settings);
        vm = std::make_unique<ReadStudioViewModel>(std::make_unique<ReadLibraryStore>(dir.path()),
                                                   std::make_unique<ReadingAnnotationStore>(dir.path()),
                                                   fakes.services());
        vm->start();
        ASSERT_TRUE(waitFor([&] { return vm->isLoaded(); }));
    }

    void TearDown() override
    {
        if (!vm)
            return;
        bool done = false;
        vm->flushPendingWrites([&] { done = true; });
        waitFor([&] { return done; });
    }
};

} // namespace

TEST_F(WindowSupportTest, ConfirmedRequestReportsItsOutcome)
{
    start({});
    std::optional<bool> outcome;
    vm->confirmPendingRequest([&](bool ok) { outcome = ok; });
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(*outcome) << "nothing was pending";

    vm->handleURLCommand(*ReadURLCommand::parse(QUrl("tavrel://subscribe?url=https://feed.example/rss")));
    ASSERT_TRUE(vm->pendingConfirmation());
    outcome.reset();
    vm->confirmPendingRequest([&](bool ok) { outcome = ok; });
    EXPECT_FALSE(vm->pendingConfirmation());
    ASSERT_EQ(fakes.feedSync->subscribeCalls.size(), 1);
    EXPECT_EQ(fakes.feedSync->subscribeCalls[0].url, QUrl("https://feed.example/rss"));
    EXPECT_FALSE(outcome) << "reported when the fetch ends, not before";
    fakes.feedSync->subscribeCalls[0].pending.complete(std::unexpected(QStringLiteral("offline")));
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(*outcome);

    vm->handleURLCommand(*ReadURLCommand::parse(QUrl("tavrel://save?url=https://page.example/a")));
    outcome.reset();
    vm->confirmPendingRequest([&](bool ok) { outcome = ok; });
    ASSERT_EQ(fakes.articles->calls.size(), 1);
    ReadingItem page;
    page.id = QUuid::createUuid();
    page.kind = ReadingSourceKind::webArticle;
    page.title = QStringLiteral("A page");
    page.url = QStringLiteral("https://page.example/a");
    page.publishedAt = page.savedAt = QDateTime::currentDateTimeUtc();
    fakes.articles->calls[0].pending.complete(page);
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(*outcome);
}

TEST_F(WindowSupportTest, FeedWebsiteOpensOnlyWebAddresses)
{
    const QList<FeedSubscription> feeds = {
        makeFeed("web", QStringLiteral("https://site.example/")),
        makeFeed("plain", QStringLiteral("http://plain.example/blog")),
        makeFeed("file", QStringLiteral("file:///etc/passwd")),
        makeFeed("scheme", QStringLiteral("tavrel://subscribe?url=https://x.example/")),
        makeFeed("nohost", QStringLiteral("http:///path")),
        makeFeed("none", std::nullopt),
    };
    start(feeds);
    for (const FeedSubscription& feed : feeds)
        vm->openFeedWebsite(feed.id);
    vm->openFeedWebsite(QUuid::createUuid());
    EXPECT_EQ(fakes.opener->opened, (QList<QUrl> { QUrl("https://site.example/"), QUrl("http://plain.example/blog") }));

    struct Case { const char* address; bool openable; };
    for (const Case& c : { Case { "https://a.example/", true }, Case { "HTTP://A.example", true },
                           Case { "ftp://a.example/", false }, Case { "javascript:alert(1)", false },
                           Case { "https://", false }, Case { "", false }, Case { "a.example", false } })
        EXPECT_EQ(ReadStudioViewModel::isOpenableWebAddress(QString::fromUtf8(c.address)), c.openable) << c.address;
}

TEST_F(WindowSupportTest, ClipboardTextComesFromTheClipboardPort)
{
    start({});
    EXPECT_FALSE(vm->clipboardText());
    fakes.clipboard->value = QStringLiteral(" https://clip.example/ ");
    EXPECT_EQ(vm->clipboardText(), QStringLiteral(" https://clip.example/ "));
}
