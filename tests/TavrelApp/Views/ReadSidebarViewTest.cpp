// The library sidebar over the sample library: smart views and their counts, folders and
// feeds with unread counts, selection by click and keyboard, the feed context menu
// (refresh, website for web addresses only, unsubscribe, delete after a confirmation),
// empty state, both languages, the view model's order, and a library of 100,000 feeds.
#include "DrawnText.h"
#include "LumiformTheme.h"
#include "PlimTextFit.h"
#include "ReadLibraryStore.h"
#include "ReadSidebarFeedList.h"
#include "ReadSidebarRow.h"
#include "ReadSidebarView.h"
#include "StudioConfirmationDialog.h"
#include "StudioSampleLibrary.h"
#include "UITestHelpers.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollArea>
#include <QTest>

namespace {

// Drives a real sidebar widget against a StudioSampleSession, which supplies the view model, fakes
// for feed sync and URL opening, and a library folder on disk. Subscriptions arrive in two ways:
// subscribe() completes a faked fetch, or a test saves feeds through ReadLibraryStore, calls
// reloadLibraryFromDisk() and waits for the result. Smart views are ReadSidebarRow widgets, while
// folders and feeds are rows inside one ReadSidebarFeedList, so the latter are read as ListedRow
// values and clicked by rectangle. A session is declared before its sidebar, because the sidebar
// works on the session's view model and must be destroyed first.
QColor accent()
{
    return PlimProductPalettes::accentColor(PlimProductPalette::deepAmber);
}

// Object names in menu order, with "-" for a separator. Comparing the whole list therefore checks
// order and grouping as well as presence.
QStringList actionNames(QMenu* menu)
{
    QStringList names;
    for (QAction* action : menu->actions())
        names << (action->isSeparator() ? QStringLiteral("-") : action->objectName());
    return names;
}

// Looks an action up by object name rather than text, so the same lookup works in English and
// Turkish. Returns null when the menu has no such action.
QAction* action(QMenu* menu, const QString& name)
{
    for (QAction* action : menu->actions())
        if (action->objectName() == name)
            return action;
    return nullptr;
}

// The first visible confirmation dialog, or null. Hidden dialogs are skipped, so one that has been
// closed but not yet destroyed no longer counts as open; the waits after Cancel and Escape rely on
// that.
StudioConfirmationDialog* openQuestion()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<StudioConfirmationDialog*>(widget); dialog && dialog->isVisible())
            return dialog;
    return nullptr;
}

// Subscribes through the fake feed sync: the fetch answers with `feed` and `items`.
void subscribe(StudioSampleSession& session, const FeedSubscription& feed, const QList<ReadingItem>& items = {})
{
    // The number of calls so far is kept because a session can see more than one subscription.
    // Exactly one more call must appear, which makes last() below the call started here.
    const qsizetype before = session.fakes().feedSync->subscribeCalls.size();
    session.viewModel().addFeed(feed.feedURL, feed.folder);
    // A failed ASSERT leaves only this helper, not the calling test. It stands before last() so
    // that an empty list is never read.
    ASSERT_EQ(session.fakes().feedSync->subscribeCalls.size(), before + 1);
    // Nothing is fetched: completing the pending call by hand delivers the feed and its items to
    // the view model.
    session.fakes().feedSync->subscribeCalls.last().pending.complete(std::pair { feed, items });
}

// Builds a feed that is not yet in any library. The fresh id is also written into the feed
// address, so feeds with equal titles and folders still differ in both id and address. Without a
// site the optional stays empty, which is not the same as an empty string.
FeedSubscription newFeed(const QString& title, const QString& folder, std::optional<QString> site)
{
    FeedSubscription feed;
    feed.id = QUuid::createUuid();
    feed.title = title;
    feed.folder = folder;
    feed.feedURL = QStringLiteral("https://new.example/%1.xml").arg(feed.id.toString(QUuid::Id128));
    feed.siteURL = std::move(site);
    return feed;
}

} // namespace

