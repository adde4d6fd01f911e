// The item stream over the real view model and a sample library: what it lists for each
// sidebar selection, filter and search; selecting, starring and marking; the row menu; the
// delete confirmation; the placeholder; and the model's row-level updates.
#include "DrawnText.h"
#include "ItemStreamDelegate.h"
#include "ItemStreamModel.h"
#include "PlimTextFit.h"
#include "ReadItemStreamView.h"
#include "ReadLibraryStore.h"
#include "StudioSampleLibrary.h"
#include "UITestHelpers.h"

#include "LumiformTheme.h"

#include <gtest/gtest.h>

#include <ctime>

#include <QAbstractItemModelTester>
#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

using UITestHelpers::find;
using UITestHelpers::waitFor;

// The ids in the order of the rows, so comparing them with listedIDs() checks the order as well as
// the contents.
QList<QUuid> modelIDs(const ItemStreamModel& model)
{
    QList<QUuid> ids;
    for (int row = 0; row < model.rowCount(); ++row)
        ids << model.rowAt(row).id;
    return ids;
}

// What the view model says should be listed, in its order. The tests hold the stream's model
// against this list.
QList<QUuid> listedIDs(ReadStudioViewModel& vm)
{
    QList<QUuid> ids;
    for (const ReadingItem& item : vm.filteredItems())
        ids << item.id;
    return ids;
}

// Hands out a copy, so a value taken before an action keeps the old state to compare with
// afterwards. An item that has been deleted gives nullopt.
std::optional<ReadingItem> itemWithID(ReadStudioViewModel& vm, const QUuid& id)
{
    for (const ReadingItem& item : vm.items())
        if (item.id == id)
            return item;
    return std::nullopt;
}

// A feed article without highlights (one of the generated ones).
QUuid plainFeedArticle(StudioSampleSession& session)
{
    // The sample's own feedArticleID is passed over because deleting it asks for confirmation
    // first, and an item without a link because the menu test expects the browser entry. A null id
    // comes back when nothing fits.
    const auto& contents = session.contents();
    for (const ReadingItem& item : session.viewModel().items())
        if (item.kind == ReadingSourceKind::rssFeed && item.id != contents.feedArticleID && item.url)
            return item.id;
    return {};
}

// A stream view of its own, without the studio window around it, over a sample session. By default
// it has a filled library, English texts and twelve extra feed items; the tests of the placeholder
// pass 0 and false to get an empty library.
struct StreamFixture {
    explicit StreamFixture(PlimLanguage language = PlimLanguage::en, int extra = 12, bool withContents = true)
        : session(withContents, language, { .extraFeedItems = extra })
    {
        // Chosen before the view is built, so the view starts out with the whole library and not
        // with the unread items only.
        session.viewModel().setSidebarSelection(ReadSidebarSelection::smart(SmartViewKind::allItems));
        view = std::make_unique<ReadItemStreamView>(session.viewModel(), PlimProductPalettes::accentColor(PlimProductPalette::deepAmber));
        view->resize(340, 700);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }
    ReadStudioViewModel& vm() { return session.viewModel(); }
    ItemStreamModel& model() { return *view->model(); }
    // Gives a point in viewport coordinates, valid for the current scroll position only. Call it
    // right before each click and not once for several.
    QPoint rowCenter(const QUuid& id)
    {
        const QModelIndex index = model().index(model().rowOf(id));
        view->listView()->scrollTo(index);
        return view->listView()->visualRect(index).center();
    }
    bool placeholderShown() { return find<QWidget>(view.get(), "emptyStreamPlaceholder")->isVisible(); }

    // Declared before the view: members are destroyed in reverse order, so the view goes while the
    // view model it refers to is still alive.
    StudioSampleSession session;
    std::unique_ptr<ReadItemStreamView> view;
};

} // namespace

TEST(ReadItemStreamView, ListsWhatTheSelectionFilterAndSearchLeave)
{
    StreamFixture f;
    ReadStudioViewModel& vm = f.vm();
    // The first four cases vary the selection with the filter at all, and the last two combine a
    // selection with another filter.
    const struct {
        ReadSidebarSelection selection;
        StreamFilterMode filter;
    } cases[] = {
        { ReadSidebarSelection::smart(SmartViewKind::allItems), StreamFilterMode::all },
        { ReadSidebarSelection::smart(SmartViewKind::inboxUnread), StreamFilterMode::all },
        { ReadSidebarSelection::smart(SmartViewKind::ebooksAndComics), StreamFilterMode::all },
        { ReadSidebarSelection::smart(SmartViewKind::readLater), StreamFilterMode::all },
        { ReadSidebarSelection::smart(SmartViewKind::allItems), StreamFilterMode::starred },
        { ReadSidebarSelection::feed(vm.feeds().first().id), StreamFilterMode::unread },
    };
    for (const auto& c : cases) {
        vm.setSidebarSelection(c.selection);
        // The pill, as the user would press it.
        QTest::mouseClick(find<QAbstractButton>(f.view.get(), QStringLiteral("filterPill_") + toString(c.filter)),
                          Qt::LeftButton);
        // The click on the pill has to reach the view model, which does the filtering. The stream
        // then has to list just what the view model lists.
        EXPECT_EQ(vm.streamFilter(), c.filter);
        // Makes sure that the comparison on the next line is not between two empty lists.
        EXPECT_FALSE(vm.filteredItems().isEmpty());
        EXPECT_EQ(modelIDs(f.model()), listedIDs(vm));
        EXPECT_TRUE(find<QAbstractButton>(f.view.get(), "filterPill_" + toString(c.filter))->isChecked());
    }

    vm.setSidebarSelection(ReadSidebarSelection::smart(SmartViewKind::allItems));
    QTest::mouseClick(find<QAbstractButton>(f.view.get(), "filterPill_all"), Qt::LeftButton);
    auto* search = find<QLineEdit>(f.view.get(), "searchField");
    auto* clear = find<QAbstractButton>(f.view.get(), "clearSearchButton");
    EXPECT_FALSE(clear->isVisible());
    const ReadingItem book = *itemWithID(vm, f.session.contents().bookID);
    // Typed in capitals, while the title is not written that way, so the book is found only if the
    // search ignores case.
    QTest::keyClicks(search, book.title.left(8).toUpper());
    // The query is stored as typed. Ignoring case is a matter of the matching and does not change
    // the text.
    EXPECT_EQ(vm.searchQuery(), book.title.left(8).toUpper());
    EXPECT_TRUE(modelIDs(f.model()).contains(book.id));
    EXPECT_EQ(modelIDs(f.model()), listedIDs(vm));
    EXPECT_TRUE(clear->isVisible());

    // keyClicks() adds to what the field already holds, so the earlier query is cleared first.
    search->clear();
    QTest::keyClicks(search, "no such words anywhere");
    EXPECT_EQ(f.model().rowCount(), 0);
    EXPECT_TRUE(f.placeholderShown());
    // With no rows there is nothing to mark, so this button goes. The search field stays, or the
    // user would have no way to take back a query that finds nothing.
    EXPECT_FALSE(find<QWidget>(f.view.get(), "markVisibleReadButton")->isVisible());
    EXPECT_TRUE(search->isVisible());

    QTest::mouseClick(clear, Qt::LeftButton);
    EXPECT_TRUE(vm.searchQuery().isEmpty());
    EXPECT_TRUE(search->text().isEmpty());
    EXPECT_FALSE(f.placeholderShown());
    // All items, the filter at all and no query leave nothing out, so the rows number as many as
    // the library's items.
    EXPECT_EQ(f.model().rowCount(), vm.items().size());
}

