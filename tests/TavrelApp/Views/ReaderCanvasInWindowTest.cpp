// The reading surface inside the studio window (offscreen), where pages meet the window's
// real sizes: a page whose pictures cannot load is drawn whole, a 2 MB article draws its
// last paragraph at every font size, a large chapter selected before the window opens is
// laid out at the width the pane has, every kind of picture is drawn at its size with the
// page around it still answering the pointer, and a picture that cannot be had takes one
// steady line (until it comes after all). What is drawn is read back from the
// window's pixels: a block counts as drawn when pixels of its area differ from the page,
// and each picture is one flat colour that nothing else on the page has.
#include "CostlyPictures.h"
#include "LoopbackHttpServer.h"
#include "LumiformTheme.h"
#include "MainReadStudioView.h"
#include "PlimTypography.h"
#include "ReadStudioViewModel.h"
#include "ReaderArticleCanvasView.h"
#include "ReaderCanvasImageLoader.h"
#include "ReaderCanvasSurface.h"
#include "ReaderControls.h"
#include "ReaderPictureProcess.h"
#include "ReaderTypographyPopover.h"
#include "RefusingPort.h"
#include "StudioSampleLibrary.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QImage>
#include <QPaintEvent>
#include <QMouseEvent>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSlider>
#include <QScrollBar>
#include <QStyle>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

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

// A picture with a paragraph of `count` words before and after it.
QList<ReadingContentBlock> pictureBetweenParagraphs(QRandomGenerator& random, int count, const QString& address,
                                                    const std::optional<QString>& caption)
{
    return { ReadingContentBlock::paragraph(QUuid::createUuid(), words(random, count)),
             ReadingContentBlock::image(QUuid::createUuid(), address, caption),
             ReadingContentBlock::paragraph(QUuid::createUuid(), words(random, count)) };
}

ReadingItem article(const QString& title, const QList<ReadingContentBlock>& blocks,
                    ReadingSourceKind kind = ReadingSourceKind::webArticle)
{
    ReadingItem item;
    item.id = QUuid::createUuid();
    item.kind = kind;
    item.title = title;
    item.sourceName = kind == ReadingSourceKind::epubBook ? QStringLiteral("EPUB") : QStringLiteral("pages.example");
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
    // The reading canvas, once the reader shows an item (it is made for the first one):
    // waited for, as the pane may follow the selection after this returns on a busy machine.
    ReaderArticleCanvasView* canvas() const
    {
        ReaderArticleCanvasView* found = nullptr;
        StudioSampleSession::waitFor([&] { return (found = view.findChild<ReaderArticleCanvasView*>()) != nullptr; });
        return found;
    }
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

// ---- pictures

QByteArray encoded(const QSize& size, const QColor& color, const char* format)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, 95);
    return bytes;
}

// A page drawing as books carry them: a viewBox and one flat shape over all of it.
QByteArray svgPage(const QSize& size, const QColor& color)
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"%1\" height=\"%2\" "
                          "viewBox=\"0 0 %1 %2\"><rect x=\"0\" y=\"0\" width=\"%1\" height=\"%2\" fill=\"%3\"/></svg>")
        .arg(size.width())
        .arg(size.height())
        .arg(color.name())
        .toUtf8();
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

bool near(const QColor& a, const QColor& b, int tolerance = 40)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) <= tolerance;
}

// The share of the pixels of `area` (window pixels) that show `color`.
double share(const QImage& shot, const QRect& area, const QColor& color, int tolerance = 40)
{
    const QRect inside = area & shot.rect();
    if (inside.isEmpty())
        return 0;
    qint64 hits = 0;
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            hits += near(shot.pixelColor(x, y), color, tolerance);
    return double(hits) / (qint64(inside.width()) * inside.height());
}

// The size a picture of `natural` pixels is shown at: as large as the column and the
// greatest height allow, in its own proportions.
QSizeF shownSize(const QSize& natural, double columnWidth, double maxHeight)
{
    const double scale = std::min(columnWidth / natural.width(), maxHeight / natural.height());
    return QSizeF(natural.width() * scale, natural.height() * scale);
}

