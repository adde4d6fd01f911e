// The article and EPUB canvas over the sample library: the page of the selected item,
// typography, chapters, the finish button, hover dots, keyboard scrolling and progress,
// and the background build of a large page.
#include "ReaderArticleCanvasView.h"

#include "LumiformTheme.h"
#include "ReadStudioViewModel.h"
#include "ReaderCanvasHoverPalette.h"
#include "ReaderCanvasSurface.h"
#include "QtTestPrinters.h"
#include "StudioSampleLibrary.h"
#include "UITestHelpers.h"
#include "DrawnText.h"
#include "PlimTextFit.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractTextDocumentLayout>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStyle>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextImageFormat>
#include <QTextLayout>
#include <QWheelEvent>

#include <atomic>
#include <map>

namespace {

struct Canvas {
    StudioSampleSession session;
    ReaderArticleCanvasView view;

    explicit Canvas(PlimLanguage language = PlimLanguage::en)
        : session(true, language)
        , view(session.viewModel(), PlimProductPalettes::accentColor(PlimProductPalette::deepAmber))
    {
        view.resize(900, 700);
        view.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
    }
    ReadStudioViewModel& vm() { return session.viewModel(); }
    ReaderCanvasSurface* surface() { return view.surface(); }
    void select(const QUuid& id)
    {
        vm().selectItem(id);
        EXPECT_TRUE(StudioSampleSession::waitFor([&] { return view.shownItemID() == id && !view.isBuilding(); }));
        QCoreApplication::processEvents();
    }
    ReadingItem item(const QUuid& id)
    {
        for (const ReadingItem& item : vm().items())
            if (item.id == id)
                return item;
        return {};
    }
    int recordOf(const QString& text)
    {
        const auto& records = surface()->records();
        for (int i = 0; i < records.size(); ++i)
            if (records[i].matchText == text)
                return i;
        return -1;
    }
    // The pointer moving over the page (delivered directly: no button pressed).
    void hover(const QPoint& point)
    {
        QWidget* viewport = surface()->viewport();
        QMouseEvent move(QEvent::MouseMove, QPointF(point), viewport->mapToGlobal(QPointF(point)), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &move);
    }
    template <typename T>
    T* child(const char* name) { return view.findChild<T*>(QString::fromLatin1(name)); }
};

// Holds page builds on the build thread until released (at the latest when it goes), so a
// test acts while a build is known to be under way, however busy the machine.
struct HeldBuilds {
    HeldBuilds() { ReaderArticleCanvasView::holdBuilds(true); }
    ~HeldBuilds() { release(); }
    HeldBuilds(const HeldBuilds&) = delete;
    HeldBuilds& operator=(const HeldBuilds&) = delete;
    void release() { ReaderArticleCanvasView::holdBuilds(false); }
    // The build has reached the hold on the build thread: it is running, not just queued.
    static bool reached() { return StudioSampleSession::waitFor([] { return ReaderArticleCanvasView::heldBuildCount() > 0; }); }
};

// What a build thread finished has already been handed to the main thread: deliver it,
// and carry out the deletions asked for meanwhile.
void deliverFinishedBuilds()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

} // namespace

TEST(ReaderArticleCanvasView, ShowsTheItemsBlocksAndFinishes)
{
    Canvas canvas;
    const QUuid id = canvas.session.contents().feedArticleID;
    canvas.select(id);
    const ReadingItem item = canvas.item(id);
    int content = 0;
    for (const ReaderCanvasRecord& record : canvas.surface()->records())
        content += record.role == ReaderCanvasRecord::Role::content;
    EXPECT_EQ(content, item.blocks.size());
    const QString text = canvas.surface()->document()->toPlainText();
    EXPECT_TRUE(text.contains(item.title));
    EXPECT_TRUE(text.contains(QStringLiteral("THE QUIET WEB")));
    EXPECT_TRUE(text.contains(QStringLiteral("words")));
    // A list item shows its text without the bullet prefix; the bullet is painted.
    EXPECT_TRUE(text.contains(QStringLiteral("No account to create")));
    EXPECT_FALSE(text.contains(QStringLiteral("• No account")));

    auto* finish = canvas.child<QAbstractButton>("finishReadingButton");
    ASSERT_TRUE(finish);
    ASSERT_TRUE(StudioSampleSession::waitFor([&] { return finish->isVisible(); }));
    EXPECT_EQ(finish->text(), QStringLiteral("Mark Finished (100%)"));
    QTest::mouseClick(finish, Qt::LeftButton);
    EXPECT_DOUBLE_EQ(canvas.item(id).readingProgress, 1.0);
    EXPECT_TRUE(canvas.item(id).isRead);
    EXPECT_EQ(canvas.vm().toastMessageText(), QStringLiteral("Marked 100% read"));
    EXPECT_EQ(finish->text(), QStringLiteral("Finished Reading"));
    QTest::mouseClick(canvas.child<QAbstractButton>("openHighlightsButton"), Qt::LeftButton);
    EXPECT_TRUE(canvas.vm().showHighlightsDrawer());

    // A comic or no selection leaves the canvas empty.
    canvas.vm().selectItem(canvas.session.contents().comicID);
    EXPECT_TRUE(canvas.view.shownItemID().isNull());
    EXPECT_TRUE(canvas.surface()->records().isEmpty());
}

