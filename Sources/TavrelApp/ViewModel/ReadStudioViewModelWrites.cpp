// The writes of the studio view model: edits of the feeds and items applied at once and
// written on the I/O thread in coalesced batches (the books they list, the deletions they
// finish), the settings and the highlights written in the background, waiting for the
// writes to settle, and what the window says when a write fails or waits for the
// library's lock.

#include "ReadStudioViewModel.h"
#include "ReadStudioViewModelInternal.h"
#include "ReadStudioViewModelThreads.h"

#include "EBookImportFolder.h"
#include "PlimTextUtils.h"

#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <memory>

namespace {

// The ids among `ids` that an item of `items` has.
QSet<QUuid> idsHeld(const QSet<QUuid>& ids, const QList<ReadingItem>& items)
{
    QSet<QUuid> held;
    if (ids.isEmpty())
        return held;
    for (const ReadingItem& item : items)
        if (ids.contains(item.id))
            held.insert(item.id);
    return held;
}

} // namespace

int ReadStudioViewModel::edit(const LibraryEdit& change)
{
    return edit(change, change);
}

int ReadStudioViewModel::edit(const LibraryEdit& change, const LibraryEdit& applyNow)
{
    // Applied in place: the item list is held by nothing else, so changing one item
    // copies only that item, never the whole list. The feeds are few; a copy tells
    // whether they changed.
    const QList<FeedSubscription> feedsBefore = m_feeds;
    const int count = applyNow(m_feeds, m_items);
    if (!m_feeds.isSharedWith(feedsBefore)) {
        noteLibraryWalk(m_feeds.size());
        if (m_feeds != feedsBefore)
            emit feedsChanged();
    }
    emit itemsChanged();
    keepSelectionValid();
    m_pendingEdits.append(change);
    scheduleWrite();
    return count;
}

void ReadStudioViewModel::scheduleWrite()
{
    if (m_writeScheduled || m_writeInFlight)
        return;
    m_writeScheduled = true;
    QTimer::singleShot(m_services.durations.saveCoalesce, this, [this] {
        m_writeScheduled = false;
        startWrite();
    });
}

void ReadStudioViewModel::startWrite(bool withMemory)
{
    if (m_writeInFlight || m_pendingEdits.isEmpty()) {
        if (!m_writeInFlight && m_pendingEdits.isEmpty() && !m_writeScheduled)
            resolveSettleWaiters();
        return;
    }
    // Quitting: what is queued is written by finishForQuit, which learns how it went.
    if (m_terminated)
        return;
    if (!m_isLoaded) {
        // The library is still loading (at most its listing, without bodies, is in memory):
        // the edits wait and are written once it has arrived.
        return;
    }
    const auto job = takeWriteJob(withMemory);
    const auto stored = std::make_shared<std::atomic<bool>>(false);
    m_inFlightStored = stored;
    runInPool(&m_ioPool, this, [job, stored] {
        WriteResult result = job();
        stored->store(result.ok && !result.needsMemory);
        return result;
    }, [this](const WriteResult& result) { finishWrite(result); });
}