// The first record of the page that shows a picture of `role` (content: an image block).
int pictureRecord(ReaderCanvasSurface* surface, ReaderCanvasRecord::Role role)
{
    const QList<ReaderCanvasRecord>& records = surface->records();
    for (int i = 0; i < records.size(); ++i)
        if (records[i].role == role && !records[i].imageAddress.isEmpty())
            return i;
    return -1;
}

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
    ASSERT_TRUE(StudioSampleSession::waitFor([&] { return canvas->surface()->isLaidOutToEnd(); }));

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
    ReadingItem book = article(QStringLiteral("A book with a long chapter"), {}, ReadingSourceKind::epubBook);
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
    ReaderCanvasSurface* surface = canvas->surface();
    const int bar = canvas->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, surface);
    const auto expectedWidth = [&] {
        return std::min(session.viewModel().settings().typography.columnMaxWidth,
                        canvas->width() - bar - 2 * ReaderCanvasMetrics::columnInsetX);
    };
    // The page the window ends with (a resize may still be on its way when the first
    // page arrives): the book, built at the width the pane has.
    ASSERT_TRUE(StudioSampleSession::waitFor([&] {
        return canvas->shownItemID() == book.id && !canvas->isBuilding() && surface->columnWidth() >= expectedWidth();
    })) << "column " << surface->columnWidth() << ", pane has room for " << expectedWidth();
    QCoreApplication::processEvents();
    const double expected = expectedWidth();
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
// hover dots, select by double-click, and their plates are drawn where they are. The
// background pass goes one block per slice, as on a busy machine: the view stays where the
// reader was to the pixel however many slices the pass takes.
TEST(ReaderCanvasInWindow, BlocksLaidOutAfterTheTakeOverKeepHighlightsHitsAndSelection)
{
    ReaderCanvasSurface::setLayoutSliceBudget(std::chrono::nanoseconds(0));
    const auto budget = qScopeGuard([] { ReaderCanvasSurface::setLayoutSliceBudget(std::chrono::milliseconds(6)); });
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
    double shownOffset = 0;
    const QMetaObject::Connection watch = QObject::connect(canvas, &ReaderArticleCanvasView::pageShown, canvas, [&] {
        checked = true;
        shownOffset = surface->firstVisibleRecord().second;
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
    EXPECT_NEAR(surface->firstVisibleRecord().second, shownOffset, 1.0);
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

// Every kind of picture, drawn at its size in the place of its block: a saved page's picture
// and a feed article's lead picture over http (a loopback server), a book's cover, a picture
// file of a book chapter, a chapter that is one SVG page, and a chapter that is one picture.
TEST(ReaderCanvasInWindow, EveryKindOfPictureIsDrawnAtItsSize)
{
    LoopbackHttpServer server;
    StudioSampleSession session;
    QRandomGenerator random(23);
    const QString folder = session.folder() + QStringLiteral("/Books/harbour-pictures");

    struct Picture {
        const char* name;
        QSize natural;
        QColor color;
    };
    const Picture network { "network picture of a saved page", { 300, 150 }, QColor(20, 200, 220) };
    const Picture lead { "lead picture of a feed article", { 100, 200 }, QColor(250, 220, 30) };
    const Picture cover { "book cover", { 200, 300 }, QColor(220, 30, 200) };
    const Picture chapterFile { "picture file of a chapter", { 400, 200 }, QColor(30, 200, 60) };
    const Picture svg { "SVG page", { 300, 400 }, QColor(30, 80, 230) };
    const Picture only { "chapter of one picture", { 600, 900 }, QColor(240, 130, 20) };

    server.route("/pic.png", LoopbackResponse::text(encoded(network.natural, network.color, "PNG"), "image/png"));
    server.route("/lead.jpg", LoopbackResponse::text(encoded(lead.natural, lead.color, "JPEG"), "image/jpeg"));
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/cover.png"), encoded(cover.natural, cover.color, "PNG")));
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/OEBPS/images/plate.jpg"),
                          encoded(chapterFile.natural, chapterFile.color, "JPEG")));
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/OEBPS/images/page.svg"), svgPage(svg.natural, svg.color)));
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/OEBPS/images/only.jpg"), encoded(only.natural, only.color, "JPEG")));
    const auto fileURL = [&](const char* path) {
        return QString::fromUtf8(QUrl::fromLocalFile(folder + QLatin1Char('/') + QLatin1String(path)).toEncoded());
    };

    const ReadingItem page = article(QStringLiteral("A saved page with a picture"),
                                     pictureBetweenParagraphs(random, 40, server.url(QStringLiteral("/pic.png")).toString(),
                                                              QStringLiteral("The harbour at dusk")));
    ReadingItem feedArticle = article(QStringLiteral("A feed article with a lead picture"), {
        ReadingContentBlock::paragraph(QUuid::createUuid(), words(random, 60)) }, ReadingSourceKind::rssFeed);
    feedArticle.leadImageURL = server.url(QStringLiteral("/lead.jpg")).toString();

    ReadingItem book = article(QStringLiteral("Pictures of the Harbour"), {}, ReadingSourceKind::epubBook);
    book.bookDirectoryPath = folder;
    book.localCoverPath = folder + QStringLiteral("/cover.png");
    book.chapters << EBookChapter(QStringLiteral("c0"), 0, QStringLiteral("Plates"), QStringLiteral("c0.xhtml"),
        pictureBetweenParagraphs(random, 30, fileURL("OEBPS/images/plate.jpg"), QStringLiteral("Plate one")), 60, 1);
    book.chapters << EBookChapter(QStringLiteral("c1"), 1, QStringLiteral("Drawn"), QStringLiteral("c1.xhtml"), {
        ReadingContentBlock::image(QUuid::createUuid(), fileURL("OEBPS/images/page.svg"), std::nullopt) }, 0, 1);
    book.chapters << EBookChapter(QStringLiteral("c2"), 2, QStringLiteral("Only a picture"), QStringLiteral("c2.xhtml"), {
        ReadingContentBlock::image(QUuid::createUuid(), fileURL("OEBPS/images/only.jpg"), std::nullopt) }, 0, 1);
    ASSERT_TRUE(session.addItems({ page, feedArticle, book }));
    ReadStudioViewModel& vm = session.viewModel();

    using Role = ReaderCanvasRecord::Role;
    struct Row {
        Picture picture;
        QUuid item;
        qint64 chapter; // books: the chapter shown
        Role role;
        double maxHeight;
    };
    const Row rows[] = {
        { network, page.id, -1, Role::content, ReaderCanvasMetrics::imageMaxHeight },
        { lead, feedArticle.id, -1, Role::cover, ReaderCanvasMetrics::urlCoverMaxHeight },
        { cover, book.id, 0, Role::cover, ReaderCanvasMetrics::fileCoverMaxHeight },
        { chapterFile, book.id, 0, Role::content, ReaderCanvasMetrics::imageMaxHeight },
        { svg, book.id, 1, Role::content, ReaderCanvasMetrics::imageMaxHeight },
        { only, book.id, 2, Role::content, ReaderCanvasMetrics::imageMaxHeight },
        // The cover stands at the top of every chapter, the last one too.
        { cover, book.id, 2, Role::cover, ReaderCanvasMetrics::fileCoverMaxHeight },
    };

    Studio studio(session);
    vm.selectItem(rows[0].item);
    ReaderArticleCanvasView* canvas = studio.canvas();
    ASSERT_TRUE(canvas);
    ReaderCanvasSurface* surface = canvas->surface();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.picture.name);
        vm.selectItem(row.item);
        // Books: on to the chapter of the row, with the chapter buttons' own operation.
        for (int step = 0; row.chapter >= 0 && vm.selectedItem()->currentChapterIndex < row.chapter && step < 4; ++step)
            vm.nextEPUBChapter();
        ASSERT_TRUE(StudioSampleSession::waitFor([&] {
            return canvas->shownItemID() == row.item && !canvas->isBuilding()
                && surface->document()->toPlainText().contains(
                    row.chapter < 0 ? QString() : book.chapters[row.chapter].title);
        }));
        const int record = pictureRecord(surface, row.role);
        ASSERT_GE(record, 0);
        // The picture has arrived (decoded off the main thread) and the page is settled.
        ASSERT_TRUE(StudioSampleSession::waitFor([&] {
            return ReaderCanvasImageLoader::shared().pendingCount() == 0 && surface->hasPicture(surface->records()[record].imageName)
                && surface->isLaidOutToEnd();
        })) << "the picture never arrived";
        surface->scrollToRecord(record, -16);
        QCoreApplication::processEvents();

        // Drawn at the top left of its block, as large as the column and its greatest
        // height allow.
        const QSizeF size = shownSize(row.picture.natural, surface->columnWidth(), row.maxHeight);
        const QPoint origin = surface->viewport()->mapTo(&studio.view, QPoint(0, 0));
        const QRectF block = surface->recordRect(record).translated(origin);
        const QRect expected(qRound(block.left()), qRound(block.top()), qRound(size.width()), qRound(size.height()));
        ASSERT_LE(expected.bottom(), origin.y() + surface->viewport()->height()) << "the picture should fit the view";
        const QImage shot = studio.view.grab().toImage();
        // Its rounded corners left aside.
        EXPECT_GT(share(shot, expected.adjusted(4, 4, -4, -4), row.picture.color), 0.97)
            << "at " << expected.x() << "," << expected.y() << " " << expected.width() << "x" << expected.height();
        // Nothing of it past its size: right of it, and under it.
        EXPECT_EQ(share(shot, QRect(expected.right() + 4, expected.top() + 8, 6, expected.height() - 16), row.picture.color), 0);
        EXPECT_EQ(share(shot, QRect(expected.left() + 8, expected.bottom() + 4, expected.width() - 16, 6), row.picture.color), 0);
    }
}