TEST(ReadSidebarView, ListsSmartViewsFoldersAndFeedsWithTheirCounts)
{
    // The default session comes with the sample library; tests that pass false start with no
    // feeds.
    StudioSampleSession session;
    ReadStudioViewModel& vm = session.viewModel();
    ReadSidebarView sidebar(vm, accent());
    sidebar.resize(240, 700);
    sidebar.show();

    // Counts worked out here from the items themselves.
    qsizetype unread = 0, webArticles = 0, starred = 0, books = 0;
    // Holds only feeds with at least one unread item. Reads below use value(), which gives 0 for
    // the others and adds no entry.
    QHash<QUuid, qsizetype> unreadByFeed;
    for (const ReadingItem& item : vm.items()) {
        // A bool adds 0 or 1, so each line counts the items that meet its condition. One item may
        // raise several counts, for example an unread, starred web article.
        unread += !item.isRead;
        webArticles += item.kind == ReadingSourceKind::webArticle;
        starred += item.isStarred;
        books += item.kind == ReadingSourceKind::epubBook || item.kind == ReadingSourceKind::cbzComic;
        if (item.feedID && !item.isRead)
            ++unreadByFeed[*item.feedID];
    }
    // Five counts come from the items. Highlights are not items, so the notebook's 2 is written
    // out as the number the sample library holds.
    const QList<QPair<SmartViewKind, qsizetype>> expected = {
        { SmartViewKind::inboxUnread, unread },       { SmartViewKind::readLater, webArticles },
        { SmartViewKind::starred, starred },          { SmartViewKind::ebooksAndComics, books },
        { SmartViewKind::highlightsNotebook, 2 },     { SmartViewKind::allItems, vm.items().size() },
    };
    // Starts below zero so that a first row at y 0 still passes the strict comparison.
    int lastY = -1;
    for (const auto& [kind, count] : expected) {
        ReadSidebarRow* row = sidebar.smartRow(kind);
        // Stops before the pointer is used, since the checks below would crash on a missing row.
        ASSERT_TRUE(row);
        EXPECT_EQ(row->title(), localizedTitle(kind, PlimLanguage::en));
        EXPECT_EQ(row->count(), count) << toString(kind).toStdString();
        EXPECT_EQ(row->badgeText(), count > 0 ? QString::number(count) : QString());
        EXPECT_GT(row->y(), lastY) << "smart views keep their fixed order";
        lastY = row->y();
    }
    // Pins the number itself. The comparison in the loop would also hold if the sample library had
    // no books and both sides were 0.
    EXPECT_EQ(sidebar.smartRow(SmartViewKind::ebooksAndComics)->count(), 2);

    ASSERT_EQ(sidebar.shownFolders(), vm.folders());
    // Guards the loop below: with no folders it would run zero times and prove nothing.
    ASSERT_EQ(vm.folders().size(), 2);
    for (const QString& folder : vm.folders()) {
        QList<QUuid> ids;
        qsizetype folderUnread = 0;
        for (const FeedSubscription& feed : vm.feedsIn(folder)) {
            ids << feed.id;
            folderUnread += unreadByFeed.value(feed.id);
            // A listed row is an optional value, not a widget pointer. It describes the row at the
            // time of the call, so it is asked for again after each change.
            const auto row = sidebar.feedRow(feed.id);
            ASSERT_TRUE(row);
            EXPECT_EQ(row->title(), feed.title);
            EXPECT_EQ(row->count(), unreadByFeed.value(feed.id));
        }
        // List equality checks the order too, not only which feeds are shown.
        EXPECT_EQ(sidebar.shownFeeds(folder), ids);
        // A folder's count is the sum over its feeds: two feeds with 3 and 4 unread items give 7.
        EXPECT_EQ(sidebar.folderRow(folder)->count(), folderUnread);
    }

    // Counts follow the library: reading everything empties the inbox badge.
    vm.setSidebarSelection(ReadSidebarSelection::smart(SmartViewKind::allItems));
    vm.markVisibleItemsRead();
    EXPECT_EQ(sidebar.smartRow(SmartViewKind::inboxUnread)->badgeText(), QString());
    for (const QString& folder : vm.folders())
        EXPECT_EQ(sidebar.folderRow(folder)->badgeText(), QString());

    // A new subscription without a folder is listed under "General", with a warning when
    // its fetch failed.
    FeedSubscription loose = newFeed(QStringLiteral("Loose Leaf"), QString(), std::nullopt);
    // Set before subscribing, because the fake fetch answers with this very feed, error included.
    loose.lastError = QStringLiteral("timed out");
    subscribe(session, loose);
    ASSERT_TRUE(sidebar.feedRow(loose.id));
    EXPECT_TRUE(sidebar.shownFeeds(QStringLiteral("General")).contains(loose.id));
    EXPECT_TRUE(sidebar.feedRow(loose.id)->hasWarning());
    EXPECT_TRUE(sidebar.feedRow(loose.id)->isSelectedRow()) << "the new feed is selected";
}

// Shows the badge rule on a single row without a library: zero and negative counts give no badge,
// 1 is already shown, and 12345 appears whole, with no digit grouping and no shortened form such
// as "999+".
TEST(ReadSidebarView, BadgesShowCountsFromOneInFullDigits)
{
    struct Case { qsizetype count; const char* badge; };
    for (const Case& c : { Case { 0, "" }, Case { 1, "1" }, Case { 999, "999" }, Case { 12345, "12345" },
                           Case { -3, "" } }) {
        ReadSidebarRow row(ReadSidebarRow::Kind::smart, accent());
        row.setContent(QStringLiteral("star.fill"), QStringLiteral("Starred"), c.count);
        EXPECT_EQ(row.badgeText(), QString::fromLatin1(c.badge)) << c.count;
    }
}

