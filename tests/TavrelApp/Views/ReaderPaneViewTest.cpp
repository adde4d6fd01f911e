// The reader pane over the real view model and the sample library: its three faces, the
// toolbar of each kind of item, the progress strip, the read-aloud bar's visibility, how
// the drawers share the width, and where the keyboard focus goes when a drawer or the
// read-aloud bar goes away, when drawers opened with the mouse fold the columns beside the
// reader away, or when a highlight is deleted in the drawer or the notebook.
#include "StudioSampleLibrary.h"

#include "ComicReaderCanvasView.h"
#include "HighlightsNotebookView.h"
#include "LumiformTheme.h"
#include "MainReadStudioView.h"
#include "ReaderAIDrawer.h"
#include "ReaderArticleCanvasView.h"
#include "ReaderAudioTransportBar.h"
#include "ReaderControls.h"
#include "ReaderHighlightsDrawer.h"
#include "ReaderPaneUIState.h"
#include "ReaderPaneView.h"
#include "ReaderToolbar.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QScrollBar>
#include <QTest>

#include <cmath>
#include <limits>

namespace {

QColor accent()
{
    return PlimProductPalettes::accentColor(PlimProductPalette::deepAmber);
}

struct PaneFixture {
    StudioSampleSession session;
    ReaderPaneView pane;

    explicit PaneFixture(PlimLanguage language = PlimLanguage::en, QSize size = QSize(900, 760))
        : session(true, language), pane(session.viewModel(), accent())
    {
        pane.resize(size);
        pane.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&pane));
    }
    ReadStudioViewModel& vm() { return session.viewModel(); }
    const StudioSampleLibrary::Contents& contents() { return session.contents(); }
    template <typename T = QWidget>
    T* child(const QString& name) { return pane.findChild<T*>(name); }
    bool shown(const QString& name)
    {
        QWidget* widget = child(name);
        return widget && widget->isVisibleTo(&pane);
    }
};

// The whole studio view, its window active, driven from the keyboard alone.
struct KeyboardStudio {
    StudioSampleSession session;
    MainReadStudioView view;

    explicit KeyboardStudio(const StudioSampleLibrary::Options& options = {}, QSize size = QSize(1280, 800))
        : session(true, PlimLanguage::en, options), view(session.viewModel(), accent())
    {
        view.resize(size);
        view.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
        view.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&view));
        vm().selectItem(session.contents().feedArticleID);
        EXPECT_EQ(pane().face(), ReaderPaneView::Face::reader);
    }
    ReadStudioViewModel& vm() { return session.viewModel(); }
    ReaderPaneView& pane() { return *view.readerPane(); }
    QWidget* find(const char* name) { return view.findChild<QWidget*>(QString::fromLatin1(name)); }
    // The shown widget of that name (a closed drawer may still wait for its deletion).
    QWidget* shown(const char* name)
    {
        QWidget* found = nullptr;
        waitFor([&] {
            for (QWidget* widget : view.findChildren<QWidget*>(QString::fromLatin1(name)))
                if (widget->isVisible())
                    found = widget;
            return found != nullptr;
        });
        return found;
    }
    static QWidget* focus() { return QApplication::focusWidget(); }
    // Presses Tab until `target` has the focus; false when it never came.
    bool tabTo(QWidget* target)
    {
        for (int presses = 0; presses < 400 && target && focus() != target; ++presses) {
            QTest::keyClick(focus() ? focus() : &view, Qt::Key_Tab);
            QCoreApplication::processEvents();
        }
        return target && focus() == target;
    }
    static bool waitFor(const std::function<bool()>& condition) { return StudioSampleSession::waitFor(condition); }
    // The focus moves at once; the wait only gives a busy machine its time.
    static bool focusComesTo(QWidget* widget)
    {
        return widget && StudioSampleSession::waitFor([&] { return focus() == widget; }, 20000);
    }
    static std::string focusName()
    {
        return focus() ? focus()->objectName().toStdString() + " (" + focus()->metaObject()->className() + ")" : "nothing";
    }
    // The focus widget is shown, inside the reader pane (not in the header above it).
    bool focusInReader()
    {
        QWidget* widget = focus();
        if (!widget || !widget->isVisible())
            return false;
        const QRect reader(pane().mapTo(&view, QPoint(0, 0)), pane().size());
        const QRect where(widget->mapTo(&view, QPoint(0, 0)), widget->size());
        return reader.contains(where.center());
    }
};

} // namespace

