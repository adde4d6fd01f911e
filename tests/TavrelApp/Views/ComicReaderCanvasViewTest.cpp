// The comic canvas over the sample comic (6 drawn pages): page sizes per layout mode,
// spreads, buttons, arrow keys and slider, and the clamped counter and steps.
#include "ComicReaderCanvasView.h"

#include "ReadStudioViewModel.h"
#include "ReaderCanvasImageLoader.h"
#include "StudioSampleLibrary.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QSlider>
#include <QTest>

namespace {

// The session must stay declared before the view: members are built in that order and the view
// takes its view model from the session. Destruction runs the other way, so the view goes first.
struct Comic {
    StudioSampleSession session;
    ComicReaderCanvasView view;

    // Leaves the comic selected and its pages loaded, so a test can check at once. Failures are
    // reported with EXPECT, because the ASSERT macros return from the function and cannot be used
    // in a constructor.
    explicit Comic(PlimLanguage language = PlimLanguage::en)
        : session(true, language)
        , view(session.viewModel(), Qt::yellow)
    {
        view.resize(1000, 800);
        view.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
        session.viewModel().selectItem(session.contents().comicID);
        settle();
    }
    ReadStudioViewModel& vm() { return session.viewModel(); }
    // Reads the index from the view model's items, not from the view, so tests can tell the saved
    // position from the clamped one on display. Gives -1 when the comic is not in the list.
    qint64 stored()
    {
        for (const ReadingItem& item : vm().items())
            if (item.id == session.contents().comicID)
                return item.currentPageIndex;
        return -1;
    }
    // Waits for the page loads to end, then runs one more round of events for work that was posted
    // as they finished.
    void settle()
    {
        EXPECT_TRUE(StudioSampleSession::waitFor([&] { return !view.isLoading(); }));
        QCoreApplication::processEvents();
    }
    template <typename T>
    T* child(const char* name) { return view.findChild<T*>(QString::fromLatin1(name)); }
};

} // namespace

TEST(ComicReaderCanvasView, PageFramesPerMode)
{
    const QSizeF tall(600, 900);
    // True when the frame fits in the box and also touches it in width or height, so a page drawn
    // smaller than it could be fails too. The 1e-6 absorbs rounding.
    const auto within = [](QSizeF frame, QSizeF box) {
        return frame.width() <= box.width() + 1e-6 && frame.height() <= box.height() + 1e-6
            && (qFuzzyCompare(frame.width(), box.width()) || qFuzzyCompare(frame.height(), box.height()));
    };
    // The box is the area less 32 across and 28 down. A 600 x 900 page is limited by height here:
    // 772 / 900 gives about 514.7 x 772.
    EXPECT_TRUE(within(ComicReaderCanvasView::pageFrame(tall, { 1000, 800 }, ComicLayoutMode::singleFit), { 968, 772 }));
    // Taking the margins off 150 x 150 would leave 118 x 122, so the lower limit of 200 applies on
    // both sides, even though the page then exceeds the area.
    EXPECT_TRUE(within(ComicReaderCanvasView::pageFrame(tall, { 150, 150 }, ComicLayoutMode::singleFit), { 200, 200 }));
    // Width mode takes 700 - 40 = 660 and lets the height follow the page's shape: 660 * 900 / 600
    // = 990, well past the 500 available. At 320 wide, 280 would remain, so the minimum of 300 is
    // used.
    EXPECT_DOUBLE_EQ(ComicReaderCanvasView::pageFrame(tall, { 700, 500 }, ComicLayoutMode::singleWidth).width(), 660);
    EXPECT_DOUBLE_EQ(ComicReaderCanvasView::pageFrame(tall, { 700, 500 }, ComicLayoutMode::singleWidth).height(), 990);
    EXPECT_DOUBLE_EQ(ComicReaderCanvasView::pageFrame(tall, { 320, 500 }, ComicLayoutMode::singleWidth).width(), 300);
    // Each half of a spread gets (1000 - 48) / 2 = 476. Both the tall page (476 x 714) and the
    // wide one (about 476 x 158.7) are limited by that width.
    EXPECT_TRUE(within(ComicReaderCanvasView::pageFrame(tall, { 1000, 800 }, ComicLayoutMode::twoPageSpread), { 476, 772 }));
    EXPECT_TRUE(within(ComicReaderCanvasView::pageFrame({ 900, 300 }, { 1000, 800 }, ComicLayoutMode::twoPageSpread), { 476, 772 }));
}