// ---- pictures that cannot be had

// How the picture of `record` stands on the page once it could not be had: its block shows
// one line in the caption's style (the picture mark and the text), no room is held for the
// picture, the caption follows right under the line, and the line is drawn.
::testing::AssertionResult showsMissingLine(ReaderArticleCanvasView* canvas, QWidget* window, int record,
                                            const std::optional<QString>& caption)
{
    ReaderCanvasSurface* surface = canvas->surface();
    if (record < 0 || record >= surface->records().size())
        return ::testing::AssertionFailure() << "no record " << record;
    const ReaderCanvasRecord& shown = surface->records()[record];
    const QTextBlock block = surface->document()->findBlockByNumber(shown.firstBlock);
    if (!ReaderCanvasDocument::showsMissingPicture(block) || !block.text().contains(QStringLiteral("Picture not available")))
        return ::testing::AssertionFailure() << "the picture's block holds \"" << qPrintable(block.text()) << "\"";
    // About one caption line (the mark is centred on it), and a second one for the caption.
    const double line = std::max(QFontMetricsF(plimFont(PlimTextStyle::caption)).height(),
                                 ReaderCanvasDocument::missingPictureMarkSize);
    const double height = surface->recordRect(record).height();
    const double most = caption ? 2 * line + 6 + 8 : line + 6;
    if (height < line * 0.8 || height > most)
        return ::testing::AssertionFailure() << "the record is " << height << " px high (a caption line is " << line << ")";
    if (caption) {
        const QTextBlock next = block.next();
        if (shown.lastBlock != shown.firstBlock + 1 || next.text() != *caption)
            return ::testing::AssertionFailure() << "the caption does not follow the line: \"" << qPrintable(next.text()) << "\"";
    }
    // Right under the block before it: nothing but the spacing between blocks.
    if (record > 0) {
        const double gap = surface->recordRect(record).top() - surface->recordRect(record - 1).bottom();
        if (gap > ReaderCanvasMetrics::blockSpacing + 2)
            return ::testing::AssertionFailure() << "a gap of " << gap << " px above the line";
    }
    // Drawn: the mark and the words, in the page's secondary colour.
    surface->scrollToRecord(record, -40);
    QCoreApplication::processEvents();
    const QPoint origin = surface->viewport()->mapTo(window, QPoint(0, 0));
    const QImage shot = window->grab().toImage();
    const QRect mark = surface->pictureRect(record).toAlignedRect().translated(origin);
    const QRectF rect = surface->recordRect(record);
    const QRect words = QRect(qRound(rect.left() + 16), qRound(rect.top()), 120, qRound(line)).translated(origin);
    const QColor ground = canvas->colors().page;
    const auto inked = [&](const QRect& area) {
        int ink = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                ink += isInk(shot.pixelColor(x, y), ground);
        return ink;
    };
    if (mark.isEmpty() || mark.width() > 16 || inked(mark) < 6)
        return ::testing::AssertionFailure() << "no picture mark drawn at " << mark.x() << "," << mark.y();
    if (inked(words) < 20)
        return ::testing::AssertionFailure() << "no words drawn on the line";
    return ::testing::AssertionSuccess();
}

