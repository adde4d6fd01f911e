/*
 * Builds small CBZ and EPUB archives entry by entry, writes them to disk, imports them through the
 * engine and compares the resulting ReadingItem, or the EBookEngineError, with literal
 * expectations. The inherited fixture supplies the engine, the paths and a view of the library
 * folder, so error cases can also check that a refused import left no book there. Entry-name
 * checks, page sorting and the page walk are called directly, without an archive. EPUB cases
 * depend on agreement between entries: the container path, the manifest hrefs, the contents links
 * and the file names have to match except where a mismatch is the point of the case.
 */
#include "BookChapterFixture.h"
#include "EBookEngine.h"
#include "EBookImportFixture.h"
#include "PlimLanguage.h"
#include "PlimTextUtils.h"
#include "QtTestPrinters.h"
#include "TestEnvironment.h"
#include "ZipFixtureWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// The seed gives entries different bytes: jpegBytes(2) is the four marker bytes followed by " page
// 2". The space after \xE0 ends the hex escape; a hex digit in that place would be read as part of
// it.
QByteArray jpegBytes(int seed)
{
    // Page contents do not matter to the importer: it never decodes images.
    return QByteArray("\xFF\xD8\xFF\xE0 page ") + QByteArray::number(seed);
}

// Adds nothing to the import fixture; it only gives the tests below their suite name. TEST_F
// constructs a new fixture object for each test, so members such as m_dir and m_books do not carry
// values over from one test to the next.
class EBookEngineTest : public EBookImportFixture { };

// An EPUB 2 book of one chapter, OEBPS/c1.xhtml, listed by an NCX: `metadata` is what the
// package's metadata element holds.
ZipFixtureWriter bookOfOneChapter(const QByteArray& metadata, const QByteArray& ncx, const QByteArray& chapter)
{
    // The skeleton is given the path that the container names as the package, so the OPF entry
    // below has to use exactly the same string. With two different strings the importer would not
    // find the package where the container points.
    ZipFixtureWriter zip = ZipFixtureWriter::epubSkeleton(QStringLiteral("OEBPS/content.opf"));
    // The raw string is cut in two so that `metadata` can be spliced in as it stands. Callers
    // therefore have to pass well-formed XML with its own escaping, and may use the dc: prefix
    // because the metadata element binds it. The hrefs are relative to OEBPS/, the folder of the
    // package, and the spine's toc attribute repeats the manifest id of the NCX.
    zip.addFile(QStringLiteral("OEBPS/content.opf"), R"(<?xml version="1.0" encoding="UTF-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="2.0" unique-identifier="id">
  <metadata xmlns:dc="http://purl.org/dc/elements/1.1/">)" + metadata + R"(</metadata>
  <manifest>
    <item id="c1" href="c1.xhtml" media-type="application/xhtml+xml"/>
    <item id="ncx" href="toc.ncx" media-type="application/x-dtbncx+xml"/>
  </manifest>
  <spine toc="ncx"><itemref idref="c1"/></spine>
</package>)");
    // The NCX and the chapter are taken as bytes rather than as text, so a caller can supply its
    // own XML declaration, document type or entity declarations.
    zip.addFile(QStringLiteral("OEBPS/toc.ncx"), ncx);
    zip.addFile(QStringLiteral("OEBPS/c1.xhtml"), chapter);
    return zip;
}

// ----- Dispatch and error texts ------------------------------------------------------

TEST_F(EBookEngineTest, UnsupportedExtensionsFailBeforeAnythingIsWritten)
{
    // `payload` is what the error keeps as its detail: the extension in lower case without its
    // dot, which is why Manual.PDF expects "pdf". A name with no dot has an empty payload, and its
    // message then shows a lone '.' between the quotes.
    struct Case {
        QString file;
        QString payload;
        QString english;
    };
    const Case cases[] = {
        { QStringLiteral("story.mobi"), QStringLiteral("mobi"),
          QStringLiteral("Unsupported e-book format '.mobi'. Tavrel supports EPUB and CBZ.") },
        { QStringLiteral("file.cbr"), QStringLiteral("cbr"),
          QStringLiteral("Unsupported e-book format '.cbr'. Tavrel supports EPUB and CBZ.") },
        { QStringLiteral("Manual.PDF"), QStringLiteral("pdf"),
          QStringLiteral("Unsupported e-book format '.pdf'. Tavrel supports EPUB and CBZ.") },
        { QStringLiteral("noextension"), QString(),
          QStringLiteral("Unsupported e-book format '.'. Tavrel supports EPUB and CBZ.") },
    };
    // The test creates none of these files. A missing file with a supported extension ends in
    // extractionFailed, as missing.cbz does further down, so unsupportedFileFormat here shows that
    // the name is judged before the file is opened.
    for (const Case& c : cases) {
        const auto result = engine().importBook(path(c.file));
        ASSERT_FALSE(result.has_value()) << c.file.toStdString();
        EXPECT_EQ(result.error().kind(), EBookEngineError::Kind::unsupportedFileFormat);
        EXPECT_EQ(result.error().detail(), c.payload);
        EXPECT_EQ(result.error().errorDescription(), c.english);
    }
    // Checks the library folder itself and not just its contents: an unsupported name must not
    // even cause the parent of the book folders to be created.
    EXPECT_FALSE(QFileInfo::exists(m_books));
}

TEST_F(EBookEngineTest, ErrorTextsFollowTheInterfaceLanguage)
{
    // The description is composed in whichever language is current when errorDescription() is
    // called, so the language has to be set before each group of checks. The entry name is
    // inserted untranslated.
    PlimLanguage::setCurrent(PlimLanguage::tr);
    EXPECT_EQ(EBookEngineError::unsafeArchivePath(QStringLiteral("../x.jpg")).errorDescription(),
              QStringLiteral("Arşiv güvenli olmayan yol girişi nedeniyle reddedildi: ../x.jpg"));
    EXPECT_EQ(EBookEngineError::noComicImagesFound().errorDescription(),
              QStringLiteral("CBZ arşivi desteklenen görsel sayfa içermiyor."));
    // English also has to be the last language set. The current language is not part of the
    // fixture, and other tests here compare English texts such as "5 comic pages", so a language
    // left at Turkish could reach tests that run later in the same process.
    PlimLanguage::setCurrent(PlimLanguage::en);
    EXPECT_EQ(EBookEngineError::extractionFailed(QStringLiteral("boom")).errorDescription(),
              QStringLiteral("Could not unpack archive: boom"));
    EXPECT_EQ(EBookEngineError::missingContainerOrOPF().errorDescription(),
              QStringLiteral("Invalid EPUB archive: missing META-INF/container.xml or OPF package."));
    EXPECT_EQ(EBookEngineError::emptyEBook().errorDescription(), QStringLiteral("EPUB contains no readable chapters."));
}

// ----- Hostile archives ---------------------------------------------------------------

TEST_F(EBookEngineTest, EntryNamesThatCouldEscapeAreRecognised)
{
    // The rule looks at the form of a name, not at where it would end up: "a/b/.." and
    // "a\..\b.jpg" stay inside the folder and are still refused, because a segment is exactly
    // "..". Backslashes count as separators like slashes. A single letter and a colon at the start
    // count as a drive, so "a:b/c.jpg" is refused as "C:/x.jpg" is.
    for (const char* unsafe : { "../x.jpg", "a/../../x.jpg", "/etc/passwd", "..\\x.jpg", "a\\..\\b.jpg", "C:/x.jpg",
                                "c:x.jpg", "\\\\server\\share\\x.jpg", "a/b/..", "a:b/c.jpg" }) {
        EXPECT_TRUE(EBookEngine::isUnsafeEntryName(QString::fromUtf8(unsafe))) << unsafe;
    }
    // Near misses that must stay importable. Two dots matter only as a whole segment, so "a..b",
    // "..a" and "...jpg" are ordinary names, and a single "." does not climb. In "ab:c/d.jpg" two
    // letters stand before the colon, which is no drive prefix.
    for (const char* safe : { "a..b/c.jpg", "...jpg", "./c.jpg", "vol 1/p1.webp", "ab:c/d.jpg", "..a/b" }) {
        EXPECT_FALSE(EBookEngine::isUnsafeEntryName(QString::fromUtf8(safe))) << safe;
    }
}

