// Where the reading surfaces may take pictures from, and how they load: articles over
// http(s) only (a loopback server stands in for the web), books and comics from their own
// folder only (no way out through paths or links, regular files under the cap), SVG
// pictures only once checked and drawn in a process of their own at the size shown, each
// picture fetched once for every size, and the canvas showing a network picture once it arrives.
#include "ReaderCanvasImageLoader.h"

#include "CostlyPictures.h"
#include "LoopbackHttpServer.h"
#include "ReadStudioViewModel.h"
#include "ComicReaderCanvasView.h"
#include "ReaderArticleCanvasView.h"
#include "ReaderCanvasSurface.h"
#include "ReaderPictureProcess.h"
#include "SVGPictureGuard.h"
#include "StudioSampleLibrary.h"
#include "XMLReaderGuard.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextImageFormat>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <memory>

#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QByteArray png(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A small SVG picture of one colour, with `extra` inside it (after its first element) and
// `prolog` before it.
QByteArray svgPicture(const QByteArray& extra = {}, const QByteArray& prolog = {})
{
    return prolog + "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
                    "width=\"20\" height=\"20\"><rect width=\"20\" height=\"20\" fill=\"#1e50e6\"/>"
        + extra + "</svg>";
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QImage loadNow(const ReaderImageSource& source, QSize fit = {})
{
    QImage result;
    bool done = false;
    QObject context;
    ReaderCanvasImageLoader::shared().load(source, fit, 0, &context, [&](const QImage& image) {
        result = image;
        done = true;
    });
    StudioSampleSession::waitFor([&] { return done; });
    return result;
}

// A stand-in for the drawing program that never draws: each process keeps the request it
// was handed in `requests`, notes its pid in `pids` and sleeps (the loader kills it when
// the picture is no longer wanted, or at its deadline of 10 s). Set for the life of the
// returned guard.
struct HangingDrawings {
    explicit HangingDrawings(const QTemporaryDir& dir)
        : pids(dir.filePath(QStringLiteral("pids")))
        , requests(dir.filePath(QStringLiteral("requests")))
        , program(dir.filePath(QStringLiteral("hanging-render")))
        , before(qgetenv("TAVREL_PICTURE_RENDER"))
    {
        QDir().mkpath(requests);
        writeFile(program, "#!/bin/sh\ncat > '" + QFile::encodeName(requests) + "/'$$\necho $$ >> '" + QFile::encodeName(pids)
                               + "'\nexec sleep 600\n");
        QFile(program).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("TAVREL_PICTURE_RENDER", QFile::encodeName(program));
    }
    ~HangingDrawings()
    {
        if (before.isEmpty())
            qunsetenv("TAVREL_PICTURE_RENDER");
        else
            qputenv("TAVREL_PICTURE_RENDER", before);
    }
    // The processes started so far, and how many of them are gone (killed and reaped).
    QList<qint64> started() const
    {
        QList<qint64> found;
        QFile file(pids);
        if (file.open(QIODevice::ReadOnly))
            for (const QByteArray& line : file.readAll().split('\n'))
                if (line.toLongLong() > 0)
                    found << line.toLongLong();
        return found;
    }
    int gone() const
    {
        int count = 0;
        for (const qint64 pid : started())
            count += ::kill(pid_t(pid), 0) == -1 && errno == ESRCH;
        return count;
    }
    // Whether a process started so far was asked to draw a picture holding `text`.
    bool drew(const QByteArray& text) const
    {
        for (const qint64 pid : started()) {
            QFile request(requests + QLatin1Char('/') + QString::number(pid));
            if (request.open(QIODevice::ReadOnly) && request.readAll().contains(text))
                return true;
        }
        return false;
    }
    QString pids;
    QString requests;
    QString program;
    QByteArray before;
};

// A saved page of one paragraph and a picture for each address.
ReadingItem pageOfPictures(const QString& title, const QStringList& addresses)
{
    ReadingItem page;
    page.id = QUuid::createUuid();
    page.kind = ReadingSourceKind::webArticle;
    page.title = title;
    page.sourceName = QStringLiteral("pages.example");
    page.publishedAt = page.savedAt = QDateTime::currentDateTimeUtc();
    for (const QString& address : addresses) {
        page.blocks << ReadingContentBlock::paragraph(QUuid::createUuid(), QStringLiteral("A paragraph before a picture."));
        page.blocks << ReadingContentBlock::image(QUuid::createUuid(), address, std::nullopt);
    }
    return page;
}

// The picture of `address` as the canvas shows it (not its placeholder or its line).
std::optional<QTextImageFormat> shownPicture(ReaderArticleCanvasView& view, const QString& address)
{
    const QList<ReaderCanvasRecord>& records = view.surface()->records();
    for (const ReaderCanvasRecord& record : records) {
        if (record.imageAddress != address)
            continue;
        const QTextBlock block = view.surface()->document()->findBlockByNumber(record.firstBlock);
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isImageFormat()) {
                const QTextImageFormat format = it.fragment().charFormat().toImageFormat();
                if (format.name() != record.imageName)
                    return std::nullopt;
                return format;
            }
    }
    return std::nullopt;
}

bool showsPicture(ReaderArticleCanvasView& view, const QString& address)
{
    return shownPicture(view, address).has_value();
}

// Whether the canvas shows the picture of `address` across its whole column (a picture
// wider than any column shows so at the column's width, whatever it is).
bool showsPictureAcrossTheColumn(ReaderArticleCanvasView& view, const QString& address)
{
    const auto shown = shownPicture(view, address);
    return shown && std::abs(shown->width() - view.surface()->columnWidth()) <= 1;
}

} // namespace

