// Books built to exhaust the importer: entity bombs in the package files, spines that
// repeat one chapter, control-character text, books beyond the content limits, archives
// that hide their sizes, pipes named like books, imports that are cancelled or killed.
// Each case is a small archive built here; bounds are checked by the work counted, the
// memory used and what is left on disk, never by the clock.

#include "BookChapterFixture.h"
#include "EBookEngine.h"
#include "EBookImportFixture.h"
#include "EBookImportFolder.h"
#include "HTMLScanner.h"
#include "PlimFileIO.h"
#include "PlimLanguage.h"
#include "PlimTextUtils.h"
#include "QtTestPrinters.h"
#include "TestEnvironment.h"
#include "XMLInUtf7.h"
#include "ZipFixtureWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

namespace {

using BookChapterFixture::xhtmlDocument;

// A package document titled `title` (markup allowed) with one manifest item and spine
// entry per chapter file name; `spine` lists the ids in reading order (all when empty).
QByteArray package(const QString& title, const QStringList& chapters, const QStringList& spine = {},
                   const QString& doctype = {}, const QString& extraItems = {})
{
    // Chapters get the ids c0, c1 and so on by position, not by name, so a file listed twice gets
    // two ids for one href. The list long, short, long gives c0 and c2 for the same file, which
    // the repeated spine test relies on.
    QString manifest;
    QString refs;
    for (qsizetype i = 0; i < chapters.size(); ++i) {
        manifest += QStringLiteral("<item id=\"c%1\" href=\"%2\" media-type=\"application/xhtml+xml\"/>").arg(i).arg(chapters[i]);
    }
    // An explicit spine may also name ids that come from extraItems, such as "drawing", or ids
    // that no manifest item carries. Nothing is checked here, so such a reference goes into the
    // package as it stands.
    if (spine.isEmpty()) {
        for (qsizetype i = 0; i < chapters.size(); ++i) {
            refs += QStringLiteral("<itemref idref=\"c%1\"/>").arg(i);
        }
    } else {
        for (const QString& id : spine) {
            refs += QStringLiteral("<itemref idref=\"%1\"/>").arg(id);
        }
    }
    // The arg call applies to the last literal alone and fills all four places in one pass, so
    // markup in the title or in the other parts is not searched for further place markers, and the
    // doctype is put in front untouched. The spine names the id "ncx" in every package, so a test
    // that wants its NCX found must pass an item with that id in extraItems.
    return (QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") + doctype
            + QStringLiteral("<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\"><metadata "
                             "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>%1</dc:title></metadata><manifest>%2%3"
                             "</manifest><spine toc=\"ncx\">%4</spine></package>")
                  .arg(title, manifest, extraItems, refs))
        .toUtf8();
}

// A DOCTYPE declaring `name` as `size` x's, and `references` references to it.
std::pair<QString, QString> flatEntityBomb(const QString& root, qsizetype size, qsizetype references)
{
    // Both places are filled in one pass, so a root of "%1" survives and turns the declaration
    // into a template that callers complete with a later arg call for each document. The size
    // grows by multiplication: 4,000 characters times 40,000 references is 160 million, written in
    // about 124,000.
    return { QStringLiteral("<!DOCTYPE %1 [<!ENTITY e \"%2\">]>\n").arg(root, QString(size, QLatin1Char('x'))),
             QStringLiteral("&e;").repeated(references) };
}

// The same with two names apart only outside ASCII: a one-character entity "é" declared
// first, then `size` x's as "ü", and `references` references to "ü". A budget that took
// both names for one would count each reference as one character.
std::pair<QString, QString> entityBombNamedOutsideASCII(const QString& root, qsizetype size, qsizetype references)
{
    // With 4,000 characters and 5,000 references the true expansion is 20 million characters,
    // beyond a budget of 8,388,608. Counted by the length of the one-character entity it would be
    // 5,000 and pass, so the numbers separate the right measure from the wrong one.
    return { QStringLiteral("<!DOCTYPE %1 [<!ENTITY \u00e9 \"x\"><!ENTITY \u00fc \"%2\">]>\n").arg(root, QString(size, QLatin1Char('x'))),
             QStringLiteral("&\u00fc;").repeated(references) };
}

// Peak resident memory of the process so far (VmHWM), in bytes.
qint64 peakResidentBytes()
{
    // This mark rises and does not fall when memory is freed, so tests read it before and after an
    // import and look at the difference, which shows only growth beyond every earlier peak. Zero
    // means that the figure could not be read.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:")) {
            // The line reads like "VmHWM:   2048 kB": six characters of label are cut, the blanks
            // trimmed and the first word taken, and 2048 times 1024 gives 2,097,152 bytes.
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
        }
    }
    return 0;
}

// Adds one thing to the shared import fixture: a way to build an engine with tightened limits.
class EBookImportBoundsTest : public EBookImportFixture {
protected:
    // The content limits come first here, the reverse of the base class, so a test that changes
    // only those writes engine(limits) and one that changes only the archive limits writes
    // engine({}, limits). This declaration hides the base's function of the same name, which is
    // why the call inside is qualified.
    EBookEngine engine(EBookContentLimits limits = {}, EBookArchiveLimits archive = {}) const
    {
        return EBookImportFixture::engine(archive, limits);
    }
};

// ----- XML of the package ------------------------------------------------------------

