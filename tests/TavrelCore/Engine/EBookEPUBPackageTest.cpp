// EPUB packages as books come: prefixed package elements, several renditions, spines of
// SVG drawings or pictures, and navigation documents of any size.

#include "BookChapterFixture.h"
#include "EBookEPUBPackage.h"
#include "EBookEngine.h"
#include "HTMLScanner.h"
#include "PlimLanguage.h"
#include "QtTestPrinters.h"
#include "TestEnvironment.h"
#include "ZipFixtureWriter.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>

namespace {

// A rootfile with this media type counts as a package document. The renditions test also writes it
// in other letter case and with spaces around it, and expects it to be recognised.
const QString packageType = QStringLiteral("application/oebps-package+xml");

using BookChapterFixture::xhtmlDocument;

// "mimetype" and a container listing `rootfiles` (full path, media type; an empty media
// type leaves the attribute out), with elements carrying `prefix` when it is not empty.
ZipFixtureWriter epubWithContainer(const QList<std::pair<QString, QString>>& rootfiles, const QString& prefix = {})
{
    // With the prefix "ocf" the elements become "ocf:container" and "ocf:rootfile", and the
    // namespace is bound by "xmlns:ocf". With no prefix both pieces fall back to the plain form,
    // so the same templates serve both.
    const QString p = prefix.isEmpty() ? QString() : prefix + QLatin1Char(':');
    const QString xmlns = prefix.isEmpty() ? QStringLiteral("xmlns") : QStringLiteral("xmlns:") + prefix;
    QString list;
    for (const auto& [path, mediaType] : rootfiles) {
        list += QStringLiteral("<%1rootfile full-path=\"%2\"%3/>")
                    .arg(p, path, mediaType.isEmpty() ? QString() : QStringLiteral(" media-type=\"%1\"").arg(mediaType));
    }
    ZipFixtureWriter zip;
    // The container format wants the "mimetype" entry first in the archive, so it is added before
    // anything else. Callers add their own files to the returned writer afterwards.
    zip.addFile(QStringLiteral("mimetype"), "application/epub+zip", false);
    zip.addFile(QStringLiteral("META-INF/container.xml"),
                QStringLiteral("<?xml version=\"1.0\"?>\n<%1container version=\"1.0\" %2=\"urn:oasis:names:tc:opendocument:"
                               "xmlns:container\"><%1rootfiles>%3</%1rootfiles></%1container>")
                    .arg(p, xmlns, list)
                    .toUtf8());
    return zip;
}

// A package document with `title`, the manifest items (id, href, media type, properties)
// and the spine (ids).
QByteArray packageDocument(const QString& title, const QList<QStringList>& items, const QStringList& spine,
                           const QString& spineAttributes = {})
{
    QString manifest;
    for (const QStringList& item : items) {
        // An item needs its first three strings, since they are indexed without a check; the
        // fourth, such as "nav", is optional. The values go in through one arg() call with several
        // arguments, which does not search inserted text for place markers. Chained calls would
        // take the "%20" in an href such as "image/page%20001.jpg" for a marker and damage it.
        manifest += QStringLiteral("<item id=\"%1\" href=\"%2\" media-type=\"%3\"%4/>\n")
                        .arg(item[0], item[1], item[2],
                             item.size() > 3 ? QStringLiteral(" properties=\"%1\"").arg(item[3]) : QString());
    }
    QString refs;
    for (const QString& id : spine) {
        // Reading order is the order of `spine` and does not depend on the manifest. An id that
        // has no manifest item is written out all the same.
        refs += QStringLiteral("<itemref idref=\"%1\"/>").arg(id);
    }
    // `spineAttributes` follows "<spine" directly, so a value has to start with a space, as "
    // toc=\"ncx\"" does. The single arg() call again keeps percent signs in the finished manifest
    // intact.
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<package xmlns=\"http://www.idpf.org/2007/opf\" "
                          "version=\"3.0\"><metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>%1</dc:title>"
                          "</metadata><manifest>%2</manifest><spine%3>%4</spine></package>")
        .arg(title, manifest, spineAttributes, refs)
        .toUtf8();
}

// Puts text and pictures into one list so that a test can compare their order in a single step.
// Among text blocks the kind is lost: a heading and a paragraph with the same words look alike
// here.
QStringList blockTexts(const EBookChapter& chapter)
{
    QStringList texts;
    for (const ReadingContentBlock& block : chapter.blocks) {
        texts.append(block.kind == ReadingContentBlock::Kind::image ? QStringLiteral("image:") + block.url : block.text);
    }
    return texts;
}

// Block addresses are percent-encoded, so a plain path cannot be compared with them directly:
// "page 001.jpg" has to become "page%20001.jpg" first.
QString fileURL(const QString& path)
{
    return QString::fromUtf8(QUrl::fromLocalFile(path).toEncoded());
}

// Tests that import a whole archive use this fixture: SetUp provides a fresh directory, import()
// writes the archive there and runs the engine on it, and the test examines the returned item and
// the unpacked files. Tests of single parsing functions need no files and do without it.
class EBookEPUBPackageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Chapters without a title of their own get a generated one such as "Chapter 2", which the
        // tests compare in English, so the language has to be set before any import.
        PlimLanguage::setCurrent(PlimLanguage::en);
        m_dir = TestEnvironment::makeTempDirectory(QStringLiteral("epub-package"));
    }

    // Returns the engine's error to the caller instead of checking it, so each test can print its
    // own message. The write is checked with EXPECT_TRUE because the fatal ASSERT macros cannot be
    // used in a function that returns a value.
    std::expected<ReadingItem, EBookEngineError> import(const ZipFixtureWriter& zip, const QString& name) const
    {
        const QString file = m_dir + QLatin1Char('/') + name;
        EXPECT_TRUE(zip.write(file));
        // Imported books go to a subfolder, apart from the archive they come from. The engine
        // object lives for this call only, while the paths in the returned item point at files
        // that remain on disk.
        return EBookEngine(m_dir + QStringLiteral("/Books")).importBook(file);
    }

    QString m_dir;
};

// ----- Package and container ---------------------------------------------------------

