// The loading of the studio view model: the start (the settings, the listing of the items,
// the whole library, the clean-up of unfinished book imports), the reload after another
// program wrote the library, and the lists published with a selection kept on an item
// that exists.

#include "ReadStudioViewModel.h"
#include "ReadStudioViewModelInternal.h"
#include "ReadStudioViewModelThreads.h"

#include "PlimTextUtils.h"
#include "StarterFeedsCatalog.h"

#include <QPointer>

#include <atomic>
#include <memory>

struct ReadStudioViewModel::LoadResult {
    QByteArray stamp;
    ReadAppSettings settings;
    QList<FeedSubscription> feeds;
    QList<ReadingItem> items;
    QList<ReadingAnnotation> annotations;
    ReadLibraryLoadStatus feedsStatus = ReadLibraryLoadStatus::missing;
    ReadLibraryLoadStatus itemsStatus = ReadLibraryLoadStatus::missing;
    QStringList problems; // "<file>: <reason>" of files that did not load
    QStringList setAside; // copies made of damaged files ("<file>.corrupt-<time>")
    // Quitting stopped the load part way: no list of the library, never applied.
    bool stopped = false;
};

namespace {

bool isDamaged(ReadLibraryLoadStatus status)
{
    return status == ReadLibraryLoadStatus::unreadable || status == ReadLibraryLoadStatus::undecodable;
}

} // namespace

