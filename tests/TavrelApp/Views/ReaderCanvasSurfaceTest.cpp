// How the reading surface breaks a page's lines (between words, and inside a word only
// where that word alone is wider than the column; widths are measured in the title's own
// font on this machine, so the test holds whatever fonts it has), how a move of the
// page by the keyboard survives what its report of the reading progress sets off, and where
// a list item shows its bullet or its number, left to right and right to left.
#include "LumiformTheme.h"
#include "ReadStudioViewModel.h"
#include "ReaderArticleCanvasView.h"
#include "ReaderCanvasDocument.h"
#include "ReaderCanvasSurface.h"
#include "StudioSampleLibrary.h"

#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

#include <set>

namespace {

ReadingItem titled(const QString& title)
{
    ReadingItem item;
    item.id = QUuid::createUuid();
    item.kind = ReadingSourceKind::webArticle;
    item.title = title;
    item.sourceName = QStringLiteral("pages.example");
    item.publishedAt = item.savedAt = QDateTime::currentDateTimeUtc();
    item.blocks = { ReadingContentBlock::paragraph(QUuid::createUuid(), QStringLiteral("Bir paragraf.")) };
    return item;
}

// A page with `title`, on a surface, with the title's font.
struct TitlePage {
    ReaderCanvasSurface surface;
    QFont font;

    explicit TitlePage(const QString& title)
    {
        const ReaderCanvasInput input
            = ReaderCanvasInput::from(titled(title), ReaderTypographySettings {}, PlimLanguage::tr, 400, 1);
        font = input.titleFont;
        surface.resize(900, 600);
        surface.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&surface));
        surface.adopt(ReaderCanvasDocument::build(input), 400);
    }
    QTextBlock titleBlock() const
    {
        for (const ReaderCanvasRecord& record : surface.records())
            if (record.role == ReaderCanvasRecord::Role::title)
                return surface.document()->findBlockByNumber(record.firstBlock);
        return {};
    }
    // The title's lines at the surface's column, as text.
    QStringList lines() const
    {
        const QTextBlock block = titleBlock();
        QStringList out;
        for (int i = 0; block.layout() && i < block.layout()->lineCount(); ++i) {
            const QTextLine line = block.layout()->lineAt(i);
            out << block.text().mid(line.textStart(), line.textLength());
        }
        return out;
    }
    // Where the title's lines break inside a word (between two characters that are not
    // white space), as offsets into its text.
    QList<qsizetype> breaksInsideWords() const
    {
        const QTextBlock block = titleBlock();
        const QString text = block.text();
        QList<qsizetype> breaks;
        for (int i = 1; block.layout() && i < block.layout()->lineCount(); ++i) {
            const qsizetype at = block.layout()->lineAt(i).textStart();
            if (at > 0 && at < text.size() && !text[at - 1].isSpace() && !text[at].isSpace())
                breaks << at;
        }
        return breaks;
    }
    double advance(const QString& word) const { return QFontMetricsF(font).horizontalAdvance(word); }
};

// The word of `text` around `at`.
QString wordAround(const QString& text, qsizetype at)
{
    qsizetype start = at;
    while (start > 0 && !text[start - 1].isSpace())
        --start;
    qsizetype end = at;
    while (end < text.size() && !text[end].isSpace())
        ++end;
    return text.mid(start, end - start);
}

} // namespace

// A long Turkish title over every column from the narrowest to a wide one, and over the
// columns just wider than each of its words (where a word fits by its advance, while the
// ink of its last letter may pass the line's end): every break falls between two words,
// unless the word broken is wider than the column by itself.
TEST(ReaderCanvasSurface, TitlesBreakBetweenWords)
{
    const QString title = QString::fromUtf8("Yeni başlayanlar için programming rehberi: Python ile yazılımcılık, "
                                            "kavramlar ve uygulamalı örnekler");
    TitlePage page(title);
    std::set<double> widths;
    for (double width = 160; width <= 640; width += 0.5)
        widths.insert(width);
    for (const QString& word : title.split(QLatin1Char(' '))) {
        const double advance = page.advance(word);
        for (double extra = -1; extra <= 3; extra += 0.05)
            widths.insert(advance + extra);
    }
    int wrapped = 0;
    for (const double width : widths) {
        page.surface.setColumnWidth(width);
        const QStringList lines = page.lines();
        ASSERT_FALSE(lines.isEmpty());
        ASSERT_EQ(lines.join(QString()), title);
        wrapped += lines.size() > 1;
        for (const qsizetype at : page.breaksInsideWords()) {
            const QString word = wordAround(title, at);
            EXPECT_GT(page.advance(word), width) << "\"" << word.toStdString() << "\" (" << page.advance(word)
                                                 << " px) broken in a column of " << width << " px: "
                                                 << lines.join(QLatin1String(" / ")).toStdString();
        }
    }
    EXPECT_GT(wrapped, int(widths.size()) / 2);
}

