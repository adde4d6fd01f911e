// The extraction figures: a corpus of whole pages shaped like the articles people save (news
// stories, blog posts, magazine features, recipes, documentation, in several languages),
// each with the title and the blocks a reader should get. Every page is saved as the
// application saves it and scored: its title right or not, and its blocks against the
// wanted ones (the longest run of blocks in common, in order). The totals are printed:
//
//   scripts/run-tests.sh build -R ArticleExtractionFigures -V
//
// and the test fails when one of them falls below the floor written next to it. A change to
// the extractor should leave these figures at least as good; raise a floor when a change
// improves its figure.

#include "ArticleExtractorEngine.h"
#include "BlockDescriptions.h"

#include <QFile>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using Engine = ArticleExtractorEngine;
using BlockDescriptions::describeAll;

namespace {

struct CorpusPage {
    const char* name;
    QString url;
    QString html;
    QString title;
    QStringList blocks;
};

// Loads a stored page as UTF-8. If the file does not open, the EXPECT marks the test as failed but
// the function still returns, with an empty string; ASSERT cannot be used in a function that
// returns a value.
QString readPage(const char* name)
{
    QFile file(QStringLiteral(TAVREL_TEST_DATA_DIR "/Extraction/") + QString::fromUtf8(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return QString::fromUtf8(file.readAll());
}

// A page of a site: its head, then a cookie banner, the masthead with its menu, `article`
// inside main, a column of most-read links and the footer.
QString sitePage(const QString& head, const QString& article, const QString& htmlAttributes = {})
{
    // Everything put in here besides the head and the article is furniture that no wanted list
    // contains, so a leak lowers precision on nearly every page at once. The script holds "<p>not
    // text</p>" to catch an extractor that reads tags inside scripts. htmlAttributes is joined
    // directly to "<html", so a value must begin with a space, as " lang=\"tr\"" does.
    return QStringLiteral("<!DOCTYPE html><html") + htmlAttributes + QStringLiteral("><head><meta charset=\"utf-8\">") + head +
        QStringLiteral("<script>window.ads = [\"<p>not text</p>\"];</script></head><body>"
                       "<div class=\"cookie-banner\"><p>We use cookies to improve your visit.</p><button>OK</button></div>"
                       "<header class=\"masthead\"><a href=\"/\"><img src=\"/logo.svg\" alt=\"Logo\"></a><nav><ul>"
                       "<li><a href=\"/news\">News</a></li><li><a href=\"/life\">Life</a></li></ul></nav></header>"
                       "<main>") +
        article +
        QStringLiteral("</main><div class=\"sidebar\"><h3>Most read</h3><ol><li><a href=\"/x\">Another story</a></li>"
                       "<li><a href=\"/y\">Yet another</a></li><li><a href=\"/z\">And one more</a></li></ol></div>"
                       "<footer><p>All rights reserved.</p></footer></body></html>");
}

// The pages and what a reader should get from each.
std::vector<CorpusPage> corpus()
{
    // The paragraphs are variables because each appears both in the markup of a page and in its
    // wanted blocks; editing one changes both sides together. Several pages share them, which does
    // no harm as each page is scored by itself.
    const QString flood = QStringLiteral(
        "The river rose two metres overnight and the lower town woke to water in its streets, shops and cellars.");
    const QString council = QStringLiteral(
        "The council met in the school hall because its own chamber was flooded, and voted to open a fund for repairs.");
    const QString bread = QStringLiteral(
        "This loaf takes a day from start to finish, but almost all of that is waiting while the dough slowly rises.");
    const QString install = QStringLiteral(
        "The tool runs on any recent Linux system and needs nothing but a terminal and a few minutes of your time.");
    // Text outside ASCII goes through fromUtf8, which reads the literal's bytes as UTF-8.
    const QString kar = QString::fromUtf8(
        "Kent sabah saatlerinde beyaza büründü; belediye ekipleri gece boyunca ana yollarda tuzlama çalışması yaptı.");
    const QString karMore = QString::fromUtf8(
        "Meteoroloji yetkilileri kar yağışının hafta sonuna kadar aralıklarla süreceğini ve sıcaklığın düşeceğini bildirdi.");
    const QString arabic = QString::fromUtf8(
        "ارتفع منسوب النهر مترين خلال الليل واستيقظ سكان البلدة على المياه في الشوارع والمحلات والأقبية القديمة.");
    const QString essay = QStringLiteral(
        "Every town keeps a few stories about its river, and most of them are about the years it stayed where it was.");

    std::vector<CorpusPage> pages;
    // The only page read from a file and not built here. Its nine wanted blocks cover paragraphs,
    // headings, a captioned picture, list items and a quotation, and the title is not among them.
    pages.push_back({ "news story with an h1 under its headline", QStringLiteral("https://www.dailyexample.com/world/2024/05/river-story"),
                      readPage("news-article.html"), QStringLiteral("The River That Changed Course"),
                      { "p:For three centuries the river ran east of the old market town. Last spring it "
                        "moved, and the town is still deciding what that means.",
                        "img:https://www.dailyexample.com/images/river-aerial.jpg|The new channel, seen from the north bank.",
                        "h2:What happened",
                        "p:Engineers say a week of heavy rain undercut the western bank. \u201cWe had "
                        "warnings,\u201d the mayor said, \u201cbut nobody expected this.\u201d",
                        "li:Bridges closed: 2", "li:Homes moved: 14", "q:The river does not care about our maps.",
                        "h2:What comes next", "p:The council meets on Thursday to vote on a new bridge." } });
    // " | Crumb Notes" has to go because og:site_name confirms it, and the h1 that then equals the
    // title is not repeated as a block. The date line stays. " Again." makes the last paragraph
    // differ from the first, so that losing one of them cannot be mistaken for losing the other.
    pages.push_back({ "blog post titled with the blog's name", QStringLiteral("https://blog.example.net/2024/bread"),
                      sitePage(QStringLiteral("<title>Slow Bread for Busy People | Crumb Notes</title>"
                                              "<meta property=\"og:site_name\" content=\"Crumb Notes\">"),
                               QStringLiteral("<article class=\"post\"><h1 class=\"entry-title\">Slow Bread for Busy People</h1>"
                                              "<p class=\"meta\">Posted on 3 May 2024 by Ada</p><p>") + bread +
                                   QStringLiteral("</p><h2>What you need</h2><ul><li>500 g strong flour</li><li>10 g salt</li>"
                                                  "<li>A pinch of yeast</li></ul><p>") + bread + QStringLiteral(" Again.</p></article>")),
                      QStringLiteral("Slow Bread for Busy People"),
                      { "p:Posted on 3 May 2024 by Ada", QStringLiteral("p:") + bread, "h2:What you need", "li:500 g strong flour",
                        "li:10 g salt", "li:A pinch of yeast", QStringLiteral("p:") + bread + QStringLiteral(" Again.") } });
    // The headline differs from the title in its letter case and in having a dash where the title
    // has a colon, and still counts as the same. It is dropped although three short blocks come
    // before it, and those three stay.
    pages.push_back({ "magazine feature: section label, byline and date above an h2 headline",
                      QStringLiteral("https://magazine.example.org/features/flood"),
                      sitePage(QStringLiteral("<meta property=\"og:title\" content=\"After the Flood: A Town Rebuilds\">"),
                               QStringLiteral("<article><h3>Features</h3><p class=\"byline\">By Ada Lovel</p><p>12 June 2024</p>"
                                              "<h2>After the flood \u2014 a town rebuilds</h2><p>") + flood +
                                   QStringLiteral("</p><p>") + council + QStringLiteral("</p></article>")),
                      QStringLiteral("After the Flood: A Town Rebuilds"),
                      { "h3:Features", "p:By Ada Lovel", "p:12 June 2024", QStringLiteral("p:") + flood,
                        QStringLiteral("p:") + council } });
    // The h1 begins with the whole title but goes on with "as waters recede". Dropping it would
    // lose those words, so it is wanted as a block: sharing a beginning is not enough.
    pages.push_back({ "story whose headline only starts like its title", QStringLiteral("https://news.example.com/council"),
                      sitePage(QStringLiteral("<title>Council opens flood fund</title>"),
                               QStringLiteral("<article><h1>Council opens flood fund as waters recede</h1><p>") + council +
                                   QStringLiteral("</p><p>") + flood + QStringLiteral("</p></article>")),
                      QStringLiteral("Council opens flood fund"),
                      { "h1:Council opens flood fund as waters recede", QStringLiteral("p:") + council,
                        QStringLiteral("p:") + flood } });
    // The h2 has the words of the title but comes after a full paragraph, which makes it a section
    // heading. Compare the magazine page, where only a label, a byline and a date stand before the
    // headline.
    pages.push_back({ "essay naming its title again further down", QStringLiteral("https://essays.example.com/rivers"),
                      sitePage(QStringLiteral("<title>The Rivers We Keep</title>"),
                               QStringLiteral("<article><p>") + essay + QStringLiteral("</p><h2>The rivers we keep</h2><p>") + flood +
                                   QStringLiteral("</p></article>")),
                      QStringLiteral("The Rivers We Keep"),
                      { QStringLiteral("p:") + essay, "h2:The rivers we keep", QStringLiteral("p:") + flood } });
    pages.push_back({ "Turkish story with its headline in capitals", QStringLiteral("https://haber.example.com.tr/kar"),
                      sitePage(QString::fromUtf8("<title>Kış geldi: İstanbul'da kar yağışı başladı</title>"),
                               QString::fromUtf8("<article><h1>KIŞ GELDİ: İSTANBUL\u2019DA KAR YAĞIŞI BAŞLADI</h1><p>") + kar +
                                   QStringLiteral("</p><p>") + karMore + QStringLiteral("</p></article>"),
                               QStringLiteral(" lang=\"tr\"")),
                      QString::fromUtf8("Kış geldi: İstanbul'da kar yağışı başladı"),
                      { QStringLiteral("p:") + kar, QStringLiteral("p:") + karMore } });
    // Built without sitePage because it must have no title element. The h1 supplies the title and,
    // being used for that, is not wanted among the blocks.
    pages.push_back({ "page naming its title only in its h1", QStringLiteral("https://plain.example.com/notes/flood.html"),
                      QStringLiteral("<html><body><h1>Notes on the Flood</h1><p>") + flood + QStringLiteral("</p><p>") + council +
                          QStringLiteral("</p></body></html>"),
                      QStringLiteral("Notes on the Flood"), { QStringLiteral("p:") + flood, QStringLiteral("p:") + council } });
    // The wanted paragraph has no direction mark in front, since its text already starts with an
    // Arabic letter; a needless mark would make the block unequal and count against the page.
    pages.push_back({ "Arabic story, right to left", QStringLiteral("https://akhbar.example.com/river"),
                      sitePage(QString::fromUtf8("<title>النهر يغير مجراه</title>"),
                               QString::fromUtf8("<article><h1>النهر يغير مجراه</h1><p>") + arabic + QStringLiteral("</p></article>"),
                               QStringLiteral(" dir=\"rtl\" lang=\"ar\"")),
                      QString::fromUtf8("النهر يغير مجراه"), { QStringLiteral("p:") + arabic } });
    // The site's name follows a plain hyphen here. The picture before the headline stays while the
    // headline below it goes, despite the different capitals. Steps of the ordered list are wanted
    // with their numbers, unlike the ingredients of the blog post.
    pages.push_back({ "recipe with its picture above the headline", QStringLiteral("https://food.example.com/recipes/loaf"),
                      sitePage(QStringLiteral("<title>Overnight Country Loaf - Good Food Example</title>"
                                              "<meta property=\"og:site_name\" content=\"Good Food Example\">"),
                               QStringLiteral("<article><figure><img src=\"/img/loaf.jpg\" alt=\"A round loaf on a board\"></figure>"
                                              "<h1>Overnight country loaf</h1><p>") + bread +
                                   QStringLiteral("</p><h2>Method</h2><ol><li>Mix the flour, water and yeast.</li>"
                                                  "<li>Leave overnight, then shape and bake.</li></ol></article>")),
                      QStringLiteral("Overnight Country Loaf"),
                      { "img:https://food.example.com/img/loaf.jpg|A round loaf on a board", QStringLiteral("p:") + bread,
                        "h2:Method", "li:1. Mix the flour, water and yeast.", "li:2. Leave overnight, then shape and bake." } });
    // "Installing the tool" and "Install the tool" are close but not the same words, so the
    // heading is kept. The command inside pre and code is wanted once, as a single code block.
    pages.push_back({ "documentation page whose heading says it another way", QStringLiteral("https://docs.example.dev/install"),
                      sitePage(QStringLiteral("<title>Install the tool</title>"),
                               QStringLiteral("<article><h1>Installing the tool</h1><p>") + install +
                                   QStringLiteral("</p><pre><code>sudo apt install tool</code></pre></article>")),
                      QStringLiteral("Install the tool"),
                      { "h1:Installing the tool", QStringLiteral("p:") + install, "code:sudo apt install tool" } });
    // Nothing in the article repeats the title, so there is no headline to drop, and the first
    // paragraph must not be taken for one.
    pages.push_back({ "column without any heading", QStringLiteral("https://news.example.com/opinion/water"),
                      sitePage(QStringLiteral("<title>Let the River Be</title>"),
                               QStringLiteral("<article><p>") + essay + QStringLiteral("</p><p>") + flood +
                                   QStringLiteral("</p></article>")),
                      QStringLiteral("Let the River Be"), { QStringLiteral("p:") + essay, QStringLiteral("p:") + flood } });
    // Only the h1 goes. The times are headings of the entries and stay, even "10:45", which comes
    // right after a line that names the same time.
    pages.push_back({ "live report: the headline, then timed entries", QStringLiteral("https://news.example.com/live/flood"),
                      sitePage(QStringLiteral("<title>Flood latest: river peaks in the lower town</title>"),
                               QStringLiteral("<article><h1>Flood latest: river peaks in the lower town</h1><p>Updated 10:45</p>"
                                              "<h3>10:45</h3><p>") + flood + QStringLiteral("</p><h3>09:30</h3><p>") + council +
                                   QStringLiteral("</p></article>")),
                      QStringLiteral("Flood latest: river peaks in the lower town"),
                      { "p:Updated 10:45", "h3:10:45", QStringLiteral("p:") + flood, "h3:09:30", QStringLiteral("p:") + council } });
    // Twelve pages with 47 wanted blocks in all. The floors on right titles and exact pages are
    // counts, so when a page is added they have to rise with it, or one of the pages could miss
    // unnoticed by them.
    return pages;
}

// The length of the longest sequence of blocks both lists hold in the same order.
qsizetype blocksInCommon(const QStringList& found, const QStringList& wanted)
{
    // After each found block, row[j] is the best length against the first j wanted blocks. Entry 0
    // stands for no wanted blocks and stays 0, which is why there is one entry more than there are
    // blocks.
    std::vector<qsizetype> row(std::size_t(wanted.size() + 1), 0);
    for (const QString& block : found) {
        // Holds what row[j] was before the current found block, and starts at 0 because entry 0
        // never changes.
        qsizetype diagonal = 0;
        for (qsizetype j = 0; j < wanted.size(); ++j) {
            // Saved before the next line overwrites it, because the following column needs the old
            // value as its diagonal.
            const qsizetype above = row[std::size_t(j + 1)];
            // A match extends the best result without either block; otherwise the better result
            // without one of them is carried on. For found a, c, b and wanted a, b, c the row goes
            // from 0 1 1 1 to 0 1 1 2 to 0 1 2 2, so the answer is 2. The blocks in common need
            // not be neighbours, only in the same order.
            row[std::size_t(j + 1)] = block == wanted[j] ? diagonal + 1 : std::max(above, row[std::size_t(j)]);
            diagonal = above;
        }
    }
    // Also right for empty lists: with nothing wanted the row is its single 0, and with nothing
    // found it is still all zeros.
    return row.back();
}

} // namespace

// Block counts are added up over the pages before dividing, so a page with many blocks weighs more
// than one with few. A page that is not as wanted does not stop the run, and the totals cover the
// whole corpus.
TEST(ArticleExtractionFigures, Corpus)
{
    const std::vector<CorpusPage> pages = corpus();
    qsizetype titlesRight = 0;
    qsizetype pagesExact = 0;
    qsizetype found = 0;
    qsizetype wanted = 0;
    qsizetype common = 0;
    for (const CorpusPage& page : pages) {
        const ExtractedArticle article = Engine::extract(page.html, QUrl(page.url));
        const QStringList blocks = describeAll(article.blocks);
        // The titles must be equal character for character; the leniency about case and dashes
        // applies to recognizing the headline, not to this score.
        const bool titleRight = article.title == page.title;
        titlesRight += titleRight ? 1 : 0;
        // The conditional operator binds more loosely than && and ==, so 1 is added only if the
        // title is right and the block lists are equal.
        pagesExact += titleRight && blocks == page.blocks ? 1 : 0;
        found += blocks.size();
        wanted += page.blocks.size();
        common += blocksInCommon(blocks, page.blocks);
        // The exact opposite of the condition for a page counted above, so each page missing from
        // pagesExact is named in the output with what was extracted.
        if (!titleRight || blocks != page.blocks) {
            std::printf("not as wanted: %s\n  title: %s\n  blocks: %s\n", page.name, qPrintable(article.title),
                        qPrintable(blocks.join(QStringLiteral(" / "))));
        }
    }
    // Precision falls with blocks that should not be there, recall with wanted ones that are
    // missing. With 47 blocks wanted, one extra gives a precision of 47/48, about 0.979, and one
    // missing gives a recall of 46/47, also about 0.979. If nothing is found the result is 0.0 and
    // not a division by zero, and so it fails its floor.
    const double precision = found == 0 ? 0.0 : double(common) / double(found);
    const double recall = wanted == 0 ? 0.0 : double(common) / double(wanted);
    // The counts have different integer types, and the casts give each the type that %lld expects.
    // The line is printed before the checks, so the figures appear when a floor is missed too.
    std::printf("extraction figures: pages %lld, titles right %lld, pages exact %lld, blocks found %lld, wanted %lld, "
                "in common %lld, precision %.3f, recall %.3f\n",
                qlonglong(pages.size()), qlonglong(titlesRight), qlonglong(pagesExact), qlonglong(found),
                qlonglong(wanted), qlonglong(common), precision, recall);

    // The floors: the figures of the extractor as it stands.
    EXPECT_GE(titlesRight, 12);
    // Stricter than the floor on titles, since such a page needs its blocks right as well.
    EXPECT_GE(pagesExact, 12);
    // At 1.000 there is no slack: a single extra or misplaced block on one page fails the test.
    // Comparing doubles is exact here, because equal counts divide to precisely 1.0.
    EXPECT_GE(precision, 1.000);
    // Likewise, one wanted block lost or altered anywhere is enough to fail. An altered block
    // lowers both figures, as it is one found in excess and one wanted missing.
    EXPECT_GE(recall, 1.000);
}