TEST_F(EBookEngineTest, HostileArchivesAreRefusedAndLeaveNothingBehind)
{
    // A private file next to the library that a link or a climbing name would reach.
    const QString secret = path(QStringLiteral("secret.txt"));
    // The target has to exist. With a dangling link an import could fail merely for want of a
    // file, and the case would no longer show that the link itself is what gets refused.
    QFile file(secret);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("private");
    file.close();

    // The absolute entry points into the test's own directory, where a write would succeed. If the
    // name were honoured, the file would really appear there and the check after the loop would
    // find it.
    const QString absolute = m_dir + QStringLiteral("/absolute.jpg");
    // `entry` is the name that the error must report as its detail, so a case fails if the import
    // is refused because of some other entry.
    struct Case {
        QString name;
        ZipFixtureWriter zip;
        QString entry;
    };
    std::vector<Case> cases;
    {
        // An ordinary page comes first and the climbing name second, so the refusal must cover the
        // whole archive and not just skip the bad entry. From a book folder directly below
        // m_books, two steps up lead to the parent of m_books.
        ZipFixtureWriter zip;
        zip.addFile(QStringLiteral("1.jpg"), jpegBytes(1));
        zip.addFile(QStringLiteral("../../escaped.jpg"), jpegBytes(2));
        cases.push_back({ QStringLiteral("traversal.cbz"), zip, QStringLiteral("../../escaped.jpg") });
    }
    {
        ZipFixtureWriter zip;
        zip.addFile(QStringLiteral("1.jpg"), jpegBytes(1));
        zip.addFile(absolute, jpegBytes(2));
        cases.push_back({ QStringLiteral("absolute.cbz"), zip, absolute });
    }
    {
        // The name "2.jpg" is harmless in itself and has a page's extension; only the entry's type
        // gives it away. If the link were followed, the private text would be taken in as a comic
        // page.
        ZipFixtureWriter zip;
        zip.addFile(QStringLiteral("1.jpg"), jpegBytes(1));
        zip.addSymlink(QStringLiteral("2.jpg"), secret);
        cases.push_back({ QStringLiteral("symlink.cbz"), zip, QStringLiteral("2.jpg") });
    }
    {
        // Here the link stands in for the package file, so following it would mean reading the
        // private file as the OPF. The expected kind is unsafeArchivePath and not
        // missingContainerOrOPF, which means the entry is refused before the package is parsed.
        ZipFixtureWriter zip = ZipFixtureWriter::epubSkeleton(QStringLiteral("content.opf"));
        zip.addSymlink(QStringLiteral("content.opf"), secret);
        cases.push_back({ QStringLiteral("symlink.epub"), zip, QStringLiteral("content.opf") });
    }
    {
        // Neither name climbs or is absolute, yet together they leave the book folder: "pages"
        // becomes a link to m_dir, and "pages/1.jpg" written through it would land at m_dir/1.jpg.
        // The error has to name the link, not the file behind it.
        ZipFixtureWriter zip;
        zip.addSymlink(QStringLiteral("pages"), m_dir);
        zip.addFile(QStringLiteral("pages/1.jpg"), jpegBytes(1));
        cases.push_back({ QStringLiteral("linked-folder.cbz"), zip, QStringLiteral("pages") });
    }
    // The library is inspected after each import and not once at the end, so a folder left behind
    // is reported under the archive that caused it. ASSERT_FALSE leaves the test on a successful
    // import, before error() is asked of a result that holds a value.
    for (const Case& c : cases) {
        const auto result = engine().importBook(writeZip(c.zip, c.name));
        ASSERT_FALSE(result.has_value()) << c.name.toStdString();
        EXPECT_EQ(result.error().kind(), EBookEngineError::Kind::unsafeArchivePath) << c.name.toStdString();
        EXPECT_EQ(result.error().detail(), c.entry) << c.name.toStdString();
        EXPECT_TRUE(bookFolders().isEmpty()) << c.name.toStdString();
    }
    // These are the places the entries would have reached: the climbing name, the absolute name,
    // and the page written through the linked folder. An empty library alone would not reveal a
    // file written outside it.
    EXPECT_FALSE(QFileInfo::exists(m_dir + QStringLiteral("/escaped.jpg")));
    EXPECT_FALSE(QFileInfo::exists(absolute));
    EXPECT_FALSE(QFileInfo::exists(m_dir + QStringLiteral("/1.jpg")));
}

TEST_F(EBookEngineTest, ArchivesBeyondTheLimitsAreRefusedBeforeUnpacking)
{
    // The limits are lowered so that small archives can cross them, and each archive is shaped for
    // the one limit it must report. The ratio threshold of 1 MiB lies below the 4 MiB of the dense
    // archive, so that archive is large enough for its ratio to be judged.
    EBookArchiveLimits limits;
    limits.maxTotalBytes = 8000000;
    limits.maxEntries = 50;
    limits.maxCompressionRatio = 100;
    limits.ratioCheckedFromBytes = 1024 * 1024;

    // 12 * 1024 * 1024 is 12,582,912 bytes, above the total of 8,000,000. Zeros also deflate far
    // beyond 100 to 1, so this archive breaks the ratio limit as well; expecting totalSize settles
    // which of the two is reported.
    ZipFixtureWriter tooBig; // 12 MB of zeros: a small zip bomb
    tooBig.addFile(QStringLiteral("1.jpg"), QByteArray(12 * 1024 * 1024, '\0'));
    ZipFixtureWriter tooMany;
    // Sixty entries against a limit of 50. Each holds fewer than twenty bytes, so neither the
    // total size nor the ratio can be the reason for the refusal.
    for (int i = 0; i < 60; ++i) {
        tooMany.addFile(QStringLiteral("%1.jpg").arg(i), jpegBytes(i));
    }
    // 4,194,304 bytes stay under the total of 8,000,000 and one entry stays under 50, which leaves
    // the compression ratio as the sole limit this archive breaks.
    ZipFixtureWriter tooDense; // 4 MB of zeros deflate to a few kilobytes
    tooDense.addFile(QStringLiteral("1.jpg"), QByteArray(4 * 1024 * 1024, '\0'));

    // The rows refer to the writers above instead of copying them, so those have to outlive the
    // table. The texts repeat the configured limits: 8,000,000 bytes are shown as 8.0 MB, in
    // decimal megabytes.
    const struct {
        QString name;
        const ZipFixtureWriter& zip;
        EBookEngineError::Limit limit;
        QString english;
    } cases[] = {
        { QStringLiteral("big.cbz"), tooBig, EBookEngineError::Limit::totalSize,
          QStringLiteral("Archive rejected: it would unpack to more than 8.0 MB.") },
        { QStringLiteral("many.cbz"), tooMany, EBookEngineError::Limit::entryCount,
          QStringLiteral("Archive rejected: it holds more than 50 entries.") },
        { QStringLiteral("dense.cbz"), tooDense, EBookEngineError::Limit::compressionRatio,
          QStringLiteral("Archive rejected: its contents are compressed more than 100 to 1, as in a zip bomb.") },
    };
    for (const auto& c : cases) {
        const auto result = engine(limits).importBook(writeZip(c.zip, c.name));
        ASSERT_FALSE(result.has_value()) << c.name.toStdString();
        EXPECT_EQ(result.error().kind(), EBookEngineError::Kind::archiveTooLarge) << c.name.toStdString();
        EXPECT_EQ(result.error().limit(), c.limit) << c.name.toStdString();
        EXPECT_EQ(result.error().errorDescription(), c.english);
        EXPECT_FALSE(QFileInfo::exists(m_books)) << "refused before anything was created";
    }
}

TEST_F(EBookEngineTest, DamagedArchivesFailWithExtractionError)
{
    // The extension is right and the content is not, so the import passes the format check and
    // fails on opening the archive. The file is closed first so that its bytes are on disk when
    // the engine reads it.
    QFile bogus(path(QStringLiteral("bogus.cbz")));
    ASSERT_TRUE(bogus.open(QIODevice::WriteOnly));
    bogus.write("this is not a zip archive at all");
    bogus.close();
    auto result = engine().importBook(bogus.fileName());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), EBookEngineError::Kind::extractionFailed);
    // The detail must say something, but its wording is left open because it depends on how the
    // archive failed to open.
    EXPECT_FALSE(result.error().detail().isEmpty());

    // A file that does not exist is reported with the same kind as one that is no archive: the
    // extension is accepted first, and the failure comes from trying to open it.
    result = engine().importBook(path(QStringLiteral("missing.cbz")));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), EBookEngineError::Kind::extractionFailed);
    EXPECT_TRUE(bookFolders().isEmpty());
}