TEST_F(EBookImportBoundsTest, EntityBombsInPackageFilesAreRefusedBeforeTheyExpand)
{
    // 40,000 references to a 4,000-character entity: 160 million characters (320 MB) if
    // the reader were left to expand them; a few kilobytes packed.
    const auto [declaration, references] = flatEntityBomb(QStringLiteral("%1"), 4000, 40000);
    const QString chapter = QStringLiteral("Text/one.xhtml");
    // Builds one EPUB from the three package files a case may vary, while the chapter stays the
    // same and harmless. The mimetype entry goes in first, as the EPUB container format asks.
    const auto book = [&](const QString& container, const QByteArray& opf, const QByteArray& ncx) {
        ZipFixtureWriter zip;
        zip.addFile(QStringLiteral("mimetype"), "application/epub+zip", false);
        zip.addFile(QStringLiteral("META-INF/container.xml"), container.toUtf8());
        zip.addFile(QStringLiteral("OEBPS/content.opf"), opf);
        zip.addFile(QStringLiteral("OEBPS/toc.ncx"), ncx);
        // The chapter is stored under OEBPS/ while the manifest and the NCX call it
        // "Text/one.xhtml", because their paths are relative to the folder of the file that holds
        // them.
        zip.addFile(QStringLiteral("OEBPS/") + chapter, xhtmlDocument(QStringLiteral("<h1>Only</h1><p>Words.</p>")));
        return zip;
    };
    const QString container = QStringLiteral("<?xml version=\"1.0\"?><container version=\"1.0\" xmlns=\"urn:oasis:names:tc:"
                                             "opendocument:xmlns:container\"><rootfiles><rootfile full-path=\"OEBPS/content.opf\" "
                                             "media-type=\"application/oebps-package+xml\"/></rootfiles></container>");
    // The rootfile entry is complete and correct and the references sit in an extra element after
    // it, so this container differs from a usable one by the bomb. The two arg calls are separate:
    // the first names the root in the declaration, the second puts the references into the body.
    const QString bombedContainer = declaration.arg(QStringLiteral("container"))
        + QStringLiteral("<container version=\"1.0\"><rootfiles><rootfile full-path=\"OEBPS/content.opf\" "
                         "media-type=\"application/oebps-package+xml\"/></rootfiles><x>%1</x></container>")
              .arg(references);
    // The id must be "ncx" because the spine that package() writes points to its contents by that
    // id.
    const QString ncxItem = QStringLiteral("<item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>");
    const QByteArray opf = package(QStringLiteral("Plain"), { chapter }, {}, {}, ncxItem);
    // The references take the place of the title, so a reader that expanded them would have to
    // carry the whole text into the book's title.
    const QByteArray bombedOPF = package(references, { chapter }, {}, declaration.arg(QStringLiteral("package")), ncxItem);
    const QByteArray ncx = "<ncx><navMap><navPoint><navLabel><text>First</text></navLabel><content src=\"Text/one.xhtml\"/>"
                           "</navPoint></navMap></ncx>";
    // 5,000 references to 4,000 characters named apart from a short entity only outside ASCII.
    const auto [namedApart, referencesApart] = entityBombNamedOutsideASCII(QStringLiteral("%1"), 4000, 5000);
    // The true expansion is 5,000 times 4,000, or 20 million characters, and must be refused. A
    // count that mixed up the two names would arrive at 5,000 and let the package through.
    const QByteArray apartOPF = package(referencesApart, { chapter }, {}, namedApart.arg(QStringLiteral("package")), ncxItem);
    const QByteArray apartNCX = (namedApart.arg(QStringLiteral("ncx"))
                                 + QStringLiteral("<ncx><navMap><navPoint><navLabel><text>%1</text></navLabel><content "
                                                  "src=\"Text/one.xhtml\"/></navPoint></navMap></ncx>")
                                       .arg(referencesApart))
                                    .toUtf8();
    const QByteArray bombedNCX = (declaration.arg(QStringLiteral("ncx"))
                                  + QStringLiteral("<ncx><navMap><navPoint><navLabel><text>%1</text></navLabel><content "
                                                   "src=\"Text/one.xhtml\"/></navPoint></navMap></ncx>")
                                        .arg(references))
                                     .toUtf8();
    // Without an error the import must succeed, and the two titles tell which source was used:
    // "First" stands only in the NCX and "Only" only in the chapter's heading, so the contents
    // title shows whether the NCX was read or replaced.
    const struct {
        const char* name;
        ZipFixtureWriter zip;
        std::optional<EBookEngineError::Kind> error;
        QString title;         // when imported
        QString contentsTitle; // when imported
    } cases[] = {
        // The container cannot be read: the package is found by looking for it.
        { "container", book(bombedContainer, opf, ncx), std::nullopt, QStringLiteral("Plain"), QStringLiteral("First") },
        // Refused, naming the limit met (see LimitsOfOneFileAreNamedInTheError).
        { "package title", book(container, bombedOPF, ncx), EBookEngineError::Kind::bookTooLarge, {}, {} },
        // The NCX cannot be read: the contents list the chapters.
        { "contents label", book(container, opf, bombedNCX), std::nullopt, QStringLiteral("Plain"), QStringLiteral("Only") },
        { "package title, names apart outside ASCII", book(container, apartOPF, ncx), EBookEngineError::Kind::bookTooLarge, {}, {} },
        { "contents label, names apart outside ASCII", book(container, opf, apartNCX), std::nullopt, QStringLiteral("Plain"),
          QStringLiteral("Only") },
    };
    for (const auto& c : cases) {
        // The mark is read anew for each case, so growth caused by an earlier case is not charged
        // to this one. The allowance is 96 MiB, while the 160 million characters of the large
        // bombs would take 320 MB as UTF-16.
        const qint64 peakBefore = peakResidentBytes();
        const auto result = engine().importBook(writeZip(c.zip, QStringLiteral("bomb.epub")));
        EXPECT_LT(peakResidentBytes() - peakBefore, qint64(96) << 20) << c.name << ": the entities were expanded";
        if (c.error) {
            // The assertion has to come before error() is used, since the result holds an error
            // only when it has no value.
            ASSERT_FALSE(result.has_value()) << c.name;
            EXPECT_EQ(result.error().kind(), *c.error) << c.name;
            EXPECT_TRUE(bookFolders().isEmpty()) << c.name;
            continue;
        }
        ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().errorDescription().toStdString();
        EXPECT_EQ(result->title, c.title) << c.name;
        ASSERT_EQ(result->tableOfContents.size(), 1) << c.name;
        EXPECT_EQ(result->tableOfContents[0].title, c.contentsTitle) << c.name;
        // Successful cases leave a book behind. It is removed so that the check for an empty
        // folder in a later refused case looks at that case alone.
        PlimFileIO::removeTreeWithoutFollowingLinks(m_books);
    }
}

