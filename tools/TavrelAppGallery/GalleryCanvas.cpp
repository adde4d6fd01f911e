// The reading surfaces and the highlights views: the article canvas in each reader theme,
// an EPUB chapter, the comic canvas in each layout mode, the highlights drawer (also at its
// narrowest) and the notebook (filtered).
#include "TavrelAppGallery.h"

#include "ComicReaderCanvasView.h"
#include "HighlightsNotebookView.h"
#include "LumiformTheme.h"
#include "PlimGlassComponents.h"
#include "ReadStudioViewModel.h"
#include "ReaderArticleCanvasView.h"
#include "ReaderCanvasImageLoader.h"
#include "ReaderCanvasSurface.h"
#include "ReaderHighlightsDrawer.h"
#include "ReaderPaneView.h"
#include "StudioSampleLibrary.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QScrollBar>

namespace {

// The views stand on the studio's ground, as in the window.
QWidget* onGround(QWidget* view)
{
    auto* ground = new PlimGroundBackground(PlimProductPalette::deepAmber);
    auto* layout = new QHBoxLayout(ground);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
    return ground;
}

void settle(const std::function<bool()>& ready)
{
    StudioSampleSession::waitFor(ready, 10000);
    StudioSampleSession::waitFor([] { return ReaderCanvasImageLoader::shared().pendingCount() == 0; }, 10000);
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

const TavrelGalleryPage page("canvas", [](const TavrelGalleryContext& ctx) {
    const QColor accent = PlimProductPalettes::accentColor(PlimProductPalette::deepAmber);
    {
        StudioSampleSession session(true, ctx.language);
        ReadStudioViewModel& vm = session.viewModel();
        vm.selectItem(session.contents().feedArticleID);
        auto* canvas = new ReaderArticleCanvasView(vm, accent);
        std::unique_ptr<QWidget> ground(onGround(canvas));
        for (ReaderTheme theme : allCases<ReaderTheme>()) {
            vm.updateSettings([theme](ReadAppSettings& s) { s.typography.theme = theme; });
            ground->resize(900, 760);
            ground->show();
            settle([&] { return !canvas->isBuilding(); });
            ctx.shoot(ground.get(), QStringLiteral("canvas_article_") + toString(theme), QSize(900, 760));
        }
        vm.updateSettings([](ReadAppSettings& s) {
            s.typography.theme = ReaderTheme::sepia;
            s.typography.fontFamily = ReaderFontFamily::sans;
            s.typography.fontSize = 19;
        });
        vm.selectItem(session.contents().bookID);
        vm.nextEPUBChapter();
        settle([&] { return !canvas->isBuilding(); });
        ctx.shoot(ground.get(), QStringLiteral("canvas_epub_chapter"), QSize(900, 760));
        ground->show();
        QScrollBar* bar = canvas->surface()->verticalScrollBar();
        settle([&] { return canvas->surface()->isLaidOutToEnd(); });
        bar->setValue(bar->maximum());
        ctx.shoot(ground.get(), QStringLiteral("canvas_epub_chapter_end"), QSize(900, 760));
        vm.selectItem(session.contents().webArticleID);
        ground->show();
        settle([&] { return !canvas->isBuilding() && canvas->surface()->isLaidOutToEnd(); });
        bar->setValue(bar->maximum());
        ctx.shoot(ground.get(), QStringLiteral("canvas_article_end"), QSize(900, 760));

        vm.selectItem(session.contents().feedArticleID);
        vm.setShowHighlightsDrawer(true);
        std::unique_ptr<QWidget> drawer(onGround(new ReaderHighlightsDrawer(vm, accent)));
        ctx.shoot(drawer.get(), QStringLiteral("canvas_highlights_drawer"), QSize(300, 760));
    }
    {
        // The drawer as narrow as the reader makes it, with a count of two digits: its title
        // and its buttons side by side in the header.
        StudioSampleLibrary::Options options;
        options.extraHighlights = 10;
        StudioSampleSession session(true, ctx.language, options);
        ReadStudioViewModel& vm = session.viewModel();
        vm.selectItem(session.contents().feedArticleID);
        vm.setShowHighlightsDrawer(true);
        std::unique_ptr<QWidget> drawer(onGround(new ReaderHighlightsDrawer(vm, accent)));
        ctx.shoot(drawer.get(), QStringLiteral("canvas_highlights_drawer_narrow"),
                  QSize(ReaderPaneView::highlightsMinimumWidth, 760));
    }
    {
        StudioSampleSession session(true, ctx.language);
        ReadStudioViewModel& vm = session.viewModel();
        vm.selectItem(session.contents().comicID);
        auto* comic = new ComicReaderCanvasView(vm, accent);
        std::unique_ptr<QWidget> ground(onGround(comic));
        for (ComicLayoutMode mode : allCases<ComicLayoutMode>()) {
            vm.updateSettings([mode](ReadAppSettings& s) { s.comicLayoutMode = mode; });
            ground->resize(900, 640);
            ground->show();
            settle([&] { return !comic->isLoading(); });
            QCoreApplication::processEvents();
            settle([&] { return !comic->isLoading(); });
            ctx.shoot(ground.get(), QStringLiteral("canvas_comic_") + toString(mode), QSize(900, 640));
        }
    }
    {
        StudioSampleSession session(true, ctx.language);
        ReadStudioViewModel& vm = session.viewModel();
        vm.selectItem(session.contents().bookID);
        vm.addHighlight(QStringLiteral("A good reading surface gets out of the way."), QStringLiteral("Quote this in the essay."),
                        HighlightColor::amber);
        auto* notebook = new HighlightsNotebookView(vm, accent);
        std::unique_ptr<QWidget> ground(onGround(notebook));
        ctx.shoot(ground.get(), QStringLiteral("canvas_notebook"), QSize(980, 620));
        notebook->setColorFilter(HighlightColor::amber);
        ctx.shoot(ground.get(), QStringLiteral("canvas_notebook_filtered"), QSize(980, 620));
        session.settle();
    }
});

} // namespace
