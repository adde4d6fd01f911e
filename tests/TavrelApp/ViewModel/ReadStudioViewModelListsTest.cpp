// The studio view model's list reads: the counts and folders of the sidebar, the stream
// filtered and searched (letter case ignored in and beyond ASCII, newest first), and an
// opened item kept in its stream until the selection moves.

#include "ReadStudioViewModelTestFixture.h"

#include <gtest/gtest.h>

namespace {

TEST_F(StudioTest, ListsAndCounts)
{
    FeedSubscription f1 = makeFeed("b"), f2 = makeFeed("a");
    f1.folder = QString();
    f2.folder = QStringLiteral("General");
    ReadingItem i1 = makeItem("Alpha"), i2 = makeItem("Beta"), i3 = makeItem("Gamma");
    i1.feedID = f1.id;
    i2.feedID = f2.id;
    i2.isRead = true;
    i3.tags = { "Needle" };
    i3.kind = ReadingSourceKind::webArticle;
    i3.publishedAt = i1.publishedAt.addSecs(10);
    seed({ f1, f2 }, { i1, i2, i3 });
    startModel();
    EXPECT_EQ(vm->folders(), QStringList { "General" });
    EXPECT_EQ(vm->feedsIn("General").first().title, QStringLiteral("a"));
    EXPECT_EQ(vm->unreadTotalCount(), 2);
    EXPECT_EQ(vm->unreadCountForFolder("General"), 1);
    EXPECT_EQ(vm->readLaterCount(), 1);
    vm->setSidebarSelection(ReadSidebarSelection::smart(SmartViewKind::allItems));
    vm->setSearchQuery("  needle \n");
    ASSERT_EQ(vm->filteredItems().size(), 1);
    EXPECT_EQ(vm->filteredItems()[0].id, i3.id);
    vm->setSearchQuery("   ");
    EXPECT_EQ(vm->filteredItems().first().id, i3.id);
    vm->setSidebarSelection(ReadSidebarSelection::feed(f2.id));
    vm->setStreamFilter(StreamFilterMode::unread);
    EXPECT_TRUE(vm->filteredItems().isEmpty());
}

TEST_F(StudioTest, SearchIgnoresCaseInAndBeyondAsciiAndStreamIsNewestFirst)
{
    struct Case {
        const char* title;
        const char* query;
        bool listed;
    };
    const Case cases[] = {
        { "Research Notes", "RESEARCH", true },
        { "research", "Research notes", false }, // longer than the text
        { "Über Research", "research", true },   // a character beyond ASCII before the match
        { "Naïve readers", "NAÏVE", true },      // a query beyond ASCII
        { "\u212Aelvin scale", "kelvin", true }, // Kelvin sign folds to k
        { "ÖĞRENCI notes", "öğrenci", true },
        { "Resear ch", "research", false },
        { "Rese", "research", false },
        { "xxRESEARCHxx", "search", true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        QTemporaryDir caseDir;
        ReadLibraryStore store(caseDir.path());
        ReadingItem item = makeItem(QString::fromUtf8(c.title));
        item.excerpt.clear();
        item.sourceName.clear();
        store.saveItems({ item });
        store.saveFeeds({});
        store.markBootstrapped();
        ReadStudioViewModel model(std::make_unique<ReadLibraryStore>(caseDir.path()),
                                  std::make_unique<ReadingAnnotationStore>(caseDir.path()), fakes.services());
        model.start();
        ASSERT_TRUE(waitFor([&] { return model.isLoaded(); }));
        model.setSidebarSelection(ReadSidebarSelection::smart(SmartViewKind::allItems));
        model.setSearchQuery(QString::fromUtf8(c.query));
        EXPECT_EQ(model.filteredItems().size(), c.listed ? 1 : 0);
    }

    // Newest published first; the same date falls back to the newer save; an item without a
    // valid date comes last.
    ReadingItem old = makeItem("Old"), newer = makeItem("Newer"), sameLaterSave = makeItem("Same, saved later"),
                undated = makeItem("Undated");
    const QDateTime base = QDateTime::currentDateTimeUtc();
    old.publishedAt = base.addDays(-2);
    newer.publishedAt = base;
    sameLaterSave.publishedAt = base;
    newer.savedAt = base;
    sameLaterSave.savedAt = base.addSecs(60);
    undated.publishedAt = QDateTime();
    seed({}, { undated, old, newer, sameLaterSave });
    startModel();
    vm->setSidebarSelection(ReadSidebarSelection::smart(SmartViewKind::allItems));
    QStringList titles;
    for (const ReadingItem& item : vm->filteredItems())
        titles << item.title;
    EXPECT_EQ(titles, (QStringList { "Same, saved later", "Newer", "Old", "Undated" }));
}

} // namespace

// Opening an item from an unread stream marks it read but keeps its row until the
// selection moves on; another stream, filter or search follows the stream's rules again.
TEST_F(StudioTest, OpenedItemStaysListedUntilTheSelectionMoves)
{
    ReadingItem a = makeItem("A"), b = makeItem("B"), c = makeItem("C");
    b.publishedAt = a.publishedAt.addSecs(-10);
    c.publishedAt = a.publishedAt.addSecs(-20);
    seed({}, { a, b, c });
    startModel();
    const auto listed = [&] {
        QStringList titles;
        for (const ReadingItem& item : vm->filteredItems())
            titles << item.title;
        return titles;
    };
    ASSERT_EQ(vm->sidebarSelection(), ReadSidebarSelection::smart(SmartViewKind::inboxUnread));
    vm->selectItem(b.id);
    EXPECT_TRUE(vm->selectedItem()->isRead);
    EXPECT_EQ(listed(), (QStringList { "A", "B", "C" }));
    int relisted = 0;
    QObject::connect(vm.get(), &ReadStudioViewModel::listedItemsChanged, vm.get(), [&] { ++relisted; });
    vm->selectItem(c.id);
    EXPECT_EQ(listed(), (QStringList { "A", "C" }));
    EXPECT_EQ(relisted, 1) << "the stream is told its row went";
    // A filter change lists by the rules at once.
    vm->setSidebarSelection(ReadSidebarSelection::smart(SmartViewKind::allItems));
    vm->selectItem(a.id);
    vm->setStreamFilter(StreamFilterMode::unread);
    EXPECT_TRUE(listed().isEmpty());
    // ... and an empty stream leaves nothing open in the reader.
    EXPECT_FALSE(vm->selectedItemID().has_value());
}