// Selection lives in two places, the smart row widgets and the painted feed list, so choosing in
// one must clear the other. The cases go from list to widgets and end with a second click on a row
// already selected, which must stay selected.
TEST(ReadSidebarView, ClickingARowSelectsItAlone)
{
    StudioSampleSession session;
    ReadStudioViewModel& vm = session.viewModel();
    ReadSidebarView sidebar(vm, accent());
    sidebar.resize(240, 700);
    sidebar.show();
    // Mouse and focus events need a window that is really on screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sidebar));

    const QString folder = vm.folders().first();
    const FeedSubscription feed = vm.feedsIn(folder).first();
    // A click near a row's trailing end: the whole row takes the click, not only its text.
    const auto clickSmart = [&](SmartViewKind kind) {
        return [&sidebar, kind] {
            ReadSidebarRow* row = sidebar.smartRow(kind);
            QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(row->width() - 4, row->height() / 2));
        };
    };
    // Takes a way to find the row, not the row itself, so the rectangle is read at the moment of
    // the click and not when the table of cases is built. The rectangle is in the feed list's
    // coordinates, which is why the click goes to the list.
    const auto clickListed = [&](std::function<std::optional<ReadSidebarView::ListedRow>()> find) {
        return [&sidebar, find] {
            const auto row = find();
            ASSERT_TRUE(row);
            QTest::mouseClick(sidebar.feedList(), Qt::LeftButton, {}, QPoint(row->rect.right() - 4, row->rect.center().y()));
        };
    };
    // All three parts are tied to one click: what to do, what the view model must then hold, and
    // how the sidebar must show it. The last is a function because it has to be asked after the
    // click.
    struct Case { std::function<void()> click; ReadSidebarSelection selection; std::function<bool()> drawnSelected; };
    const QList<Case> cases = {
        { clickListed([&] { return sidebar.feedRow(feed.id); }), ReadSidebarSelection::feed(feed.id),
          [&] { return sidebar.feedRow(feed.id)->isSelectedRow(); } },
        { clickListed([&] { return sidebar.folderRow(folder); }), ReadSidebarSelection::folder(folder),
          [&] { return sidebar.folderRow(folder)->isSelectedRow(); } },
        { clickSmart(SmartViewKind::starred), ReadSidebarSelection::smart(SmartViewKind::starred),
          [&] { return sidebar.smartRow(SmartViewKind::starred)->isSelectedRow(); } },
        { clickSmart(SmartViewKind::highlightsNotebook), ReadSidebarSelection::smart(SmartViewKind::highlightsNotebook),
          [&] { return sidebar.smartRow(SmartViewKind::highlightsNotebook)->isSelectedRow(); } },
        { clickSmart(SmartViewKind::highlightsNotebook), ReadSidebarSelection::smart(SmartViewKind::highlightsNotebook),
          [&] { return sidebar.smartRow(SmartViewKind::highlightsNotebook)->isSelectedRow(); } },
    };
    for (const Case& c : cases) {
        c.click();
        EXPECT_EQ(vm.sidebarSelection(), c.selection);
        const QList<ReadSidebarRow*> rows = sidebar.findChildren<ReadSidebarRow*>();
        // Adds the selected smart rows to the list's own selected row, if it has one. A stale
        // highlight left in the other half would make the sum 2, and a lost one would make it 0.
        const auto selectedWidgets = std::count_if(rows.begin(), rows.end(), [](ReadSidebarRow* r) { return r->isSelectedRow(); });
        EXPECT_EQ(selectedWidgets + (sidebar.feedList()->selectedRow() ? 1 : 0), 1);
        EXPECT_TRUE(c.drawnSelected());
    }

    // The list answers the keyboard like one control: Down moves, Return chooses.
    sidebar.feedList()->setFocus(Qt::TabFocusReason);
    // Home goes to the first folder's row, Down to that folder's first feed, and Return selects
    // it. The cases above ended on the highlights notebook, so the expected feed cannot be left
    // over from them.
    QTest::keyClick(sidebar.feedList(), Qt::Key_Home);
    QTest::keyClick(sidebar.feedList(), Qt::Key_Down);
    QTest::keyClick(sidebar.feedList(), Qt::Key_Return);
    EXPECT_EQ(vm.sidebarSelection(), ReadSidebarSelection::feed(feed.id)) << "the first folder's first subscription";

    // The action block and the add symbol ask the view model for the sheets.
    QTest::mouseClick(sidebar.findChild<QAbstractButton*>("addFeedSymbolButton"), Qt::LeftButton);
    EXPECT_TRUE(vm.showAddFeedSheet());
    // Cleared between the two buttons, otherwise the second check would pass on the flag the first
    // button had set.
    vm.setShowAddFeedSheet(false);
    QTest::mouseClick(sidebar.findChild<QAbstractButton*>("sidebarAddFeedButton"), Qt::LeftButton);
    EXPECT_TRUE(vm.showAddFeedSheet());
    QTest::mouseClick(sidebar.findChild<QAbstractButton*>("sidebarSaveURLButton"), Qt::LeftButton);
    EXPECT_TRUE(vm.showSaveURLSheet());
}