// ----- Comics -------------------------------------------------------------------------

TEST_F(EBookEngineTest, ComicPagesAreCollectedInNaturalOrder)
{
    // The entries are added out of order, with 10.jpg first, so a result in archive order would
    // fail. Eleven files go in and five come out as pages.
    ZipFixtureWriter zip;
    zip.addFile(QStringLiteral("10.jpg"), jpegBytes(10));
    zip.addFile(QStringLiteral("2.JPG"), jpegBytes(2));
    zip.addFile(QStringLiteral("1.png"), jpegBytes(1));
    zip.addFile(QStringLiteral("vol 1/p1.webp"), jpegBytes(11));
    // From here on come the entries that must not become pages, along with one more real page at
    // the end. The .txt and .bmp files have no supported page extension. The others do, but their
    // own name or their folder starts with a dot, or they lie in __MACOSX.
    zip.addFile(QStringLiteral("notes.txt"), "notes");
    zip.addFile(QStringLiteral("cover.bmp"), "bmp");
    zip.addFile(QStringLiteral("._1.jpg"), "resource fork");
    zip.addFile(QStringLiteral(".hidden.jpg"), jpegBytes(99));
    zip.addFile(QStringLiteral(".thumbs/0.jpg"), jpegBytes(98));
    zip.addFile(QStringLiteral("__MACOSX/3.jpg"), jpegBytes(97));
    zip.addFile(QStringLiteral("Ünlü/sayfa-ğ.gif"), jpegBytes(12));
    // The mixed-case suffix shows that the format is recognised regardless of case. The extra dot
    // shows that just the last suffix is cut for the title: the guid keeps "My Comic.v2.CbZ" while
    // the title becomes "My Comic.v2".
    const QString file = writeZip(zip, QStringLiteral("My Comic.v2.CbZ"));

    const auto result = engine().importBook(file);
    ASSERT_TRUE(result.has_value()) << result.error().errorDescription().toStdString();
    const ReadingItem& item = *result;
    EXPECT_EQ(item.kind, ReadingSourceKind::cbzComic);
    EXPECT_EQ(item.sourceName, QStringLiteral("CBZ"));
    EXPECT_EQ(item.guid, QStringLiteral("My Comic.v2.CbZ"));
    EXPECT_EQ(item.title, QStringLiteral("My Comic.v2"));
    // Slashes are excluded from the encoding so that the path keeps its structure; other reserved
    // characters are escaped, and the name ends as My%20Comic.v2.CbZ.
    EXPECT_EQ(item.url, QStringLiteral("file://") + QString::fromUtf8(QUrl::toPercentEncoding(file, "/")));
    // QUuid writes its hex digits in lower case and the book folders are named in upper case, so
    // without toUpper() this path would not match on a case-sensitive file system.
    const QString folder = m_books + QLatin1Char('/') + item.id.toString(QUuid::WithoutBraces).toUpper();
    EXPECT_EQ(item.bookDirectoryPath, folder);

    QStringList order;
    // A page's id joins its index and its path with a hyphen, so the id depends on the sorted
    // position and changes if the order does.
    for (const ComicPage& page : item.comicPages) {
        order.append(page.relativePath);
        EXPECT_EQ(page.id, QString::number(page.index) + QLatin1Char('-') + page.relativePath);
    }
    // Numbers compare by value, which puts 2 before 10, and case and image type do not matter.
    // "Ünlü" sorts as if written with a plain u and so comes before "vol 1"; by character code it
    // would come last.
    EXPECT_EQ(order, (QStringList { QStringLiteral("1.png"), QStringLiteral("2.JPG"), QStringLiteral("10.jpg"),
                                    QStringLiteral("Ünlü/sayfa-ğ.gif"), QStringLiteral("vol 1/p1.webp") }));
    EXPECT_EQ(item.comicPages[4].fileName, QStringLiteral("p1.webp"));
    // The cover is the first page after sorting. In the archive the first entry is 10.jpg, so
    // taking the cover before the sort would give a different picture.
    EXPECT_EQ(item.localCoverPath, folder + QStringLiteral("/1.png"));
    EXPECT_EQ(item.excerpt, QStringLiteral("5 comic pages"));
    EXPECT_EQ(item.estimatedMinutes, 2);
    EXPECT_EQ(item.readingProgress, 0.0);
    EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/vol 1/p1.webp")).isFile());
}

TEST_F(EBookEngineTest, OnePageComicAndEmptyComic)
{
    // importCBZ() is called directly, past the choice by extension. A comic of one page starts at
    // progress 1.0, since there is no further page to reach, while the five pages of the test
    // above start at 0.0.
    ZipFixtureWriter one;
    one.addFile(QStringLiteral("only.jpeg"), jpegBytes(1));
    const auto single = engine().importCBZ(writeZip(one, QStringLiteral("one.cbz")));
    ASSERT_TRUE(single.has_value());
    EXPECT_EQ(single->readingProgress, 1.0);
    EXPECT_EQ(single->estimatedMinutes, 1);
    EXPECT_EQ(single->excerpt, QStringLiteral("1 comic pages"));

    // A well-formed archive that unpacks without error, so the failure arises later, when the walk
    // over the unpacked files finds no page. A book folder may exist by then, which is why its
    // removal is checked below.
    ZipFixtureWriter text;
    text.addFile(QStringLiteral("readme.txt"), "no pictures here");
    text.addDirectory(QStringLiteral("empty/"));
    const auto none = engine().importCBZ(writeZip(text, QStringLiteral("text.cbz")));
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().kind(), EBookEngineError::Kind::noComicImagesFound);
    // The failed import took its folder and its mark with it; the successful one stays,
    // marked as an import until its item is stored.
    const QString name = single->id.toString(QUuid::WithoutBraces).toUpper();
    // The expected list holds the mark before the folder it belongs to, both named by the same
    // upper-case id. Code that lists the library has to expect such dotted names next to the
    // books.
    EXPECT_EQ(bookFolders(), (QStringList { QStringLiteral(".importing-") + name, name }));
}

TEST_F(EBookEngineTest, PagePathsSortByNumberThenLetters)
{
    // The rows show how ties are broken. Case is ignored at first, so Page1 goes before page2, and
    // decides only between names otherwise equal: A before a. 002, 02 and 2 have the same value
    // and then fall back to their characters, with more leading zeros first. Full-width digits
    // count as digits, so the last but one row compares 10 with 9. Accents matter only after the
    // letters: ete, éte, ez.
    const struct {
        QStringList input;
        QStringList expected;
    } cases[] = {
        { { "10.jpg", "2.JPG", "1.png" }, { "1.png", "2.JPG", "10.jpg" } },
        { { "page10.jpg", "page2.jpg", "Page1.jpg" }, { "Page1.jpg", "page2.jpg", "page10.jpg" } },
        { { "ch2/1.jpg", "ch1/10.jpg", "ch10/1.jpg", "ch1/9.jpg" }, { "ch1/9.jpg", "ch1/10.jpg", "ch2/1.jpg", "ch10/1.jpg" } },
        { { "b.jpg", "A.jpg", "a.jpg", "B.jpg" }, { "A.jpg", "a.jpg", "B.jpg", "b.jpg" } },
        { { "002.jpg", "2.jpg", "1.jpg", "02.jpg" }, { "1.jpg", "002.jpg", "02.jpg", "2.jpg" } },
        { { QString::fromUtf8("ｐａｇｅ１０.jpg"), "page9.jpg" }, { "page9.jpg", QString::fromUtf8("ｐａｇｅ１０.jpg") } },
        { { "éte.jpg", "ete.jpg", "f.jpg", "ez.jpg" }, { "ete.jpg", "éte.jpg", "ez.jpg", "f.jpg" } },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EBookEngine::sortComicPagePaths(c.input), c.expected) << c.input.join(' ').toStdString();
        // If the comparison called two different names equal, say 02.jpg and 2.jpg, they could
        // keep the order they came in. Sorting the same names from the opposite direction exposes
        // that, because both runs must give one list.
        QStringList reversed(c.input.rbegin(), c.input.rend());
        EXPECT_EQ(EBookEngine::sortComicPagePaths(reversed), c.expected) << "order must not depend on the input order";
    }
}