TEST_F(EBookEPUBPackageTest, PrefixedPackageElementsAreRecognisedByLocalName)
{
    // The container uses the prefix "ocf", the package "opf" and the contents "ncx", so each of
    // the three readers is tested with a prefix of its own.
    ZipFixtureWriter zip = epubWithContainer({ { QStringLiteral("OPS/book.opf"), packageType } }, QStringLiteral("ocf"));
    // The cover is found in two steps: the meta element named "cover" holds the id "front", and
    // the manifest gives that id its file. The spine puts a non-linear item between the two
    // chapters to show that leaving it out does not disturb its neighbours.
    zip.addFile(QStringLiteral("OPS/book.opf"), R"(<?xml version="1.0" encoding="UTF-8"?>
<opf:package xmlns:opf="http://www.idpf.org/2007/opf" xmlns:dc="http://purl.org/dc/elements/1.1/" version="2.0">
  <opf:metadata>
    <dc:title>Prefixed Tales</dc:title>
    <dc:creator opf:role="aut">Ada Prefix</dc:creator>
    <dc:description>Every element carries its prefix.</dc:description>
    <opf:meta name="cover" content="front"/>
  </opf:metadata>
  <opf:manifest>
    <opf:item id="ncx" href="toc.ncx" media-type="application/x-dtbncx+xml"/>
    <opf:item id="front" href="front.jpg" media-type="image/jpeg"/>
    <opf:item id="c1" href="one.xhtml" media-type="application/xhtml+xml"/>
    <opf:item id="c2" href="two.xhtml" media-type="application/xhtml+xml"/>
    <opf:item id="notes" href="notes.xhtml" media-type="application/xhtml+xml"/>
  </opf:manifest>
  <opf:spine toc="ncx">
    <opf:itemref idref="c1"/><opf:itemref idref="notes" linear="no"/><opf:itemref idref="c2"/>
  </opf:spine>
</opf:package>)");
    // The second navPoint is nested inside the first, not placed after it, which is what gives its
    // entry level 1 below.
    zip.addFile(QStringLiteral("OPS/toc.ncx"), R"(<?xml version="1.0"?>
<ncx:ncx xmlns:ncx="http://www.daisy.org/z3986/2005/ncx/" version="2005-1"><ncx:navMap>
  <ncx:navPoint id="a"><ncx:navLabel><ncx:text>The First</ncx:text></ncx:navLabel><ncx:content src="one.xhtml"/>
    <ncx:navPoint id="b"><ncx:navLabel><ncx:text>The Second</ncx:text></ncx:navLabel><ncx:content src="two.xhtml"/></ncx:navPoint>
  </ncx:navPoint>
</ncx:navMap></ncx:ncx>)");
    // The space after \xD8 is needed: a hexadecimal escape runs on for as long as hexadecimal
    // digits follow, and the "c" of "cover" is one. The content is no real picture, as the test
    // compares just the path of the cover.
    zip.addFile(QStringLiteral("OPS/front.jpg"), "\xFF\xD8 cover");
    zip.addFile(QStringLiteral("OPS/one.xhtml"), xhtmlDocument(QStringLiteral("<p>First page text.</p>")));
    zip.addFile(QStringLiteral("OPS/two.xhtml"), xhtmlDocument(QStringLiteral("<p>Second page text.</p>")));
    zip.addFile(QStringLiteral("OPS/notes.xhtml"), xhtmlDocument(QStringLiteral("<p>Notes.</p>")));

    const auto result = import(zip, QStringLiteral("prefixed.epub"));
    ASSERT_TRUE(result.has_value()) << result.error().errorDescription().toStdString();
    EXPECT_EQ(result->title, QStringLiteral("Prefixed Tales"));
    EXPECT_EQ(result->author, QStringLiteral("Ada Prefix"));
    EXPECT_EQ(result->excerpt, QStringLiteral("Every element carries its prefix."));
    // The href "front.jpg" is relative to the package document, so the path includes the OPS
    // folder below the book's own directory.
    EXPECT_EQ(result->localCoverPath, *result->bookDirectoryPath + QStringLiteral("/OPS/front.jpg"));
    // Fatal, because the lines below index both chapters. The spine has three references, and the
    // one marked linear="no" is not counted.
    ASSERT_EQ(result->chapters.size(), 2) << "the non-linear item stays out";
    EXPECT_EQ(result->chapters[0].id, QStringLiteral("c1"));
    EXPECT_EQ(result->chapters[0].title, QStringLiteral("The First"));
    EXPECT_EQ(result->chapters[1].title, QStringLiteral("The Second"));
    ASSERT_EQ(result->tableOfContents.size(), 2);
    // Levels start at 0 for the outermost entries, so an entry nested once has level 1.
    EXPECT_EQ(result->tableOfContents[1].level, 1);
}

TEST_F(EBookEPUBPackageTest, TheFirstPackageRenditionIsTheBook)
{
    const QString defaultOPF = QStringLiteral("OPS/default.opf");
    const QString brailleOPF = QStringLiteral("OPS/braille.opf");
    // The rule behind the cases: the first rootfile with the package media type is the book,
    // compared without regard to case or surrounding spaces. In the second case the PDF is passed
    // over and the Braille package comes next, so it wins although the default edition is listed
    // too. If no rootfile has a media type, the last one is taken.
    const struct {
        const char* name;
        QList<std::pair<QString, QString>> rootfiles;
        QString title;
        QString text;
    } cases[] = {
        { "two package renditions", { { defaultOPF, packageType }, { brailleOPF, packageType } },
          QStringLiteral("Default Edition"), QStringLiteral("Printed words.") },
        { "another kind of rootfile first, media type in any case",
          { { QStringLiteral("OPS/book.pdf"), QStringLiteral("application/pdf") },
            { brailleOPF, QStringLiteral(" Application/OEBPS-Package+XML ") },
            { defaultOPF, packageType } },
          QStringLiteral("Braille Edition"), QStringLiteral("Raised dots.") },
        { "no media types: the last rootfile, as before", { { defaultOPF, QString() }, { brailleOPF, QString() } },
          QStringLiteral("Braille Edition"), QStringLiteral("Raised dots.") },
    };
    for (const auto& c : cases) {
        // The archive holds both packages and the PDF in each round, and just the container
        // differs. A wrong choice therefore still imports successfully and shows up in the title
        // and the text.
        ZipFixtureWriter zip = epubWithContainer(c.rootfiles);
        const QList<QStringList> defaultItems { { "d1", "default/one.xhtml", "application/xhtml+xml" } };
        const QList<QStringList> brailleItems { { "b1", "braille/one.xhtml", "application/xhtml+xml" } };
        zip.addFile(defaultOPF, packageDocument(QStringLiteral("Default Edition"), defaultItems, { "d1" }));
        zip.addFile(brailleOPF, packageDocument(QStringLiteral("Braille Edition"), brailleItems, { "b1" }));
        zip.addFile(QStringLiteral("OPS/default/one.xhtml"), xhtmlDocument(QStringLiteral("<p>Printed words.</p>")));
        zip.addFile(QStringLiteral("OPS/braille/one.xhtml"), xhtmlDocument(QStringLiteral("<p>Raised dots.</p>")));
        zip.addFile(QStringLiteral("OPS/book.pdf"), "%PDF-1.4");

        const auto result = import(zip, QStringLiteral("renditions.epub"));
        ASSERT_TRUE(result.has_value()) << c.name;
        EXPECT_EQ(result->title, c.title) << c.name;
        ASSERT_EQ(result->chapters.size(), 1) << c.name;
        // The title proves which package was read; the text proves that its hrefs led to the right
        // chapter, as both editions name their file one.xhtml in different folders.
        EXPECT_EQ(blockTexts(result->chapters[0]), QStringList { c.text }) << c.name;
    }
}