TEST(ReaderPaneView, ChoosesItsFaceFromTheViewModel)
{
    PaneFixture f;
    ReadStudioViewModel& vm = f.vm();
    vm.setShowHighlightsDrawer(true);
    vm.setShowAIDrawer(true);

    // The notebook wins over a selected item and both drawer flags.
    vm.selectItem(f.contents().feedArticleID);
    vm.setSidebarSelection(ReadSidebarSelection::smart(SmartViewKind::highlightsNotebook));
    EXPECT_EQ(f.pane.face(), ReaderPaneView::Face::notebook);
    auto* notebook = f.pane.findChild<HighlightsNotebookView*>();
    ASSERT_NE(notebook, nullptr);
    EXPECT_TRUE(notebook->isVisibleTo(&f.pane));
    EXPECT_FALSE(f.shown(QStringLiteral("readerToolbar")));
    EXPECT_FALSE(f.shown(QStringLiteral("ReaderAIDrawer")));
    EXPECT_FALSE(f.shown(QStringLiteral("readerItemFace")));

    // Nothing selected: the empty face only.
    vm.setSidebarSelection(ReadSidebarSelection::smart(SmartViewKind::inboxUnread));
    vm.setSelectedItemID(std::nullopt);
    EXPECT_EQ(f.pane.face(), ReaderPaneView::Face::empty);
    EXPECT_TRUE(f.shown(QStringLiteral("readerEmptyState")));
    EXPECT_FALSE(f.shown(QStringLiteral("ReaderAIDrawer")));
    EXPECT_EQ(f.child<QLabel>(QStringLiteral("readerEmptyTitle"))->text(), QStringLiteral("Select an Article, E-Book, or Comic"));
    // The notebook left with its face: it starts afresh next time.
    const QPointer<HighlightsNotebookView> oldNotebook(notebook);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(oldNotebook.isNull());

    // An item: the reader with both drawers, the highlights drawer first.
    vm.selectItem(f.contents().webArticleID);
    EXPECT_EQ(f.pane.face(), ReaderPaneView::Face::reader);
    EXPECT_TRUE(f.shown(QStringLiteral("readerToolbar")));
    auto* highlights = f.pane.findChild<ReaderHighlightsDrawer*>();
    auto* ai = f.pane.findChild<ReaderAIDrawer*>();
    ASSERT_NE(highlights, nullptr);
    ASSERT_NE(ai, nullptr);
    EXPECT_TRUE(highlights->isVisibleTo(&f.pane));
    EXPECT_TRUE(ai->isVisibleTo(&f.pane));
    EXPECT_LT(highlights->geometry().left(), ai->geometry().left());
    EXPECT_NE(f.pane.findChild<ReaderArticleCanvasView*>(), nullptr);

    // Live language: the empty face follows it.
    vm.setSelectedItemID(std::nullopt);
    vm.setLanguage(PlimLanguage::tr);
    EXPECT_EQ(f.child<QLabel>(QStringLiteral("readerEmptyTitle"))->text(),
              QStringLiteral("Bir Makale, E-Kitap veya Çizgi Roman Seçin"));
}

TEST(ReaderPaneView, ToolbarShowsTheControlsOfEachKind)
{
    PaneFixture f;
    const QStringList comicOnly { QStringLiteral("toolbarLayout_singleFit"), QStringLiteral("toolbarLayout_singleWidth"),
                                  QStringLiteral("toolbarLayout_twoPageSpread") };
    const QStringList bookOnly { QStringLiteral("toolbarContents"), QStringLiteral("toolbarPreviousChapter"),
                                 QStringLiteral("toolbarChapterCounter"), QStringLiteral("toolbarNextChapter") };
    const QStringList articleOnly { QStringLiteral("toolbarThemeSwatches") };
    const QStringList notComic { QStringLiteral("toolbarTypography"), QStringLiteral("toolbarReadAloud"),
                                 QStringLiteral("toolbarHighlights"), QStringLiteral("toolbarAI") };
    const QStringList always { QStringLiteral("toolbarStar"), QStringLiteral("toolbarReadState") };
    struct Case {
        QUuid id;
        QStringList shown;
        QStringList hidden;
    };
    const QList<Case> cases {
        { f.contents().comicID, comicOnly + always, bookOnly + articleOnly + notComic },
        { f.contents().bookID, bookOnly + notComic + always, comicOnly + articleOnly },
        { f.contents().feedArticleID, articleOnly + notComic + always, comicOnly + bookOnly },
        { f.contents().webArticleID, articleOnly + notComic + always, comicOnly + bookOnly },
    };
    for (const Case& c : cases) {
        f.vm().selectItem(c.id);
        const auto item = f.vm().selectedItem();
        ASSERT_TRUE(item);
        SCOPED_TRACE(toString(item->kind).toStdString());
        for (const QString& name : c.shown)
            EXPECT_TRUE(f.shown(name)) << name.toStdString();
        for (const QString& name : c.hidden)
            EXPECT_FALSE(f.shown(name)) << name.toStdString();
        // The source page only for a web address.
        EXPECT_EQ(f.shown(QStringLiteral("toolbarSourcePage")), ReaderToolbar::hasSourcePage(*item));
        // The comic canvas only for comics.
        QWidget* comic = f.pane.findChild<ComicReaderCanvasView*>();
        EXPECT_EQ(comic && comic->isVisibleTo(&f.pane), item->kind == ReadingSourceKind::cbzComic);
    }
}

TEST(ReaderPaneView, SourcePageOnlyForWebAddresses)
{
    ReadingItem item;
    const QList<std::pair<std::optional<QString>, bool>> cases {
        { QStringLiteral("https://example.org/a"), true },
        { QStringLiteral("http://example.org"), true },
        { QStringLiteral("file:///etc/passwd"), false },
        { QStringLiteral("tavrel://save?url=x"), false },
        { QStringLiteral("not a url"), false },
        { QStringLiteral(" https://example.org"), false },
        { std::nullopt, false },
    };
    for (const auto& [url, expected] : cases) {
        item.url = url;
        EXPECT_EQ(ReaderToolbar::hasSourcePage(item), expected) << url.value_or(QStringLiteral("<none>")).toStdString();
    }
}

TEST(ReaderPaneView, ComicLayoutAndThemeButtonsWriteTheSettings)
{
    PaneFixture f;
    f.vm().selectItem(f.contents().comicID);
    auto* width = f.child<ReaderToolButton>(QStringLiteral("toolbarLayout_singleWidth"));
    auto* fit = f.child<ReaderToolButton>(QStringLiteral("toolbarLayout_singleFit"));
    EXPECT_TRUE(fit->isActive());
    QTest::mouseClick(width, Qt::LeftButton);
    EXPECT_EQ(f.vm().settings().comicLayoutMode, ComicLayoutMode::singleWidth);
    EXPECT_TRUE(width->isActive());
    EXPECT_FALSE(fit->isActive());
    EXPECT_EQ(width->toolTip(), localizedTitle(ComicLayoutMode::singleWidth, PlimLanguage::en));

    f.vm().selectItem(f.contents().feedArticleID);
    auto* sepia = f.child<ReaderThemeSwatch>(QStringLiteral("toolbarTheme_sepia"));
    ASSERT_NE(sepia, nullptr);
    EXPECT_FALSE(sepia->isCurrent());
    QTest::mouseClick(sepia, Qt::LeftButton);
    EXPECT_EQ(f.vm().settings().typography.theme, ReaderTheme::sepia);
    EXPECT_TRUE(sepia->isCurrent());
    EXPECT_FALSE(f.child<ReaderThemeSwatch>(QStringLiteral("toolbarTheme_deepSeaGlass"))->isCurrent());
}