TEST_F(EBookEngineTest, PageWalkSkipsSymbolicLinks)
{
    const QString folder = TestEnvironment::makeTempDirectory(QStringLiteral("walk"));
    QDir().mkpath(folder + QStringLiteral("/real"));
    QFile page(folder + QStringLiteral("/real/1.jpg"));
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.write(jpegBytes(1));
    page.close();
    // The target lies in a separate directory and holds a file with a valid page name. Following
    // either link would therefore add a page and change the count. Its being empty makes no
    // difference, since pages are found by name.
    const QString outside = TestEnvironment::makeTempDirectory(QStringLiteral("outside"));
    QFile other(outside + QStringLiteral("/9.jpg"));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.close();
    // One link leads to a folder and one to a file, because a directory walk may treat them
    // differently. Their creation is asserted: without the links the single-page result would be
    // correct for the wrong reason.
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(folder + "/linked").constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(outside + "/9.jpg").constData(), QFile::encodeName(folder + "/2.jpg").constData()), 0);

    const QList<ComicPage> pages = EBookEngine::collectSortedComicPages(folder);
    ASSERT_EQ(pages.size(), 1);
    EXPECT_EQ(pages[0].relativePath, QStringLiteral("real/1.jpg"));
    // A folder that does not exist gives an empty list and no error, so a caller cannot tell it
    // from a folder without pages.
    EXPECT_TRUE(EBookEngine::collectSortedComicPages(folder + QStringLiteral("/nothing")).isEmpty());
}

// ----- EPUB ---------------------------------------------------------------------------

QByteArray xhtml(const QString& body)
{
    // The head carries a title, a stylesheet link and a style element, so chapters built with this
    // helper hold text that must not reach the reader. The word "color" is what the tests look for
    // to notice a leak.
    return BookChapterFixture::xhtmlDocument(body, QStringLiteral("<title>t</title><link rel=\"stylesheet\" href=\"style.css\"/>"
                                                                  "<style>p { color: red; }</style>"));
}

TEST_F(EBookEngineTest, Epub2WithNcxBuildsChaptersContentsAndCover)
{
    // One book gathers the awkward inputs of the format: spine items that must be dropped, escaped
    // and encoded names, image references that must not be kept, and contents entries without a
    // label or a target.
    ZipFixtureWriter zip = ZipFixtureWriter::epubSkeleton(QStringLiteral("OEBPS/content.opf"));
    // Of the eight spine items three become chapters. "missing" has no manifest item, "css" is no
    // document, "empty" has no content, "outside" climbs out of the book and "notes" is marked
    // non-linear. In the metadata, the runs of spaces in the title must collapse, the first of two
    // creators is the author, and the cover is named by its manifest id.
    zip.addFile(QStringLiteral("OEBPS/content.opf"), R"(<?xml version="1.0" encoding="UTF-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="2.0" unique-identifier="id">
  <metadata xmlns:dc="http://purl.org/dc/elements/1.1/">
    <dc:title>  The   Long &amp; Winding Road </dc:title>
    <dc:creator>Ayşe Yılmaz</dc:creator>
    <dc:creator>Second Author</dc:creator>
    <dc:description>A story &lt;b&gt;told&lt;/b&gt; twice.</dc:description>
    <meta name="cover" content="cover-img"/>
  </metadata>
  <manifest>
    <item id="ncx" href="toc.ncx" media-type="application/x-dtbncx+xml"/>
    <item id="css" href="style.css" media-type="text/css"/>
    <item id="cover-img" href="images/front.png" media-type="image/png"/>
    <item id="c1" href="Text/chapter%201.xhtml" media-type="application/xhtml+xml"/>
    <item id="c2" href="Text/ch2.xhtml" media-type="application/xhtml+xml"/>
    <item id="empty" href="Text/empty.xhtml" media-type="application/xhtml+xml"/>
    <item id="c3" href="Text/ch3.html" media-type="text/html"/>
    <item id="outside" href="../../../outside.xhtml" media-type="application/xhtml+xml"/>
    <item id="notes" href="Text/notes.xhtml" media-type="application/xhtml+xml"/>
  </manifest>
  <spine toc="ncx">
    <itemref idref="c1"/>
    <itemref idref="missing"/>
    <itemref idref="css"/>
    <itemref idref="empty"/>
    <itemref idref="c2"/>
    <itemref idref="outside"/>
    <itemref idref="notes" linear="no"/>
    <itemref idref="c3"/>
  </spine>
</package>)");
    // Three levels of nesting check the entry levels. The innermost label is blank, so a title has
    // to be found elsewhere, and the last entry points at a document that is not in the book.
    zip.addFile(QStringLiteral("OEBPS/toc.ncx"), R"(<?xml version="1.0"?>
<ncx xmlns="http://www.daisy.org/z3986/2005/ncx/" version="2005-1">
  <navMap>
    <navPoint id="p1"><navLabel><text>Part &amp; One</text></navLabel><content src="Text/chapter%201.xhtml"/>
      <navPoint id="p2"><navLabel><text>Second</text></navLabel><content src="Text/ch2.xhtml#start"/>
        <navPoint id="p3"><navLabel><text>  </text></navLabel><content src="Text/ch2.xhtml#deep"/></navPoint>
      </navPoint>
    </navPoint>
    <navPoint id="p4"><navLabel><text>Nowhere</text></navLabel><content src="Text/missing.xhtml"/></navPoint>
  </navMap>
</ncx>)");
    zip.addFile(QStringLiteral("OEBPS/style.css"), "p { color: red; }");
    zip.addFile(QStringLiteral("OEBPS/images/front.png"), jpegBytes(1));
    zip.addFile(QStringLiteral("OEBPS/images/fig.png"), jpegBytes(2));
    // The entry has a real space where the manifest and the NCX write %20, so hrefs must be
    // decoded before the file is looked up. Of the five images just the first resolves to a file
    // in the book; the rest climb out, are absent from the archive, are remote, or name an
    // absolute file.
    zip.addFile(QStringLiteral("OEBPS/Text/chapter 1.xhtml"),
                xhtml(QStringLiteral("<h1>Opening</h1><p>It was a bright cold day in April.</p>"
                                     "<img src=\"../images/fig.png\" alt=\"A figure\"/>"
                                     "<img src=\"../../../../../../etc/hostname\" alt=\"escape\"/>"
                                     "<img src=\"../images/absent.png\" alt=\"absent\"/>"
                                     "<img src=\"https://tracker.example/pixel.png\" alt=\"remote\"/>"
                                     "<img src=\"file:///etc/hostname\" alt=\"absolute\"/>")));
    zip.addFile(QStringLiteral("OEBPS/Text/ch2.xhtml"), xhtml(QStringLiteral("<p>Second chapter text here.</p>")));
    zip.addFile(QStringLiteral("OEBPS/Text/empty.xhtml"), xhtml(QString()));
    // The byte E9 followed by a space is not valid UTF-8 and the page declares no encoding, so the
    // reader has to fall back to a single-byte one to get "é". The space also ends the hex escape;
    // without it the "a" of "au" would be read as a further digit.
    zip.addFile(QStringLiteral("OEBPS/Text/ch3.html"),
                QByteArray("<html><body><p>Caf\xE9 au lait, Latin-1 encoded.</p></body></html>"));
    // The document exists and has text, so linear="no" is the sole reason for its absence from the
    // chapters. That holds while the spine also has linear items; the next test covers a spine
    // without them.
    zip.addFile(QStringLiteral("OEBPS/Text/notes.xhtml"), xhtml(QStringLiteral("<p>Not linear.</p>")));

    const auto result = engine().importBook(writeZip(zip, QStringLiteral("road.epub")));
    ASSERT_TRUE(result.has_value()) << result.error().errorDescription().toStdString();
    const ReadingItem& item = *result;
    const QString folder = *item.bookDirectoryPath;
    EXPECT_EQ(item.kind, ReadingSourceKind::epubBook);
    EXPECT_EQ(item.sourceName, QStringLiteral("EPUB"));
    EXPECT_EQ(item.title, QStringLiteral("The Long & Winding Road"));
    EXPECT_EQ(item.author, QStringLiteral("Ayşe Yılmaz"));
    // The blurb holds HTML (escaped): the card shows its words, not its tags.
    EXPECT_EQ(item.excerpt, QStringLiteral("A story told twice."));
    EXPECT_EQ(item.localCoverPath, folder + QStringLiteral("/OEBPS/images/front.png"));
    EXPECT_EQ(item.guid, QStringLiteral("road.epub"));

    ASSERT_EQ(item.chapters.size(), 3);
    EXPECT_EQ(item.chapters[0].id, QStringLiteral("c1"));
    EXPECT_EQ(item.chapters[0].href, QStringLiteral("Text/chapter 1.xhtml"));
    // The chapter has a heading of its own, "Opening", but the contents entry for the same
    // document takes precedence.
    EXPECT_EQ(item.chapters[0].title, QStringLiteral("Part & One"));
    EXPECT_EQ(item.chapters[1].id, QStringLiteral("c2"));
    // The index counts the chapters that were kept, not the spine items: c2 is the fifth itemref
    // and has index 1.
    EXPECT_EQ(item.chapters[1].index, 1);
    EXPECT_EQ(item.chapters[1].title, QStringLiteral("Second"));
    // No contents entry leads here and the document has no heading, so the title is made from the
    // position among the kept chapters: index 2 gives "Chapter 3".
    EXPECT_EQ(item.chapters[2].title, QStringLiteral("Chapter 3"));
    EXPECT_EQ(item.chapters[2].blocks.first().text, QStringLiteral("Café au lait, Latin-1 encoded."));

    // Only the image inside the book folder survives; CSS never becomes text.
    QStringList images;
    for (const ReadingContentBlock& block : item.chapters[0].blocks) {
        EXPECT_FALSE(block.plainText().contains(QStringLiteral("color")));
        if (block.kind == ReadingContentBlock::Kind::image) {
            images.append(block.url);
        }
    }
    EXPECT_EQ(images, QStringList { QUrl::fromLocalFile(folder + QStringLiteral("/OEBPS/images/fig.png")).toString() });

    // The NCX has four entries and three remain, because "Nowhere" leads to no chapter. Both links
    // into ch2.xhtml are kept, although they differ only in their fragment.
    ASSERT_EQ(item.tableOfContents.size(), 3);
    EXPECT_EQ(item.tableOfContents[0].title, QStringLiteral("Part & One"));
    EXPECT_EQ(item.tableOfContents[0].level, 0);
    EXPECT_EQ(item.tableOfContents[1].level, 1);
    // The fragment is ignored when the chapter is looked up, so ch2.xhtml#start finds the chapter
    // at index 1, but it stays in the href so that the entry can still lead to the place within
    // the chapter.
    EXPECT_EQ(item.tableOfContents[1].chapterIndex, 1);
    EXPECT_EQ(item.tableOfContents[1].href, QStringLiteral("Text/ch2.xhtml#start"));
    EXPECT_EQ(item.tableOfContents[2].level, 2);
    // With a blank label the entry shows its own href as the title instead of being dropped or
    // left empty.
    EXPECT_EQ(item.tableOfContents[2].title, QStringLiteral("Text/ch2.xhtml#deep"));

    qint64 words = 0;
    for (const EBookChapter& chapter : item.chapters) {
        words += chapter.wordCount;
    }
    EXPECT_EQ(item.wordCount, words);
    EXPECT_EQ(item.readingProgress, 0.0);
}