// ----- Spines of drawings and pictures ---------------------------------------------------

TEST_F(EBookEPUBPackageTest, SvgSpinePagesGiveTheirTextInDocumentOrder)
{
    ZipFixtureWriter zip = ZipFixtureWriter::epubSkeleton(QStringLiteral("OPS/book.opf"));
    // The spine order p1, blank, p2 differs from the manifest order, so chapters taken in manifest
    // order would be noticed once blank gives text. The picture art.png is in the manifest but not
    // in the spine: it appears inside page one and gives no chapter of its own.
    zip.addFile(QStringLiteral("OPS/book.opf"),
                packageDocument(QStringLiteral("Drawn Book"),
                                { { "p1", "pages/p1.svg", "image/svg+xml" },
                                  { "p2", "pages/p2.svg", "image/svg+xml" },
                                  { "blank", "pages/blank.svg", "image/svg+xml" },
                                  { "art", "pages/art.png", "image/png" } },
                                { "p1", "blank", "p2" }));
    // As drawing programs write it: a document type with entities, a picture behind the text.
    zip.addFile(QStringLiteral("OPS/pages/p1.svg"), R"svg(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE svg PUBLIC "-//W3C//DTD SVG 1.1//EN" "http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd" [
  <!ENTITY ns_svg "http://www.w3.org/2000/svg">
  <!ENTITY ns_xlink "http://www.w3.org/1999/xlink">
]>
<svg xmlns="&ns_svg;" xmlns:xlink="&ns_xlink;" viewBox="0 0 600 800">
  <title>Page one</title>
  <image xlink:href="art.png" width="600" height="800"/>
  <image xlink:href="../../../outside.png" width="1" height="1"/>
  <text x="10" y="40" font-size="30">The   Lighthouse</text>
  <text x="10" y="80"><tspan x="10" dy="0">Waves rose</tspan><tspan x="10" dy="1.2em">over the rocks.</tspan></text>
  <g transform="translate(0 300)"><text>Bold<tspan font-weight="bold">er</tspan> still &amp; more</text></g>
  <text> </text>
</svg>)svg");
    // Two separate text elements on one page, written with a prefix. They have to give two blocks
    // and not one joined line.
    zip.addFile(QStringLiteral("OPS/pages/p2.svg"), R"(<svg:svg xmlns:svg="http://www.w3.org/2000/svg" viewBox="0 0 10 10">
  <svg:text y="5">Second page</svg:text><svg:text y="9">The end</svg:text></svg:svg>)");
    // Holds a shape but neither text nor picture, the case in which a spine page is dropped.
    zip.addFile(QStringLiteral("OPS/pages/blank.svg"), R"(<svg xmlns="http://www.w3.org/2000/svg"><rect width="5" height="5"/></svg>)");
    zip.addFile(QStringLiteral("OPS/pages/art.png"), "\x89PNG art");

    const auto result = import(zip, QStringLiteral("drawn.epub"));
    ASSERT_TRUE(result.has_value()) << result.error().errorDescription().toStdString();
    const QString folder = *result->bookDirectoryPath;
    ASSERT_EQ(result->chapters.size(), 2) << "a drawing without text or picture gives no chapter";
    // The title element gives no block, and neither does the text element holding one space.
    // "../../../outside.png" climbs from OPS/pages past the top of the book, so that picture is
    // left out. The two tspans that carry x and dy are joined with a space, "Waves rose over the
    // rocks.", while the one without a position continues its word: "Bold" and "er" make "Bolder".
    // Runs of spaces shrink to one.
    EXPECT_EQ(blockTexts(result->chapters[0]),
              (QStringList { QStringLiteral("image:") + fileURL(folder + QStringLiteral("/OPS/pages/art.png")),
                             QStringLiteral("The Lighthouse"), QStringLiteral("Waves rose over the rocks."),
                             QStringLiteral("Bolder still & more") }));
    EXPECT_EQ(blockTexts(result->chapters[1]), (QStringList { QStringLiteral("Second page"), QStringLiteral("The end") }));
    // Indexes are given after empty pages are dropped. The page p2 is third in the spine but
    // second among the chapters, hence index 1 and the generated title "Chapter 2".
    EXPECT_EQ(result->chapters[1].index, 1);
    EXPECT_EQ(result->chapters[1].title, QStringLiteral("Chapter 2"));
    // The first block of the book is a picture, so the excerpt has to come from the first block
    // with text.
    EXPECT_EQ(result->excerpt, QStringLiteral("The Lighthouse"));
    // The sum is 2 for "The Lighthouse", 5 for the line about the waves, 3 for "Bolder still &
    // more", 2 for "Second page" and 2 for "The end". The lone "&" is not a word; counting it
    // would give 15.
    EXPECT_EQ(result->wordCount, 14);
}