// A file of the book past a limit of what is read of one document is refused with an error
// that names the limit and the file (in both languages), never as a book without a package
// or without chapters.
TEST_F(EBookImportBoundsTest, LimitsOfOneFileAreNamedInTheError)
{
    using Limit = EBookEngineError::Limit;
    // The root is named at once here, so the declaration is complete and goes to package() without
    // another arg call.
    const auto [declaration, references] = flatEntityBomb(QStringLiteral("package"), 4000, 40000);
    const QStringList chapters { QStringLiteral("a.xhtml") };
    // The names a0 to a299 all differ, because a repeated attribute would make the tag malformed
    // and the package could then fail for another reason than the count. 300 lies above the limit
    // of 256.
    QString attributes;
    for (int i = 0; i < 300; ++i) {
        attributes += QStringLiteral(" a%1=\"v\"").arg(i);
    }
    const QByteArray plain = package(QStringLiteral("Plain"), chapters);
    QByteArray crowded = plain;
    // Only the opening tag matches the searched bytes, since the closing one starts with "</". The
    // 300 attributes therefore land on a single element and the document stays well formed.
    crowded.replace("<manifest>", "<manifest" + attributes.toUtf8() + ">");
    QByteArray deep = plain;
    // The 1,100 nested elements are all closed before the manifest starts, so depth is the one
    // thing out of the ordinary: 1,100 levels inside the package element, against a limit of
    // 1,024.
    deep.replace("<manifest>", QByteArray("<x>").repeated(1100) + QByteArray("</x>").repeated(1100) + "<manifest>");
    // One attribute list is enough to be refused, whatever its size, which is why the expected
    // limit value of this case is 0.
    const QByteArray declared = package(QStringLiteral("Plain"), chapters, {},
                                        QStringLiteral("<!DOCTYPE package [<!ATTLIST item linear CDATA \"no\">]>\n"));
    // A chapter one byte past the 32 MiB read of one document (plain text: it packs small).
    const QByteArray huge = xhtmlDocument(QStringLiteral("<p>x</p>")).replace("<p>x</p>", "<p>" + QByteArray(32 << 20, 'x') + "</p>");
    // The rootfile points to "book.package", the name under which the loop stores the package for
    // cases with their own container. Once this container is refused, nothing else in the archive
    // leads to the package.
    const QByteArray bombedContainer = (QStringLiteral("<!DOCTYPE container [<!ENTITY e \"%1\">]>\n").arg(QString(4000, QLatin1Char('x')))
                                        + QStringLiteral("<container><rootfiles><rootfile full-path=\"book.package\" media-type="
                                                         "\"application/oebps-package+xml\"/></rootfiles><x>%1</x></container>")
                                              .arg(QStringLiteral("&e;").repeated(40000)))
                                           .toUtf8();
    const auto [namedApart, referencesApart] = entityBombNamedOutsideASCII(QStringLiteral("%1"), 4000, 5000);
    const QByteArray apartContainer = (namedApart.arg(QStringLiteral("container"))
                                       + QStringLiteral("<container><rootfiles><rootfile full-path=\"book.package\" media-type="
                                                        "\"application/oebps-package+xml\"/></rootfiles><x>%1</x></container>")
                                             .arg(referencesApart))
                                          .toUtf8();
    // One broken book and the whole error expected for it. The value and the file are compared on
    // their own and also appear in the messages, so a change of a limit has to be made in both
    // places. An empty chapter stands for a short ordinary one.
    struct Case {
        const char* name;
        QByteArray opf;
        QByteArray chapter;
        QByteArray container; // empty: the skeleton's
        Limit limit;
        qint64 value;
        QString file;
        QString english;
        QString turkish;
    };
    // The messages give most limits as plain counts, but the document size in decimal megabytes:
    // 32 MiB is 33,554,432 bytes, shown as 33.6 MB. The UTF-7 cases must yield the same errors as
    // their UTF-8 twins, so the guard has to measure the text as the reader decodes it and not the
    // raw bytes.
    const QList<Case> cases {
        { "entity bomb in the package", package(references, chapters, {}, declaration), {}, {}, Limit::entityExpansion,
          8388608, "content.opf",
          "Book rejected: the entities of its file “content.opf” expand to more than 8388608 characters.",
          "Kitap reddedildi: “content.opf” dosyasındaki varlıklar 8388608 karakterden fazlasına genişliyor." },
        { "crowded tag in the package", crowded, {}, {}, Limit::attributesPerTag, 256, "content.opf",
          "Book rejected: an element of its file “content.opf” carries more than 256 attributes.",
          "Kitap reddedildi: “content.opf” dosyasındaki bir öğe 256 öznitelikten fazlasını taşıyor." },
        // The reader decodes "+AD0-", "+ADw-" and "+ACY-" to "=", "<" and "&".
        { "crowded tag in a UTF-7 package", xmlInUtf7(crowded), {}, {}, Limit::attributesPerTag, 256, "content.opf",
          "Book rejected: an element of its file “content.opf” carries more than 256 attributes.",
          "Kitap reddedildi: “content.opf” dosyasındaki bir öğe 256 öznitelikten fazlasını taşıyor." },
        { "entity bomb in a UTF-7 package", xmlInUtf7(package(references, chapters, {}, declaration)), {}, {},
          Limit::entityExpansion, 8388608, "content.opf",
          "Book rejected: the entities of its file “content.opf” expand to more than 8388608 characters.",
          "Kitap reddedildi: “content.opf” dosyasındaki varlıklar 8388608 karakterden fazlasına genişliyor." },
        { "deep package", deep, {}, {}, Limit::elementDepth, 1024, "content.opf",
          "Book rejected: the elements of its file “content.opf” nest more than 1024 deep.",
          "Kitap reddedildi: “content.opf” dosyasındaki öğeler 1024 düzeyden derine iç içe geçiyor." },
        { "attribute list in the package", declared, {}, {}, Limit::markupDeclarations, 0, "content.opf",
          "Book rejected: its file “content.opf” declares attribute lists or entities that hold markup, which are not read.",
          "Kitap reddedildi: “content.opf” dosyası okunmayan öznitelik listeleri veya işaretleme içeren varlıklar bildiriyor." },
        { "chapter of 32 MiB and more", plain, huge, {}, Limit::documentBytes, 32 << 20, "a.xhtml",
          "Book rejected: its file “a.xhtml” is larger than 33.6 MB.", "Kitap reddedildi: “a.xhtml” dosyası 33.6 MB sınırından büyük." },
        // Without the container no package document is found (it is not named *.opf).
        { "entity bomb in the container", plain, {}, bombedContainer, Limit::entityExpansion, 8388608,
          "META-INF/container.xml",
          "Book rejected: the entities of its file “META-INF/container.xml” expand to more than 8388608 characters.",
          "Kitap reddedildi: “META-INF/container.xml” dosyasındaki varlıklar 8388608 karakterden fazlasına genişliyor." },
        { "entity names apart outside ASCII in the package",
          package(referencesApart, chapters, {}, namedApart.arg(QStringLiteral("package"))), {}, {}, Limit::entityExpansion,
          8388608, "content.opf",
          "Book rejected: the entities of its file “content.opf” expand to more than 8388608 characters.",
          "Kitap reddedildi: “content.opf” dosyasındaki varlıklar 8388608 karakterden fazlasına genişliyor." },
        { "entity names apart outside ASCII in the container", plain, {}, apartContainer, Limit::entityExpansion, 8388608,
          "META-INF/container.xml",
          "Book rejected: the entities of its file “META-INF/container.xml” expand to more than 8388608 characters.",
          "Kitap reddedildi: “META-INF/container.xml” dosyasındaki varlıklar 8388608 karakterden fazlasına genişliyor." },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A case with its own container builds its archive from nothing, since the skeleton
        // already brings a container. It also stores the package under a name that does not end in
        // .opf, so that a search by name cannot step in for the refused container.
        const bool renamed = !c.container.isEmpty();
        ZipFixtureWriter zip = renamed ? ZipFixtureWriter() : ZipFixtureWriter::epubSkeleton(QStringLiteral("content.opf"));
        if (renamed) {
            zip.addFile(QStringLiteral("mimetype"), "application/epub+zip", false);
            zip.addFile(QStringLiteral("META-INF/container.xml"), c.container);
        }
        zip.addFile(renamed ? QStringLiteral("book.package") : QStringLiteral("content.opf"), c.opf);
        zip.addFile(QStringLiteral("a.xhtml"), c.chapter.isEmpty() ? xhtmlDocument(QStringLiteral("<p>Words.</p>")) : c.chapter);
        const auto result = engine().importBook(writeZip(zip, QStringLiteral("limit.epub")));
        ASSERT_FALSE(result.has_value());
        // Every case shares this one kind, so the limit, its value and the file name are what tell
        // the refusals apart.
        EXPECT_EQ(result.error().kind(), EBookEngineError::Kind::bookTooLarge);
        EXPECT_EQ(result.error().limit(), c.limit);
        EXPECT_EQ(result.error().limitValue(), c.value);
        EXPECT_EQ(result.error().detail(), c.file);
        // The text is made when errorDescription is called, in the language current at that
        // moment, so one error object serves for both checks. The language is a setting outside
        // this test, hence the return to English before the loop goes on; other tests compare
        // English messages.
        PlimLanguage::setCurrent(PlimLanguage::en);
        EXPECT_EQ(result.error().errorDescription(), c.english);
        PlimLanguage::setCurrent(PlimLanguage::tr);
        EXPECT_EQ(result.error().errorDescription(), c.turkish);
        PlimLanguage::setCurrent(PlimLanguage::en);
        EXPECT_TRUE(bookFolders().isEmpty());
    }
}

