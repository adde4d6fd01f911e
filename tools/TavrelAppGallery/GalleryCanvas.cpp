// The reading surfaces and the highlights views: the article canvas in each reader theme,
// a saved page whose pictures cannot be had, an EPUB chapter, the comic canvas in each
// layout mode, the highlights drawer (also at its narrowest) and the notebook (filtered);
// and saved pages of every block shape as the extractor reads them (numbered and nested
// lists, quotes holding blocks, line breaks, a table, a definition list), left to right
// and right to left.
#include "TavrelAppGallery.h"

#include "ArticleExtractorEngine.h"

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
    // The ground has no parent, so the caller owns it. Adding the view to the layout makes the
    // ground the view's parent, which is why callers hold only the ground in a unique_ptr and use
    // their raw pointer to the view no longer than the ground lives.
    auto* ground = new PlimGroundBackground(PlimProductPalette::deepAmber);
    auto* layout = new QHBoxLayout(ground);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
    return ground;
}

// Brings a view to rest before a shot: first its own condition, then the shared picture loader's
// queue, then a few rounds of events. Neither wait's result is looked at, so one that runs out
// after its 10 s still lets the page go on, and the shot shows whatever stands there by then; a
// call can take some 20 s before the event rounds.
void settle(const std::function<bool()>& ready)
{
    StudioSampleSession::waitFor(ready, 10000);
    // Asked after the view's own condition, because pictures requested while the view was being
    // built are counted here only once they have been requested. The loader is shared, so requests
    // from any other view count as well.
    StudioSampleSession::waitFor([] { return ReaderCanvasImageLoader::shared().pendingCount() == 0; }, 10000);
    // Handling one event can post another, such as a layout request followed by a repaint; several
    // rounds let such short chains run out.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// A recipe page in the shapes public sites publish, read by the extractor as `tavrel save`
// reads it.
const char* const recipePage = R"(<!DOCTYPE html><html><head><title>Harbour Bread</title></head><body><article>
<h1>Harbour Bread</h1>
<p>This is the loaf the lantern keeper baked every Sunday, written down from the ledger he kept beside the lamp.</p>
<ol start="7"><li>Mix the flour with the water and the salt until no dry flour is left in the bowl.</li>
<li>Knead the dough for ten minutes.<ul><li>Push it away with the heel of the hand.</li><li>Fold it back and turn it.</li></ul></li>
<li>Let it rise until it has doubled.</li></ol>
<blockquote><p>We found more than we expected in the old ledger.</p><ul><li>Old coins</li><li>A ship's bell</li></ul></blockquote>
<p>The wind is high, the tide is low,<br>the lamp is lit, the boats must go;<br>and every loaf the keeper made<br>was shared before the light could fade.</p>
<table><tr><th>Step</th><th>Time</th><th>Heat</th></tr><tr><td>Rise</td><td>2 h</td><td>24 &deg;C</td></tr><tr><td>Bake</td><td>40 min</td><td>220 &deg;C</td></tr></table>
<dl><dt>Levain</dt><dd>A starter of flour and water, fed the night before.</dd></dl>
</article></body></html>)";

// The right-to-left counterpart of recipePage, with the direction set on the html element itself.
// Its ordered list gives no start number and so counts from 1, where the recipe's counts from 7;
// it has no nested list, quote or definition list.
const char* const rtlPage = R"(<!DOCTYPE html><html dir="rtl" lang="ar"><head><title>خبز الميناء</title></head><body><article>
<h1>خبز الميناء</h1>
<p>هذا هو الرغيف الذي كان حارس المنارة يخبزه كل يوم أحد، منقولاً من الدفتر الذي احتفظ به بجانب المصباح.</p>
<ol><li>اخلط الدقيق مع الماء والملح حتى لا يبقى دقيق جاف في الوعاء.</li><li>اعجن العجين لمدة عشر دقائق.</li>
<li>اتركه يختمر حتى يتضاعف حجمه.</li></ol>
<ul><li>دقيق القمح الكامل من طاحونة الميناء القديمة التي ما زالت تدور كل صباح مع الريح الشمالية.</li><li>ماء وملح</li></ul>
<p>الريح عالية والمد منخفض،<br>المصباح مضاء والقوارب تمضي.</p>
<table><tr><th>الخطوة</th><th>الوقت</th></tr><tr><td>التخمير</td><td>ساعتان</td></tr><tr><td>الخبز</td><td>40 دقيقة</td></tr></table>
</article></body></html>)";

