/*
 * Turns the selected article or book chapter into a page on the canvas surface, and keeps footer,
 * hover palette, highlights and pictures in step with it. View model signals and width changes
 * lead to refresh(), which compares a key of the page's inputs with the page shown or under way. A
 * difference goes to rebuild(), which builds short texts at once and longer ones on a worker
 * thread; both paths end in adopt(). A generation number ties late builds and pictures to the page
 * that asked for them, so results for an earlier page are not put on a newer one. The worker gets
 * its input by value and shares only a cancel flag with the view.
 */
#include "ReaderArticleCanvasView.h"

#include "HighlightsWidgets.h"
#include "LumiformTheme.h"
#include "PlimDelivery.h"
#include "PlimGlassComponents.h"
#include "PlimSquircle.h"
#include "PlimTypography.h"
#include "ReadStudioViewModel.h"
#include "ReaderCanvasHoverPalette.h"
#include "ReaderCanvasImageLoader.h"
#include "ReaderCanvasSurface.h"

#include <QCoreApplication>
#include <QCursor>
#include <QHash>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>
#include <QSet>
#include <QStackedWidget>
#include <QStyle>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextImageFormat>
#include <QThread>
#include <QThreadPool>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <condition_variable>
#include <mutex>
#include <utility>

namespace {

// The kinds whose scroll position counts as reading progress; reportScroll() ignores the rest, so
// scrolling within a book chapter is not recorded as progress of the whole book.
bool isArticleKind(ReadingSourceKind kind)
{
    return kind == ReadingSourceKind::rssFeed || kind == ReadingSourceKind::webArticle;
}

// Pictures that could not be had, remembered for the program's run by where they are looked
// for (the web, or one book's folder) and their address: a page shown again (reopened, or
// built anew for another width) sets their line at once instead of holding room for a
// picture that will most likely not come. They are still asked for, and one that arrives
// after all replaces its line. Main thread only.
QHash<QString, QSet<QString>>& missingPictures()
{
    // The outer key is a scope from pictureScope(), the inner set holds trimmed addresses.
    static QHash<QString, QSet<QString>> known;
    return known;
}

// The same relative address can mean different files in two books, so the folder is part of a
// book's scope: "/b/1" gives "book:/b/1". Everything else shares the one scope "web".
QString pictureScope(ReadingSourceKind kind, const std::optional<QString>& bookFolder)
{
    if (kind == ReadingSourceKind::epubBook || kind == ReadingSourceKind::cbzComic)
        return QStringLiteral("book:") + bookFolder.value_or(QString());
    return QStringLiteral("web");
}

// Records a miss or takes it back. Both branches trim the address, so surrounding spaces cannot
// leave behind an entry that a later success fails to remove.
void rememberPicture(const QString& scope, const QString& address, bool had)
{
    if (had) {
        // find() rather than operator[]: a success in a scope without misses must not create an
        // empty set there.
        const auto found = missingPictures().find(scope);
        if (found != missingPictures().end())
            found->remove(address.trimmed());
    } else {
        missingPictures()[scope].insert(address.trimmed());
    }
}

// Space under the last block: 12 inset, the divider, 18 spacing, the footer, 30 bottom inset.
constexpr double footerGap = 12 + 1 + 18;

// Pages are built on one thread of their own, never on the application's shared pool: a
// build can take a while, and a stale one is cancelled between two blocks. At exit the
// (cancelled) build under way is waited for, as it uses the font machinery: it ends at its
// next block, and must not run on once the application object is gone.
QThreadPool& buildPool()
{
    // The pool is on the heap and held by a plain static pointer, so no static destructor runs for
    // it at exit; the post routine below does the waiting instead.
    static QThreadPool* pool = [] {
        auto* created = new QThreadPool;
        created->setObjectName(QStringLiteral("reader-page-build"));
        // With one thread, a newer build starts only after the cancelled one before it has
        // returned.
        created->setMaxThreadCount(1);
        created->setExpiryTimeout(30'000);
        // Runs while the application object is being destroyed. The static above is initialised by
        // then, so buildPool() simply returns the pool.
        qAddPostRoutine([] { buildPool().waitForDone(); });
        return created;
    }();
    return *pool;
}

// Where builds wait while tests hold them (holdBuilds).
struct BuildHold {
    // Guards held and waiting; the cancel flags are atomics and are set without it.
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    // Builds blocked in passBuildHold() at this moment, read through heldBuildCount().
    int waiting = 0;
};

BuildHold& buildHold()
{
    static BuildHold hold;
    return hold;
}

// On the build thread: waits while builds are held, unless this one is given up.
void passBuildHold(const std::atomic_bool& cancel)
{
    BuildHold& hold = buildHold();
    std::unique_lock lock(hold.mutex);
    if (!hold.held)
        return;
    // Counted under the lock before the wait releases it, so a test that sees the count rise knows
    // the build has really reached the hold.
    ++hold.waiting;
    // The condition is tested again at each wake, so a spurious wake or one meant for another
    // build does no harm.
    hold.changed.wait(lock, [&] { return !hold.held || cancel.load(); });
    --hold.waiting;
}

// Wakes held builds to look at their cancellation flags again.
void wakeHeldBuilds()
{
    BuildHold& hold = buildHold();
    // cancelBuild() sets its flag without this mutex. Taking it here means a waiter is either
    // asleep and gets the wake, or has yet to test its flag and finds it set; without the lock the
    // wake could fall between the test and the sleep.
    const std::lock_guard lock(hold.mutex);
    hold.changed.notify_all();
}

// A glass button drawn in the page's own colours on light themes (the kit's glass buttons
// are made for dark grounds).
class FooterGlassButton : public PlimGlassButton {
public:
    using PlimGlassButton::PlimGlassButton;
    void setPageColors(const ReaderCanvasColors& colors)
    {
        m_colors = colors;
        update();
    }

protected:
    // On light pages the label takes the page's text colour, at 40% alpha when disabled; dark
    // pages keep the base class's colour.
    QColor labelColor() const override
    {
        if (!m_colors.isLight)
            return PlimGlassButton::labelColor();
        QColor color = m_colors.text;
        if (!isEnabled())
            color.setAlphaF(0.4);
        return color;
    }
    // Dark pages go to the base class whole; only light ones are drawn here.
    void paintEvent(QPaintEvent* event) override
    {
        if (!m_colors.isLight) {
            PlimGlassButton::paintEvent(event);
            return;
        }
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing, true);
        const QRectF shape = shapeRect();
        if (hasFocus())
            PlimSquircle::focusRing(painter, shape, cornerRadius(), m_colors.accent);
        // Set after the focus ring is drawn, so the ring keeps its full strength while fill,
        // border and label follow the button's opacity.
        painter.setOpacity(currentOpacity());
        QColor fill = m_colors.text;
        // Fill and border are tints of the text colour, so they suit whichever light theme is set.
        // An active button gets 12% and 30% alpha, an idle one 5% and 16%.
        fill.setAlphaF(isActive() ? 0.12 : 0.05);
        QColor border = m_colors.text;
        border.setAlphaF(isActive() ? 0.30 : 0.16);
        PlimSquircle::fill(painter, shape, cornerRadius(), fill);
        PlimSquircle::innerBorder(painter, shape, cornerRadius(), border);
        paintLabel(painter, shape.marginsRemoved(insets()));
    }

private:
    ReaderCanvasColors m_colors;
};

} // namespace

