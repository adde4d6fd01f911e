// Block extraction in book mode (chapters keep all of their text), and the head title that
// must not reach the blocks in either mode.

#include "ArticleExtractorEngine.h"
#include "BookChapterFixture.h"
#include "FeedEntityBudget.h"
#include "HTMLScanner.h"
#include "LinearWorkCheck.h"
#include "XMLInternalSubset.h"

#include <QStringList>

#include <gtest/gtest.h>

using Engine = ArticleExtractorEngine;
using BookChapterFixture::describeAll;

namespace {

const QUrl chapterURL(QStringLiteral("file:///book/OEBPS/Text/chapter3.xhtml"));
// Handed to harbourChapterBlocks to build the expected picture entries. It has to name the folder
// that "../images" reaches from chapterURL, or the pictures of the harbour chapter no longer
// match.
const QString imagesURL(QStringLiteral("file:///book/OEBPS/images"));

// The importer's filter: files inside the book folder only.
bool insideBook(const QString& url)
{
    return url.startsWith(QStringLiteral("file:///book/"));
}

// The book-mode cases go through this one call, so they share base address, picture filter and
// mode. The web-mode checks call the engine directly and leave the mode at its default.
QList<ReadingContentBlock> bookBlocks(const QString& html)
{
    return Engine::extractBlocks(html, chapterURL, insideBook, Engine::ExtractionMode::book);
}

// The fixed head title makes each case that uses this wrapper a test of the head as well. The
// tests compare complete block lists, so "Head title" leaking into the text would add an entry or
// change the first one.
QString xhtml(const QString& body)
{
    return QString::fromUtf8(BookChapterFixture::xhtmlDocument(body, QStringLiteral("<title>Head title</title>")));
}

} // namespace

TEST(BookChapterExtraction, EveryPieceOfBodyTextOnceAndInOrder)
{
    const QString chapter = QString::fromUtf8(BookChapterFixture::readFile(BookChapterFixture::harbourChapterName()));
    // An empty chapter has to stop the test here, because the web checks further down look for
    // absence and would pass on an empty list without testing anything.
    ASSERT_FALSE(chapter.isEmpty());
    const QList<ReadingContentBlock> blocks = bookBlocks(chapter);
    // Comparing the complete list covers three rules at once: a lost block, a repeated block and a
    // block out of order each make the lists differ.
    EXPECT_EQ(describeAll(blocks), BookChapterFixture::harbourChapterBlocks(imagesURL));
    EXPECT_EQ(BookChapterFixture::neverShownTextFound(blocks), QStringList());

    // Web pages keep their noise rules: the navigation, the footnote, the footer, the short
    // poem lines and the ";" list are not part of a web article.
    const QStringList web = describeAll(Engine::extractBlocks(chapter, chapterURL, insideBook));
    // These strings are complete block descriptions, and QStringList::contains compares whole
    // entries. "p:alone." therefore finds a paragraph consisting of just that word, not a longer
    // paragraph that ends with it.
    for (const char* gone : { "li:1. Arrival", "p:1. The town was called Velm in the old maps.", "p:End of Chapter Three",
                              "p:alone.", "p:nets; ropes; lanterns; bread; salt" }) {
        EXPECT_FALSE(web.contains(QString::fromUtf8(gone))) << gone;
    }
}