TEST_F(EBookEngineTest, Epub3WithNavDocument)
{
    ZipFixtureWriter zip = ZipFixtureWriter::epubSkeleton(QStringLiteral("EPUB/package.opf"));
    // The package has no title, so one has to come from the file name. The contents and the cover
    // are found through the properties attribute, where the EPUB 2 book used the spine's toc and a
    // meta element.
    zip.addFile(QStringLiteral("EPUB/package.opf"), R"(<?xml version="1.0" encoding="UTF-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0">
  <metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:creator>Nobody</dc:creator></metadata>
  <manifest>
    <item id="nav" href="Nav/nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>
    <item id="img" href="img/c.jpg" media-type="image/jpeg" properties="cover-image"/>
    <item id="ch1" href="Text/ch1.xhtml" media-type="application/xhtml+xml"/>
    <item id="ch2" href="Text/ch2.xhtml" media-type="application/xhtml+xml"/>
  </manifest>
  <spine><itemref idref="ch1" linear="no"/><itemref idref="ch2" linear="no"/></spine>
</package>)");
    // The landmarks list comes first to show that the contents are chosen by type and not by
    // position. The toc list has four links and yields two entries: one link holds just an image
    // and another only spaces, so neither has text to show. The line break in "One<br/>Begins" has
    // to become a space.
    zip.addFile(QStringLiteral("EPUB/Nav/nav.xhtml"), R"(<html xmlns:epub="http://www.idpf.org/2007/ops"><body>
<nav epub:type="landmarks"><a href="../Text/ch2.xhtml">Landmark</a></nav>
<nav epub:type="toc"><ol>
  <li><a href="../Text/ch1.xhtml#p3">One<br/>Begins</a>
    <ol><li><a href="../Text/ch2.xhtml">Two &amp; <em>more</em></a></li></ol></li>
  <li><a href="../Text/ch1.xhtml"><img src="x.png"/></a></li>
  <li><a href="../Text/ch1.xhtml">   </a></li>
</ol></nav></body></html>)");
    zip.addFile(QStringLiteral("EPUB/img/c.jpg"), jpegBytes(1));
    QString longParagraph;
    // The text has to be longer than the 240 characters the excerpt keeps, or the cut would not be
    // tested. Ten words of six characters and fifty of seven, spaces included, make 410, or 409
    // once trimmed.
    for (int i = 0; i < 60; ++i) {
        longParagraph += QStringLiteral("word%1 ").arg(i);
    }
    zip.addFile(QStringLiteral("EPUB/Text/ch1.xhtml"), xhtml(QStringLiteral("<h2>Heading</h2><p>") + longParagraph + "</p>"));
    zip.addFile(QStringLiteral("EPUB/Text/ch2.xhtml"), xhtml(QStringLiteral("<p>Short.</p>")));

    const auto result = engine().importBook(writeZip(zip, QStringLiteral("Great Novel.EPUB")));
    ASSERT_TRUE(result.has_value()) << result.error().errorDescription().toStdString();
    const ReadingItem& item = *result;
    EXPECT_EQ(item.title, QStringLiteral("Great Novel"));
    EXPECT_EQ(item.author, QStringLiteral("Nobody"));
    EXPECT_EQ(item.localCoverPath, *item.bookDirectoryPath + QStringLiteral("/EPUB/img/c.jpg"));
    // No description: the first paragraph of the first chapter, cut at 240 characters.
    EXPECT_EQ(item.excerpt, PlimTextUtils::graphemePrefix(longParagraph.trimmed(), 240));
    ASSERT_EQ(item.chapters.size(), 2) << "a spine of only non-linear items keeps them all";
    // A title match compares the link's file name with its fragment ("ch1.xhtml#p3"), so
    // the first chapter keeps its heading while the contents entry still maps to it.
    EXPECT_EQ(item.chapters[0].title, QStringLiteral("Heading"));
    EXPECT_EQ(item.tableOfContents[0].title, QStringLiteral("One Begins"));
    // This link has no fragment, so it matches the chapter's file name and its text becomes the
    // title, with the em tags dropped and the entity decoded.
    EXPECT_EQ(item.chapters[1].title, QStringLiteral("Two & more"));
    ASSERT_EQ(item.tableOfContents.size(), 2);
    // The href is the folder of the navigation document joined to the link as written, with the
    // ".." left in place. It still maps to chapter 0, so the lookup has to resolve the path first;
    // comparing the strings would find nothing.
    EXPECT_EQ(item.tableOfContents[0].href, QStringLiteral("Nav/../Text/ch1.xhtml#p3"));
    EXPECT_EQ(item.tableOfContents[0].chapterIndex, 0);
    EXPECT_EQ(item.tableOfContents[1].chapterIndex, 1);
    EXPECT_EQ(item.tableOfContents[1].level, 0) << "nesting of the navigation lists is not kept";
}

