// The delegate launching over a library folder that is still loading: the window opens with
// the settings, lists the stream before the bodies arrive, the reader waits for them, and
// links arriving meanwhile are handled once the library is there.
#include "DatedLibraryItems.h"
#include "FakeStudioServices.h"
#include "PlimSingleInstance.h"
#include "ReadLibraryStore.h"
#include "ReadStudioViewModel.h"
#include "ReadStudioWindowController.h"
#include "ReaderPaneView.h"
#include "TavrelAppDelegate.h"
#include "UITestHelpers.h"

#include <QDBusConnection>
#include <QLabel>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct Launching {
    QTemporaryDir dir;
    FakeStudio fakes;
    std::unique_ptr<TavrelAppDelegate> delegate;
    QList<ReadingItem> items { datedLibraryItem(QStringLiteral("newest"), 1), datedLibraryItem(QStringLiteral("older"), 5) };

    Launching()
    {
        ReadLibraryStore store(dir.path());
        ReadAppSettings settings;
        settings.refreshIntervalMinutes = 0;
        settings.typography.fontSize = 22;
        store.saveSettings(settings);
        store.saveItems(items);
        store.markBootstrapped();
        delegate = std::make_unique<TavrelAppDelegate>(dir.path(), fakes.services());
        delegate->onQuit = [] { };
    }
    ~Launching() { delegate->releaseResources(); }
    ReadStudioViewModel& viewModel() { return delegate->viewModel(); }
    ReadStudioWindow* window() { return delegate->studioWindowController()->window(); }
    bool windowShown() { return window() && window()->isVisible(); }
    ReaderPaneView* pane() { return window() ? window()->findChild<ReaderPaneView*>() : nullptr; }
    // Calls `action` once, when the stream is listed and the bodies are still loading.
    void onListing(std::function<void()> action)
    {
        auto done = std::make_shared<bool>(false);
        QObject::connect(&viewModel(), &ReadStudioViewModel::itemsChanged, &viewModel(), [this, done, action] {
            if (*done || viewModel().isLoaded() || viewModel().items().isEmpty())
                return;
            *done = true;
            action();
        });
    }
};

} // namespace

TEST(TavrelAppStartUp, TheWindowOpensWithTheSettingsAndTheReaderWaitsForTheBodies)
{
    Launching app;
    app.delegate->applicationDidFinishLaunching();
    bool shownWithSettings = false;
    int fontSizeWhenShown = 0;
    qsizetype itemsWhenShown = -1;
    // The empty stream says it is loading, and offers no way to fill it meanwhile.
    QString streamTitleWhenShown;
    bool streamOffersSyncWhenShown = true;
    // Nor does the sidebar say there are no feeds before it knows.
    const auto sidebarSaysNoFeeds = [&] {
        auto* text = app.window()->findChild<QWidget*>(QStringLiteral("sidebarEmptyText"));
        return text && text->isVisibleTo(app.window());
    };
    bool sidebarSaidNoFeedsWhenShown = true;
    QObject::connect(&app.viewModel(), &ReadStudioViewModel::hasSettingsChanged, &app.viewModel(), [&] {
        shownWithSettings = app.windowShown() && !app.viewModel().isLoaded();
        fontSizeWhenShown = int(app.viewModel().settings().typography.fontSize);
        itemsWhenShown = app.viewModel().items().size();
        if (auto* title = app.window()->findChild<QLabel*>(QStringLiteral("emptyStreamPlaceholderTitle")))
            streamTitleWhenShown = title->text();
        if (auto* sync = app.window()->findChild<QWidget*>(QStringLiteral("placeholderSyncButton")))
            streamOffersSyncWhenShown = sync->isVisibleTo(app.window());
        sidebarSaidNoFeedsWhenShown = sidebarSaysNoFeeds();
    });
    std::optional<ReaderPaneView::Face> faceWhileLoading;
    bool windowShownWhileListing = false;
    app.onListing([&] {
        windowShownWhileListing = app.windowShown();
        faceWhileLoading = app.pane() ? std::optional(app.pane()->face()) : std::nullopt;
    });
    ASSERT_TRUE(UITestHelpers::waitFor([&] { return app.viewModel().isLoaded(); }));
    EXPECT_TRUE(shownWithSettings);
    EXPECT_EQ(fontSizeWhenShown, 22);
    EXPECT_EQ(itemsWhenShown, 0);
    EXPECT_EQ(streamTitleWhenShown, QStringLiteral("Loading the library…"));
    EXPECT_FALSE(streamOffersSyncWhenShown);
    EXPECT_FALSE(sidebarSaidNoFeedsWhenShown);
    EXPECT_TRUE(windowShownWhileListing);
    EXPECT_EQ(faceWhileLoading, std::optional(ReaderPaneView::Face::loading));
    // With the library the reader shows the stream's first item, body and all.
    ASSERT_NE(app.pane(), nullptr);
    EXPECT_EQ(app.pane()->face(), ReaderPaneView::Face::reader);
    ASSERT_TRUE(app.viewModel().selectedItem());
    EXPECT_EQ(app.viewModel().selectedItem()->id, app.items[0].id);
    EXPECT_FALSE(app.viewModel().selectedItem()->blocks.isEmpty());
    // This library has no feeds: once it is loaded the sidebar says so.
    EXPECT_TRUE(sidebarSaysNoFeeds());
}

TEST(TavrelAppStartUp, LinksArrivingWhileTheLibraryLoadsAreHandledOnceItIsThere)
{
    const QUrl link(QStringLiteral("tavrel://subscribe?url=https%3A%2F%2Fexample.org%2Ffeed.xml"));
    enum class Arrival { beforeLaunch, fromAnotherLaunchWhileListing };
    for (const Arrival arrival : { Arrival::beforeLaunch, Arrival::fromAnotherLaunchWhileListing }) {
        SCOPED_TRACE(int(arrival));
        Launching app;
        // A later launch hands its link over through the single-instance service (no bus here).
        PlimSingleInstance instance(QStringLiteral("com.korvahn.tavrel.startup-test"),
                                    QDBusConnection(QStringLiteral("tavrel-startup-test-no-bus")));
        app.delegate->attachSingleInstance(instance);
        if (arrival == Arrival::beforeLaunch)
            emit instance.openRequested({ link }, {});
        bool waitingWhileListing = false;
        app.onListing([&] {
            if (arrival == Arrival::fromAnotherLaunchWhileListing)
                emit instance.openRequested({ link }, {});
            waitingWhileListing = !app.viewModel().pendingConfirmation().has_value();
        });
        app.delegate->applicationDidFinishLaunching();
        ASSERT_TRUE(UITestHelpers::waitFor([&] { return app.viewModel().isLoaded(); }));
        EXPECT_TRUE(waitingWhileListing);
        EXPECT_TRUE(app.viewModel().showAddFeedSheet());
        ASSERT_TRUE(app.viewModel().pendingConfirmation());
        EXPECT_EQ(app.viewModel().pendingConfirmation()->url, QStringLiteral("https://example.org/feed.xml"));
        EXPECT_TRUE(app.windowShown());
        EXPECT_TRUE(app.fakes.feedSync->subscribeCalls.isEmpty());
    }
}