// Menus are built for feeds that were never subscribed, because buildFeedMenu() needs only the
// feed it is given.
TEST(ReadSidebarView, FeedMenuOffersTheWebsiteOnlyForWebAddresses)
{
    StudioSampleSession session;
    ReadStudioViewModel& vm = session.viewModel();
    ReadSidebarView sidebar(vm, accent());
    struct Case { const char* site; bool offered; };
    for (const Case& c : { Case { "https://site.example/", true }, Case { "http://site.example/blog", true },
                           Case { "file:///home/user/.ssh/id_rsa", false }, Case { "tavrel://save?url=https://x.example", false },
                           Case { "javascript:alert(1)", false }, Case { "http://", false }, Case { nullptr, false } }) {
        FeedSubscription feed = newFeed(QStringLiteral("Site"), QStringLiteral("Web"),
                                        c.site ? std::optional(QString::fromUtf8(c.site)) : std::nullopt);
        // The test owns the menu that is returned and deletes it through the unique_ptr.
        std::unique_ptr<QMenu> menu(sidebar.buildFeedMenu(feed));
        const QStringList withSite = { "refreshFeedAction", "openWebsiteAction", "-", "unsubscribeAction", "deleteFeedAction" };
        const QStringList withoutSite = { "refreshFeedAction", "-", "unsubscribeAction", "deleteFeedAction" };
        EXPECT_EQ(actionNames(menu.get()), c.offered ? withSite : withoutSite) << (c.site ? c.site : "none");
    }

    // Texts as the user reads them ("&&" shows one ampersand, not a mnemonic).
    {
        std::unique_ptr<QMenu> english(sidebar.buildFeedMenu(vm.feeds().first()));
        EXPECT_EQ(action(english.get(), "deleteFeedAction")->text(), QStringLiteral("Delete Feed && Articles"));
        EXPECT_EQ(action(english.get(), "unsubscribeAction")->text(), QStringLiteral("Unsubscribe (Keep Articles)"));
        // A second menu is built after the switch, so each text is checked on a menu made in the
        // language it belongs to.
        vm.setLanguage(PlimLanguage::tr);
        std::unique_ptr<QMenu> turkish(sidebar.buildFeedMenu(vm.feeds().first()));
        EXPECT_EQ(action(turkish.get(), "refreshFeedAction")->text(), QStringLiteral("Beslemeyi Yenile"));
        EXPECT_EQ(action(turkish.get(), "openWebsiteAction")->text(), QStringLiteral("Web Sitesini Aç"));
        // Back to English, so that the rest of the test runs in the language it began with.
        vm.setLanguage(PlimLanguage::en);
    }

    // Open Website hands the address to the URL opener.
    const FeedSubscription feed = vm.feeds().first();
    std::unique_ptr<QMenu> menu(sidebar.buildFeedMenu(feed));
    // Also guards the dereference of siteURL below: the action is offered only for a feed that has
    // a website.
    ASSERT_TRUE(action(menu.get(), "openWebsiteAction"));
    action(menu.get(), "openWebsiteAction")->trigger();
    EXPECT_EQ(session.fakes().opener->opened, QList<QUrl> { QUrl(*feed.siteURL) });

    // Refresh asks the feed sync for that feed alone.
    action(menu.get(), "refreshFeedAction")->trigger();
    // Exactly one call, so a refresh of the whole library through repeated single syncs would fail
    // here.
    ASSERT_EQ(session.fakes().feedSync->syncOneCalls.size(), 1);
    EXPECT_EQ(session.fakes().feedSync->syncOneCalls[0].feed.id, feed.id);
}