TEST(ReaderArticleCanvasView, TypographyChangesApplyAtOnce)
{
    Canvas canvas;
    canvas.select(canvas.session.contents().webArticleID);
    const auto paragraphFont = [&] {
        const auto& records = canvas.surface()->records();
        for (const ReaderCanvasRecord& record : records)
            if (record.kind == ReadingContentBlock::Kind::paragraph && record.role == ReaderCanvasRecord::Role::content)
                return canvas.surface()->document()->findBlockByNumber(record.firstBlock).charFormat().font();
        return QFont();
    };
    const QFont before = paragraphFont();
    canvas.vm().updateSettings([](ReadAppSettings& s) {
        s.typography.fontSize = 24;
        s.typography.theme = ReaderTheme::warmPaper;
        s.typography.fontFamily = ReaderFontFamily::mono;
    });
    const QFont after = paragraphFont();
    EXPECT_GT(after.pointSizeF(), before.pointSizeF());
    // The monospaced choice asks for the system's fixed font, and the face drawn has one
    // advance for every glyph. (Qt's fixed-pitch flag is not asked: some monospaced faces,
    // e.g. Noto Sans Mono, do not carry it.)
    EXPECT_EQ(after.family(), QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
    const QFontMetricsF metrics(after);
    EXPECT_GT(metrics.horizontalAdvance(QLatin1Char('i')), 0);
    EXPECT_NEAR(metrics.horizontalAdvance(QLatin1Char('i')), metrics.horizontalAdvance(QLatin1Char('W')), 0.01)
        << QFontInfo(after).family().toStdString();
    EXPECT_NEAR(metrics.horizontalAdvance(QStringLiteral("iiii")), metrics.horizontalAdvance(QStringLiteral("WWWW")), 0.04);
    EXPECT_EQ(canvas.view.colors().page, QColor(0xFA, 0xF6, 0xEE));
    EXPECT_EQ(canvas.view.colors().text, QColor(0x1E, 0x1A, 0x16));
    canvas.vm().updateSettings([](ReadAppSettings& s) { s.typography.theme = ReaderTheme::deepSeaGlass; });
    EXPECT_EQ(canvas.view.colors().page, QColor(0, 0, 0, qRound(0.14 * 255)));
    canvas.vm().updateSettings([](ReadAppSettings& s) { s.typography.columnMaxWidth = 560; });
    EXPECT_DOUBLE_EQ(canvas.surface()->columnWidth(), 560);
}

TEST(ReaderArticleCanvasView, Metrics)
{
    ReaderTypographySettings t;
    t.fontSize = 17.5;
    t.lineHeightMultiple = 1.6;
    EXPECT_DOUBLE_EQ(ReaderCanvasMetrics::lineSpacing(t), 10.5);
    t.fontSize = 14;
    EXPECT_DOUBLE_EQ(ReaderCanvasMetrics::codeFontSize(t), 12.5);
    t.fontSize = 26;
    EXPECT_DOUBLE_EQ(ReaderCanvasMetrics::codeFontSize(t), 23.5);
    t.fontSize = 20;
    EXPECT_DOUBLE_EQ(ReaderCanvasMetrics::headingSize(t, 1), 29);
    EXPECT_DOUBLE_EQ(ReaderCanvasMetrics::headingSize(t, 2), 25.6);
    EXPECT_DOUBLE_EQ(ReaderCanvasMetrics::headingSize(t, 3), 22.8);
    EXPECT_DOUBLE_EQ(ReaderCanvasMetrics::headingSize(t, 6), 22.8);
}

TEST(ReaderArticleCanvasView, ChapterNavigationInBothLanguages)
{
    for (const PlimLanguage language : { PlimLanguage(PlimLanguage::en), PlimLanguage(PlimLanguage::tr) }) {
        Canvas canvas(language);
        const QUuid id = canvas.session.contents().bookID;
        canvas.select(id);
        auto* previous = canvas.child<QAbstractButton>("previousChapterButton");
        auto* next = canvas.child<QAbstractButton>("nextChapterButton");
        auto* counter = canvas.child<QLabel>("chapterCounter");
        const bool en = language == PlimLanguage::en;
        EXPECT_EQ(counter->text(), en ? QStringLiteral("Chapter 1 of 4") : QStringLiteral("Bölüm 1 / 4"));
        EXPECT_EQ(next->text(), en ? QStringLiteral("Next Chapter") : QStringLiteral("Sonraki Bölüm"));
        EXPECT_FALSE(previous->isEnabled());
        EXPECT_TRUE(canvas.surface()->document()->toPlainText().contains(QStringLiteral("Chapter 1: The Harbour Lights")));
        for (int step = 0; step < 3; ++step) {
            ASSERT_TRUE(StudioSampleSession::waitFor([&] { return next->isVisible(); }));
            QTest::mouseClick(next, Qt::LeftButton);
            ASSERT_TRUE(StudioSampleSession::waitFor([&] { return !canvas.view.isBuilding(); }));
        }
        EXPECT_EQ(canvas.item(id).currentChapterIndex, 3);
        EXPECT_EQ(counter->text(), en ? QStringLiteral("Chapter 4 of 4") : QStringLiteral("Bölüm 4 / 4"));
        EXPECT_FALSE(next->isEnabled());
        EXPECT_TRUE(previous->isEnabled());
        const QString text = canvas.surface()->document()->toPlainText();
        EXPECT_TRUE(text.contains(QStringLiteral("Chapter 4: The Harbour Lights")));
        EXPECT_FALSE(text.contains(QStringLiteral("Chapter 1: The Harbour Lights")));
        QTest::mouseClick(previous, Qt::LeftButton);
        EXPECT_EQ(canvas.item(id).currentChapterIndex, 2);
    }
}

TEST(ReaderArticleCanvasView, HoverDotsAddAHighlightDrawnOnItsBlock)
{
    Canvas canvas;
    const QUuid id = canvas.session.contents().feedArticleID;
    canvas.select(id);
    // The sample's highlight of the quote block shows on it (amber).
    const int quote = canvas.recordOf(QStringLiteral("When the list is read, the reading is done."));
    ASSERT_GE(quote, 0);
    EXPECT_EQ(canvas.surface()->highlightColors().value(quote), QColor(0xFF, 0xA9, 0x5C));

    const auto* item = &canvas.session.contents();
    Q_UNUSED(item);
    const int target = canvas.recordOf(QStringLiteral("A list that ends"));
    ASSERT_GE(target, 0);
    canvas.surface()->scrollToRecord(target, -40);
    QCoreApplication::processEvents();
    canvas.hover(canvas.surface()->recordRect(target).center().toPoint());
    ASSERT_TRUE(StudioSampleSession::waitFor([&] { return canvas.view.hoveredRecord() == target; }));
    auto* palette = canvas.view.findChild<ReaderCanvasHoverPalette*>();
    ASSERT_TRUE(palette && palette->isVisible());
    ASSERT_EQ(palette->dots().size(), 4);
    EXPECT_TRUE(palette->dots()[0]->toolTip().contains(QStringLiteral("Highlight in Amber")));
    QTest::mouseClick(palette->dots()[1], Qt::LeftButton); // emerald
    ASSERT_FALSE(canvas.vm().annotations().isEmpty());
    EXPECT_EQ(canvas.vm().annotations().first().quote, QStringLiteral("A list that ends"));
    EXPECT_EQ(canvas.vm().annotations().first().color, HighlightColor::emerald);
    EXPECT_EQ(canvas.surface()->highlightColors().value(target), QColor(0x3E, 0xE6, 0xA8));
    // A newer highlight of the same text wins.
    QTest::mouseClick(palette->dots()[3], Qt::LeftButton); // coral
    EXPECT_EQ(canvas.surface()->highlightColors().value(target), QColor(0xFF, 0x6B, 0x9D));

    // An image block offers no dots.
    int image = -1;
    for (int i = 0; i < canvas.surface()->records().size(); ++i)
        if (canvas.surface()->records()[i].kind == ReadingContentBlock::Kind::image
            && canvas.surface()->records()[i].role == ReaderCanvasRecord::Role::content)
            image = i;
    ASSERT_GE(image, 0);
    canvas.surface()->scrollToRecord(image, -40);
    QCoreApplication::processEvents();
    canvas.hover(canvas.surface()->recordRect(image).center().toPoint());
    QCoreApplication::processEvents();
    EXPECT_EQ(canvas.view.hoveredRecord(), -1);
    EXPECT_FALSE(palette->isVisible());
}

TEST(ReaderArticleCanvasView, HighlightMatchesItsBlockByTrimmedText)
{
    ReaderCanvasRecord record;
    record.role = ReaderCanvasRecord::Role::content;
    record.plainText = QStringLiteral("  Padded paragraph text \n");
    record.matchText = record.plainText.trimmed();
    ReadingAnnotation older;
    older.quote = QStringLiteral("Padded paragraph text");
    older.color = HighlightColor::cyan;
    ReadingAnnotation newer = older;
    newer.quote = QStringLiteral("\tPadded paragraph text  ");
    newer.color = HighlightColor::coral;
    ReadingAnnotation other = older;
    other.quote = QStringLiteral("padded paragraph text");
    const auto match = ReaderCanvasDocument::matchingHighlight(record, { newer, older });
    ASSERT_TRUE(match);
    EXPECT_EQ(match->color, HighlightColor::coral);
    EXPECT_FALSE(ReaderCanvasDocument::matchingHighlight(record, { other }));
    record.role = ReaderCanvasRecord::Role::title;
    EXPECT_FALSE(ReaderCanvasDocument::matchingHighlight(record, { older }));
}

TEST(ReaderArticleCanvasView, KeysScrollAndReportProgress)
{
    Canvas canvas;
    // A low window, so the page is several screens long whatever the fonts' widths (the
    // checks below page down twice without reaching the end).
    canvas.view.resize(700, 160);
    const QUuid id = canvas.session.contents().webArticleID;
    canvas.select(id);
    QScrollBar* bar = canvas.surface()->verticalScrollBar();
    ASSERT_TRUE(StudioSampleSession::waitFor([&] { return bar->maximum() > 0; }));
    ASSERT_GT(bar->maximum(), 2 * bar->pageStep() + bar->singleStep()) << "the page is too short for the checks";
    canvas.surface()->setFocus();
    EXPECT_EQ(bar->value(), 0);
    QTest::keyClick(canvas.surface(), Qt::Key_Down);
    const int afterDown = bar->value();
    EXPECT_GT(afterDown, 0);
    QTest::keyClick(canvas.surface(), Qt::Key_PageDown);
    EXPECT_GT(bar->value(), afterDown);
    QTest::keyClick(canvas.surface(), Qt::Key_Up);
    const int afterUp = bar->value();
    QTest::keyClick(canvas.surface(), Qt::Key_Space);
    EXPECT_GT(bar->value(), afterUp);
    QTest::keyClick(canvas.surface(), Qt::Key_Space, Qt::ShiftModifier);
    EXPECT_EQ(bar->value(), afterUp);
    // The stored progress follows the scrolling; the end marks the article read.
    QTest::keyClick(canvas.surface(), Qt::Key_End);
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_DOUBLE_EQ(canvas.item(id).readingProgress, 1.0);
    EXPECT_TRUE(canvas.item(id).isRead);
    QTest::keyClick(canvas.surface(), Qt::Key_Home);
    EXPECT_DOUBLE_EQ(canvas.item(id).readingProgress, 0.0);

    // Showing a page never reports progress by itself (the stored 0.35 of another visit stays).
    canvas.vm().updateArticleScrollProgress(id, 0.5);
    canvas.select(canvas.session.contents().feedArticleID);
    canvas.select(id);
    EXPECT_DOUBLE_EQ(canvas.item(id).readingProgress, 0.5);
}

TEST(ReaderArticleCanvasView, LargePageIsBuiltInTheBackgroundAndStaleBuildsAreDropped)
{
    StudioSampleSession session;
    ReadingItem big;
    big.id = QUuid::createUuid();
    big.kind = ReadingSourceKind::webArticle;
    big.title = QStringLiteral("A very long page");
    big.sourceName = QStringLiteral("long.example");
    big.publishedAt = big.savedAt = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < 600; ++i)
        big.blocks << ReadingContentBlock::paragraph(QUuid::createUuid(),
                                                     QStringLiteral("Paragraph %1 of a long page. ").arg(i).repeated(4));
    ASSERT_TRUE(session.addItems({ big }));

    ReaderArticleCanvasView view(session.viewModel(), Qt::yellow);
    view.resize(800, 600);
    view.show();
    HeldBuilds held;
    session.viewModel().selectItem(big.id);
    EXPECT_TRUE(view.isBuilding());
    ASSERT_TRUE(HeldBuilds::reached());
    // Another item chosen before the build ends: the late page is dropped.
    session.viewModel().selectItem(session.contents().webArticleID);
    EXPECT_EQ(view.shownItemID(), session.contents().webArticleID);
    held.release();
    ASSERT_TRUE(StudioSampleSession::waitFor([&] { return !view.isBuilding(); }));
    ASSERT_TRUE(StudioSampleSession::waitFor([] { return ReaderArticleCanvasView::isBuildWorkerIdle(); }));
    deliverFinishedBuilds();
    EXPECT_EQ(view.shownItemID(), session.contents().webArticleID);

    session.viewModel().selectItem(big.id);
    ASSERT_TRUE(StudioSampleSession::waitFor([&] { return view.shownItemID() == big.id && !view.isBuilding(); }));
    int content = 0;
    for (const ReaderCanvasRecord& record : view.surface()->records())
        content += record.role == ReaderCanvasRecord::Role::content;
    EXPECT_EQ(content, 600);
}

