// Saving web pages, importing books and OPML files into the studio view model, and
// exporting the subscriptions as OPML.

#include "ReadStudioViewModel.h"
#include "ReadStudioViewModelInternal.h"
#include "ReadStudioViewModelThreads.h"

#include "EBookImportFolder.h"
#include "OPMLCodec.h"
#include "PlimFileIO.h"
#include "PlimTextUtils.h"
#include "PlimText.h"

#include <QFileInfo>
#include <QPointer>
#include <QSaveFile>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace {

bool isWebAddress(const QUrl& url)
{
    return url.isValid() && (url.scheme() == QStringLiteral("http") || url.scheme() == QStringLiteral("https"))
        && !url.host().isEmpty();
}

} // namespace

// ----- Saving pages and importing books ---------------------------------------------------

void ReadStudioViewModel::saveWebURL(const QString& urlString, bool selectAfterSave, std::function<void(bool)> done)
{
    // The callback is optional, so the paths below go through this wrapper and needn't test it
    // themselves. Each path that ends the save must call it once, or the caller never learns the
    // result.
    auto finish = [done](bool result) {
        if (done)
            done(result);
    };
    // An overlong address is turned away before validation, so it doesn't also get the toast for
    // an invalid one.
    if (refuseOverlongAddress(urlString, StudioConfirmationRequest::Kind::saveURL)) {
        finish(false);
        return;
    }
    const auto url = ReadURLCommand::validatedWebURL(urlString);
    if (!url || !m_services.articles) {
        showToast(t(QStringLiteral("Enter a valid http(s) URL to save offline."),
                    QStringLiteral("Çevrimdışı kaydetmek için geçerli bir http(s) adresi girin.")),
                  true);
        finish(false);
        return;
    }
    // This raises the count of running saves. Both branches of the fetch callback must lower it
    // again, or the busy state would stay on.
    adjustBusy(m_archiveRuns, 1, &ReadStudioViewModel::isArchivingURLChanged);
    const QUrl target = url->url;
    // Entries are keyed by run number and not by address, so two saves of the same page at once
    // each remove only their own.
    const quint64 run = ++m_lastArchiveRun;
    m_archivesUnderWay.insert(run, url->text);
    m_services.articles->fetchAndArchive(target, 220, this,
                                         [this, run, target, selectAfterSave, finish](const StudioArticlePort::Result& result) {
        m_archivesUnderWay.remove(run);
        if (!result) {
            // The address and the error text come from outside, so both pass through harmlessText
            // before they reach the log.
            m_logger->warn(QStringLiteral("Web archive failed for %1: %2")
                               .arg(PlimTextUtils::harmlessText(target.toString()),
                                    PlimTextUtils::harmlessText(result.error(), PlimTextUtils::shownMessageLimit)),
                           QStringLiteral("archive"));
            showToast(result.error(), true);
            adjustBusy(m_archiveRuns, -1, &ReadStudioViewModel::isArchivingURLChanged);
            finish(false);
            return;
        }
        const ReadingItem fresh = *result;
        // Pages are matched by address with letter case ignored. A page without an address has an
        // empty key, which both searches below treat as matching nothing, so it is added as new.
        const QString key = fresh.url.value_or(QString()).toLower();
        // Put it in memory first to learn which identity the page keeps.
        QUuid keptID = fresh.id;
        for (const ReadingItem& item : std::as_const(m_items))
            if (item.kind == ReadingSourceKind::webArticle && item.url && !key.isEmpty() && item.url->toLower() == key) {
                // The first match wins here and in the edit below. The two searches must keep the
                // same rule, or keptID would name a different item from the one replaced.
                keptID = item.id;
                break;
            }
        // The edit searches the list it is handed instead of using a position found in m_items, so
        // it doesn't rely on the two lists lining up.
        edit([fresh, key](QList<FeedSubscription>&, QList<ReadingItem>& items) {
            for (ReadingItem& item : items) {
                if (item.kind != ReadingSourceKind::webArticle || !item.url || key.isEmpty() || item.url->toLower() != key)
                    continue;
                // The new content under the old identity: highlights stay attached, and the
                // star, tags and saved date are kept.
                ReadingItem replaced = fresh;
                // Only these four fields survive from the old item; the rest comes from the fresh
                // page.
                replaced.id = item.id;
                replaced.isStarred = item.isStarred;
                replaced.tags = item.tags;
                replaced.savedAt = item.savedAt;
                item = replaced;
                return 0;
            }
            // The identity check keeps the same item from being listed twice.
            if (!findItem(items, fresh.id))
                items.prepend(fresh);
            return 1;
        });
        publishIdleLiveTile();
        if (selectAfterSave) {
            // The list is switched first, so that selectItem finds the page in the list now
            // showing and can record its row there. It is given keptID because, after a
            // replacement, fresh.id is not in the library.
            setSidebarSelection(ReadSidebarSelection::smart(SmartViewKind::readLater));
            selectItem(keptID);
        }
        m_logger->info(QStringLiteral("Archived web article offline: '%1' (%2 words)")
                           .arg(PlimTextUtils::harmlessText(fresh.title), QString::number(fresh.wordCount)),
                       QStringLiteral("archive"));
        showToast(t(QStringLiteral("Saved offline: %1").arg(fresh.title), QStringLiteral("Çevrimdışı kaydedildi: %1").arg(fresh.title)),
                  false);
        adjustBusy(m_archiveRuns, -1, &ReadStudioViewModel::isArchivingURLChanged);
        // The callback runs last, when the library, the selection and the busy count already show
        // the finished save.
        finish(true);
    });
}