// Whether the picture block of `record` showed the line at the moment each page of `item`
// was put on screen (no room held for the picture meanwhile).
struct ShownAtOnce {
    ShownAtOnce(ReaderArticleCanvasView* canvas, const QUuid& item, std::function<int()> record)
    {
        connection = QObject::connect(canvas, &ReaderArticleCanvasView::pageShown, canvas, [canvas, item, record, this] {
            if (canvas->shownItemID() != item)
                return;
            const int index = record();
            const ReaderCanvasSurface* surface = canvas->surface();
            lines << (index >= 0 && index < surface->records().size()
                      && ReaderCanvasDocument::showsMissingPicture(
                          surface->document()->findBlockByNumber(surface->records()[index].firstBlock)));
        });
    }
    ~ShownAtOnce() { QObject::disconnect(connection); }
    QList<bool> lines;
    QMetaObject::Connection connection;
};

// Every way a picture can fail to come, each on a page shown in the window: a saved page's
// picture from a server that is not there and one the server does not have, a feed
// article's lead picture that is not a picture, a book chapter's missing picture file and a
// book's missing cover. Each takes one line where the picture would be, drawn once and kept:
// after a new window size and after the item is opened again it is there from the start.
TEST(ReaderCanvasInWindow, PictureThatCannotBeHadTakesOneSteadyLine)
{
    LoopbackHttpServer server;
    RefusingPort nobody;
    server.route("/gone.png", LoopbackResponse::status(404, "not here"));
    server.route("/lead.jpg", LoopbackResponse::html("<html><body>a page, not a picture</body></html>"));
    StudioSampleSession session;
    QRandomGenerator random(31);
    const QString folder = session.folder() + QStringLiteral("/Books/harbour-missing");
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/OEBPS/c0.xhtml"), "<html/>"));

    const QString pierCaption = QStringLiteral("The northern pier after the last ferry has left.");
    const QString plateCaption = QStringLiteral("Plate two, the lantern tower.");
    const ReadingItem refused = article(QStringLiteral("A saved page from a server that is gone"),
        pictureBetweenParagraphs(random, 40, nobody.url(QStringLiteral("/pier.png")).toString(), pierCaption));
    const ReadingItem notFound = article(QStringLiteral("A saved page whose picture is gone"),
        pictureBetweenParagraphs(random, 40, server.url(QStringLiteral("/gone.png")).toString(), std::nullopt));
    ReadingItem feedArticle = article(QStringLiteral("A feed article whose lead picture is a page"), {
        ReadingContentBlock::paragraph(QUuid::createUuid(), words(random, 60)) }, ReadingSourceKind::rssFeed);
    feedArticle.leadImageURL = server.url(QStringLiteral("/lead.jpg")).toString();
    ReadingItem book = article(QStringLiteral("A book with missing pictures"), {}, ReadingSourceKind::epubBook);
    book.bookDirectoryPath = folder;
    book.localCoverPath = folder + QStringLiteral("/cover.png");
    book.chapters << EBookChapter(QStringLiteral("c0"), 0, QStringLiteral("Plates"), QStringLiteral("c0.xhtml"),
        pictureBetweenParagraphs(random, 30,
                                 QString::fromUtf8(QUrl::fromLocalFile(folder + QStringLiteral("/OEBPS/images/plate.jpg")).toEncoded()),
                                 plateCaption), 60, 1);
    ASSERT_TRUE(session.addItems({ refused, notFound, feedArticle, book }));
    ReadStudioViewModel& vm = session.viewModel();
    useTheme(vm, 18);

    using Role = ReaderCanvasRecord::Role;
    struct Row {
        const char* name;
        QUuid item;
        Role role;
        std::optional<QString> caption;
    };
    const Row rows[] = {
        { "a saved page's picture on a server that is not there", refused.id, Role::content, pierCaption },
        { "a saved page's picture the server does not have", notFound.id, Role::content, std::nullopt },
        { "a feed article's lead picture that is not a picture", feedArticle.id, Role::cover, std::nullopt },
        { "a book chapter's missing picture file", book.id, Role::content, plateCaption },
        { "a book's missing cover", book.id, Role::cover, std::nullopt },
    };

    Studio studio(session);
    vm.selectItem(rows[0].item);
    ReaderArticleCanvasView* canvas = studio.canvas();
    ASSERT_TRUE(canvas);
    ReaderCanvasSurface* surface = canvas->surface();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        studio.view.resize(1280, 800);
        const auto record = [&] { return pictureRecord(surface, row.role); };
        const auto settled = [&](const QUuid& item) {
            return StudioSampleSession::waitFor([&] {
                return canvas->shownItemID() == item && !canvas->isBuilding()
                    && ReaderCanvasImageLoader::shared().pendingCount() == 0 && surface->isLaidOutToEnd()
                    && record() >= 0
                    && surface->recordRect(record()).height() < ReaderCanvasMetrics::imageMaxHeight / 4;
            });
        };
        vm.selectItem(row.item);
        ASSERT_TRUE(settled(row.item)) << "the page never settled";
        EXPECT_TRUE(showsMissingLine(canvas, &studio.view, record(), row.caption));

        // A new width builds the page again: the line is there from the start.
        ShownAtOnce shown(canvas, row.item, record);
        const double column = surface->columnWidth();
        studio.view.resize(1040, 760);
        ASSERT_TRUE(StudioSampleSession::waitFor([&] { return surface->columnWidth() < column; })) << "no new width";
        ASSERT_TRUE(settled(row.item)) << "the page never settled at the new width";
        ASSERT_FALSE(shown.lines.isEmpty());
        EXPECT_FALSE(shown.lines.contains(false)) << "room was held for the picture again";
        EXPECT_TRUE(showsMissingLine(canvas, &studio.view, record(), row.caption));

        // Opened again: the same.
        shown.lines.clear();
        vm.selectItem(session.contents().webArticleID);
        ASSERT_TRUE(StudioSampleSession::waitFor([&] { return canvas->shownItemID() == session.contents().webArticleID; }));
        vm.selectItem(row.item);
        ASSERT_TRUE(settled(row.item)) << "the page never settled when opened again";
        ASSERT_FALSE(shown.lines.isEmpty());
        EXPECT_FALSE(shown.lines.contains(false)) << "room was held for the picture again";
        EXPECT_TRUE(showsMissingLine(canvas, &studio.view, record(), row.caption));
    }
}