TEST(ReadItemStreamView, ClickingARowSelectsItAndTheStarOnlyStars)
{
    StreamFixture f;
    ReadStudioViewModel& vm = f.vm();
    const QUuid id = plainFeedArticle(f.session);
    ASSERT_FALSE(id.isNull());
    QTest::mouseClick(f.view->listView()->viewport(), Qt::LeftButton, {}, f.rowCenter(id));
    EXPECT_EQ(vm.selectedItemID(), id);
    const QModelIndex current = f.view->listView()->currentIndex();
    EXPECT_EQ(current.data(ItemStreamModel::IdRole).toUuid(), id);
    // Clicking the selected row again writes nothing again.
    const auto opened = itemWithID(vm, id)->lastOpenedAt;
    ASSERT_TRUE(opened.has_value());
    // Lets the writes of the first click finish. One still waiting would make the check for
    // pending writes fail although the second click wrote nothing.
    f.session.settle();
    QTest::mouseClick(f.view->listView()->viewport(), Qt::LeftButton, {}, f.rowCenter(id));
    EXPECT_EQ(itemWithID(vm, id)->lastOpenedAt, opened);
    EXPECT_FALSE(vm.hasPendingWrites());

    // The star of another row: starred, and the selection stays.
    const QUuid other = f.session.contents().webArticleID;
    const bool starredBefore = itemWithID(vm, other)->isStarred;
    const QModelIndex otherIndex = f.model().index(f.model().rowOf(other));
    f.view->listView()->scrollTo(otherIndex);
    // Clicks inside the star's own rectangle. The row beneath must not take the same click as a
    // selection, which the last check here confirms.
    QTest::mouseClick(f.view->listView()->viewport(), Qt::LeftButton, {},
                      f.view->listView()->starRect(otherIndex).center());
    EXPECT_EQ(itemWithID(vm, other)->isStarred, !starredBefore);
    EXPECT_EQ(vm.selectedItemID(), id);

    // The view model's selection moves the list's.
    vm.selectItem(other);
    // The other direction: a selection made in the view model, without any click, has to move the
    // current row as well.
    EXPECT_EQ(f.view->listView()->currentIndex().data(ItemStreamModel::IdRole).toUuid(), other);
}

