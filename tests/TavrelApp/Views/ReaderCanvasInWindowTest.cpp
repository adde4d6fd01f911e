// The reading surface inside the studio window (offscreen), where pages meet the window's
// real sizes: a page whose pictures cannot load is drawn whole, a 2 MB article draws its
// last paragraph at every font size, and a large chapter selected before the window
// opens is laid out at the width the pane has. What is drawn is read back from the
// window's pixels: a block counts as drawn when pixels of its area differ from the page.
#include "LumiformTheme.h"
#include "MainReadStudioView.h"
#include "ReadStudioViewModel.h"
#include "ReaderArticleCanvasView.h"
#include "ReaderCanvasImageLoader.h"
#include "ReaderCanvasSurface.h"
#include "StudioSampleLibrary.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPaintEvent>
#include <QMouseEvent>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QStyle>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

namespace {

QString words(QRandomGenerator& random, int count)
{
    static const QStringList pool = { QStringLiteral("harbour"), QStringLiteral("lantern"), QStringLiteral("tide"),
                                      QStringLiteral("keeper"), QStringLiteral("northern"), QStringLiteral("salt"),
                                      QStringLiteral("ledger"), QStringLiteral("a"), QStringLiteral("of"),
                                      QStringLiteral("quietly"), QStringLiteral("through"), QStringLiteral("evening") };
    QString out;
    for (int i = 0; i < count; ++i) {
        if (i)
            out += QLatin1Char(' ');
        out += pool[random.bounded(pool.size())];
    }
    return out + QLatin1Char('.');
}

ReadingItem article(const QString& title, const QList<ReadingContentBlock>& blocks)
{
    ReadingItem item;
    item.id = QUuid::createUuid();
    item.kind = ReadingSourceKind::webArticle;
    item.title = title;
    item.sourceName = QStringLiteral("pages.example");
    item.publishedAt = item.savedAt = QDateTime::currentDateTimeUtc();
    item.blocks = blocks;
    return item;
}

struct Studio {
    explicit Studio(StudioSampleSession& session)
        : view(session.viewModel(), PlimProductPalettes::accentColor(PlimProductPalette::deepAmber))
    {
        view.resize(1280, 800);
        view.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
    }
    ReaderArticleCanvasView* canvas() const { return view.findChild<ReaderArticleCanvasView*>(); }
    MainReadStudioView view;
};

bool isInk(const QColor& pixel, const QColor& ground)
{
    return std::abs(pixel.red() - ground.red()) + std::abs(pixel.green() - ground.green())
        + std::abs(pixel.blue() - ground.blue()) > 90;
}

// The text records wholly or partly in view, each with whether its area holds any ink.
struct Drawn {
    int inView = 0;
    QList<int> blank; // records in view that show nothing
};

Drawn drawnRecords(ReaderArticleCanvasView* canvas)
{
    Drawn out;
    ReaderCanvasSurface* surface = canvas->surface();
    QCoreApplication::processEvents();
    const QImage shot = canvas->grab().toImage();
    const QPoint origin = surface->viewport()->mapTo(canvas, QPoint(0, 0));
    const QRect view(origin, surface->viewport()->size());
    const QColor ground = canvas->colors().page;
    const QList<ReaderCanvasRecord>& records = surface->records();
    for (int i = 0; i < records.size(); ++i) {
        const ReaderCanvasRecord& record = records[i];
        const bool text = record.role == ReaderCanvasRecord::Role::title
            || (record.role == ReaderCanvasRecord::Role::content && record.kind != ReadingContentBlock::Kind::image);
        if (!text)
            continue;
        const QRect area = surface->recordRect(i).toAlignedRect().translated(origin) & view;
        // Only blocks with more than a line's worth in view count (a line's own spacing
        // below its glyphs is blank).
        if (area.height() < 40 || area.width() < 40)
            continue;
        ++out.inView;
        int ink = 0;
        for (int y = area.top(); y <= area.bottom() && ink < 8; ++y)
            for (int x = area.left(); x <= area.right() && ink < 8; ++x)
                ink += isInk(shot.pixelColor(x, y), ground);
        if (ink < 8)
            out.blank << i;
    }
    return out;
}

// Counts the paint events that repaint most of a widget (the window's own small overlays
// that sit over it repaint their corners by themselves).
struct PaintCounter : QObject {
    explicit PaintCounter(QWidget* widget)
        : m_widget(widget)
    {
        widget->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            count += static_cast<QPaintEvent*>(event)->rect().height() > m_widget->height() / 2;
        return false;
    }
    QWidget* m_widget;
    int count = 0;
};

void useTheme(ReadStudioViewModel& vm, double fontSize)
{
    vm.updateSettings([fontSize](ReadAppSettings& s) {
        s.typography.theme = ReaderTheme::warmPaper;
        s.typography.fontSize = fontSize;
    });
}

} // namespace