TEST_F(EBookEPUBPackageTest, PictureSpinePagesGiveOneImageChapterEach)
{
    ZipFixtureWriter zip = ZipFixtureWriter::epubSkeleton(QStringLiteral("item/standard.opf"));
    // Seven spine references lead to five chapters. The file of "gone" is not in the archive, and
    // "../../outside.jpg" climbs from the item folder to above the book. The href of the first
    // picture is percent-encoded, while the archive entry added below has a real space in its
    // name.
    zip.addFile(QStringLiteral("item/standard.opf"),
                packageDocument(QStringLiteral("Picture Book"),
                                { { "title", "xhtml/title.xhtml", "application/xhtml+xml" },
                                  { "p0", "xhtml/p0.xhtml", "application/xhtml+xml" },
                                  { "i1", "image/page%20001.jpg", "image/jpeg" },
                                  { "i2", "image/page002.png", "image/png" },
                                  { "gone", "image/missing.jpg", "image/jpeg" },
                                  { "escape", "../../outside.jpg", "image/jpeg" },
                                  { "i3", "image/page003.webp", "image/webp" },
                                  { "nav", "nav.xhtml", "application/xhtml+xml", "nav" } },
                                { "title", "p0", "i1", "i2", "gone", "escape", "i3" },
                                QStringLiteral(" page-progression-direction=\"rtl\"")));
    // The heading of this page gives the first chapter its title. It also shifts the picture
    // chapters by one, which the loop below allows for.
    zip.addFile(QStringLiteral("item/xhtml/title.xhtml"), xhtmlDocument(QStringLiteral("<h1>Picture Book</h1>")));
    // A fixed-layout page that only shows a picture is a chapter too.
    zip.addFile(QStringLiteral("item/xhtml/p0.xhtml"),
                xhtmlDocument(QStringLiteral("<div class=\"page\"><img src=\"../image/page000.jpg\" alt=\"\"/></div>")));
    zip.addFile(QStringLiteral("item/image/page000.jpg"), "\xFF\xD8 zero");
    zip.addFile(QStringLiteral("item/image/page 001.jpg"), "\xFF\xD8 one");
    zip.addFile(QStringLiteral("item/image/page002.png"), "\x89PNG two");
    zip.addFile(QStringLiteral("item/image/page003.webp"), "RIFF three");
    // The contents link straight to a picture file, so a picture page can take its title from the
    // navigation document just as a text page can.
    zip.addFile(QStringLiteral("item/nav.xhtml"),
                R"(<html xmlns:epub="http://www.idpf.org/2007/ops"><body><nav epub:type="toc"><ol>
<li><a href="image/page002.png">The Storm</a></li></ol></nav></body></html>)");

    const auto result = import(zip, QStringLiteral("pictures.epub"));
    ASSERT_TRUE(result.has_value()) << result.error().errorDescription().toStdString();
    const QString folder = *result->bookDirectoryPath;
    // The loop and the checks after it index up to chapter 4, so any other count has to stop the
    // test.
    ASSERT_EQ(result->chapters.size(), 5) << "pictures missing or outside the book give no chapter";
    EXPECT_EQ(result->chapters[0].title, QStringLiteral("Picture Book"));
    const QStringList pictures { QStringLiteral("/item/image/page000.jpg"), QStringLiteral("/item/image/page 001.jpg"),
                                 QStringLiteral("/item/image/page002.png"), QStringLiteral("/item/image/page003.webp") };
    for (qsizetype i = 0; i < pictures.size(); ++i) {
        // Chapter 0 is the title page, so picture i belongs to chapter i + 1. The last picture is
        // chapter 4 although its spine position is 6, because two references before it gave
        // nothing.
        const EBookChapter& chapter = result->chapters[i + 1];
        ASSERT_EQ(chapter.blocks.size(), 1) << i;
        const ReadingContentBlock& block = chapter.blocks[0];
        EXPECT_EQ(block.kind, ReadingContentBlock::Kind::image) << i;
        EXPECT_EQ(block.url, fileURL(folder + pictures[i])) << i;
        // Turning the address back into a path undoes the percent-encoding, so the check for a
        // file shows that the address really leads to the unpacked picture and is not merely
        // spelled as expected.
        const QString local = QUrl(block.url).toLocalFile();
        EXPECT_TRUE(QFileInfo(local).isFile()) << local.toStdString();
        // The added slash matters: without it a neighbouring folder whose name merely begins with
        // the name of the book folder would pass.
        EXPECT_TRUE(local.startsWith(folder + QLatin1Char('/'))) << local.toStdString();
        EXPECT_EQ(chapter.wordCount, 0);
    }
    // This picture has no entry in the contents, so its title is made from its position: index 2
    // gives "Chapter 3".
    EXPECT_EQ(result->chapters[2].title, QStringLiteral("Chapter 3"));
    // The chapter keeps the decoded href, relative to the package document: "page 001.jpg" with a
    // space, although the manifest writes "page%20001.jpg". The block address above is the encoded
    // form of the same file.
    EXPECT_EQ(result->chapters[2].href, QStringLiteral("image/page 001.jpg"));
    EXPECT_EQ(result->chapters[3].title, QStringLiteral("The Storm"));
    EXPECT_EQ(result->chapters[3].href, QStringLiteral("image/page002.png"));
}

// ----- Texts of the package and its contents ------------------------------------------------

