// The sample library the view tests and the gallery show: every kind of item arrives in the
// view model, with its books unpacked and its highlights attached.
#include "StudioSampleLibrary.h"

#include <gtest/gtest.h>

#include <QFileInfo>

TEST(StudioSampleLibrary, LoadsEveryKindOfItem)
{
    StudioSampleSession session(true, PlimLanguage::en, { .extraFeedItems = 20 });
    ReadStudioViewModel& vm = session.viewModel();
    const auto& contents = session.contents();
    ASSERT_TRUE(vm.isLoaded());
    EXPECT_EQ(vm.feeds().size(), 3);
    EXPECT_EQ(vm.items().size(), contents.items.size());
    EXPECT_EQ(vm.annotations().size(), 2);

    // Returns a copy of the item with this id. A missing id gives a default item, so the checks
    // after it still run and report too.
    const auto find = [&](const QUuid& id) {
        for (const ReadingItem& item : vm.items())
            if (item.id == id)
                return item;
        // ADD_FAILURE records the failure and carries on; the fatal FAIL() returns void and would
        // not compile in a lambda that returns an item.
        ADD_FAILURE() << "missing item";
        return ReadingItem();
    };
    const ReadingItem book = find(contents.bookID);
    EXPECT_EQ(book.kind, ReadingSourceKind::epubBook);
    EXPECT_EQ(book.chapters.size(), 4);
    EXPECT_GE(book.tableOfContents.size(), 4);
    // The size check above does not stop the test, so this one must, before first() is called on
    // an empty list.
    ASSERT_FALSE(book.chapters.isEmpty());
    EXPECT_FALSE(book.chapters.first().blocks.isEmpty());

    const ReadingItem comic = find(contents.comicID);
    EXPECT_EQ(comic.kind, ReadingSourceKind::cbzComic);
    ASSERT_EQ(comic.comicPages.size(), 6);
    // Page paths are relative to the book's directory; isFile() is false for a missing file or a
    // folder.
    EXPECT_TRUE(QFileInfo(*comic.bookDirectoryPath + QLatin1Char('/') + comic.comicPages.first().relativePath).isFile());

    EXPECT_EQ(find(contents.webArticleID).kind, ReadingSourceKind::webArticle);
    EXPECT_GE(find(contents.feedArticleID).blocks.size(), 8);
}

TEST(StudioSampleLibrary, EmptyLibraryStaysEmpty)
{
    StudioSampleSession session(false);
    EXPECT_TRUE(session.viewModel().items().isEmpty());
    EXPECT_TRUE(session.viewModel().feeds().isEmpty());
}