// Each block below makes its own session, so themes, selections and added items do not carry over
// from one block to the next. Within a block they do, and the order of the shots matters. The
// session is declared before the widgets in every block, so it is destroyed after the views that
// hold a reference to its view model.
const TavrelGalleryPage page("canvas", [](const TavrelGalleryContext& ctx) {
    // Taken from the same palette as the ground in onGround; change both together, or the accent
    // no longer belongs to the ground behind it.
    const QColor accent = PlimProductPalettes::accentColor(PlimProductPalette::deepAmber);
    {
        StudioSampleSession session(true, ctx.language);
        ReadStudioViewModel& vm = session.viewModel();
        vm.selectItem(session.contents().feedArticleID);
        auto* canvas = new ReaderArticleCanvasView(vm, accent);
        std::unique_ptr<QWidget> ground(onGround(canvas));
        // One canvas goes through all the themes, rebuilt by the settings change rather than made
        // anew. A theme added to the enum gets its own shot here, named by its toString.
        for (ReaderTheme theme : allCases<ReaderTheme>()) {
            vm.updateSettings([theme](ReadAppSettings& s) { s.typography.theme = theme; });
            // Given the size of the shot before the wait, so that the layout waited for is the one
            // taken; the two sizes have to stay equal.
            ground->resize(900, 760);
            ground->show();
            settle([&] { return !canvas->isBuilding(); });
            ctx.shoot(ground.get(), QStringLiteral("canvas_article_") + toString(theme), QSize(900, 760));
        }
        // These settings stay for the rest of this session, so the chapter, both end shots and the
        // drawer are taken under them too, not under the last theme of the loop.
        vm.updateSettings([](ReadAppSettings& s) {
            s.typography.theme = ReaderTheme::sepia;
            s.typography.fontFamily = ReaderFontFamily::sans;
            s.typography.fontSize = 19;
        });
        vm.selectItem(session.contents().bookID);
        // Steps on from the chapter the book opens at, so the book has to be selected first.
        vm.nextEPUBChapter();
        settle([&] { return !canvas->isBuilding(); });
        ctx.shoot(ground.get(), QStringLiteral("canvas_epub_chapter"), QSize(900, 760));
        ground->show();
        // Fetched once and used again for the web article below, which relies on the canvas
        // keeping the same surface when another item is selected.
        QScrollBar* bar = canvas->surface()->verticalScrollBar();
        // The scroll range is final only when the whole text is laid out. Taken earlier, the
        // maximum would be that of the part laid out so far, and the shot would stop short of the
        // chapter's end.
        settle([&] { return canvas->surface()->isLaidOutToEnd(); });
        bar->setValue(bar->maximum());
        ctx.shoot(ground.get(), QStringLiteral("canvas_epub_chapter_end"), QSize(900, 760));
        vm.selectItem(session.contents().webArticleID);
        ground->show();
        // Both conditions are needed: the new article has to be built, and then laid out to its
        // end, before the bar's maximum is read again for it.
        settle([&] { return !canvas->isBuilding() && canvas->surface()->isLaidOutToEnd(); });
        bar->setValue(bar->maximum());
        ctx.shoot(ground.get(), QStringLiteral("canvas_article_end"), QSize(900, 760));

        vm.selectItem(session.contents().feedArticleID);
        // Set before the drawer is made, and with the feed article selected again, since the
        // drawer takes what it shows from the view model.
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
        // A fixed moment in UTC for both fields, so the item's dates do not move with the day or
        // the time zone of the run.
        page.publishedAt = page.savedAt = QDateTime(QDate(2026, 3, 14), QTime(9, 0), Qt::UTC);
        page.wordCount = 120;
        page.leadImageURL = QStringLiteral("data:image/png;base64,AAAA");
        // Two pictures among three paragraphs, one with a caption and one without (std::nullopt),
        // so the shot holds both forms of a picture that failed.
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
        // Added before it is selected: the selection is made by id and needs the item in the
        // library.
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
        // Saved pages as the extractor reads them: every block shape a reader meets.
        StudioSampleSession session(true, ctx.language);
        ReadStudioViewModel& vm = session.viewModel();
        vm.updateSettings([](ReadAppSettings& s) { s.typography.theme = ReaderTheme::warmPaper; });
        // One row for each page: its HTML, the address it is taken to come from, and the name of
        // its shot. A further row is enough for a further shot.
        const struct {
            const char* html;
            const char* address;
            const char* shot;
        } pages[] = {
            { recipePage, "https://harbour.example/bread", "canvas_article_shapes" },
            { rtlPage, "https://harbour.example/ar/bread", "canvas_article_shapes_rtl" },
        };
        auto* canvas = new ReaderArticleCanvasView(vm, accent);
        std::unique_ptr<QWidget> ground(onGround(canvas));
        for (const auto& shape : pages) {
            // Serves three ends: the extractor is given it along with the text, its host becomes
            // the source name (harbour.example for both pages), and the whole of it the item's
            // URL.
            const QUrl address(QString::fromLatin1(shape.address));
            // The HTML has to be read as UTF-8. An Arabic letter takes two bytes there, and read
            // as Latin-1 each would turn into two wrong characters; the address and the shot's
            // name are plain ASCII, so fromLatin1 does for them.
            const ExtractedArticle article = ArticleExtractorEngine::extract(QString::fromUtf8(shape.html), address);
            ReadingItem saved;
            saved.id = QUuid::createUuid();
            saved.kind = ReadingSourceKind::webArticle;
            saved.title = article.title;
            saved.sourceName = address.host();
            saved.url = address.toString();
            saved.publishedAt = saved.savedAt = QDateTime(QDate(2026, 3, 14), QTime(9, 0), Qt::UTC);
            saved.blocks = article.blocks;
            saved.excerpt = article.excerpt;
            saved.wordCount = article.wordCount;
            saved.estimatedMinutes = article.estimatedMinutes;
            session.addItems({ saved });
            vm.selectItem(saved.id);
            ground->resize(900, 1100);
            ground->show();
            // The same canvas shows both pages, so the id is asked for first. On the second round
            // the canvas may still hold the first page, built and laid out to its end, and the
            // other two conditions alone would let the wait end on it.
            settle([&] { return canvas->shownItemID() == saved.id && !canvas->isBuilding() && canvas->surface()->isLaidOutToEnd(); });
            ctx.shoot(ground.get(), QString::fromLatin1(shape.shot), QSize(900, 1100));
        }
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
        // The width is the reader pane's own minimum rather than a number written here, so the
        // shot follows when that limit changes.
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
            // Waited for twice. A change of mode may begin its loading only when events are
            // handled, so the first wait can find nothing loading yet; the rounds of events after
            // it let such a load begin, and the second wait sees it through.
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
        // The call names no item, so the book selected above is what the highlight is made in.
        // Amber is also the colour filtered by below, which gives the filtered shot at least this
        // one entry.
        vm.addHighlight(QStringLiteral("A good reading surface gets out of the way."), QStringLiteral("Quote this in the essay."),
                        HighlightColor::amber);
        auto* notebook = new HighlightsNotebookView(vm, accent);
        std::unique_ptr<QWidget> ground(onGround(notebook));
        ctx.shoot(ground.get(), QStringLiteral("canvas_notebook"), QSize(980, 620));
        // Set on the same notebook after its unfiltered shot, so the two shots differ by the
        // filter alone.
        notebook->setColorFilter(HighlightColor::amber);
        ctx.shoot(ground.get(), QStringLiteral("canvas_notebook_filtered"), QSize(980, 620));
        session.settle();
    }
});

} // namespace
