/*
 * Builds a made-up reading library in a folder and runs a view model on it for tests. write() puts
 * feeds, articles, books and highlights together, saves them through the program's own stores and
 * returns what it made, with the ids of the items tests look for. StudioSampleSession fills its
 * folder with that library or an empty one, and only then starts a ReadStudioViewModel over it,
 * with services taken from its fakes. Loading and saving need events to flow, so the session waits
 * by processing them, and it settles pending writes before the view model goes.
 */
#include "StudioSampleLibrary.h"

#include "EBookEngine.h"
#include "EBookImportFolder.h"
#include "ReadLibraryStore.h"
#include "ReadingAnnotationStore.h"
#include "ZipFixtureWriter.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QSaveFile>

#include <cstdio>

namespace StudioSampleLibrary {
namespace {

// Shared by the articles, the book chapters and the highlights, and used by position: write()
// needs at least five entries, and the second has to keep the sentence that is quoted and
// highlighted there.
const QStringList kParagraphs = {
    QStringLiteral("The long-form web never went away. It moved into newsletters, personal sites and feeds that "
                   "anyone can follow without an account, an algorithm or a single tracking pixel."),
    QStringLiteral("Readers who keep a feed reader report the same thing: fewer tabs, fewer interruptions, and a "
                   "quiet list that ends. When the list is read, the reading is done."),
    QStringLiteral("A good reading surface gets out of the way. Comfortable line length, generous leading and a "
                   "typeface chosen for long stretches of text matter more than any animation."),
    QStringLiteral("Highlights turn reading into notes. A sentence marked today becomes a quote in tomorrow's "
                   "draft, with the source attached and nothing to retype."),
    QStringLiteral("Offline copies outlive the pages they came from. A saved article keeps its words even when the "
                   "site is redesigned, moved behind a login, or simply gone."),
};

// Takes one of the ReadingContentBlock factories that need only an id and a text, and supplies the
// id. Headings and images take more, so write() calls those factories directly.
ReadingContentBlock block(ReadingContentBlock (*make)(const QUuid&, const QString&), const QString& text)
{
    return make(QUuid::createUuid(), text);
}

QDateTime hoursAgo(int hours)
{
    // Widened before the multiplication, so a large number of hours does not overflow an int.
    return QDateTime::currentDateTimeUtc().addSecs(-qint64(hours) * 3600);
}

FeedSubscription feed(const QString& title, const QString& host, const QString& folder)
{
    FeedSubscription f;
    // Ids are new on each run, so a test has to take them from the returned Contents and cannot
    // write them down.
    f.id = QUuid::createUuid();
    f.title = title;
    // The hosts passed in end in .example, a top-level domain reserved for such use, so no real
    // site stands behind them.
    f.feedURL = QStringLiteral("https://%1/feed.xml").arg(host);
    f.siteURL = QStringLiteral("https://%1/").arg(host);
    f.folder = folder;
    f.lastSyncedAt = hoursAgo(1);
    return f;
}

ReadingItem article(const FeedSubscription& source, const QString& title, int hours, int paragraphs)
{
    ReadingItem item;
    item.id = QUuid::createUuid();
    item.kind = ReadingSourceKind::rssFeed;
    item.feedID = source.id;
    item.sourceName = source.title;
    // The item's own id makes the guid unique, even for two articles of one feed with the same
    // title.
    item.guid = QStringLiteral("%1#%2").arg(source.feedURL, item.id.toString(QUuid::WithoutBraces));
    item.title = title;
    item.author = QStringLiteral("Ada Brightwater");
    // The site's address already ends in a slash. Id128 writes the id as 32 hex digits without
    // braces or dashes.
    item.url = QStringLiteral("%1posts/%2").arg(source.siteURL.value_or(QString()), item.id.toString(QUuid::Id128));
    item.publishedAt = hoursAgo(hours);
    item.savedAt = item.publishedAt;
    // Starts over after the last text: seven paragraphs take texts 0 to 4, then 0 and 1.
    for (int i = 0; i < paragraphs; ++i)
        item.blocks << block(&ReadingContentBlock::paragraph, kParagraphs[i % kParagraphs.size()]);
    item.excerpt = kParagraphs.first().left(140);
    // A flat 34 words a paragraph, not a count of the text: four paragraphs give 136.
    item.wordCount = paragraphs * 34;
    // Whole-number division, so 136 / 230 is 0 and is raised to one minute; two minutes need 14
    // paragraphs (476 words).
    item.estimatedMinutes = std::max<qint64>(1, item.wordCount / 230);
    return item;
}

QByteArray pagePNG(int index)
{
    // A drawn page: coloured panels, so spreads and fits are easy to tell apart.
    QImage image(600, 900, QImage::Format_RGB32);
    // The hue moves 47 degrees a page and wraps at 360: page 1 has 47, page 8 has 376 - 360 = 16.
    // The panels take the opposite side of the colour circle.
    image.fill(QColor::fromHsv((index * 47) % 360, 60, 235));
    QPainter painter(&image);
    painter.setPen(QPen(Qt::black, 6));
    painter.setBrush(QColor::fromHsv((index * 47 + 180) % 360, 120, 200));
    painter.drawRect(40, 40, 520, 380);
    painter.drawRect(40, 460, 250, 400);
    painter.drawRect(310, 460, 250, 400);
    painter.setBrush(Qt::white);
    // Draws one dot more than the index, so page 3 has four, at x 80, 124, 168 and 212. They fit
    // the 600 pixel width up to index 11, whose last dot ends at 580.
    for (int dot = 0; dot <= index; ++dot)
        painter.drawEllipse(QPointF(80 + dot * 44, 80), 16, 16);
    // The painter has to be finished with the image before it is saved.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A failure is only reported on standard error and the caller carries on, so one part that cannot
// be written does not keep the others from being made.
void writeOrComplain(bool ok, const QString& what)
{
    if (!ok)
        std::fprintf(stderr, "sample library: could not write %s\n", qPrintable(what));
}

} // namespace

// One pass over the chapters writes their files and collects the manifest, spine and contents
// entries. The two documents made from those can therefore only be added after the loop.
bool writeSampleEPUB(const QString& path, int chapters, const QString& title)
{
    // This path has to be the one under which the package document is added at the end.
    ZipFixtureWriter zip = ZipFixtureWriter::epubSkeleton(QStringLiteral("OEBPS/content.opf"));
    QString manifest;
    QString spine;
    QString nav;
    for (int c = 1; c <= chapters; ++c) {
        const QString file = QStringLiteral("chapter%1.xhtml").arg(c);
        // The id ties this entry to the spine's idref of the same chapter; the spine sets the
        // reading order.
        manifest += QStringLiteral("<item id=\"c%1\" href=\"%2\" media-type=\"application/xhtml+xml\"/>").arg(c).arg(file);
        spine += QStringLiteral("<itemref idref=\"c%1\"/>").arg(c);
        QString body = QStringLiteral("<h1>Chapter %1: The Harbour Lights</h1>").arg(c);
        // Six paragraphs from five texts, starting one further on in each chapter: chapter 1 takes
        // texts 1, 2, 3, 4, 0 and 1 again.
        for (int p = 0; p < 6; ++p)
            body += QStringLiteral("<p>%1</p>").arg(kParagraphs[(c + p) % kParagraphs.size()].toHtmlEscaped());
        // The contents entry below links to the id part2, so the two have to change together.
        body += QStringLiteral("<h2 id=\"part2\">A second wind</h2><blockquote><p>%1</p></blockquote>")
                    .arg(kParagraphs[c % kParagraphs.size()].toHtmlEscaped());
        // The body goes in last, so a percent sign followed by a digit in its text is not taken
        // for a place to fill.
        zip.addFile(QStringLiteral("OEBPS/") + file,
                    QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?><html xmlns=\"http://www.w3.org/1999/xhtml\">"
                                   "<head><title>Chapter %1</title></head><body>%2</body></html>")
                        .arg(c)
                        .arg(body)
                        .toUtf8());
        // The first place occurs twice, and arg() fills both with the file name: the chapter link
        // and the link to its second part.
        nav += QStringLiteral("<li><a href=\"%1\">Chapter %2: The Harbour Lights</a><ol><li><a href=\"%1#part2\">A second "
                              "wind</a></li></ol></li>")
                   .arg(file)
                   .arg(c);
    }
    // The nav property is how an EPUB 3 reader finds the table of contents. It is in the manifest
    // but not in the spine, so it is no page of the book.
    manifest += QStringLiteral("<item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" properties=\"nav\"/>");
    zip.addFile(QStringLiteral("OEBPS/nav.xhtml"),
                QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?><html xmlns=\"http://www.w3.org/1999/xhtml\" "
                               "xmlns:epub=\"http://www.idpf.org/2007/ops\"><head><title>Contents</title></head><body>"
                               "<nav epub:type=\"toc\"><ol>%1</ol></nav></body></html>")
                    .arg(nav)
                    .toUtf8());
    // All three values go in with one call, which fills the places in a single pass: text such as
    // %1 in a title stays as it is. The title is escaped because an & or < would break the XML.
    zip.addFile(QStringLiteral("OEBPS/content.opf"),
                QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?><package xmlns=\"http://www.idpf.org/2007/opf\" "
                               "version=\"3.0\" unique-identifier=\"uid\"><metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
                               "<dc:identifier id=\"uid\">urn:uuid:5b0c6f2e-8f43-4b55-9d43-1f7b3c2f0a11</dc:identifier>"
                               "<dc:title>%3</dc:title><dc:creator>Mira Castellan</dc:creator>"
                               "<dc:language>en</dc:language></metadata><manifest>%1</manifest><spine>%2</spine></package>")
                    .arg(manifest, spine, title.toHtmlEscaped())
                    .toUtf8());
    return zip.write(path);
}