TEST(ReaderPaneView, ChapterStepperAlwaysMoves)
{
    PaneFixture f;
    ReadStudioViewModel& vm = f.vm();
    const QUuid book = f.contents().bookID;
    vm.selectItem(book);
    vm.setEPUBChapter(book, 0);
    auto* previous = f.child<ReaderToolButton>(QStringLiteral("toolbarPreviousChapter"));
    auto* next = f.child<ReaderToolButton>(QStringLiteral("toolbarNextChapter"));
    auto* counter = f.child<QLabel>(QStringLiteral("toolbarChapterCounter"));
    EXPECT_EQ(counter->text(), QStringLiteral("1/4"));
    EXPECT_FALSE(previous->isEnabled());
    EXPECT_TRUE(next->isEnabled());
    for (int step = 2; step <= 4; ++step) {
        QTest::mouseClick(next, Qt::LeftButton);
        EXPECT_EQ(counter->text(), QString::number(step) + QStringLiteral("/4"));
    }
    EXPECT_FALSE(next->isEnabled());
    EXPECT_TRUE(previous->isEnabled());

    // A stored position beyond the chapters (an older or edited file): the counter shows
    // the chapter the reader shows, and the previous chevron moves from there.
    ASSERT_TRUE(f.session.settle());
    ASSERT_TRUE(vm.libraryStore().modifyItems([book](QList<ReadingItem>& items) {
        for (ReadingItem& item : items)
            if (item.id == book)
                item.currentChapterIndex = 99;
        return true;
    }));
    vm.reloadLibraryFromDisk();
    ASSERT_TRUE(StudioSampleSession::waitFor([&] { return vm.selectedItem() && vm.selectedItem()->currentChapterIndex == 99; }));
    EXPECT_EQ(counter->text(), QStringLiteral("4/4"));
    EXPECT_FALSE(next->isEnabled());
    QTest::mouseClick(previous, Qt::LeftButton);
    EXPECT_EQ(vm.selectedItem()->currentChapterIndex, 2);
    EXPECT_EQ(counter->text(), QStringLiteral("3/4"));

    ReadingItem empty;
    empty.kind = ReadingSourceKind::epubBook;
    empty.currentChapterIndex = -5;
    EXPECT_EQ(ReaderToolbar::chapterCounterText(empty), QStringLiteral("1/1"));
}

TEST(ReaderPaneView, ReadAloudButtonPlaysOrTogglesTheItemBeingRead)
{
    PaneFixture f;
    ReadStudioViewModel& vm = f.vm();
    FakeSpeech& speech = *f.session.fakes().speech;
    vm.selectItem(f.contents().feedArticleID);
    auto* button = f.child<ReaderToolButton>(QStringLiteral("toolbarReadAloud"));
    EXPECT_EQ(button->symbolName(), QStringLiteral("speaker.wave.2.fill"));
    EXPECT_FALSE(button->isActive());

    // Nothing read: starts the selected item and opens the bar.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(speech.plays, 1);
    EXPECT_EQ(speech.itemID, f.contents().feedArticleID);
    EXPECT_TRUE(vm.showAudioTransportBar());
    EXPECT_TRUE(f.shown(QStringLiteral("ReaderAudioTransportBar")));
    EXPECT_EQ(button->symbolName(), QStringLiteral("pause.circle.fill"));
    EXPECT_EQ(button->symbolColor(), accent());
    EXPECT_TRUE(button->isActive());

    // The same item: pause, then resume.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(speech.toggles, 1);
    EXPECT_TRUE(speech.paused);
    EXPECT_EQ(button->symbolName(), QStringLiteral("speaker.wave.2.fill"));
    EXPECT_EQ(button->symbolColor(), accent());
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(speech.toggles, 2);
    EXPECT_FALSE(speech.paused);

    // Another item selected while this one is read: reads the selected one instead.
    vm.selectItem(f.contents().webArticleID);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(speech.plays, 2);
    EXPECT_EQ(speech.toggles, 2);
    EXPECT_EQ(speech.itemID, f.contents().webArticleID);
}

TEST(ReaderPaneView, ReadAloudBarStaysUnderAComicWhileSpeechIsPaused)
{
    PaneFixture f;
    ReadStudioViewModel& vm = f.vm();
    FakeSpeech& speech = *f.session.fakes().speech;
    vm.selectItem(f.contents().feedArticleID);
    vm.playSelectedItemAloud();
    speech.togglePlayPause();
    vm.setShowAudioTransportBar(false);
    vm.selectItem(f.contents().comicID);
    EXPECT_TRUE(f.shown(QStringLiteral("ReaderAudioTransportBar")));
    EXPECT_TRUE(f.pane.findChild<ComicReaderCanvasView*>()->isVisibleTo(&f.pane));
    speech.stop();
    EXPECT_FALSE(f.shown(QStringLiteral("ReaderAudioTransportBar")));
}

