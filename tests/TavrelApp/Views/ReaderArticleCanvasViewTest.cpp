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

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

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
    ReadLibraryStore disk(session.folder());
    QList<ReadingItem> items = session.viewModel().items();
    items << big;
    ASSERT_TRUE(disk.saveItems(items));
    session.viewModel().reloadLibraryFromDisk();
    ASSERT_TRUE(StudioSampleSession::waitFor([&] { return session.viewModel().items().size() == items.size(); }));

    ReaderArticleCanvasView view(session.viewModel(), Qt::yellow);
    view.resize(800, 600);
    view.show();
    session.viewModel().selectItem(big.id);
    EXPECT_TRUE(view.isBuilding());
    // Another item chosen before the build ends: the late page is dropped.
    session.viewModel().selectItem(session.contents().webArticleID);
    EXPECT_EQ(view.shownItemID(), session.contents().webArticleID);
    QTest::qWait(1);
    ASSERT_TRUE(StudioSampleSession::waitFor([&] { return !view.isBuilding(); }));
    QThreadPool::globalInstance()->waitForDone(20000);
    QCoreApplication::processEvents();
    EXPECT_EQ(view.shownItemID(), session.contents().webArticleID);

    session.viewModel().selectItem(big.id);
    ASSERT_TRUE(StudioSampleSession::waitFor([&] { return view.shownItemID() == big.id && !view.isBuilding(); }));
    int content = 0;
    for (const ReaderCanvasRecord& record : view.surface()->records())
        content += record.role == ReaderCanvasRecord::Role::content;
    EXPECT_EQ(content, 600);
}