std::function<ReadStudioViewModel::WriteResult()> ReadStudioViewModel::takeWriteJob(bool withMemory)
{
    if (m_pendingEdits.isEmpty())
        return {};
    m_writeInFlight = true;
    m_inFlightEdits = std::exchange(m_pendingEdits, {});
    m_inFlightBooks = std::exchange(m_pendingBooks, {});
    m_inFlightRemovals = std::exchange(m_pendingRemovals, {});
    ReadLibraryStore* store = m_libraryStore.get();
    const QList<LibraryEdit> edits = m_inFlightEdits;
    const QList<PendingBook> books = m_inFlightBooks;
    const QList<ReadingItem> removals = m_inFlightRemovals;
    const std::function<void(StudioWriteStep)> onWriteStep = m_services.onWriteStep;
    const QByteArray knownStamp = m_diskStamp;
    // The lists in memory go along only when asked for: a list shared with the I/O thread
    // would be copied whole by the next change made on the main thread.
    std::optional<QList<FeedSubscription>> memoryFeeds;
    std::optional<QList<ReadingItem>> memoryItems;
    if (withMemory) {
        memoryFeeds = m_feeds;
        memoryItems = m_items;
    }
    const bool haveFeeds = !m_feeds.isEmpty();
    const bool haveItems = !m_items.isEmpty();
    // A deleted book is marked as being removed and loses its record before the list
    // without it is written, and its files go once that list is: a program stopped in
    // between leaves a book either listed with its files, or unlisted, marked and no longer
    // whole (a later start's clean-up removes it), never unlisted but whole, which a later
    // start would list again.
    const auto beforeWriting = [store, removals, onWriteStep] {
        for (const ReadingItem& removed : removals)
            store->beginBookRemoval(removed);
        if (onWriteStep)
            onWriteStep(StudioWriteStep::listWriting);
    };
    const auto afterWriting = [store, removals, onWriteStep](const QSet<QUuid>& kept) {
        if (onWriteStep)
            onWriteStep(StudioWriteStep::listWritten);
        for (const ReadingItem& removed : removals)
            if (!kept.contains(removed.id))
                store->removeBookCacheIfPresent(removed);
    };
    QSet<QUuid> removedIds;
    for (const ReadingItem& item : removals)
        removedIds.insert(item.id);
    // A quit before the whole library has arrived: edits that name the items they touch are
    // written around the other items, which are copied as the file holds them instead of
    // being read whole first (seconds for a large library).
    QSet<QUuid> onlyItems;
    if (m_terminated && !m_isLoaded && books.isEmpty()) {
        for (const LibraryEdit& change : edits) {
            if (change.onlyItems.isEmpty()) {
                onlyItems.clear();
                break;
            }
            onlyItems.unite(change.onlyItems);
        }
    }
    if (!onlyItems.isEmpty()) {
        return [store, edits, onlyItems, haveFeeds, haveItems, beforeWriting, afterWriting, removedIds] {
            WriteResult result;
            beforeWriting();
            bool declined = false;
            QSet<QUuid> kept;
            result.ok = store->modifyItemsAmong(onlyItems, [&](QList<FeedSubscription>& feeds, QList<ReadingItem>& items) {
                // A missing or damaged file reads as empty: with only a listing in memory to
                // stand in for it, nothing is written over it.
                if ((feeds.isEmpty() && haveFeeds) || (items.isEmpty() && haveItems)) {
                    declined = true;
                    return false;
                }
                for (const LibraryEdit& change : edits)
                    change(feeds, items);
                kept = idsHeld(removedIds, items);
                return true;
            });
            if (!result.ok) {
                result.failure = store->lastFailureReason();
            } else if (declined) {
                result.ok = false;
                result.failure = QStringLiteral("%1 holds no list that the changes could be made to")
                                     .arg(store->filePath(ReadLibraryStore::itemsFileName));
            } else {
                afterWriting(kept);
            }
            return result;
        };
    }
    QSet<QUuid> bookIds;
    for (const PendingBook& book : books)
        bookIds.insert(book.id);
    return [store, edits, books, bookIds, knownStamp, memoryFeeds, memoryItems, haveFeeds, haveItems, beforeWriting,
            afterWriting, removedIds] {
        WriteResult result;
        // A missing or damaged file reads as empty: the library in memory stands in for it
        // instead of being replaced by nothing. Without the lists in memory nothing is
        // written (false) and the write is asked again with them.
        const auto standInForEmpty = [&](QList<FeedSubscription>& feeds, QList<ReadingItem>& items) {
            if ((feeds.isEmpty() && haveFeeds) || (items.isEmpty() && haveItems)) {
                if (!memoryFeeds || !memoryItems) {
                    result.needsMemory = true;
                    return false;
                }
                if (feeds.isEmpty())
                    feeds = *memoryFeeds;
                if (items.isEmpty())
                    items = *memoryItems;
            }
            return true;
        };
        // The imported books whose items the lists to be written hold, and the deleted items
        // they still hold.
        QSet<QUuid> storedBooks;
        QSet<QUuid> kept;
        const auto noteStored = [&](const QList<ReadingItem>& items) {
            kept = idsHeld(removedIds, items);
            storedBooks = idsHeld(bookIds, items);
        };
        beforeWriting();
        result.ok = store->modifyFeedsAndItems([&](QList<FeedSubscription>& feeds, QList<ReadingItem>& items) {
            result.changedElsewhere = libraryStamp(*store) != knownStamp;
            // What the files hold (shared, not copied): edits that leave it as it was, such
            // as a change made and taken back, rewrite nothing.
            const QList<FeedSubscription> storedFeeds = feeds;
            const QList<ReadingItem> storedItems = items;
            if (!standInForEmpty(feeds, items))
                return false;
            for (const LibraryEdit& change : edits)
                change(feeds, items);
            noteStored(items);
            if (result.changedElsewhere) {
                result.feeds = feeds;
                result.items = items;
            }
            return feeds != storedFeeds || items != storedItems;
        });
        if (!result.ok && store->lastFailureWasSizeLimit()) {
            // The library would grow past what its file can hold: the edits are tried one
            // by one, those that keep it within the limit are written and the others refused.
            // The lists written come back, so memory shows what the file holds.
            const QString refusal = store->lastFailure();
            const qint64 limit = store->fileSizeLimit();
            int refused = 0;
            result = WriteResult();
            result.ok = store->modifyFeedsAndItems([&](QList<FeedSubscription>& feeds, QList<ReadingItem>& items) {
                if (!standInForEmpty(feeds, items))
                    return false;
                const qsizetype accepted = edits.size();
                refused = 0;
                for (const LibraryEdit& change : edits) {
                    QList<FeedSubscription> triedFeeds = feeds;
                    QList<ReadingItem> triedItems = items;
                    change(triedFeeds, triedItems);
                    if (ReadLibraryStore::fitsFileSizeLimit(limit, triedFeeds, triedItems)) {
                        feeds = std::move(triedFeeds);
                        items = std::move(triedItems);
                    } else {
                        ++refused;
                    }
                }
                result.changedElsewhere = true;
                result.feeds = feeds;
                result.items = items;
                noteStored(items);
                return refused < accepted;
            });
            if (!result.ok) {
                result.failure = store->lastFailureReason();
            } else if (!result.needsMemory) {
                result.refusedEdits = refused;
                result.failure = refusal;
            }
        } else if (!result.ok) {
            result.failure = store->lastFailureReason();
        }
        if (result.ok && !result.needsMemory) {
            afterWriting(kept);
            // The file now holds what the edits made. A book whose item it holds is the
            // library's: its import mark goes, and no clean-up may take it from now on. An
            // edit refused for good (or the item deleted before it was written) takes the
            // folder of a new import with it; a book listed again stays marked, and a later
            // start lists it again.
            for (const PendingBook& book : books) {
                if (storedBooks.contains(book.id))
                    EBookImportFolder::releaseMark(book.folder);
                else if (!book.listedAgain)
                    EBookImportFolder::discardPublished(book.folder);
            }
        }
        result.stamp = libraryStamp(*store);
        return result;
    };
}