void ReadStudioViewModel::start()
{
    ReadLibraryStore* store = m_libraryStore.get();
    ReadingAnnotationStore* annotationStore = m_annotationStore.get();
    const PlimLanguage language = m_language;
    // The I/O thread runs these in order, and each result is published as it arrives: the
    // window waits for the settings alone, the stream for the listing of the items (read
    // without their bodies, several times faster), the rest for the whole library.
    const std::shared_ptr<ReadAppSettings> storedSettings = m_storedSettings;
    runInPool(&m_ioPool, this, [store, storedSettings] { return *storedSettings = store->loadSettings(); },
                  [this](const ReadAppSettings& settings) { applyStartSettings(settings); });
    const std::shared_ptr<std::atomic<bool>> cancelled = m_startCancelled;
    // The item loads stop between two items once quitting: a large library would otherwise
    // hold the quit for seconds (the destructor waits for the I/O thread).
    const auto stopRequested = [cancelled] { return cancelled->load(std::memory_order_relaxed); };
    // Whether this start found the items file missing or unreadable (a first start too):
    // set before anything is written, so the clean-up below, reading the items on another
    // thread, knows that a list it reads may have been written since.
    const auto itemsUnknownAtStart = std::make_shared<std::atomic<bool>>(false);
    runInPool(&m_ioPool, this, [store, cancelled, stopRequested, itemsUnknownAtStart] {
        LoadResult result;
        if (cancelled->load())
            return result;
        result.feeds = store->loadFeeds(&result.feedsStatus);
        const bool firstRun = store->isFirstRun();
        if (!firstRun) {
            auto items = store->loadItemListingUnlessStopped(stopRequested, &result.itemsStatus);
            if (!items) {
                result.stopped = true;
                return result;
            }
            result.items = std::move(*items);
        }
        if (firstRun || result.itemsStatus == ReadLibraryLoadStatus::missing
            || result.itemsStatus == ReadLibraryLoadStatus::unreadable)
            itemsUnknownAtStart->store(true);
        return result;
    }, [this](const LoadResult& result) { applyListing(result); });
    runInPool(&m_ioPool, this, [store, annotationStore, language, cancelled, stopRequested, storedSettings] {
        LoadResult result;
        if (cancelled->load())
            return result;
        result.settings = *storedSettings = store->loadSettings();
        result.feeds = store->loadFeeds(&result.feedsStatus);
        auto items = store->loadItemsUnlessStopped(stopRequested, &result.itemsStatus);
        if (!items) {
            // Nothing of a load cut short is used: no file is set aside, nothing written.
            result.stopped = true;
            return result;
        }
        result.items = std::move(*items);
        result.annotations = annotationStore->loadAll();
        if (isDamaged(result.feedsStatus))
            result.problems << store->filePath(ReadLibraryStore::feedsFileName) + QStringLiteral(": ")
                                   + store->fileProblem(ReadLibraryStore::feedsFileName);
        if (isDamaged(result.itemsStatus))
            result.problems << store->filePath(ReadLibraryStore::itemsFileName) + QStringLiteral(": ")
                                   + store->fileProblem(ReadLibraryStore::itemsFileName);
        // A file that does not decode is set aside now (as "<name>.corrupt-<time>"), so
        // nothing written later can replace it; one that cannot be read stays untouched.
        if (result.feedsStatus == ReadLibraryLoadStatus::undecodable)
            store->modifyFeeds([](QList<FeedSubscription>&) { return true; });
        if (result.itemsStatus == ReadLibraryLoadStatus::undecodable)
            store->modifyItems([](QList<ReadingItem>&) { return true; });
        for (const char* name : { ReadLibraryStore::feedsFileName, ReadLibraryStore::itemsFileName }) {
            const QString copy = store->takeSetAsideCopy(name);
            if (!copy.isEmpty())
                result.setAside << copy;
        }
        if (store->isFirstRun()) {
            if (result.settings.starterFeedsEnabled && result.feeds.isEmpty()) {
                result.feeds = StarterFeedsCatalog::defaultStarterFeeds();
                store->modifyFeeds([&](QList<FeedSubscription>& stored) {
                    if (!stored.isEmpty())
                        return false;
                    stored = result.feeds;
                    return true;
                });
            }
            if (result.items.isEmpty()) {
                result.items = { StarterFeedsCatalog::welcomeGuideItem(language) };
                store->modifyItems([&](QList<ReadingItem>& stored) {
                    if (!stored.isEmpty())
                        return false;
                    stored = result.items;
                    return true;
                });
            }
            store->markBootstrapped();
        }
        result.stamp = libraryStamp(*store);
        return result;
    }, [this](const LoadResult& result) { applyLoad(result, true); });
    // A book whose importer ended before the book was whole (killed while unpacking, or
    // while a book refused by a write was being removed) is still marked as being imported:
    // its folder goes. A whole book (it holds its record) is never removed: when the list
    // has lost its item (the items file lost, and a list written since by this start or the
    // command-line tool), the item comes back from the record and is stored again. Unmarked
    // folders are the library's and stay, whatever the items file says. The clean-up runs
    // beside the I/O thread, so that however long it takes no load, write or import waits
    // for it; quitting stops it between two removals (a later start goes on). It reads
    // through a store of its own and needs nothing that quitting takes away.
    const QString directory = store->storageDirectory();
    ++m_backgroundWrites;
    runInPool(&studioWorkPool(), this, [directory, stopRequested, itemsUnknownAtStart] {
        std::pair<QStringList, QList<ReadingItem>> outcome;
        outcome.first = ReadLibraryStore(directory).removeAbandonedBookImports(
            stopRequested, [itemsUnknownAtStart] { return itemsUnknownAtStart->load(); }, &outcome.second);
        return outcome;
    }, [this](const std::pair<QStringList, QList<ReadingItem>>& outcome) {
        const auto& [removed, unlisted] = outcome;
        if (!removed.isEmpty()) {
            // Names another program could have given the folders: shown harmless.
            QStringList shown;
            for (const QString& name : removed)
                shown << PlimTextUtils::harmlessText(name);
            m_logger->info(QStringLiteral("Removed %1 book folders of imports that did not finish: %2")
                               .arg(QString::number(removed.size()), shown.join(QStringLiteral(", "))),
                           QStringLiteral("ebook"));
        }
        if (!unlisted.isEmpty() && !m_terminated) {
            QStringList names;
            for (const ReadingItem& book : unlisted)
                names << PlimTextUtils::uuidString(book.id);
            m_logger->info(QStringLiteral("Listed %1 books again whose items the library had lost: %2")
                               .arg(unlisted.size())
                               .arg(names.join(QStringLiteral(", "))),
                           QStringLiteral("ebook"));
            addBooks(unlisted, true);
        }
        settleBackgroundWrite();
    });
}