// The navigation document and the drawings of a book pass the same guard as its package:
// references to an entity named apart from a short one only outside ASCII are measured at
// their own length, so the 20 million characters below are never made. The table of
// contents is then read as HTML, and the drawing gives no text (and no chapter).
TEST_F(EBookImportBoundsTest, EntityNamesOutsideASCIIInNavigationAndDrawingsAreNotExpanded)
{
    // The root stays "%1" because the same bomb goes into two documents, one rooted in html and
    // one in svg.
    const auto [declaration, references] = entityBombNamedOutsideASCII(QStringLiteral("%1"), 4000, 5000);
    // The references stand inside the link's label, the text that would become a contents title if
    // they were expanded. The readable word "Opening" precedes them.
    const QString navigation = declaration.arg(QStringLiteral("html"))
        + QStringLiteral("<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\"><body>"
                         "<nav epub:type=\"toc\"><ol><li><a href=\"a.xhtml\">Opening %1</a></li></ol></nav></body></html>")
              .arg(references);
    const QString drawing = declaration.arg(QStringLiteral("svg"))
        + QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\"><text>Drawn %1</text></svg>").arg(references);
    // There is no expected error here: both books must import, with the guarded document giving
    // less than it would otherwise.
    const struct {
        const char* name;
        QString file;
        QString item; // in the manifest; "drawing" is also in the spine
        QString text;
    } cases[] = {
        { "navigation document", QStringLiteral("nav.xhtml"),
          QStringLiteral("<item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" properties=\"nav\"/>"),
          navigation },
        { "drawing", QStringLiteral("page.svg"),
          QStringLiteral("<item id=\"drawing\" href=\"page.svg\" media-type=\"image/svg+xml\"/>"), drawing },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZipFixtureWriter zip = ZipFixtureWriter::epubSkeleton(QStringLiteral("content.opf"));
        // Both cases use the same spine. In the navigation case no manifest item has the id
        // "drawing", so that entry leads nowhere, and in the drawing case it leads to a page
        // without text. Either way a single chapter is left.
        zip.addFile(QStringLiteral("content.opf"), package(QStringLiteral("Guarded"), { QStringLiteral("a.xhtml") },
                                                           { QStringLiteral("c0"), QStringLiteral("drawing") }, {}, c.item));
        zip.addFile(QStringLiteral("a.xhtml"), xhtmlDocument(QStringLiteral("<h1>Only</h1><p>Words.</p>")));
        zip.addFile(c.file, c.text.toUtf8());

        const qint64 peakBefore = peakResidentBytes();
        const auto result = engine().importBook(writeZip(zip, QStringLiteral("named-apart.epub")));
        EXPECT_LT(peakResidentBytes() - peakBefore, qint64(96) << 20) << "the entities were expanded";
        ASSERT_TRUE(result.has_value()) << result.error().errorDescription().toStdString();
        ASSERT_EQ(result->chapters.size(), 1) << "a drawing whose text was not read gives no chapter";
        ASSERT_FALSE(result->tableOfContents.isEmpty());
        for (const EBookTOCEntry& entry : result->tableOfContents) {
            // An expanded entity would bring 4,000 x's in a row, so four of them are enough to
            // recognise it. The message shows only the first 40 characters, which keeps a failure
            // readable.
            EXPECT_FALSE(entry.title.contains(QStringLiteral("xxxx"))) << entry.title.left(40).toStdString();
        }
        // Looking at the first chapter is enough, because the count was asserted to be one above.
        for (const ReadingContentBlock& block : result->chapters[0].blocks) {
            EXPECT_FALSE(block.text.contains(QStringLiteral("xxxx"))) << block.text.left(40).toStdString();
        }
        // The next case starts with an empty books folder.
        PlimFileIO::removeTreeWithoutFollowingLinks(m_books);
    }
}

// The title expands to 200 times 4,000, or 800,000 characters, less than a tenth of the entity
// budget of 8,388,608. The guard lets it pass, so the cap on the title's own length is what this
// test reaches.
TEST_F(EBookImportBoundsTest, PackageTextsAreCappedAndCleanOfControlCharacters)
{
    // Within the entity budget, yet far longer than any title: 200 references to 4,000
    // characters. Control characters in it are dropped.
    const auto [declaration, references] = flatEntityBomb(QStringLiteral("package"), 4000, 200);
    ZipFixtureWriter zip = ZipFixtureWriter::epubSkeleton(QStringLiteral("content.opf"));
    // The two control characters split the word "Title" on purpose. An escape with a small u takes
    // exactly four hex digits, so the "t" and "le" after them are ordinary letters.
    zip.addFile(QStringLiteral("content.opf"),
                package(QStringLiteral("Ti\u007Ft\u0080le ") + references, { QStringLiteral("a.xhtml") }, {}, declaration));
    zip.addFile(QStringLiteral("a.xhtml"), xhtmlDocument(QStringLiteral("<p>x</p>")));
    const auto result = engine().importBook(writeZip(zip, QStringLiteral("long-title.epub")));
    ASSERT_TRUE(result.has_value()) << result.error().errorDescription().toStdString();
    // The cap counts the finished title: "Title " takes 6 of the 1,024 characters and 1,018 are
    // left for what the entity brings. Matching the unbroken word shows that the control
    // characters were removed and not replaced by blanks.
    EXPECT_EQ(result->title.size(), 1024);
    EXPECT_TRUE(result->title.startsWith(QStringLiteral("Title xxxx"))) << result->title.left(20).toStdString();
}

// ----- Chapters ------------------------------------------------------------------------

TEST_F(EBookImportBoundsTest, RepeatedSpineEntriesAreReadOnceAndAddNoChapters)
{
    // One 400 KB chapter listed 2,000 times (under two ids), another listed twice.
    QString paragraphs;
    // 4,000 paragraphs and the heading added below make the 4,001 blocks expected of the long
    // chapter.
    for (int i = 0; i < 4000; ++i) {
        paragraphs += QStringLiteral("<p>Paragraph %1 of the long chapter, words enough.</p>").arg(i);
    }
    const QByteArray longChapter = xhtmlDocument(QStringLiteral("<h1>Long</h1>") + paragraphs);
    QStringList spine;
    for (int i = 0; i < 1000; ++i) {
        // Each round adds c0, c2 and one more, which is c1 at rounds 0 and 500 and c0 otherwise.
        // That makes 3,000 entries: 1,998 for c0, 1,000 for c2 and 2 for c1. The first c1 comes
        // third, after the long chapter, which fixes the expected order of Long and then Short.
        spine << QStringLiteral("c0") << QStringLiteral("c2") << (i % 500 == 0 ? QStringLiteral("c1") : QStringLiteral("c0"));
    }
    ZipFixtureWriter zip = ZipFixtureWriter::epubSkeleton(QStringLiteral("content.opf"));
    // c0 and c2 are different ids for the same long.xhtml, so repeats have to be recognised by the
    // file they lead to. Comparing ids alone would give three chapters.
    QByteArray opf = package(QStringLiteral("Repeats"), { QStringLiteral("long.xhtml"), QStringLiteral("short.xhtml"),
                                                          QStringLiteral("long.xhtml") },
                             spine);
    zip.addFile(QStringLiteral("content.opf"), opf);
    zip.addFile(QStringLiteral("long.xhtml"), longChapter);
    zip.addFile(QStringLiteral("short.xhtml"), xhtmlDocument(QStringLiteral("<h1>Short</h1><p>Brief.</p>")));

    // The counter runs on across imports, so the work of this one is the difference between two
    // readings. The bound is 20 times the chapter's size, while a pass for each of the 2,998
    // entries that lead to it would come to thousands of times that size.
    const quint64 before = HTMLScanner::scanWork();
    const auto result = engine().importBook(writeZip(zip, QStringLiteral("repeats.epub")));
    const quint64 work = HTMLScanner::scanWork() - before;
    ASSERT_TRUE(result.has_value()) << result.error().errorDescription().toStdString();
    ASSERT_EQ(result->chapters.size(), 2);
    EXPECT_EQ(result->chapters[0].title, QStringLiteral("Long"));
    EXPECT_EQ(result->chapters[1].title, QStringLiteral("Short"));
    EXPECT_EQ(result->chapters[0].blocks.size(), 4001);
    // The long chapter read once: a few passes over its text, not two thousand.
    EXPECT_LT(work, quint64(20 * longChapter.size())) << work;
}