TEST(ReadSidebarView, UnsubscribeKeepsArticlesAndDeleteAsksFirst)
{
    StudioSampleSession session;
    ReadStudioViewModel& vm = session.viewModel();
    ReadSidebarView sidebar(vm, accent());
    sidebar.show();
    // Counts by the feed id stored in the articles, not through the feed list, so it still works
    // after the feed is gone. Items with no feed id never match.
    const auto articlesOf = [&](const QUuid& id) {
        return std::count_if(vm.items().begin(), vm.items().end(), [&](const ReadingItem& i) { return i.feedID == id; });
    };

    // Unsubscribe: the row goes, the articles stay.
    const FeedSubscription kept = vm.feeds().at(0);
    const auto keptArticles = articlesOf(kept.id);
    // With no articles to begin with, "the articles stay" would hold for nothing.
    ASSERT_GT(keptArticles, 0);
    std::unique_ptr<QMenu> menu(sidebar.buildFeedMenu(kept));
    action(menu.get(), "unsubscribeAction")->trigger();
    EXPECT_FALSE(sidebar.feedRow(kept.id));
    // The articles also keep the id of the feed that is gone, since they are still found by it.
    EXPECT_EQ(articlesOf(kept.id), keptArticles);

    // Delete with articles: nothing happens until the user confirms.
    const FeedSubscription doomed = vm.feeds().at(0);
    ASSERT_GT(articlesOf(doomed.id), 0);
    // Selected on purpose: once this feed is deleted the selection would point at nothing, and the
    // end of the test checks that it falls back to the inbox.
    vm.setSidebarSelection(ReadSidebarSelection::feed(doomed.id));
    menu.reset(sidebar.buildFeedMenu(doomed));
    action(menu.get(), "deleteFeedAction")->trigger();
    // The trigger returns while the question is still open, so the dialog does not block and the
    // test can answer it itself.
    StudioConfirmationDialog* question = openQuestion();
    ASSERT_TRUE(question);
    EXPECT_EQ(question->objectName(), QStringLiteral("deleteFeedConfirmation"));
    EXPECT_TRUE(sidebar.feedRow(doomed.id)) << "not deleted before the answer";
    QTest::mouseClick(question->cancelButton(), Qt::LeftButton);
    // The dialog may need some turns of the event loop to close. Waiting also keeps the next
    // openQuestion() from finding this one again.
    ASSERT_TRUE(UITestHelpers::waitFor([] { return !openQuestion(); }));
    EXPECT_TRUE(sidebar.feedRow(doomed.id));
    EXPECT_GT(articlesOf(doomed.id), 0);

    // Escape is a no as well.
    action(menu.get(), "deleteFeedAction")->trigger();
    question = openQuestion();
    ASSERT_TRUE(question);
    QTest::keyClick(question, Qt::Key_Escape);
    ASSERT_TRUE(UITestHelpers::waitFor([] { return !openQuestion(); }));
    EXPECT_TRUE(sidebar.feedRow(doomed.id));

    action(menu.get(), "deleteFeedAction")->trigger();
    question = openQuestion();
    ASSERT_TRUE(question);
    QTest::mouseClick(question->confirmButton(), Qt::LeftButton);
    // Checked without a wait: the confirm click has removed the feed and its articles by the time
    // it returns.
    EXPECT_FALSE(sidebar.feedRow(doomed.id));
    EXPECT_EQ(articlesOf(doomed.id), 0);
    EXPECT_EQ(vm.sidebarSelection(), ReadSidebarSelection::smart(SmartViewKind::inboxUnread));
    EXPECT_TRUE(sidebar.smartRow(SmartViewKind::inboxUnread)->isSelectedRow());
}

// Starts in Turkish with no feeds, then switches the same sidebar to English, so the texts must
// change in widgets that already exist and not only at construction.
TEST(ReadSidebarView, EmptyLibraryAndBothLanguages)
{
    StudioSampleSession session(false, PlimLanguage::tr);
    ReadStudioViewModel& vm = session.viewModel();
    ReadSidebarView sidebar(vm, accent());
    sidebar.resize(240, 600);
    sidebar.show();
    auto* empty = sidebar.findChild<QLabel*>("sidebarEmptyText");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->isVisible());
    EXPECT_FALSE(sidebar.findChild<QWidget*>("sidebarFolderList")->isVisible());
    EXPECT_TRUE(empty->text().startsWith(QStringLiteral("Henüz besleme eklenmedi.")));
    EXPECT_EQ(sidebar.smartRow(SmartViewKind::inboxUnread)->title(), QStringLiteral("Gelen / Okunmamış"));
    EXPECT_EQ(sidebar.smartRow(SmartViewKind::allItems)->badgeText(), QString());
    // Collects the texts anew on each call, so the same helper serves before and after the
    // language switch.
    auto labels = [&] {
        QStringList texts;
        for (QLabel* label : sidebar.findChildren<QLabel*>())
            texts << label->text();
        return texts;
    };
    EXPECT_TRUE(labels().contains(QStringLiteral("KÜTÜPHANE")));
    EXPECT_EQ(sidebar.findChild<QAbstractButton*>("sidebarImportBookButton")->text(), QStringLiteral("EPUB / CBZ İçe Aktar"));

    vm.setLanguage(PlimLanguage::en);
    EXPECT_TRUE(labels().contains(QStringLiteral("LIBRARY")));
    EXPECT_TRUE(labels().contains(QStringLiteral("FEEDS & FOLDERS")));
    EXPECT_EQ(sidebar.smartRow(SmartViewKind::inboxUnread)->title(), QStringLiteral("Inbox / Unread"));
    EXPECT_EQ(sidebar.findChild<QAbstractButton*>("sidebarSaveURLButton")->text(), QStringLiteral("Save URL"));

    // The first subscription replaces the empty text.
    subscribe(session, newFeed(QStringLiteral("First"), QStringLiteral("News"), std::nullopt));
    // The same label is asked as at the start, so it must be hidden rather than deleted when the
    // first feed arrives.
    EXPECT_FALSE(empty->isVisible());
    EXPECT_EQ(sidebar.shownFolders(), QStringList { QStringLiteral("News") });
}