// A picture that could not be had comes after all when the page is opened again: it takes
// the place of its line, at its size, with its caption under it; opened once more, the page
// shows it from the start.
TEST(ReaderCanvasInWindow, PictureThatComesLaterReplacesItsLine)
{
    LoopbackHttpServer server;
    const QColor color(20, 200, 220);
    const QByteArray picture = encoded({ 300, 150 }, color, "PNG");
    auto failing = std::make_shared<std::atomic_bool>(true);
    server.route("/late.png", [failing, picture](const LoopbackRequest&) {
        return failing->load() ? LoopbackResponse::status(503, "later") : LoopbackResponse::text(picture, "image/png");
    });
    StudioSampleSession session;
    QRandomGenerator random(37);
    const QString caption = QStringLiteral("The harbour at dusk, at last.");
    const ReadingItem page = article(QStringLiteral("A saved page whose picture comes late"),
        pictureBetweenParagraphs(random, 40, server.url(QStringLiteral("/late.png")).toString(), caption));
    ASSERT_TRUE(session.addItems({ page }));
    ReadStudioViewModel& vm = session.viewModel();
    useTheme(vm, 18);

    Studio studio(session);
    vm.selectItem(page.id);
    ReaderArticleCanvasView* canvas = studio.canvas();
    ASSERT_TRUE(canvas);
    ReaderCanvasSurface* surface = canvas->surface();
    const auto record = [&] { return pictureRecord(surface, ReaderCanvasRecord::Role::content); };
    const auto lineShown = [&] {
        return record() >= 0
            && ReaderCanvasDocument::showsMissingPicture(surface->document()->findBlockByNumber(surface->records()[record()].firstBlock));
    };
    ASSERT_TRUE(StudioSampleSession::waitFor([&] {
        return canvas->shownItemID() == page.id && !canvas->isBuilding() && ReaderCanvasImageLoader::shared().pendingCount() == 0
            && surface->isLaidOutToEnd() && lineShown() && surface->recordRect(record()).height() < 60;
    }));
    EXPECT_TRUE(showsMissingLine(canvas, &studio.view, record(), caption));

    // Opened again, the server answering now: the line at once, then the picture in its place.
    failing->store(false);
    ShownAtOnce shown(canvas, page.id, record);
    vm.selectItem(session.contents().webArticleID);
    ASSERT_TRUE(StudioSampleSession::waitFor([&] { return canvas->shownItemID() == session.contents().webArticleID; }));
    vm.selectItem(page.id);
    ASSERT_TRUE(StudioSampleSession::waitFor([&] {
        return canvas->shownItemID() == page.id && !canvas->isBuilding() && ReaderCanvasImageLoader::shared().pendingCount() == 0
            && surface->hasPicture(surface->records()[record()].imageName) && !lineShown() && surface->isLaidOutToEnd();
    })) << "the picture never replaced its line";
    ASSERT_FALSE(shown.lines.isEmpty());
    EXPECT_TRUE(shown.lines.first()) << "room was held for the picture again";
    const QTextBlock block = surface->document()->findBlockByNumber(surface->records()[record()].firstBlock);
    EXPECT_FALSE(block.text().contains(QStringLiteral("Picture not available")));
    EXPECT_EQ(block.next().text(), caption);
    surface->scrollToRecord(record(), -16);
    QCoreApplication::processEvents();
    const QSizeF size = shownSize({ 300, 150 }, surface->columnWidth(), ReaderCanvasMetrics::imageMaxHeight);
    const QPoint origin = surface->viewport()->mapTo(&studio.view, QPoint(0, 0));
    const QRectF area = surface->recordRect(record()).translated(origin);
    const QRect expected(qRound(area.left()), qRound(area.top()), qRound(size.width()), qRound(size.height()));
    const QImage shot = studio.view.grab().toImage();
    EXPECT_GT(share(shot, expected.adjusted(4, 4, -4, -4), color), 0.97);
    // The caption under the picture, not under a band of other height.
    EXPECT_NEAR(area.height(), size.height() + 6 + QFontMetricsF(plimFont(PlimTextStyle::caption)).height(), 8);

    // Once more: the picture from the start.
    shown.lines.clear();
    vm.selectItem(session.contents().webArticleID);
    ASSERT_TRUE(StudioSampleSession::waitFor([&] { return canvas->shownItemID() == session.contents().webArticleID; }));
    vm.selectItem(page.id);
    ASSERT_TRUE(StudioSampleSession::waitFor([&] { return canvas->shownItemID() == page.id && !canvas->isBuilding(); }));
    ASSERT_FALSE(shown.lines.isEmpty());
    EXPECT_FALSE(shown.lines.first()) << "the picture that came is taken for missing again";
    EXPECT_TRUE(surface->hasPicture(surface->records()[record()].imageName));
}