TEST_F(EBookEngineTest, EpubWithoutCoverOrUsefulContentsAndOneChapter)
{
    // The container names a missing file: the first .opf anywhere is used instead.
    ZipFixtureWriter zip = ZipFixtureWriter::epubSkeleton(QStringLiteral("gone.opf"));
    // The elements have no namespace and the title no dc: prefix, so the package must be readable
    // by local names. Its hrefs resolve against deep/dir, the folder where it was found, and not
    // against the place the container names.
    zip.addFile(QStringLiteral("deep/dir/book.opf"), R"(<package><metadata><title>Solo</title></metadata>
<manifest><item id="a" href="a.xhtml" media-type="application/xhtml+xml"/>
<item id="toc" href="toc.ncx" media-type="application/x-dtbncx+xml"/></manifest>
<spine toc="toc"><itemref idref="a"/></spine></package>)");
    zip.addFile(QStringLiteral("deep/dir/toc.ncx"),
                R"(<ncx><navMap><navPoint><navLabel><text>Elsewhere</text></navLabel><content src="zzz.xhtml"/></navPoint></navMap></ncx>)");
    // A quotation is enough to make the document a chapter but is not a paragraph, so the book
    // imports and its excerpt stays empty.
    zip.addFile(QStringLiteral("deep/dir/a.xhtml"), xhtml(QStringLiteral("<blockquote>Only a quote.</blockquote>")));

    const auto result = engine().importBook(writeZip(zip, QStringLiteral("solo.epub")));
    ASSERT_TRUE(result.has_value()) << result.error().errorDescription().toStdString();
    EXPECT_EQ(result->title, QStringLiteral("Solo"));
    EXPECT_FALSE(result->localCoverPath.has_value());
    EXPECT_FALSE(result->author.has_value());
    EXPECT_EQ(result->excerpt, QString()) << "no paragraph in the first chapter";
    // One chapter counts as fully read from the start, by the same rule as a comic of one page.
    EXPECT_EQ(result->readingProgress, 1.0);
    ASSERT_EQ(result->tableOfContents.size(), 1) << "contents that map to nothing: one entry per chapter";
    EXPECT_EQ(result->tableOfContents[0].title, QStringLiteral("Chapter 1"));
    EXPECT_EQ(result->tableOfContents[0].href, QStringLiteral("a.xhtml"));
}

// Chapters keep every piece of their text (asides, navigation, tables, short lines, SVG
// pictures and labels), never the head's title; a document that is only a picture is a
// chapter of one image; Japanese text counts a word per character.
TEST_F(EBookEngineTest, ChaptersKeepAllOfTheirText)
{
    ZipFixtureWriter zip = ZipFixtureWriter::epubSkeleton(QStringLiteral("OEBPS/content.opf"));
    // The manifest lists the four documents and none of the pictures. The pictures are expected in
    // the chapters all the same, so they are resolved through the unpacked files and not through
    // manifest items.
    zip.addFile(QStringLiteral("OEBPS/content.opf"), R"(<?xml version="1.0" encoding="UTF-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0">
  <metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:title>The Harbour Book</dc:title></metadata>
  <manifest>
    <item id="c3" href="Text/chapter3.xhtml" media-type="application/xhtml+xml"/>
    <item id="plate" href="Text/plate.xhtml" media-type="application/xhtml+xml"/>
    <item id="chart" href="Text/chart.xhtml" media-type="application/xhtml+xml"/>
    <item id="ja" href="Text/ja.xhtml" media-type="application/xhtml+xml"/>
  </manifest>
  <spine><itemref idref="c3"/><itemref idref="plate"/><itemref idref="chart"/><itemref idref="ja"/></spine>
</package>)");
    // The chapter's source and its expected blocks both come from BookChapterFixture, so a change
    // to one needs a matching change to the other.
    zip.addFile(QStringLiteral("OEBPS/Text/chapter3.xhtml"), BookChapterFixture::readFile(BookChapterFixture::harbourChapterName()));
    zip.addFile(QStringLiteral("OEBPS/Text/plate.xhtml"),
                xhtml(QStringLiteral("<div class=\"plate\"><img src=\"../images/plate.jpg\" alt=\"Plate I\"/></div>")));
    zip.addFile(QStringLiteral("OEBPS/Text/chart.xhtml"),
                xhtml(QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
                                     "viewBox=\"0 0 600 800\"><image width=\"600\" height=\"800\" "
                                     "xlink:href=\"../images/chart.png\"/></svg>")));
    // 10 Japanese characters and a full stop, 23 times: 230 words, two minutes at 220.
    const QString japanese = QStringLiteral("吾輩は猫である名前は。").repeated(23);
    zip.addFile(QStringLiteral("OEBPS/Text/ja.xhtml"), xhtml(QStringLiteral("<p>") + japanese + QStringLiteral("</p>")));
    // The pictures have to be in the archive: an image whose file is absent is left out of the
    // blocks, as absent.png is in the EPUB 2 test, and the expected lists would then not match.
    for (const char* image : { "map.png", "lighthouse.jpg", "chart.png", "plate.jpg" }) {
        zip.addFile(QStringLiteral("OEBPS/images/") + QString::fromUtf8(image), jpegBytes(3));
    }

    const auto result = engine().importBook(writeZip(zip, QStringLiteral("harbour.epub")));
    ASSERT_TRUE(result.has_value()) << result.error().errorDescription().toStdString();
    const ReadingItem& item = *result;
    // The book folder carries the id given during the import, so the expected image addresses can
    // only be composed afterwards.
    const QString imagesURL = QUrl::fromLocalFile(*item.bookDirectoryPath + QStringLiteral("/OEBPS/images")).toString();
    ASSERT_EQ(item.chapters.size(), 4);

    const EBookChapter& text = item.chapters[0];
    EXPECT_EQ(BookChapterFixture::describeAll(text.blocks), BookChapterFixture::harbourChapterBlocks(imagesURL));
    EXPECT_EQ(BookChapterFixture::neverShownTextFound(text.blocks), QStringList());
    EXPECT_EQ(text.title, QStringLiteral("Chapter Three The Harbour"));
    EXPECT_EQ(item.excerpt, QStringLiteral("The ship came in at dawn, and the town1 was still asleep."));

    EXPECT_EQ(BookChapterFixture::describeAll(item.chapters[1].blocks),
              QStringList({ QStringLiteral("img:") + imagesURL + QStringLiteral("/plate.jpg|Plate I") }));
    EXPECT_EQ(BookChapterFixture::describeAll(item.chapters[2].blocks),
              QStringList({ QStringLiteral("img:") + imagesURL + QStringLiteral("/chart.png") }));
    EXPECT_EQ(item.chapters[1].wordCount, 2) << "the caption's words";
    EXPECT_EQ(item.chapters[2].wordCount, 0);
    // A chapter without words still counts as one minute, so the estimate never shows zero here.
    EXPECT_EQ(item.chapters[2].estimatedMinutes, 1);

    EXPECT_EQ(item.chapters[3].wordCount, 230);
    // 230 words at 220 a minute is about 1.05, and the part of a minute is rounded up to give 2.
    EXPECT_EQ(item.chapters[3].estimatedMinutes, 2);
    // The total is the sum over the chapters. The chart adds nothing because its picture has no
    // alternative text, while the plate's "Plate I" adds two.
    EXPECT_EQ(item.wordCount, text.wordCount + 2 + 230);
}