// Folder and subscription order is the view model's (names lower-cased and compared in the
// user's locale, equal ones in library order), whatever letters, case and accents.
TEST(ReadSidebarView, OrderFollowsTheViewModelWithAnyLettersAndCase)
{
    StudioSampleSession session(false);
    ReadStudioViewModel& vm = session.viewModel();
    ReadSidebarView sidebar(vm, accent());
    // Mixes pairs that differ only in case or accent, such as "tech" and "Tech" or "Çay" and
    // "cay", with an empty name beside "General", the heading under which feeds without a folder
    // are listed.
    const QStringList folders = { "tech", "Tech", "", "Çay", "cay", "Zebra", "éclair", "Eclair", "General" };
    const QStringList titles = { "beta", "Alpha", "álpha", "ALPHA", "", "Zeta", "éclair", "eclair", "10 news", "9 news", "İstanbul", "ıssız" };
    QList<FeedSubscription> feeds;
    // Titles repeat every 12 feeds and folders every 9, as 7 and 9 share no factor and all nine
    // folders are reached. Both repeat together after 36: feeds 0 and 36 are each "beta" in
    // "tech". Sixty feeds therefore give 24 such pairs, whose order only the library order can
    // decide.
    for (qsizetype i = 0; i < 60; ++i)
        feeds << newFeed(titles.at(i % titles.size()), folders.at((i * 7) % folders.size()), std::nullopt);
    // Written to disk first, as the reload below reads the library from the session's folder.
    ReadLibraryStore(session.folder()).saveFeeds(feeds);
    vm.reloadLibraryFromDisk();
    // The reload finishes later, so comparing at once could still see the empty library.
    ASSERT_TRUE(StudioSampleSession::waitFor([&] { return vm.feeds().size() == feeds.size(); }));

    EXPECT_EQ(sidebar.shownFolders(), vm.folders());
    for (const QString& folder : vm.folders()) {
        QList<QUuid> ids;
        for (const FeedSubscription& feed : vm.feedsIn(folder))
            ids << feed.id;
        // Feeds are compared by id, because equal titles would hide two rows that had changed
        // places.
        EXPECT_EQ(sidebar.shownFeeds(folder), ids) << folder.toStdString();
    }
}

// A hundred thousand subscriptions (an OPML import of that size) build no widget per
// subscription, and every change of the subscriptions and every paint touches only the
// rows in view.
TEST(ReadSidebarView, AHundredThousandFeedsCostOnlyTheRowsInView)
{
    StudioSampleSession session(false);
    ReadStudioViewModel& vm = session.viewModel();
    ReadSidebarView sidebar(vm, accent());
    sidebar.resize(240, 700);
    sidebar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sidebar));
    // Taken while the library is empty, as the base for the later checks: the number of widgets
    // must be the same with 100,000 feeds.
    const qsizetype widgetsBefore = sidebar.findChildren<QWidget*>().size();

    constexpr qsizetype count = 100'000;
    QList<FeedSubscription> feeds;
    feeds.reserve(count);
    // Numbers run down from "Feed 100000" to "Feed 1", so the saved order is not already the
    // sorted one. With i % 250 each of the 250 folders gets 400 feeds.
    for (qsizetype i = 0; i < count; ++i)
        feeds << newFeed(QStringLiteral("Feed %1").arg(count - i), QStringLiteral("Folder %1").arg(i % 250), std::nullopt);
    ReadLibraryStore store(session.folder());
    ASSERT_TRUE(store.saveFeeds(feeds));
    vm.reloadLibraryFromDisk();
    ASSERT_TRUE(StudioSampleSession::waitFor([&] { return vm.feeds().size() == count; }, 120000));

    ReadSidebarFeedList* list = sidebar.feedList();
    // One row per feed and one per folder, 100,250 in all. The list knows every row even though it
    // paints few of them.
    EXPECT_EQ(list->rows().size(), count + 250);
    EXPECT_EQ(sidebar.findChildren<QWidget*>().size(), widgetsBefore) << "no widget per folder or subscription";
    // The rows that fit in the column, and one more at each edge.
    const int viewport = sidebar.findChild<QScrollArea*>("sidebarScrollArea")->viewport()->height();
    // Whole rows that fit, plus one cut off at each edge. For example, a viewport of 500 with rows
    // of 30 gives 16 + 2 = 18.
    const qsizetype inView = viewport / ReadSidebarRow::rowHeight(ReadSidebarRow::Kind::feed) + 2;
    // Once the column has laid the list out (the scroll area fits its content on the next turn).
    ASSERT_TRUE(StudioSampleSession::waitFor([&] { return list->isVisible() && list->height() > viewport; }));
    // repaint() paints before it returns, so the counter read next belongs to this paint.
    sidebar.repaint();
    // Without this, a list that painted nothing would meet the upper bound below.
    EXPECT_GT(list->rowsPaintedLastTime(), 0);
    EXPECT_LE(list->rowsPaintedLastTime(), inView);

    // A sync that renames one subscription and fails another: the rows follow, still no
    // widget, and a paint touches what is in view.
    const qsizetype paintedBefore = list->rowsPaintedInAll();
    feeds[5].title = QStringLiteral("AAA first of all");
    feeds[6].lastError = QStringLiteral("timed out");
    ASSERT_TRUE(store.saveFeeds(feeds));
    vm.reloadLibraryFromDisk();
    // The number of feeds does not change this time, so the wait looks for the new warning
    // instead. The renamed title comes with the same reload and can be checked right after.
    ASSERT_TRUE(StudioSampleSession::waitFor([&] {
        const auto row = sidebar.feedRow(feeds[6].id);
        return row && row->hasWarning();
    }, 120000));
    EXPECT_EQ(sidebar.feedRow(feeds[5].id)->title(), QStringLiteral("AAA first of all"));
    // The new title must also move the row: "AAA first of all" sorts before the "Feed ..." titles
    // that share its folder.
    EXPECT_EQ(sidebar.shownFeeds(feeds[5].folder).first(), feeds[5].id);
    EXPECT_EQ(sidebar.findChildren<QWidget*>().size(), widgetsBefore);
    sidebar.repaint();
    // Leaves room for a few paints during the reload as well as the repaint above, yet stays far
    // below the 100,250 rows that one full paint would touch.
    EXPECT_LE(list->rowsPaintedInAll() - paintedBefore, 4 * inView) << "a few paints of what is in view";

    // The last subscription is as reachable as the first: selected, drawn so, clickable.
    const QUuid last = sidebar.shownFeeds(sidebar.shownFolders().last()).last();
    vm.setSidebarSelection(ReadSidebarSelection::feed(last));
    EXPECT_TRUE(sidebar.feedRow(last)->isSelectedRow());
    const QUuid first = sidebar.shownFeeds(sidebar.shownFolders().first()).first();
    // Given in the list's own coordinates, the same that mouseClick() expects for the list.
    const QRect firstRect = sidebar.feedRow(first)->rect;
    QTest::mouseClick(list, Qt::LeftButton, {}, firstRect.center());
    EXPECT_EQ(vm.sidebarSelection(), ReadSidebarSelection::feed(first));
}