// Makes the widgets, connects them and ends with the first refresh(), which uses the surface,
// footer and palette and so must come last.
ReaderArticleCanvasView::ReaderArticleCanvasView(ReadStudioViewModel& viewModel, const QColor& accent, QWidget* parent)
    : QWidget(parent)
    , m_viewModel(viewModel)
    , m_accent(accent)
{
    setObjectName(QStringLiteral("ReaderArticleCanvasView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_surface = new ReaderCanvasSurface(this);
    layout->addWidget(m_surface);
    m_surface->setColors(ReaderCanvasColors::of(m_viewModel.settings().typography.theme));

    // Footer: chapter navigation for books, finish and highlights for articles, in the
    // page's colours.
    m_footer = new HighlightsPlate(12, Qt::transparent, Qt::transparent, m_surface->viewport());
    // The footer is a child of the viewport, not of the layout: placeOverlays() moves it with the
    // text by hand.
    m_footer->setObjectName(QStringLiteral("readerCanvasFooter"));
    auto* footerLayout = new QVBoxLayout(m_footer);
    footerLayout->setContentsMargins(6, 6, 6, 6);
    // Page 0 of the stack is the chapter row and page 1 the finish row; updateFooter() and
    // fitFooterTexts() rely on this order of the addWidget() calls.
    m_footerKinds = new QStackedWidget(m_footer);
    footerLayout->addWidget(m_footerKinds);

    auto* chapters = new QWidget(m_footerKinds);
    auto* chapterRow = new QHBoxLayout(chapters);
    chapterRow->setContentsMargins(0, 0, 0, 0);
    m_previousChapter = new FooterGlassButton(QString(), false, chapters);
    m_previousChapter->setObjectName(QStringLiteral("previousChapterButton"));
    m_previousChapter->setSymbol(QStringLiteral("chevron.left"));
    m_chapterCounter = plimLabel(QString(), plimFont(PlimTextStyle::caption, std::nullopt, true), Qt::white, chapters);
    m_chapterCounter->setObjectName(QStringLiteral("chapterCounter"));
    m_nextChapter = new PlimPrimaryButton(QString(), chapters);
    m_nextChapter->setObjectName(QStringLiteral("nextChapterButton"));
    m_nextChapter->setSymbol(QStringLiteral("chevron.right"));
    chapterRow->addWidget(m_previousChapter);
    chapterRow->addStretch(1);
    chapterRow->addWidget(m_chapterCounter);
    chapterRow->addStretch(1);
    chapterRow->addWidget(m_nextChapter);
    m_footerKinds->addWidget(chapters);

    auto* finish = new QWidget(m_footerKinds);
    auto* finishRow = new QHBoxLayout(finish);
    finishRow->setContentsMargins(0, 0, 0, 0);
    m_finish = new FooterGlassButton(QString(), false, finish);
    m_finish->setObjectName(QStringLiteral("finishReadingButton"));
    m_finish->setSymbol(QStringLiteral("checkmark.seal.fill"));
    m_openHighlights = new FooterGlassButton(QString(), false, finish);
    m_openHighlights->setObjectName(QStringLiteral("openHighlightsButton"));
    m_openHighlights->setSymbol(QStringLiteral("highlighter"));
    finishRow->addWidget(m_finish);
    finishRow->addStretch(1);
    finishRow->addWidget(m_openHighlights);
    m_footerKinds->addWidget(finish);
    // Stays hidden until placeOverlays() finds a page laid out to its end.
    m_footer->hide();

    connect(m_previousChapter, &QAbstractButton::clicked, this, [this] { m_viewModel.previousEPUBChapter(); });
    connect(m_nextChapter, &QAbstractButton::clicked, this, [this] { m_viewModel.nextEPUBChapter(); });
    connect(m_finish, &QAbstractButton::clicked, this, [this] {
        if (m_shown.itemID.isNull())
            return;
        // 1.0 is above the 0.98 from which updateFooter() shows the item as finished.
        m_viewModel.updateArticleScrollProgress(m_shown.itemID, 1.0);
        m_viewModel.showToast(m_viewModel.t(QStringLiteral("Marked 100% read"), QStringLiteral("%100 okundu işaretlendi")),
                              false);
    });
    connect(m_openHighlights, &QAbstractButton::clicked, this, [this] { m_viewModel.setShowHighlightsDrawer(true); });

    m_palette = new ReaderCanvasHoverPalette(m_surface->viewport());
    m_palette->hide();
    // Needed to see the pointer leave the palette, which the surface's hover signal does not
    // cover; see eventFilter().
    m_palette->installEventFilter(this);
    connect(m_palette, &ReaderCanvasHoverPalette::colorChosen, this, &ReaderArticleCanvasView::addHighlight);

    connect(m_surface, &ReaderCanvasSurface::hoveredRecordChanged, this, &ReaderArticleCanvasView::showPaletteFor);
    // Only this signal feeds reading progress. The bar's own value and range changes below just
    // move the overlays.
    connect(m_surface, &ReaderCanvasSurface::userScrolled, this, &ReaderArticleCanvasView::reportScroll);
    connect(m_surface, &ReaderCanvasSurface::layoutChanged, this, &ReaderArticleCanvasView::placeOverlays);
    connect(m_surface->verticalScrollBar(), &QScrollBar::valueChanged, this, &ReaderArticleCanvasView::placeOverlays);
    connect(m_surface->verticalScrollBar(), &QScrollBar::rangeChanged, this, &ReaderArticleCanvasView::placeOverlays);

    m_resizeTimer.setSingleShot(true);
    // Each further width change restarts the 60 ms, so dragging a window edge leads to one rebuild
    // after the drag pauses instead of one per step.
    m_resizeTimer.setInterval(60);
    connect(&m_resizeTimer, &QTimer::timeout, this, &ReaderArticleCanvasView::refresh);

    connect(&m_viewModel, &ReadStudioViewModel::selectedItemIDChanged, this, &ReaderArticleCanvasView::refresh);
    connect(&m_viewModel, &ReadStudioViewModel::itemsChanged, this, &ReaderArticleCanvasView::refresh);
    connect(&m_viewModel, &ReadStudioViewModel::settingsChanged, this, &ReaderArticleCanvasView::refresh);
    connect(&m_viewModel, &ReadStudioViewModel::languageChanged, this, &ReaderArticleCanvasView::refresh);
    // Highlights only recolour blocks of the page that is there, so they skip refresh() and need
    // no new build.
    connect(&m_viewModel, &ReadStudioViewModel::annotationsChanged, this, &ReaderArticleCanvasView::applyHighlights);
    // Quitting never waits for a page nobody will see.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &ReaderArticleCanvasView::cancelBuild);
    refresh();
}

// Does not wait for the worker: a running build holds its own input and its own share of the
// cancel flag, and uses nothing of the view.
ReaderArticleCanvasView::~ReaderArticleCanvasView() { cancelBuild(); }

// Asks the build to stop and returns at once. A build may finish before it sees the flag, so
// refresh() and rebuild() also raise m_generation to have its result dropped.
void ReaderArticleCanvasView::cancelBuild()
{
    if (m_cancel) {
        m_cancel->store(true);
        wakeHeldBuilds();
    }
    // Only this side's share is let go; the worker still holds the flag and can read it.
    m_cancel.reset();
}

// A cancelled build still counts as active until it has returned.
bool ReaderArticleCanvasView::isBuildWorkerIdle() { return buildPool().activeThreadCount() == 0; }

void ReaderArticleCanvasView::holdBuilds(bool held)
{
    BuildHold& hold = buildHold();
    const std::lock_guard lock(hold.mutex);
    hold.held = held;
    hold.changed.notify_all();
}

int ReaderArticleCanvasView::heldBuildCount()
{
    BuildHold& hold = buildHold();
    const std::lock_guard lock(hold.mutex);
    return hold.waiting;
}

const ReaderCanvasColors& ReaderArticleCanvasView::colors() const { return m_surface->colors(); }

double ReaderArticleCanvasView::columnWidth() const
{
    // The bar's width is taken off whether or not it is showing, so its coming and going cannot
    // change the column width and set off another build.
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_surface);
    const double available = width() - bar - 2 * ReaderCanvasMetrics::columnInsetX;
    // The 160 floor wins over the room there is: with a column maximum of 700, 500 available gives
    // 500, 900 gives 700 and 100 gives 160.
    return std::max(160.0, std::min(m_viewModel.settings().typography.columnMaxWidth, available));
}

// Brings the page in line with the view model. It may be called as often as signals arrive, since
// an unchanged key costs no build.
void ReaderArticleCanvasView::refresh()
{
    const std::optional<ReadingItem> item = m_viewModel.selectedItem();
    if (!item || item->kind == ReadingSourceKind::cbzComic) {
        // Once the view is empty and nothing is being built, further calls have nothing to clear.
        if (!m_shown.itemID.isNull() || m_building) {
            cancelBuild();
            // A build or picture still on its way for the page left no longer matches and is not
            // applied.
            ++m_generation;
            m_pictureRequests.reset();
            m_building = false;
            m_pending.reset();
            m_shown = {};
            m_kind.reset();
            m_surface->clearPage();
            m_footer->hide();
            m_palette->hide();
            m_hoveredRecord = -1;
        }
        return;
    }
    // Kept outside the key because loadPictures() and the cover fallback need them to resolve
    // addresses.
    m_kind = item->kind;
    m_bookFolder = item->bookDirectoryPath;
    PageKey key;
    key.itemID = item->id;
    // A stored index beyond the end shows the last chapter: 7 with five chapters becomes 4. An
    // item without chapters keeps the key's default.
    if (!item->chapters.isEmpty())
        key.chapter = std::clamp<qint64>(item->currentChapterIndex, 0, item->chapters.size() - 1);
    key.blocks = item->activeBlocks();
    key.title = item->title;
    key.sourceName = item->sourceName;
    key.author = item->author;
    key.wordCount = item->wordCount;
    key.publishedAt = item->publishedAt;
    key.cover = item->localCoverPath;
    key.leadImage = item->leadImageURL;
    // Holds the theme as well as the sizes, so a change of theme alone makes a different key and
    // thus a new page.
    key.typography = m_viewModel.settings().typography;
    key.language = m_viewModel.language();
    key.columnWidth = columnWidth();
    // The page wanted is already being built; starting over would only delay it.
    if (m_building && m_pending && *m_pending == key)
        return;
    // Reading progress is not in the key, so a change of it ends here and updates just the footer.
    // While a build is under way, a key equal to the shown page still goes to rebuild(), because
    // that build must be replaced.
    if (!m_building && key == m_shown) {
        updateFooter();
        return;
    }
    rebuild(*item, key);
}

void ReaderArticleCanvasView::rebuild(const ReadingItem& item, const PageKey& key)
{
    // Same item and same chapter: only content, look or width changed, so the reader's place is
    // kept. Another chapter of the same book starts at its top.
    const bool keepPosition = key.itemID == m_shown.itemID && key.chapter == m_shown.chapter;
    if (!keepPosition) {
        m_palette->hide();
        m_hoveredRecord = -1;
    }
    ReaderCanvasInput input = ReaderCanvasInput::from(item, key.typography, key.language, key.columnWidth,
                                                      devicePixelRatioF());
    // Leaves empty space in the document for the footer laid over it. footerGap is 31, so a footer
    // 40 high takes columnInsetY + 71.
    input.bottomReserve = ReaderCanvasMetrics::columnInsetY + footerGap + m_footer->sizeHint().height();
    // A copy, as the worker must not read the shared record; a scope without misses gives an empty
    // set.
    input.missingPictures = missingPictures().value(pictureScope(item.kind, item.bookDirectoryPath));
    // Raised for immediate builds too, so that a background result finishing later cannot replace
    // the page adopted here.
    const quint64 generation = ++m_generation;
    cancelBuild();
    // Up to and including the threshold the page is built right here, with no cancel flag and no
    // empty view in between.
    if (input.textLength() <= backgroundBuildThreshold) {
        m_building = false;
        m_pending.reset();
        adopt(ReaderCanvasDocument::build(input), key, keepPosition);
        return;
    }
    m_building = true;
    // Tells refresh() and resizeEvent() what is being built. With keepPosition the old page stays
    // on screen until its successor is ready.
    m_pending = key;
    if (!keepPosition) {
        // Nothing of the previous item stays on screen while the new page is built, and its
        // pictures stop loading.
        m_surface->clearPage();
        m_pictureRequests.reset();
        m_shown = {};
        m_footer->hide();
    }
    // Read here, on the view's own thread, so the worker has no need to touch the view.
    QThread* mainThread = thread();
    auto cancel = std::make_shared<std::atomic_bool>(false);
    m_cancel = cancel;
    // Captures no "this": the view may be gone before the build ends.
    auto built = QtConcurrent::run(&buildPool(), [input = std::move(input), mainThread, cancel] {
        passBuildHold(*cancel);
        auto build = std::make_shared<ReaderCanvasBuild>(ReaderCanvasDocument::build(input, cancel.get()));
        // A QObject can be moved to another thread only from the thread it lives in, so the worker
        // itself must hand the document over to the main thread.
        if (build->cancelled)
            build->document.reset(); // deleted here, off the main thread
        else
            build->document->moveToThread(mainThread);
        return build;
    });
    // A view closed while its page is built never hears of it (the build, cancelled, ends).
    PlimDelivery::then(std::move(built), this, [this, generation, key, keepPosition](const std::shared_ptr<ReaderCanvasBuild>& build) {
        // The generation catches replaced builds. The missing document also catches one cancelled
        // without a newer request, as when quitting.
        if (generation != m_generation || !build->document) {
            // A newer page was asked for meanwhile.
            if (build->document)
                ReaderCanvasSurface::dispose(std::move(build->document));
            // Returns before the members below are touched: they may already describe the newer
            // build.
            return;
        }
        // Cleared before adopt(), so that a refresh() set off by pageShown finds no build under
        // way.
        m_building = false;
        m_pending.reset();
        m_cancel.reset();
        adopt(std::move(*build), key, keepPosition && key.itemID == m_shown.itemID);
        // The pane may have changed width while the page was built: lay it out again at
        // the width it has now.
        if (!qFuzzyCompare(columnWidth(), key.columnWidth))
            refresh();
    });
}

// Puts a finished page on screen. The order counts: the reading place is taken from the old page
// before the surface gets the new one, and the key is set before the steps that read it.
void ReaderArticleCanvasView::adopt(ReaderCanvasBuild build, const PageKey& key, bool keepPosition)
{
    // The new page shows where the reader was on the same item's previous page.
    const std::pair<int, double> anchor = keepPosition ? m_surface->firstVisibleRecord() : std::pair<int, double>(-1, 0);
    // Taken out before the build is moved away in the next line.
    m_missingPicture = build.missingPicture;
    m_surface->adopt(std::move(build), key.columnWidth, anchor);
    // Highlights, picture sizes, footer and overlays all read m_shown, so it must name the new
    // page before they run.
    m_shown = key;
    m_palette->setLanguage(key.language);
    m_surface->setLanguage(key.language);
    applyHighlights();
    // The page left lets go of its pictures once this one has asked for its own: a picture
    // both show goes on loading, every other load of the page left is stopped.
    std::unique_ptr<QObject> left = std::exchange(m_pictureRequests, std::make_unique<QObject>());
    loadPictures();
    left.reset();
    updateFooter();
    placeOverlays();
    update();
    emit pageShown();
}

// Ties highlights to blocks by text, not by position: a block is coloured when its matchText
// equals a trimmed quote. Two blocks with the same text both take the colour; a quote that is just
// part of a block matches none.
void ReaderArticleCanvasView::applyHighlights()
{
    if (m_shown.itemID.isNull()) {
        m_surface->setHighlightColors({});
        return;
    }
    // Newest first: the first highlight of a quote is the one shown.
    QHash<QString, QColor> byQuote;
    for (const ReadingAnnotation& annotation : m_viewModel.annotationsForSelectedItem()) {
        const QString quote = annotation.quote.trimmed();
        if (!quote.isEmpty() && !byQuote.contains(quote))
            byQuote.insert(quote, plimColor(hexColor(annotation.color)));
    }
    // Keyed by record index, so it holds only for the page now on the surface and is made anew for
    // each one.
    QHash<int, QColor> colors;
    const QList<ReaderCanvasRecord>& records = m_surface->records();
    if (!byQuote.isEmpty()) {
        for (int i = 0; i < records.size(); ++i) {
            const ReaderCanvasRecord& record = records[i];
            if (record.role != ReaderCanvasRecord::Role::content || record.matchText.isEmpty())
                continue;
            const auto found = byQuote.constFind(record.matchText);
            if (found != byQuote.constEnd())
                colors.insert(i, *found);
        }
    }
    // Passed on even when empty, so that colours go once the last highlight is deleted.
    m_surface->setHighlightColors(colors);
}

// Asks for the picture of each record that has an address. Needs the new page on the surface and
// its key in m_shown.
void ReaderArticleCanvasView::loadPictures()
{
    if (!m_kind)
        return;
    const QList<ReaderCanvasRecord>& records = m_surface->records();
    for (int i = 0; i < records.size(); ++i) {
        const ReaderCanvasRecord& record = records[i];
        if (record.imageAddress.isEmpty())
            continue;
        if (const auto source = ReaderCanvasImages::resolve(record.imageAddress, *m_kind, m_bookFolder)) {
            requestPicture(i, *source);
        } else {
            rememberPicture(pictureScope(*m_kind, m_bookFolder), record.imageAddress, false);
            // An address that leads nowhere is treated like a failed load, so a cover still gets
            // its fallback and others get their line at once.
            applyPicture(m_generation, i, QImage());
        }
    }
}

// Starts one load tied to m_pictureRequests; the result goes to the missing-picture record first
// and then to applyPicture().
void ReaderArticleCanvasView::requestPicture(int index, const ReaderImageSource& source)
{
    const ReaderCanvasRecord& record = m_surface->records()[index];
    const qreal ratio = devicePixelRatioF();
    const bool cover = record.role == ReaderCanvasRecord::Role::cover;
    // In device pixels: a column of 600 at a ratio of 2 asks for at most 1200 across, enough for a
    // sharp picture.
    const QSize fit(qRound(m_shown.columnWidth * ratio), qRound(record.imageMaxHeight * ratio));
    const quint64 generation = m_generation;
    // Worked out now, since m_kind and m_bookFolder may belong to another item when the picture
    // arrives. The address is copied into the callback for the same reason.
    const QString scope = pictureScope(m_kind.value_or(ReadingSourceKind::webArticle), m_bookFolder);
    ReaderCanvasImageLoader::shared().load(source, fit, (cover ? 12 : 10) * ratio, true, m_pictureRequests.get(),
                                           [this, generation, index, scope, address = record.imageAddress](const QImage& image) {
                                               // Remembered even for a page no longer shown.
                                               rememberPicture(scope, address, !image.isNull());
                                               applyPicture(generation, index, image);
                                           });
}

// Puts a loaded picture, or the line for a missing one, in the record's block. A null image means
// the load failed.
void ReaderArticleCanvasView::applyPicture(quint64 generation, int index, const QImage& loaded)
{
    // A picture for an earlier page stops here: its index would point at some other block now.
    if (generation != m_generation || index < 0 || index >= m_surface->records().size())
        return;
    const ReaderCanvasRecord record = m_surface->records()[index];
    const QTextBlock block = m_surface->document()->findBlockByNumber(record.firstBlock);
    if (!block.isValid())
        return;
    if (loaded.isNull()) {
        // A missing cover file falls back to the lead image.
        if (record.role == ReaderCanvasRecord::Role::cover && record.coverIsFile && m_shown.leadImage
            && !m_shown.leadImage->trimmed().isEmpty() && m_kind) {
            ReaderCanvasRecord& editable = const_cast<ReaderCanvasRecord&>(m_surface->records()[index]);
            // Cleared before the second request, so a lead image that fails too cannot come back
            // into this branch; the cover is retried once at most.
            editable.coverIsFile = false;
            editable.imageAddress = *m_shown.leadImage;
            // requestPicture() reads the height from the record, so it must be set before the call
            // below.
            editable.imageMaxHeight = ReaderCanvasMetrics::urlCoverMaxHeight;
            if (const auto source = ReaderCanvasImages::resolve(*m_shown.leadImage, *m_kind, m_bookFolder)) {
                requestPicture(index, *source);
                return;
            }
            // The lead image leads nowhere either: remember it and go on to the missing-picture
            // line.
            rememberPicture(pictureScope(*m_kind, m_bookFolder), *m_shown.leadImage, false);
        }
        // Its line takes the picture's place (once: a page built with it keeps it as it is).
        if (!ReaderCanvasDocument::showsMissingPicture(block))
            ReaderCanvasDocument::showMissingPicture(block, m_missingPicture);
        return;
    }
    // The surface draws the pixmap where the text engine sets the picture: the text engine
    // only keeps its place, at the size it is drawn. It takes the place of the placeholder,
    // or of the line of a picture that could not be had before.
    const qreal ratio = devicePixelRatioF();
    QPixmap pixmap = QPixmap::fromImage(loaded);
    pixmap.setDevicePixelRatio(ratio);
    // The image name links the two sides: the surface finds the pixmap under the name the text
    // format below carries.
    m_surface->setPicture(record.imageName, pixmap);
    QTextImageFormat format;
    format.setName(record.imageName);
    // Back to logical units: 1200 loaded pixels at a ratio of 2 take up 600 of the column.
    format.setWidth(loaded.width() / ratio);
    format.setHeight(loaded.height() / ratio);
    ReaderCanvasDocument::showPicture(block, format);
}

// Sets the footer's row, texts, states and colours for the item shown, then has it fitted and
// placed again.
void ReaderArticleCanvasView::updateFooter()
{
    const std::optional<ReadingItem> item = m_viewModel.selectedItem();
    // While another item's page is being built the footer is left alone; adopt() calls this again
    // once that page is shown.
    if (!item || item->id != m_shown.itemID)
        return;
    if (item->kind == ReadingSourceKind::epubBook) {
        m_footerKinds->setCurrentIndex(0);
        const qint64 count = item->chapters.size();
        // A book without chapters gives index 0 and a total of 1: the counter reads "Chapter 1 of
        // 1" and both buttons are disabled.
        const qint64 index = std::clamp<qint64>(item->currentChapterIndex, 0, std::max<qint64>(count - 1, 0));
        const QString n = QString::number(index + 1);
        const QString total = QString::number(std::max<qint64>(count, 1));
        m_chapterCounter->setText(m_viewModel.t(QStringLiteral("Chapter ") + n + QStringLiteral(" of ") + total,
                                                QStringLiteral("Bölüm ") + n + QStringLiteral(" / ") + total));
        plimMakePlainLabel(m_chapterCounter, m_surface->colors().secondary);
        // The full label is kept in a property because fitFooterTexts() may empty the button's
        // text and needs it back later.
        m_previousChapter->setProperty("footerText",
                                       m_viewModel.t(QStringLiteral("Previous Chapter"), QStringLiteral("Önceki Bölüm")));
        m_nextChapter->setProperty("footerText", m_viewModel.t(QStringLiteral("Next Chapter"), QStringLiteral("Sonraki Bölüm")));
        m_previousChapter->setEnabled(index >= 1);
        // With three chapters, index 2 fails 2 < 2 and disables the button on the last one.
        m_nextChapter->setEnabled(index < count - 1);
    } else {
        m_footerKinds->setCurrentIndex(1);
        // From 98% on the item counts as finished, so scrolling need not reach the very last
        // pixel.
        const bool finished = item->readingProgress >= 0.98;
        m_finish->setActive(finished);
        m_finish->setProperty("footerText",
                              finished ? m_viewModel.t(QStringLiteral("Finished Reading"), QStringLiteral("Okuma Tamamlandı"))
                                       : m_viewModel.t(QStringLiteral("Mark Finished (100%)"),
                                                       QStringLiteral("Tamamlandı İşaretle (%100)")));
        m_openHighlights->setProperty("footerText",
                                      m_viewModel.t(QStringLiteral("Open Highlights"), QStringLiteral("Vurguları Aç")));
    }
    // The cast holds because the constructor makes these three as FooterGlassButton. m_nextChapter
    // is a different class and is left out.
    for (PlimGlassButton* button : { m_previousChapter, m_finish, m_openHighlights })
        static_cast<FooterGlassButton*>(button)->setPageColors(m_surface->colors());
    for (QAbstractButton* button : { static_cast<QAbstractButton*>(m_previousChapter), static_cast<QAbstractButton*>(m_nextChapter),
                                     static_cast<QAbstractButton*>(m_finish), static_cast<QAbstractButton*>(m_openHighlights) })
        button->setText(button->property("footerText").toString());
    // No real width equals -1, so the next fitFooterTexts() measures the new texts even at an
    // unchanged width.
    m_footerFitWidth = -1;
    m_footer->adjustSize();
    placeOverlays();
}

// Shows the current row's buttons with their labels if the row fits, else with symbols only.
void ReaderArticleCanvasView::fitFooterTexts(int width)
{
    // placeOverlays() comes here at each scroll step; at an unchanged width the earlier result
    // stands.
    if (width == m_footerFitWidth)
        return;
    m_footerFitWidth = width;
    const QList<QAbstractButton*> buttons = m_footerKinds->currentIndex() == 0
        ? QList<QAbstractButton*> { m_previousChapter, m_nextChapter }
        : QList<QAbstractButton*> { m_finish, m_openHighlights };
    // The full texts go back before measuring: buttons emptied earlier would seem to fit. The
    // tooltip keeps the label readable when only the symbol is left.
    for (QAbstractButton* button : buttons) {
        const QString text = button->property("footerText").toString();
        button->setText(text);
        button->setToolTip(text);
    }
    QWidget* row = m_footerKinds->currentWidget();
    const QMargins margins = m_footer->layout()->contentsMargins();
    // With side margins of 6, a width of 320 leaves 308; a row that wants 330 loses both labels,
    // not just one.
    if (row->sizeHint().width() > width - margins.left() - margins.right()) {
        for (QAbstractButton* button : buttons)
            button->setText(QString());
    }
    m_footer->adjustSize();
}

// Places footer and palette over the page. They are viewport children and do not scroll by
// themselves, so this runs at each scroll, range and layout change.
void ReaderArticleCanvasView::placeOverlays()
{
    const double dx = m_surface->pageLeft();
    const double dy = -m_surface->verticalScrollBar()->value();
    // Until layout reaches the end the document's height is not final, and a footer placed by it
    // would jump.
    if (!m_shown.itemID.isNull() && m_surface->isLaidOutToEnd()) {
        fitFooterTexts(qRound(m_surface->columnWidth()));
        const int height = m_footer->sizeHint().height();
        // In document coordinates: a height of 2000, an inset of 30 and a footer of 44 give 1926.
        // Scrolled by 1500, the footer sits at 426 in the viewport.
        const double top = m_surface->documentHeight() - ReaderCanvasMetrics::columnInsetY - height;
        m_footer->setGeometry(qRound(ReaderCanvasMetrics::columnInsetX + dx), qRound(top + dy),
                              qRound(m_surface->columnWidth()), height);
        m_footer->show();
        // Given without the scroll offset, unlike the footer's geometry. The 18 is the spacing
        // counted in footerGap; 1926 puts the divider at 1908.
        m_surface->setFooterDividerY(top - 18);
    } else {
        m_footer->hide();
        m_surface->setFooterDividerY(-1);
    }
    // A rebuild of the same page keeps the hovered index, and the new page may have fewer records.
    if (m_hoveredRecord >= 0 && m_hoveredRecord < m_surface->records().size()) {
        // In the page's right margin beside the block's first line, where it covers no text.
        const QRectF rect = m_surface->recordRect(m_hoveredRecord);
        m_palette->adjustSize();
        const double margin = ReaderCanvasMetrics::columnInsetX;
        // Centres the palette in the right margin: 60 of margin and a palette 40 wide leave 10 on
        // either side.
        m_palette->move(qRound(rect.right() + (margin - m_palette->width()) / 2), qRound(rect.top() - 4));
        m_palette->raise();
    }
}

// Follows the surface's hover signal; a negative record means that no block is under the pointer.
void ReaderArticleCanvasView::showPaletteFor(int record)
{
    if (record < 0) {
        // The pointer may have moved onto the palette itself.
        if (m_palette->isVisible() && m_palette->underMouse())
            return;
        m_hoveredRecord = -1;
        m_palette->hide();
        return;
    }
    const QList<ReaderCanvasRecord>& records = m_surface->records();
    if (record >= records.size() || records[record].role != ReaderCanvasRecord::Role::content
        || !records[record].highlightable) {
        m_hoveredRecord = -1;
        m_palette->hide();
        return;
    }
    // Set before placeOverlays(), which places the palette by this index.
    m_hoveredRecord = record;
    m_palette->show();
    placeOverlays();
}

void ReaderArticleCanvasView::addHighlight(HighlightColor color)
{
    const QList<ReaderCanvasRecord>& records = m_surface->records();
    // The page may have been replaced by a shorter one while the palette was open.
    if (m_hoveredRecord < 0 || m_hoveredRecord >= records.size())
        return;
    // The whole block is quoted, whichever part of it the pointer was over.
    m_viewModel.addHighlight(records[m_hoveredRecord].plainText, QString(), color);
}

void ReaderArticleCanvasView::reportScroll()
{
    if (!m_kind || !isArticleKind(*m_kind) || m_shown.itemID.isNull())
        return;
    const QScrollBar* bar = m_surface->verticalScrollBar();
    // A page that fits the viewport has no scroll range: there is no position to report, and the
    // division below would be by zero.
    if (bar->maximum() <= 0)
        return;
    // A position of 300 with a maximum of 1200 is reported as 0.25.
    m_viewModel.updateArticleScrollProgress(m_shown.itemID, double(bar->sliderPosition()) / bar->maximum());
}

void ReaderArticleCanvasView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), m_surface->colors().page);
}

void ReaderArticleCanvasView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A page under way is laid out at the width it was asked for: a new width asks again.
    const double asked = m_building && m_pending ? m_pending->columnWidth : m_shown.columnWidth;
    // Only a changed column width counts: a new height, or widening a pane whose column is already
    // at its maximum, starts nothing.
    if ((!m_shown.itemID.isNull() || m_building) && !qFuzzyCompare(columnWidth(), asked))
        m_resizeTimer.start();
}

// The other half of showPaletteFor(), which leaves the palette open while the pointer is on it:
// when the pointer leaves, it closes unless it is back over the same block.
bool ReaderArticleCanvasView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_palette && event->type() == QEvent::Leave) {
        // A Leave event carries no position, so the cursor is asked for it and mapped to the
        // viewport, where recordAt() expects it.
        const QPoint point = m_surface->viewport()->mapFromGlobal(QCursor::pos());
        if (m_surface->recordAt(point) != m_hoveredRecord) {
            m_hoveredRecord = -1;
            m_palette->hide();
        }
    }
    return QWidget::eventFilter(watched, event);
}