// Every text a book keeps from its package, NCX and navigation document is decoded once, by
// the layer whose format it is: the XML reader resolves the references of the package and
// the NCX (and of a navigation document that is XML), and what it gives is text; a
// navigation document read as loose HTML is decoded once as HTML. An HTML name a document
// type leaves undeclared reads as the character it names.
TEST(EBookEPUBText, PackageAndContentsTextsAreDecodedOnce)
{
    // Builds a package from just the parts a case cares about; the others stay empty. The document
    // type goes between the XML declaration and the root element, because XML allows it nowhere
    // else around them.
    const auto package = [](const QString& metadata, const QString& manifest = QString(),
                            const QString& spine = QString(), const QString& doctype = QString()) {
        return (QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") + doctype
                + QStringLiteral("<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"2.0\"><metadata "
                                 "xmlns:dc=\"http://purl.org/dc/elements/1.1/\">%1</metadata><manifest>%2</manifest>"
                                 "<spine>%3</spine></package>")
                      .arg(metadata, manifest, spine))
            .toUtf8();
    };
    // There is exactly one navigation point, so the readers below can take entry 0. The source has
    // a default because most label cases do not depend on it.
    const auto ncx = [](const QString& label, const QString& source = QStringLiteral("c1.xhtml"),
                        const QString& doctype = QString()) {
        return (QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") + doctype
                + QStringLiteral("<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\"><navMap><navPoint id=\"n1\"><navLabel>"
                                 "<text>%1</text></navLabel><content src=\"%2\"/></navPoint></navMap></ncx>")
                      .arg(label, source))
            .toUtf8();
    };
    // A navigation document as XML, or as loose HTML (an unclosed <br> makes it so).
    const auto nav = [](const QString& link, bool loose = false) {
        return QStringLiteral("<html xmlns:epub=\"http://www.idpf.org/2007/ops\"><body>%1<nav epub:type=\"toc\"><ol><li>%2"
                              "</li></ol></nav></body></html>")
            .arg(loose ? QStringLiteral("<br>") : QString(), link);
    };
    // The result is unwrapped with value(), which throws if the parse gave nothing. A document
    // that fails to parse thus cannot pass for one with an empty title.
    const auto title = [](const QByteArray& data) { return EBookEPUBPackage::parseOPF(data).value().title; };
    // An absent author reads as an empty string here, so a lost value appears as a difference in
    // the comparison.
    const auto author = [](const QByteArray& data) { return EBookEPUBPackage::parseOPF(data).value().author.value_or(QString()); };
    const auto description = [](const QByteArray& data) {
        return EBookEPUBPackage::parseOPF(data).value().description.value_or(QString());
    };
    // QList's value(0) gives a default item for an empty list, so a manifest whose item was lost
    // ends as a failed comparison and not as an access out of range.
    const auto manifestHref = [](const QByteArray& data) {
        return EBookEPUBPackage::parseOPF(data).value().orderedManifest().value(0).href;
    };
    const auto manifestID = [](const QByteArray& data) { return EBookEPUBPackage::parseOPF(data).value().manifestOrder.value(0); };
    const auto spineIDRef = [](const QByteArray& data) {
        return EBookEPUBPackage::parseOPF(data).value().spineItemRefs.value(0).idref;
    };
    const auto ncxLabel = [](const QByteArray& data) { return EBookEPUBPackage::parseNCX(data).value(0).title; };
    const auto ncxSource = [](const QByteArray& data) { return EBookEPUBPackage::parseNCX(data).value(0).href; };
    // The second argument is the path of the document, against which its links are resolved. At
    // the top level of the book "c1.xhtml" stays as it is, which keeps the expected hrefs free of
    // a folder name.
    const auto navLabel = [](const QByteArray& data) {
        return EBookEPUBPackage::parseEPUB3NavDocument(data, QStringLiteral("nav.xhtml")).value(0).title;
    };
    const auto navHref = [](const QByteArray& data) {
        return EBookEPUBPackage::parseEPUB3NavDocument(data, QStringLiteral("nav.xhtml")).value(0).href;
    };
    // This document type names an external definition but has no internal subset, so nothing in
    // the document itself declares "eacute". That is the situation in which the name has to be
    // read as the HTML character.
    const QString undeclared = QStringLiteral("<!DOCTYPE package PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" "
                                              "\"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\">\n");
    const QString ncxType = QStringLiteral("<!DOCTYPE ncx PUBLIC \"-//NISO//DTD ncx 2005-1//EN\" "
                                           "\"http://www.daisy.org/z3986/2005/ncx-2005-1.dtd\">\n");
    // The words are chosen so that decoding twice shows. "Design&amp;copywriting" becomes
    // "Design&copywriting" after one pass; HTML also accepts "&copy" without a semicolon, so a
    // second pass would give "Design©writing". "&micro", "&cent" and "&not" lay the same trap in
    // other cases. For a description, escaped markup such as "&lt;p&gt;" is read as HTML and its
    // tags go, while a text that merely names "<dialog>" keeps it.
    const struct {
        const char* name;
        QByteArray document;
        // Selects the one value of the parsed document that the case compares. Each lambda has a
        // type of its own, so std::function is what lets them share one table.
        std::function<QString(const QByteArray&)> read;
        QString expected;
    } cases[] = {
        { "title", package(QStringLiteral("<dc:title>Design&amp;copywriting: macro&amp;microeconomics</dc:title>")), title,
          QStringLiteral("Design&copywriting: macro&microeconomics") },
        { "title holding a written reference", package(QStringLiteral("<dc:title>The &amp;lt;div&amp;gt; &amp;amp; you</dc:title>")),
          title, QStringLiteral("The &lt;div&gt; &amp; you") },
        { "title in CDATA", package(QStringLiteral("<dc:title><![CDATA[Fish &amp; chips]]></dc:title>")), title,
          QStringLiteral("Fish &amp; chips") },
        { "creator", package(QStringLiteral("<dc:creator>Tips&amp;notes</dc:creator>")), author, QStringLiteral("Tips&notes") },
        { "description", package(QStringLiteral("<dc:description>Dollars&amp;cents, &amp;lt;div&amp;gt;</dc:description>")),
          description, QStringLiteral("Dollars&cents, &lt;div&gt;") },
        { "description of escaped HTML",
          package(QStringLiteral("<dc:description>&lt;p&gt;A &lt;em&gt;novel&lt;/em&gt; of Caf&amp;eacute; life.&lt;/p&gt;"
                                 "&lt;p&gt;Second.&lt;/p&gt;</dc:description>")),
          description, QStringLiteral("A novel of Caf\u00e9 life. Second.") },
        { "description naming an element", package(QStringLiteral("<dc:description>The &lt;dialog&gt; element</dc:description>")),
          description, QStringLiteral("The <dialog> element") },
        { "manifest href", package(QString(), QStringLiteral("<item id=\"c\" href=\"a&amp;copy.xhtml\" media-type=\"application/xhtml+xml\"/>")),
          manifestHref, QStringLiteral("a&copy.xhtml") },
        { "manifest id", package(QString(), QStringLiteral("<item id=\"a&amp;not\" href=\"a.xhtml\" media-type=\"application/xhtml+xml\"/>")),
          manifestID, QStringLiteral("a&not") },
        { "spine idref", package(QString(), QString(), QStringLiteral("<itemref idref=\"a&amp;not\"/>")), spineIDRef,
          QStringLiteral("a&not") },
        { "undeclared name under a document type", package(QStringLiteral("<dc:title>Caf&eacute; &amp;eacute;</dc:title>"), {}, {}, undeclared),
          title, QStringLiteral("Caf\u00E9 &eacute;") },
        { "NCX label", ncx(QStringLiteral("Dollars&amp;cents, &amp;lt;div&amp;gt;")), ncxLabel,
          QStringLiteral("Dollars&cents, &lt;div&gt;") },
        { "NCX label, undeclared name", ncx(QStringLiteral("Caf&eacute; &amp;eacute;"), QStringLiteral("c1.xhtml"), ncxType),
          ncxLabel, QStringLiteral("Caf\u00E9 &eacute;") },
        { "NCX content src", ncx(QStringLiteral("One"), QStringLiteral("c1.xhtml?a=1&amp;copy=2")), ncxSource,
          QStringLiteral("c1.xhtml?a=1&copy=2") },
        { "NCX content src without a label", ncx(QString(), QStringLiteral("c1.xhtml?a=1&amp;copy=2")), ncxLabel,
          QStringLiteral("c1.xhtml?a=1&copy=2") },
        { "navigation label", nav(QStringLiteral("<a href=\"c1.xhtml\">Dollars&amp;cents, &amp;lt;div&amp;gt;</a>")).toUtf8(),
          navLabel, QStringLiteral("Dollars&cents, &lt;div&gt;") },
        { "navigation href", nav(QStringLiteral("<a href=\"c1.xhtml?a=1&amp;copy=2\">One</a>")).toUtf8(), navHref,
          QStringLiteral("c1.xhtml?a=1&copy=2") },
        { "loose navigation label", nav(QStringLiteral("<a href=\"c1.xhtml\">Dollars&amp;cents, &amp;lt;div&amp;gt;</a>"), true).toUtf8(),
          navLabel, QStringLiteral("Dollars&cents, &lt;div&gt;") },
        { "loose navigation href", nav(QStringLiteral("<a href=\"c1.xhtml?a=1&amp;copy=2\">One</a>"), true).toUtf8(), navHref,
          QStringLiteral("c1.xhtml?a=1&copy=2") },
    };
    for (const auto& c : cases) {
        // The case name is the one clue to which format and field failed, as many cases expect the
        // same text.
        EXPECT_EQ(c.read(c.document), c.expected) << c.name;
    }
}