void ReadStudioViewModel::saveURLFromClipboard()
{
    // No clipboard service and no text on the clipboard both end as an empty optional, and so in
    // the same toast as a bad address.
    const std::optional<QString> text = m_services.clipboard ? m_services.clipboard->text() : std::nullopt;
    const auto url = text ? ReadURLCommand::validatedWebURL(*text) : std::nullopt;
    if (!url) {
        showToast(t(QStringLiteral("Clipboard does not contain a valid http(s) URL."),
                    QStringLiteral("Panoda geçerli bir http(s) bağlantısı bulunamadı.")),
                  true);
        return;
    }
    // The save finishes later, so the callback holds a guarded pointer and checks it before
    // touching the view model. The studio is asked to open only after a successful save.
    QPointer<ReadStudioViewModel> self(this);
    saveWebURL(url->text, true, [self](bool saved) {
        if (self && saved && self->onOpenStudioRequested)
            self->onOpenStudioRequested();
    });
}

std::optional<QString> ReadStudioViewModel::clipboardText() const
{
    return m_services.clipboard ? m_services.clipboard->text() : std::nullopt;
}

void ReadStudioViewModel::selectItem(const QUuid& id)
{
    // Opened from the stream, the item keeps its row there until the selection moves on,
    // although opening it may mark it read (and so out of an unread stream).
    const bool listed = std::ranges::any_of(filteredItems(), [&](const ReadingItem& item) { return item.id == id; });
    // The check for a listed row has to come before this, since a changed selection or read mark
    // can alter what filteredItems returns.
    setSelectedItemID(id);
    // The sidebar selection, filter and search are stored with the id, so the kept row can be tied
    // to the exact stream it was opened from.
    if (listed)
        m_streamKeep = StreamKeep { id, m_sidebarSelection, m_streamFilter, m_searchQuery };
    // The answer on show belongs to the earlier selection. Its request is cancelled before the
    // text and error are cleared.
    cancelAIRequest();
    setAIResponseText(QString());
    setAIErrorMessage(std::nullopt);
    // For an unknown id the selection and the AI fields have already changed by now; only the
    // library edit and the tile update are skipped.
    if (!indexOfItem(id))
        return;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The time and the setting are read here and captured by value, so the edit doesn't need the
    // view model.
    const bool markRead = m_settings.markReadOnOpen;
    // The edit is given the id of the one item it touches. It looks the item up again and changes
    // nothing if it is not in the list.
    edit(LibraryEdit([id, now, markRead](QList<FeedSubscription>&, QList<ReadingItem>& items) {
        ReadingItem* item = findItem(items, id);
        if (!item)
            return 0;
        item->lastOpenedAt = now;
        // Only feed and web items are marked read by opening. Other kinds, books among them, just
        // get the new opening time.
        if (markRead && !item->isRead
            && (item->kind == ReadingSourceKind::rssFeed || item->kind == ReadingSourceKind::webArticle))
            item->isRead = true;
        return 1;
    }, { id }));
    publishIdleLiveTile();
}

void ReadStudioViewModel::presentBookImportPanel()
{
    if (!m_services.fileDialogs)
        return;
    const QStringList files = m_services.fileDialogs->chooseFilesToOpen(
        { t(QStringLiteral("Import to Tavrel"), QStringLiteral("Tavrel'e Aktar")),
          { QStringLiteral("EPUB / CBZ (*.epub *.cbz)") }, true });
    // All the chosen files go into a single import run, with one shared progress and one outcome.
    if (!files.isEmpty())
        importBookFiles(files);
}