// Two ways in are tried: control characters within words, which must close up without a gap, and a
// chapter made of nothing else, which must vanish.
TEST_F(EBookImportBoundsTest, ControlCharactersNeverReachTheLibrary)
{
    // Words of control characters (each would be stored as six bytes), mixed into text and
    // making up a chapter of their own.
    QString controls;
    // Of the 31 characters from U+0001 to U+001F, tab, line feed and carriage return are left out
    // because they are ordinary white space in a text, which leaves 28. Zero is not among them, as
    // the loop starts at 1.
    for (char16_t c = 1; c < 0x20; ++c) {
        if (c != u'\t' && c != u'\n' && c != u'\r') {
            controls += QChar(c);
        }
    }
    // These add the delete character, one from within the second control range and its last one.
    // U+0085 counts as white space in Unicode, as do U+000B and U+000C from the loop, so a cleaner
    // that folds white space first would leave blanks inside the words.
    controls += QChar(0x7F) + QString(QChar(0x85)) + QString(QChar(0x9F));
    QString words;
    // Each word is 31 control characters and a blank, and 2,000 of them make 64,000 characters
    // without one that can be shown.
    for (int i = 0; i < 2000; ++i) {
        words += controls + QLatin1Char(' ');
    }
    ZipFixtureWriter zip = ZipFixtureWriter::epubSkeleton(QStringLiteral("content.opf"));
    zip.addFile(QStringLiteral("content.opf"),
                package(QStringLiteral("Controls"), { QStringLiteral("mixed.xhtml"), QStringLiteral("only.xhtml") }));
    // The text is written as plain HTML and holds characters that XML 1.0 does not allow, so it
    // cannot be read as well-formed XML. The controls stand inside "Mixed" and "café", and the tab
    // and the line break in the pre element are there as characters that may stay.
    zip.addFile(QStringLiteral("mixed.xhtml"),
                (QStringLiteral("<html><body><h1>Mi") + controls + QStringLiteral("xed</h1><p>Tab\there, caf")
                 + controls + QStringLiteral("\u00E9 au lait.</p><pre>line one\nline two</pre></body></html>"))
                    .toUtf8());
    zip.addFile(QStringLiteral("only.xhtml"), (QStringLiteral("<html><body><p>") + words + QStringLiteral("</p></body></html>")).toUtf8());
    const auto result = engine().importBook(writeZip(zip, QStringLiteral("controls.epub")));
    ASSERT_TRUE(result.has_value()) << result.error().errorDescription().toStdString();
    ASSERT_EQ(result->chapters.size(), 1) << "a chapter of nothing but control characters holds nothing";
    const EBookChapter& chapter = result->chapters[0];
    // An exact match proves that the run of controls left nothing behind, not even a blank between
    // "Mi" and "xed".
    EXPECT_EQ(chapter.title, QStringLiteral("Mixed"));
    for (const ReadingContentBlock& block : chapter.blocks) {
        for (const QChar c : block.text) {
            const char16_t u = c.unicode();
            // Tab and line feed are the two exceptions, since a text may keep them. A carriage
            // return is not excused, and neither is anything from U+007F to U+009F.
            EXPECT_FALSE((u < 0x20 && u != u'\t' && u != u'\n') || (u >= 0x7F && u <= 0x9F))
                << "U+" << QString::number(u, 16).toStdString() << " in " << block.text.toStdString();
        }
    }
    // Block 0 is the heading and block 1 the paragraph, so the count has to be asserted before the
    // second is indexed.
    ASSERT_GE(chapter.blocks.size(), 2);
    EXPECT_TRUE(chapter.blocks[1].text.contains(QStringLiteral("café au lait"))) << chapter.blocks[1].text.toStdString();
}

// UTF-16 package documents and chapters may carry a lone surrogate (as bytes, since a
// character reference to one is no character): titles, authors, contents labels and chapter
// text get U+FFFD in its place, as the library stores text; a reference stays text.
TEST_F(EBookImportBoundsTest, LoneSurrogatesInBookTextsBecomeReplacementCharacters)
{
    // U+D800 is the first half of a pair and stands alone wherever it is inserted. The author gets
    // U+DC00, a second half, so both kinds of unpaired unit are covered.
    const QString lone = QString(QChar(0xD800));
    // Copies the string's units byte by byte, two for each, because a conversion to UTF-8 could
    // not carry a lone surrogate. The units are in the order of the machine while the mark says
    // little-endian, so this holds on little-endian machines.
    const auto utf16 = [](const QString& text) {
        QByteArray bytes("\xFF\xFE", 2); // little-endian, with its byte-order mark
        bytes.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
        return bytes;
    };
    // Written out in full because package() returns UTF-8 and adds no author. The declaration
    // names UTF-16 to agree with the bytes that the lambda above makes.
    const QString opfText = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<package xmlns=\"http://www.idpf.org/2007/opf\" "
                                           "version=\"3.0\"><metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>Ti")
        + lone + QStringLiteral("tle</dc:title><dc:creator>Au") + QChar(0xDC00) + QStringLiteral("thor</dc:creator></metadata><manifest>"
                                "<item id=\"c0\" href=\"a.xhtml\" media-type=\"application/xhtml+xml\"/>"
                                "<item id=\"c1\" href=\"b.xhtml\" media-type=\"application/xhtml+xml\"/>"
                                "<item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/></manifest>"
                                "<spine toc=\"ncx\"><itemref idref=\"c0\"/><itemref idref=\"c1\"/></spine></package>");
    const QString ncxText = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-16\"?><ncx><navMap><navPoint><navLabel><text>Fir")
        + lone + QStringLiteral("st</text></navLabel><content src=\"a.xhtml\"/></navPoint></navMap></ncx>");
    // The chapter has no XML declaration, so only the byte-order mark tells how it is encoded.
    const QString chapterText = QStringLiteral("<html><body><p>One ") + lone + QStringLiteral(" two</p></body></html>");
    // An empty ncx means more than a missing file: the loop also uses it to tell the character
    // reference case from the UTF-16 one.
    struct Case {
        const char* name;
        QByteArray opf;
        QByteArray ncx;
        QByteArray chapter;
    };
    const QList<Case> cases {
        { "UTF-16 package, contents and chapter", utf16(opfText), utf16(ncxText), utf16(chapterText) },
        { "character reference to a surrogate", package(QStringLiteral("Title"), { QStringLiteral("a.xhtml"), QStringLiteral("b.xhtml") }),
          {}, xhtmlDocument(QStringLiteral("<p>One &#xD800; two</p>")) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZipFixtureWriter zip = ZipFixtureWriter::epubSkeleton(QStringLiteral("content.opf"));
        zip.addFile(QStringLiteral("content.opf"), c.opf);
        if (!c.ncx.isEmpty()) {
            zip.addFile(QStringLiteral("toc.ncx"), c.ncx);
        }
        zip.addFile(QStringLiteral("a.xhtml"), c.chapter);
        zip.addFile(QStringLiteral("b.xhtml"), xhtmlDocument(QStringLiteral("<p>Plain.</p>")));
        const auto result = engine().importBook(writeZip(zip, QStringLiteral("surrogates.epub")));
        ASSERT_TRUE(result.has_value()) << result.error().errorDescription().toStdString();
        // All texts of the book are gathered and tested alike, so a lone surrogate is also caught
        // in places that are not compared word for word below, such as the excerpt. A missing
        // author counts as an empty text, which passes.
        QStringList texts { result->title, result->author.value_or(QString()), result->excerpt };
        for (const EBookTOCEntry& entry : result->tableOfContents) {
            texts << entry.title;
        }
        for (const EBookChapter& chapter : result->chapters) {
            texts << chapter.title;
            for (const ReadingContentBlock& block : chapter.blocks) {
                texts << block.text;
            }
        }
        for (const QString& text : texts) {
            EXPECT_FALSE(PlimTextUtils::hasLoneSurrogate(text)) << text.toStdString();
        }
        // In this case only the chapter held a surrogate, so its text is all there is to compare.
        // The result must be the same as for the raw unit in the other case.
        if (c.ncx.isEmpty()) {
            EXPECT_EQ(result->chapters[0].blocks[0].text, QStringLiteral("One \uFFFD two"));
            continue;
        }
        EXPECT_EQ(result->title, QStringLiteral("Ti\uFFFDtle"));
        // The replacement takes the place of the single unit and the letters on both sides stay,
        // so the length of the text does not change.
        EXPECT_EQ(result->author, QStringLiteral("Au\uFFFDthor"));
        ASSERT_FALSE(result->tableOfContents.isEmpty());
        EXPECT_EQ(result->tableOfContents[0].title, QStringLiteral("Fir\uFFFDst"));
        EXPECT_EQ(result->chapters[0].blocks[0].text, QStringLiteral("One \uFFFD two"));
    }
}