TEST(ReaderCanvasInWindow, PageWithPicturesThatCannotLoadIsDrawnWhole)
{
    StudioSampleSession session;
    QRandomGenerator random(11);
    QList<ReadingContentBlock> blocks;
    blocks << ReadingContentBlock::paragraph(QUuid::createUuid(), words(random, 30));
    // Undecodable pictures (inline, so nothing is fetched), with and without captions.
    blocks << ReadingContentBlock::image(QUuid::createUuid(), QStringLiteral("data:image/png;base64,AAAAAAAA"),
                                         QStringLiteral("A picture that never comes"));
    for (int i = 0; i < 40; ++i) {
        blocks << ReadingContentBlock::paragraph(QUuid::createUuid(), words(random, 20 + i % 7 * 6));
        if (i % 9 == 4)
            blocks << ReadingContentBlock::image(QUuid::createUuid(), QStringLiteral("data:image/jpeg;base64,//79"),
                                                 std::nullopt);
    }
    const ReadingItem page = article(QStringLiteral("A saved page with broken pictures"), blocks);
    ASSERT_TRUE(session.addItems({ page }));
    useTheme(session.viewModel(), 18);

    Studio studio(session);
    session.viewModel().selectItem(page.id);
    ReaderArticleCanvasView* canvas = studio.canvas();
    ASSERT_TRUE(canvas);
    ASSERT_TRUE(StudioSampleSession::waitFor([&] { return canvas->shownItemID() == page.id && !canvas->isBuilding(); }));
    ASSERT_TRUE(StudioSampleSession::waitFor([&] { return ReaderCanvasImageLoader::shared().pendingCount() == 0; }));
    QTest::qWait(50);

    QScrollBar* bar = canvas->surface()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the page should be longer than the window";
    // Every screen from the top to the end.
    for (int value = 0;; value = std::min(bar->maximum(), value + bar->pageStep() / 2)) {
        bar->setValue(value);
        const Drawn drawn = drawnRecords(canvas);
        EXPECT_GT(drawn.inView, 0) << "at " << value;
        EXPECT_TRUE(drawn.blank.isEmpty()) << drawn.blank.size() << " blank text blocks at " << value
                                           << ", first record " << drawn.blank.value(0);
        if (value == bar->maximum())
            break;
    }
}

TEST(ReaderCanvasInWindow, LongArticleDrawsItsEndAtEveryFontSize)
{
    StudioSampleSession session;
    QRandomGenerator random(5);
    QList<ReadingContentBlock> blocks;
    qsizetype total = 0;
    for (int i = 0; total < 2'000'000; ++i) {
        ReadingContentBlock block = i % 25 == 0 ? ReadingContentBlock::heading(QUuid::createUuid(), 2, words(random, 5))
                                                : ReadingContentBlock::paragraph(QUuid::createUuid(), words(random, 150));
        total += block.text.size();
        blocks << block;
    }
    const QString last = QStringLiteral("The very last paragraph of the encyclopedia page closes here.");
    blocks << ReadingContentBlock::paragraph(QUuid::createUuid(), last);
    const ReadingItem page = article(QStringLiteral("An encyclopedia page"), blocks);
    ASSERT_TRUE(session.addItems({ page }));

    Studio studio(session);
    for (const double fontSize : { 26.0, 14.0 }) {
        SCOPED_TRACE(fontSize);
        useTheme(session.viewModel(), fontSize);
        session.viewModel().selectItem(page.id);
        ReaderArticleCanvasView* canvas = studio.canvas();
        ASSERT_TRUE(canvas);
        ASSERT_TRUE(StudioSampleSession::waitFor([&] {
            return canvas->shownItemID() == page.id && !canvas->isBuilding() && canvas->surface()->isLaidOutToEnd();
        }, 120000));
        ReaderCanvasSurface* surface = canvas->surface();
        QScrollBar* bar = surface->verticalScrollBar();
        ASSERT_GT(bar->maximum(), 100000) << "a 2 MB page is tall";
        // Points across the whole page, and the end.
        for (const double at : { 0.25, 0.5, 0.75, 0.999, 1.0 }) {
            bar->setValue(qRound(bar->maximum() * at));
            const Drawn drawn = drawnRecords(canvas);
            EXPECT_GT(drawn.inView, 0) << "at " << at;
            EXPECT_TRUE(drawn.blank.isEmpty()) << drawn.blank.size() << " blank text blocks at " << at;
        }
        const int lastRecord = static_cast<int>(surface->records().size()) - 1;
        ASSERT_EQ(surface->records().value(lastRecord).matchText, last);
        const QRectF lastRect = surface->recordRect(lastRecord);
        EXPECT_GE(lastRect.top(), 0);
        EXPECT_LE(lastRect.bottom(), surface->viewport()->height());
        const Drawn end = drawnRecords(canvas);
        EXPECT_TRUE(end.blank.isEmpty());
        // Back to another item, so the next size builds the page afresh.
        session.viewModel().selectItem(session.contents().webArticleID);
        ASSERT_TRUE(StudioSampleSession::waitFor([&] { return canvas->shownItemID() == session.contents().webArticleID; }));
    }
}