// The delete question counts the subscription's articles in the form the number takes:
// English "1 article" but "2 articles"; Turkish puts no plural after a number.
TEST(ReadSidebarView, DeleteQuestionCountsTheArticlesInTheirNumber)
{
    const struct {
        PlimLanguage language;
        int articles;
        QString says;
    } cases[] = {
        { PlimLanguage::en, 1, QStringLiteral("The subscription and its 1 article are removed from the library.") },
        { PlimLanguage::en, 2, QStringLiteral("The subscription and its 2 articles are removed from the library.") },
        { PlimLanguage::en, 0, QStringLiteral("The subscription and its 0 articles are removed from the library.") },
        { PlimLanguage::tr, 1, QStringLiteral("Abonelik ve 1 makalesi kütüphaneden kaldırılır.") },
        { PlimLanguage::tr, 3, QStringLiteral("Abonelik ve 3 makalesi kütüphaneden kaldırılır.") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language.rawValue().toStdString() + " " + std::to_string(c.articles));
        // A new session for each case, so the count contains only the articles made here and the
        // language is set from the start.
        StudioSampleSession session(false, c.language);
        ReadSidebarView sidebar(session.viewModel(), accent());
        sidebar.show();
        const FeedSubscription feed = newFeed(QStringLiteral("Counted"), QStringLiteral("News"), std::nullopt);
        QList<ReadingItem> items;
        for (int i = 0; i < c.articles; ++i) {
            ReadingItem item;
            item.id = QUuid::createUuid();
            item.kind = ReadingSourceKind::rssFeed;
            item.feedID = feed.id;
            item.title = QStringLiteral("Article %1").arg(i);
            item.url = QStringLiteral("https://new.example/a/%1").arg(i);
            item.publishedAt = item.savedAt = QDateTime::currentDateTimeUtc();
            items << item;
        }
        subscribe(session, feed, items);
        // The feed is taken back out of the library, so the question is asked about the entry the
        // view model really holds.
        const auto subscribed = std::find_if(session.viewModel().feeds().begin(), session.viewModel().feeds().end(),
                                             [&](const FeedSubscription& f) { return f.title == feed.title; });
        ASSERT_NE(subscribed, session.viewModel().feeds().end());
        const auto articles = std::count_if(session.viewModel().items().begin(), session.viewModel().items().end(),
                                            [&](const ReadingItem& item) { return item.feedID == subscribed->id; });
        // Checks the setup first. If articles were lost on the way in, a wrong number in the
        // question would be blamed on its wording.
        ASSERT_EQ(articles, c.articles);

        StudioConfirmationDialog* question = sidebar.confirmDeleteFeed(*subscribed);
        ASSERT_TRUE(question);
        QStringList texts;
        for (const QLabel* label : question->findChildren<QLabel*>())
            texts << label->text();
        // The labels are joined so that the sentence is found whichever label of the dialog holds
        // it.
        const QString all = texts.join(u'\n');
        EXPECT_TRUE(all.contains(c.says)) << all.toStdString();
        // Answers no, so the dialog does not stay open into the next case.
        question->reject();
    }
}