// A picture in the middle of a page: while it is on its way a plate holds its place; when
// it arrives above the view the reader's place stays; around it, the pointer finds the
// right blocks, a highlight is drawn on its block, a double click selects a word and a
// selection across the picture tints it and copies the text around it.
TEST(ReaderCanvasInWindow, PageAroundAPictureKeepsItsPlaceHitsHighlightsAndSelection)
{
    LoopbackHttpServer server;
    const QColor color(20, 200, 220);
    server.route("/pic.png", LoopbackResponse::text(encoded({ 300, 150 }, color, "PNG"), "image/png").held());
    StudioSampleSession session;
    QRandomGenerator random(29);
    const QString before = QStringLiteral("Before the picture the lanterns were lit one by one along the quay.");
    const QString caption = QStringLiteral("The harbour at dusk");
    const QString after = QStringLiteral("After the picture the keeper wrote the tide into his ledger.");
    QList<ReadingContentBlock> blocks {
        ReadingContentBlock::paragraph(QUuid::createUuid(), before),
        ReadingContentBlock::image(QUuid::createUuid(), server.url(QStringLiteral("/pic.png")).toString(), caption),
        ReadingContentBlock::paragraph(QUuid::createUuid(), after),
    };
    for (int i = 0; i < 30; ++i)
        blocks << ReadingContentBlock::paragraph(QUuid::createUuid(), QStringLiteral("Line %1: ").arg(i) + words(random, 30));
    const ReadingItem page = article(QStringLiteral("A page around a picture"), blocks);
    ASSERT_TRUE(session.addItems({ page }));
    ReadStudioViewModel& vm = session.viewModel();

    Studio studio(session);
    vm.selectItem(page.id);
    ReaderArticleCanvasView* canvas = studio.canvas();
    ASSERT_TRUE(canvas);
    vm.addHighlight(after, QString(), HighlightColor::coral);
    ReaderCanvasSurface* surface = canvas->surface();
    ASSERT_TRUE(StudioSampleSession::waitFor([&] {
        return canvas->shownItemID() == page.id && !canvas->isBuilding() && surface->isLaidOutToEnd();
    }));
    ASSERT_TRUE(server.waitForRequests(1));
    const int picture = pictureRecord(surface, ReaderCanvasRecord::Role::content);
    ASSERT_GE(picture, 0);
    const int afterRecord = picture + 1;
    const int beforeRecord = picture - 1;
    ASSERT_EQ(surface->records()[afterRecord].matchText, after);
    const QPoint origin = surface->viewport()->mapTo(&studio.view, QPoint(0, 0));

    // On its way: a plate in its place, nothing of the picture yet.
    surface->scrollToRecord(picture, -16);
    QCoreApplication::processEvents();
    const QRect placeholder = surface->pictureRect(picture).toRect().translated(origin);
    ASSERT_FALSE(placeholder.isEmpty());
    {
        const QImage shot = studio.view.grab().toImage();
        EXPECT_EQ(share(shot, placeholder, color), 0);
        const QColor plate = shot.pixelColor(placeholder.center());
        // Beside the column: the bare page.
        const QColor ground = shot.pixelColor(placeholder.right() + 18, placeholder.center().y());
        EXPECT_FALSE(near(plate, ground, 12)) << "no plate holds the picture's place: " << qPrintable(plate.name());
    }

    // The reader has gone on below it; the picture arrives above the view and the view
    // does not move.
    const int reading = afterRecord + 12;
    surface->scrollToRecord(reading, 5);
    QCoreApplication::processEvents();
    const std::pair<int, double> place = surface->firstVisibleRecord();
    ASSERT_EQ(place.first, reading);
    ASSERT_LT(surface->recordRect(picture).bottom(), 0);
    const double placeholderHeight = surface->recordRect(picture).height();
    server.releaseHeld();
    ASSERT_TRUE(StudioSampleSession::waitFor([&] {
        return ReaderCanvasImageLoader::shared().pendingCount() == 0 && surface->hasPicture(surface->records()[picture].imageName);
    }));
    QCoreApplication::processEvents();
    EXPECT_NE(surface->recordRect(picture).height(), placeholderHeight) << "the picture should take its own height";
    const std::pair<int, double> kept = surface->firstVisibleRecord();
    EXPECT_EQ(kept.first, reading);
    EXPECT_NEAR(kept.second, place.second, 1.0);

    // Back at the picture: the blocks around it answer the pointer where they are drawn.
    surface->scrollToRecord(beforeRecord, -16);
    QCoreApplication::processEvents();
    const QRectF pictureArea = surface->pictureRect(picture);
    const QRectF afterArea = surface->recordRect(afterRecord);
    const QRectF beforeArea = surface->recordRect(beforeRecord);
    ASSERT_LT(afterArea.bottom(), surface->viewport()->height());
    EXPECT_LT(beforeArea.bottom(), pictureArea.top());
    EXPECT_LT(pictureArea.bottom(), afterArea.top());
    EXPECT_EQ(surface->recordAt(pictureArea.center().toPoint()), picture);
    EXPECT_EQ(surface->recordAt(afterArea.center().toPoint()), afterRecord);
    EXPECT_EQ(surface->recordAt(beforeArea.center().toPoint()), beforeRecord);

    // What is drawn there: the picture in its area, the highlight's bar beside the block under it.
    QImage shot = studio.view.grab().toImage();
    EXPECT_GT(share(shot, pictureArea.toRect().translated(origin).adjusted(4, 4, -4, -4), color), 0.97);
    const QColor bar = shot.pixelColor(origin + QPoint(qRound(afterArea.left() - 8), qRound(afterArea.center().y())));
    EXPECT_TRUE(near(bar, QColor(0xFF, 0x6B, 0x9D), 60)) << qPrintable(bar.name());
    EXPECT_EQ(share(shot, afterArea.toRect().translated(origin), color), 0) << "the picture reaches into the block under it";

    // A double click on the first word under the picture selects that word.
    QTest::mouseDClick(surface->viewport(), Qt::LeftButton, Qt::NoModifier, (afterArea.topLeft() + QPointF(4, 10)).toPoint());
    EXPECT_EQ(surface->selectedText(), QStringLiteral("After"));

    // A selection from the paragraph above to the one below takes the caption, leaves the
    // picture out of the text, and tints the picture.
    QWidget* viewport = surface->viewport();
    QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, (beforeArea.topLeft() + QPointF(2, 10)).toPoint());
    QMouseEvent drag(QEvent::MouseMove, afterArea.topLeft() + QPointF(40, 10), viewport->mapToGlobal(afterArea.topLeft() + QPointF(40, 10)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &drag);
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, (afterArea.topLeft() + QPointF(40, 10)).toPoint());
    const QString selected = surface->selectedText();
    EXPECT_TRUE(selected.startsWith(before)) << qPrintable(selected);
    EXPECT_TRUE(selected.contains(caption)) << qPrintable(selected);
    EXPECT_FALSE(selected.contains(QChar::ObjectReplacementCharacter));
    shot = studio.view.grab().toImage();
    const double untinted = share(shot, pictureArea.toRect().translated(origin).adjusted(4, 4, -4, -4), color);
    EXPECT_LT(untinted, 0.5) << "the selection should tint the picture: "
                             << qPrintable(shot.pixelColor(pictureArea.toRect().translated(origin).center()).name());
}