TEST(ReadItemStreamView, ModelPassesTheTesterAndChangesOnlyTheRowsThatChanged)
{
    // With 300 extra items the difference counts: rebuilding the model for one star would lose the
    // row-level updates this test is about.
    StreamFixture f(PlimLanguage::en, 300);
    ReadStudioViewModel& vm = f.vm();
    // Stays connected for the whole test and checks the model's signals and indexes at each
    // change. In Fatal mode the first broken rule ends the run.
    QAbstractItemModelTester tester(&f.model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy resets(&f.model(), &QAbstractItemModel::modelReset);
    QSignalSpy changes(&f.model(), &QAbstractItemModel::dataChanged);
    QSignalSpy removals(&f.model(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy insertions(&f.model(), &QAbstractItemModel::rowsInserted);

    const QUuid middle = f.model().rowAt(f.model().rowCount() / 2).id;
    const int row = f.model().rowOf(middle);
    vm.toggleStar(middle);
    // One signal, whose first and last index both name the same row: a signal over a wider range
    // would repaint rows that did not change.
    ASSERT_EQ(changes.size(), 1);
    EXPECT_EQ(changes.at(0).at(0).value<QModelIndex>().row(), row);
    EXPECT_EQ(changes.at(0).at(1).value<QModelIndex>().row(), row);
    EXPECT_EQ(f.model().rowAt(row).isStarred, itemWithID(vm, middle)->isStarred);

    // Emptied so that the count below belongs to the read toggle alone. Under the all filter the
    // item keeps its row and only its data changes.
    changes.clear();
    vm.toggleRead(middle);
    ASSERT_EQ(changes.size(), 1);
    EXPECT_EQ(changes.at(0).at(0).value<QModelIndex>().row(), row);
    EXPECT_EQ(resets.size(), 0);

    // Under the unread filter, reading an item removes its row alone.
    QTest::mouseClick(find<QAbstractButton>(f.view.get(), "filterPill_unread"), Qt::LeftButton);
    // Switching the filter may itself reset, remove or insert rows. The spies are emptied after
    // it, so they count only what the toggles do.
    resets.clear();
    removals.clear();
    insertions.clear();
    const int before = f.model().rowCount();
    const QUuid unread = f.model().rowAt(3).id;
    vm.toggleRead(unread);
    EXPECT_EQ(resets.size(), 0);
    ASSERT_EQ(removals.size(), 1);
    // The arguments of rowsRemoved are the parent, the first row and the last row, so index 1
    // holds the first removed row.
    EXPECT_EQ(removals.at(0).at(1).toInt(), 3);
    EXPECT_EQ(f.model().rowCount(), before - 1);
    // ... and unreading it puts it back in place.
    vm.toggleRead(unread);
    EXPECT_EQ(resets.size(), 0);
    ASSERT_EQ(insertions.size(), 1);
    // Nothing else has changed in between, so the item has to return to row 3 and not to an end of
    // the list.
    EXPECT_EQ(f.model().rowOf(unread), 3);
    EXPECT_EQ(modelIDs(f.model()), listedIDs(vm));
}

TEST(ReadItemStreamView, MarkVisibleReadsEveryListedItem)
{
    StreamFixture f;
    ReadStudioViewModel& vm = f.vm();
    vm.setSidebarSelection(ReadSidebarSelection::feed(vm.feeds().first().id));
    // Taken before the click, so the check covers the items that were listed when the button was
    // pressed.
    const QList<QUuid> listed = listedIDs(vm);
    ASSERT_FALSE(listed.isEmpty());
    QTest::mouseClick(find<QAbstractButton>(f.view.get(), "markVisibleReadButton"), Qt::LeftButton);
    for (const QUuid& id : listed)
        EXPECT_TRUE(itemWithID(vm, id)->isRead);
    EXPECT_TRUE(vm.toastMessageText().startsWith("Marked "));
    // A feed's selection with the all filter still lists read items, so the rows stay and have to
    // show the new state too.
    for (int row = 0; row < f.model().rowCount(); ++row)
        EXPECT_TRUE(f.model().rowAt(row).isRead);
}

TEST(ReadItemStreamView, ContextMenuOffersTheEntriesTheItemAllows)
{
    StreamFixture f;
    ReadStudioViewModel& vm = f.vm();
    // Collects object names and not texts, so the list does not depend on the language. Separators
    // are left out, and the menu is deleted with the unique_ptr when the lambda returns.
    const auto entries = [&](const QUuid& id) {
        std::unique_ptr<QMenu> menu(f.view->createContextMenu(id));
        QStringList names;
        for (QAction* action : menu->actions())
            if (!action->isSeparator())
                names << action->objectName();
        return names;
    };
    const QUuid article = plainFeedArticle(f.session);
    EXPECT_EQ(entries(article), (QStringList { "markReadAction", "starAction", "readAloudAction", "openInBrowserAction",
                                               "deleteAction" }));
    // A book has no web link: no browser entry.
    EXPECT_EQ(entries(f.session.contents().bookID),
              (QStringList { "markReadAction", "starAction", "readAloudAction", "deleteAction" }));

    // Runs an entry without opening the menu. A new menu is built for each call, since its entries
    // are made from the item's state at that moment.
    const auto trigger = [&](const QUuid& id, const char* name) {
        std::unique_ptr<QMenu> menu(f.view->createContextMenu(id));
        menu->findChild<QAction*>(name)->trigger();
    };
    // A copy of the item from before the actions. The read and star checks expect its values
    // reversed.
    const ReadingItem before = *itemWithID(vm, article);
    trigger(article, "markReadAction");
    EXPECT_EQ(itemWithID(vm, article)->isRead, !before.isRead);
    trigger(article, "starAction");
    EXPECT_EQ(itemWithID(vm, article)->isStarred, !before.isStarred);
    trigger(article, "openInBrowserAction");
    // The fake opener only records the address, so no browser starts during the test.
    ASSERT_EQ(f.session.fakes().opener->opened.size(), 1);
    EXPECT_EQ(f.session.fakes().opener->opened.first(), QUrl(*before.url));
    trigger(article, "readAloudAction");
    // Reading aloud also selects the item, so what is spoken is what the reader shows.
    EXPECT_EQ(vm.selectedItemID(), article);
    EXPECT_TRUE(f.session.fakes().speech->speaking);

    // The read state entry's title follows the item.
    std::unique_ptr<QMenu> menu(f.view->createContextMenu(article));
    // The expected title is worked out from the item's present state, because the actions above
    // have changed it.
    EXPECT_EQ(menu->findChild<QAction*>("markReadAction")->text(),
              itemWithID(vm, article)->isRead ? "Mark as Unread" : "Mark as Read");

    // The real menu opens over the row.
    f.view->listView()->customContextMenuRequested(f.rowCenter(article));
    // Here the popup is the view's own and not one built by the test, so it is waited for and then
    // closed before the fixture goes away.
    ASSERT_TRUE(waitFor([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr; }));
    QApplication::activePopupWidget()->close();
}

TEST(ReadItemStreamView, OnlyWebLinksWithAHostMayOpenOutside)
{
    const struct {
        std::optional<QString> url;
        bool openable;
    } cases[] = {
        { QStringLiteral("https://example.org/post"), true },
        { QStringLiteral("http://example.org"), true },
        { std::nullopt, false },
        { QString(), false },
        { QStringLiteral("file:///etc/passwd"), false },
        { QStringLiteral("tavrel://subscribe?url=https://x.example/feed"), false },
        { QStringLiteral("javascript:alert(1)"), false },
        { QStringLiteral("https://"), false },
        { QStringLiteral("not a url at all"), false },
    };
    for (const auto& c : cases) {
        ReadingItem item;
        item.id = QUuid::createUuid();
        item.url = c.url;
        // The address passes through the finished row, as it does for the menu. openableURL()
        // answers with an empty value when the address must not be opened.
        const ItemStreamRow row = ItemStreamModel::makeRow(item, PlimLanguage::en, QDateTime::currentDateTimeUtc());
        EXPECT_EQ(!ItemStreamModel::openableURL(row).isEmpty(), c.openable)
            << qPrintable(c.url.value_or("<none>"));
    }
}

TEST(ReadItemStreamView, DeletingAnItemWithHighlightsOrBookFilesAsksFirst)
{
    StreamFixture f;
    ReadStudioViewModel& vm = f.vm();
    const auto menuDelete = [&](const QUuid& id) {
        std::unique_ptr<QMenu> menu(f.view->createContextMenu(id));
        menu->findChild<QAction*>("deleteAction")->trigger();
    };
    // The feed article has highlights and the book has files, the two reasons for asking before a
    // delete. Both go through cancel first and then confirm.
    for (const QUuid& id : { f.session.contents().feedArticleID, f.session.contents().bookID }) {
        menuDelete(id);
        // Triggering the entry returns while the question is still open, so the test can reach the
        // box and press its buttons.
        QMessageBox* box = f.view->pendingDeleteConfirmation();
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->isVisible());
        // Asking must not remove anything yet.
        EXPECT_TRUE(itemWithID(vm, id).has_value());
        QTest::mouseClick(box->findChild<QPushButton*>("cancelDeleteButton"), Qt::LeftButton);
        // The box goes away only after the click has been handled, so this waits. The next delete
        // needs the old question gone, or the pointer fetched for it could be the old box.
        EXPECT_TRUE(waitFor([&] { return f.view->pendingDeleteConfirmation() == nullptr; }));
        EXPECT_TRUE(itemWithID(vm, id).has_value());

        menuDelete(id);
        box = f.view->pendingDeleteConfirmation();
        ASSERT_NE(box, nullptr);
        QTest::mouseClick(box->findChild<QPushButton*>("confirmDeleteButton"), Qt::LeftButton);
        // After confirming, the item has to be gone from the library at once, and rowOf() answers
        // -1 for an id that has no row.
        EXPECT_FALSE(itemWithID(vm, id).has_value());
        EXPECT_EQ(f.model().rowOf(id), -1);
    }
    // Nothing to lose: removed at once.
    const QUuid plain = plainFeedArticle(f.session);
    menuDelete(plain);
    // An item without highlights or files brings up no question: the delete is done by the time
    // the entry's trigger returns.
    EXPECT_EQ(f.view->pendingDeleteConfirmation(), nullptr);
    EXPECT_FALSE(itemWithID(vm, plain).has_value());
    EXPECT_EQ(vm.toastMessageText(), "Removed from library");
}

TEST(ReadItemStreamView, PlaceholderOffersSyncAndSave)
{
    // No extra items and no sample contents: the library is empty, so the placeholder shows
    // without any filter or search.
    StreamFixture f(PlimLanguage::en, 0, false);
    ReadStudioViewModel& vm = f.vm();
    EXPECT_TRUE(f.placeholderShown());
    EXPECT_FALSE(find<QWidget>(f.view.get(), "markVisibleReadButton")->isVisible());
    QTest::mouseClick(find<QAbstractButton>(f.view.get(), "placeholderSaveURLButton"), Qt::LeftButton);
    // The stream view only raises the flag. The sheet itself belongs to the studio window, which
    // does not exist in this test.
    EXPECT_TRUE(vm.showSaveURLSheet());
    QTest::mouseClick(find<QAbstractButton>(f.view.get(), "placeholderSyncButton"), Qt::LeftButton);
    // With no feeds in the library, the sync button has to answer with this message so that the
    // press is not met with silence.
    EXPECT_EQ(vm.toastMessageText(), "No RSS feeds subscribed yet.");
}

TEST(ReadItemStreamView, SyncButtonSpinsAndWaitsWhileSyncing)
{
    StreamFixture f;
    ReadStudioViewModel& vm = f.vm();
    auto* sync = find<QAbstractButton>(f.view.get(), "syncButton");
    QTest::mouseClick(sync, Qt::LeftButton);
    ASSERT_TRUE(vm.isSyncingFeeds());
    EXPECT_FALSE(sync->isEnabled());
    // The second click lands on a disabled button, so there must still be only one request.
    QTest::mouseClick(sync, Qt::LeftButton);
    EXPECT_EQ(f.session.fakes().feedSync->syncAllCalls.size(), 1);
    // The fake holds the request open until now. The end of the sync is then waited for before the
    // button is checked.
    f.session.fakes().feedSync->syncAllCalls.first().pending.complete({});
    EXPECT_TRUE(waitFor([&] { return !vm.isSyncingFeeds(); }));
    EXPECT_TRUE(sync->isEnabled());
}

TEST(ReadItemStreamView, TextsFollowTheLanguageLive)
{
    // The library is empty here so that the placeholder's buttons are present and their texts can
    // be checked along with the others.
    StreamFixture f(PlimLanguage::tr, 0, false);
    EXPECT_EQ(find<QAbstractButton>(f.view.get(), "filterPill_all")->text(), "Tümü");
    EXPECT_EQ(find<QAbstractButton>(f.view.get(), "filterPill_starred")->text(), "Yıldızlı");
    EXPECT_EQ(find<QAbstractButton>(f.view.get(), "placeholderSaveURLButton")->text(), "URL Kaydet");
    EXPECT_EQ(find<QLineEdit>(f.view.get(), "searchField")->placeholderText(), "Başlık, yazar, etiket ara…");
    // The view is not built again. The widgets already on screen have to take their new texts from
    // this change.
    f.vm().setLanguage(PlimLanguage::en);
    EXPECT_EQ(find<QAbstractButton>(f.view.get(), "filterPill_unread")->text(), "Unread");
    EXPECT_EQ(find<QAbstractButton>(f.view.get(), "placeholderSyncButton")->text(), "Sync Feeds");
    EXPECT_TRUE(find<QWidget>(f.view.get(), "syncButton")->toolTip().contains("Sync All Feeds"));
}

// Rows older than a week show their day in the system's zone, also around midnight and
// the zone's summer-time changes. The zone is set here as a rule (no zone database needed),
// far enough from UTC that a day taken in UTC shows as the wrong one.
TEST(ReadItemStreamView, OldRowsShowTheirDayInTheSystemZone)
{
    const QByteArray saved = qgetenv("TZ");
    // qgetenv() returns an empty value both for a variable that is empty and for one that is not
    // set, so this is remembered separately for putting the zone back.
    const bool hadZone = qEnvironmentVariableIsSet("TZ");
    // In such a rule the sign is reversed, so the zone lies 9:30 ahead of UTC, and 10:30 ahead in
    // summer. Summer time runs from the last Sunday of March to the last Sunday of October, in
    // 2026 the 29th and the 25th, both among the days below.
    qputenv("TZ", "XST-9:30XDT,M3.5.0/2,M10.5.0/3");
    // Makes the C library read the changed variable, which it may otherwise go on ignoring.
    tzset();
    // The latest moment tested is the start of 2027-01-01 in UTC, 19 days before the start of this
    // day, so every row is older than a week and shows a date and not an age.
    const QDateTime now = QDateTime::fromString("2027-01-20T12:00:00Z", Qt::ISODate);
    // One cache serves all calls, so a text stored under the wrong day would turn up in a later
    // comparison.
    QHash<QDate, QString> cache;
    int checked = 0;
    for (const char* day : { "2026-03-28", "2026-03-29", "2026-10-24", "2026-10-25", "2026-12-31", "2026-06-15" }) {
        const QDateTime midnightUTC = QDateTime::fromString(QString::fromLatin1(day) + "T00:00:00Z", Qt::ISODate);
        for (qint64 minutes = -24 * 60; minutes <= 24 * 60; minutes += 15) {
            const QDateTime date = midnightUTC.addSecs(minutes * 60);
            // The expected day is taken in the local zone. For example, 14:00 UTC on 2026-06-15 is
            // 00:30 on the 16th there, so a day taken in UTC would be one too early.
            const QString expected = QLocale().toString(date.toLocalTime().date(), QLocale::ShortFormat);
            EXPECT_EQ(ItemStreamModel::relativeDateString(date, now, PlimLanguage::en, &cache), expected)
                << date.toString(Qt::ISODate).toStdString();
            ++checked;
        }
    }
    // Each day gives 193 moments, two days in steps of 15 minutes with both ends included, and six
    // days give 1158. This guards against a loop that hardly runs.
    EXPECT_GT(checked, 1000);
    // The zone belongs to the whole process, so tests that run later need it back as it was:
    // restored if it had a value, and removed if it was not set.
    if (hadZone)
        qputenv("TZ", saved);
    else
        qunsetenv("TZ");
    tzset();
}

TEST(ReadItemStreamView, RowTextsAreWorkedOutWhenBuilt)
{
    const QDateTime now = QDateTime::fromString("2026-03-10T12:00:00Z", Qt::ISODate);
    // Each unit is tested on both sides of its limit, and ages are cut off and not rounded: 3599
    // seconds is 59 whole minutes, and 86399 is 23 whole hours. A date in the future, here 3600
    // seconds ahead, counts as now.
    const struct {
        qint64 secondsAgo;
        QString en;
        QString tr;
    } ages[] = {
        { 59, "now", "şimdi" },   { 60, "1m", "1m" },       { 3599, "59m", "59m" }, { 3600, "1h", "1h" },
        { 86399, "23h", "23h" },  { 86400, "1d", "1d" },    { 604799, "6d", "6d" }, { -3600, "now", "şimdi" },
    };
    for (const auto& a : ages) {
        const QDateTime date = now.addSecs(-a.secondsAgo);
        EXPECT_EQ(ItemStreamModel::relativeDateString(date, now, PlimLanguage::en), a.en) << a.secondsAgo;
        EXPECT_EQ(ItemStreamModel::relativeDateString(date, now, PlimLanguage::tr), a.tr) << a.secondsAgo;
    }
    // Exactly seven days, one second more than the last age in the table, is where the text
    // changes from an age to a date.
    const QDateTime weekOld = now.addSecs(-604800);
    EXPECT_EQ(ItemStreamModel::relativeDateString(weekOld, now, PlimLanguage::en),
              QLocale().toString(weekOld.toLocalTime().date(), QLocale::ShortFormat));

    // Progress shows only above 2 percent: 0.02 gives nothing, 0.021 gives "2%". The value is
    // rounded, so 0.995 becomes "100%", and anything beyond the end is held at 100, as 1.7 shows.
    const struct {
        double progress;
        QString text;
    } progress[] = { { 0.0, "" }, { 0.02, "" }, { 0.021, "2%" }, { 0.5, "50%" }, { 0.995, "100%" }, { 1.7, "100%" } };
    for (const auto& p : progress) {
        ReadingItem item;
        item.readingProgress = p.progress;
        EXPECT_EQ(ItemStreamModel::makeRow(item, PlimLanguage::en, now).progressText, p.text) << p.progress;
    }
}

// Rows built together share the reading times they have in common, and each row still
// gets its own: items alike in all but their kind, chapter count or page count differ.
TEST(ReadItemStreamView, RowsShareReadingTimesOnlyWhenTheyReadAlike)
{
    struct Shape { ReadingSourceKind kind; qint64 minutes; int chapters; int pages; };
    // Neighbouring shapes mostly differ in one respect, such as three chapters against four, or 24
    // pages against 25, so sharing too much would show. The first and third shapes come again near
    // the end to give the model something to share, and the last two have no chapters or pages.
    const Shape shapes[] = {
        { ReadingSourceKind::rssFeed, 7, 0, 0 },     { ReadingSourceKind::webArticle, 7, 0, 0 },
        { ReadingSourceKind::epubBook, 7, 3, 0 },    { ReadingSourceKind::epubBook, 7, 4, 0 },
        { ReadingSourceKind::epubBook, 125, 4, 0 },  { ReadingSourceKind::cbzComic, 7, 0, 24 },
        { ReadingSourceKind::cbzComic, 7, 0, 25 },   { ReadingSourceKind::rssFeed, 8, 0, 0 },
        { ReadingSourceKind::rssFeed, 7, 0, 0 },     { ReadingSourceKind::epubBook, 7, 3, 0 },
        { ReadingSourceKind::epubBook, 7, 0, 0 },    { ReadingSourceKind::cbzComic, 7, 0, 0 },
    };
    QList<ReadingItem> items;
    for (const Shape& shape : shapes) {
        ReadingItem item;
        item.id = QUuid::createUuid();
        item.kind = shape.kind;
        item.title = QStringLiteral("Item");
        item.estimatedMinutes = shape.minutes;
        for (int c = 0; c < shape.chapters; ++c)
            item.chapters.append(EBookChapter(QString::number(c), c, QStringLiteral("Chapter"), QStringLiteral("c.xhtml"), {}, 1, 1));
        for (int p = 0; p < shape.pages; ++p)
            item.comicPages.append(ComicPage(p, QStringLiteral("p/%1.jpg").arg(p), QStringLiteral("%1.jpg").arg(p)));
        items.append(item);
    }
    // A new model for each language, so no reading time kept for the first can be handed out in
    // the second.
    for (const PlimLanguage language : { PlimLanguage(PlimLanguage::en), PlimLanguage(PlimLanguage::tr) }) {
        ItemStreamModel model;
        model.setItems(items, language, QDateTime::currentDateTimeUtc());
        ASSERT_EQ(model.rowCount(), items.size());
        // The item's own method, asked for each item alone, gives the expected text. Sharing may
        // save work but must not change any result.
        for (int row = 0; row < items.size(); ++row)
            EXPECT_EQ(model.rowAt(row).readingTime, items[row].formattedReadingTime(language)) << row;
    }
}

TEST(ReadItemStreamView, FeedItemsShowTheFormatOfTheirFeed)
{
    // The badge of a feed item names its feed's format once the feed has been read.
    StreamFixture f;
    ReadStudioViewModel& vm = f.vm();
    const auto badgeOf = [&](const QUuid& id) { return f.model().rowAt(f.model().rowOf(id)).kindLabel; };
    // Maps each feed item to its feed, so the badges can be checked again after the formats have
    // been stored. Web articles and books are left out because they do not take a feed's format.
    QHash<QUuid, QUuid> feedOfItem;
    for (const ReadingItem& item : vm.items())
        if (item.kind == ReadingSourceKind::rssFeed && item.feedID)
            feedOfItem.insert(item.id, *item.feedID);
    ASSERT_FALSE(feedOfItem.isEmpty());
    for (auto it = feedOfItem.cbegin(); it != feedOfItem.cend(); ++it)
        EXPECT_EQ(badgeOf(it.key()), QStringLiteral("RSS")); // not read yet: the kind's own badge

    // The library as a refresh leaves it: every feed's format recorded, a different one each.
    ReadLibraryStore store(f.session.folder());
    // The store is opened on the folder that holds the session's library, so what is saved here is
    // what the view model reads when it reloads.
    QList<FeedSubscription> feeds = store.loadFeeds();
    ASSERT_FALSE(feeds.isEmpty());
    QHash<QUuid, FeedFormat> formats;
    // The formats go round by index: feed 0 gets the first, feed 1 the second, feed 2 the third,
    // and feed 3 the first again.
    for (qsizetype i = 0; i < feeds.size(); ++i) {
        feeds[i].format = allCases<FeedFormat>().at(i % 3);
        formats.insert(feeds[i].id, *feeds[i].format);
    }
    ASSERT_TRUE(store.saveFeeds(feeds));
    vm.reloadLibraryFromDisk();
    // The reload may finish later, so the first feed's format is waited for. value(0) returns an
    // empty subscription if the list is empty, and the wait then simply goes on.
    ASSERT_TRUE(waitFor([&] { return vm.feeds().value(0).format.has_value(); }));
    int atom = 0;
    int json = 0;
    for (auto it = feedOfItem.cbegin(); it != feedOfItem.cend(); ++it) {
        const auto format = formats.constFind(it.value());
        if (format == formats.cend())
            continue;
        EXPECT_EQ(badgeOf(it.key()), badgeLabel(*format));
        atom += *format == FeedFormat::atom1;
        json += *format == FeedFormat::jsonFeed;
    }
    // At least one item has to have a badge other than RSS. Otherwise the loop could have passed
    // without any badge having changed.
    EXPECT_GT(atom + json, 0);

    // In the model: only the rows whose feed's format changed are signalled; other kinds keep
    // their own badge.
    ItemStreamModel model;
    QAbstractItemModelTester tester(&model);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QUuid first = QUuid::createUuid();
    const QUuid second = QUuid::createUuid();
    QList<ReadingItem> items;
    // The web article carries the first feed's id on purpose: its badge has to come from its kind
    // even though a format is known for that feed.
    for (const auto& [kind, feed] : { std::pair { ReadingSourceKind::rssFeed, first },
                                      std::pair { ReadingSourceKind::rssFeed, second },
                                      std::pair { ReadingSourceKind::webArticle, first } }) {
        ReadingItem item;
        item.id = QUuid::createUuid();
        item.kind = kind;
        item.feedID = feed;
        items << item;
    }
    // Only the first feed's format is known at this point, so the second feed's item falls back to
    // the badge of its kind.
    model.setItems(items, PlimLanguage::en, now, { { first, FeedFormat::jsonFeed } });
    EXPECT_EQ(model.rowAt(0).kindLabel, QStringLiteral("JSON"));
    EXPECT_EQ(model.rowAt(1).kindLabel, QStringLiteral("RSS"));
    EXPECT_EQ(model.rowAt(2).kindLabel, QStringLiteral("Web"));
    // Created after the first setItems(), so it counts only what the second call signals.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.setItems(items, PlimLanguage::en, now, { { first, FeedFormat::jsonFeed }, { second, FeedFormat::atom1 } });
    EXPECT_EQ(model.rowAt(1).kindLabel, QStringLiteral("Atom"));
    // The first feed's format is the same in both calls and the web article does not use one,
    // which leaves row 1 as the only row to signal.
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.first().at(0).toModelIndex().row(), 1);
    EXPECT_EQ(changed.first().at(1).toModelIndex().row(), 1);
}

// A feed can send a title, an excerpt or a source name of megabytes: a card lays out only
// the start that can show in its lines, so it costs the same and looks the same whether a
// text runs to a hundred thousand characters or to a million.
TEST(ReadItemStreamView, ACardOfHugeTextsCostsNoMoreThanOneOfLongTexts)
{
    const QString words = QStringLiteral("Endless headline words from a feed that never stops talking ");
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Measures and paints one card whose title, excerpt and source all have the given length. It
    // returns the picture and reports through the second argument how much text was worked on.
    const auto card = [&](qsizetype length, quint64& work) {
        // Repeats the 60 characters of words once more than the division gives and cuts the result
        // to length. For 100,000 that is 1,667 copies, or 100,020 characters, cut to 100,000; for
        // 12 it is one copy, cut to "Endless head".
        const QString text = words.repeated(int(length / words.size()) + 1).left(length);
        ReadingItem item;
        item.id = QUuid::createUuid();
        item.kind = ReadingSourceKind::rssFeed;
        item.title = text;
        item.excerpt = text;
        item.sourceName = text;
        // Both dates are the same moment that the model is given as now, so the cards show the
        // same age and can differ only by their long texts.
        item.publishedAt = item.savedAt = now;
        ItemStreamModel model;
        model.setItems({ item }, PlimLanguage::en, now);
        ItemStreamDelegate delegate(PlimProductPalettes::accentColor(PlimProductPalette::deepAmber));
        // Set before the size is asked for, so the count covers measuring the card as well as
        // painting it.
        delegate.setTextWorkCounter(&work);
        QStyleOptionViewItem option;
        option.state = QStyle::State_Enabled;
        // The width is what the card is laid out to. The height of 1 only fills the field until
        // sizeHint() has given the real one.
        option.rect = QRect(0, 0, 320, 1);
        option.rect.setHeight(delegate.sizeHint(option, model.index(0, 0)).height());
        QImage image(option.rect.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        QPainter painter(&image);
        delegate.paint(&painter, option, model.index(0, 0));
        painter.end();
        return image;
    };
    quint64 longWork = 0;
    quint64 hugeWork = 0;
    const QImage longCard = card(100'000, longWork);
    const QImage hugeCard = card(1'000'000, hugeWork);
    // Ten times the text has to cost exactly the same, not merely about the same: any step that
    // runs through the whole text would show up here.
    EXPECT_EQ(hugeWork, longWork);
    // Two lines of title and excerpt and one of source in a 320 px card: a few thousand
    // characters at most, whatever the texts' length.
    EXPECT_LT(hugeWork, quint64(10'000));
    EXPECT_TRUE(hugeCard == longCard) << "the same card is drawn";

    // A short title is drawn whole, with the same work as its length.
    quint64 shortWork = 0;
    const QImage shortCard = card(12, shortWork);
    // Three texts of 12 characters make 36, so each character is counted once over measuring and
    // painting together.
    EXPECT_EQ(shortWork, quint64(3 * 12));
    // Shows that the picture does depend on the text. Without this, two blank cards would have
    // passed the comparison above.
    EXPECT_FALSE(shortCard == longCard);
}

// A card's texts keep their marks inside the card: a title, an excerpt or a source of one
// letter carrying hundreds of accents (a book's title keeps 1,024 characters; a source line
// shows as many as its width can hold) draws the card as the bare letter does but inside
// it, never over the card above or the filters.
TEST(ReadItemStreamView, StackedMarksStayInsideTheirCard)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    struct Case {
        const char* text;
        int marks;
        // Puts the marked text into one of the item's fields, so each case tests a single text
        // while the other two stay a bare letter.
        void (*put)(ReadingItem&, const QString&);
    };
    const Case cases[] = {
        { "title", 1023, [](ReadingItem& item, const QString& text) { item.title = text; } },
        { "excerpt", 1023, [](ReadingItem& item, const QString& text) { item.excerpt = text; } },
        { "source", 300, [](ReadingItem& item, const QString& text) { item.sourceName = text; } },
    };
    ItemStreamDelegate delegate(PlimProductPalettes::accentColor(PlimProductPalette::deepAmber));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Draws the card for one text and hands back the card's rectangle through the second
        // argument. Two pictures made this way differ only by what the marks add.
        const auto picture = [&](const QString& text, QRect& card) {
            ReadingItem item;
            item.id = QUuid::createUuid();
            item.kind = ReadingSourceKind::epubBook;
            item.title = item.excerpt = item.sourceName = QStringLiteral("a");
            item.publishedAt = item.savedAt = now;
            c.put(item, text);
            ItemStreamModel model;
            model.setItems({ item }, PlimLanguage::en, now);
            QStyleOptionViewItem option;
            option.state = QStyle::State_Enabled;
            option.rect = QRect(0, 0, 320, 1);
            option.rect.setHeight(delegate.sizeHint(option, model.index(0, 0)).height());
            // The card drawn in the middle of a picture with room around it for what may
            // leave it.
            option.rect.moveTop(400);
            // Rounded outwards to whole pixels, so a pixel that the card's edge covers only in
            // part still counts as inside.
            card = delegate.geometry(option.rect, true).card.toAlignedRect();
            // Leaves 400 pixels free above and below the card. Marks that leave the card land
            // there and are seen, where a picture of the card's own size would cut them off.
            QImage image(QSize(320, 400 + option.rect.height() + 400), QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::black);
            QPainter painter(&image);
            delegate.paint(&painter, option, model.index(0, 0));
            painter.end();
            return image;
        };
        QRect bareCard, markedCard;
        const QImage bare = picture(QStringLiteral("a"), bareCard);
        // U+0301 is a combining accent: it takes no place of its own, so all the marks pile up on
        // the one letter.
        const QImage drawn = picture(QStringLiteral("a") + QString(c.marks, QChar(0x0301)), markedCard);
        const QRect differing = UITestHelpers::differingPixels(bare, drawn);
        // The marks have to show somewhere. If they were dropped altogether, staying inside the
        // card would mean nothing.
        ASSERT_FALSE(differing.isEmpty());
        EXPECT_TRUE(markedCard.contains(differing))
            << "card " << markedCard.y() << "-" << markedCard.bottom() << ", marks " << differing.y() << "-"
            << differing.bottom();
    }
}

namespace {

// One card of `item` painted by `delegate` at `top` of a picture of `height`, 320 wide.
struct PaintedCard {
    QStyleOptionViewItem option;
    ItemStreamDelegate::Geometry geometry;
};

// Takes the height from sizeHint() at a width of 320, moves the card down to `top`, and only then
// works out the geometry, so its rectangles are in the picture's coordinates.
PaintedCard cardOption(ItemStreamDelegate& delegate, const ItemStreamModel& model, int top)
{
    PaintedCard card;
    card.option.state = QStyle::State_Enabled;
    card.option.rect = QRect(0, 0, 320, 1);
    card.option.rect.setHeight(delegate.sizeHint(card.option, model.index(0, 0)).height());
    card.option.rect.moveTop(top);
    // The layout differs with and without an excerpt, so that is read from the model's row, to
    // have the boxes match those of the painted card.
    card.geometry = delegate.geometry(card.option.rect, !model.index(0, 0).data(ItemStreamModel::ExcerptRole).toString().isEmpty());
    return card;
}

} // namespace

// A card of a feed's article or of a book whose title, excerpt and source carry letters with
// hundreds or thousands of marks draws each letter with at most the bound of them: the
// letter shows (a title of one letter and 20,000 marks is no ellipsis alone), its marks
// bounded.
TEST(ReadItemStreamView, ACardShowsEachLetterWithAtMostTheBoundOfMarks)
{
    const int bound = plimMarksPerCharacter;
    const QString emoji = QString::fromUcs4(U"\U0001F4DA");
    const QList<UITestHelpers::MarkedText> cases = UITestHelpers::markedTexts(bound, 300, emoji, 1000, QStringLiteral(" Notes"));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    ItemStreamDelegate delegate(PlimProductPalettes::accentColor(PlimProductPalette::deepAmber));
    // Runs for an article and for a book, since the two kinds may not limit their texts in the
    // same way before they reach the card.
    for (const ReadingSourceKind kind : { ReadingSourceKind::rssFeed, ReadingSourceKind::epubBook }) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (kind == ReadingSourceKind::epubBook ? ", a book" : ", an article"));
            ReadingItem item;
            item.id = QUuid::createUuid();
            item.kind = kind;
            // The same text stands in all three places, which is why the shown form is expected
            // three times below.
            item.title = item.excerpt = item.sourceName = c.text;
            item.publishedAt = item.savedAt = now;
            ItemStreamModel model;
            model.setItems({ item }, PlimLanguage::en, now);
            const PaintedCard card = cardOption(delegate, model, 0);
            // Records the texts that are drawn, so the marks can be counted in characters and not
            // guessed from pixels.
            UITestHelpers::DrawnTextDevice device(card.option.rect.size());
            {
                // The painter lives in a block of its own, so it has finished with the device
                // before the recorded texts are read.
                QPainter painter(&device);
                delegate.paint(&painter, card.option, model.index(0, 0));
            }
            // The title, the excerpt and the source each show the letters.
            EXPECT_EQ(device.all().count(c.shown), 3) << device.texts().size() << " texts";
            // Looks at the character with the most marks among all the drawn texts, so a single
            // one over the bound is enough to fail.
            EXPECT_LE(UITestHelpers::mostMarksOnACharacter(device.all()), bound);
        }
    }
}