namespace {

ReadingItem pageOf(const QString& title, const QList<ReadingContentBlock>& blocks,
                   ReadingSourceKind kind = ReadingSourceKind::webArticle)
{
    ReadingItem item;
    item.id = QUuid::createUuid();
    item.kind = kind;
    item.title = title;
    item.sourceName = QStringLiteral("pages.example");
    item.publishedAt = item.savedAt = QDateTime::currentDateTimeUtc();
    item.blocks = blocks;
    return item;
}

int recordOfKind(ReaderCanvasSurface* surface, ReadingContentBlock::Kind kind)
{
    const auto& records = surface->records();
    for (int i = 0; i < records.size(); ++i)
        if (records[i].role == ReaderCanvasRecord::Role::content && records[i].kind == kind)
            return i;
    return -1;
}

void wheel(QWidget* viewport, const QPointF& at, QPoint angle, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWheelEvent event(at, viewport->mapToGlobal(at), QPoint(), angle, Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(viewport, &event);
}

} // namespace

TEST(ReaderArticleCanvasView, CodeBlocksKeepTheirLinesAndScrollSideways)
{
    Canvas canvas;
    const QString longLine = QStringLiteral("let total = ") + QStringLiteral("first + second ").repeated(40) + QStringLiteral(";");
    const ReadingItem page = pageOf(QStringLiteral("Code"), {
        ReadingContentBlock::paragraph(QUuid::createUuid(), QStringLiteral("Before the code.")),
        ReadingContentBlock::codeBlock(QUuid::createUuid(), QStringLiteral("fn main() {\n") + longLine + QStringLiteral("\n}")),
        ReadingContentBlock::paragraph(QUuid::createUuid(), QStringLiteral("After the code.")),
    });
    ASSERT_TRUE(canvas.session.addItems({ page }));
    canvas.select(page.id);
    ReaderCanvasSurface* surface = canvas.surface();
    const int code = recordOfKind(surface, ReadingContentBlock::Kind::codeBlock);
    ASSERT_GE(code, 0);
    const ReaderCanvasRecord record = surface->records()[code];
    const QTextBlock block = surface->document()->findBlockByNumber(record.firstBlock);
    ASSERT_TRUE(block.layout());
    // Three source lines, three lines on the page: the long one is not wrapped.
    EXPECT_EQ(block.layout()->lineCount(), 3);
    const double overflow = surface->codeOverflow(code);
    EXPECT_GT(overflow, 100);

    // The horizontal wheel, and Shift with the vertical wheel, move the block sideways,
    // never past its end; the page itself stays.
    const int pageValue = surface->verticalScrollBar()->value();
    const QPointF onCode = surface->recordRect(code).center();
    wheel(surface->viewport(), onCode, QPoint(-120, 0));
    const double first = surface->codeOffset(code);
    EXPECT_GT(first, 0);
    wheel(surface->viewport(), onCode, QPoint(0, -120), Qt::ShiftModifier);
    EXPECT_GT(surface->codeOffset(code), first);
    for (int i = 0; i < 200; ++i)
        wheel(surface->viewport(), onCode, QPoint(-120, 0));
    EXPECT_DOUBLE_EQ(surface->codeOffset(code), overflow);
    EXPECT_EQ(surface->verticalScrollBar()->value(), pageValue);
    for (int i = 0; i < 200; ++i)
        wheel(surface->viewport(), onCode, QPoint(120, 0));
    EXPECT_DOUBLE_EQ(surface->codeOffset(code), 0);
    // Text of other blocks still wraps at the column.
    const int paragraph = recordOfKind(surface, ReadingContentBlock::Kind::paragraph);
    EXPECT_EQ(surface->codeOverflow(paragraph), 0);
}

TEST(ReaderArticleCanvasView, HoverDotsStayOffTheTextAndTheFooterWearsThePagesColours)
{
    Canvas canvas;
    canvas.vm().updateSettings([](ReadAppSettings& s) { s.typography.theme = ReaderTheme::warmPaper; });
    const QUuid id = canvas.session.contents().feedArticleID;
    canvas.select(id);
    ReaderCanvasSurface* surface = canvas.surface();
    auto* palette = canvas.view.findChild<ReaderCanvasHoverPalette*>();
    ASSERT_TRUE(palette);
    int hovered = 0;
    for (int i = 0; i < surface->records().size(); ++i) {
        const ReaderCanvasRecord& record = surface->records()[i];
        if (record.role != ReaderCanvasRecord::Role::content || !record.highlightable)
            continue;
        surface->scrollToRecord(i, -60);
        QCoreApplication::processEvents();
        const QRectF rect = surface->recordRect(i);
        canvas.hover(rect.center().toPoint());
        ASSERT_TRUE(StudioSampleSession::waitFor([&] { return canvas.view.hoveredRecord() == i && palette->isVisible(); }));
        // Beside the column, inside the page: clear of every line of text.
        EXPECT_GE(palette->geometry().left(), qCeil(rect.right())) << "record " << i;
        EXPECT_LE(palette->geometry().right(), surface->viewport()->width()) << "record " << i;
        EXPECT_LT(std::abs(palette->geometry().top() - rect.top()), 12) << "record " << i;
        ++hovered;
    }
    EXPECT_GE(hovered, 3);

    // The footer on Warm Paper: no dark box, the page shows through it.
    QScrollBar* bar = surface->verticalScrollBar();
    auto* footer = canvas.child<QWidget>("readerCanvasFooter");
    ASSERT_TRUE(footer);
    ASSERT_TRUE(StudioSampleSession::waitFor([&] { return surface->isLaidOutToEnd(); }));
    bar->setValue(bar->maximum());
    ASSERT_TRUE(StudioSampleSession::waitFor([&] { return footer->isVisible(); }));
    QCoreApplication::processEvents();
    const QImage shot = canvas.view.grab().toImage();
    const QRect area = QRect(footer->mapTo(&canvas.view, QPoint(0, 0)), footer->size()) & shot.rect();
    ASSERT_GT(area.width() * area.height(), 400);
    int dark = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            dark += qGray(shot.pixel(x, y)) < 110;
    EXPECT_LT(double(dark) / (area.width() * area.height()), 0.25);
}

TEST(ReaderArticleCanvasView, HostileTitlesAndUnbrokenRunsCostABoundedLayout)
{
    Canvas canvas;
    const QString run = QString(1'000'000, QLatin1Char('W'));
    QList<ReadingItem> feed;
    for (int i = 0; i < 6; ++i) {
        ReadingItem item = pageOf(run + QString::number(i), {
            ReadingContentBlock::paragraph(QUuid::createUuid(), QStringLiteral("A short body.")) },
            ReadingSourceKind::rssFeed);
        feed << item;
    }
    // A body that is one unbroken run too.
    ReadingItem body = pageOf(QStringLiteral("Unbroken body"), {
        ReadingContentBlock::paragraph(QUuid::createUuid(), QStringLiteral("Before.")),
        ReadingContentBlock::paragraph(QUuid::createUuid(), QString(600'000, QLatin1Char('x'))),
        ReadingContentBlock::paragraph(QUuid::createUuid(), QStringLiteral("After.")) });
    ASSERT_TRUE(canvas.session.addItems(feed + QList<ReadingItem> { body }));

    // Arrowing through the items: each page costs a capped title, whatever the title.
    const qint64 before = ReaderCanvasSurface::charactersLaidOut();
    for (const ReadingItem& item : feed) {
        canvas.select(item.id);
        const QTextBlock title = canvas.surface()->document()->findBlockByNumber(canvas.surface()->records()[1].firstBlock);
        EXPECT_LE(title.length(), ReaderCanvasMetrics::titleCharacterLimit + 2);
    }
    ASSERT_TRUE(StudioSampleSession::waitFor([&] { return canvas.surface()->isLaidOutToEnd(); }));
    EXPECT_LT(ReaderCanvasSurface::charactersLaidOut() - before,
              qint64(feed.size()) * (ReaderCanvasMetrics::titleCharacterLimit + 2'000));

    // A long page is built on the canvas's own thread, not on the shared pool.
    HeldBuilds held;
    canvas.vm().selectItem(body.id);
    ASSERT_TRUE(canvas.view.isBuilding());
    ASSERT_TRUE(HeldBuilds::reached());
    EXPECT_FALSE(ReaderArticleCanvasView::isBuildWorkerIdle());
    held.release();
    ASSERT_TRUE(StudioSampleSession::waitFor([&] {
        return canvas.view.shownItemID() == body.id && !canvas.view.isBuilding() && canvas.surface()->isLaidOutToEnd();
    }));
    // The run sits in text blocks of bounded length, each broken anywhere.
    QTextDocument* document = canvas.surface()->document();
    int pieces = 0;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        EXPECT_LE(block.length(), ReaderCanvasMetrics::textBlockCharacterLimit + 1);
        if (block.text().startsWith(QStringLiteral("xxxx"))) {
            ++pieces;
            EXPECT_EQ(block.layout()->textOption().wrapMode(), QTextOption::WrapAnywhere);
        }
    }
    EXPECT_GE(pieces, 600'000 / ReaderCanvasMetrics::textBlockCharacterLimit);
    EXPECT_TRUE(StudioSampleSession::waitFor([] { return ReaderArticleCanvasView::isBuildWorkerIdle(); }));
}

TEST(ReaderArticleCanvasView, BuildStopsBetweenBlocksWhenCancelled)
{
    ReadingItem item = pageOf(QStringLiteral("Many blocks"), {});
    for (int i = 0; i < 2000; ++i)
        item.blocks << ReadingContentBlock::paragraph(QUuid::createUuid(), QStringLiteral("Block %1.").arg(i));
    const ReaderCanvasInput input = ReaderCanvasInput::from(item, ReaderTypographySettings {}, PlimLanguage::en, 600, 1);
    std::atomic_bool cancel { false };
    const ReaderCanvasBuild whole = ReaderCanvasDocument::build(input, &cancel);
    EXPECT_FALSE(whole.cancelled);
    EXPECT_GT(whole.document->blockCount(), 2000);
    cancel = true;
    const ReaderCanvasBuild stopped = ReaderCanvasDocument::build(input, &cancel);
    EXPECT_TRUE(stopped.cancelled);
    EXPECT_LT(stopped.document->blockCount(), 10);

    // The build brings what taking the page over needs: the layout object (making it walks
    // every block) and every block's margins and estimated height for the input's column,
    // the same the surface would estimate itself.
    EXPECT_TRUE(whole.document->findChild<QAbstractTextDocumentLayout*>());
    ASSERT_EQ(whole.geometry.size(), size_t(whole.document->blockCount()));
    EXPECT_DOUBLE_EQ(whole.geometryWidth, 600);
    const auto estimated = ReaderCanvasDocument::estimateGeometry(*whole.document, 600);
    const auto narrower = ReaderCanvasDocument::estimateGeometry(*whole.document, 300);
    int b = 0;
    for (QTextBlock block = whole.document->begin(); block.isValid(); block = block.next(), ++b) {
        const ReaderCanvasBlockGeometry& g = whole.geometry[size_t(b)];
        EXPECT_FALSE(g.laidOut);
        EXPECT_DOUBLE_EQ(g.height, estimated[size_t(b)].height);
        EXPECT_GT(g.height, 0);
        EXPECT_LE(g.height, narrower[size_t(b)].height);
        EXPECT_DOUBLE_EQ(g.margins[0], block.blockFormat().topMargin());
        EXPECT_DOUBLE_EQ(g.margins[1], block.blockFormat().bottomMargin());
    }
    EXPECT_TRUE(stopped.geometry.empty());

    // Pieces: bounded, cut at a space near the limit, never inside a surrogate pair.
    const QString words = QStringLiteral("word ").repeated(3000);
    for (const QString& piece : ReaderCanvasDocument::pieces(words, 1000)) {
        EXPECT_LE(piece.size(), 1000);
        EXPECT_TRUE(piece.endsWith(QLatin1Char(' ')) || piece == ReaderCanvasDocument::pieces(words, 1000).last());
    }
    EXPECT_EQ(ReaderCanvasDocument::pieces(words, 1000).join(QString()), words);
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80").repeated(3000);
    for (const QString& piece : ReaderCanvasDocument::pieces(emoji, 1001))
        EXPECT_FALSE(piece.back().isHighSurrogate());
    EXPECT_EQ(ReaderCanvasDocument::capped(emoji, 1001).size(), 1001);
    EXPECT_FALSE(ReaderCanvasDocument::capped(emoji, 1001).at(999).isHighSurrogate());
}

namespace {

// A page long enough to be built on the worker and laid out in many slices.
ReadingItem longPage(const QString& word)
{
    QList<ReadingContentBlock> blocks;
    for (int i = 0; i < 900; ++i)
        blocks << ReadingContentBlock::paragraph(QUuid::createUuid(),
                                                 QStringLiteral("%1 %2 of a long page, ").arg(word).arg(i).repeated(6));
    return pageOf(QStringLiteral("The long page of %1").arg(word), blocks);
}

int contentRecords(ReaderCanvasSurface* surface)
{
    int content = 0;
    for (const ReaderCanvasRecord& record : surface->records())
        content += record.role == ReaderCanvasRecord::Role::content;
    return content;
}

} // namespace

// What the reader does while a long page is on its way: while it is built on the worker, or
// right after its first screen is taken over (the rest still to lay out in slices). Whatever
// comes, the page that ends on screen is the one last asked for, complete and laid out to its
// end, and nothing of a page no longer wanted shows up later.
TEST(ReaderArticleCanvasView, ChangesWhileALongPageIsTakenOver)
{
    enum class Stage { building, firstScreen };
    enum class Action { fontSize, width, otherItem, noItem, deleteView };
    struct Case {
        const char* name;
        Stage stage;
        Action action;
    };
    const Case cases[] = {
        { "font size while building", Stage::building, Action::fontSize },
        { "font size after the first screen", Stage::firstScreen, Action::fontSize },
        { "width while building", Stage::building, Action::width },
        { "width after the first screen", Stage::firstScreen, Action::width },
        { "another long page while building", Stage::building, Action::otherItem },
        { "another long page after the first screen", Stage::firstScreen, Action::otherItem },
        { "no item after the first screen", Stage::firstScreen, Action::noItem },
        { "view deleted while building", Stage::building, Action::deleteView },
        { "view deleted after the first screen", Stage::firstScreen, Action::deleteView },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StudioSampleSession session;
        const ReadingItem first = longPage(QStringLiteral("Alder"));
        const ReadingItem second = longPage(QStringLiteral("Birch"));
        ASSERT_TRUE(session.addItems({ first, second }));
        ReadStudioViewModel& vm = session.viewModel();
        auto* view = new ReaderArticleCanvasView(vm, Qt::yellow);
        QPointer<ReaderArticleCanvasView> alive(view);
        view->resize(900, 600);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view));

        bool acted = false;
        const auto act = [&] {
            acted = true;
            switch (c.action) {
            case Action::fontSize:
                vm.updateSettings([](ReadAppSettings& s) { s.typography.fontSize = 22; });
                break;
            case Action::width:
                view->resize(700, 600);
                break;
            case Action::otherItem:
                vm.selectItem(second.id);
                break;
            case Action::noItem:
                vm.selectItem(QUuid());
                break;
            case Action::deleteView:
                view->deleteLater();
                break;
            }
        };
        int shown = 0;
        // Every page put on screen after the action: a page no longer wanted never shows.
        QList<std::pair<QUuid, QFont>> shownAfter;
        QObject::connect(view, &ReaderArticleCanvasView::pageShown, view, [&] {
            if (acted)
                shownAfter.append({ view->shownItemID(), view->surface()->document()->defaultFont() });
            if (shown++ == 0 && c.stage == Stage::firstScreen) {
                // Taken over: only the first screen is laid out yet.
                EXPECT_FALSE(view->surface()->isLaidOutToEnd());
                act();
            }
        });
        {
            // The build is held until the action is done, so "while building" always is.
            HeldBuilds held;
            vm.selectItem(first.id);
            ASSERT_TRUE(view->isBuilding());
            if (c.stage == Stage::building) {
                ASSERT_TRUE(HeldBuilds::reached());
                act();
            }
        }
        ASSERT_TRUE(StudioSampleSession::waitFor([&] { return acted; }));
        // The column the pane has room for.
        const auto expectedWidth = [&] {
            const int bar = view->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, view->surface());
            return std::min(vm.settings().typography.columnMaxWidth,
                            view->width() - bar - 2 * ReaderCanvasMetrics::columnInsetX);
        };
        ASSERT_TRUE(StudioSampleSession::waitFor([&] {
            if (!alive)
                return ReaderArticleCanvasView::isBuildWorkerIdle();
            return ReaderArticleCanvasView::isBuildWorkerIdle() && !alive->isBuilding()
                && (alive->shownItemID().isNull() || alive->surface()->isLaidOutToEnd())
                && (c.action != Action::width || qFuzzyCompare(alive->surface()->columnWidth(), expectedWidth()));
        }, 60000));
        // Anything still in flight arrives now (and must be dropped): the build thread is
        // idle, so what it finished is already posted to the main thread.
        deliverFinishedBuilds();

        if (c.action == Action::deleteView) {
            EXPECT_FALSE(alive);
            continue;
        }
        const QFont newFont = ReaderCanvasMetrics::readerFont(ReaderFontFamily::serif, 22, QFont::Normal);
        for (const auto& [item, font] : shownAfter) {
            if (c.action == Action::otherItem) {
                EXPECT_EQ(item, second.id);
            } else if (c.action == Action::noItem) {
                ADD_FAILURE() << "a page was shown after the item was closed";
            } else if (c.action == Action::fontSize) {
                EXPECT_EQ(font, newFont);
            }
        }
        ASSERT_TRUE(alive);
        ReaderCanvasSurface* surface = view->surface();
        switch (c.action) {
        case Action::noItem:
            EXPECT_TRUE(view->shownItemID().isNull());
            EXPECT_TRUE(surface->records().isEmpty());
            break;
        case Action::otherItem:
            EXPECT_EQ(view->shownItemID(), second.id);
            EXPECT_EQ(contentRecords(surface), second.blocks.size());
            EXPECT_FALSE(surface->document()->toPlainText().contains(QStringLiteral("Alder")));
            break;
        case Action::fontSize:
        case Action::width:
        case Action::deleteView: {
            EXPECT_EQ(view->shownItemID(), first.id);
            EXPECT_EQ(contentRecords(surface), first.blocks.size());
            const double size = c.action == Action::fontSize ? 22 : ReaderTypographySettings {}.fontSize;
            EXPECT_EQ(surface->document()->defaultFont(),
                      ReaderCanvasMetrics::readerFont(ReaderFontFamily::serif, size, QFont::Normal));
            const double expected = expectedWidth();
            EXPECT_DOUBLE_EQ(surface->columnWidth(), expected);
            // The lines are set at that width.
            const QTextBlock block = surface->document()->findBlockByNumber(surface->records().last().firstBlock);
            ASSERT_TRUE(block.layout() && block.layout()->lineCount() > 0);
            EXPECT_DOUBLE_EQ(block.layout()->lineAt(0).width(), expected);
            break;
        }
        }
        if (!view->shownItemID().isNull()) {
            EXPECT_TRUE(surface->isLaidOutToEnd());
            EXPECT_EQ(surface->laidOutBlockCount(), surface->document()->blockCount());
        }
        delete view;
    }
}

// The line under the title (author, date, word count) wraps between its parts in a narrow
// column: a date or a count is never split over two lines ("Dec 14," / "2026"), and a
// part's symbol never stays at the end of a line without its text.
TEST(ReaderArticleCanvasView, TheMetaLineWrapsBetweenItsParts)
{
    ReadingItem item = pageOf(QStringLiteral("A narrow column"),
                              { ReadingContentBlock::paragraph(QUuid::createUuid(), QStringLiteral("Some words to count.")) });
    item.author = QStringLiteral("Ada Brightwater");
    item.wordCount = 1360;
    item.publishedAt = QDateTime(QDate(2026, 12, 14), QTime(9, 0), Qt::UTC);
    for (const PlimLanguage language : { PlimLanguage::en, PlimLanguage::tr }) {
        for (const int width : { 160, 190, 230, 280, 600 }) {
            SCOPED_TRACE(language.rawValue().toStdString() + " " + std::to_string(width));
            const ReaderCanvasInput input = ReaderCanvasInput::from(item, ReaderTypographySettings {}, language, width, 1);
            const ReaderCanvasBuild build = ReaderCanvasDocument::build(input, nullptr);
            const auto meta = std::ranges::find(build.records, ReaderCanvasRecord::Role::meta, &ReaderCanvasRecord::role);
            ASSERT_NE(meta, build.records.end());
            // Laid out as the surface lays out a block: lines as wide as the column.
            const QTextBlock block = build.document->findBlockByNumber(meta->firstBlock);
            ASSERT_TRUE(block.layout());
            block.layout()->setTextOption(build.document->defaultTextOption());
            block.layout()->beginLayout();
            for (QTextLine line = block.layout()->createLine(); line.isValid(); line = block.layout()->createLine())
                line.setLineWidth(width - block.blockFormat().leftMargin() - block.blockFormat().rightMargin());
            block.layout()->endLayout();
            const QString text = block.text();
            QString lines;
            for (int l = 0; l < block.layout()->lineCount(); ++l) {
                const QTextLine line = block.layout()->lineAt(l);
                lines += QLatin1Char('[') + text.mid(line.textStart(), line.textLength()) + QLatin1Char(']');
            }
            // Each part from its symbol to its last character, between the separators.
            static const QRegularExpression separator(QStringLiteral("[\u2003\u2028]"));
            const QStringList parts = text.split(separator);
            ASSERT_EQ(parts.size(), 3) << text.toStdString();
            int start = 0;
            for (qsizetype p = 0; p < parts.size(); start += int(parts[p].size()) + 1, ++p) {
                const QTextLine first = block.layout()->lineForTextPosition(start);
                const QTextLine last = block.layout()->lineForTextPosition(start + int(parts[p].size()) - 1);
                ASSERT_TRUE(first.isValid() && last.isValid());
                // The author's name may wrap inside (it may be longer than the column).
                if (p > 0) {
                    EXPECT_EQ(first.lineNumber(), last.lineNumber()) << "split: " << lines.toStdString();
                }
            }
            // Where the column has room, all on one line.
            if (width >= 600) {
                EXPECT_EQ(block.layout()->lineCount(), 1) << lines.toStdString();
            }
        }
    }
}

namespace {

QString pictureText(const ReaderCanvasSurface& surface, int record)
{
    return surface.document()->findBlockByNumber(surface.records()[record].firstBlock).text();
}

} // namespace

// Pictures already known not to be had are set as their line when the page is built, with
// no room held for them: a content picture (before its caption) and a cover file, which
// gives way to the lead picture when there is one, as it does when it fails to load.
TEST(ReaderArticleCanvasView, PicturesKnownMissingAreBuiltAsTheirLine)
{
    ReadingItem item = pageOf(QStringLiteral("Known missing pictures"), {
        ReadingContentBlock::paragraph(QUuid::createUuid(), QStringLiteral("Before the pictures.")),
        ReadingContentBlock::image(QUuid::createUuid(), QStringLiteral("https://pictures.example/gone.png"),
                                   QStringLiteral("A caption under the line")),
        ReadingContentBlock::image(QUuid::createUuid(), QStringLiteral("https://pictures.example/here.png"), std::nullopt) });
    item.localCoverPath = QStringLiteral("/books/gone/cover.png");
    item.leadImageURL = QStringLiteral("https://pictures.example/lead.png");
    ReaderCanvasInput input = ReaderCanvasInput::from(item, ReaderTypographySettings {}, PlimLanguage::tr, 600, 1);
    input.missingPictures = { QStringLiteral("https://pictures.example/gone.png"), QStringLiteral("/books/gone/cover.png") };
    const ReaderCanvasBuild build = ReaderCanvasDocument::build(input);

    QList<int> pictures;
    for (int i = 0; i < build.records.size(); ++i)
        if (!build.records[i].imageAddress.isEmpty())
            pictures << i;
    ASSERT_EQ(pictures.size(), 3);
    const auto block = [&](int record) { return build.document->findBlockByNumber(build.records[record].firstBlock); };
    const auto placeholder = [&](int record) {
        for (auto it = block(record).begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().toImageFormat().name() == ReaderCanvasDocument::placeholderName())
                return true;
        return false;
    };
    // The cover: the lead picture, on its way.
    EXPECT_EQ(build.records[pictures[0]].role, ReaderCanvasRecord::Role::cover);
    EXPECT_EQ(build.records[pictures[0]].imageAddress, *item.leadImageURL);
    EXPECT_FALSE(build.records[pictures[0]].coverIsFile);
    EXPECT_TRUE(placeholder(pictures[0]));
    // The missing picture: its line (in the page's language, in the caption's style), then
    // its caption.
    EXPECT_TRUE(ReaderCanvasDocument::showsMissingPicture(block(pictures[1])));
    EXPECT_FALSE(placeholder(pictures[1]));
    EXPECT_TRUE(block(pictures[1]).text().endsWith(QStringLiteral("Resim kullanılamıyor")));
    EXPECT_EQ(block(pictures[1]).next().text(), QStringLiteral("A caption under the line"));
    auto words = block(pictures[1]).begin();
    ASSERT_TRUE(words.fragment().charFormat().isImageFormat()) << "the mark comes first";
    ++words;
    const QTextCharFormat line = words.fragment().charFormat();
    EXPECT_EQ(line.font().pointSizeF(), input.captionFont.pointSizeF());
    EXPECT_EQ(line.font().pixelSize(), input.captionFont.pixelSize());
    EXPECT_EQ(line.foreground().color(), build.colors.secondary);
    // The other picture: on its way.
    EXPECT_TRUE(placeholder(pictures[2]));

    // Without a lead picture, the missing cover file is its line too.
    item.leadImageURL.reset();
    input = ReaderCanvasInput::from(item, ReaderTypographySettings {}, PlimLanguage::en, 600, 1);
    input.missingPictures = { QStringLiteral("/books/gone/cover.png") };
    const ReaderCanvasBuild withoutLead = ReaderCanvasDocument::build(input);
    ASSERT_EQ(withoutLead.records[3].role, ReaderCanvasRecord::Role::cover);
    const QTextBlock cover = withoutLead.document->findBlockByNumber(withoutLead.records[3].firstBlock);
    EXPECT_TRUE(ReaderCanvasDocument::showsMissingPicture(cover));
    EXPECT_TRUE(cover.text().endsWith(QStringLiteral("Picture not available")));
}

// Pictures of one page that arrive or fail in the same pass of the event loop, in any
// order: each picture's block is laid out again at its new height. (A change noted by its
// position laid out the wrong block once a later change moved the text: the picture's
// block kept the height of what it showed before, an empty band or a picture cut short.)
TEST(ReaderArticleCanvasView, PicturesChangingInOnePassAreEachLaidOutAgain)
{
    QTextImageFormat arrived;
    arrived.setName(QStringLiteral("tavrel-image:test"));
    arrived.setWidth(200);
    arrived.setHeight(100);
    enum class Shown { line, picture };
    struct Change {
        int picture; // of the three, top to bottom
        Shown shown;
    };
    struct Case {
        const char* name;
        QList<Change> first;  // settled before
        QList<Change> inOnePass;
    };
    const Case cases[] = {
        { "a later picture fails, then an earlier one", {}, { { 2, Shown::line }, { 0, Shown::line } } },
        { "a later picture arrives, then an earlier one fails", {}, { { 2, Shown::picture }, { 0, Shown::line } } },
        { "lines give way to pictures, the later first",
          { { 0, Shown::line }, { 1, Shown::line }, { 2, Shown::line } },
          { { 2, Shown::picture }, { 1, Shown::picture }, { 0, Shown::picture } } },
        { "pictures give way to lines, the later first",
          { { 0, Shown::picture }, { 1, Shown::picture }, { 2, Shown::picture } },
          { { 2, Shown::line }, { 1, Shown::line }, { 0, Shown::line } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QList<ReadingContentBlock> blocks;
        for (int i = 0; i < 3; ++i) {
            blocks << ReadingContentBlock::paragraph(QUuid::createUuid(),
                                                     QStringLiteral("Paragraph %1 stands between two pictures of the page.").arg(i));
            blocks << ReadingContentBlock::image(QUuid::createUuid(), QStringLiteral("https://pictures.example/%1.png").arg(i),
                                                 std::nullopt);
        }
        blocks << ReadingContentBlock::paragraph(QUuid::createUuid(), QStringLiteral("The end of the page."));
        const ReaderCanvasInput input = ReaderCanvasInput::from(pageOf(QStringLiteral("Pictures"), blocks),
                                                                ReaderTypographySettings {}, PlimLanguage::en, 600, 1);
        ReaderCanvasBuild build = ReaderCanvasDocument::build(input);
        const ReaderCanvasMissingPicture line = build.missingPicture;
        ReaderCanvasSurface surface;
        surface.resize(800, 500);
        surface.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&surface));
        surface.adopt(std::move(build), 600);
        QList<int> pictures;
        for (int i = 0; i < surface.records().size(); ++i)
            if (!surface.records()[i].imageAddress.isEmpty())
                pictures << i;
        ASSERT_EQ(pictures.size(), 3);
        std::map<int, Shown> expected;
        const auto apply = [&](const QList<Change>& changes) {
            for (const Change& change : changes) {
                const QTextBlock block = surface.document()->findBlockByNumber(surface.records()[pictures[change.picture]].firstBlock);
                if (change.shown == Shown::line)
                    ReaderCanvasDocument::showMissingPicture(block, line);
                else
                    ReaderCanvasDocument::showPicture(block, arrived);
                expected[change.picture] = change.shown;
            }
        };
        const auto heightsRight = [&] {
            for (const auto& [picture, shown] : expected) {
                const double height = surface.recordRect(pictures[picture]).height();
                if (shown == Shown::line ? height > 40 : (height < 100 || height > 120))
                    return false;
            }
            return surface.isLaidOutToEnd();
        };
        ASSERT_TRUE(StudioSampleSession::waitFor([&] { return surface.isLaidOutToEnd(); }));
        apply(c.first);
        ASSERT_TRUE(StudioSampleSession::waitFor(heightsRight));
        apply(c.inOnePass);
        if (!StudioSampleSession::waitFor(heightsRight, 10000)) {
            for (const auto& [picture, shown] : expected)
                ADD_FAILURE() << "picture " << picture << " (\"" << qPrintable(pictureText(surface, pictures[picture]))
                              << "\") is " << surface.recordRect(pictures[picture]).height() << " px high";
        }
    }
}

// A feed's name, an author's or a title of one letter carrying 20,000 accents keeps its
// marks in its own line: the page drawn with it differs from the page drawn with the bare letter only in
// that line and the room for accents around it, never over the heading or up to the
// toolbar's edge. (The source line's monospaced face and the title's serif face stack a
// perispomeni, not an acute.)
TEST(ReaderArticleCanvasView, StackedMarksStayInTheirLines)
{
    Canvas canvas;
    struct Case {
        const char* line;
        ReaderCanvasRecord::Role role;
        QChar mark;
        void (*put)(ReadingItem&, const QString&);
    };
    const Case cases[] = {
        { "source", ReaderCanvasRecord::Role::kicker, QChar(0x0342),
          [](ReadingItem& item, const QString& text) { item.sourceName = text; } },
        { "author", ReaderCanvasRecord::Role::meta, QChar(0x0301),
          [](ReadingItem& item, const QString& text) { item.author = text; } },
        { "title", ReaderCanvasRecord::Role::title, QChar(0x0342),
          [](ReadingItem& item, const QString& text) { item.title = text; } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ReadingItem plain = pageOf(QStringLiteral("A heading over the lines"), {
            ReadingContentBlock::paragraph(QUuid::createUuid(), QStringLiteral("A short body.")) },
            ReadingSourceKind::rssFeed);
        plain.sourceName = QStringLiteral("a");
        plain.author = QStringLiteral("a");
        ReadingItem withMarks = plain;
        withMarks.id = QUuid::createUuid();
        c.put(withMarks, QStringLiteral("a") + QString(20'000, c.mark));
        ASSERT_TRUE(canvas.session.addItems({ plain, withMarks }));
        const auto picture = [&](const ReadingItem& item) {
            canvas.select(item.id);
            return canvas.surface()->viewport()->grab().toImage();
        };
        const QImage bare = picture(plain);
        const QImage drawn = picture(withMarks);
        const auto& records = canvas.surface()->records();
        const auto record = std::ranges::find(records, c.role, &ReaderCanvasRecord::role);
        ASSERT_NE(record, records.end());
        const QRectF line = canvas.surface()->recordRect(int(record - records.begin()));
        const QRect differing = UITestHelpers::differingPixels(bare, drawn);
        ASSERT_FALSE(differing.isEmpty());
        // A quarter of the line above and below it holds the accents of ordinary writing.
        EXPECT_GE(differing.top(), std::floor(line.top() - line.height() / 4)) << "line at " << line.top();
        EXPECT_LE(differing.bottom(), std::ceil(line.bottom() + line.height() / 4)) << "line ends at " << line.bottom();
    }
}

// The page's head shows a feed's name, a title and an author whose letters carry thousands
// of marks with each letter's marks bounded: the letters show, their marks no more than the
// bound. The item keeps its texts as they came.
TEST(ReaderArticleCanvasView, HeadLinesShowEachLetterWithAtMostTheBoundOfMarks)
{
    const int bound = plimMarksPerCharacter;
    const auto marked = [](const QString& base, int marks) { return base + QString(marks, QChar(0x0301)); };
    Canvas canvas;
    ReadingItem item = pageOf(marked(QStringLiteral("a"), 20'000) + QStringLiteral(" and ") + marked(QStringLiteral("d"), 500),
                              { ReadingContentBlock::paragraph(QUuid::createUuid(), QStringLiteral("A short body.")) },
                              ReadingSourceKind::rssFeed);
    item.sourceName = marked(QStringLiteral("b"), 20'000);
    item.author = marked(QStringLiteral("c"), 20'000);
    ASSERT_TRUE(canvas.session.addItems({ item }));
    canvas.select(item.id);
    QWidget* viewport = canvas.surface()->viewport();
    UITestHelpers::DrawnTextDevice device(viewport->size());
    viewport->render(&device);
    const QString drawn = device.all();
    for (const QString& shown : { marked(QStringLiteral("a"), bound), marked(QStringLiteral("d"), bound),
                                  marked(QStringLiteral("B"), bound), marked(QStringLiteral("c"), bound) })
        EXPECT_TRUE(drawn.contains(shown)) << shown.left(1).toStdString();
    EXPECT_LE(UITestHelpers::mostMarksOnACharacter(drawn), bound);
    const ReadingItem kept = canvas.item(item.id);
    EXPECT_EQ(kept.title, item.title);
    EXPECT_EQ(kept.sourceName, item.sourceName);
    EXPECT_EQ(kept.author, item.author);
}
