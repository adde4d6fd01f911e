// Block extraction in book mode (chapters keep all of their text), and the head title that
// must not reach the blocks in either mode.

#include "ArticleExtractorEngine.h"
#include "BookChapterFixture.h"
#include "HTMLScanner.h"
#include "LinearWorkCheck.h"

#include <QStringList>

#include <gtest/gtest.h>

using Engine = ArticleExtractorEngine;
using BookChapterFixture::describeAll;

namespace {

const QUrl chapterURL(QStringLiteral("file:///book/OEBPS/Text/chapter3.xhtml"));
const QString imagesURL(QStringLiteral("file:///book/OEBPS/images"));

// The importer's filter: files inside the book folder only.
bool insideBook(const QString& url)
{
    return url.startsWith(QStringLiteral("file:///book/"));
}

QList<ReadingContentBlock> bookBlocks(const QString& html)
{
    return Engine::extractBlocks(html, chapterURL, insideBook, Engine::ExtractionMode::book);
}

QString xhtml(const QString& body)
{
    return QString::fromUtf8(BookChapterFixture::xhtmlDocument(body, QStringLiteral("<title>Head title</title>")));
}

} // namespace

TEST(BookChapterExtraction, EveryPieceOfBodyTextOnceAndInOrder)
{
    const QString chapter = QString::fromUtf8(BookChapterFixture::readFile(BookChapterFixture::harbourChapterName()));
    ASSERT_FALSE(chapter.isEmpty());
    const QList<ReadingContentBlock> blocks = bookBlocks(chapter);
    EXPECT_EQ(describeAll(blocks), BookChapterFixture::harbourChapterBlocks(imagesURL));
    EXPECT_EQ(BookChapterFixture::neverShownTextFound(blocks), QStringList());

    // Web pages keep their noise rules: the navigation, the footnote, the footer, the short
    // poem lines and the ";" list are not part of a web article.
    const QStringList web = describeAll(Engine::extractBlocks(chapter, chapterURL, insideBook));
    for (const char* gone : { "li:1. Arrival", "p:1. The town was called Velm in the old maps.", "p:End of Chapter Three",
                              "p:alone.", "p:nets; ropes; lanterns; bread; salt" }) {
        EXPECT_FALSE(web.contains(QString::fromUtf8(gone))) << gone;
    }
}

TEST(BookChapterExtraction, StructureCases)
{
    struct Case {
        const char* name;
        QString body;
        QStringList expected;
    };
    const Case cases[] = {
        { "a nested list: outer text before and after the inner list, each once",
          QStringLiteral("<ul><li>Outer<ul><li>Inner</li></ul>tail</li></ul>"), { "li:Outer", "li:Inner", "li:tail" } },
        { "paragraphs in a quotation are quotes; a list item in a quotation is a list item",
          QStringLiteral("<blockquote><p>First.</p><p>Second.</p><ul><li>Listed</li></ul></blockquote>"),
          { "q:First.", "q:Second.", "li:Listed" } },
        { "repeated lines and one-letter lines are text of the book",
          QStringLiteral("<p>Nevermore.</p><p>Nevermore.</p><p>I</p><li>x</li><p>All rights reserved.</p>"),
          { "p:Nevermore.", "p:Nevermore.", "p:I", "li:x", "p:All rights reserved." } },
        { "preformatted text keeps its lines; blocks inside it end lines",
          QStringLiteral("<pre>\n  one\n  two<br/>three<div>four</div>five</pre>"),
          { "code:one\n  two\nthree\nfour\nfive" } },
        { "headings, list items: a line break is a space; levels 5 and 6 are 4",
          QStringLiteral("<h5>Part<br/>One</h5><h6>Six</h6><li>Name<br/>Role</li>"),
          { "h4:Part One", "h4:Six", "li:Name Role" } },
        { "pictures stand where they are, inside paragraphs too",
          QStringLiteral("<p>A gull <img src=\"../images/gull.png\" alt=\"gull\"/> circled.</p>"
                         "<p class=\"center\"><img src=\"../images/pixel-art.png\" width=\"1\"/></p>"
                         "<img src=\"https://example.com/remote.png\"/><img src=\"../images/plate.png\"/>"
                         "<img src=\"../images/plate.png\"/>"),
          { "p:A gull", "img:file:///book/OEBPS/images/gull.png|gull", "p:circled.",
            "img:file:///book/OEBPS/images/pixel-art.png", "img:file:///book/OEBPS/images/plate.png",
            "img:file:///book/OEBPS/images/plate.png" } },
        { "an inline SVG picture names its image with href or xlink:href; SVG graphics give no text",
          QStringLiteral("<svg><g><path d=\"M0 0\">path data</path><image href=\"../images/a.png\"/></g></svg>"
                         "<svg><image xlink:href=\"/etc/passwd\"/><image xlink:href=\"../images/b.png\"></image></svg>"),
          { "img:file:///book/OEBPS/images/a.png", "img:file:///book/OEBPS/images/b.png" } },
        { "prefixed SVG elements; the fallback branch of an EPUB 2 switch",
          QStringLiteral("<svg:svg><svg:title>Cover</svg:title><svg:image xlink:href=\"../images/c.png\"/></svg:svg>"
                         "<epub:switch><epub:case required-namespace=\"http://www.w3.org/1998/Math/MathML\"><math><mi>y</mi>"
                         "</math></epub:case><epub:default><p>y squared</p></epub:default></epub:switch>"),
          { "img:file:///book/OEBPS/images/c.png", "p:y squared" } },
        { "HTML inside an SVG foreign object is text again",
          QStringLiteral("<svg><foreignObject><p>Inside <b>foreign</b></p></foreignObject><text>Label</text></svg>"),
          { "p:Inside foreign", "p:Label" } },
        { "never-shown elements go whole; an unclosed hidden element loses its tag only",
          QStringLiteral("<p>Kept</p><div hidden=\"\"><p>a</p><div><p>b</p></div></div><p style=\"DISPLAY : none\">c</p>"
                         "<math><semantics><mi>x</mi><annotation encoding=\"TeX\">x^2</annotation></semantics></math>"
                         "<details hidden=\"until-found\"><p>Found by search</p></details>"
                         "<p hidden>unclosed<p>shown</p>"),
          { "p:Kept", "p:x", "p:Found by search", "p:unclosed", "p:shown" } },
        { "an XHTML empty script does not swallow what follows it",
          QStringLiteral("<script src=\"a.js\"/><p>Between</p><script>var s = '<p>no</p>';</script><p>After</p>"),
          { "p:Between", "p:After" } },
        { "text outside any element, CDATA text, entities; other markup is not text",
          QStringLiteral("Loose start<?pi data?><p>Fish &amp; chips&#x21;</p><![CDATA[Raw <text>]]>"
                         "<div>one</div>< lone"),
          { "p:Loose start", "p:Fish & chips!", "p:Raw <text>", "p:one", "p:< lone" } },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(describeAll(bookBlocks(xhtml(c.body))), c.expected) << c.name;
    }
    // A head without its closing tag ends at the body.
    EXPECT_EQ(describeAll(bookBlocks(QStringLiteral("<html><head><title>T</title><meta name=x>Stray head text<body>"
                                                    "<p>Body</p></body></html>"))),
              QStringList({ "p:Body" }));
}