void ReadStudioViewModel::applyStartSettings(const ReadAppSettings& settings)
{
    assign(m_settings, settings, &ReadStudioViewModel::settingsChanged);
    if (m_services.speech) {
        m_services.speech->setRateMultiplierValue(m_settings.speechRate);
        m_services.speech->setSelectedVoiceIdentifier(m_settings.preferredVoiceIdentifier);
    }
    assign(m_hasSettings, true, &ReadStudioViewModel::hasSettingsChanged);
}

void ReadStudioViewModel::applyListing(const LoadResult& result)
{
    if (m_isLoaded || m_terminated || result.stopped)
        return;
    // Only for showing: the edits made so far are applied over the listing too, and again
    // over the whole library when it arrives. Nothing is written before that.
    QList<FeedSubscription> feeds = result.feeds;
    QList<ReadingItem> items = result.items;
    for (const LibraryEdit& change : std::as_const(m_pendingEdits))
        change(feeds, items);
    publishLists(feeds, items);
    if (!m_items.isEmpty())
        selectFirstStreamItem();
}

void ReadStudioViewModel::selectFirstStreamItem()
{
    // The reader opens on the item the stream lists first, so the two agree whatever
    // order the library file keeps (the command-line tool writes its own order).
    m_startSelectionMade = true;
    m_selectedItemID.reset();
    m_streamKeep.reset();
    if (const QList<ReadingItem> stream = filteredItems(); !stream.isEmpty()) {
        // Shown as if opened from the stream: reading it to its end keeps its row.
        m_selectedItemID = stream.constFirst().id;
        m_streamKeep = StreamKeep { *m_selectedItemID, m_sidebarSelection, m_streamFilter, m_searchQuery };
    } else if (!m_items.isEmpty() && m_sidebarSelection == ReadSidebarSelection::smart(SmartViewKind::highlightsNotebook))
        m_selectedItemID = m_items.constFirst().id;
    emit selectedItemIDChanged();
}