void ReadStudioViewModel::finishWrite(const WriteResult& result)
{
    m_writeInFlight = false;
    if (!result.ok || result.needsMemory) {
        // Kept for the next write: nothing asked for is dropped.
        m_pendingEdits = m_inFlightEdits + m_pendingEdits;
        m_pendingBooks = m_inFlightBooks + m_pendingBooks;
        m_pendingRemovals = m_inFlightRemovals + m_pendingRemovals;
    }
    m_inFlightEdits.clear();
    m_inFlightBooks.clear();
    m_inFlightRemovals.clear();
    if (result.ok && result.needsMemory) {
        startWrite(true);
        return;
    }
    if (!result.ok) {
        reportSaveFailure(result.failure);
    } else {
        m_diskStamp = result.stamp;
        if (result.changedElsewhere) {
            QList<FeedSubscription> feeds = result.feeds;
            QList<ReadingItem> items = result.items;
            for (const LibraryEdit& change : std::as_const(m_pendingEdits))
                change(feeds, items);
            publishLists(feeds, items);
            publishIdleLiveTile();
        }
        if (result.refusedEdits > 0)
            reportSaveFailure(result.failure);
    }
    if (!m_pendingEdits.isEmpty() && result.ok)
        scheduleWrite();
    if (m_pendingEdits.isEmpty() || !result.ok) {
        if (!m_writeScheduled) {
            resolveSettleWaiters();
            emit writesSettled();
        }
    }
}

