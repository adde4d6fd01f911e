// Item states and reading positions in the studio view model: read and starred marks,
// deleting an item, EPUB chapters, comic pages and article scroll progress.

#include "ReadStudioViewModel.h"
#include "ReadStudioViewModelInternal.h"

#include "PlimText.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <limits>

void ReadStudioViewModel::toggleRead(const QUuid& itemID)
{
    const auto index = indexOfItem(itemID);
    if (!index)
        return;
    // The new value is settled here and the edit sets it instead of flipping the mark. The quit
    // puts edits of a write that was not stored back in the queue, and an edit that runs again
    // must leave the same result.
    const bool value = !m_items.at(*index).isRead;
    edit(LibraryEdit([itemID, value](QList<FeedSubscription>&, QList<ReadingItem>& items) {
        if (ReadingItem* item = findItem(items, itemID))
            item->isRead = value;
        return 0;
    }, { itemID }));
    publishIdleLiveTile();
}

void ReadStudioViewModel::toggleStar(const QUuid& itemID)
{
    const auto index = indexOfItem(itemID);
    if (!index)
        return;
    const bool value = !m_items.at(*index).isStarred;
    edit(LibraryEdit([itemID, value](QList<FeedSubscription>&, QList<ReadingItem>& items) {
        if (ReadingItem* item = findItem(items, itemID))
            item->isStarred = value;
        return 0;
    }, { itemID }));
}

void ReadStudioViewModel::markVisibleItemsRead()
{
    // The ids are gathered once, so the edit marks the items that were visible at the call,
    // whatever the filter shows when the edit runs.
    QSet<QUuid> ids;
    for (const ReadingItem& item : filteredItems())
        ids.insert(item.id);
    if (ids.isEmpty())
        return;
    edit(LibraryEdit([ids](QList<FeedSubscription>&, QList<ReadingItem>& items) {
        for (ReadingItem& item : items)
            if (ids.contains(item.id))
                item.isRead = true;
        return 0;
    }, ids));
    publishIdleLiveTile();
    // The count covers the visible items already read before the call too: with 5 visible and 3 of
    // them read, it says 5.
    showToast(plimCountedText(QStringLiteral("Marked ")
                                  + plimEnglishCount(ids.size(), QStringLiteral("%1 item"), QStringLiteral("%1 items"))
                                  + QStringLiteral(" as read"),
                              QStringLiteral("Marked %1 items as read").arg(ids.size()),
                              QStringLiteral("%1 içerik okundu olarak işaretlendi").arg(ids.size()), {}, m_language),
              false);
}

void ReadStudioViewModel::deleteItem(const QUuid& itemID)
{
    const auto index = indexOfItem(itemID);
    if (!index)
        return;
    // A copy, because the item's entry leaves the list while m_pendingRemovals still needs the
    // item.
    const ReadingItem removed = m_items.at(*index);
    // Otherwise a later flushScrollProgress would queue a position for an item that is gone.
    m_pendingScroll.remove(itemID);
    LibraryEdit deletion([itemID](QList<FeedSubscription>&, QList<ReadingItem>& items) {
        items.removeIf([&](const ReadingItem& item) { return item.id == itemID; });
        return 0;
    }, { itemID });
    // At a quit that cannot save, unsavedLibraryLines names each removal by its title and counts
    // the edits without this flag as other changes. Without the flag the deletion would be
    // reported twice.
    deletion.namedApart = true;
    edit(deletion);
    // Its book's files go once the list without it is written (the write job), never before:
    // a write that fails keeps the book listed, and its files with it.
    m_pendingRemovals.append(removed);
    changeAnnotations([itemID](QList<ReadingAnnotation>& list) { list.removeIf([&](const ReadingAnnotation& a) { return a.itemID == itemID; }); },
                      [itemID](ReadingAnnotationStore& store) { return store.deleteAll(itemID); }, {}, {}, true);
    // The selection must not stay on the deleted item: it moves to the first item of the filtered
    // list, or to none when that list is empty.
    if (m_selectedItemID == itemID) {
        const QList<ReadingItem> stream = filteredItems();
        assign(m_selectedItemID, stream.isEmpty() ? std::optional<QUuid>() : std::optional<QUuid>(stream.first().id),
               &ReadStudioViewModel::selectedItemIDChanged);
    }
    if (m_services.speech && m_services.speech->currentItemID() == itemID)
        m_services.speech->stop();
    publishIdleLiveTile();
    showToast(t(QStringLiteral("Removed from library"), QStringLiteral("Kütüphaneden kaldırıldı")), false);
}

namespace {

// (index + 1) / count with the index clamped first, so nothing overflows or divides by 0.
void applyPosition(ReadingItem& item, qint64 index, qint64 count, bool chapter, const QDateTime& now)
{
    // The upper bound is held at 0 or more because std::clamp needs its bounds in order. With 10
    // chapters, index 12 becomes 9 and gives progress 1.0, and index -3 becomes 0 and gives 0.1.
    const qint64 clamped = std::clamp<qint64>(index, 0, std::max<qint64>(count - 1, 0));
    if (chapter)
        item.currentChapterIndex = clamped;
    else
        item.currentPageIndex = clamped;
    item.lastOpenedAt = now;
    item.readingProgress = double(clamped + 1) / double(std::max<qint64>(count, 1));
    // Reaching the last position sets the read mark, and going back does not clear it. An item
    // with a single chapter or page is read as soon as it is positioned.
    if (clamped == count - 1)
        item.isRead = true;
}

} // namespace