TEST(BookChapterExtraction, PictureOnlyDocuments)
{
    EXPECT_EQ(describeAll(bookBlocks(xhtml(QStringLiteral("<div class=\"plate\"><img src=\"../images/plate1.jpg\" alt=\"Plate I\"/></div>")))),
              QStringList({ "img:file:///book/OEBPS/images/plate1.jpg|Plate I" }));
    EXPECT_EQ(describeAll(bookBlocks(xhtml(QStringLiteral(
                  "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" version=\"1.1\" "
                  "width=\"100%\" height=\"100%\" viewBox=\"0 0 600 800\" preserveAspectRatio=\"xMidYMid meet\">"
                  "<image width=\"600\" height=\"800\" xlink:href=\"../images/cover.jpg\"/></svg>")))),
              QStringList({ "img:file:///book/OEBPS/images/cover.jpg" }));
}

// A whole document's <title> names it: in neither mode does it reach the text, least of
// all glued to the first line.
TEST(BookChapterExtraction, HeadTitleIsNeverText)
{
    const QString fallback = QStringLiteral("<html><head><title>Page Title</title></head><body><div>First line here</div>"
                                            "<div>Second line here</div></body></html>");
    const QString loose = QStringLiteral("<html><head><title>A title of five words</title></head><body>"
                                         "<div>Loose text of six words here</div><p>Para</p></body></html>");
    EXPECT_EQ(describeAll(Engine::extractBlocks(fallback)), QStringList({ "p:First line here", "p:Second line here" }));
    EXPECT_EQ(describeAll(Engine::extractBlocks(loose)), QStringList({ "p:Loose text of six words here", "p:Para" }));
    EXPECT_EQ(describeAll(bookBlocks(fallback)), QStringList({ "p:First line here", "p:Second line here" }));
    // A title element without its closing tag loses its tag only; "</titles>" does not close it.
    EXPECT_EQ(describeAll(Engine::extractBlocks(QStringLiteral("<title>Kept words</titles><p>x</p>"))),
              QStringList({ "p:x" }));
    EXPECT_EQ(describeAll(Engine::extractBlocks(QStringLiteral("<div>Unclosed <title>title text</div>"))),
              QStringList({ "p:Unclosed title text" }));
}

namespace {

quint64 bookExtractionWork(const QString& html)
{
    const quint64 before = HTMLScanner::scanWork();
    bookBlocks(html);
    return HTMLScanner::scanWork() - before;
}

} // namespace

TEST(BookChapterExtraction, HostileChapterWorkGrowsLinearly)
{
    // Shapes of unclosed and nested elements of every kind the book walk treats apart.
    const std::pair<QString, QString> shapes[] = {
        { QStringLiteral("<p><div class=\"ad-slot\"><nav x><li><h2 a><pre b><blockquote><img src=\"x\" <!-- <meta a <a "),
          QString() },
        { QStringLiteral("<li><blockquote><h3>text<br>"), QStringLiteral("</h3></blockquote></li>") },
        { QStringLiteral("<div hidden><span style=\"display:none\"><p>x</p>"), QStringLiteral("</span></div>") },
        { QStringLiteral("<svg><text>label<tspan>t</tspan><foreignObject><p>x</p>"), QStringLiteral("</text></svg>") },
        { QStringLiteral("<head><title>t</title><script>s<style>c<template><p>x</p>"), QStringLiteral("</template>") },
        { QStringLiteral("<![CDATA[ x <!x <?y </ z <td>cell &amp; more"), QString() },
        { QStringLiteral("<pre>code<div>line</div><br>"), QStringLiteral("</pre>") },
        { QStringLiteral("<p>line<br/><br/>"), QString() },
        { QStringLiteral("<ol reversed><li>step<ul><li>inner"), QString() },
    };
    for (const auto& shape : shapes) {
        expectWorkGrowsLinearly(shape, bookExtractionWork);
    }
}