// ----- Navigation documents ------------------------------------------------------------------

TEST(EBookEPUBNavigation, NotWellFormedDocumentsReadLikeWellFormedOnes)
{
    // Each pair: the same table of contents as XML and as the loose HTML books also carry.
    const struct {
        // Both forms must give equal entries. The loose form differs by unclosed li and br tags,
        // upper-case names, unquoted or single-quoted attributes and "&nbsp;" in place of
        // "&#160;", several of which an XML reader would refuse.
        const char* name;
        QString xml;
        QString html;
    } cases[] = {
        { "nested lists, line breaks, entities",
          R"(<html xmlns:epub="http://www.idpf.org/2007/ops"><head><meta charset="utf-8"/></head><body>
<nav epub:type="landmarks"><a href="c9.xhtml">Landmark</a></nav>
<nav epub:type="toc"><h1>Contents</h1><ol>
<li><a href="c1.xhtml">One<br/>Begins</a><ol><li><a href="c2.xhtml#s">Two &amp; <em>more</em></a>
<ol><li><a href="c3.xhtml">  Three&#160;deep </a></li></ol></li></ol></li>
<li><span>Part</span><ul><li><a href="c4.xhtml"><img src="x.png"/></a></li><li><a href="c5.xhtml">Five</a></li></ul></li>
</ol></nav></body></html>)",
          R"(<html><head><meta charset="utf-8"></head><body>
<nav epub:type="landmarks"><a href="c9.xhtml">Landmark</a></nav>
<NAV EPUB:TYPE="toc"><h1>Contents</h1><ol>
<li><a href="c1.xhtml">One<br>Begins</a><ol><li><A HREF='c2.xhtml#s'>Two &amp; <em>more</em></A>
<ol><li><a href=c3.xhtml>  Three&nbsp;deep </a></ol></ol>
<li><span>Part</span><ul><li><a href="c4.xhtml"><img src="x.png"></a><li><a href="c5.xhtml">Five</a></ul>
</ol></NAV></body></html>)" },
        { "no nav names the table of contents: the first nav",
          R"(<html><body><nav id="a"><ol><li><a href="a.xhtml">A</a></li></ol></nav><nav><a href="b.xhtml">B</a></nav></body></html>)",
          R"(<html><body><nav id="a"><ol><li><a href="a.xhtml">A</a><br></ol></nav><nav><a href="b.xhtml">B</a></nav></body></html>)" },
    };
    for (const auto& c : cases) {
        // Both forms are read under the same path, so their links resolve against the Nav folder
        // alike and complete entries can be compared.
        const QList<RawTOCEntry> fromXML = EBookEPUBPackage::parseEPUB3NavHTML(c.xml, QStringLiteral("Nav/nav.xhtml"));
        const QList<RawTOCEntry> fromHTML = EBookEPUBPackage::parseEPUB3NavHTML(c.html, QStringLiteral("Nav/nav.xhtml"));
        EXPECT_EQ(fromXML, fromHTML) << c.name;
    }
    // Equality alone would also hold if both readers returned nothing, so the entries are spelled
    // out as well. The span "Part" has no link and the link to c4 has no text, so neither gives an
    // entry, and the landmarks list is not the table of contents. The break in "One<br/>Begins"
    // becomes a space, and nested entries still have level 0.
    const QList<RawTOCEntry> expected {
        { QStringLiteral("One Begins"), QStringLiteral("Nav/c1.xhtml"), 0 },
        { QStringLiteral("Two & more"), QStringLiteral("Nav/c2.xhtml#s"), 0 },
        { QStringLiteral("Three deep"), QStringLiteral("Nav/c3.xhtml"), 0 },
        { QStringLiteral("Five"), QStringLiteral("Nav/c5.xhtml"), 0 },
    };
    EXPECT_EQ(EBookEPUBPackage::parseEPUB3NavHTML(cases[0].xml, QStringLiteral("Nav/nav.xhtml")), expected);
    // Without a nav of type "toc" the first nav is used, so the link to b.xhtml in the second one
    // must not appear. The path without a folder leaves "a.xhtml" unchanged.
    EXPECT_EQ(EBookEPUBPackage::parseEPUB3NavHTML(cases[1].html, QStringLiteral("nav.xhtml")),
              (QList<RawTOCEntry> { { QStringLiteral("A"), QStringLiteral("a.xhtml"), 0 } }));
}