void ReadStudioViewModel::importBookFiles(const QStringList& requestedPaths, std::function<void()> done)
{
    // A file whose name was not valid UTF-8 reached the window as a name no file answers to
    // (see EBookEngine::hasUnreadableName): said at once, and not imported.
    QStringList filePaths;
    // Each refused file is logged, but only the first message is kept for the toast. With three
    // files of which one has an unreadable name, that one is reported and the other two are still
    // imported.
    QString unreadable;
    for (const QString& path : requestedPaths) {
        if (!EBookEngine::hasUnreadableName(path)) {
            filePaths << path;
            continue;
        }
        m_logger->warn(QStringLiteral("Book import refused, its name is not valid text: ") + PlimTextUtils::harmlessText(path),
                       QStringLiteral("ebook"));
        if (unreadable.isEmpty())
            unreadable = EBookEngineError::unreadableFileName(path).errorDescription();
    }
    if (!unreadable.isEmpty())
        showToast(unreadable, true);
    // Nothing left to import still counts as finished, so the callback runs here too.
    if (filePaths.isEmpty() || !m_services.books) {
        if (done)
            done();
        return;
    }
    // The control is shared by this view model and the import callback. Its address also serves as
    // the key in m_bookImportFiles, which holds only while the control is alive, so the callback
    // removes that entry.
    auto control = std::make_shared<EBookImportControl>();
    // Only the first of several overlapping imports starts the clock. A later one joins the
    // running time and doesn't hide progress that already shows.
    if (m_bookImports.isEmpty()) {
        m_bookImportClock.start();
        m_bookImportTimer.start();
    }
    m_bookImports.append(control);
    m_bookImportFiles.insert(control.get(), filePaths);
    adjustBusy(m_importRuns, 1, &ReadStudioViewModel::isImportingBookChanged);
    m_services.books->importBooks(filePaths, control, this, [this, done, control](const QList<ReadingItem>& imported, const QStringList& failures) {
        // The run leaves the list before the progress is worked out again, so it no longer counts
        // in the average, and the timer stops if it was the last.
        m_bookImports.removeOne(control);
        m_bookImportFiles.remove(control.get());
        updateBookImportProgress();
        adjustBusy(m_importRuns, -1, &ReadStudioViewModel::isImportingBookChanged);
        if (control->isCancelled()) {
            // Cancelled after a file was done: its book does not join the library either.
            QStringList folders;
            for (const ReadingItem& item : imported)
                if (item.bookDirectoryPath)
                    folders << *item.bookDirectoryPath;
            // Deleting folders can be slow, so it runs on the I/O pool. The task captures only the
            // paths and doesn't touch the view model.
            if (!folders.isEmpty())
                m_ioPool.start([folders] {
                    for (const QString& folder : folders)
                        EBookImportFolder::discardPublished(folder);
                });
            m_logger->info(QStringLiteral("Book import cancelled"), QStringLiteral("ebook"));
            showToast(t(QStringLiteral("Import cancelled"), QStringLiteral("İçe aktarma iptal edildi")), false);
            if (done)
                done();
            return;
        }
        if (!imported.isEmpty()) {
            // The books must be in the library before selectItem is called, because its edit finds
            // the item by id.
            addBooks(imported, false);
            setSidebarSelection(ReadSidebarSelection::smart(SmartViewKind::ebooksAndComics));
            selectItem(imported.first().id);
            publishIdleLiveTile();
            m_logger->info(QStringLiteral("Imported ")
                               + plimEnglishCount(imported.size(), QStringLiteral("%1 book"), QStringLiteral("%1 books")),
                           QStringLiteral("ebook"));
            showToast(plimCountedText(QStringLiteral("Imported ")
                                          + plimEnglishCount(imported.size(), QStringLiteral("%1 book"), QStringLiteral("%1 books"))
                                          + QStringLiteral(" to library"),
                                      QStringLiteral("Imported %1 book(s) to library").arg(imported.size()),
                                      QStringLiteral("%1 kitap kütüphaneye aktarıldı").arg(imported.size()), {}, m_language),
                      false);
        }
        // One run can bring in some books and fail on others, so this is no alternative to the
        // branch above. Only the first failure is logged and shown.
        if (!failures.isEmpty()) {
            m_logger->warn(QStringLiteral("Book import error: ")
                               + PlimTextUtils::harmlessText(failures.first(), PlimTextUtils::shownMessageLimit),
                           QStringLiteral("ebook"));
            showToast(failures.first(), true);
        }
        if (done)
            done();
    });
}