TEST(ReaderPaneView, DrawerButtonsAndHighlightCount)
{
    PaneFixture f;
    ReadStudioViewModel& vm = f.vm();
    vm.selectItem(f.contents().feedArticleID);
    auto* highlights = f.child<ReaderToolButton>(QStringLiteral("toolbarHighlights"));
    auto* ai = f.child<ReaderToolButton>(QStringLiteral("toolbarAI"));
    const qsizetype count = vm.annotationsForSelectedItem().size();
    ASSERT_GE(count, 1);
    EXPECT_EQ(highlights->text(), QString::number(count));
    QTest::mouseClick(highlights, Qt::LeftButton);
    QTest::mouseClick(ai, Qt::LeftButton);
    EXPECT_TRUE(vm.showHighlightsDrawer());
    EXPECT_TRUE(vm.showAIDrawer());
    EXPECT_TRUE(highlights->isActive());
    EXPECT_TRUE(ai->isActive());
    QTest::mouseClick(highlights, Qt::LeftButton);
    EXPECT_FALSE(vm.showHighlightsDrawer());
    EXPECT_TRUE(vm.showAIDrawer());

    vm.selectItem(f.contents().webArticleID);
    if (vm.annotationsForSelectedItem().isEmpty()) {
        EXPECT_TRUE(highlights->text().isEmpty());
    }
}

TEST(ReaderPaneView, ProgressStripFillFollowsTheWidth)
{
    ReaderProgressStrip strip(accent());
    strip.resize(400, 3);
    const QList<std::pair<double, qreal>> cases { { 0, 0 }, { 0.5, 200 }, { 1, 400 }, { -0.3, 0 },
                                                  { std::numeric_limits<double>::quiet_NaN(), 0 } };
    for (const auto& [progress, width] : cases) {
        strip.setProgress(progress);
        EXPECT_DOUBLE_EQ(strip.fillWidth(), width) << progress;
    }
    strip.setProgress(0.5);
    strip.resize(600, 3);
    EXPECT_DOUBLE_EQ(strip.fillWidth(), 300);
    EXPECT_EQ(strip.height(), 3);

    PaneFixture f;
    f.vm().selectItem(f.contents().bookID);
    f.vm().setEPUBChapter(f.contents().bookID, 1);
    auto* paneStrip = f.child<ReaderProgressStrip>(QStringLiteral("readerProgressStrip"));
    EXPECT_DOUBLE_EQ(paneStrip->progress(), 0.5);
    EXPECT_NEAR(paneStrip->fillWidth(), paneStrip->width() / 2.0, 0.01);
}

TEST(ReaderPaneView, DrawerWidthsNeverGoNegative)
{
    using W = ReaderPaneView;
    // Wide: preferred widths, the column takes the rest.
    auto wide = W::drawerWidths(1400, true, true);
    EXPECT_EQ(wide.highlights, 300);
    EXPECT_EQ(wide.ai, 310);
    EXPECT_EQ(wide.column, 1400 - 300 - 310 - 2);
    const int minimumsOfBoth = W::highlightsMinimumWidth + W::aiMinimumWidth + 2;
    // Every width from nothing to wide, every combination, with the column wanting its
    // minimum or more: nothing negative, nothing beyond the pane, no open drawer hidden
    // while the pane holds the drawers' minimums, the column keeps its minimum whenever
    // the pane has room for it and the open drawers' minimums.
    for (int total = 0; total <= 1400; total += 7) {
        for (int flags = 0; flags < 4; ++flags) {
            for (const int wanted : { 0, W::columnMinimumWidth, 420 }) {
                const bool h = flags & 1, a = flags & 2;
                const auto w = W::drawerWidths(total, h, a, wanted);
                SCOPED_TRACE(testing::Message() << total << " " << h << a << " wanting " << wanted);
                EXPECT_GE(w.column, 0);
                EXPECT_GE(w.highlights, 0);
                EXPECT_GE(w.ai, 0);
                const int used = w.column + w.highlights + w.ai + (w.highlights > 0) + (w.ai > 0);
                EXPECT_EQ(used, total);
                if (!h) {
                    EXPECT_EQ(w.highlights, 0);
                }
                if (!a) {
                    EXPECT_EQ(w.ai, 0);
                }
                const int drawerMinimums = (h ? W::highlightsMinimumWidth + 1 : 0) + (a ? W::aiMinimumWidth + 1 : 0);
                if (total >= drawerMinimums) {
                    EXPECT_EQ(w.highlights > 0, h);
                    EXPECT_EQ(w.ai > 0, a);
                    if (h) {
                        EXPECT_GE(w.highlights, W::highlightsMinimumWidth);
                    }
                    if (a) {
                        EXPECT_GE(w.ai, W::aiMinimumWidth);
                    }
                }
                if (total >= W::columnMinimumWidth + drawerMinimums) {
                    EXPECT_GE(w.column, W::columnMinimumWidth);
                }
                if (h && a && total >= minimumsOfBoth) {
                    EXPECT_LE(w.highlights, 300);
                    EXPECT_LE(w.ai, 310);
                }
            }
        }
    }
    // The column's wish comes out of the drawers' preferred widths, never their minimums.
    const auto wanting = W::drawerWidths(1000, true, true, 420);
    EXPECT_EQ(wanting.column, 420);
    EXPECT_EQ(wanting.highlights + wanting.ai, 1000 - 420 - 2);
    const auto tooMuch = W::drawerWidths(800, true, true, 700);
    EXPECT_EQ(tooMuch.highlights, W::highlightsMinimumWidth);
    EXPECT_EQ(tooMuch.ai, W::aiMinimumWidth);
}