// An EPUB 2 chapter declaring the XHTML 1.1 document type uses HTML's names (which that
// document type declares): they read as the characters they name, in the chapter's text,
// the book's excerpt and the contents (an NCX with its own document type).
TEST_F(EBookEngineTest, NamedCharactersOfXhtml11Chapters)
{
    // The package has no document type to declare names, so its title uses the numeric &#233;. The
    // NCX and the chapter do have one and use named characters, including names that plain XML
    // does not define.
    const ZipFixtureWriter zip = bookOfOneChapter(R"(<dc:title>Caf&#233; Book</dc:title>)", R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE ncx PUBLIC "-//NISO//DTD ncx 2005-1//EN" "http://www.daisy.org/z3986/2005/ncx-2005-1.dtd">
<ncx xmlns="http://www.daisy.org/z3986/2005/ncx/" version="2005-1"><navMap><navPoint id="n1" playOrder="1">
<navLabel><text>Caf&eacute; &amp; m&ouml;re</text></navLabel><content src="c1.xhtml"/></navPoint></navMap></ncx>)",
                                                  R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.1//EN" "http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd">
<html xmlns="http://www.w3.org/1999/xhtml"><head><title>Caf&eacute;</title></head>
<body><h1>Caf&eacute; in M&uuml;nchen</h1>
<p>The caf&eacute; sells coffee at &euro;2 &ndash; &frac12; price at 8&nbsp;o&rsquo;clock &amp;eacute;.</p></body></html>)");

    const auto result = engine().importBook(writeZip(zip, QStringLiteral("cafe.epub")));
    ASSERT_TRUE(result.has_value()) << result.error().errorDescription().toStdString();
    ASSERT_EQ(result->chapters.size(), 1);
    const QString paragraph = QStringLiteral("The caf\u00E9 sells coffee at \u20AC2 \u2013 \u00BD price at 8 o\u2019clock &eacute;.");
    // Two details of the paragraph are easy to lose: the non-breaking space is expected as a plain
    // space, and "&amp;eacute;" is decoded one time, so it shows the text "&eacute;" and not the
    // letter.
    EXPECT_EQ(BookChapterFixture::describeAll(result->chapters[0].blocks),
              QStringList({ QStringLiteral("h1:Caf\u00E9 in M\u00FCnchen"), QStringLiteral("p:") + paragraph }));
    EXPECT_EQ(result->excerpt, paragraph);
    EXPECT_EQ(result->title, QStringLiteral("Caf\u00E9 Book"));
    ASSERT_EQ(result->tableOfContents.size(), 1);
    EXPECT_EQ(result->tableOfContents[0].title, QStringLiteral("Caf\u00E9 & m\u00F6re"));
}

// What a reader sees of a book is decoded once: the package's title and creator and the
// NCX's labels as the XML reader gives them, and a chapter whose DOCTYPE declares entities
// read as XML reads it (the subset is no text, the entities are their text).
TEST_F(EBookEngineTest, BookTextsAreReadOnceAsTheirFormatsSay)
{
    const ZipFixtureWriter zip = bookOfOneChapter(R"(<dc:title>Design&amp;copywriting: macro&amp;microeconomics</dc:title>
  <dc:creator>Tips&amp;notes</dc:creator>)",
                                                  R"(<?xml version="1.0" encoding="UTF-8"?>
<ncx xmlns="http://www.daisy.org/z3986/2005/ncx/" version="2005-1"><navMap><navPoint id="n1" playOrder="1">
<navLabel><text>Dollars&amp;cents, &amp;lt;div&amp;gt;</text></navLabel><content src="c1.xhtml"/></navPoint></navMap></ncx>)",
                                                  R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE html [
  <!ENTITY nbsp "&#160;">
  <!ENTITY firm "Quay &amp; Sons">
]>
<html xmlns="http://www.w3.org/1999/xhtml"><head><title>c</title></head>
<body><p>Ledgers of &firm;, kept&nbsp;daily.</p></body></html>)");

    const auto result = engine().importBook(writeZip(zip, QStringLiteral("ledgers.epub")));
    ASSERT_TRUE(result.has_value()) << result.error().errorDescription().toStdString();
    EXPECT_EQ(result->title, QStringLiteral("Design&copywriting: macro&microeconomics"));
    EXPECT_EQ(result->author, QStringLiteral("Tips&notes"));
    ASSERT_EQ(result->tableOfContents.size(), 1);
    // The label holds "&amp;lt;div&amp;gt;". One decoding gives the visible text "&lt;div&gt;"; a
    // second would turn it into a tag.
    EXPECT_EQ(result->tableOfContents[0].title, QStringLiteral("Dollars&cents, &lt;div&gt;"));
    ASSERT_EQ(result->chapters.size(), 1);
    // The value of "firm" itself contains &amp;, which has to be resolved when the entity is
    // expanded. The paragraph therefore reads "Quay & Sons", and nothing of the declarations in
    // the subset appears as a block.
    EXPECT_EQ(BookChapterFixture::describeAll(result->chapters[0].blocks),
              QStringList({ QStringLiteral("p:Ledgers of Quay & Sons, kept daily.") }));
    EXPECT_EQ(result->excerpt, QStringLiteral("Ledgers of Quay & Sons, kept daily."));
    // Ledgers, of, Quay, Sons, kept, daily: the lone "&" is not counted, and the non-breaking
    // space separates two words.
    EXPECT_EQ(result->wordCount, 6);
}

// A blurb of HTML shows its words only: what its scripts, styles, templates, noscript and
// inline frames hold is never text of the card, and the words around them stay apart;
// escaped or in a CDATA section alike.
TEST_F(EBookEngineTest, BlurbsNeverShowCode)
{
    // The contents and the chapter are the same for both cases, so a difference in the result can
    // come only from the description.
    const QByteArray ncx = R"(<?xml version="1.0" encoding="UTF-8"?>
<ncx xmlns="http://www.daisy.org/z3986/2005/ncx/" version="2005-1"><navMap><navPoint id="n1" playOrder="1">
<navLabel><text>One</text></navLabel><content src="c1.xhtml"/></navPoint></navMap></ncx>)";
    const QByteArray chapter = BookChapterFixture::xhtmlDocument(QStringLiteral("<p>Chapter text.</p>"));
    // Words starting with Z mark text that must not show. In the CDATA row nothing but removed
    // elements stands between "words." and "Second", so the expected space has to be put there
    // when they are dropped; otherwise the two sentences would run together.
    const struct {
        const char* name;
        QByteArray description;
    } cases[] = {
        { "escaped", R"(<dc:description>&lt;p&gt;Blurb words.&lt;/p&gt;&lt;script&gt;alert(document.cookie); var Zscript = 1;&lt;/script&gt;)"
                     R"(&lt;style&gt;p { color: red } .Zstyle {}&lt;/style&gt;&lt;p&gt;Second paragraph.&lt;/p&gt;</dc:description>)" },
        { "CDATA", R"(<dc:description><![CDATA[Blurb words.<script>alert(1); Zscript()</script><noscript>Znoscript</noscript>)"
                   R"(<template>Ztemplate</template>Second <iframe src="x.html">Ziframe</iframe>paragraph.]]></dc:description>)" },
    };
    for (const auto& c : cases) {
        const auto result = engine().importBook(
            writeZip(bookOfOneChapter(c.description, ncx, chapter), QString::fromUtf8(c.name) + QStringLiteral(".epub")));
        ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().errorDescription().toStdString();
        // Comparing the whole excerpt catches a leaked marker, a missing space and a doubled one
        // at once.
        EXPECT_EQ(result->excerpt, QStringLiteral("Blurb words. Second paragraph.")) << c.name;
    }
}

// A chapter whose DOCTYPE keyword is written in any case ("<!doctype html [", as HTML writes
// it) has its internal subset read all the same: no text, its entities their text, in the
// chapter and in the book's excerpt.
TEST_F(EBookEngineTest, DocumentTypeSubsetsInAnyCase)
{
    // The keyword is the one thing that varies between the runs. XML itself accepts DOCTYPE only
    // in capitals, so the first two spellings show that the subset is read even where a strict XML
    // reader would stop.
    const QByteArray ncx = R"(<?xml version="1.0" encoding="UTF-8"?>
<ncx xmlns="http://www.daisy.org/z3986/2005/ncx/" version="2005-1"><navMap><navPoint id="n1" playOrder="1">
<navLabel><text>One</text></navLabel><content src="c1.xhtml"/></navPoint></navMap></ncx>)";
    for (const char* keyword : { "<!doctype", "<!DocType", "<!DOCTYPE" }) {
        const QByteArray chapter = QByteArray(keyword) + R"( html [<!ENTITY firm "Quay &amp; Sons">]>
<html xmlns="http://www.w3.org/1999/xhtml"><head><title>c</title></head>
<body><p>Ledgers of &firm;.</p></body></html>)";
        // Skipping two characters drops "<!" from the keyword, which gives the archives names such
        // as doctype.epub.
        const auto result = engine().importBook(writeZip(bookOfOneChapter("<dc:title>Ledgers</dc:title>", ncx, chapter),
                                                         QString::fromLatin1(keyword + 2) + QStringLiteral(".epub")));
        ASSERT_TRUE(result.has_value()) << keyword << ": " << result.error().errorDescription().toStdString();
        ASSERT_EQ(result->chapters.size(), 1) << keyword;
        EXPECT_EQ(BookChapterFixture::describeAll(result->chapters[0].blocks),
                  QStringList({ QStringLiteral("p:Ledgers of Quay & Sons.") }))
            << keyword;
        EXPECT_EQ(result->excerpt, QStringLiteral("Ledgers of Quay & Sons.")) << keyword;
    }
}