// The keyboard stays with the page through the toolbar: a click on a toolbar button leaves
// it there, and a popover that took it (a click on one of its sliders) gives it back when it
// closes, by Escape or by its button, so that Page Down scrolls the page again.
TEST(ReaderCanvasInWindow, TheKeyboardComesBackToThePageWhenAPopoverCloses)
{
    StudioSampleSession session;
    QRandomGenerator random(29);
    QList<ReadingContentBlock> blocks;
    for (int i = 0; i < 40; ++i)
        blocks << ReadingContentBlock::paragraph(QUuid::createUuid(), words(random, 60));
    const ReadingItem page = article(QStringLiteral("A page read with the keys"), blocks);
    ASSERT_TRUE(session.addItems({ page }));
    ReadStudioViewModel& vm = session.viewModel();

    Studio studio(session);
    studio.view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&studio.view));
    vm.selectItem(page.id);
    ReaderArticleCanvasView* canvas = studio.canvas();
    ASSERT_TRUE(canvas);
    ASSERT_TRUE(StudioSampleSession::waitFor([&] { return canvas->shownItemID() == page.id && !canvas->isBuilding(); }));
    ReaderCanvasSurface* surface = canvas->surface();
    QScrollBar* bar = surface->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 3 * surface->viewport()->height());
    const auto focusName = [] {
        QWidget* focus = QApplication::focusWidget();
        return focus ? QString::fromLatin1(focus->metaObject()->className()) + QLatin1Char(' ') + focus->objectName()
                     : QStringLiteral("nothing");
    };
    const auto pageDownMoves = [&] {
        const int before = bar->value();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageDown);
        return bar->value() > before;
    };

    // Reading: a click on the page, then its keys.
    QTest::mouseClick(surface->viewport(), Qt::LeftButton, {}, QPoint(surface->viewport()->width() / 2, 60));
    ASSERT_EQ(QApplication::focusWidget(), surface) << qPrintable(focusName());
    EXPECT_TRUE(pageDownMoves());

    auto* button = studio.view.findChild<ReaderToolButton*>(QStringLiteral("toolbarTypography"));
    ASSERT_TRUE(button);
    struct Way {
        const char* name;
        std::function<void()> close;
    };
    const Way ways[] = {
        { "Escape", [] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape); } },
        { "its button", [&] { QTest::mouseClick(button, Qt::LeftButton); } },
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(QApplication::focusWidget(), surface) << "the toolbar took the keyboard: " << qPrintable(focusName());
        auto* panel = studio.view.findChild<ReaderTypographyPopover*>();
        ASSERT_TRUE(panel && panel->isVisible());
        auto* slider = panel->findChild<QSlider*>(QStringLiteral("typographyFontSize"));
        ASSERT_TRUE(slider);
        QTest::mouseClick(slider, Qt::LeftButton, {}, slider->rect().center());
        ASSERT_TRUE(panel->isAncestorOf(QApplication::focusWidget())) << qPrintable(focusName());
        way.close();
        ASSERT_FALSE(panel->isVisible());
        EXPECT_EQ(QApplication::focusWidget(), surface) << qPrintable(focusName());
        ASSERT_TRUE(StudioSampleSession::waitFor([&] { return !canvas->isBuilding(); }));
        EXPECT_TRUE(pageDownMoves());
    }
}