void ReadStudioViewModel::resolveSettleWaiters()
{
    if (m_settleWaiters.isEmpty())
        return;
    if (m_backgroundWrites > 0)
        return; // settleBackgroundWrite resolves them once the settings and highlights are written
    const auto waiters = std::exchange(m_settleWaiters, {});
    for (const auto& waiter : waiters)
        waiter();
}

void ReadStudioViewModel::settleBackgroundWrite()
{
    --m_backgroundWrites;
    if (m_backgroundWrites == 0 && !m_writeInFlight && !m_writeScheduled && m_pendingEdits.isEmpty())
        resolveSettleWaiters();
}

void ReadStudioViewModel::writeSettingsInBackground()
{
    // Written on the I/O thread in order; when several changes are queued only the newest
    // snapshot is written.
    const quint64 serial = ++*m_settingsSerial;
    const std::shared_ptr<std::atomic<quint64>> newest = m_settingsSerial;
    ReadLibraryStore* store = m_libraryStore.get();
    const ReadAppSettings snapshot = m_settings;
    ++m_backgroundWrites;
    const std::shared_ptr<std::atomic<bool>> unsaved = m_settingsUnsaved;
    const std::shared_ptr<ReadAppSettings> stored = m_storedSettings;
    auto saved = QtConcurrent::run(&m_ioPool, [store, snapshot, serial, newest, unsaved, stored] {
        if (newest->load() != serial)
            return std::optional<ReadLibraryFailure>();
        const bool ok = saveSettings(*store, snapshot, *stored);
        unsaved->store(!ok);
        return ok ? std::optional<ReadLibraryFailure>() : std::optional(store->lastFailureReason());
    });
    PlimDelivery::then(std::move(saved), this, [this](const std::optional<ReadLibraryFailure>& failure) {
        if (failure) {
            // Where the library folder refused the file, that is what the reader can act on.
            if (failure->kind() == ReadLibraryFailure::Kind::other)
                reportSaveFailure(m_libraryStore->filePath(ReadLibraryStore::settingsFileName));
            else
                reportSaveFailure(*failure);
        }
        settleBackgroundWrite();
    });
}