TEST(ReaderCanvasInWindow, LargeChapterShownAtStartIsLaidOutAtThePanesWidth)
{
    StudioSampleSession session;
    QRandomGenerator random(3);
    ReadingItem book;
    book.id = QUuid::createUuid();
    book.kind = ReadingSourceKind::epubBook;
    book.title = QStringLiteral("A book with a long chapter");
    book.sourceName = QStringLiteral("EPUB");
    book.publishedAt = book.savedAt = QDateTime::currentDateTimeUtc();
    for (int c = 0; c < 3; ++c) {
        QList<ReadingContentBlock> blocks;
        qsizetype total = 0;
        while (total < ReaderArticleCanvasView::backgroundBuildThreshold * 2) {
            blocks << ReadingContentBlock::paragraph(QUuid::createUuid(), words(random, 90));
            total += blocks.last().text.size();
        }
        book.chapters << EBookChapter(QStringLiteral("c%1").arg(c), c, QStringLiteral("Chapter %1").arg(c + 1),
                                      QStringLiteral("c%1.xhtml").arg(c), blocks, 9000, 40);
    }
    book.currentChapterIndex = 1;
    ASSERT_TRUE(session.addItems({ book }));
    // Selected before the window exists, as when the program starts on it.
    session.viewModel().selectItem(book.id);

    Studio studio(session);
    ReaderArticleCanvasView* canvas = studio.canvas();
    ASSERT_TRUE(canvas);
    ASSERT_TRUE(StudioSampleSession::waitFor([&] { return canvas->shownItemID() == book.id && !canvas->isBuilding(); }));
    QTest::qWait(200); // any resize still pending
    ASSERT_TRUE(StudioSampleSession::waitFor([&] { return !canvas->isBuilding(); }));
    QCoreApplication::processEvents();

    ReaderCanvasSurface* surface = canvas->surface();
    const int bar = canvas->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, surface);
    const double expected = std::min(session.viewModel().settings().typography.columnMaxWidth,
                                     canvas->width() - bar - 2 * ReaderCanvasMetrics::columnInsetX);
    EXPECT_GT(expected, 400) << "the pane is wide";
    EXPECT_GE(surface->columnWidth(), expected);
    // The paragraphs' lines are as wide as the column, not a narrow strip.
    int checked = 0;
    for (const ReaderCanvasRecord& record : surface->records()) {
        if (record.role != ReaderCanvasRecord::Role::content || checked >= 3)
            continue;
        const QTextBlock block = surface->document()->findBlockByNumber(record.firstBlock);
        ASSERT_TRUE(block.layout() && block.layout()->lineCount() > 1);
        EXPECT_GE(block.layout()->lineAt(0).width(), expected - 1);
        EXPECT_GE(block.layout()->lineAt(0).naturalTextWidth(), expected * 0.6);
        ++checked;
    }
    EXPECT_EQ(checked, 3);
}