// A pane too narrow for the column beside both drawers hides neither drawer: they sit
// side by side, and the pane asks for the width they need (which the studio window gives).
TEST(ReaderPaneView, BothDrawersAtANarrowWidthKeepTheColumn)
{
    PaneFixture f(PlimLanguage::en, QSize(700, 600));
    ReadStudioViewModel& vm = f.vm();
    vm.selectItem(f.contents().bookID);
    const int alone = f.pane.requiredWidth();
    EXPECT_EQ(alone, ReaderPaneView::columnMinimumWidth);
    vm.setShowHighlightsDrawer(true);
    vm.setShowAIDrawer(true);
    const int both = ReaderPaneView::columnMinimumWidth + ReaderPaneView::highlightsMinimumWidth
        + ReaderPaneView::aiMinimumWidth + 2;
    EXPECT_EQ(f.pane.requiredWidth(), both);
    EXPECT_EQ(f.pane.minimumSizeHint().width(), both);
    QWidget* column = f.child(QStringLiteral("readerColumn"));
    auto* ai = f.pane.findChild<ReaderAIDrawer*>();
    auto* highlights = f.pane.findChild<ReaderHighlightsDrawer*>();
    ASSERT_NE(ai, nullptr);
    ASSERT_NE(highlights, nullptr);
    EXPECT_TRUE(ai->isVisibleTo(&f.pane));
    EXPECT_TRUE(highlights->isVisibleTo(&f.pane));
    EXPECT_GE(highlights->width(), ReaderPaneView::highlightsMinimumWidth);
    EXPECT_GE(ai->width(), ReaderPaneView::aiMinimumWidth);
    EXPECT_LE(ai->geometry().right(), f.pane.width() - 1);
    EXPECT_LT(column->geometry().right(), highlights->geometry().left());
    EXPECT_LT(highlights->geometry().right(), ai->geometry().left());

    // At the width the pane asks for, the column keeps its minimum beside both.
    f.pane.resize(both, 600);
    EXPECT_EQ(column->width(), ReaderPaneView::columnMinimumWidth);
    EXPECT_EQ(highlights->width(), ReaderPaneView::highlightsMinimumWidth);
    EXPECT_EQ(ai->width(), ReaderPaneView::aiMinimumWidth);

    // Widening brings both to their own widths, side by side, without overlap.
    f.pane.resize(1300, 600);
    EXPECT_TRUE(highlights->isVisibleTo(&f.pane));
    EXPECT_EQ(highlights->width(), 300);
    EXPECT_EQ(ai->width(), 310);
    EXPECT_LT(column->geometry().right(), highlights->geometry().left());
    EXPECT_LT(highlights->geometry().right(), ai->geometry().left());

    // In between, both drawers shrink and still sit side by side.
    f.pane.resize(900, 600);
    EXPECT_TRUE(highlights->isVisibleTo(&f.pane));
    EXPECT_LT(highlights->width(), 300);
    EXPECT_LT(column->geometry().right(), highlights->geometry().left());
    EXPECT_LT(highlights->geometry().right(), ai->geometry().left());

    // Closing one gives its width back to the column, and the pane asks for less.
    vm.setShowHighlightsDrawer(false);
    EXPECT_EQ(f.pane.requiredWidth(), ReaderPaneView::columnMinimumWidth + ReaderPaneView::aiMinimumWidth + 1);
    EXPECT_EQ(column->width(), 900 - 1 - ai->width());
    EXPECT_EQ(ai->geometry().right(), 899);
    // The notebook face has no drawers.
    vm.setSidebarSelection(ReadSidebarSelection::smart(SmartViewKind::highlightsNotebook));
    EXPECT_EQ(f.pane.requiredWidth(), ReaderPaneView::columnMinimumWidth);
}

TEST(ReaderPaneView, ToolbarTextsFollowTheLanguage)
{
    PaneFixture f(PlimLanguage::tr);
    f.vm().selectItem(f.contents().bookID);
    EXPECT_EQ(f.child<ReaderToolButton>(QStringLiteral("toolbarContents"))->text(), QStringLiteral("İçindekiler"));
    EXPECT_EQ(f.child<ReaderToolButton>(QStringLiteral("toolbarTypography"))->toolTip(), QStringLiteral("Tipografi & Temalar"));
    EXPECT_EQ(f.child<ReaderToolButton>(QStringLiteral("toolbarAI"))->toolTip(), QStringLiteral("AI Özet & Soru-Cevap"));
    f.vm().setLanguage(PlimLanguage::en);
    EXPECT_EQ(f.child<ReaderToolButton>(QStringLiteral("toolbarContents"))->text(), QStringLiteral("Contents"));
    EXPECT_EQ(f.child<ReaderToolButton>(QStringLiteral("toolbarStar"))->toolTip(), QStringLiteral("Star"));
}

// A narrowing pane makes the toolbar give up first the texts beside its symbols, then the
// theme swatches, and only then a second row; widening brings everything back.
TEST(ReaderPaneView, ToolbarGivesUpTextsAndSwatchesBeforeASecondRow)
{
    PaneFixture f;
    f.vm().selectItem(f.contents().feedArticleID);
    auto* toolbar = f.child<ReaderToolbar>(QStringLiteral("readerToolbar"));
    ASSERT_TRUE(toolbar);
    int previous = 0;
    bool compacted = false;
    for (int width = 900; width >= 260; width -= 10) {
        SCOPED_TRACE(width);
        f.pane.resize(width, 760);
        QCoreApplication::processEvents();
        EXPECT_GE(toolbar->compactness(), previous);
        previous = toolbar->compactness();
        compacted = compacted || previous > 0;
        if (toolbar->isTwoRows()) {
            EXPECT_EQ(toolbar->compactness(), ReaderToolbar::maximumCompactness);
        }
        EXPECT_EQ(f.shown(QStringLiteral("toolbarThemeSwatches")), toolbar->compactness() < ReaderToolbar::maximumCompactness);
        // Its buttons keep their symbols and tell what they do.
        for (auto* button : toolbar->findChildren<ReaderToolButton*>())
            if (button->isVisibleTo(toolbar)) {
                EXPECT_EQ(button->isCompact(), toolbar->compactness() >= 2) << button->objectName().toStdString();
            }
        // What it says one row needs at its most compact is what decides the second row.
        if (!toolbar->isTwoRows()) {
            EXPECT_LE(toolbar->oneRowWidth(), toolbar->width());
        } else {
            EXPECT_GT(toolbar->oneRowWidth(), toolbar->width());
        }
    }
    EXPECT_TRUE(compacted);
    f.pane.resize(900, 760);
    QCoreApplication::processEvents();
    EXPECT_EQ(toolbar->compactness(), 0);
    EXPECT_FALSE(toolbar->isTwoRows());
    EXPECT_TRUE(f.shown(QStringLiteral("toolbarThemeSwatches")));
}