void ReadStudioViewModel::applyLoad(const LoadResult& result, bool atStartUp)
{
    if (m_terminated || result.stopped)
        return; // quitting: nothing more is shown (and a skipped load is empty)
    if (atStartUp) {
        if (!m_hasSettings) // (published on their own before, unless start-up was driven otherwise)
            applyStartSettings(result.settings);
        m_diskStamp = result.stamp;
        // A scroll position still waiting for its debounce becomes an edit like the others.
        flushScrollProgress();
        QList<FeedSubscription> feeds = result.feeds;
        QList<ReadingItem> items = result.items;
        // Changes made before the library arrived (over nothing, or over its listing) are
        // applied over it: none of them was written yet (writes wait for this moment).
        for (const LibraryEdit& change : std::as_const(m_pendingEdits))
            change(feeds, items);
        publishLists(feeds, items);
        setAnnotations(result.annotations);
        // The start selection made over the listing stays (publishLists moved it on if its
        // item is gone); without a listing it is made now.
        if (!m_startSelectionMade)
            selectFirstStreamItem();
        if (m_services.suiteBus) {
            QPointer<ReadStudioViewModel> self(this);
            m_commandObservation = m_services.suiteBus->observeCommands([self](const PlimSuiteCommandEnvelope& envelope) {
                if (self)
                    self->handleSuiteCommand(envelope);
            });
            m_dataChangedObservation = m_services.suiteBus->observeDataChanged([self] {
                if (self)
                    self->reloadLibraryFromDisk();
            });
        }
        for (const QString& problem : result.problems) {
            m_logger->warn(QStringLiteral("Library file could not be read: ") + problem, QStringLiteral("library"));
        }
        for (const QString& copy : result.setAside) {
            m_logger->warn(QStringLiteral("Library file kept aside as ") + copy, QStringLiteral("library"));
        }
        // Said only of what really happened: a damaged file renamed aside, or one left where
        // it is (too large or not readable, or it could not be renamed), which no save replaces.
        if (!result.setAside.isEmpty())
            showToast(t(QStringLiteral("A library file could not be read. It was kept aside as a .corrupt copy."),
                        QStringLiteral("Bir kütüphane dosyası okunamadı. Dosya .corrupt kopyası olarak saklandı.")),
                      true);
        else if (!result.problems.isEmpty())
            showToast(t(QStringLiteral("A library file could not be read. It was left as it is and nothing is saved over it."),
                        QStringLiteral("Bir kütüphane dosyası okunamadı. Dosya olduğu gibi bırakıldı ve üzerine hiçbir şey kaydedilmiyor.")),
                      true);
        assign(m_isLoaded, true, &ReadStudioViewModel::isLoadedChanged);
        publishIdleLiveTile();
        rescheduleAutoRefreshLoop();
        if (!m_pendingEdits.isEmpty())
            scheduleWrite();
        return;
    }
    // A reload: a damaged file never replaces what is in memory.
    if (isDamaged(result.feedsStatus) || isDamaged(result.itemsStatus)) {
        m_logger->warn(QStringLiteral("Library reload skipped, a file could not be read: ")
                           + result.problems.join(QStringLiteral("; ")),
                       QStringLiteral("library"));
        return;
    }
    m_diskStamp = result.stamp;
    QList<FeedSubscription> feeds = result.feeds;
    QList<ReadingItem> items = result.items;
    for (const LibraryEdit& change : std::as_const(m_inFlightEdits))
        change(feeds, items);
    for (const LibraryEdit& change : std::as_const(m_pendingEdits))
        change(feeds, items);
    publishLists(feeds, items);
    publishIdleLiveTile();
}

void ReadStudioViewModel::reloadLibraryFromDisk()
{
    if (m_terminated)
        return;
    ReadLibraryStore* store = m_libraryStore.get();
    const quint64 generation = ++m_loadGeneration;
    const std::shared_ptr<std::atomic<bool>> cancelled = m_startCancelled;
    runInPool(&m_ioPool, this, [store, cancelled] {
        LoadResult result;
        result.stamp = libraryStamp(*store);
        result.feeds = store->loadFeeds(&result.feedsStatus);
        auto items = store->loadItemsUnlessStopped([cancelled] { return cancelled->load(std::memory_order_relaxed); },
                                                   &result.itemsStatus);
        if (!items) {
            result.stopped = true;
            return result;
        }
        result.items = std::move(*items);
        if (isDamaged(result.feedsStatus))
            result.problems << QString::fromLatin1(ReadLibraryStore::feedsFileName);
        if (isDamaged(result.itemsStatus))
            result.problems << QString::fromLatin1(ReadLibraryStore::itemsFileName);
        return result;
    }, [this, generation](const LoadResult& result) {
        if (generation == m_loadGeneration)
            applyLoad(result, false);
    });
}

void ReadStudioViewModel::publishLists(QList<FeedSubscription> feeds, QList<ReadingItem> items)
{
    if (!feeds.isSharedWith(m_feeds)) {
        noteLibraryWalk(m_feeds.size());
        if (feeds != m_feeds) {
            m_feeds = std::move(feeds);
            emit feedsChanged();
        }
    }
    if (!items.isSharedWith(m_items)) {
        m_items = std::move(items);
        emit itemsChanged();
    }
    keepSelectionValid();
}

void ReadStudioViewModel::keepSelectionValid()
{
    // A selection whose item is gone moves to the first item of the stream.
    if (!m_selectedItemID || indexOfItem(*m_selectedItemID))
        return;
    const QList<ReadingItem> stream = filteredItems();
    std::optional<QUuid> replacement;
    if (!stream.isEmpty())
        replacement = stream.first().id;
    assign(m_selectedItemID, replacement, &ReadStudioViewModel::selectedItemIDChanged);
}