TEST(BookChapterExtraction, StructureCases)
{
    // The expected entries use the notation of describeAll: a prefix for the kind of block (p, li,
    // q, code, h1 to h4, img), a colon and then the text. A picture gives its address, followed by
    // "|" and the alternative text if it has one.
    struct Case {
        const char* name;
        QString body;
        QStringList expected;
    };
    // Two cases traced. "A gull", a picture and "circled." share one paragraph, yet give three
    // blocks, because a picture ends the text before it and starts a new block after it. In the
    // same case plate.png stands twice and is expected twice, and a width of 1 does not disqualify
    // pixel-art.png. In the hidden-element case the closed hidden div takes its nested div along,
    // so the matching end tag has to be found by counting depth, not by taking the first "</div>".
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
    // The checks in this loop do not stop the test, so one run reports all the cases that differ,
    // each under its name.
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
    // A page without a word of text still has to give a block, otherwise the plates of a book
    // would vanish. The alternative text follows the "|" in the expected entry.
    EXPECT_EQ(describeAll(bookBlocks(xhtml(QStringLiteral("<div class=\"plate\"><img src=\"../images/plate1.jpg\" alt=\"Plate I\"/></div>")))),
              QStringList({ "img:file:///book/OEBPS/images/plate1.jpg|Plate I" }));
    // A cover page as an SVG wrapper: the picture is named by xlink:href inside the drawing, and
    // the sizes given in percent and by viewBox play no part in the result. Without alternative
    // text the entry ends at the address.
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
    // The body holds nothing but div elements, so there is no paragraph to anchor the text. A
    // leaked title would show up as an extra entry or as "Page Title" joined to "First line here".
    const QString fallback = QStringLiteral("<html><head><title>Page Title</title></head><body><div>First line here</div>"
                                            "<div>Second line here</div></body></html>");
    // Here loose text in a div stands beside a real paragraph. Both must survive in web mode, in
    // document order, while the five-word title stays out although it is about as long as the
    // loose line.
    const QString loose = QStringLiteral("<html><head><title>A title of five words</title></head><body>"
                                         "<div>Loose text of six words here</div><p>Para</p></body></html>");
    EXPECT_EQ(describeAll(Engine::extractBlocks(fallback)), QStringList({ "p:First line here", "p:Second line here" }));
    EXPECT_EQ(describeAll(Engine::extractBlocks(loose)), QStringList({ "p:Loose text of six words here", "p:Para" }));
    EXPECT_EQ(describeAll(bookBlocks(fallback)), QStringList({ "p:First line here", "p:Second line here" }));
    // A title element without its closing tag loses its tag only; "</titles>" does not close it.
    EXPECT_EQ(describeAll(Engine::extractBlocks(QStringLiteral("<title>Kept words</titles><p>x</p>"))),
              QStringList({ "p:x" }));
    // With no end tag to mark where the title stops, its words count as ordinary text and run on
    // from the word before: "Unclosed " and "title text" make one paragraph.
    EXPECT_EQ(describeAll(Engine::extractBlocks(QStringLiteral("<div>Unclosed <title>title text</div>"))),
              QStringList({ "p:Unclosed title text" }));
}

namespace {

// Measures work as characters looked at instead of elapsed time, so the result does not depend on
// the speed or load of the machine. The blocks themselves are thrown away.
quint64 bookExtractionWork(const QString& html)
{
    // The scanner's count is a running total, so the cost of one extraction is the difference
    // between two readings. Other scanning between the readings would be charged to this document.
    const quint64 before = HTMLScanner::scanWork();
    bookBlocks(html);
    return HTMLScanner::scanWork() - before;
}

} // namespace

namespace {

// A chapter whose DOCTYPE carries the internal subset `subset`, with `body`.
QString chapterWithSubset(const QString& subset, const QString& body,
                          const QString& doctype = QStringLiteral("<!DOCTYPE html ["))
{
    // The subset is placed directly between `doctype` and "]>", so a caller passing its own
    // document type must end it with the opening "[". The parts are joined with + and not filled
    // in with arg(), which leaves a "%" in a parameter entity declaration untouched.
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n") + doctype + subset
        + QStringLiteral("]>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>t</title></head><body>") + body
        + QStringLiteral("</body></html>");
}

} // namespace