// A feed's title of one letter carrying 20,000 accents keeps its marks in its own row: the
// list drawn with it differs from the list drawn with the bare letter only inside that row,
// never over the folder's name above it.
TEST(ReadSidebarView, AFeedTitlesStackedMarksStayInItsRow)
{
    // Draws the whole list with one added feed and hands back the row's rectangle through the
    // second parameter. Checks inside use EXPECT, since ASSERT cannot be used in a function that
    // returns a value. A missing row gives an empty rectangle, which the caller rejects.
    const auto picture = [](const QString& title, QRect& row) {
        StudioSampleSession session;
        ReadSidebarView sidebar(session.viewModel(), accent());
        sidebar.resize(240, 900);
        sidebar.show();
        const FeedSubscription feed = newFeed(title, QStringLiteral("Marks"), std::nullopt);
        subscribe(session, feed);
        // Waits until the list has grown to hold the new row; before that the picture would be cut
        // off above it.
        EXPECT_TRUE(UITestHelpers::waitFor([&] {
            const auto listed = sidebar.feedRow(feed.id);
            return listed && sidebar.feedList()->rect().contains(listed->rect);
        }));
        row = sidebar.feedRow(feed.id).value_or(ReadSidebarView::ListedRow {}).rect;
        return sidebar.feedList()->grab().toImage();
    };
    QRect bareRow, markedRow;
    const QImage bare = picture(QStringLiteral("a"), bareRow);
    // One letter followed by 20,000 combining acute accents (U+0301), which fonts may stack
    // upwards out of the line.
    const QImage marked = picture(QStringLiteral("a") + QString(20'000, QChar(0x0301)), markedRow);
    // The rows must lie in the same place, otherwise the pictures would differ because of layout
    // and not because of the marks.
    ASSERT_EQ(bareRow, markedRow);
    ASSERT_FALSE(markedRow.isEmpty());
    const QRect differing = UITestHelpers::differingPixels(bare, marked);
    // The marks must show up at all. If they were simply dropped, the pictures would be equal and
    // the check below would say nothing.
    ASSERT_FALSE(differing.isEmpty());
    EXPECT_TRUE(markedRow.contains(differing)) << "row " << markedRow.y() << "-" << markedRow.bottom() << ", marks "
                                               << differing.y() << "-" << differing.bottom();
}

// A feed's title whose letters carry hundreds or thousands of marks shows each letter with
// at most the bound of them, however the row is painted: at first, with the mouse over it and
// after the mouse left it. The library keeps the title as it came.
TEST(ReadSidebarView, AFeedTitleShowsEachLetterWithAtMostTheBoundOfMarks)
{
    // The limit comes from the application's own constant, so the test follows when that value
    // changes.
    const int bound = plimMarksPerCharacter;
    const QString emoji = QString::fromUcs4(U"\U0001F4F0");
    // This character lies beyond U+FFFF and takes two UTF-16 units, so marks must be counted per
    // character and not per QChar.
    const QList<UITestHelpers::MarkedText> cases = UITestHelpers::markedTexts(bound, 600, emoji, 5000, QStringLiteral(" Daily"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StudioSampleSession session;
        ReadSidebarView sidebar(session.viewModel(), accent());
        sidebar.resize(260, 900);
        sidebar.show();
        const FeedSubscription feed = newFeed(c.text, QStringLiteral("Marks"), std::nullopt);
        subscribe(session, feed);
        ASSERT_TRUE(UITestHelpers::waitFor([&] {
            const auto listed = sidebar.feedRow(feed.id);
            return listed && sidebar.feedList()->rect().contains(listed->rect);
        }));
        ReadSidebarFeedList* list = sidebar.feedList();
        const QRect row = sidebar.feedRow(feed.id)->rect;
        // Renders the list into a device that records the text drawn, so the check sees what is
        // painted and not what the row stores.
        const auto drawn = [&] {
            UITestHelpers::DrawnTextDevice device(list->size());
            list->render(&device);
            return device.all();
        };
        const auto expectBounded = [&](const char* when) {
            SCOPED_TRACE(when);
            const QString text = drawn();
            // The bound alone would also be met by an empty row, so the expected shortened text
            // must be present as well.
            EXPECT_TRUE(text.contains(c.shown));
            EXPECT_LE(UITestHelpers::mostMarksOnACharacter(text), bound);
        };
        expectBounded("shown");
        // A move with no button pressed is what hovering looks like to the list. It is sent
        // directly and handled before sendEvent() returns, so the real mouse pointer plays no
        // part.
        QMouseEvent enter(QEvent::MouseMove, QPointF(row.center()), list->mapToGlobal(QPointF(row.center())), Qt::NoButton,
                          Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(list, &enter);
        expectBounded("hovered");
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(list, &leave);
        expectBounded("left");
        // The row still reports the full title: marks are cut only for painting, and neither the
        // row's data nor the library is changed.
        EXPECT_EQ(sidebar.feedRow(feed.id)->title(), c.text);
        const auto stored = std::ranges::find(session.viewModel().feeds(), feed.id, &FeedSubscription::id);
        ASSERT_NE(stored, session.viewModel().feeds().end());
        EXPECT_EQ(stored->title, c.text);
    }
}