// One book is measured once, and each limit is then set just below, or well below, what the book
// holds. The same file is imported again and again, so only the limits differ between runs.
TEST_F(EBookImportBoundsTest, BooksBeyondTheContentLimitsAreRefused)
{
    // Six chapters of 20 paragraphs (about 1,300 characters each), contents of 30 entries.
    QStringList files;
    ZipFixtureWriter zip = ZipFixtureWriter::epubSkeleton(QStringLiteral("content.opf"));
    QString navPoints;
    for (int k = 0; k < 6; ++k) {
        files << QStringLiteral("c%1.xhtml").arg(k);
        QString body;
        // A paragraph has 35 characters, or 36 when its number has two digits, so a chapter holds
        // 710 and the book 4,260 in 120 paragraphs. These are the figures the limits below must
        // stay under.
        for (int p = 0; p < 20; ++p) {
            body += QStringLiteral("<p>Chapter %1, paragraph %2: some words.</p>").arg(k).arg(p);
        }
        zip.addFile(files.last(), xhtmlDocument(body));
        // Five entries for each of six chapters make 30. The first arg call fills both places
        // marked %1, the label and the link, so "Part 3.4" leads to c3.xhtml.
        for (int e = 0; e < 5; ++e) {
            navPoints += QStringLiteral("<navPoint><navLabel><text>Part %1.%2</text></navLabel><content src=\"c%1.xhtml\"/></navPoint>")
                             .arg(k)
                             .arg(e);
        }
    }
    zip.addFile(QStringLiteral("content.opf"),
                package(QStringLiteral("Measured"), files, {}, {},
                        QStringLiteral("<item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>")));
    zip.addFile(QStringLiteral("toc.ncx"), (QStringLiteral("<ncx><navMap>") + navPoints + QStringLiteral("</navMap></ncx>")).toUtf8());
    const QString file = writeZip(zip, QStringLiteral("measured.epub"));

    // The default limits must accept this book. Without that, the refusals below could have
    // another cause than the one limit each case lowers.
    const auto within = engine().importBook(file);
    ASSERT_TRUE(within.has_value()) << within.error().errorDescription().toStdString();
    EXPECT_EQ(within->chapters.size(), 6);
    EXPECT_EQ(within->tableOfContents.size(), 30);
    PlimFileIO::removeTreeWithoutFollowingLinks(m_books);

    // Starts from the default limits and lets the given function change one of them, so each case
    // names only the limit it is about.
    const auto limited = [](auto set) {
        EBookContentLimits limits;
        set(limits);
        return limits;
    };
    // The counts sit close to the book's own: 5 chapters against 6, 100 blocks against 120, 3,000
    // characters against 4,260 and 29 entries against 30. Each refusal must name its own limit,
    // which would fail if another one were met first.
    const struct {
        EBookContentLimits limits;
        EBookEngineError::Limit limit;
        QString english;
    } cases[] = {
        { limited([](EBookContentLimits& l) { l.maxChapters = 5; }), EBookEngineError::Limit::chapterCount,
          QStringLiteral("Book rejected: it has more than 5 chapters.") },
        { limited([](EBookContentLimits& l) { l.maxBlocks = 100; }), EBookEngineError::Limit::blockCount,
          QStringLiteral("Book rejected: it has more than 100 paragraphs, headings and pictures.") },
        { limited([](EBookContentLimits& l) { l.maxTextCharacters = 3000; }), EBookEngineError::Limit::textCharacters,
          QStringLiteral("Book rejected: its text is longer than 3000 characters.") },
        { limited([](EBookContentLimits& l) { l.maxContentsEntries = 29; }), EBookEngineError::Limit::contentsEntries,
          QStringLiteral("Book rejected: its table of contents has more than 29 entries.") },
        { limited([](EBookContentLimits& l) { l.maxWork = 5000; }), EBookEngineError::Limit::work,
          QStringLiteral("Book rejected: reading it takes far more work than any real book.") },
    };
    for (const auto& c : cases) {
        const auto result = engine(c.limits).importBook(file);
        ASSERT_FALSE(result.has_value()) << c.english.toStdString();
        EXPECT_EQ(result.error().kind(), EBookEngineError::Kind::bookTooLarge);
        EXPECT_EQ(result.error().limit(), c.limit) << c.english.toStdString();
        EXPECT_EQ(result.error().errorDescription(), c.english);
        // A limit may be met only after files were unpacked, so the refusal must also clear away
        // what had been written by then.
        EXPECT_TRUE(bookFolders().isEmpty()) << c.english.toStdString();
    }
}

// ----- Archives ------------------------------------------------------------------------

TEST_F(EBookImportBoundsTest, ArchivesThatHideTheirSizesAreHeldToTheLimitsAsTheyUnpack)
{
    // The total is 8,000,000 bytes, and the ratio of 100 is looked at only from 1 MiB on, so a
    // small page that happens to pack well does not count as dense.
    EBookArchiveLimits limits;
    limits.maxTotalBytes = 8000000;
    limits.maxCompressionRatio = 100;
    limits.ratioCheckedFromBytes = 1024 * 1024;

    // The page is 6,291,456 bytes of zeros plus two, below the total of 8,000,000. Deflate packs
    // zeros at around 1,000 to 1, ten times the ratio allowed.
    ZipFixtureWriter dense; // 6 MB of zeros: within the size, far beyond the ratio
    dense.addFile(QStringLiteral("1.jpg"), QByteArray("\xFF\xD8") + QByteArray(6 * 1024 * 1024, '\0'));
    ZipFixtureWriter big; // 12 MB of zeros in two pages: beyond the size
    // Each page alone is within the total and both together are 12,582,912 bytes, so the size has
    // to be added up over the entries.
    big.addFile(QStringLiteral("1.jpg"), QByteArray(6 * 1024 * 1024, '\0'));
    big.addFile(QStringLiteral("2.jpg"), QByteArray(6 * 1024 * 1024, '\0'));
    ZipFixtureWriter small; // within every limit, yet without its directory the archive is damaged
    small.addFile(QStringLiteral("1.jpg"), QByteArray("\xFF\xD8\xFF\xE0 page one"));
    small.addFile(QStringLiteral("2.jpg"), QByteArray("\xFF\xD8\xFF\xE0 page two"));

    // The archives are held by reference and must outlive the table, which they do as locals
    // declared before it.
    const struct {
        const char* name;
        const ZipFixtureWriter& zip;
        std::optional<EBookEngineError::Limit> limit; // none: refused as damaged
        EBookArchiveLimits limits;
    } cases[] = {
        { "dense", dense, EBookEngineError::Limit::compressionRatio, limits },
        { "big", big, EBookEngineError::Limit::totalSize, [&] {
              EBookArchiveLimits l = limits;
              // Deflate cannot pack tighter than about 1,032 to 1, so a ratio of a million is
              // never reached. Otherwise the zeros would be stopped by the ratio and the total
              // size would not be tested.
              l.maxCompressionRatio = 1000000;
              return l;
          }() },
        { "small", small, std::nullopt, limits },
    };
    for (const auto& c : cases) {
        const QString file = path(QString::fromUtf8(c.name) + QStringLiteral(".cbz"));
        // The ordinary helper is not used here: writeStreamed writes the archive in the form whose
        // sizes are not known beforehand. The file is named after the case, so the three do not
        // overwrite each other.
        ASSERT_TRUE(c.zip.writeStreamed(file)) << c.name;
        const auto result = engine({}, c.limits).importBook(file);
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_TRUE(bookFolders().isEmpty()) << c.name;
        // The small archive shows what this form leads to when no limit is met: a plain extraction
        // failure. The other two must therefore fail with a different kind, or they would prove
        // nothing about the limits.
        if (!c.limit) {
            EXPECT_EQ(result.error().kind(), EBookEngineError::Kind::extractionFailed) << c.name;
            continue;
        }
        // Not merely damaged at its end: stopped by the limit, as soon as it was passed.
        EXPECT_EQ(result.error().kind(), EBookEngineError::Kind::archiveTooLarge)
            << c.name << ": " << result.error().errorDescription().toStdString();
        EXPECT_EQ(result.error().limit(), *c.limit) << c.name;
    }

}