bool writeSampleCBZ(const QString& path, int pages)
{
    // Page numbers have no leading zeros, so from ten pages on plain text order would put page 10
    // before page 2.
    ZipFixtureWriter zip;
    for (int p = 1; p <= pages; ++p)
        zip.addFile(QStringLiteral("Issue 1/page %1.png").arg(p), pagePNG(p), false);
    return zip.write(path);
}

Contents write(const QString& folder, const Options& options)
{
    Contents contents;
    const FeedSubscription quiet = feed(QStringLiteral("The Quiet Web"), QStringLiteral("quietweb.example"), QStringLiteral("Essays"));
    const FeedSubscription ink = feed(QStringLiteral("Ink & Margin"), QStringLiteral("inkmargin.example"), QStringLiteral("Essays"));
    FeedSubscription night = feed(QStringLiteral("Night Shift Notes"), QStringLiteral("nightshift.example"), QStringLiteral("General"));
    // Gives the library one feed whose last update failed, beside two that have no error.
    night.lastError = QStringLiteral("The server answered 503 Service Unavailable");
    contents.feeds = { quiet, ink, night };

    ReadingItem lead = article(quiet, QStringLiteral("Why Feeds Still Matter in 2026"), 2, 4);
    // Replaces the four plain paragraphs from article() with one article that shows many kinds of
    // block. The excerpt, word count and minutes set there stay as they were.
    lead.blocks = {
        block(&ReadingContentBlock::paragraph, kParagraphs[0]),
        ReadingContentBlock::heading(QUuid::createUuid(), 2, QStringLiteral("A list that ends")),
        block(&ReadingContentBlock::paragraph, kParagraphs[1]),
        block(&ReadingContentBlock::quote, QStringLiteral("When the list is read, the reading is done.")),
        block(&ReadingContentBlock::listItem, QStringLiteral("No account to create")),
        block(&ReadingContentBlock::listItem, QStringLiteral("No algorithm deciding the order")),
        block(&ReadingContentBlock::codeBlock, QStringLiteral("tavrel subscribe https://quietweb.example/feed.xml")),
        ReadingContentBlock::image(QUuid::createUuid(), QStringLiteral("data:image/png;base64,") + QString::fromLatin1(pagePNG(3).toBase64()),
                                   QStringLiteral("A reading corner, drawn")),
        block(&ReadingContentBlock::paragraph, kParagraphs[2]),
    };
    lead.isStarred = true;
    contents.feedArticleID = lead.id;
    // The lead has to stay the first item: the highlights below are attached to items.first().
    contents.items << lead;

    ReadingItem second = article(ink, QStringLiteral("Marginalia: A Short History of Notes in Books"), 5, 5);
    second.isRead = true;
    contents.items << second;
    contents.items << article(ink, QStringLiteral("On Typefaces for Long Reading"), 9, 3);
    contents.items << article(night, QStringLiteral("Shipping at Midnight"), 30, 2);
    for (int i = 0; i < options.extraFeedItems; ++i) {
        // Goes round the three feeds. As every third extra is marked read, starting with the
        // first, the read ones all belong to the first feed: of six extras, 0 and 3.
        const FeedSubscription& source = contents.feeds[i % contents.feeds.size()];
        // Each extra is an hour older than the one before, starting at 40 hours, after the 30 of
        // the oldest fixed feed article.
        ReadingItem extra = article(source, QStringLiteral("Dispatch %1 from %2").arg(i + 1).arg(source.title), 40 + i, 3);
        extra.isRead = i % 3 == 0;
        contents.items << extra;
    }

    // Filled in by hand because article() makes feed items: this one has no feed, and was saved (3
    // hours ago) long after it was published (50 hours ago).
    ReadingItem web;
    web.id = QUuid::createUuid();
    web.kind = ReadingSourceKind::webArticle;
    web.sourceName = QStringLiteral("longreads.example");
    web.title = QStringLiteral("The Lost Art of the Offline Copy");
    web.author = QStringLiteral("Jon Arbel");
    web.url = QStringLiteral("https://longreads.example/offline-copy");
    web.publishedAt = hoursAgo(50);
    web.savedAt = hoursAgo(3);
    for (const QString& text : kParagraphs)
        web.blocks << block(&ReadingContentBlock::paragraph, text);
    web.excerpt = kParagraphs[4].left(140);
    web.wordCount = 180;
    web.estimatedMinutes = 1;
    // Leaves this article partly read, a state none of the feed articles above is given.
    web.readingProgress = 0.35;
    contents.webArticleID = web.id;
    contents.items << web;

    if (options.withBooks) {
        const EBookEngine engine(folder + QStringLiteral("/Books"));
        const QString epub = folder + QStringLiteral("/almanac.epub");
        const QString cbz = folder + QStringLiteral("/harbour.cbz");
        writeOrComplain(writeSampleEPUB(epub), epub);
        writeOrComplain(writeSampleCBZ(cbz), cbz);
        // A failed import is reported and leaves the book out of the items, with its id in
        // Contents not set; the rest of the library is still written.
        if (auto book = engine.importBook(epub)) {
            contents.bookID = book->id;
            contents.items << *book;
        } else {
            std::fprintf(stderr, "sample library: EPUB import failed\n");
        }
        if (auto comic = engine.importBook(cbz)) {
            contents.comicID = comic->id;
            contents.items << *comic;
        } else {
            std::fprintf(stderr, "sample library: CBZ import failed\n");
        }
        // These were only the sources for the import, and they go whether it succeeded or not.
        QFile::remove(epub);
        QFile::remove(cbz);
    }

    // Saved only now because the imported books belong to the item list too.
    ReadLibraryStore store(folder);
    writeOrComplain(store.saveFeeds(contents.feeds), QStringLiteral("feeds"));
    writeOrComplain(store.saveItems(contents.items), QStringLiteral("items"));
    // The books are stored: they are the library's now, no import in progress.
    for (const ReadingItem& item : std::as_const(contents.items))
        if (item.bookDirectoryPath)
            EBookImportFolder::releaseMark(*item.bookDirectoryPath);
    // The empty library in StudioSampleSession sets the same two values; keep them alike.
    ReadAppSettings settings;
    settings.refreshIntervalMinutes = 0;
    settings.starterFeedsEnabled = false;
    writeOrComplain(store.saveSettings(settings), QStringLiteral("settings"));
    store.markBootstrapped();

    if (options.withHighlights) {
        ReadingAnnotationStore annotations(folder);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // A reference into the list: adding to contents.items while it is in use could move the
        // items and leave it dangling.
        const ReadingItem& source = contents.items.first();
        // Both quotes occur word for word in the lead article: the first inside its second
        // paragraph and as its quote block, the second as a whole paragraph.
        const QList<std::pair<QString, HighlightColor>> quotes = {
            { QStringLiteral("When the list is read, the reading is done."), HighlightColor::amber },
            { kParagraphs[2], HighlightColor::emerald },
        };
        for (const auto& [quote, color] : quotes) {
            const ReadingAnnotation annotation(QUuid::createUuid(), source.id, source.title, source.url, source.author,
                                               source.kind, std::nullopt, quote,
                                               color == HighlightColor::amber ? QStringLiteral("Use in the talk.") : QString(),
                                               color, now, now);
            // add() returns a list of annotations, not just the new one, so the result of the last
            // successful call is what is kept.
            if (auto stored = annotations.add(annotation))
                contents.annotations = *stored;
        }
        if (options.extraHighlights > 0) {
            // Written in one go: adding them one by one reads and writes the growing file
            // again each time.
            QList<ReadingAnnotation> all = annotations.loadAll();
            // Each goes to the front, so the highest number ends up first: three extras give 3, 2,
            // 1 and then the ones loaded before.
            for (int i = 1; i <= options.extraHighlights; ++i)
                all.prepend(ReadingAnnotation(QUuid::createUuid(), source.id, source.title, source.url, source.author,
                                              source.kind, std::nullopt, QStringLiteral("Highlighted line %1.").arg(i),
                                              QString(), HighlightColor::cyan, now, now));
            QSaveFile file(annotations.filePath());
            const std::optional<QByteArray> bytes = ReadingAnnotationStore::encode(all);
            // The steps stop at the first that fails. QSaveFile replaces the old file only in
            // commit(), so a failed encoding or a short write leaves the highlights already stored
            // in place.
            writeOrComplain(bytes && file.open(QIODevice::WriteOnly) && file.write(*bytes) == bytes->size() && file.commit(),
                            QStringLiteral("highlights"));
            contents.annotations = all;
        }
    }
    return contents;
}

} // namespace StudioSampleLibrary

