// The reading surfaces and the highlights views: the article canvas in each reader theme,
// a saved page whose pictures cannot be had, an EPUB chapter, the comic canvas in each
// layout mode, the highlights drawer (also at its narrowest) and the notebook (filtered).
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
#include <QDateTime>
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
        // A saved page whose pictures cannot be had (here: not pictures at all, so nothing is
        // fetched): each takes its one line before its caption, the lead picture too.
        StudioSampleSession session(true, ctx.language);
        ReadStudioViewModel& vm = session.viewModel();
        const auto paragraph = [](const char* text) {
            return ReadingContentBlock::paragraph(QUuid::createUuid(), QString::fromUtf8(text));
        };
        ReadingItem page;
        page.id = QUuid::createUuid();
        page.kind = ReadingSourceKind::webArticle;
        page.title = QStringLiteral("The Harbour at Night");
        page.sourceName = QStringLiteral("harbour.example");
        page.author = QStringLiteral("Mara Ellison");
        page.publishedAt = page.savedAt = QDateTime(QDate(2026, 3, 14), QTime(9, 0), Qt::UTC);
        page.wordCount = 120;
        page.leadImageURL = QStringLiteral("data:image/png;base64,AAAA");
        page.blocks = {
            paragraph("When the last ferry leaves the northern pier, the harbour changes its voice. The cranes stand "
                      "still and the water takes on the colour of the lamps along the quay."),
            ReadingContentBlock::image(QUuid::createUuid(), QStringLiteral("data:image/jpeg;base64,//79"),
                                       QStringLiteral("The northern pier after the last ferry has left.")),
            paragraph("The lantern keeper climbs the tower at dusk every evening of the year, and keeps a ledger of "
                      "every ship that passes the point after dark."),
            ReadingContentBlock::image(QUuid::createUuid(), QStringLiteral("data:image/png;base64,AAAA"), std::nullopt),
            paragraph("By the time the church bell rings eleven, the harbour is asleep."),
        };
        session.addItems({ page });
        vm.selectItem(page.id);
        auto* canvas = new ReaderArticleCanvasView(vm, accent);
        std::unique_ptr<QWidget> ground(onGround(canvas));
        ground->resize(900, 760);
        ground->show();
        settle([&] { return canvas->shownItemID() == page.id && !canvas->isBuilding() && canvas->surface()->isLaidOutToEnd(); });
        ctx.shoot(ground.get(), QStringLiteral("canvas_article_missing_pictures"), QSize(900, 760));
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