// A word wider than the column by itself is broken inside, on lines no wider than the
// column; the words around it still break between words.
TEST(ReaderCanvasSurface, AWordWiderThanTheColumnIsBrokenInside)
{
    const QString longWord = QString::fromUtf8("Çekoslovakyalılaştıramadıklarımızdanmışsınız");
    const QString title = QString::fromUtf8("Bir söz: ") + longWord + QString::fromUtf8(" ve sonrası");
    const qsizetype wordStart = title.indexOf(longWord);
    TitlePage page(title);
    for (const double width : { 160.0, 233.5, 300.0, page.advance(longWord) - 1 }) {
        ASSERT_LT(width, page.advance(longWord));
        page.surface.setColumnWidth(width);
        const QStringList lines = page.lines();
        const std::string shown = lines.join(QLatin1String(" / ")).toStdString();
        ASSERT_EQ(lines.join(QString()), title);
        const QList<qsizetype> breaks = page.breaksInsideWords();
        EXPECT_FALSE(breaks.isEmpty()) << shown;
        for (const qsizetype at : breaks)
            EXPECT_TRUE(at > wordStart && at < wordStart + longWord.size()) << "a break at " << at << ": " << shown;
        const QTextBlock block = page.titleBlock();
        for (int i = 0; i < block.layout()->lineCount(); ++i)
            EXPECT_LE(block.layout()->lineAt(i).horizontalAdvance(), width) << shown;
    }
}

// Page Down on a page whose pane has just changed width (its page is built again for the
// new width a moment later): the progress the move reports builds the page at once, and
// the page still moves, as it does once the new page is in place.
TEST(ReaderCanvasSurface, APageMovedByAKeyStaysMovedWhenItsReportBuildsThePageAgain)
{
    StudioSampleSession session;
    QWidget holder;
    holder.resize(900, 200);
    auto* view = new ReaderArticleCanvasView(session.viewModel(), PlimProductPalettes::accentColor(PlimProductPalette::deepAmber),
                                             &holder);
    view->setGeometry(0, 0, 900, 200);
    holder.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&holder));
    const QUuid id = session.contents().webArticleID;
    session.viewModel().selectItem(id);
    ASSERT_TRUE(StudioSampleSession::waitFor([&] { return view->shownItemID() == id && !view->isBuilding(); }));
    QScrollBar* bar = view->surface()->verticalScrollBar();
    ASSERT_TRUE(StudioSampleSession::waitFor([&] { return bar->maximum() > 2 * bar->pageStep(); }))
        << "the page is too short for the checks";
    view->surface()->setFocus();
    // At the top, with its progress stored as such (not the sample's 0.35).
    QTest::keyClick(view->surface(), Qt::Key_End);
    QTest::keyClick(view->surface(), Qt::Key_Home);
    const auto progress = [&] {
        for (const ReadingItem& item : session.viewModel().items())
            if (item.id == id)
                return item.readingProgress;
        return -1.0;
    };

    for (const int width : { 700, 900 }) {
        SCOPED_TRACE(width);
        // A child's new width reaches it at once; the page waits for it on a timer.
        view->resize(width, 200);
        const int before = bar->value();
        const double progressBefore = progress();
        QTest::keyClick(view->surface(), Qt::Key_PageDown);
        EXPECT_GT(bar->value(), before);
        EXPECT_GT(progress(), progressBefore);
        ASSERT_TRUE(StudioSampleSession::waitFor([&] { return !view->isBuilding(); }));
    }
}

namespace {

// One band of rows holding ink (anything but the page's colour): a line of the page. Where
// its ink starts and ends, and where its coloured ink (the accent of a bullet, not the grey
// of text) does, -1 for none.
struct InkBand {
    int left = -1;
    int right = -1;
    int colourLeft = -1;
    int colourRight = -1;
};

// The lines of ink between rows `top` and `bottom` of `image`; bands of a few rows (the dots
// of an i standing apart from their line) are no line.
QList<InkBand> inkBands(const QImage& image, int top, int bottom)
{
    constexpr int shortestLine = 6;
    const QRgb page = image.pixel(image.width() - 1, image.height() - 1);
    const auto inked = [&](QRgb c) {
        return std::abs(qRed(c) - qRed(page)) + std::abs(qGreen(c) - qGreen(page)) + std::abs(qBlue(c) - qBlue(page)) > 60;
    };
    const auto coloured = [](QRgb c) {
        return std::max({ qRed(c), qGreen(c), qBlue(c) }) - std::min({ qRed(c), qGreen(c), qBlue(c) }) > 80;
    };
    const auto widen = [](int& low, int& high, int x) {
        low = low < 0 ? x : std::min(low, x);
        high = std::max(high, x);
    };
    QList<InkBand> bands;
    bool inBand = false;
    int bandTop = 0;
    const auto endBand = [&](int y) {
        if (inBand && y - bandTop < shortestLine)
            bands.removeLast();
        inBand = false;
    };
    for (int y = std::max(0, top); y < std::min(bottom, image.height()); ++y) {
        InkBand row;
        for (int x = 0; x < image.width() - 20; ++x) {
            const QRgb c = image.pixel(x, y);
            if (!inked(c))
                continue;
            widen(row.left, row.right, x);
            if (coloured(c))
                widen(row.colourLeft, row.colourRight, x);
        }
        if (row.left < 0) {
            endBand(y);
            continue;
        }
        if (!inBand) {
            bands << row;
            inBand = true;
            bandTop = y;
            continue;
        }
        InkBand& band = bands.back();
        widen(band.left, band.right, row.left);
        widen(band.left, band.right, row.right);
        if (row.colourLeft >= 0) {
            widen(band.colourLeft, band.colourRight, row.colourLeft);
            widen(band.colourLeft, band.colourRight, row.colourRight);
        }
    }
    endBand(bottom);
    return bands;
}

} // namespace