StudioSampleSession::StudioSampleSession(bool withContents, PlimLanguage language, const StudioSampleLibrary::Options& options)
{
    // The folder has to be complete before the view model is started further down, as that is what
    // it loads.
    if (withContents) {
        m_contents = StudioSampleLibrary::write(m_dir.path(), options);
    } else {
        ReadLibraryStore store(m_dir.path());
        ReadAppSettings settings;
        settings.refreshIntervalMinutes = 0;
        settings.starterFeedsEnabled = false;
        store.saveSettings(settings);
        // Empty lists are saved, not left out, so that the folder holds a library with nothing in
        // it.
        store.saveFeeds({});
        store.saveItems({});
        store.markBootstrapped();
    }
    StudioServices services = m_fakes.services();
    if (options.speech) {
        services.speech = options.speech();
        // The caller's speech service has taken the place of the fake one, so the pointer to the
        // fake is cleared; a test that passes its own must not use it.
        m_fakes.speech = nullptr;
    }
    m_viewModel = std::make_unique<ReadStudioViewModel>(std::make_unique<ReadLibraryStore>(m_dir.path()),
                                                        std::make_unique<ReadingAnnotationStore>(m_dir.path()),
                                                        std::move(services));
    m_viewModel->start();
    // A load that does not finish in time is only reported, and the session goes on; a test that
    // depends on the contents fails at its own checks.
    if (!waitFor([this] { return m_viewModel->isLoaded(); }))
        std::fprintf(stderr, "sample library: the view model did not load\n");
    m_viewModel->setLanguage(language);
}