namespace {

// Shared by the navigation shapes and the book builder. The two have to agree: links to more
// chapters than the book has would lead nowhere, and the checks on the last entry count on this
// number.
constexpr int bookChapters = 120;

// `unit` repeated between `head` and `tail` to about `size` characters.
QString filled(const QString& head, const QString& unit, const QString& tail, qsizetype size)
{
    // The division rounds down, so the result stays within `size` as long as the frame and one
    // unit fit. For a frame of 64 characters, a unit of 50 and a size of 1000 it gives 18 units,
    // 964 characters in all. If the frame alone is too large the signed result turns negative, and
    // max() still puts in one unit.
    return head + unit.repeated(std::max<qsizetype>(1, (size - head.size() - tail.size()) / unit.size())) + tail;
}

// Navigation documents (or, for "ncx", an NCX) of about `size` characters, in shapes that
// patterns looking for the end of an element from every start take quadratic time on.
QString navigationOfShape(const QString& shape, qsizetype size)
{
    // One unit holds a complete set of chapters with two links each, so repeating it keeps the
    // document well formed and the number of entries easy to compute. All of these links carry a
    // fragment.
    if (shape == QStringLiteral("valid")) {
        QString unit;
        for (int k = 1; k <= bookChapters; ++k) {
            unit += QStringLiteral("<li><a href=\"../Text/ch%1.xhtml#p\">Chapter %1 part</a><ol><li><a href=\"../Text/"
                                   "ch%1.xhtml#s\">Section</a></li></ol></li>\n")
                        .arg(k);
        }
        return filled(QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?><html xmlns=\"http://www.w3.org/1999/xhtml\" "
                                     "xmlns:epub=\"http://www.idpf.org/2007/ops\"><head><title>Contents</title></head>"
                                     "<body><nav epub:type=\"toc\"><ol>"),
                      unit, QStringLiteral("</ol></nav></body></html>"), size);
    }
    // Each opening of a nav invites a search for an end tag that does not exist. Running that
    // search to the end of the text from every opening is what would make the work quadratic.
    if (shape == QStringLiteral("unclosed navs")) {
        return filled(QStringLiteral("<html><body>"), QStringLiteral("<nav epub:type=\"toc\"><a href=\"../Text/ch1.xhtml\">x "),
                      QString(), size);
    }
    // The frame is closed properly but the links and list items are not, so the search for "</a>"
    // fails from each of many starting points.
    if (shape == QStringLiteral("unclosed links")) {
        return filled(QStringLiteral("<html><body><nav epub:type=\"toc\"><ol>"),
                      QStringLiteral("<li><a href=\"../Text/ch1.xhtml\">label "), QStringLiteral("</ol></nav></body></html>"), size);
    }
    if (shape == QStringLiteral("deep lists")) {
        // One level takes 18 characters, 8 to open and 10 to close. Dividing by 20 leaves room for
        // the frame: a size of 65,536 gives 3,276 levels and 58,968 characters of list tags.
        const qsizetype depth = size / 20;
        return QStringLiteral("<html><body><nav epub:type=\"toc\">") + QStringLiteral("<ol><li>").repeated(depth)
            + QStringLiteral("<a href=\"../Text/ch1.xhtml\">Deep</a>") + QStringLiteral("</li></ol>").repeated(depth)
            + QStringLiteral("</nav></body></html>");
    }
    // A single start tag with a long row of attributes, about 13,000 of them at the smaller size.
    // The name repeats, which XML forbids, so the document cannot be read as XML and tests the
    // loose reader.
    if (shape == QStringLiteral("many attributes")) {
        return filled(QStringLiteral("<html><body><nav epub:type=\"toc\"><ol><li><a href=\"../Text/ch1.xhtml\" "),
                      QStringLiteral("a=\"\" "), QStringLiteral(">Crowded</a></li></ol></nav></body></html>"), size);
    }
    // An NCX: nested navigation points.
    QString unit;
    // Any shape name not handled above ends up here, so a misspelled name would quietly produce an
    // NCX.
    for (int k = 1; k <= bookChapters; ++k) {
        // The sources start with "Text/" because the NCX is stored beside the package, whereas the
        // navigation document is in a Nav folder and has to write "../Text/". The outer link names
        // the file itself and the inner one adds a fragment.
        unit += QStringLiteral("<navPoint><navLabel><text>Chapter %1</text></navLabel><content src=\"Text/ch%1.xhtml\"/>"
                               "<navPoint><navLabel><text>Inner</text></navLabel><content src=\"Text/ch%1.xhtml#i\"/>"
                               "</navPoint></navPoint>\n")
                    .arg(k);
    }
    return filled(QStringLiteral("<?xml version=\"1.0\"?><ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\"><navMap>"), unit,
                  QStringLiteral("</navMap></ncx>"), size);
}

// The shape decides how the document is attached to the book, and its text is used as given. An
// empty text with a shape other than "ncx" builds the same book without any navigation document.
ZipFixtureWriter bookWithNavigation(const QString& shape, const QString& navigation)
{
    const bool ncx = shape == QStringLiteral("ncx");
    QList<QStringList> items;
    QStringList spine;
    ZipFixtureWriter zip = ZipFixtureWriter::epubSkeleton(QStringLiteral("OEBPS/content.opf"));
    for (int k = 1; k <= bookChapters; ++k) {
        items.append({ QStringLiteral("c%1").arg(k), QStringLiteral("Text/ch%1.xhtml").arg(k), "application/xhtml+xml" });
        spine.append(QStringLiteral("c%1").arg(k));
        // The headings read "Heading" and a number, unlike the labels in the navigation shapes, so
        // a chapter title reveals which of the two it was taken from.
        zip.addFile(QStringLiteral("OEBPS/Text/ch%1.xhtml").arg(k),
                    xhtmlDocument(QStringLiteral("<h1>Heading %1</h1><p>A few words of chapter %1.</p>").arg(k)));
    }
    // An NCX is reached through the toc attribute of the spine, a navigation document through its
    // "nav" property in the manifest. Each branch supplies what its kind needs, and the attribute
    // itself is added with the package below.
    if (ncx) {
        items.append({ "ncx", "toc.ncx", "application/x-dtbncx+xml" });
        zip.addFile(QStringLiteral("OEBPS/toc.ncx"), navigation.toUtf8());
    } else if (!navigation.isEmpty()) {
        items.append({ "nav", "Nav/nav.xhtml", "application/xhtml+xml", "nav" });
        zip.addFile(QStringLiteral("OEBPS/Nav/nav.xhtml"), navigation.toUtf8());
    }
    // The package is written last because its manifest and spine are complete only after the loop
    // and the branches above.
    zip.addFile(QStringLiteral("OEBPS/content.opf"), packageDocument(QStringLiteral("Big Contents"), items, spine,
                                                                     ncx ? QStringLiteral(" toc=\"ncx\"") : QString()));
    return zip;
}

} // namespace