TEST(ReaderCanvasImageLoader, AddressRulesPerKind)
{
    QTemporaryDir dir;
    const QString book = dir.filePath(QStringLiteral("Books/one"));
    ASSERT_TRUE(QDir().mkpath(book + QStringLiteral("/images")));
    ASSERT_TRUE(writeFile(book + QStringLiteral("/images/a.png"), png(4, 4)));
    ASSERT_TRUE(writeFile(dir.filePath(QStringLiteral("secret.png")), png(4, 4)));
    using Kind = ReadingSourceKind;
    const std::optional<QString> folder = book;
    struct Case { QString address; Kind kind; bool accepted; };
    const QList<Case> cases = {
        { QStringLiteral("https://img.example/a.png"), Kind::rssFeed, true },
        { QStringLiteral("http://img.example/a.png"), Kind::webArticle, true },
        { QStringLiteral("data:image/png;base64,AAAA"), Kind::rssFeed, true },
        { QStringLiteral("data:text/html;base64,AAAA"), Kind::rssFeed, false },
        { QStringLiteral("ftp://img.example/a.png"), Kind::rssFeed, false },
        { QStringLiteral("file://") + book + QStringLiteral("/images/a.png"), Kind::rssFeed, false },
        { book + QStringLiteral("/images/a.png"), Kind::webArticle, false },
        { QStringLiteral("https://img.example/a.png"), Kind::epubBook, false },
        { QStringLiteral("file://") + book + QStringLiteral("/images/a.png"), Kind::epubBook, true },
        { QStringLiteral("images/a.png"), Kind::cbzComic, true },
        { book + QStringLiteral("/images/../../../secret.png"), Kind::epubBook, false },
        { QStringLiteral("file://") + dir.filePath(QStringLiteral("secret.png")), Kind::epubBook, false },
        { book + QStringLiteral("/images/missing.png"), Kind::epubBook, false },
        { book + QStringLiteral("/images"), Kind::epubBook, false },
        { QStringLiteral("   "), Kind::rssFeed, false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReaderCanvasImages::resolve(c.address, c.kind, folder).has_value(), c.accepted) << qPrintable(c.address);
    EXPECT_FALSE(ReaderCanvasImages::resolve(QStringLiteral("images/a.png"), Kind::cbzComic, std::nullopt));
}

TEST(ReaderCanvasImageLoader, BookFilesCannotEscapeTheirFolder)
{
    QTemporaryDir dir;
    const QString book = dir.filePath(QStringLiteral("book"));
    ASSERT_TRUE(QDir().mkpath(book));
    ASSERT_TRUE(writeFile(dir.filePath(QStringLiteral("outside.png")), png(4, 4)));
    ASSERT_TRUE(writeFile(book + QStringLiteral("/inside.png"), png(4, 4)));
    // A link inside the folder to a file outside it.
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("outside.png")), book + QStringLiteral("/link.png")));
    // The folder itself reached through a link still holds its own files.
    ASSERT_TRUE(QFile::link(book, dir.filePath(QStringLiteral("alias"))));
    EXPECT_TRUE(ReaderCanvasImages::checkedBookFile(book + QStringLiteral("/inside.png"), book));
    EXPECT_TRUE(ReaderCanvasImages::checkedBookFile(book + QStringLiteral("/inside.png"), dir.filePath(QStringLiteral("alias"))));
    const auto escaped = ReaderCanvasImages::checkedBookFile(book + QStringLiteral("/link.png"), book);
    ASSERT_FALSE(escaped);
    EXPECT_EQ(escaped.error(), QStringLiteral("outside the book folder"));
    // A sibling folder whose name starts with the book folder's name is outside too.
    ASSERT_TRUE(QDir().mkpath(book + QStringLiteral("-other")));
    ASSERT_TRUE(writeFile(book + QStringLiteral("-other/x.png"), png(4, 4)));
    EXPECT_FALSE(ReaderCanvasImages::checkedBookFile(book + QStringLiteral("-other/x.png"), book));
    // Not a regular file: a FIFO would block a reader forever.
    const QString fifo = book + QStringLiteral("/pipe.png");
    ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    EXPECT_EQ(ReaderCanvasImages::checkedBookFile(fifo, book).error(), QStringLiteral("not a regular file"));
    // Over the size cap (a sparse file: nothing is really written).
    QFile big(book + QStringLiteral("/big.png"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    ASSERT_TRUE(big.resize(ReaderCanvasImages::maxFileBytes + 1));
    big.close();
    EXPECT_EQ(ReaderCanvasImages::checkedBookFile(big.fileName(), book).error(), QStringLiteral("file too large"));
}

TEST(ReaderCanvasImageLoader, NetworkPicturesLoadOverHttpWithinTheCap)
{
    LoopbackHttpServer server;
    server.route("/small.png", LoopbackResponse::text(png(40, 20), "image/png"));
    server.route("/huge.png", LoopbackResponse::text(QByteArray(ReaderCanvasImages::maxNetworkBytes + 10, 'x'), "image/png"));
    server.route("/missing.png", LoopbackResponse::status(404));
    const auto source = [&](const char* path) {
        return *ReaderCanvasImages::resolve(server.url(QString::fromLatin1(path)).toString(), ReadingSourceKind::rssFeed, std::nullopt);
    };
    const QImage small = loadNow(source("/small.png"));
    EXPECT_EQ(small.size(), QSize(40, 20));
    // Decoded at the size shown.
    EXPECT_EQ(loadNow(source("/small.png"), QSize(20, 20)).size(), QSize(20, 10));
    EXPECT_TRUE(loadNow(source("/huge.png")).isNull());
    EXPECT_TRUE(loadNow(source("/missing.png")).isNull());
    EXPECT_FALSE(ReaderCanvasImages::decode("not an image", {}));
}

// Pictures come back fitted to the box they are shown in: larger ones scaled down, smaller
// ones left alone or (on request) scaled up, always in their proportions; formats that do
// not announce themselves are read by the file's suffix.
TEST(ReaderCanvasImageLoader, PicturesAreFittedToTheirBox)
{
    const QByteArray svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"30\" height=\"40\" viewBox=\"0 0 30 40\">"
                           "<rect width=\"30\" height=\"40\" fill=\"#1e50e6\"/></svg>";
    QByteArray jpeg;
    {
        QImage image(50, 50, QImage::Format_RGB32);
        image.fill(Qt::darkRed);
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPEG");
    }
    struct Case {
        const char* name;
        QByteArray bytes;
        QByteArray hint;
        QSize box;
        bool enlarge;
        QSize expected;
    };
    const Case cases[] = {
        { "small, kept", png(40, 20), {}, { 200, 200 }, false, { 40, 20 } },
        { "small, enlarged", png(40, 20), {}, { 200, 200 }, true, { 200, 100 } },
        { "large, shrunk", png(400, 100), {}, { 200, 200 }, false, { 200, 50 } },
        { "large, shrunk when enlarging too", png(400, 100), {}, { 200, 200 }, true, { 200, 50 } },
        { "fitting already", png(200, 100), {}, { 200, 200 }, true, { 200, 100 } },
        { "no box", png(40, 20), {}, {}, true, { 40, 20 } },
        { "jpeg enlarged to the box's height", jpeg, {}, { 100, 80 }, true, { 80, 80 } },
        { "svg drawn at the box's size", svg, {}, { 300, 300 }, true, { 225, 300 } },
        { "svg after blank lines, by its suffix", QByteArray(64, '\n') + svg, "svg", { 60, 60 }, true, { 45, 60 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto image = ReaderCanvasImages::decode(c.bytes, c.box, c.enlarge, c.hint);
        ASSERT_TRUE(image) << qPrintable(image.error());
        EXPECT_EQ(image->size(), c.expected);
    }
    // Through the loader, from a book's file.
    QTemporaryDir dir;
    ASSERT_TRUE(writeFile(dir.filePath(QStringLiteral("page.svg")), svg));
    const auto source = ReaderCanvasImages::resolve(dir.filePath(QStringLiteral("page.svg")), ReadingSourceKind::epubBook,
                                                    dir.path());
    ASSERT_TRUE(source);
    QImage loaded;
    bool done = false;
    QObject context;
    ReaderCanvasImageLoader::shared().load(*source, QSize(90, 90), 0, true, &context, [&](const QImage& image) {
        loaded = image;
        done = true;
    });
    ASSERT_TRUE(StudioSampleSession::waitFor([&] { return done; }));
    EXPECT_EQ(loaded.size(), QSize(67, 90));
    EXPECT_EQ(loaded.pixelColor(33, 45), QColor(0x1e, 0x50, 0xe6));
}

// SVG pictures are read by Qt's SVG module, which bounds neither entities nor attributes
// nor size, unpacks gzip whole and draws what <image> points at: each hostile picture is
// refused before the module sees it, however its bytes are named, and comes back from the
// loader as a picture that could not be had. Each would decode without the check (the
// inputs are kept small; what they stand for costs gigabytes or minutes).
TEST(ReaderCanvasImageLoader, HostileSVGPicturesAreRefused)
{
    // 2,100 uses of a 4,000-character entity: past the entity budget, in an element the
    // module ignores.
    const QByteArray entityDoctype = "<?xml version=\"1.0\"?><!DOCTYPE svg [<!ENTITY e \"" + QByteArray(4000, 'x') + "\">]>";
    QByteArray uses;
    for (int i = 0; i < 2100; ++i)
        uses += "&e;";
    QByteArray attributes;
    for (int i = 0; i < XMLReaderGuard::maxAttributesPerTag + 1; ++i)
        attributes += " a" + QByteArray::number(i) + "=\"1\"";
    const QByteArray padding = "<!--" + QByteArray(SVGPictureGuard::maxTextBytes, ' ') + "-->";
    const QByteArray nested = svgPicture("<image width=\"5\" height=\"5\" xlink:href=\"data:image/svg+xml;base64,"
                                         + svgPicture().toBase64() + "\"/>");
    QTemporaryDir dir;
    const QString outsidePng = dir.filePath(QStringLiteral("outside.png"));
    ASSERT_TRUE(writeFile(outsidePng, png(4, 4)));
    struct Case {
        const char* name;
        QByteArray bytes;
        QByteArray hint;
    };
    const Case cases[] = {
        { "entities expanding past the budget", svgPicture("<desc>" + uses + "</desc>", entityDoctype), {} },
        { "the same named a PNG", svgPicture("<desc>" + uses + "</desc>", entityDoctype), "png" },
        { "too many attributes on one element", svgPicture("<g" + attributes + "/>"), {} },
        { "over the byte limit", svgPicture(padding), "svg" },
        { "svgz unpacking past the byte limit", LoopbackHttpServer::gzip(svgPicture(padding)), "svgz" },
        { "svgz named nothing", LoopbackHttpServer::gzip(svgPicture("<desc>" + uses + "</desc>", entityDoctype)), {} },
        { "svgz compressed twice", LoopbackHttpServer::gzip(LoopbackHttpServer::gzip(svgPicture())), {} },
        { "an SVG picture drawn inside", nested, {} },
        { "a file drawn inside",
          svgPicture("<image width=\"5\" height=\"5\" href=\"" + QFile::encodeName(outsidePng) + "\"/>"), {} },
        { "a file drawn inside, prefixed",
          svgPicture("<svg:image xmlns:svg=\"http://www.w3.org/2000/svg\" width=\"5\" height=\"5\" xlink:href=\""
                     + QFile::encodeName(outsidePng) + "\"/>"),
          {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto image = ReaderCanvasImages::decode(c.bytes, { 40, 40 }, false, c.hint);
        EXPECT_FALSE(image) << "decoded " << image->width() << "x" << image->height();
    }
    // The bytes name the format, not the address: SVG behind a PNG's name, from a book's
    // file and over the network, comes back as a picture that could not be had.
    const QByteArray bomb = svgPicture("<desc>" + uses + "</desc>", entityDoctype);
    ASSERT_TRUE(writeFile(dir.filePath(QStringLiteral("p.svg")), bomb));
    ASSERT_TRUE(writeFile(dir.filePath(QStringLiteral("cover.png")), bomb));
    for (const char* name : { "p.svg", "cover.png" }) {
        const auto source = ReaderCanvasImages::resolve(QString::fromLatin1(name), ReadingSourceKind::epubBook, dir.path());
        ASSERT_TRUE(source);
        EXPECT_TRUE(loadNow(*source, QSize(40, 40)).isNull()) << name;
    }
    LoopbackHttpServer server;
    server.route("/p.png", LoopbackResponse::text(bomb, "image/png"));
    const auto web = ReaderCanvasImages::resolve(server.url(QStringLiteral("/p.png")).toString(), ReadingSourceKind::rssFeed,
                                                 std::nullopt);
    ASSERT_TRUE(web);
    EXPECT_TRUE(loadNow(*web, QSize(40, 40)).isNull());
    const QString inlineAddress = QStringLiteral("data:image/png;base64,") + QString::fromLatin1(bomb.toBase64());
    const auto inlined = ReaderCanvasImages::resolve(inlineAddress, ReadingSourceKind::rssFeed, std::nullopt);
    ASSERT_TRUE(inlined);
    EXPECT_TRUE(loadNow(*inlined, QSize(40, 40)).isNull());
}

// What real SVG pictures use still draws: gzip, entities within the budget, a DOCTYPE, a
// raster picture inlined in them, a byte-order mark.
TEST(ReaderCanvasImageLoader, OrdinarySVGPicturesStillDraw)
{
    const QByteArray inlinedPng = "<image x=\"10\" width=\"10\" height=\"20\" xlink:href=\"data:image/png;base64,"
        + png(10, 20).toBase64() + "\"/>";
    struct Case {
        const char* name;
        QByteArray bytes;
        QByteArray hint;
    };
    const Case cases[] = {
        { "plain", svgPicture(), {} },
        { "svgz", LoopbackHttpServer::gzip(svgPicture()), "svgz" },
        { "svgz named svg", LoopbackHttpServer::gzip(svgPicture()), "svg" },
        { "entities and a DOCTYPE",
          svgPicture("<desc>&who; &who;</desc>",
                     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" "
                     "\"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\" [<!ENTITY who \"a reader\">]>\n"),
          {} },
        { "an inlined raster picture", svgPicture(inlinedPng), {} },
        { "a byte-order mark", svgPicture({}, "\xef\xbb\xbf"), "svg" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto image = ReaderCanvasImages::decode(c.bytes, { 40, 40 }, true, c.hint);
        ASSERT_TRUE(image) << qPrintable(image.error());
        EXPECT_EQ(image->size(), QSize(40, 40));
        EXPECT_EQ(image->pixelColor(5, 20), QColor(0x1e, 0x50, 0xe6));
    }
    // The inlined raster picture is drawn over the right half.
    const auto withPng = ReaderCanvasImages::decode(svgPicture(inlinedPng), { 40, 40 }, true);
    ASSERT_TRUE(withPng);
    EXPECT_EQ(withPng->pixelColor(30, 20), QColor(Qt::darkCyan));
}

TEST(ReaderCanvasImageLoader, CanvasShowsANetworkPictureWhenItArrives)
{
    LoopbackHttpServer server;
    server.route("/lead.png", LoopbackResponse::text(png(300, 150), "image/png").held());
    StudioSampleSession session;
    ReadLibraryStore disk(session.folder());
    QList<ReadingItem> items = session.viewModel().items();
    QUuid id;
    for (ReadingItem& item : items)
        if (item.id == session.contents().webArticleID) {
            item.leadImageURL = server.url(QStringLiteral("/lead.png")).toString();
            id = item.id;
        }
    ASSERT_TRUE(disk.saveItems(items));
    session.viewModel().reloadLibraryFromDisk();
    ASSERT_TRUE(StudioSampleSession::waitFor([&] {
        for (const ReadingItem& item : session.viewModel().items())
            if (item.id == id)
                return item.leadImageURL.has_value();
        return false;
    }));
    ReaderArticleCanvasView view(session.viewModel(), Qt::yellow);
    view.resize(800, 600);
    view.show();
    session.viewModel().selectItem(id);
    ASSERT_TRUE(server.waitForRequests(1));
    // While the picture is under way the page is already shown, with a placeholder.
    const ReaderCanvasRecord cover = view.surface()->records().value(3);
    ASSERT_EQ(cover.role, ReaderCanvasRecord::Role::cover);
    const auto shownName = [&] {
        const QTextBlock block = view.surface()->document()->findBlockByNumber(cover.firstBlock);
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isImageFormat())
                return it.fragment().charFormat().toImageFormat().name();
        return QString();
    };
    EXPECT_EQ(shownName(), ReaderCanvasDocument::placeholderName());
    server.releaseHeld();
    ASSERT_TRUE(StudioSampleSession::waitFor([&] { return shownName() == cover.imageName; }));
    // And it is drawn: its colour fills the top left of the cover's place.
    QCoreApplication::processEvents();
    const QImage shot = view.grab().toImage();
    const QPoint origin = view.surface()->viewport()->mapTo(&view, QPoint(0, 0));
    const QRectF place = view.surface()->recordRect(3).translated(origin);
    ASSERT_GT(place.height(), 40);
    EXPECT_EQ(shot.pixelColor((place.topLeft() + QPointF(30, 30)).toPoint()), QColor(Qt::darkCyan));
}

// One picture asked for at several sizes while it is under way is fetched and decoded
// once and scaled for each; asked for again at another size once it came, it is not
// fetched again either.
TEST(ReaderCanvasImageLoader, OnePictureIsFetchedOnceForEverySize)
{
    LoopbackHttpServer server;
    server.route("/wide.png", LoopbackResponse::text(png(400, 200), "image/png").held());
    server.route("/chart.svg",
                 LoopbackResponse::text("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"400\" height=\"200\">"
                                        "<rect width=\"400\" height=\"200\" fill=\"#1e50e6\"/></svg>",
                                        "image/svg+xml")
                     .held());
    struct Asked {
        QSize box;
        bool enlarge;
        QSize expected;
    };
    const Asked sizes[] = {
        { { 100, 100 }, false, { 100, 50 } },
        { { 300, 300 }, false, { 300, 150 } },
        { { 800, 800 }, false, { 400, 200 } },
        { { 800, 800 }, true, { 800, 400 } },
        { { 60, 20 }, true, { 40, 20 } },
    };
    for (const char* path : { "/wide.png", "/chart.svg" }) {
        SCOPED_TRACE(path);
        const auto source = ReaderCanvasImages::resolve(server.url(QString::fromLatin1(path)).toString(),
                                                        ReadingSourceKind::rssFeed, std::nullopt);
        ASSERT_TRUE(source);
        QObject context;
        QList<QImage> loaded(std::size(sizes));
        int done = 0;
        for (qsizetype i = 0; i < qsizetype(std::size(sizes)); ++i)
            ReaderCanvasImageLoader::shared().load(*source, sizes[i].box, 0, sizes[i].enlarge, &context,
                                                   [&, i](const QImage& image) {
                                                       loaded[i] = image;
                                                       ++done;
                                                   });
        ASSERT_TRUE(server.waitForRequests(server.requestCount() + (server.requestCount(path) == 0 ? 1 : 0)));
        EXPECT_EQ(ReaderCanvasImageLoader::shared().loadsUnderWay(), 1);
        server.releaseHeld();
        ASSERT_TRUE(StudioSampleSession::waitFor([&] { return done == int(std::size(sizes)); }));
        for (qsizetype i = 0; i < qsizetype(std::size(sizes)); ++i)
            EXPECT_EQ(loaded[i].size(), sizes[i].expected) << i;
        EXPECT_EQ(server.requestCount(path), 1);
        // Another size later: from the bytes already fetched.
        ReaderCanvasImageLoader::shared().clearCache();
        QImage later;
        ReaderCanvasImageLoader::shared().load(*source, QSize(200, 200), 0, false, &context,
                                               [&](const QImage& image) { later = image; });
        ASSERT_TRUE(StudioSampleSession::waitFor([&] { return !later.isNull(); }));
        EXPECT_EQ(later.size(), QSize(200, 100));
        EXPECT_EQ(server.requestCount(path), 1);
    }
}

// A page of pictures asks for each once: a page laid out again at another width (the pane
// settling) does not fetch its pictures again.
TEST(ReaderCanvasImageLoader, APageFetchesEachOfItsPicturesOnce)
{
    LoopbackHttpServer server;
    constexpr int pictures = 12;
    for (int i = 0; i < pictures; ++i)
        server.route("/p" + QByteArray::number(i) + ".png", LoopbackResponse::text(png(300 + i, 150), "image/png"));
    StudioSampleSession session;
    ReadingItem page;
    page.id = QUuid::createUuid();
    page.kind = ReadingSourceKind::webArticle;
    page.title = QStringLiteral("A page of pictures");
    page.sourceName = QStringLiteral("pages.example");
    page.publishedAt = page.savedAt = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < pictures; ++i) {
        page.blocks << ReadingContentBlock::paragraph(QUuid::createUuid(), QStringLiteral("Paragraph %1 of the page.").arg(i));
        page.blocks << ReadingContentBlock::image(QUuid::createUuid(), server.url(QStringLiteral("/p%1.png").arg(i)).toString(),
                                                  std::nullopt);
    }
    ASSERT_TRUE(session.addItems({ page }));
    const QUuid id = page.id;
    ReaderCanvasImageLoader::shared().clearCache();
    ReaderArticleCanvasView view(session.viewModel(), Qt::yellow);
    view.resize(800, 600);
    view.show();
    session.viewModel().selectItem(id);
    ASSERT_TRUE(server.waitForRequests(1));
    // Wider while the pictures come, and again once they came.
    view.resize(1000, 600);
    ASSERT_TRUE(StudioSampleSession::waitFor([&] { return ReaderCanvasImageLoader::shared().pendingCount() == 0
                                                          && server.requestCount() >= pictures; }));
    view.resize(700, 600);
    QCoreApplication::processEvents();
    ASSERT_TRUE(StudioSampleSession::waitFor([&] { return ReaderCanvasImageLoader::shared().pendingCount() == 0; }));
    EXPECT_EQ(server.requestCount(), pictures);
    for (int i = 0; i < pictures; ++i)
        EXPECT_EQ(server.requestCount("/p" + QByteArray::number(i) + ".png"), 1) << i;
}

// An SVG picture is drawn at the size it is shown: what it declares gives its proportions
// only, so a large declared size is no reason to refuse it. Each picture goes the way
// decode() takes an SVG picture (checked, then drawn by the drawing process into the box,
// then shown at the size fitted to what it declares), with a deadline a loaded machine
// meets: the reader's own 10 s is for drawings that would not end, and starting the drawing
// process alone can take longer than that on a machine far busier than its processors.
TEST(ReaderCanvasImageLoader, VectorPicturesAreDrawnAtTheirShownSizeWhateverTheyDeclare)
{
    struct Case {
        QByteArray width;
        QByteArray height;
        QSize expected;
    };
    const Case cases[] = {
        { "400", "300", { 400, 300 } },     { "5000", "5000", { 600, 600 } },  { "8000", "8000", { 600, 600 } },
        { "8000", "6000", { 800, 600 } },   { "20000", "100", { 800, 4 } },    { "100000", "100000", { 600, 600 } },
        { "30000", "1", { 800, 1 } },       { "1600mm", "1200mm", { 800, 600 } },
    };
    const QSize box(800, 600);
    ReaderPictureProcess::Limits limits;
    limits.deadline = std::chrono::minutes(5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width.toStdString() + "x" + c.height.toStdString());
        const QByteArray svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + c.width + "\" height=\"" + c.height
            + "\" viewBox=\"0 0 40 30\"><rect width=\"40\" height=\"30\" fill=\"#1e50e6\"/></svg>";
        const auto text = SVGPictureGuard::checkedText(svg);
        ASSERT_TRUE(text) << qPrintable(text.error());
        const auto drawn = ReaderPictureProcess::draw(*text, box, false, limits);
        ASSERT_TRUE(drawn) << qPrintable(drawn.error());
        EXPECT_EQ(drawn->image.size(), c.expected);
        EXPECT_EQ(ReaderCanvasImages::fittedSize(drawn->declaredSize, box, false), c.expected);
        EXPECT_EQ(drawn->image.pixelColor(0, 0), QColor(0x1e, 0x50, 0xe6));
    }
    // With no box to fit, a declared size past the allocation limit is still refused.
    EXPECT_FALSE(ReaderCanvasImages::decode("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"9000\" height=\"9000\"/>", {}));
}

// A picture nobody waits for any more is stopped: its drawing process is killed when the
// object that asked for it goes, and every drawing process when the loader stops at exit.
TEST(ReaderCanvasImageLoader, DrawingsNobodyWaitsForAreStopped)
{
    const QByteArray dashed = dashedSVGPicture();
    QTemporaryDir dir;
    ASSERT_TRUE(writeFile(dir.filePath(QStringLiteral("dashed.svg")), dashed));
    const auto source = ReaderCanvasImages::resolve(QStringLiteral("dashed.svg"), ReadingSourceKind::epubBook, dir.path());
    ASSERT_TRUE(source);

    auto context = std::make_unique<QObject>();
    bool called = false;
    ReaderCanvasImageLoader::shared().load(*source, QSize(800, 600), 0, context.get(), [&](const QImage&) { called = true; });
    ASSERT_TRUE(StudioSampleSession::waitFor([] { return ReaderPictureProcess::runningCount() == 1; }));
    QElapsedTimer stopping;
    stopping.start();
    context.reset();
    ASSERT_TRUE(StudioSampleSession::waitFor([] { return ReaderPictureProcess::runningCount() == 0; }));
    std::printf("[ stopped  ] when its object went, in %lld ms\n", stopping.elapsed());
    EXPECT_LT(stopping.elapsed(), 3000); // the limits would take 4 s of processor time or 10 s
    EXPECT_EQ(ReaderCanvasImageLoader::shared().pendingCount(), 0);
    EXPECT_FALSE(called);

    // At exit: stopAndWait ends a drawing under way at once.
    QObject kept;
    QImage result;
    bool done = false;
    ReaderCanvasImageLoader::shared().load(*source, QSize(700, 500), 0, &kept, [&](const QImage& image) {
        result = image;
        done = true;
    });
    ASSERT_TRUE(StudioSampleSession::waitFor([] { return ReaderPictureProcess::runningCount() == 1; }));
    stopping.restart();
    ReaderCanvasImageLoader::shared().stopAndWait();
    const qint64 stopMs = stopping.elapsed();
    std::printf("[ stopped  ] at exit in %lld ms\n", stopMs);
    EXPECT_LT(stopMs, 3000);
    EXPECT_EQ(ReaderPictureProcess::runningCount(), 0);
    ASSERT_TRUE(StudioSampleSession::waitFor([&] { return done; }));
    EXPECT_TRUE(result.isNull());
    // The loader still works afterwards.
    EXPECT_FALSE(loadNow(ReaderImageSource { ReaderImageSource::Kind::inlineData,
                                             QUrl(QStringLiteral("data:image/svg+xml;base64,") + QString::fromLatin1(svgPicture().toBase64())),
                                             {} },
                         QSize(20, 20))
                     .isNull());
}

// The reader moves on while the pictures of the page it left hang (their server never
// answers, or their drawing never ends), more of them than the loader has threads for:
// the next page's picture is asked for at once, not once the threads have served the page
// left. The page left lets go of its pictures: queued loads are dropped (never started),
// held fetches closed, drawing processes killed; a picture both pages show goes on loading
// until the last page that shows it goes, the first (under way) as the last (queued).
TEST(ReaderCanvasImageLoader, APageLeftStopsItsPicturesForTheNext)
{
    LoopbackHttpServer slow;
    slow.setDefaultHandler([](const LoopbackRequest&) { return LoopbackResponse::text(png(30, 30), "image/png").held(); });
    LoopbackHttpServer good;
    good.route("/next.png", LoopbackResponse::text(png(60, 30), "image/png"));
    QTemporaryDir dir;
    const HangingDrawings drawings(dir);
    constexpr int pictures = 15;
    static_assert(pictures > ReaderCanvasImages::fetchesAtOnce + 1 && pictures > ReaderCanvasImages::decodesAtOnce + 1);
    QStringList fetched;
    QStringList drawn;
    QList<QByteArray> colours;
    for (int i = 0; i < pictures; ++i) {
        fetched << slow.url(QStringLiteral("/p%1.png").arg(i)).toString();
        colours << "#" + QByteArray::number(0x102030 + i, 16);
        const QByteArray svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40\" height=\"20\"><rect width=\"40\" "
                               "height=\"20\" fill=\"" + colours.last() + "\"/></svg>";
        drawn << QStringLiteral("data:image/svg+xml;base64,") + QString::fromLatin1(svg.toBase64());
    }
    struct Case {
        const char* name;
        QStringList left;
        // Loads of the page left holding a thread now (fetches the server holds, drawings).
        std::function<int()> holding;
        // The threads such loads can hold.
        int threads;
        // Whether the load of the page left's picture `i` was ever started (its request
        // reached the server, its drawing was asked for).
        std::function<bool(int)> started;
        bool drawing;
    };
    const Case cases[] = {
        { "fetches a server never answers", fetched, [&] { return slow.inFlight(); }, ReaderCanvasImages::fetchesAtOnce,
          [&](int i) { return slow.requestCount("/p" + QByteArray::number(i) + ".png") > 0; }, false },
        { "drawings that never end", drawn, [] { return ReaderPictureProcess::runningCount(); },
          ReaderCanvasImages::decodesAtOnce, [&](int i) { return drawings.drew(colours[i]); }, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StudioSampleSession session;
        const ReadingItem left = pageOfPictures(QStringLiteral("The page left"), c.left);
        // An address of its own for each case: fetched bytes are kept. The next page shows
        // the first picture of the page left (under way) and its last (still queued).
        const QString next = good.url(QStringLiteral("/next.png?") + QString::fromLatin1(c.name).section(u' ', 0, 0)).toString();
        const ReadingItem following = pageOfPictures(QStringLiteral("The next page"), { next, c.left.first(), c.left.last() });
        ASSERT_TRUE(session.addItems({ left, following }));
        ReaderCanvasImageLoader& loader = ReaderCanvasImageLoader::shared();
        loader.clearCache();
        auto view = std::make_unique<ReaderArticleCanvasView>(session.viewModel(), Qt::yellow);
        view->resize(800, 600);
        view->show();
        session.viewModel().selectItem(left.id);
        ASSERT_TRUE(StudioSampleSession::waitFor([&] {
            return c.holding() == c.threads && drawings.started().size() == (c.drawing ? c.threads : 0);
        })) << "the threads are not all held";
        const int goodRequests = good.requestCount();
        const int started = int(drawings.started().size());
        QList<bool> startedBefore;
        for (int i = 0; i < pictures; ++i)
            startedBefore << c.started(i);
        ASSERT_EQ(startedBefore.count(true), c.threads);

        session.viewModel().selectItem(following.id);
        QElapsedTimer switched;
        switched.start();
        ASSERT_TRUE(StudioSampleSession::waitFor([&] { return good.requestCount() > goodRequests; }, 20'000))
            << "the next page's picture was not asked for";
        std::printf("[ asked    ] the next page's picture %lld ms after the switch\n", switched.elapsed());
        ASSERT_TRUE(StudioSampleSession::waitFor([&] { return showsPicture(*view, next); }, 20'000));
        // The last picture, still wanted, was queued behind the ones the page left dropped:
        // once it is under way, any of them left to start would have started before it.
        ASSERT_TRUE(StudioSampleSession::waitFor([&] { return c.started(pictures - 1); }, 20'000))
            << "the picture both pages show was not loaded";
        // Of the page left only the pictures the next page shows too go on.
        EXPECT_TRUE(StudioSampleSession::waitFor([&] { return c.holding() == 2; }, 20'000)) << c.holding();
        EXPECT_EQ(loader.loadsUnderWay(), 2);
        // The loads still queued were never started: no request of theirs reached the
        // server, no drawing of theirs was asked for.
        for (int i = 0; i < pictures - 1; ++i)
            EXPECT_EQ(c.started(i), startedBefore[i]) << i;
        EXPECT_EQ(int(drawings.started().size()), started + (c.drawing ? 1 : 0));
        EXPECT_TRUE(StudioSampleSession::waitFor([&] { return drawings.gone() == std::max(started - 1, 0); }, 20'000));

        // The last page showing them goes: those pictures stop as well.
        view.reset();
        EXPECT_TRUE(StudioSampleSession::waitFor([&] { return c.holding() == 0; }, 20'000)) << c.holding();
        EXPECT_TRUE(StudioSampleSession::waitFor([&] { return drawings.gone() == int(drawings.started().size()); }, 20'000));
        EXPECT_EQ(loader.loadsUnderWay(), 0);
        EXPECT_EQ(loader.pendingCount(), 0);
    }
}

// A page laid out again at another width (the window settling at its start) while later
// pictures of the page hang at their server, enough of them to hold every fetch thread:
// its first picture, which answers, shows at the new width while they still hang, from
// the one fetch of its address, whether it came before the new width or was on its way.
TEST(ReaderCanvasImageLoader, APageLaidOutAgainShowsItsPictureWhileOthersHang)
{
    LoopbackHttpServer slow;
    slow.setDefaultHandler([](const LoopbackRequest&) { return LoopbackResponse::text(png(30, 30), "image/png").held(); });
    constexpr int hanging = ReaderCanvasImages::fetchesAtOnce + 2;
    struct Case {
        const char* name;
        // The first picture is held until the page was laid out again.
        bool onItsWay;
    };
    const Case cases[] = {
        { "laid out again once it came", false },
        { "laid out again while it is on its way", true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackHttpServer good;
        LoopbackResponse answer = LoopbackResponse::text(png(900, 450), "image/png");
        answer.hold = c.onItsWay;
        good.route("/first.png", answer);
        const QString first = good.url(QStringLiteral("/first.png")).toString();
        QStringList addresses { first };
        for (int i = 0; i < hanging; ++i)
            addresses << slow.url(QStringLiteral("/%1/h%2.png").arg(c.onItsWay).arg(i)).toString();
        StudioSampleSession session;
        const ReadingItem page = pageOfPictures(QStringLiteral("A page opened at the start"), addresses);
        ASSERT_TRUE(session.addItems({ page }));
        ReaderCanvasImageLoader::shared().clearCache();
        ReaderArticleCanvasView view(session.viewModel(), Qt::yellow);
        int shownPages = 0;
        QObject::connect(&view, &ReaderArticleCanvasView::pageShown, &view, [&] { ++shownPages; });
        view.resize(640, 600);
        view.show();
        session.viewModel().selectItem(page.id);
        // Every fetch thread is held by the page's own hanging pictures (and the first
        // picture while it is held).
        ASSERT_TRUE(StudioSampleSession::waitFor([&] {
            return slow.inFlight() + good.inFlight() == ReaderCanvasImages::fetchesAtOnce
                && (c.onItsWay || showsPictureAcrossTheColumn(view, first));
        })) << "the fetch threads are not all held";
        const int held = slow.inFlight();
        const int asked = slow.requestCount();
        const int pagesBefore = shownPages;
        const double columnBefore = view.surface()->columnWidth();

        QElapsedTimer relaid;
        relaid.start();
        view.resize(520, 600);
        ASSERT_TRUE(StudioSampleSession::waitFor([&] { return shownPages > pagesBefore; })) << "not laid out again";
        ASSERT_LT(view.surface()->columnWidth(), columnBefore - 50);
        good.releaseHeld();
        const bool shown = StudioSampleSession::waitFor([&] { return showsPictureAcrossTheColumn(view, first); }, 20'000);
        std::printf("[ shown    ] the first picture %lld ms after the new width\n", relaid.elapsed());
        // Shown while the hanging pictures still hang: none of their fetches had to end
        // (time out) for it.
        EXPECT_EQ(slow.requestCount() - slow.inFlight(), asked - held);
        EXPECT_TRUE(shown) << "the first picture was not shown at the new width";
        EXPECT_EQ(good.requestCount("/first.png"), 1);
    }
}

// Paging through a comic whose drawn pages never finish: each page left stops its drawing,
// so the page reached is shown at once, not after the drawings of every page passed.
TEST(ReaderCanvasImageLoader, ComicPagesLeftStopTheirDrawings)
{
    QTemporaryDir dir;
    const HangingDrawings drawings(dir);
    StudioSampleSession session;
    const QString folder = dir.filePath(QStringLiteral("comic"));
    ASSERT_TRUE(QDir().mkpath(folder));
    ReadingItem comic;
    comic.id = QUuid::createUuid();
    comic.kind = ReadingSourceKind::cbzComic;
    comic.title = QStringLiteral("A comic of slow pages");
    comic.sourceName = QStringLiteral("CBZ");
    comic.bookDirectoryPath = folder;
    comic.publishedAt = comic.savedAt = QDateTime::currentDateTimeUtc();
    constexpr int drawnPages = 12;
    for (int i = 0; i < drawnPages; ++i) {
        const QString name = QStringLiteral("p%1.svg").arg(i, 2, 10, QLatin1Char('0'));
        ASSERT_TRUE(writeFile(folder + QLatin1Char('/') + name, svgPicture("<desc>" + QByteArray::number(i) + "</desc>")));
        comic.comicPages << ComicPage(i, name, name);
    }
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/last.png"), png(300, 400)));
    comic.comicPages << ComicPage(drawnPages, QStringLiteral("last.png"), QStringLiteral("last.png"));
    ASSERT_TRUE(session.addItems({ comic }));
    ReaderCanvasImageLoader::shared().clearCache();

    ComicReaderCanvasView view(session.viewModel(), Qt::yellow);
    view.resize(800, 600);
    view.show();
    session.viewModel().selectItem(comic.id);
    ASSERT_TRUE(StudioSampleSession::waitFor([&] {
        return ReaderPictureProcess::runningCount() == 1 && drawings.started().size() == 1;
    }));
    QElapsedTimer paging;
    paging.start();
    for (int i = 1; i <= drawnPages; ++i) {
        session.viewModel().setComicPage(comic.id, i);
        ASSERT_TRUE(StudioSampleSession::waitFor([&] { return view.shownIndex() == i; }));
    }
    ASSERT_TRUE(StudioSampleSession::waitFor([&] { return !view.isLoading(); }, 20'000)) << "the last page never came";
    std::printf("[ shown    ] the last page %lld ms after paging began\n", paging.elapsed());
    EXPECT_EQ(view.shownPages(), QList<qint64>({ drawnPages }));
    EXPECT_TRUE(StudioSampleSession::waitFor([] { return ReaderPictureProcess::runningCount() == 0; }, 20'000));
    const int started = int(drawings.started().size());
    EXPECT_GE(started, 1);
    EXPECT_TRUE(StudioSampleSession::waitFor([&] { return drawings.gone() == started; }, 20'000));
    EXPECT_EQ(ReaderCanvasImageLoader::shared().loadsUnderWay(), 0);
}

// A picture still queued when the loader stops (at exit) leaves nothing behind: whoever
// waited for it hears it could not be had, and asked for again it loads.
TEST(ReaderCanvasImageLoader, APictureQueuedWhenTheLoaderStopsLoadsAgain)
{
    LoopbackHttpServer slow;
    slow.setDefaultHandler([](const LoopbackRequest&) { return LoopbackResponse::text(png(30, 30), "image/png").held(); });
    LoopbackHttpServer good;
    good.route("/queued.png", LoopbackResponse::text(png(50, 40), "image/png"));
    ReaderCanvasImageLoader& loader = ReaderCanvasImageLoader::shared();
    loader.clearCache();
    QObject holding;
    int heard = 0;
    constexpr int hanging = ReaderCanvasImages::fetchesAtOnce;
    for (int i = 0; i < hanging; ++i)
        loader.load(*ReaderCanvasImages::resolve(slow.url(QStringLiteral("/h%1.png").arg(i)).toString(), ReadingSourceKind::rssFeed,
                                                 std::nullopt),
                    {}, 0, &holding, [&](const QImage&) { ++heard; });
    ASSERT_TRUE(StudioSampleSession::waitFor([&] { return slow.inFlight() == hanging; }));
    const auto queued = ReaderCanvasImages::resolve(good.url(QStringLiteral("/queued.png")).toString(), ReadingSourceKind::rssFeed,
                                                    std::nullopt);
    ASSERT_TRUE(queued);
    QObject first;
    std::optional<QImage> firstHeard;
    loader.load(*queued, {}, 0, &first, [&](const QImage& image) { firstHeard = image; });
    EXPECT_EQ(loader.loadsUnderWay(), hanging + 1);

    loader.stopAndWait();
    EXPECT_EQ(loader.loadsUnderWay(), 0);
    EXPECT_EQ(loader.pendingCount(), 0);
    EXPECT_TRUE(StudioSampleSession::waitFor([&] { return heard == hanging && firstHeard.has_value(); }, 20'000));
    EXPECT_TRUE(firstHeard.value_or(QImage()).isNull());
    EXPECT_TRUE(StudioSampleSession::waitFor([&] { return slow.inFlight() == 0; }, 20'000));

    QObject again;
    QImage loaded;
    loader.load(*queued, {}, 0, &again, [&](const QImage& image) { loaded = image; });
    ASSERT_TRUE(StudioSampleSession::waitFor([&] { return !loaded.isNull(); }, 20'000)) << "never loaded again";
    EXPECT_EQ(loaded.size(), QSize(50, 40));
    EXPECT_EQ(good.requestCount("/queued.png"), 1);
}

namespace {

// Holds the end of process `pid`: a child of this process seizes it with ptrace and never
// waits for it, so that once it is killed its end is seen by that tracer alone (its parent
// cannot collect it) until release(), or the holder's end, ends the tracer.
class HeldEnd {
public:
    explicit HeldEnd(pid_t pid)
    {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0)
            return;
        m_tracer = ::fork();
        if (m_tracer == 0) {
            // Only calls safe in the child of a process with threads.
            const char answer = ::ptrace(PTRACE_SEIZE, pid, nullptr, nullptr) == 0 ? 'y' : 'n';
            [[maybe_unused]] const auto written = ::write(ready[1], &answer, 1);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char answer = 'n';
        m_holding = m_tracer > 0 && ::read(ready[0], &answer, 1) == 1 && answer == 'y';
        ::close(ready[0]);
    }
    ~HeldEnd() { release(); }
    HeldEnd(const HeldEnd&) = delete;
    HeldEnd& operator=(const HeldEnd&) = delete;

    bool isHolding() const { return m_holding; }
    void release()
    {
        if (m_tracer > 0) {
            ::kill(m_tracer, SIGKILL);
            ::waitpid(m_tracer, nullptr, 0);
            m_tracer = -1;
        }
    }

private:
    pid_t m_tracer = -1;
    bool m_holding = false;
};

} // namespace

// At exit the loader waits for its threads only until the deadline it is given (the quit's):
// a drawing that does not end even when killed (its process's end held, as a process stuck
// in the kernel holds it) is left behind at that deadline, not waited for longer.
TEST(ReaderCanvasImageLoader, TheWaitAtExitEndsByTheDeadlineGiven)
{
    QTemporaryDir dir;
    const HangingDrawings drawings(dir);
    ASSERT_TRUE(writeFile(dir.filePath(QStringLiteral("held.svg")), svgPicture()));
    const auto source = ReaderCanvasImages::resolve(QStringLiteral("held.svg"), ReadingSourceKind::epubBook, dir.path());
    ASSERT_TRUE(source);
    ReaderCanvasImageLoader& loader = ReaderCanvasImageLoader::shared();
    loader.clearCache();
    QObject context;
    loader.load(*source, QSize(40, 40), 0, &context, [](const QImage&) { });
    ASSERT_TRUE(StudioSampleSession::waitFor([&] { return drawings.started().size() == 1; }));
    HeldEnd held(pid_t(drawings.started().first()));
    if (!held.isHolding())
        GTEST_SKIP() << "this process may not trace its children (ptrace refused)";

    QElapsedTimer clock;
    clock.start();
    const bool ended = loader.stopAndWait(QDeadlineTimer(300));
    const qint64 waited = clock.elapsed();
    std::printf("[ measured ] the wait at exit with a drawing that never ends took %lld ms\n", waited);
    EXPECT_FALSE(ended);
    EXPECT_LT(waited, 3000) << "waited past its deadline (its own 5 s)";

    // Once its end can be seen, the drawing ends and the loader's threads with it.
    held.release();
    EXPECT_TRUE(loader.stopAndWait(QDeadlineTimer(20'000)));
    EXPECT_EQ(drawings.gone(), 1);
}