TEST_F(EBookImportBoundsTest, OnlyRegularFilesAreOpened)
{
    // Opening a named pipe for reading waits until somebody opens it for writing, and nobody does
    // here. The names end like a book and a comic so that both ways into the importer are tried,
    // and the folder covers a third kind of thing that is not a file.
    const QString fifoBook = path(QStringLiteral("pipe.epub"));
    const QString fifoComic = path(QStringLiteral("pipe.cbz"));
    const QString folder = path(QStringLiteral("folder.epub"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifoBook).constData(), 0600), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifoComic).constData(), 0600), 0);
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const QString& file : { fifoBook, fifoComic, folder }) {
        // The import runs on its own thread, so that a blocked open can be noticed from outside.
        // The lambda refers to the loop's variable, which is sound because the result is fetched
        // before the iteration ends.
        auto import = std::async(std::launch::async, [&] { return engine().importBook(file); });
        // The 30 seconds only tell a hang from an answer and are no measure of speed. An import
        // that answers at once is not held up by them.
        if (import.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            // Blocked in open(): a writer releases it, and the test fails.
            ::close(::open(QFile::encodeName(file).constData(), O_WRONLY | O_NONBLOCK));
            ADD_FAILURE() << file.toStdString() << ": the import waited for a writer";
        }
        // This waits for the thread, so it has to follow the release above. With the import still
        // blocked in its open, the test would hang here.
        const auto result = import.get();
        ASSERT_FALSE(result.has_value()) << file.toStdString();
        EXPECT_EQ(result.error().kind(), EBookEngineError::Kind::extractionFailed);
        // Damaged archives fail with the same kind, so the end of the detail is what shows that
        // the file was turned away for not being a regular one.
        EXPECT_TRUE(result.error().detail().endsWith(QStringLiteral("is not a regular file")))
            << result.error().detail().toStdString();
    }
    // The books folder was never made, which shows that all three were refused before anything was
    // prepared on disk.
    EXPECT_FALSE(QFileInfo::exists(m_books));
}

// ----- Working folders -----------------------------------------------------------------