void ReadStudioViewModel::changeAnnotations(const std::function<void(QList<ReadingAnnotation>&)>& inMemory,
                                            std::function<ReadingAnnotationStore::Result(ReadingAnnotationStore&)> stored,
                                            std::function<void()> onSaved,
                                            std::function<void(const QString& reason)> onFailed,
                                            bool partOfItemDeletion)
{
    QList<ReadingAnnotation> annotations = m_annotations;
    inMemory(annotations);
    setAnnotations(annotations);
    ReadingAnnotationStore* store = m_annotationStore.get();
    ++m_annotationWrites;
    ++m_backgroundWrites;
    // A failure is counted until the window has said it: one the quit comes before is said
    // on the way out (finishForQuit); one that is part of an item's deletion is not a change
    // to the highlights of its own.
    const auto untold = partOfItemDeletion ? std::shared_ptr<std::atomic<int>>() : m_untoldHighlightFailures;
    const auto untoldReason = m_untoldHighlightFailure;
    PlimDelivery::then(
        QtConcurrent::run(&m_ioPool, [store, stored = std::move(stored), untold, untoldReason] {
            ReadingAnnotationStore::Result result = stored(*store);
            if (!result && untold) {
                *untoldReason = result.error();
                ++*untold;
            }
            return result;
        }), this,
        [this, untold, onSaved = std::move(onSaved), onFailed = std::move(onFailed)](const ReadingAnnotationStore::Result& result) {
            --m_annotationWrites;
            if (!result) {
                if (untold)
                    --*untold;
                m_annotationWriteFailed = true;
                if (!result.error().reason.isEmpty())
                    m_logger->warn(QStringLiteral("Highlights save failed: ") + result.error().reason.text(PlimLanguage::en),
                                   QStringLiteral("library"));
                reportSaveFailure(result.error().errorDescription());
                if (onFailed)
                    onFailed(result.error().errorDescription());
            } else if (onSaved) {
                onSaved();
            }
            if (m_annotationWrites > 0) {
                settleBackgroundWrite();
                return;
            }
            if (!std::exchange(m_annotationWriteFailed, false)) {
                // The stored list is what every queued change led to.
                setAnnotations(*result);
                settleBackgroundWrite();
                return;
            }
            // A change did not reach the disk: memory goes back to what is stored.
            ReadingAnnotationStore* store = m_annotationStore.get();
            PlimDelivery::then(QtConcurrent::run(&m_ioPool, [store] { return store->loadAll(); }), this,
                               [this](const QList<ReadingAnnotation>& reloaded) {
                                   if (m_annotationWrites == 0)
                                       setAnnotations(reloaded);
                                   settleBackgroundWrite();
                               });
        });
}

void ReadStudioViewModel::reportSaveFailure(const ReadLibraryFailure& failure)
{
    m_logger->warn(QStringLiteral("Library save failed: ") + failure.text(PlimLanguage::en), QStringLiteral("library"));
    const QString reason = failure.readerText(m_language);
    if (m_lastFailureToast.isValid()
        && m_lastFailureToast.elapsed() < m_services.durations.saveFailureToastInterval.count())
        return;
    m_lastFailureToast.start();
    showToast(t(QStringLiteral("Could not save the library: "), QStringLiteral("Kütüphane kaydedilemedi: ")) + reason,
              true);
}

void ReadStudioViewModel::reportLockWait(const QString& holder)
{
    if (m_terminated)
        return;
    m_logger->warn(QStringLiteral("Saving the library waits for its lock, held by ")
                       + (holder.isEmpty() ? QStringLiteral("another program") : PlimTextUtils::harmlessText(holder)),
                   QStringLiteral("library"));
    const QString who = holder.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(holder);
    showToast(t(QStringLiteral("The library cannot be saved yet: another program holds it%1. Tavrel keeps your changes and "
                               "goes on trying; quitting now leaves them unsaved.")
                    .arg(who),
                QStringLiteral("Kütüphane henüz kaydedilemiyor: başka bir program onu tutuyor%1. Tavrel değişikliklerinizi "
                               "saklıyor ve denemeyi sürdürüyor; şimdi çıkarsanız kaydedilmeden kalırlar.")
                    .arg(who)),
              true);
}

void ReadStudioViewModel::flushPendingWrites(std::function<void()> done)
{
    if (done)
        m_settleWaiters.append(std::move(done));
    if (!m_writeInFlight && !m_writeScheduled)
        startWrite();
}

bool ReadStudioViewModel::hasPendingWrites() const
{
    return m_writeInFlight || m_writeScheduled || !m_pendingEdits.isEmpty() || m_backgroundWrites > 0;
}