// A chapter is XML: its DOCTYPE's internal subset is no text, and the general entities it
// declares read as their text, as an XML reader reads them.
TEST(BookChapterExtraction, DocumentTypeSubsetsReadAsXML)
{
    struct Case {
        const char* name;
        QString subset;
        QString body;
        QStringList expected;
    };
    // One value is in double quotes and the other in single quotes, and the name holds a letter
    // outside ASCII, so the cases sharing these declarations cover both quoting styles and
    // non-ASCII values.
    const QString people = QStringLiteral("<!ENTITY author \"Ay\u015Fe Tan\">\n<!ENTITY plate 'plate.png'>");
    // The "series" case in steps: declaring "and" turns "&#38;amp;" into "&amp;", and declaring
    // "series" turns "&#x21;" into "!". Using "&series;" then expands "&and;" to "&amp;", which
    // reads as "&", and "&author;" to the name, giving "Tales & Ayşe Tan!". In the circular case
    // "&a;" gives x and "&b;", that gives y and "&a;", and this last reference stays as written:
    // "xy&a;". Where "word" is declared twice the first declaration wins, and redeclaring "lt" has
    // no effect.
    const Case cases[] = {
        { "the subset is no text", QStringLiteral("<!ENTITY nbsp \"&#160;\">"), QStringLiteral("<p>Eight&nbsp;bells</p>"),
          { "p:Eight bells" } },
        { "a declared entity in text and in attribute values", people,
          QStringLiteral("<p>By &author;.</p><img src=\"../images/&plate;\" alt=\"&author;\"/>"),
          { "p:By Ay\u015Fe Tan.", "img:file:///book/OEBPS/images/plate.png|Ay\u015Fe Tan" } },
        { "character references resolve where an entity is declared, other entities where it is used",
          people + QStringLiteral("<!ENTITY and \"&#38;amp;\"><!ENTITY series \"Tales &and; &author;&#x21;\">"),
          QStringLiteral("<h1>&series;</h1>"), { "h1:Tales & Ay\u015Fe Tan!" } },
        { "markup in an entity is read as markup", QStringLiteral("<!ENTITY sign \"<em>Yours</em>,<br/>A.\">"),
          QStringLiteral("<p>&sign;</p>"), { "p:Yours,\nA." } },
        { "comments, processing instructions, parameter entities and other declarations in the subset",
          QStringLiteral(" <!-- ]> --> <!ENTITY % shared \"ignored\"> %shared; <?note ]> ?> <!ELEMENT p ANY>"
                         " <!ATTLIST p class CDATA \"]>\"> <!ENTITY word \"kept\"> <!ENTITY word \"second\"> "),
          QStringLiteral("<p>&word;</p>"), { "p:kept" } },
        { "an external entity is never loaded", QStringLiteral("<!ENTITY host SYSTEM \"file:///etc/hostname\">"),
          QStringLiteral("<p>[&host;]</p>"), { "p:[&host;]" } },
        { "predefined and undeclared HTML names keep their meaning", QStringLiteral("<!ENTITY lt \"less\"><!ENTITY one \"1\">"),
          QStringLiteral("<p>&one; &lt; Caf&eacute;</p>"), { "p:1 < Caf\u00E9" } },
        { "no reference inside CDATA or a comment", people,
          QStringLiteral("<p><![CDATA[&author;]]><!-- &author; --></p>"), { "p:&author;" } },
        { "entities that refer to each other stop at the reference that closes the circle",
          QStringLiteral("<!ENTITY a \"x&b;\"><!ENTITY b \"y&a;\">"), QStringLiteral("<p>&a;</p>"), { "p:xy&a;" } },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(describeAll(bookBlocks(chapterWithSubset(c.subset, c.body))), c.expected) << c.name;
    }
    // Behind a public identifier and a system literal holding "[".
    EXPECT_EQ(describeAll(bookBlocks(chapterWithSubset(people, QStringLiteral("<p>&author;</p>"),
                                                       QStringLiteral("<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" "
                                                                      "\"http://example.com/[x].dtd\" [")))),
              QStringList({ "p:Ay\u015Fe Tan" }));
    // The keyword in any case, as HTML writes it.
    for (const char* doctype : { "<!doctype html [", "<!DocType html [" }) {
        EXPECT_EQ(describeAll(bookBlocks(chapterWithSubset(people, QStringLiteral("<p>&author;</p>"), QString::fromLatin1(doctype)))),
                  QStringList({ "p:Ay\u015Fe Tan" }))
            << doctype;
    }
}