// A keyboard user who closes a drawer with its × (Tab to it, Space or Enter) stays where
// they were before it opened, or on the page when that is gone: hiding the focused drawer
// would otherwise hand the focus to the header's first button.
TEST(ReaderPaneView, ClosingADrawerFromTheKeyboardLeavesTheFocusInTheReader)
{
    KeyboardStudio s;
    QWidget* page = s.pane().readingFocusTarget();
    ASSERT_TRUE(page);
    page->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(s.focusComesTo(page)) << "focus on " << s.focusName();

    // Opened from the page (its shortcut), closed with Space on its ×: back on the page.
    s.vm().setShowHighlightsDrawer(true);
    QWidget* closeHighlights = s.shown("closeHighlightsButton");
    ASSERT_TRUE(closeHighlights);
    ASSERT_TRUE(s.tabTo(closeHighlights));
    QTest::keyClick(closeHighlights, Qt::Key_Space);
    ASSERT_TRUE(s.waitFor([&] { return !s.vm().showHighlightsDrawer(); }));
    EXPECT_TRUE(s.focusComesTo(page)) << "focus on " << s.focusName();
    EXPECT_TRUE(s.focusInReader());

    // Opened with the toolbar's button, closed with Enter on its ×: back on that button.
    QWidget* aiButton = s.find("toolbarAI");
    ASSERT_TRUE(s.tabTo(aiButton));
    QTest::keyClick(aiButton, Qt::Key_Space);
    ASSERT_TRUE(s.waitFor([&] { return s.vm().showAIDrawer(); }));
    QWidget* closeAI = s.shown("aiCloseButton");
    ASSERT_TRUE(closeAI);
    ASSERT_TRUE(s.tabTo(closeAI));
    QTest::keyClick(closeAI, Qt::Key_Return);
    ASSERT_TRUE(s.waitFor([&] { return !s.vm().showAIDrawer(); }));
    EXPECT_TRUE(s.focusComesTo(aiButton)) << "focus on " << s.focusName();
    EXPECT_TRUE(s.focusInReader());

    // Both open, the AI drawer opened while the focus was on the highlights drawer's ×:
    // closing the highlights drawer (which goes away for good) and then the AI drawer
    // leaves the focus on the page both times.
    page->setFocus(Qt::TabFocusReason);
    s.vm().setShowHighlightsDrawer(true);
    closeHighlights = s.shown("closeHighlightsButton");
    ASSERT_TRUE(closeHighlights);
    ASSERT_TRUE(s.tabTo(closeHighlights));
    s.vm().setShowAIDrawer(true);
    ASSERT_TRUE(s.waitFor([&] { return closeAI->isVisible(); }));
    QTest::keyClick(closeHighlights, Qt::Key_Space);
    ASSERT_TRUE(s.waitFor([&] { return !s.vm().showHighlightsDrawer(); }));
    EXPECT_TRUE(s.focusComesTo(page)) << "focus on " << s.focusName();
    ASSERT_TRUE(s.tabTo(closeAI));
    QTest::keyClick(closeAI, Qt::Key_Space);
    ASSERT_TRUE(s.waitFor([&] { return !s.vm().showAIDrawer(); }));
    EXPECT_TRUE(s.focusComesTo(page)) << "focus on " << s.focusName();
    EXPECT_TRUE(s.focusInReader());
}

// Closing the highlights drawer with a click on its × (which takes the focus as it is
// pressed) leaves the focus on the page, as closing it from the keyboard does: also when
// the focus sat on a header control (the credits pill, reached with Tab) while the drawer
// was opened with the toolbar's button, which takes no focus from a click.
TEST(ReaderPaneView, ClosingTheHighlightsDrawerWithTheMouseLeavesTheFocusOnThePage)
{
    KeyboardStudio s;
    QWidget* page = s.pane().readingFocusTarget();
    ASSERT_TRUE(page);
    QWidget* highlightsButton = s.find("toolbarHighlights");
    ASSERT_TRUE(highlightsButton);
    const auto openAndClose = [&](QWidget* focusFirst) {
        focusFirst->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(s.focusComesTo(focusFirst)) << "focus on " << s.focusName();
        QTest::mouseClick(highlightsButton, Qt::LeftButton, Qt::NoModifier, highlightsButton->rect().center());
        ASSERT_TRUE(s.waitFor([&] { return s.vm().showHighlightsDrawer(); }));
        QWidget* close = s.shown("closeHighlightsButton");
        ASSERT_TRUE(close);
        QTest::mouseClick(close, Qt::LeftButton, Qt::NoModifier, close->rect().center());
        ASSERT_TRUE(s.waitFor([&] { return !s.vm().showHighlightsDrawer(); }));
        EXPECT_TRUE(s.focusComesTo(page)) << "focus on " << s.focusName();
        EXPECT_TRUE(s.focusInReader()) << "focus on " << s.focusName();
    };
    openAndClose(page);
    // The sample studio has no credits account: the header's sync button stands in for its pill.
    QWidget* header = s.find("syncFeedsButton");
    ASSERT_TRUE(header);
    openAndClose(header);
}