TEST_F(EBookEngineTest, ChaptersAreReadInTheirOwnEncoding)
{
    // The same chapter written in each encoding a book may use; every one must read the same.
    const QString paragraph = QStringLiteral("\u201CCaf\u00E9\u201D \u2014 it\u2019s na\u00EFve.");
    // %1 is the declared encoding and %2 is extra markup for the head. Outside the paragraph the
    // page is plain ASCII, and the windows-1252 cases rely on that.
    const QString page = QStringLiteral("<?xml version=\"1.0\" encoding=\"%1\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\">"
                                        "<head><title>t</title>%2</head><body><h1>Encoded</h1><p>")
        + paragraph + QStringLiteral("</p></body></html>");
    // Writes the byte-order mark and then the two bytes of each UTF-16 unit in the wanted order.
    // The opening quote U+201C becomes 1C 20 in little-endian and 20 1C in big-endian. The length
    // 2 is passed because the marks are raw bytes and not text.
    const auto utf16 = [](const QString& text, QSysInfo::Endian order) {
        QByteArray bytes = order == QSysInfo::LittleEndian ? QByteArray("\xFF\xFE", 2) : QByteArray("\xFE\xFF", 2);
        for (const QChar c : text) {
            const char high = char(c.unicode() >> 8);
            const char low = char(c.unicode() & 0xFF);
            bytes.append(order == QSysInfo::LittleEndian ? low : high);
            bytes.append(order == QSysInfo::LittleEndian ? high : low);
        }
        return bytes;
    };
    // windows-1252 bytes of the paragraph: curly quotes, dash and apostrophe live in 0x80-0x9F.
    const QByteArray cp1252Paragraph("\x93" "Caf\xE9\x94 \x97 it\x92s na\xEFve.");
    // Encodes the page as UTF-8 and then swaps the paragraph's bytes for the windows-1252 ones.
    // This works because the remaining ASCII has the same bytes in both encodings. In the byte
    // string above, "\x93" is a literal of its own because the C, a and f of "Café" are hex digits
    // and would otherwise extend the escape.
    const auto cp1252 = [&](const QString& declaration, const QString& meta) {
        QByteArray bytes = page.arg(declaration, meta).toUtf8();
        bytes.replace(paragraph.toUtf8(), cp1252Paragraph);
        return bytes;
    };
    // Two rows remove the encoding from the XML declaration. In the meta row the argument closes
    // the quote early, giving encoding="utf-8" standalone="no", and the replacement then leaves
    // just standalone="no", so the meta element is the one place that names an encoding. The last
    // row names none, and the bytes, which are not valid UTF-8, have to be taken as windows-1252.
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        { "utf-8", page.arg(QStringLiteral("utf-8"), QString()).toUtf8() },
        { "utf-8 with a byte-order mark", QByteArray("\xEF\xBB\xBF") + page.arg(QStringLiteral("utf-8"), QString()).toUtf8() },
        { "utf-16 little-endian", utf16(page.arg(QStringLiteral("utf-16"), QString()), QSysInfo::LittleEndian) },
        { "utf-16 big-endian", utf16(page.arg(QStringLiteral("utf-16"), QString()), QSysInfo::BigEndian) },
        { "windows-1252 in the XML declaration", cp1252(QStringLiteral("windows-1252"), QString()) },
        { "windows-1252 in a meta element",
          cp1252(QStringLiteral("utf-8\" standalone=\"no"),
                 QStringLiteral("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\"/>"))
              .replace("encoding=\"utf-8\" standalone=\"no\"", "standalone=\"no\"") },
        { "windows-1252 undeclared", cp1252(QStringLiteral("x"), QString()).replace(" encoding=\"x\"", "") },
    };
    for (const auto& c : cases) {
        ZipFixtureWriter zip = ZipFixtureWriter::epubSkeleton(QStringLiteral("OEBPS/content.opf"));
        zip.addFile(QStringLiteral("OEBPS/content.opf"), R"(<?xml version="1.0" encoding="UTF-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0">
  <metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:title>Encodings</dc:title></metadata>
  <manifest><item id="c" href="c.xhtml" media-type="application/xhtml+xml"/></manifest>
  <spine><itemref idref="c"/></spine>
</package>)");
        zip.addFile(QStringLiteral("OEBPS/c.xhtml"), c.bytes);
        const auto result = engine().importBook(writeZip(zip, QStringLiteral("encoded.epub")));
        ASSERT_TRUE(result.has_value()) << c.name;
        ASSERT_EQ(result->chapters.size(), 1) << c.name;
        // The heading and the paragraph are compared with the original text, so a wrongly chosen
        // encoding shows up in the quotes, the dash, the apostrophe or the accented letters.
        EXPECT_EQ(BookChapterFixture::describeAll(result->chapters[0].blocks),
                  QStringList({ QStringLiteral("h1:Encoded"), QStringLiteral("p:") + paragraph }))
            << c.name;
        EXPECT_EQ(result->chapters[0].wordCount, 5) << c.name;
    }
}

TEST_F(EBookEngineTest, BrokenEpubsFailAndLeaveNoFolder)
{
    // The item element is never closed, so the package exists but is not well-formed XML. It is
    // reported with the same kind as a package that cannot be found.
    ZipFixtureWriter broken = ZipFixtureWriter::epubSkeleton(QStringLiteral("content.opf"));
    broken.addFile(QStringLiteral("content.opf"), "<package><manifest><item id='a' href='a.xhtml'></manifest>");
    // Built without the skeleton, so there is no container, and no .opf file that the search used
    // for solo.epub could fall back on. The chapter is there, but nothing leads to it.
    ZipFixtureWriter noPackage;
    noPackage.addFile(QStringLiteral("mimetype"), "application/epub+zip", false);
    noPackage.addFile(QStringLiteral("a.xhtml"), xhtml(QStringLiteral("<p>x</p>")));
    // The package is readable and its spine names two items, yet neither can be a chapter: "a" has
    // an empty body and "b" is an image type. That is a different error from a missing package.
    ZipFixtureWriter noChapters = ZipFixtureWriter::epubSkeleton(QStringLiteral("content.opf"));
    noChapters.addFile(QStringLiteral("content.opf"),
                       R"(<package><manifest><item id="a" href="a.xhtml" media-type="application/xhtml+xml"/>
<item id="b" href="b.png" media-type="image/png"/></manifest><spine><itemref idref="a"/><itemref idref="b"/></spine></package>)");
    noChapters.addFile(QStringLiteral("a.xhtml"), xhtml(QString()));

    const struct {
        QString name;
        const ZipFixtureWriter& zip;
        EBookEngineError::Kind kind;
    } cases[] = {
        { QStringLiteral("broken.epub"), broken, EBookEngineError::Kind::missingContainerOrOPF },
        { QStringLiteral("nopackage.epub"), noPackage, EBookEngineError::Kind::missingContainerOrOPF },
        { QStringLiteral("nochapters.epub"), noChapters, EBookEngineError::Kind::emptyEBook },
    };
    // These archives are intact and fail only when their contents are interpreted, so the library
    // must be empty again even after a successful unpacking.
    for (const auto& c : cases) {
        const auto result = engine().importBook(writeZip(c.zip, c.name));
        ASSERT_FALSE(result.has_value()) << c.name.toStdString();
        EXPECT_EQ(result.error().kind(), c.kind) << c.name.toStdString();
        EXPECT_TRUE(bookFolders().isEmpty()) << c.name.toStdString();
    }
}

} // namespace