// A list item's bullet stands in the margin on the side its text starts from (the right for
// Arabic). An ordered list's item, whose text starts with its number, shows that number in
// the bullet's place instead, with no bullet, and the lines after its first align with the
// text after the number.
TEST(ReaderCanvasSurface, ListItemsShowABulletOrTheirNumberWhereTheirTextStarts)
{
    const QString english = QStringLiteral("Mix the flour with the water and the salt until no dry flour is left in "
                                           "the bowl, then cover it with a cloth for the night.");
    const QString arabic = QStringLiteral("اخلط الدقيق مع الماء والملح حتى لا يبقى دقيق جاف في الوعاء ثم غطه "
                                          "بقطعة قماش واتركه طوال الليل حتى الصباح.");
    const struct {
        const char* name;
        QString paragraph;
        QString item;
        bool rightToLeft;
        bool numbered;
    } cases[] = {
        { "bulleted", QStringLiteral("Make the dough."), english, false, false },
        { "numbered", QStringLiteral("Make the dough."), QStringLiteral("1. ") + english, false, true },
        { "bulleted, right to left", QStringLiteral("اصنع العجين."), arabic, true, false },
        { "numbered, right to left", QStringLiteral("اصنع العجين."), QStringLiteral("1. ") + arabic, true, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReadingItem item = titled(QStringLiteral("Bread"));
        item.blocks = { ReadingContentBlock::paragraph(QUuid::createUuid(), c.paragraph),
                        ReadingContentBlock::listItem(QUuid::createUuid(), c.item) };
        ReaderCanvasSurface surface;
        surface.resize(700, 600);
        surface.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&surface));
        // A light page with grey text: the accent's bullet is the only coloured ink.
        ReaderTypographySettings typography;
        typography.theme = ReaderTheme::warmPaper;
        surface.adopt(ReaderCanvasDocument::build(ReaderCanvasInput::from(item, typography, PlimLanguage::en, 400, 1)),
                      400);
        const QImage page = surface.viewport()->grab().toImage();
        // The lines of the paragraph's record and of the item's.
        const auto linesOf = [&](int contentIndex) {
            for (int i = 0; i < surface.records().size(); ++i) {
                const ReaderCanvasRecord& record = surface.records()[i];
                if (record.role == ReaderCanvasRecord::Role::content && record.contentIndex == contentIndex) {
                    const QRectF area = surface.recordRect(i);
                    return inkBands(page, int(area.top()), int(std::ceil(area.bottom())));
                }
            }
            return QList<InkBand>();
        };
        const QList<InkBand> paragraphLines = linesOf(0);
        const QList<InkBand> itemLines = linesOf(1);
        ASSERT_EQ(paragraphLines.size(), 1);
        ASSERT_GE(itemLines.size(), 2) << "the item fits on one line";
        const InkBand& paragraph = paragraphLines.front();
        const InkBand& first = itemLines[0];
        const InkBand& second = itemLines[1];
        // Where the paragraph's text starts, and how far along a line goes the other way.
        const auto start = [&](const InkBand& band) { return c.rightToLeft ? -band.right : band.left; };
        const int paragraphStart = start(paragraph);
        EXPECT_EQ(paragraph.colourLeft, -1);
        if (c.numbered) {
            EXPECT_EQ(first.colourLeft, -1) << "a bullet beside the number";
            EXPECT_LE(start(first), paragraphStart + 4) << "the number stands where a bullet would";
            EXPECT_GE(start(second), paragraphStart + 10) << "the second line aligns with the text, past the number";
        } else {
            ASSERT_GE(first.colourLeft, 0) << "no bullet";
            const int bulletStart = c.rightToLeft ? -first.colourRight : first.colourLeft;
            EXPECT_LE(std::abs(bulletStart - paragraphStart), 4) << "the bullet stands where the text starts";
            EXPECT_GE(start(second), paragraphStart + 10) << "the words are indented past the bullet";
            EXPECT_EQ(second.colourLeft, -1);
        }
    }
}