// Drawers opened with the mouse give no control the keyboard focus (and so its ring) that
// the user never reached with the keyboard: a click on a toolbar button takes no focus, and
// where the drawers fold the columns beside the reader away (a narrow studio), the focus
// those columns held goes to the page, not down the window's tab order to a button.
TEST(ReaderPaneView, DrawersOpenedWithTheMouseTakeNoFocus)
{
    struct Case {
        const char* name;
        int width;
        bool clickList; // the item chosen with a click in the list, else the studio's own start
        bool folds;     // the drawers fold the item list away
    };
    const Case cases[] = {
        { "narrow, focus where the studio starts", 900, false, true },
        { "narrow, the list clicked", 900, true, true },
        { "wide, the list clicked", 1280, true, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeyboardStudio s({}, QSize(c.width, 720));
        QWidget* page = s.pane().readingFocusTarget();
        ASSERT_TRUE(page);
        auto* list = qobject_cast<QAbstractItemView*>(s.find("itemStreamList"));
        ASSERT_TRUE(list);
        if (c.clickList) {
            const QModelIndex row = list->currentIndex().isValid() ? list->currentIndex() : list->model()->index(0, 0);
            QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualRect(row).center());
            ASSERT_TRUE(s.focusComesTo(list)) << "focus on " << s.focusName();
        }
        ASSERT_EQ(s.pane().face(), ReaderPaneView::Face::reader);
        QWidget* before = s.focus();
        ASSERT_TRUE(before);
        for (const char* name : { "toolbarHighlights", "toolbarAI" }) {
            QWidget* button = s.find(name);
            ASSERT_TRUE(button);
            QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
        }
        ASSERT_TRUE(s.waitFor([&] { return s.vm().showHighlightsDrawer() && s.vm().showAIDrawer(); }));
        QWidget* copy = s.shown("copyMarkdownButton");
        ASSERT_TRUE(copy);
        ASSERT_TRUE(s.shown("aiCloseButton"));
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        ASSERT_EQ(list->isVisible(), !c.folds);
        // Where it was while that is shown, else on the page.
        EXPECT_EQ(s.focus(), c.folds ? page : before) << "focus on " << s.focusName();
        EXPECT_FALSE(copy->hasFocus());
    }
}

// Stopping read-aloud from the keyboard hides the bar that held the focus: the focus goes
// back to where it was when reading started. The same when the speech ends by itself and
// the bar goes with it.
TEST(ReaderPaneView, StoppingReadAloudLeavesTheFocusInTheReader)
{
    KeyboardStudio s;
    FakeSpeech& speech = *s.session.fakes().speech;
    QWidget* page = s.pane().readingFocusTarget();
    ASSERT_TRUE(page);
    page->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(s.focusComesTo(page)) << "focus on " << s.focusName();

    QWidget* readAloud = s.find("toolbarReadAloud");
    ASSERT_TRUE(s.tabTo(readAloud));
    QTest::keyClick(readAloud, Qt::Key_Space);
    QWidget* bar = s.find("ReaderAudioTransportBar");
    ASSERT_TRUE(s.waitFor([&] { return bar->isVisible(); }));
    EXPECT_TRUE(speech.speaking);
    QWidget* stop = s.find("audioStop");
    ASSERT_TRUE(s.tabTo(stop));
    QTest::keyClick(stop, Qt::Key_Space);
    ASSERT_TRUE(s.waitFor([&] { return !bar->isVisible(); }));
    EXPECT_FALSE(speech.speaking);
    EXPECT_TRUE(s.focusComesTo(readAloud)) << "focus on " << s.focusName();
    EXPECT_TRUE(s.focusInReader());

    // Reading started by the view model's command (the menu's shortcut) while the focus
    // was on the star button; the bar stays only while the speech goes on.
    QWidget* star = s.find("toolbarStar");
    ASSERT_TRUE(s.tabTo(star));
    s.vm().playSelectedItemAloud();
    ASSERT_TRUE(s.waitFor([&] { return bar->isVisible(); }));
    s.vm().setShowAudioTransportBar(false);
    QWidget* playPause = s.find("audioPlayPause");
    ASSERT_TRUE(s.tabTo(playPause));
    speech.speaking = false;
    speech.changed();
    ASSERT_TRUE(s.waitFor([&] { return !bar->isVisible(); }));
    EXPECT_TRUE(s.focusComesTo(star)) << "focus on " << s.focusName();
    EXPECT_TRUE(s.focusInReader());
}