// The marks of a card's title and excerpt stay in their own line: a book's title of one
// letter with the 1,023 marks its title can hold (or an article's) draws over neither the
// card's first line (its unread dot and its source) nor the title above the excerpt. The card
// drawn with it differs from the card drawn with the bare letter only from the line's top on.
TEST(ReadItemStreamView, ACardsMarksStayInTheirLine)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    ItemStreamDelegate delegate(PlimProductPalettes::accentColor(PlimProductPalette::deepAmber));
    struct Case {
        const char* line;
        void (*put)(ReadingItem&, const QString&);
    };
    const Case cases[] = {
        { "title", [](ReadingItem& item, const QString& text) { item.title = text; } },
        { "excerpt", [](ReadingItem& item, const QString& text) { item.excerpt = text; } },
    };
    for (const ReadingSourceKind kind : { ReadingSourceKind::epubBook, ReadingSourceKind::rssFeed }) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.line) + (kind == ReadingSourceKind::epubBook ? " of a book" : " of an article"));
            // Like the picture of the test for the whole card, but it hands back the full
            // geometry, because this test needs the boxes of the single lines.
            const auto picture = [&](const QString& text, PaintedCard& card) {
                ReadingItem item;
                item.id = QUuid::createUuid();
                item.kind = kind;
                // All three texts start as a bare letter and one is then replaced, so any
                // difference between the two pictures comes from the line under test.
                item.title = item.excerpt = item.sourceName = QStringLiteral("a");
                item.publishedAt = item.savedAt = now;
                c.put(item, text);
                ItemStreamModel model;
                model.setItems({ item }, PlimLanguage::en, now);
                // Placed 400 pixels down, with as much room left below, so marks that run upwards
                // past the card would still be in the picture.
                card = cardOption(delegate, model, 400);
                QImage image(QSize(320, 400 + card.option.rect.height() + 400), QImage::Format_ARGB32_Premultiplied);
                image.fill(Qt::black);
                QPainter painter(&image);
                delegate.paint(&painter, card.option, model.index(0, 0));
                painter.end();
                return image;
            };
            PaintedCard bareCard, markedCard;
            const QImage bare = picture(QStringLiteral("a"), bareCard);
            const QImage drawn = picture(QStringLiteral("a") + QString(1023, QChar(0x0301)), markedCard);
            const QRect differing = UITestHelpers::differingPixels(bare, drawn);
            ASSERT_FALSE(differing.isEmpty());
            // The boxes come from the card with the marks. For the title the line above is the
            // card's top line; for the excerpt it is the first half of the title's box.
            const ItemStreamDelegate::Geometry& g = markedCard.geometry;
            // The title's lines are the first half of its box and the second; the excerpt's
            // first line starts below the title's first.
            const qreal lineAbove = std::string(c.line) == "title" ? g.topLine.bottom() : g.title.top() + g.title.height() / 2;
            // Line boxes can end between two pixels, so the end is rounded up: a line ending at
            // 431.5 allows differences from row 432 on.
            EXPECT_GE(differing.top(), std::ceil(lineAbove))
                << "line above ends at " << lineAbove << ", marks " << differing.y() << "-" << differing.bottom();
            // The check above covers only the upper side. This one keeps the marks from leaving
            // the card at the bottom or the sides.
            EXPECT_TRUE(g.card.toAlignedRect().contains(differing));
        }
    }
}