void ReadStudioViewModel::addBooks(const QList<ReadingItem>& books, bool listedAgain)
{
    LibraryEdit adding([books](QList<FeedSubscription>&, QList<ReadingItem>& items) {
        // Going backwards while prepending keeps the given order: adding A, B, C to a list holding
        // X puts in C, then B, then A, which gives A, B, C, X. A book whose id is already listed
        // is left alone.
        for (qsizetype i = books.size() - 1; i >= 0; --i)
            if (!findItem(items, books[i].id))
                items.prepend(books[i]);
        return 0;
    });
    adding.namedApart = true;
    edit(adding);
    // Books with a folder of their own are also noted in m_pendingBooks, together with the
    // caller's listedAgain flag.
    for (const ReadingItem& book : books)
        if (book.bookDirectoryPath)
            m_pendingBooks.append({ book.id, *book.bookDirectoryPath, listedAgain, book.title });
}

// This only sets the flag on each running import. The runs stay in m_bookImports until their
// callbacks arrive, and the folders of books already done are discarded there.
void ReadStudioViewModel::cancelBookImport()
{
    for (const auto& run : std::as_const(m_bookImports))
        run->cancel();
}

void ReadStudioViewModel::updateBookImportProgress()
{
    double progress = 0.0;
    for (const auto& run : std::as_const(m_bookImports))
        progress += run->progress();
    // The progress is the plain average over the runs, whatever their number of files: two runs at
    // 0.5 and 0.25 show 0.375. Without runs it is zero, which also avoids a division by zero.
    progress = m_bookImports.isEmpty() ? 0.0 : progress / double(m_bookImports.size());
    // Progress shows only once 500 ms have passed since the first run began, so a quick import
    // doesn't flash it up.
    const bool shows = !m_bookImports.isEmpty() && m_bookImportClock.elapsed() >= 500;
    if (m_bookImports.isEmpty())
        m_bookImportTimer.stop();
    // The signal goes out only when a value has changed, since the method may be called many times
    // with the same result.
    if (progress != m_bookImportProgress || shows != m_showsBookImportProgress) {
        m_bookImportProgress = progress;
        m_showsBookImportProgress = shows;
        emit bookImportProgressChanged();
    }
}

void ReadStudioViewModel::openItemInBrowser(const QUuid& id)
{
    // An unknown item, an item without an address and a missing opener all end quietly here.
    const auto index = indexOfItem(id);
    if (!index || !m_items.at(*index).url || !m_services.urlOpener)
        return;
    const QUrl url(*m_items.at(*index).url);
    // The address is part of stored content and may have any scheme, so only http and https reach
    // the system's opener. The log names just the scheme, not the whole link.
    if (!isWebAddress(url)) {
        m_logger->warn(QStringLiteral("Refused to open a link that is not http(s): ") + url.scheme(),
                       QStringLiteral("links"));
        return;
    }
    m_services.urlOpener->open(url);
}

bool ReadStudioViewModel::isOpenableWebAddress(const QString& address)
{
    return isWebAddress(QUrl(address));
}

bool ReadStudioViewModel::isLoadableImageAddress(const QString& address)
{
    const QUrl url(address.trimmed());
    // A data address has no host and would fail the web test, so it is judged by its media type:
    // "data:image/png;base64,..." passes and "data:text/html,..." does not. The prefix test
    // ignores letter case, as the type may be written either way.
    if (url.scheme() == QStringLiteral("data"))
        return address.trimmed().startsWith(QStringLiteral("data:image/"), Qt::CaseInsensitive);
    return isWebAddress(url);
}

// ----- OPML --------------------------------------------------------------------------------

void ReadStudioViewModel::importOPMLPanel()
{
    if (!m_services.fileDialogs)
        return;
    const QStringList files = m_services.fileDialogs->chooseFilesToOpen(
        { t(QStringLiteral("Import OPML"), QStringLiteral("OPML İçe Aktar")),
          { QStringLiteral("OPML (*.opml *.xml)") }, false });
    // Only one file is imported at a time, unlike with books.
    if (!files.isEmpty())
        importOPML(files.first());
}