TEST(ComicReaderCanvasView, ShowsPagesAndSpreadsSizedByMode)
{
    Comic comic;
    EXPECT_EQ(comic.view.shownPages(), QList<qint64>({ 0 }));
    // The expected sizes start from the view's own page area, not from the 1000 x 800 given to the
    // whole view.
    const QSizeF area(comic.view.pageAreaSize());
    ASSERT_EQ(comic.view.pageRects().size(), 1);
    EXPECT_NEAR(comic.view.pageRects()[0].height(), area.height() - 28, 1);

    comic.vm().updateSettings([](ReadAppSettings& s) { s.comicLayoutMode = ComicLayoutMode::singleWidth; });
    comic.settle();
    ASSERT_EQ(comic.view.pageRects().size(), 1);
    EXPECT_NEAR(comic.view.pageRects()[0].width(), area.width() - 40, 1);

    comic.vm().updateSettings([](ReadAppSettings& s) { s.comicLayoutMode = ComicLayoutMode::twoPageSpread; });
    comic.settle();
    EXPECT_EQ(comic.view.shownPages(), QList<qint64>({ 0, 1 }));
    ASSERT_EQ(comic.view.pageRects().size(), 2);
    EXPECT_LE(comic.view.pageRects()[0].width(), (area.width() - 48) * 0.5 + 1);
    EXPECT_EQ(comic.view.pageRects()[0].size(), comic.view.pageRects()[1].size());
    // Index 5 is the last of six pages and has no partner, so the spread shows it alone.
    comic.vm().setComicPage(comic.session.contents().comicID, 5);
    comic.settle();
    EXPECT_EQ(comic.view.shownPages(), QList<qint64>({ 5 }));
}

TEST(ComicReaderCanvasView, ButtonsKeysAndSliderMoveThePage)
{
    for (const PlimLanguage language : { PlimLanguage(PlimLanguage::en), PlimLanguage(PlimLanguage::tr) }) {
        Comic comic(language);
        auto* previous = comic.child<QAbstractButton>("comicPreviousButton");
        auto* next = comic.child<QAbstractButton>("comicNextButton");
        auto* counter = comic.child<QLabel>("comicPageCounter");
        auto* slider = comic.child<QSlider>("comicPageSlider");
        const bool en = language == PlimLanguage::en;
        EXPECT_EQ(previous->text(), en ? QStringLiteral("Prev") : QStringLiteral("Önceki"));
        EXPECT_EQ(next->text(), en ? QStringLiteral("Next") : QStringLiteral("Sonraki"));
        EXPECT_EQ(counter->text(), QStringLiteral("1 / 6"));
        EXPECT_FALSE(previous->isEnabled());
        comic.view.setFocus();
        // At index 0 the key must have no effect, just as the previous button is disabled; the
        // index may not go below zero.
        QTest::keyClick(&comic.view, Qt::Key_Left);
        EXPECT_EQ(comic.stored(), 0);
        // From here the steps are checked without settle(), so the stored index and the counter
        // have to follow the input without waiting for pictures to load.
        QTest::mouseClick(next, Qt::LeftButton);
        EXPECT_EQ(comic.stored(), 1);
        QTest::keyClick(&comic.view, Qt::Key_Right);
        EXPECT_EQ(comic.stored(), 2);
        QTest::keyClick(&comic.view, Qt::Key_Left);
        EXPECT_EQ(comic.stored(), 1);
        EXPECT_EQ(counter->text(), QStringLiteral("2 / 6"));
        // The slider counts from 0 and the counter from 1, so six pages give a maximum of 5, and
        // value 4 reads "5 / 6".
        EXPECT_EQ(slider->maximum(), 5);
        slider->setValue(4);
        EXPECT_EQ(comic.stored(), 4);
        EXPECT_EQ(counter->text(), QStringLiteral("5 / 6"));
        // A spread steps two pages; the end is clamped.
        comic.vm().updateSettings([](ReadAppSettings& s) { s.comicLayoutMode = ComicLayoutMode::twoPageSpread; });
        // In steps of two: 4 back to 2, then forward to 4. The next step would reach 6 and is held
        // at 5, where a further key press changes nothing.
        QTest::mouseClick(previous, Qt::LeftButton);
        EXPECT_EQ(comic.stored(), 2);
        QTest::keyClick(&comic.view, Qt::Key_Right);
        EXPECT_EQ(comic.stored(), 4);
        QTest::keyClick(&comic.view, Qt::Key_Right);
        EXPECT_EQ(comic.stored(), 5);
        EXPECT_FALSE(next->isEnabled());
        QTest::keyClick(&comic.view, Qt::Key_Right);
        EXPECT_EQ(comic.stored(), 5);
        comic.settle();
    }
}