// An SVG picture that passes every check of its text but costs minutes and gigabytes to
// draw (one path of 40,000 segments stroked with a dash pattern far finer than a pixel),
// as a book's chapter picture, as its cover and as a saved page's inline picture: each
// drawing passes its process's limits and ends, each takes the "Picture not available"
// line, and this process's memory stays where it was.
TEST(ReaderCanvasInWindow, APictureThatCostsGigabytesToDrawTakesItsLine)
{
    QRandomGenerator random(7);
    const QByteArray dashed = dashedSVGPicture();

    StudioSampleSession session;
    const QString folder = session.folder() + QStringLiteral("/Books/dashes");
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/OEBPS/images/dashed.svg"), dashed));
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/cover.svg"), dashed));
    const QString caption = QStringLiteral("A drawing of fine dashes.");
    ReadingItem book = article(QStringLiteral("A book of fine dashes"), {}, ReadingSourceKind::epubBook);
    book.bookDirectoryPath = folder;
    book.localCoverPath = folder + QStringLiteral("/cover.svg");
    book.chapters << EBookChapter(QStringLiteral("c0"), 0, QStringLiteral("Dashes"), QStringLiteral("c0.xhtml"),
                                  pictureBetweenParagraphs(random, 30, QStringLiteral("OEBPS/images/dashed.svg"), caption), 60, 1);
    const ReadingItem page = article(QStringLiteral("A saved page of fine dashes"),
        pictureBetweenParagraphs(random, 40, QStringLiteral("data:image/svg+xml;base64,") + QString::fromLatin1(dashed.toBase64()),
                                 caption));
    ASSERT_TRUE(session.addItems({ book, page }));
    ReadStudioViewModel& vm = session.viewModel();
    useTheme(vm, 18);
    const qint64 peakBefore = processMemoryPeak("VmHWM:");

    using Role = ReaderCanvasRecord::Role;
    struct Row {
        const char* name;
        QUuid item;
        Role role;
        std::optional<QString> caption;
    };
    const Row rows[] = {
        { "a book chapter's picture", book.id, Role::content, caption },
        { "a book's cover", book.id, Role::cover, std::nullopt },
        { "a saved page's inline picture", page.id, Role::content, caption },
    };
    Studio studio(session);
    vm.selectItem(rows[0].item);
    ReaderArticleCanvasView* canvas = studio.canvas();
    ASSERT_TRUE(canvas);
    ReaderCanvasSurface* surface = canvas->surface();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        vm.selectItem(row.item);
        const auto record = [&] { return pictureRecord(surface, row.role); };
        ASSERT_TRUE(StudioSampleSession::waitFor([&] {
            return canvas->shownItemID() == row.item && !canvas->isBuilding()
                && ReaderCanvasImageLoader::shared().pendingCount() == 0 && surface->isLaidOutToEnd() && record() >= 0
                && surface->recordRect(record()).height() < ReaderCanvasMetrics::imageMaxHeight / 4;
        })) << "the page never settled";
        EXPECT_TRUE(showsMissingLine(canvas, &studio.view, record(), row.caption));
    }
    EXPECT_EQ(ReaderPictureProcess::runningCount(), 0);
    const qint64 grown = processMemoryPeak("VmHWM:") - peakBefore;
    std::printf("[ memory   ] peak resident size grew by %lld MB\n", grown >> 20);
    EXPECT_LT(grown, qint64(512) << 20);
}

// ---- moving on while pictures hang

// Reading one saved page after another in the studio window (the reader pane keeps its
// canvas and shows the next item in it) while the first page's pictures hang at a server
// that never answers, more of them than the loader has threads: the second page's picture
// is drawn at once, the first page's fetches are closed, and the window closes with
// nothing left under way.
TEST(ReaderCanvasInWindow, TheNextItemsPictureComesWhileThoseOfTheItemLeftHang)
{
    LoopbackHttpServer slow;
    slow.setDefaultHandler([](const LoopbackRequest&) { return LoopbackResponse::text({}, "image/png").held(); });
    LoopbackHttpServer good;
    const QColor color(20, 200, 220);
    good.route("/next.png", LoopbackResponse::text(encoded({ 300, 150 }, color, "PNG"), "image/png"));
    StudioSampleSession session;
    QRandomGenerator random(31);
    QList<ReadingContentBlock> hanging;
    for (int i = 0; i < 15; ++i)
        hanging << pictureBetweenParagraphs(random, 12, slow.url(QStringLiteral("/p%1.png").arg(i)).toString(), std::nullopt);
    const ReadingItem left = article(QStringLiteral("A page whose pictures never come"), hanging);
    const ReadingItem next = article(QStringLiteral("The page read next"),
                                     pictureBetweenParagraphs(random, 20, good.url(QStringLiteral("/next.png")).toString(),
                                                              std::nullopt));
    ASSERT_TRUE(session.addItems({ left, next }));
    ReadStudioViewModel& vm = session.viewModel();
    useTheme(vm, 18);

    auto studio = std::make_unique<Studio>(session);
    vm.selectItem(left.id);
    ReaderArticleCanvasView* canvas = studio->canvas();
    ASSERT_TRUE(canvas);
    ASSERT_TRUE(StudioSampleSession::waitFor([&] { return slow.inFlight() == ReaderCanvasImages::fetchesAtOnce; }))
        << "the loader's fetch threads are not held";

    vm.selectItem(next.id);
    QElapsedTimer switched;
    switched.start();
    ReaderCanvasSurface* surface = canvas->surface();
    const auto record = [&] { return pictureRecord(surface, ReaderCanvasRecord::Role::content); };
    ASSERT_TRUE(StudioSampleSession::waitFor([&] {
        return canvas->shownItemID() == next.id && record() >= 0 && surface->hasPicture(surface->records()[record()].imageName);
    }, 20'000)) << "the next item's picture did not come";
    std::printf("[ shown    ] the next item's picture %lld ms after the switch\n", switched.elapsed());
    EXPECT_EQ(studio->canvas(), canvas);
    // Drawn in the window.
    surface->scrollToRecord(record(), -16);
    QCoreApplication::processEvents();
    const QPoint origin = surface->viewport()->mapTo(&studio->view, QPoint(0, 0));
    const QRectF block = surface->recordRect(record()).translated(origin);
    const QImage shot = studio->view.grab().toImage();
    EXPECT_GT(share(shot, QRect(qRound(block.left()) + 8, qRound(block.top()) + 8, 40, 40), color), 0.97);
    // The page left let go of its pictures: the fetches under way are closed, the queued
    // ones never made.
    EXPECT_TRUE(StudioSampleSession::waitFor([&] { return slow.inFlight() == 0; }, 20'000)) << slow.inFlight();
    EXPECT_EQ(slow.requestCount(), ReaderCanvasImages::fetchesAtOnce);

    studio->view.close();
    studio.reset();
    EXPECT_EQ(ReaderCanvasImageLoader::shared().loadsUnderWay(), 0);
    EXPECT_TRUE(StudioSampleSession::waitFor([] { return ReaderCanvasImageLoader::shared().pendingCount() == 0; }));
}