StudioSampleSession::~StudioSampleSession()
{
    if (m_viewModel) {
        // Lets outstanding writes reach the disk while the view model is still there to make them.
        // The result is not looked at: the view model goes even when the time runs out.
        settle();
        m_viewModel.reset();
    }
}

bool StudioSampleSession::waitFor(const std::function<bool()>& condition, int ms)
{
    QDeadlineTimer deadline(ms);
    // The condition is looked at first, so one that already holds returns without processing
    // events.
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

bool StudioSampleSession::settle()
{
    bool done = false;
    m_viewModel->flushPendingWrites([&] { done = true; });
    // Both are asked: the callback tells that this flush has ended, hasPendingWrites() that
    // nothing is waiting at that moment.
    return waitFor([&] { return done && !m_viewModel->hasPendingWrites(); });
}

bool StudioSampleSession::addItems(const QList<ReadingItem>& extra)
{
    // Writes through a store of its own, behind the view model's back, and then has the view model
    // read the library again. The list saved is what the view model holds now, followed by the
    // extra items.
    ReadLibraryStore disk(folder());
    QList<ReadingItem> items = m_viewModel->items();
    items << extra;
    if (!disk.saveItems(items))
        return false;
    m_viewModel->reloadLibraryFromDisk();
    // Only the number of items is compared: with five shown and two added it waits for seven. With
    // nothing to add the count matches at the first look.
    return waitFor([&] { return m_viewModel->items().size() == items.size(); });
}