TEST_F(EBookImportBoundsTest, ImportsWorkInAHiddenFolderAndClearWhatKilledImportsLeft)
{
    // The leftovers are planted before any import has run, so the folder has to be made here.
    ASSERT_TRUE(QDir().mkpath(m_books));
    // A process that has ended, for the name of a folder it left.
    const pid_t child = ::fork();
    // The child leaves by _exit and not by a return or exit, which would run the test program's
    // own ending a second time and write out buffers it shares with the parent.
    if (child == 0) {
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    // The child must be waited for. Until then it remains as a zombie whose number still counts as
    // in use, and its folder would look like that of a running import.
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // The name carries the number of a process and a book's id. This number belongs to the child
    // that has just ended, so the folder is to be cleared.
    const QString deadLeftover = QStringLiteral(".import-%1-%2").arg(child).arg(uuid);
    // The parent process is certain to exist and is not this one, so it stands for another program
    // that is importing at the moment. Its folder must stay.
    const QString liveImport = QStringLiteral(".import-%1-%2").arg(::getppid()).arg(uuid);
    const QString ownImport = QStringLiteral(".import-%1-%2").arg(::getpid()).arg(uuid);
    // The process number is in use, but the folder is dated decades back further down, so the
    // process that has the number now cannot have made it. A second id keeps this name apart from
    // liveImport, which carries the same number.
    const QString beforeBoot = QStringLiteral(".import-%1-%2").arg(::getppid()).arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
    // These must survive: folders of running processes, a name that only begins like a working
    // folder, and a bare id, which is how a finished book is named. The two missing from this list
    // are the ones to be cleared.
    const QString keptNames[] = { liveImport, ownImport, QStringLiteral(".import-notes"), uuid };
    // Every folder gets a subfolder with a file in it, so clearing one takes a recursive removal
    // and a plain rmdir would fail.
    for (const QString& name : { deadLeftover, liveImport, ownImport, beforeBoot, QStringLiteral(".import-notes"), uuid }) {
        ASSERT_TRUE(QDir().mkpath(m_books + QLatin1Char('/') + name + QStringLiteral("/OEBPS")));
        QFile part(m_books + QLatin1Char('/') + name + QStringLiteral("/OEBPS/part.xhtml"));
        ASSERT_TRUE(part.open(QIODevice::WriteOnly));
        part.write("half written");
    }
    // 86,400 seconds after the epoch is 2 January 1970 in UTC. The time is set after the loop
    // because creating something inside a folder renews its modification time.
    const struct utimbuf longAgo { 86400, 86400 };
    ASSERT_EQ(::utime(QFile::encodeName(m_books + QLatin1Char('/') + beforeBoot).constData(), &longAgo), 0);

    // The package lies in a subfolder and the chapter shows a picture, so the book ends up holding
    // an address that depends on where its folder is.
    ZipFixtureWriter zip = ZipFixtureWriter::epubSkeleton(QStringLiteral("OEBPS/content.opf"));
    zip.addFile(QStringLiteral("OEBPS/content.opf"), package(QStringLiteral("Pictured"), { QStringLiteral("a.xhtml") }));
    zip.addFile(QStringLiteral("OEBPS/a.xhtml"), xhtmlDocument(QStringLiteral("<p>See:</p><img src=\"fig.png\" alt=\"Figure\"/>")));
    zip.addFile(QStringLiteral("OEBPS/fig.png"), QByteArray("\x89PNG picture"));

    // The first listing that is not empty is kept. The planted folders are there from the start,
    // so that is the one of the first progress report, and the working folder must exist by then.
    QStringList seenDuringImport;
    EBookImportControl control([&](double) {
        if (seenDuringImport.isEmpty()) {
            seenDuringImport = bookFolders();
        }
    });
    const auto result = engine().importBook(writeZip(zip, QStringLiteral("pictured.epub")), &control);
    ASSERT_TRUE(result.has_value()) << result.error().errorDescription().toStdString();

    // While it ran, the book lay in a working folder of this process.
    const QString finalName = result->id.toString(QUuid::WithoutBraces).toUpper();
    const QString working = QStringLiteral(".import-%1-%2").arg(::getpid()).arg(finalName);
    EXPECT_TRUE(seenDuringImport.contains(working)) << seenDuringImport.join(QLatin1Char(' ')).toStdString();
    // The final name must not appear before the book is complete, or another reader of the folder
    // could take a half-unpacked book for a finished one.
    EXPECT_FALSE(seenDuringImport.contains(finalName));

    // Now it lies in its final place, and everything the item names is there.
    EXPECT_EQ(*result->bookDirectoryPath, m_books + QLatin1Char('/') + finalName);
    // Block 0 is the paragraph and block 1 the picture. Its address must name the final folder:
    // one made from the working folder would lead nowhere after the move.
    const QString image = result->chapters[0].blocks[1].url;
    EXPECT_EQ(image, QString::fromUtf8(QUrl::fromLocalFile(m_books + QLatin1Char('/') + finalName + QStringLiteral("/OEBPS/fig.png"))
                                           .toEncoded()));
    EXPECT_TRUE(QFileInfo(QUrl(image).toLocalFile()).isFile());

    // Its item is not stored yet: the book is still marked as an import.
    QStringList expected { finalName, QStringLiteral(".importing-") + finalName };
    // The books folder must then hold six names: the new book, its marker and the four kept ones.
    for (const QString& name : keptNames) {
        expected << name;
    }
    expected.sort();
    // A directory listing has no order to rely on, so both lists are sorted before they are
    // compared.
    QStringList left = bookFolders();
    left.sort();
    EXPECT_EQ(left, expected) << "the folders of ended imports are gone, all else stays";
}

TEST_F(EBookImportBoundsTest, CancelledImportsStopAndLeaveNothing)
{
    // With 200 small chapters each step moves the progress only a little, so a stop can be placed
    // with some precision and the tolerance of 0.05 below leaves room for several more reports.
    ZipFixtureWriter zip = ZipFixtureWriter::epubSkeleton(QStringLiteral("content.opf"));
    QStringList files;
    for (int k = 0; k < 200; ++k) {
        files << QStringLiteral("c%1.xhtml").arg(k);
        zip.addFile(files.last(), xhtmlDocument(QStringLiteral("<h1>Chapter %1</h1><p>Text of the chapter.</p>").arg(k)));
    }
    zip.addFile(QStringLiteral("content.opf"), package(QStringLiteral("Stopped"), files));
    const QString file = writeZip(zip, QStringLiteral("stopped.epub"));

    // Cancelled before it starts, while unpacking, and while reading chapters.
    for (const double at : { -1.0, 0.1, 0.6 }) {
        // The pointer is declared before the control is made because the callback reaches the
        // control through it, by reference. No report can come before the assignment is done, as
        // no import has begun.
        std::shared_ptr<EBookImportControl> control;
        // Atomic, so that the value can be read here even if the reports come from another thread.
        std::atomic<double> lastSeen = 0.0;
        control = std::make_shared<EBookImportControl>([&](double fraction) {
            lastSeen = fraction;
            if (fraction >= at) {
                control->cancel();
            }
        });
        // For -1 the cancel comes before the import is called. The callback would cancel as well
        // on any report, since every fraction is above -1, but that would not test a cancel made
        // in advance.
        if (at < 0) {
            control->cancel();
        }
        const auto result = engine().importBook(file, control.get());
        ASSERT_FALSE(result.has_value()) << at;
        EXPECT_EQ(result.error().kind(), EBookEngineError::Kind::cancelled) << at;
        EXPECT_EQ(result.error().errorDescription(), QStringLiteral("The import was cancelled."));
        // The last fraction seen may pass the point of cancelling by less than 0.05: below 0.05
        // for the early cancel, 0.15 for the one at 0.1 and 0.65 for the one at 0.6.
        EXPECT_LT(lastSeen.load(), std::max(at, 0.0) + 0.05) << "the import went on after it was cancelled";
        EXPECT_TRUE(bookFolders().isEmpty()) << at;
    }

    // Without cancelling, the progress runs to the end.
    double last = -1.0;
    // Counted because an import that reported only 1.0 would pass the other checks too.
    int reports = 0;
    EBookImportControl control([&](double fraction) {
        // Each report must be greater than the one before, so repeating a fraction fails as well.
        // The start at -1 lets a first report of 0.0 pass.
        EXPECT_GT(fraction, last);
        last = fraction;
        ++reports;
    });
    ASSERT_TRUE(engine().importBook(file, &control).has_value());
    // Compared exactly: the last report must be 1.0 itself and not a sum of steps that comes close
    // to it.
    EXPECT_EQ(last, 1.0);
    EXPECT_GT(reports, 10);
}

// The control says for good which books were moved into place, a book and a comic alike: one
// cancelled as late as its last progress report is not moved, and one imported to the end is,
// whatever comes after.
TEST_F(EBookImportBoundsTest, TheControlSaysWhichBooksWereMovedIntoPlace)
{
    ZipFixtureWriter book = ZipFixtureWriter::epubSkeleton(QStringLiteral("content.opf"));
    book.addFile(QStringLiteral("c0.xhtml"), xhtmlDocument(QStringLiteral("<h1>Chapter</h1><p>Text of the chapter.</p>")));
    book.addFile(QStringLiteral("content.opf"), package(QStringLiteral("Moved"), { QStringLiteral("c0.xhtml") }));
    // The comic is nothing but two pictures, with no package or chapter, so it goes through the
    // importer by another path than the book.
    ZipFixtureWriter comic;
    comic.addFile(QStringLiteral("1.jpg"), QByteArray("\xFF\xD8\xFF\xE0 page one"));
    comic.addFile(QStringLiteral("2.jpg"), QByteArray("\xFF\xD8\xFF\xE0 page two"));
    const struct {
        const char* name;
        const ZipFixtureWriter& zip;
    } cases[] = { { "moved.epub", book }, { "moved.cbz", comic } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = writeZip(c.zip, QString::fromUtf8(c.name));

        std::shared_ptr<EBookImportControl> late;
        // The cancel waits for the report of 1.0, the latest moment a callback can act. For the
        // book to be left out, that report has to come before the move into place.
        late = std::make_shared<EBookImportControl>([&](double fraction) {
            if (fraction >= 1.0)
                late->cancel();
        });
        const auto cancelled = engine().importBook(file, late.get());
        ASSERT_FALSE(cancelled.has_value());
        EXPECT_EQ(cancelled.error().kind(), EBookEngineError::Kind::cancelled);
        // The control is asked by the path of the source file, since a cancelled import returns no
        // book whose id could be used.
        EXPECT_FALSE(late->wasPublished(file));
        EXPECT_TRUE(bookFolders().isEmpty()) << bookFolders().join(u',').toStdString();

        // No callback is needed to follow a book's fate: this control is made without one and
        // still keeps the record.
        EBookImportControl whole;
        const auto imported = engine().importBook(file, &whole);
        ASSERT_TRUE(imported.has_value());
        // The cancel comes after the import has returned. It must not change the answer below,
        // because the book is already in place.
        whole.cancel();
        EXPECT_TRUE(whole.wasPublished(file));
        // The answer belongs to one file and is not a flag for the whole control: a path that was
        // never imported gets no.
        EXPECT_FALSE(whole.wasPublished(path(QStringLiteral("other.epub"))));
        EXPECT_TRUE(bookFolders().contains(PlimTextUtils::uuidString(imported->id))) << bookFolders().join(u',').toStdString();
        // The comic's first step expects an empty books folder, so the book imported here has to
        // go before the next round.
        ASSERT_TRUE(QDir(m_books).removeRecursively());
    }
}

} // namespace