namespace {

// A highlight deleted with the trash button of its card, by the keyboard (Tab to it, then
// Space or Enter) or by a click.
enum class DeleteBy { space, enter, click };

struct CardList {
    const char* cardPrefix;   // a card's object name without its highlight's id
    const char* trashName;    // its delete button
    std::function<QList<QUuid>()> listed; // the highlights listed, in order
};

QWidget* cardOf(KeyboardStudio& s, const CardList& list, const QUuid& id)
{
    return s.shown((QString::fromLatin1(list.cardPrefix) + id.toString(QUuid::WithoutBraces)).toLatin1().constData());
}

QWidget* trashOf(KeyboardStudio& s, const CardList& list, const QUuid& id)
{
    QWidget* card = cardOf(s, list, id);
    return card ? card->findChild<QWidget*>(QString::fromLatin1(list.trashName)) : nullptr;
}

// Deletes the listed highlight at `index` and waits until its card is gone and the write
// has reached the disk (the list is built afresh at the change and again, when it differs,
// from what was stored).
void deleteCard(KeyboardStudio& s, const CardList& list, int index, DeleteBy by, QWidget* focusFirst)
{
    const QList<QUuid> before = list.listed();
    ASSERT_LT(index, before.size());
    QWidget* trash = trashOf(s, list, before.at(index));
    ASSERT_TRUE(trash);
    if (by == DeleteBy::click) {
        // The keyboard was elsewhere (the page, the search field) when the mouse came.
        focusFirst->setFocus(Qt::MouseFocusReason);
        ASSERT_TRUE(s.focusComesTo(focusFirst));
        QTest::mouseClick(trash, Qt::LeftButton, {}, trash->rect().center());
    } else {
        ASSERT_TRUE(s.tabTo(trash)) << "focus on " << s.focusName();
        QTest::keyClick(trash, by == DeleteBy::space ? Qt::Key_Space : Qt::Key_Return);
    }
    ASSERT_TRUE(s.waitFor([&] { return list.listed().size() == before.size() - 1; }));
    EXPECT_FALSE(list.listed().contains(before.at(index)));
    ASSERT_TRUE(s.session.settle());
    QCoreApplication::processEvents();
}

// Three highlights on the feed article: the middle card deleted, then the last, then the
// only one. The focus must be on the card now standing in the deleted one's place (its
// trash button), else on the one before it, else on `lastStop`.
void deleteThreeCards(KeyboardStudio& s, const CardList& list, DeleteBy by, QWidget* focusFirst, QWidget* lastStop)
{
    QList<QUuid> ids = list.listed();
    ASSERT_EQ(ids.size(), 3);

    // The middle card: the next one takes the focus.
    deleteCard(s, list, 1, by, focusFirst);
    EXPECT_TRUE(s.focusComesTo(trashOf(s, list, ids.at(2)))) << "focus on " << s.focusName();
    EXPECT_TRUE(cardOf(s, list, ids.at(2))->isAncestorOf(KeyboardStudio::focus()));

    // The last card: the one before it.
    deleteCard(s, list, 1, by, focusFirst);
    EXPECT_TRUE(s.focusComesTo(trashOf(s, list, ids.at(0)))) << "focus on " << s.focusName();

    // The only card: the list's own place to go.
    deleteCard(s, list, 0, by, focusFirst);
    EXPECT_TRUE(list.listed().isEmpty());
    EXPECT_TRUE(s.focusComesTo(lastStop)) << "focus on " << s.focusName();
    EXPECT_TRUE(s.focusInReader()) << "focus on " << s.focusName();
}

constexpr DeleteBy kDeleteWays[] = { DeleteBy::space, DeleteBy::enter, DeleteBy::click };

const char* deleteWayName(DeleteBy by)
{
    return by == DeleteBy::space ? "Space" : by == DeleteBy::enter ? "Enter" : "click";
}

} // namespace

// Deleting a highlight in the drawer keeps the keyboard in the list, on the next row, else
// the one before, else on the page being read (whose Page Down scrolls it again); never on
// the header's first button, where hiding the rebuilt rows would send it.
TEST(ReaderPaneView, DeletingAHighlightInTheDrawerLeavesTheFocusOnTheNextRowElseThePage)
{
    for (DeleteBy by : kDeleteWays) {
        SCOPED_TRACE(deleteWayName(by));
        StudioSampleLibrary::Options options;
        options.extraHighlights = 1;
        KeyboardStudio s(options);
        auto* canvas = s.view.findChild<ReaderArticleCanvasView*>();
        ASSERT_TRUE(canvas);
        auto* page = qobject_cast<QAbstractScrollArea*>(s.pane().readingFocusTarget());
        ASSERT_TRUE(page);
        page->setFocus(Qt::MouseFocusReason);
        ASSERT_TRUE(s.focusComesTo(page));
        s.vm().setShowHighlightsDrawer(true);
        ASSERT_TRUE(s.shown("ReaderHighlightsDrawer"));
        const CardList rows{ "highlightRow-", "deleteHighlightButton", [&] {
                                QList<QUuid> ids;
                                for (const ReadingAnnotation& annotation : s.vm().annotationsForSelectedItem())
                                    ids << annotation.id;
                                return ids;
                            } };
        deleteThreeCards(s, rows, by, page, page);
        EXPECT_TRUE(s.vm().showHighlightsDrawer());

        // The page takes its keys again.
        ASSERT_TRUE(s.waitFor([&] { return !canvas->isBuilding(); }));
        QScrollBar* bar = page->verticalScrollBar();
        ASSERT_LT(bar->value(), bar->maximum()) << "the page has no room left to scroll down";
        const int before = bar->value();
        QTest::keyClick(KeyboardStudio::focus(), Qt::Key_PageDown);
        EXPECT_GT(bar->value(), before);
    }
}

// The same in the notebook: the next card, else the one before, else the search field
// (with no card left, changing the filter or the search is what the keyboard can do next).
TEST(ReaderPaneView, DeletingAHighlightInTheNotebookLeavesTheFocusOnTheNextCardElseTheSearch)
{
    for (DeleteBy by : kDeleteWays) {
        SCOPED_TRACE(deleteWayName(by));
        StudioSampleLibrary::Options options;
        options.extraHighlights = 1;
        KeyboardStudio s(options);
        s.vm().setSidebarSelection(ReadSidebarSelection::smart(SmartViewKind::highlightsNotebook));
        ASSERT_EQ(s.pane().face(), ReaderPaneView::Face::notebook);
        auto* notebook = s.pane().findChild<HighlightsNotebookView*>();
        ASSERT_TRUE(notebook);
        QWidget* search = s.shown("notebookSearchField");
        ASSERT_TRUE(search);
        const CardList cards{ "notebookCard-", "cardDeleteButton", [&] {
                                 QList<QUuid> ids;
                                 for (const ReadingAnnotation& annotation : notebook->matchingAnnotations())
                                     ids << annotation.id;
                                 return ids;
                             } };
        deleteThreeCards(s, cards, by, search, search);
        EXPECT_EQ(s.pane().face(), ReaderPaneView::Face::notebook);
    }
}