TEST_F(EBookEPUBPackageTest, NavigationDocumentsUpToTheLimitImportInLinearWork)
{
    // Work is the characters the readers and scanners look at (HTMLScanner's count). Reading
    // each document a bounded number of times stays within a small multiple of its size;
    // work that grows with the square of the size exceeds it a thousandfold even at the
    // first, small size, which is checked before the large one is tried.
    const auto importWork = [this](const QString& shape, const QString& navigation) {
        // The count never starts from zero for an import, so it is read before and after. Building
        // the book happens between the readings too, and is part of the baseline in the same way.
        const quint64 before = HTMLScanner::scanWork();
        auto result = import(bookWithNavigation(shape, navigation), QStringLiteral("contents.epub"));
        return std::pair { std::move(result), HTMLScanner::scanWork() - before };
    };
    // What the package and the chapters cost without any navigation document.
    const auto [plain, baseline] = importWork(QStringLiteral("valid"), QString());
    ASSERT_TRUE(plain.has_value());

    const QString shapes[] = { QStringLiteral("valid"), QStringLiteral("unclosed navs"), QStringLiteral("unclosed links"),
                               QStringLiteral("deep lists"), QStringLiteral("many attributes"), QStringLiteral("ncx") };
    const qsizetype largest = 4 * 1024 * 1024 - 4096; // just within the navigation size limit
    for (const QString& shape : shapes) {
        // The smaller size runs first, and the checks on it are fatal, so work that grows too fast
        // ends the test before the document of almost 4 MiB is tried.
        for (const qsizetype size : { qsizetype(64 * 1024), largest }) {
            const QString navigation = navigationOfShape(shape, size);
            // The limit applies to bytes while the shapes are sized in characters. The two agree
            // as long as the shapes stay within ASCII, and this check would notice if they did
            // not.
            ASSERT_LE(navigation.toUtf8().size(), 4 * 1024 * 1024);
            const auto [result, total] = importWork(shape, navigation);
            ASSERT_TRUE(result.has_value()) << shape.toStdString() << ": " << result.error().errorDescription().toStdString();
            ASSERT_EQ(result->chapters.size(), bookChapters);
            // The counts are unsigned, so subtracting a larger baseline would wrap around to a
            // huge number. With min() the difference becomes 0 instead, which the next check
            // reports as a document that was not read.
            const quint64 work = total - std::min(total, baseline);
            ASSERT_GE(work, quint64(navigation.size())) << shape.toStdString() << ": the document was read";
            // At 64 KiB of text this allows roughly 524,000 characters of work, while one full
            // scan from every character would take over four billion.
            ASSERT_LE(work, quint64(8 * navigation.size()))
                << shape.toStdString() << " at " << navigation.size() << " characters: " << work;

            const QList<EBookTOCEntry>& contents = result->tableOfContents;
            // The two unclosed shapes match neither branch. For them it is enough that the import
            // succeeds, keeps all chapters and stays within the work limit; which entries come out
            // of such markup is left open.
            if (shape == QStringLiteral("valid") || shape == QStringLiteral("ncx")) {
                // Two links to each chapter in every repetition of the filling.
                const qsizetype repetitions = navigation.count(QStringLiteral("/ch1.xhtml")) / 2;
                // A document of several repetitions links to the same chapters again and again,
                // and the repeated entries are kept: 240 for each repetition.
                EXPECT_EQ(contents.size(), 2 * bookChapters * repetitions) << shape.toStdString();
                // The NCX keeps its nesting; a navigation document's entries form a flat list.
                EXPECT_EQ(contents[1].level, shape == QStringLiteral("ncx") ? 1 : 0) << shape.toStdString();
                // Entry 1 is the inner link to chapter 1, which carries a fragment. It still has
                // to find its chapter, so the fragment is ignored when the file is looked up.
                EXPECT_EQ(contents[1].chapterIndex, 0) << shape.toStdString();
                EXPECT_EQ(contents.back().chapterIndex, bookChapters - 1) << shape.toStdString();
                // A link with a fragment names no chapter; the NCX links the files themselves.
                EXPECT_EQ(result->chapters[2].title,
                          shape == QStringLiteral("ncx") ? QStringLiteral("Chapter 3") : QStringLiteral("Heading 3"));
            } else if (shape == QStringLiteral("deep lists") || shape == QStringLiteral("many attributes")) {
                // Both shapes contain a single link, and the entry is read right below, so a
                // missing one has to stop the test.
                ASSERT_EQ(contents.size(), 1) << shape.toStdString();
                EXPECT_EQ(contents[0].title, shape == QStringLiteral("deep lists") ? QStringLiteral("Deep") : QStringLiteral("Crowded"));
                EXPECT_EQ(contents[0].chapterIndex, 0);
            }
            // Six shapes at two sizes make twelve imports, so the unpacked book is deleted after
            // each round and does not pile up in the temporary directory.
            QDir(*result->bookDirectoryPath).removeRecursively();
        }
    }
}

} // namespace

TEST(EBookEPUBText, ControlCharactersGoWhereverTheyStand)
{
    // Long texts are looked at in blocks of characters: a dropped character at the edges of
    // a block, inside one, or in the short tail after the last whole block.
    const QString filler = QStringLiteral("Harbour lights, ağaç — 東京. ").repeated(8); // 216 characters
    struct Case {
        // Counted in characters of the filler before insertion, so 216 means after the last one.
        // The positions gather around multiples of 64, and those from 200 on lie in the tail after
        // 192.
        qsizetype position;
        char16_t character;
    };
    // The characters come from the three dropped groups: those below the space apart from tab and
    // line breaks, 0x7F, and 0x80 to 0x9F with both ends included. The zero character is among
    // them, so the filter must not take it for the end of the text.
    const Case cases[] = {
        { 0, 0x01 },   { 1, 0x1F },   { 63, 0x7F },  { 64, 0x85 },  { 65, 0x9F },
        { 127, 0x80 }, { 128, 0x0B }, { 191, 0x0C }, { 200, 0x1B }, { 215, 0x00 }, { 216, 0x02 },
    };
    for (const Case& c : cases) {
        QString text = filler;
        text.insert(c.position, QChar(c.character));
        // The expected result is the untouched filler, so the check catches a control character
        // left in as well as a neighbour lost or moved when the gap was closed.
        EXPECT_EQ(EBookEPUBPackage::withoutControlCharacters(text), filler)
            << "U+" << QString::number(c.character, 16).toStdString() << " at " << c.position;
        // Two of them, one at the end: everything after the first is filtered as well.
        text.append(QChar(c.character));
        EXPECT_EQ(EBookEPUBPackage::withoutControlCharacters(text), filler) << c.position;
    }
    // Tab and line breaks stay, as do characters beyond the C1 range.
    const QString kept = filler + QStringLiteral("\t\n\r\u00A0\u00A9") + filler;
    // U+00A0 is the first character after the dropped range, so this pins its upper edge: 0x9F
    // goes and 0xA0 stays. Filler on both sides makes sure the kept characters are met in the
    // middle of a long text.
    EXPECT_EQ(EBookEPUBPackage::withoutControlCharacters(kept), kept);
    EXPECT_EQ(EBookEPUBPackage::withoutControlCharacters(QString()), QString());
}