TEST(ComicReaderCanvasView, StoredIndexOutOfRangeShowsClampedAndStepsAlwaysMove)
{
    Comic comic;
    auto* previous = comic.child<QAbstractButton>("comicPreviousButton");
    auto* next = comic.child<QAbstractButton>("comicNextButton");
    auto* counter = comic.child<QLabel>("comicPageCounter");
    // Puts an index in place that stepping could not produce, by writing the items through a
    // second store and reloading. The session is settled first so that a save still under way
    // cannot replace the written value. ASSERT leaves only the lambda, which must therefore return
    // void.
    const auto storeIndex = [&](qint64 index) {
        comic.session.settle();
        ReadLibraryStore disk(comic.session.folder());
        QList<ReadingItem> items = comic.vm().items();
        for (ReadingItem& item : items)
            if (item.id == comic.session.contents().comicID)
                item.currentPageIndex = index;
        ASSERT_TRUE(disk.saveItems(items));
        comic.vm().reloadLibraryFromDisk();
        // Waits for the raw value to arrive, which also shows that loading keeps an out-of-range
        // index instead of correcting it.
        ASSERT_TRUE(StudioSampleSession::waitFor([&] { return comic.stored() == index; }));
    };
    storeIndex(99);
    EXPECT_EQ(counter->text(), QStringLiteral("6 / 6"));
    EXPECT_FALSE(next->isEnabled());
    comic.settle();
    // value(0, -1) turns an empty list into a failed comparison instead of an invalid access.
    EXPECT_EQ(comic.view.shownPages().value(0, -1), 5);
    // The step starts from the page on display: 5 - 1 = 4. Counting from the stored 99 would give
    // 98, which still shows as the last page, and the button would seem dead.
    QTest::mouseClick(previous, Qt::LeftButton);
    EXPECT_EQ(comic.stored(), 4);
    EXPECT_EQ(counter->text(), QStringLiteral("5 / 6"));

    storeIndex(-3);
    EXPECT_EQ(counter->text(), QStringLiteral("1 / 6"));
    // Likewise -3 shows as index 0 and moves to 1; -3 + 1 = -2 would leave the reader on the first
    // page.
    QTest::mouseClick(next, Qt::LeftButton);
    EXPECT_EQ(comic.stored(), 1);
    comic.settle();
}

TEST(ComicReaderCanvasView, UnreadablePageIsLeftOutButCounted)
{
    Comic comic;
    ReadingItem item;
    for (const ReadingItem& candidate : comic.vm().items())
        if (candidate.id == comic.session.contents().comicID)
            item = candidate;
    // Index 1 is the second page, the right half of the first spread. Its file stays in place but
    // no longer holds a picture.
    const QString file = *item.bookDirectoryPath + QLatin1Char('/') + item.comicPages[1].relativePath;
    QFile page(file);
    ASSERT_TRUE(page.open(QIODevice::WriteOnly | QIODevice::Truncate));
    page.write("not a picture");
    page.close();
    // The loader is shared across the process and may still hold the good picture, so it is
    // emptied before the mode change makes the view ask for both pages.
    ReaderCanvasImageLoader::shared().clearCache();
    comic.vm().updateSettings([](ReadAppSettings& s) { s.comicLayoutMode = ComicLayoutMode::twoPageSpread; });
    comic.settle();
    EXPECT_EQ(comic.view.shownPages(), QList<qint64>({ 0 }));
    EXPECT_EQ(comic.child<QLabel>("comicPageCounter")->text(), QStringLiteral("1 / 6"));
}