void ReadStudioViewModel::importOPML(const QString& filePath, std::function<void()> done)
{
    // Read, parsed and checked on a worker: the subscriptions the file names with a web
    // address Tavrel takes, how many rows were skipped for naming none, and the addresses
    // (harmless and cut, for the log) of the rows skipped for naming one too long.
    struct Parsed {
        // Holds either the accepted subscriptions or the message to show when the file as a whole
        // could not be used. Skipped rows are not an error and are counted in the other two
        // fields.
        std::expected<QList<FeedSubscription>, QString> rows;
        int notWeb = 0;
        QStringList overlong {};
    };
    // The language is copied before the work starts, so the worker builds its messages without
    // reading a member that belongs to this thread.
    const PlimLanguage language = m_language;
    // The number ties the entry in m_opmlImportsUnderWay to this import alone, so importing the
    // same file twice at once keeps two entries.
    const quint64 run = ++m_lastFeedRun;
    m_opmlImportsUnderWay.insert(run, QFileInfo(filePath).fileName());
    auto read = QtConcurrent::run(&studioWorkPool(), [filePath, language]() -> Parsed {
        // Opened without waiting and read only when it is a regular file: a pipe named
        // .opml would otherwise hold this thread (and the program's exit) forever.
        const auto read = PlimFileIO::readRegularFile(filePath, PlimFileIO::OpenOptions { maxOPMLBytes, true });
        if (!read) {
            // The two cases with wording of their own return at once; a system error leaves the
            // switch and passes on its own message.
            switch (read.error().kind) {
            case PlimFileIO::FileError::Kind::notRegular:
                return { std::unexpected(plimText(QStringLiteral("The OPML file is not a regular file."),
                                                  QStringLiteral("OPML dosyası normal bir dosya değil."), {}, language)) };
            case PlimFileIO::FileError::Kind::tooLarge:
                return { std::unexpected(plimText(QStringLiteral("The OPML file is larger than 10 MB."),
                                                  QStringLiteral("OPML dosyası 10 MB'tan büyük."), {}, language)) };
            case PlimFileIO::FileError::Kind::system:
                break;
            }
            return { std::unexpected(read.error().message) };
        }
        const QByteArray& data = *read;
        auto parsed = OPMLCodec::parse(data);
        if (!parsed)
            return { std::unexpected(parsed.error().errorDescription()) };
        // The result starts with an empty list as its value, so a file without usable rows is a
        // success with nothing to add.
        Parsed result { QList<FeedSubscription>() };
        for (const OPMLSubscription& row : std::as_const(*parsed)) {
            const auto url = ReadURLCommand::validatedWebURL(row.feedURL);
            // The scheme has to be written out in the row itself. An entry such as
            // "example.com/feed" is skipped even if the validator would accept it.
            if (!url || !row.feedURL.trimmed().contains(QStringLiteral("://"))
                || !(row.feedURL.trimmed().startsWith(QStringLiteral("http://"), Qt::CaseInsensitive)
                     || row.feedURL.trimmed().startsWith(QStringLiteral("https://"), Qt::CaseInsensitive))) {
                ++result.notWeb;
                continue;
            }
            // This comes after the web test, so a skipped row lands in just one of the two counts
            // and their sum is the number of rows skipped.
            if (ReadURLCommand::isOverlongAddress(row.feedURL)) {
                result.overlong.append(PlimTextUtils::harmlessText(row.feedURL));
                continue;
            }
            result.rows->append(row.toFeedSubscription());
        }
        return result;
    });
    PlimDelivery::then(std::move(read), this, [this, run, filePath, done](const Parsed& parsed) {
        // A file that could not be read or parsed ends here: the entry is removed, the message
        // shown and the callback run, with the library untouched.
        if (!parsed.rows) {
            m_opmlImportsUnderWay.remove(run);
            showToast(parsed.rows.error(), true);
            if (done)
                done();
            return;
        }
        // The subscriptions not known yet (by address, letter case ignored) join the library;
        // the count is of those added. With many feeds this is worked out on a worker.
        const QList<FeedSubscription> rows = *parsed.rows;
        const LibraryEdit feedEdit = [rows](QList<FeedSubscription>& feeds, QList<ReadingItem>&) {
            noteLibraryWalk(feeds.size() + rows.size());
            // The known addresses are gathered in a set first, so each row needs one lookup and
            // not a walk through all the feeds.
            QSet<QString> stored;
            stored.reserve(feeds.size());
            for (const FeedSubscription& feed : std::as_const(feeds))
                stored.insert(feed.feedURL.toLower());
            int added = 0;
            for (const FeedSubscription& feed : rows) {
                if (!stored.contains(feed.feedURL.toLower())) {
                    feeds.append(feed);
                    ++added;
                }
            }
            return added;
        };
        // These are copied out because the merge callback runs after the parsed result may be
        // gone.
        const int notWeb = parsed.notWeb;
        const QStringList overlong = parsed.overlong;
        mergeFetched(feedEdit, {}, [this, run, filePath, notWeb, overlong, done](int n) {
            m_opmlImportsUnderWay.remove(run);
            const QString fileName = PlimTextUtils::harmlessText(QFileInfo(filePath).fileName());
            for (const QString& address : overlong)
                m_logger->info(QStringLiteral("OPML '%1': skipped the feed %2: its address is longer than %3 characters")
                                   .arg(fileName, address, QString::number(ReadURLCommand::longestAddress)),
                               QStringLiteral("opml"));
            // With two rows that are not web addresses and one that is too long, three are
            // reported as skipped.
            const qsizetype skipped = notWeb + overlong.size();
            m_logger->info(QStringLiteral("Imported OPML '%1': %2 new feeds, %3 skipped")
                               .arg(fileName, QString::number(n), QString::number(skipped)),
                           QStringLiteral("opml"));
            QString message = plimCountedText(QStringLiteral("Imported ")
                                                  + plimEnglishCount(n, QStringLiteral("%1 feed"), QStringLiteral("%1 feeds"))
                                                  + QStringLiteral(" from OPML"),
                                              QStringLiteral("Imported %1 feed(s) from OPML").arg(n),
                                              QStringLiteral("OPML'den %1 besleme içe aktarıldı").arg(n), {}, m_language);
            if (skipped > 0) {
                // One reason alone follows the count; two are each counted.
                const QString notWebReason = t(QStringLiteral("not a web address"), QStringLiteral("web adresi değil"));
                const QString overlongReason = ReadURLCommand::overlongAddressReason(m_language);
                QString reasons;
                // In that same case the message ends in "(3 skipped: 2 not a web address, 1 ...)",
                // with the reason for length last.
                if (overlong.isEmpty())
                    reasons = notWebReason;
                else if (notWeb == 0)
                    reasons = overlongReason;
                else
                    reasons = QStringLiteral("%1 %2, %3 %4").arg(QString::number(notWeb), notWebReason,
                                                                 QString::number(overlong.size()), overlongReason);
                // Both values go into one arg call, so a percent sign in the reasons is not taken
                // for a placeholder.
                message += t(QStringLiteral(" (%1 skipped: %2)"), QStringLiteral(" (%1 atlandı: %2)"))
                               .arg(QString::number(skipped), reasons);
            }
            // The skipped rows stay in sight beside the sync's outcome that follows at once.
            showToast(message, false, skipped > 0 ? ToastKeeping::forItsWholeTime : ToastKeeping::replaceable);
            // The callback runs on one path only: new feeds hand it to the refresh, and without
            // new feeds it is called directly.
            if (n > 0)
                refreshAllFeeds(false, done);
            else if (done)
                done();
        }, rows.size());
    });
}

void ReadStudioViewModel::exportOPMLPanel()
{
    if (!m_services.fileDialogs)
        return;
    const QString path = m_services.fileDialogs->chooseFileToSave(
        { QString::fromLatin1(OPMLCodec::exportFileName), { QStringLiteral("OPML (*.opml)") } });
    if (path.isEmpty())
        return;
    // The export takes m_feeds as it stands once the file has been chosen, so changes made while
    // the dialog was open are included.
    const QString text = OPMLCodec::exportSubscriptions(m_feeds, QString::fromLatin1(OPMLCodec::exportDocumentTitle),
                                                        QDateTime::currentDateTimeUtc());
    QString error;
    if (writeTextFile(path, text, &error))
        showToast(t(QStringLiteral("Exported OPML subscriptions"), QStringLiteral("OPML abonelikleri dışa aktarıldı")),
                  false);
    else
        showToast(error, true);
}

// The error pointer must not be null, as it is written without a test on failure. It is left alone
// on success.
bool ReadStudioViewModel::writeTextFile(const QString& path, const QString& text, QString* error)
{
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and puts it in place on commit, so a failed write
    // leaves an existing file as it was. The steps run in order and stop at the first failure,
    // whose text is then reported.
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}