void ReadStudioViewModel::setEPUBChapter(const QUuid& itemID, qint64 chapterIndex)
{
    const auto index = indexOfItem(itemID);
    if (!index || m_items.at(*index).chapters.isEmpty())
        return;
    // Taken outside the edit, so that running the edit again stores the moment of the call.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    edit(LibraryEdit([itemID, chapterIndex, now](QList<FeedSubscription>&, QList<ReadingItem>& items) {
        // Looked up and checked again, because the list handed to the edit need not match the one
        // in memory. The index is clamped against this list's own chapter count.
        if (ReadingItem* item = findItem(items, itemID); item && !item->chapters.isEmpty())
            applyPosition(*item, chapterIndex, item->chapters.size(), true, now);
        return 0;
    }, { itemID }));
    publishIdleLiveTile();
}

void ReadStudioViewModel::nextEPUBChapter()
{
    // The guard only prevents overflow at the largest value. Stepping past the last chapter is
    // left to applyPosition, which holds it there.
    if (const auto item = selectedItem(); item && item->kind == ReadingSourceKind::epubBook)
        setEPUBChapter(item->id, item->currentChapterIndex < std::numeric_limits<qint64>::max() ? item->currentChapterIndex + 1 : item->currentChapterIndex);
}

void ReadStudioViewModel::previousEPUBChapter()
{
    if (const auto item = selectedItem(); item && item->kind == ReadingSourceKind::epubBook)
        setEPUBChapter(item->id, item->currentChapterIndex > 0 ? item->currentChapterIndex - 1 : 0);
}

void ReadStudioViewModel::setComicPage(const QUuid& itemID, qint64 pageIndex)
{
    const auto index = indexOfItem(itemID);
    if (!index || m_items.at(*index).comicPages.isEmpty())
        return;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    edit(LibraryEdit([itemID, pageIndex, now](QList<FeedSubscription>&, QList<ReadingItem>& items) {
        if (ReadingItem* item = findItem(items, itemID); item && !item->comicPages.isEmpty())
            applyPosition(*item, pageIndex, item->comicPages.size(), false, now);
        return 0;
    }, { itemID }));
    publishIdleLiveTile();
}

void ReadStudioViewModel::stepComicPage(qint64 delta)
{
    const auto item = selectedItem();
    if (!item || item->kind != ReadingSourceKind::cbzComic)
        return;
    // Clamped before the arithmetic: no overflow whatever the caller passes.
    delta = std::clamp<qint64>(delta, -100000, 100000);
    // A spread shows two pages, so one step moves by two: from page index 4, a delta of 1 leads to
    // 6.
    if (m_settings.comicLayoutMode == ComicLayoutMode::twoPageSpread)
        delta *= 2;
    // The bound on the stored index keeps the sum far from overflow. The result may still lie
    // outside the book, such as 1 - 2 = -1, and applyPosition brings it back to 0.
    setComicPage(item->id, std::clamp<qint64>(item->currentPageIndex, 0, 1LL << 40) + delta);
}

void ReadStudioViewModel::updateArticleScrollProgress(const QUuid& itemID, double progress)
{
    const auto index = indexOfItem(itemID);
    if (!index)
        return;
    // NaN is tested first because std::clamp would let it through; it counts as 0.
    const double p = std::isnan(progress) ? 0.0 : std::clamp(progress, 0.0, 1.0);
    const ReadingItem& item = m_items.at(*index);
    // This is the last accepted position, not the last reported one, so small steps add up: from
    // 0.50, a report of 0.53 is skipped and 0.55 is kept.
    const double stored = item.readingProgress;
    // Stored only on a real change: a 0.04 step, crossing the read mark, or the end.
    const bool crossesRead = p >= 0.92 && !item.isRead;
    // Lets the last short stretch through: from 0.98 to 1.0 is less than a full step, yet it is
    // kept.
    const bool reachesEnd = p >= 1.0 && stored < 1.0;
    if (std::abs(p - stored) < 0.04 && !crossesRead && !reachesEnd)
        return;
    if (p == stored && !crossesRead)
        return;
    // A newer position replaces the one waiting for the same item, so a long scroll ends up as one
    // stored value.
    m_pendingScroll.insert(itemID, p);
    // In memory at once; the write waits until the scrolling pauses.
    ReadingItem& changed = m_items[*index];
    changed.readingProgress = p;
    if (p >= 0.92)
        changed.isRead = true;
    emit itemsChanged();
    // Each accepted position starts the wait anew.
    m_scrollTimer.start(m_services.durations.scrollDebounce);
}

// Turns the waiting positions into one edit and schedules its write. The quit also calls this
// before taking its last write jobs, so positions still waiting for the timer are written too.
void ReadStudioViewModel::flushScrollProgress()
{
    m_scrollTimer.stop();
    if (m_pendingScroll.isEmpty())
        return;
    // Emptied in the same step, so a second call does not queue the same positions again.
    const QHash<QUuid, double> positions = std::exchange(m_pendingScroll, {});
    const QList<QUuid> scrolled = positions.keys();
    // Appended straight to the queue, since updateArticleScrollProgress has already changed the
    // items in memory.
    m_pendingEdits.append(LibraryEdit([positions](QList<FeedSubscription>&, QList<ReadingItem>& items) {
        for (ReadingItem& item : items) {
            const auto it = positions.constFind(item.id);
            if (it == positions.constEnd())
                continue;
            item.readingProgress = *it;
            // The same threshold as in updateArticleScrollProgress. The two must change together,
            // or the stored read mark would differ from the one in memory.
            if (*it >= 0.92)
                item.isRead = true;
        }
        return 0;
    }, QSet<QUuid>(scrolled.cbegin(), scrolled.cend())));
    scheduleWrite();
}