// A hostile subset cannot blow a chapter up: what its entities add to one chapter is bounded
// (references past the bound stay as written), and only the first declarations count.
TEST(BookChapterExtraction, DocumentTypeSubsetsAreBounded)
{
    const qsizetype bound = FeedEntityBudget::maxExpandedCharacters;
    // Adds up the text of all blocks, so an expansion split over several blocks would still be
    // measured in full.
    const auto textLength = [](const QList<ReadingContentBlock>& blocks) {
        qsizetype length = 0;
        for (const ReadingContentBlock& block : blocks) {
            length += block.text.size();
        }
        return length;
    };
    // Each entity ten of the one before: "&lol9;" would be three billion characters.
    QString laughs = QStringLiteral("<!ENTITY lol0 \"lol\">");
    // With lol0 at 3 characters, lol1 expands to 30, lol2 to 300 and lolN to 3 times ten to the
    // power N. The declarations themselves stay tiny, so a limit on document size would not catch
    // this shape.
    for (int i = 1; i <= 9; ++i) {
        laughs += QStringLiteral("<!ENTITY lol%1 \"%2\">").arg(i).arg(QStringLiteral("&lol%1;").arg(i - 1).repeated(10));
    }
    for (const char* doctype : { "<!DOCTYPE html [", "<!doctype html [" }) {
        const QList<ReadingContentBlock> bomb
            = bookBlocks(chapterWithSubset(laughs, QStringLiteral("<p>&lol9;</p>"), QString::fromLatin1(doctype)));
        // The checks below index the first block, so a different count has to end the test here.
        ASSERT_EQ(bomb.size(), 1) << doctype;
        EXPECT_LE(textLength(bomb), bound) << doctype;
        // Shows that expansion stopped at the bound and kept the rest. Dropping the text
        // altogether would also satisfy the length check above.
        EXPECT_TRUE(bomb[0].text.contains(QStringLiteral("&lol"))) << "references past the bound stay as written";
    }

    // An entity used past the bound: the references after it stay as written.
    const QString hundred = QStringLiteral("0123456789").repeated(10);
    // At 100 characters per expansion, bound / 100 references use up the bound and ten more go
    // past it. With a bound of 1,000,000, for example, that makes 10,010 references.
    const QString many = QStringLiteral("<p>") + QStringLiteral("&e;").repeated(bound / hundred.size() + 10) + QStringLiteral("</p>");
    const QList<ReadingContentBlock> flood
        = bookBlocks(chapterWithSubset(QStringLiteral("<!ENTITY e \"%1\">").arg(hundred), many));
    ASSERT_EQ(flood.size(), 1);
    EXPECT_TRUE(flood[0].text.startsWith(hundred + hundred));
    EXPECT_TRUE(flood[0].text.endsWith(QStringLiteral("&e;&e;")));
    // Expanded text is limited by the bound, and references left alone cannot be longer than the
    // source they came from, so the two sizes together limit the result.
    EXPECT_LE(textLength(flood), bound + many.size());

    // Declarations past the first ones are not honoured.
    QString declarations;
    // The loop includes its upper limit, so it declares one entity more than is honoured: e0 up to
    // e followed by the limit itself.
    for (qsizetype i = 0; i <= XMLInternalSubset::maxDeclaredEntities; ++i) {
        declarations += QStringLiteral("<!ENTITY e%1 \"v%1\">").arg(i);
    }
    const qsizetype last = XMLInternalSubset::maxDeclaredEntities;
    // The first declaration must still work while the one just past the limit stays a written
    // reference. This pins the limit exactly, from both sides.
    EXPECT_EQ(describeAll(bookBlocks(chapterWithSubset(declarations, QStringLiteral("<p>&e0; &e%1;</p>").arg(last)))),
              QStringList({ QStringLiteral("p:v0 &e%1;").arg(last) }));
}

// A quadratic walk typically comes from searching for an end tag from each start tag, so these
// shapes repeat openings that are never closed, or nest elements that the walk skips, hides or
// treats as preformatted.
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
        // The shapes are measured without the xhtml() wrapper, since bookExtractionWork passes on
        // its text as it gets it. No well-formed head or body frames the broken markup.
        expectWorkGrowsLinearly(shape, bookExtractionWork);
    }
}