// A long page set again at a new font size is taken over with only the screen in view laid
// out; the blocks handed over later still carry their highlights, answer hit tests and the
// hover dots, select by double-click, and their plates are drawn where they are.
TEST(ReaderCanvasInWindow, BlocksLaidOutAfterTheTakeOverKeepHighlightsHitsAndSelection)
{
    StudioSampleSession session;
    QRandomGenerator random(17);
    QList<ReadingContentBlock> blocks;
    qsizetype total = 0;
    while (total < ReaderArticleCanvasView::backgroundBuildThreshold * 4) {
        blocks << ReadingContentBlock::paragraph(QUuid::createUuid(), words(random, 60));
        total += blocks.last().text.size();
    }
    const QString middle = blocks[blocks.size() / 2].text;
    const QString last = QStringLiteral("Closing words of the long page stand in this last paragraph.");
    blocks << ReadingContentBlock::paragraph(QUuid::createUuid(), last);
    const ReadingItem page = article(QStringLiteral("A long page with highlights"), blocks);
    ASSERT_TRUE(session.addItems({ page }));
    ReadStudioViewModel& vm = session.viewModel();
    useTheme(vm, 17);

    Studio studio(session);
    vm.selectItem(page.id);
    ReaderArticleCanvasView* canvas = studio.canvas();
    ASSERT_TRUE(canvas);
    ASSERT_TRUE(StudioSampleSession::waitFor([&] { return canvas->shownItemID() == page.id && !canvas->isBuilding(); }));
    vm.addHighlight(middle, QString(), HighlightColor::emerald);
    vm.addHighlight(last, QString(), HighlightColor::coral);
    ReaderCanvasSurface* surface = canvas->surface();
    const int lastRecord = static_cast<int>(surface->records().size()) - 1;
    int middleRecord = -1;
    for (int i = 0; i < surface->records().size(); ++i)
        if (surface->records()[i].matchText == middle.trimmed())
            middleRecord = i;
    ASSERT_GE(middleRecord, 0);

    // The reader is in the middle of the page.
    surface->scrollToRecord(middleRecord, 3);
    QCoreApplication::processEvents();
    ASSERT_EQ(surface->firstVisibleRecord().first, middleRecord);

    // A new font size: the page is built again and taken over where the reader was, with
    // that screen laid out and nothing else.
    bool checked = false;
    const QMetaObject::Connection watch = QObject::connect(canvas, &ReaderArticleCanvasView::pageShown, canvas, [&] {
        checked = true;
        EXPECT_EQ(surface->firstVisibleRecord().first, middleRecord);
        const QTextBlock shown = surface->document()->findBlockByNumber(surface->records()[middleRecord].firstBlock);
        EXPECT_TRUE(shown.layout() && shown.layout()->lineCount() > 0);
        EXPECT_FALSE(surface->isLaidOutToEnd());
        EXPECT_LT(surface->laidOutBlockCount(), surface->document()->blockCount() / 4);
        EXPECT_EQ(surface->highlightColors().value(middleRecord), QColor(0x3E, 0xE6, 0xA8));
        EXPECT_EQ(surface->highlightColors().value(lastRecord), QColor(0xFF, 0x6B, 0x9D));
    });
    // While the rest is laid out behind the view, the view keeps its place and is not
    // painted again for it (only the scroll bar moves).
    PaintCounter paints(surface->viewport());
    useTheme(vm, 21);
    ASSERT_TRUE(StudioSampleSession::waitFor([&] { return checked && !canvas->isBuilding(); }, 60000));
    QCoreApplication::processEvents();
    paints.count = 0;
    ASSERT_FALSE(surface->isLaidOutToEnd());
    ASSERT_TRUE(StudioSampleSession::waitFor([&] { return surface->isLaidOutToEnd(); }, 60000));
    // At most the footer arriving at the end.
    EXPECT_LE(paints.count, 1);
    EXPECT_EQ(surface->firstVisibleRecord().first, middleRecord);
    QObject::disconnect(watch);
    ASSERT_EQ(surface->records().size(), lastRecord + 1);

    QScrollBar* bar = surface->verticalScrollBar();
    bar->setValue(bar->maximum());
    QCoreApplication::processEvents();
    const QRectF rect = surface->recordRect(lastRecord);
    ASSERT_GE(rect.top(), 0);
    ASSERT_LE(rect.bottom(), surface->viewport()->height());
    // Hit test and hover dots.
    const QPoint inside = rect.center().toPoint();
    EXPECT_EQ(surface->recordAt(inside), lastRecord);
    QMouseEvent move(QEvent::MouseMove, QPointF(inside), surface->viewport()->mapToGlobal(QPointF(inside)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(surface->viewport(), &move);
    EXPECT_EQ(canvas->hoveredRecord(), lastRecord);
    // The highlight's bar is drawn at the left of its plate.
    const QImage shot = canvas->grab().toImage();
    const QPoint origin = surface->viewport()->mapTo(canvas, QPoint(0, 0));
    const QColor drawn = shot.pixelColor(origin + QPoint(qRound(rect.left() - 8), qRound(rect.center().y())));
    EXPECT_LT(std::abs(drawn.red() - 0xFF) + std::abs(drawn.green() - 0x6B) + std::abs(drawn.blue() - 0x9D), 60) << qPrintable(drawn.name());
    // A double click on the paragraph's first word selects it.
    QTest::mouseDClick(surface->viewport(), Qt::LeftButton, Qt::NoModifier, (rect.topLeft() + QPointF(4, 12)).toPoint());
    EXPECT_EQ(surface->selectedText(), QStringLiteral("Closing"));
    surface->selectAll();
    EXPECT_TRUE(surface->selectedText().endsWith(last));
}
