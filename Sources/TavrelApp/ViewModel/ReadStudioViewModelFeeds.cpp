// Feeds in the studio view model: the merge of fetched items into the library (worked
// out on a worker for large libraries), the sync of one feed or all, subscribing and
// unsubscribing, and the starter feeds.

#include "ReadStudioViewModel.h"
#include "ReadStudioViewModelThreads.h"

#include "PlimTextUtils.h"
#include "PlimText.h"
#include "StarterFeedsCatalog.h"

#include <QCryptographicHash>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <cstring>

namespace {

// The keys under which the library knows an item: its guid and its URL, each with letter
// case ignored (QString::toLower); an empty guid or URL is no key. An item with neither is
// known by its content (title, publication time and feed).
enum class MergeKeyKind : quint8 { guid, url, content };

// `Keyed`: a ReadingItem, or anything with its id, guid, url, title, publishedAt and feedID.
template <typename Keyed>
QByteArray contentDigest(const Keyed& item)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(item.title.toUtf8());
    hash.addData(QByteArrayView("\x1f"));
    hash.addData(item.publishedAt.toUTC().toString(Qt::ISODateWithMs).toUtf8());
    hash.addData(QByteArrayView("\x1f"));
    hash.addData(item.feedID.value_or(QUuid()).toByteArray());
    return hash.result();
}

bool isAscii(QStringView text)
{
    for (const QChar ch : text)
        if (ch.unicode() >= 0x80)
            return false;
    return true;
}

char16_t asciiLower(char16_t ch)
{
    return ch >= u'A' && ch <= u'Z' ? char16_t(ch + 32) : ch;
}

// FNV-1a over the lower-cased UTF-16 text, tagged with the key's kind. ASCII text (nearly
// every guid and URL) is lowered on the fly, so hashing a library allocates nothing.
quint64 lowerTextHash(MergeKeyKind kind, const QString& text)
{
    quint64 hash = 14695981039346656037ULL ^ quint64(kind);
    const auto add = [&hash](char16_t unit) {
        hash = (hash ^ (unit & 0xFF)) * 1099511628211ULL;
        hash = (hash ^ (unit >> 8)) * 1099511628211ULL;
    };
    if (isAscii(text)) {
        for (const QChar ch : text)
            add(asciiLower(ch.unicode()));
    } else {
        for (const QChar ch : text.toLower())
            add(ch.unicode());
    }
    return hash;
}

bool equalIgnoringCase(const QString& a, const QString& b)
{
    if (isAscii(a) && isAscii(b)) {
        if (a.size() != b.size())
            return false;
        for (qsizetype i = 0; i < a.size(); ++i)
            if (asciiLower(a[i].unicode()) != asciiLower(b[i].unicode()))
                return false;
        return true;
    }
    return a.toLower() == b.toLower();
}

struct MergeKey {
    MergeKeyKind kind;
    quint64 hash;
};

// At most two keys: guid and URL, or the content key alone.
struct MergeKeys {
    MergeKey keys[2];
    int count = 0;
    QByteArray digest; // the content key's digest, when it is one
};

template <typename Keyed>
MergeKeys mergeKeys(const Keyed& item)
{
    MergeKeys keys;
    if (item.guid && !item.guid->isEmpty())
        keys.keys[keys.count++] = { MergeKeyKind::guid, lowerTextHash(MergeKeyKind::guid, *item.guid) };
    if (item.url && !item.url->isEmpty())
        keys.keys[keys.count++] = { MergeKeyKind::url, lowerTextHash(MergeKeyKind::url, *item.url) };
    if (keys.count == 0) {
        keys.digest = contentDigest(item);
        quint64 hash = 0;
        std::memcpy(&hash, keys.digest.constData(), sizeof hash);
        keys.keys[keys.count++] = { MergeKeyKind::content, hash };
    }
    return keys;
}

// Whether `stored` is known under `key` (of an item whose content digest is `digest`).
template <typename Stored>
bool hasKey(const Stored& stored, const ReadingItem& item, const MergeKey& key, const QByteArray& digest)
{
    switch (key.kind) {
    case MergeKeyKind::guid:
        return stored.guid && !stored.guid->isEmpty() && equalIgnoringCase(*stored.guid, *item.guid);
    case MergeKeyKind::url:
        return stored.url && !stored.url->isEmpty() && equalIgnoringCase(*stored.url, *item.url);
    case MergeKeyKind::content:
        return (!stored.guid || stored.guid->isEmpty()) && (!stored.url || stored.url->isEmpty())
            && contentDigest(stored) == digest;
    }
    return false;
}

bool hasText(const std::optional<QString>& text)
{
    return text && !text->isEmpty();
}

// The same text, told at once when both share it (the usual case: one was copied from the other).
bool sameText(const QString& a, const QString& b)
{
    return (a.constData() == b.constData() && a.size() == b.size()) || a == b;
}

bool sameText(const std::optional<QString>& a, const std::optional<QString>& b)
{
    return a.has_value() == b.has_value() && (!a || sameText(*a, *b));
}

// What an item's merge keys are made of: its id, guid and URL and, for an item with
// neither, the title, publication time and feed. The copies share the item's text, so
// taking them from a large library on the main thread copies no text.
struct KeyFields {
    QUuid id;
    std::optional<QString> guid;
    std::optional<QString> url;
    QString title;
    QDateTime publishedAt;
    std::optional<QUuid> feedID;

    KeyFields() = default;
    explicit KeyFields(const ReadingItem& item)
        : id(item.id)
        , guid(item.guid)
        , url(item.url)
    {
        if (!hasText(guid) && !hasText(url)) {
            title = item.title;
            publishedAt = item.publishedAt;
            feedID = item.feedID;
        }
    }

    // Whether `item` is still known under exactly these keys.
    bool matches(const ReadingItem& item) const
    {
        if (item.id != id || !sameText(item.guid, guid) || !sameText(item.url, url))
            return false;
        return hasText(guid) || hasText(url)
            || (sameText(item.title, title) && item.publishedAt == publishedAt && item.feedID == feedID);
    }
};

// The ids and merge keys of the items a library holds (`Stored` is ReadingItem, or the
// KeyFields taken from them for a merge worked out on a worker), so fetched items are
// merged in without looking at every stored item again for each feed (a sync of 200 feeds
// over a large library would otherwise work out every stored key 200 times). Keys are kept
// as hashes pointing at the items that have them (a match is confirmed on the item's own
// text), so indexing a large library allocates nothing per item.
template <typename Stored>
class FeedItemIndex {
public:
    // `items` is the list merge() appends to; it must not be changed otherwise meanwhile.
    explicit FeedItemIndex(const QList<Stored>& items)
    {
        noteLibraryWalk(items.size());
        m_ids.reserve(items.size());
        m_keys.reserve(items.size() * 2);
        for (qsizetype i = 0; i < items.size(); ++i)
            remember(items[i], i, mergeKeys(items[i]));
    }

    // Appends the incoming items the library does not know yet (and to `accepted`, when
    // given); returns how many.
    int merge(QList<Stored>& items, const QList<ReadingItem>& incoming, QList<ReadingItem>* accepted = nullptr)
    {
        int added = 0;
        noteLibraryWalk(incoming.size());
        for (const ReadingItem& item : incoming) {
            const MergeKeys keys = mergeKeys(item);
            if (m_ids.contains(item.id) || isKnown(items, item, keys))
                continue;
            items.append(Stored(item));
            remember(items.constLast(), items.size() - 1, keys);
            if (accepted)
                accepted->append(item);
            ++added;
        }
        return added;
    }

private:
    bool isKnown(const QList<Stored>& items, const ReadingItem& item, const MergeKeys& keys) const
    {
        for (int k = 0; k < keys.count; ++k) {
            const MergeKey& key = keys.keys[k];
            const auto first = m_keys.constFind(key.hash);
            if (first == m_keys.cend())
                continue;
            if (hasKey(items.at(*first), item, key, keys.digest))
                return true;
            const auto [more, last] = m_moreKeys.equal_range(key.hash);
            for (auto it = more; it != last; ++it)
                if (hasKey(items.at(*it), item, key, keys.digest))
                    return true;
        }
        return false;
    }

    void remember(const Stored& item, qsizetype position, const MergeKeys& keys)
    {
        m_ids.insert(item.id);
        for (int k = 0; k < keys.count; ++k) {
            const quint64 hash = keys.keys[k].hash;
            if (m_keys.contains(hash))
                m_moreKeys.insert(hash, position); // a key shared by several items, or a rare clash
            else
                m_keys.insert(hash, position);
        }
    }

    // The first item with each key hash, then any further ones (kept apart: a multi-hash
    // allocates a node per entry).
    QHash<quint64, qsizetype> m_keys;
    QMultiHash<quint64, qsizetype> m_moreKeys;
    QSet<QUuid> m_ids;
};

// From this much work (stored items and fetched ones together) a merge is worked out on a
// worker: indexing a library of thousands of items and appending thousands more takes the
// main thread longer than a frame. Below it the merge is applied at once, in the caller's turn.
constexpr qsizetype backgroundMergeWork = 2000;

// How often a merge worked out on a worker is worked out again because the library's keys
// changed meanwhile (an item added, removed or replaced) before it is applied at once.
constexpr int backgroundMergeAttempts = 3;

FeedSubscription* findFeed(QList<FeedSubscription>& feeds, const QUuid& id)
{
    for (qsizetype i = 0; i < feeds.size(); ++i) {
        if (std::as_const(feeds).at(i).id == id) {
            noteLibraryWalk(i + 1);
            return &feeds[i];
        }
    }
    noteLibraryWalk(feeds.size());
    return nullptr;
}

// Where each subscription stands in `feeds`, so that the results of a sync of every feed
// find theirs at once instead of each looking through the whole list.
QHash<QUuid, qsizetype> feedPositions(const QList<FeedSubscription>& feeds)
{
    noteLibraryWalk(feeds.size());
    QHash<QUuid, qsizetype> positions;
    positions.reserve(feeds.size());
    for (qsizetype i = 0; i < feeds.size(); ++i)
        positions.insert(feeds.at(i).id, i);
    return positions;
}

// Which batches a merge takes: those of no feed or of a feed still subscribed.
template <typename Batch>
QList<bool> takenBatches(const QList<FeedSubscription>& feeds, const QList<Batch>& batches)
{
    QSet<QUuid> subscribed;
    if (std::ranges::any_of(batches, [](const Batch& batch) { return batch.feedID.has_value(); })) {
        noteLibraryWalk(feeds.size());
        subscribed.reserve(feeds.size());
        for (const FeedSubscription& feed : feeds)
            subscribed.insert(feed.id);
    }
    QList<bool> taken;
    taken.reserve(batches.size());
    for (const Batch& batch : batches)
        taken.append(!batch.feedID || subscribed.contains(*batch.feedID));
    return taken;
}

// Whether `items` are still known under the keys taken from them as `keys`: the same items in
// the same places, with the same ids, guids and URLs. Read and starred state, progress and
// everything else may have changed.
bool haveKeys(const QList<ReadingItem>& items, const QList<KeyFields>& keys)
{
    if (items.size() != keys.size())
        return false;
    noteLibraryWalk(items.size());
    for (qsizetype i = 0; i < items.size(); ++i)
        if (!keys.at(i).matches(items.at(i)))
            return false;
    return true;
}

} // namespace

void ReadStudioViewModel::mergeFetched(const LibraryEdit& feedEdit, const QList<FetchedItems>& batches,
                                       std::function<void(int)> done, qsizetype editWork, int attempt)
{
    // The edit that is written and applied again over reloads: the whole merge, on any lists.
    const LibraryEdit change = [feedEdit, batches](QList<FeedSubscription>& feeds, QList<ReadingItem>& items) {
        int count = feedEdit(feeds, items);
        if (batches.isEmpty())
            return count; // nothing to merge: the items need no index
        const QList<bool> taken = takenBatches(feeds, batches);
        FeedItemIndex<ReadingItem> known(items);
        for (qsizetype i = 0; i < batches.size(); ++i)
            if (taken.at(i))
                count += known.merge(items, batches.at(i).items);
        return count;
    };
    qsizetype fetched = 0;
    for (const FetchedItems& batch : batches)
        fetched += batch.items.size();
    const qsizetype work = m_items.size() + m_feeds.size() + batches.size() + fetched + editWork;
    if (work < backgroundMergeWork || attempt >= backgroundMergeAttempts) {
        done(edit(change));
        return;
    }
    // A large merge, or one over many feeds: the new feed list and the fetched items the
    // library does not know are worked out on a worker, from the feeds in memory (shared, not
    // copied) and the keys of the items (copies sharing the items' text). The outcome is then
    // applied here, provided the feeds are still the very list it was worked out from and the
    // items still have the same keys; otherwise it is worked out again. Changes to anything
    // else meanwhile (read, starred, progress) do not matter to it and are kept.
    QList<KeyFields> keys;
    if (fetched > 0) {
        noteLibraryWalk(m_items.size());
        keys.reserve(m_items.size());
        for (const ReadingItem& item : std::as_const(m_items))
            keys.append(KeyFields(item));
    }
    struct Outcome {
        QList<FeedSubscription> feeds; // the feeds after feedEdit, when it changed them
        bool feedsChanged = false;
        int feedCount = 0;             // what feedEdit counted
        QList<ReadingItem> accepted;
    };
    const QList<FeedSubscription> feedsBefore = m_feeds;
    auto job = [keys, batches, feedsBefore, feedEdit, fetched] {
        Outcome outcome;
        outcome.feeds = feedsBefore;
        QList<ReadingItem> noItems;
        outcome.feedCount = feedEdit(outcome.feeds, noItems);
        outcome.feedsChanged = !outcome.feeds.isSharedWith(feedsBefore) && outcome.feeds != feedsBefore;
        if (fetched > 0) {
            const QList<bool> taken = takenBatches(outcome.feeds, batches);
            QList<KeyFields> library = keys;
            FeedItemIndex<KeyFields> known(library);
            for (qsizetype i = 0; i < batches.size(); ++i)
                if (taken.at(i))
                    known.merge(library, batches.at(i).items, &outcome.accepted);
        }
        if (!outcome.feedsChanged)
            outcome.feeds = {};
        return outcome;
    };
    runInPool(&studioWorkPool(), this, std::move(job),
              [this, keys, feedsBefore, feedEdit, batches, change, fetched, done = std::move(done), editWork,
               attempt](Outcome& outcome) {
        if (!m_feeds.isSharedWith(feedsBefore) || (fetched > 0 && !haveKeys(m_items, keys))) {
            mergeFetched(feedEdit, batches, done, editWork, attempt + 1);
            return;
        }
        // The new feed list takes the place of the old one as a whole; the items found new are
        // handed over once, to be moved into the list in memory.
        if (outcome.feedsChanged) {
            m_feeds = std::move(outcome.feeds);
            emit feedsChanged();
        }
        auto found = std::make_shared<QList<ReadingItem>>(std::move(outcome.accepted));
        const int feedCount = outcome.feedCount;
        const LibraryEdit append = [found, feedCount](QList<FeedSubscription>&, QList<ReadingItem>& items) {
            const int count = int(found->size());
            items.reserve(items.size() + found->size());
            std::move(found->begin(), found->end(), std::back_inserter(items));
            found->clear();
            return feedCount + count;
        };
        done(edit(change, append));
    });
}

// ----- Feeds ------------------------------------------------------------------------------

void ReadStudioViewModel::refreshAllFeeds(bool silent, std::function<void()> done)
{
    auto finish = [done] {
        if (done)
            done();
    };
    if (isRefreshingFeeds() || !m_services.feedSync) {
        finish();
        return;
    }
    if (m_feeds.isEmpty()) {
        if (!silent)
            showToast(t(QStringLiteral("No RSS feeds subscribed yet."), QStringLiteral("Henüz RSS beslemesi eklenmedi.")),
                      false);
        finish();
        return;
    }
    adjustBusy(m_refreshRuns, 1, &ReadStudioViewModel::isSyncingFeedsChanged);
    m_services.feedSync->syncAll(m_feeds, 6, this, [this, silent, finish](const QList<FeedSyncResult>& results) {
        const LibraryEdit feedEdit = [results](QList<FeedSubscription>& feeds, QList<ReadingItem>&) {
            const QHash<QUuid, qsizetype> positions = feedPositions(feeds);
            for (const FeedSyncResult& result : results) {
                // A feed removed while it was fetched takes its results with it.
                const auto position = positions.constFind(result.feedID);
                if (position == positions.cend())
                    continue;
                FeedSubscription* feed = &feeds[*position];
                feed->lastSyncedAt = result.syncedAt;
                feed->lastError = result.errorMessage;
                if (result.updatedSiteURL)
                    feed->siteURL = result.updatedSiteURL;
                if (result.updatedIconURL)
                    feed->iconURL = result.updatedIconURL;
                if (result.format)
                    feed->format = result.format;
            }
            return 0;
        };
        QList<FetchedItems> batches;
        for (const FeedSyncResult& result : results)
            if (!result.errorMessage)
                batches.append({ result.feedID, result.items });
        // The outcome is told once the new items are in the library.
        mergeFetched(feedEdit, batches, [this, results, silent, finish](int added) {
            int failures = 0;
            const FeedSyncResult* firstFailure = nullptr;
            for (const FeedSyncResult& result : results)
                if (result.errorMessage && ++failures == 1)
                    firstFailure = &result;
            assign(m_lastSyncDate, QDateTime::currentDateTimeUtc(), &ReadStudioViewModel::lastSyncDateChanged);
            publishIdleLiveTile();
            m_logger->info(QStringLiteral("Synced %1 feeds: %2 new items, %3 errors").arg(results.size()).arg(added).arg(failures),
                           QStringLiteral("sync"));
            QString failedTitle;
            if (firstFailure) {
                failedTitle = firstFailure->feedTitle;
                if (failedTitle.isEmpty()) {
                    qsizetype walked = 0;
                    for (const FeedSubscription& feed : std::as_const(m_feeds)) {
                        ++walked;
                        if (feed.id == firstFailure->feedID) {
                            failedTitle = feed.title;
                            break;
                        }
                    }
                    noteLibraryWalk(walked);
                }
                m_logger->warn(QStringLiteral("Feed sync failed for '%1': %2")
                                   .arg(PlimTextUtils::harmlessText(failedTitle),
                                        PlimTextUtils::harmlessText(*firstFailure->errorMessage, PlimTextUtils::shownMessageLimit)),
                               QStringLiteral("sync"));
            }
            if (!silent) {
                const QString n = QString::number(results.size());
                // A failed feed is always named with its reason: a sync where feeds failed
                // never reads as "up to date".
                const QString why = firstFailure ? QStringLiteral(" — %1: %2").arg(failedTitle, *firstFailure->errorMessage)
                                                 : QString();
                const QString syncedEnglish = QStringLiteral("Synced ")
                    + plimEnglishCount(results.size(), QStringLiteral("%1 feed"), QStringLiteral("%1 feeds"))
                    + QStringLiteral(" · ")
                    + plimEnglishCount(added, QStringLiteral("%1 new article"), QStringLiteral("%1 new articles"));
                if (added > 0 && failures > 0)
                    showToast(plimCountedText(syncedEnglish + QStringLiteral(" · %1 failed").arg(failures),
                                              QStringLiteral("Synced %1 feeds · %2 new articles · %3 failed").arg(n).arg(added).arg(failures),
                                              QStringLiteral("%1 besleme güncellendi · %2 yeni makale · %3 başarısız").arg(n).arg(added).arg(failures),
                                              {}, m_language)
                                  + why,
                              true);
                else if (added > 0)
                    showToast(plimCountedText(syncedEnglish, QStringLiteral("Synced %1 feeds · %2 new articles").arg(n).arg(added),
                                              QStringLiteral("%1 besleme güncellendi · %2 yeni makale").arg(n).arg(added), {},
                                              m_language),
                              false);
                else if (failures > 0 && failures == results.size())
                    showToast(t(QStringLiteral("Could not reach feeds. Check network connection."),
                                QStringLiteral("Beslemelere erişilemedi. Ağ bağlantısını kontrol edin."))
                                  + t(QStringLiteral(" %1 of %2 feeds failed").arg(failures).arg(n),
                                      QStringLiteral(" %2 beslemeden %1 tanesi başarısız").arg(failures).arg(n))
                                  + why,
                              true);
                else if (failures > 0)
                    showToast(t(QStringLiteral("%1 of %2 feeds could not be updated").arg(failures).arg(n),
                                QStringLiteral("%2 beslemeden %1 tanesi güncellenemedi").arg(failures).arg(n))
                                  + why,
                              true);
                else
                    showToast(t(QStringLiteral("All feeds are up to date"), QStringLiteral("Tüm beslemeler güncel")), false);
            }
            adjustBusy(m_refreshRuns, -1, &ReadStudioViewModel::isSyncingFeedsChanged);
            finish();
        });
    });
}

void ReadStudioViewModel::refreshSingleFeed(const FeedSubscription& feed, std::function<void()> done)
{
    if (isRefreshingFeeds() || !m_services.feedSync) {
        if (done)
            done();
        return;
    }
    adjustBusy(m_refreshRuns, 1, &ReadStudioViewModel::isSyncingFeedsChanged);
    const QString title = feed.title;
    m_services.feedSync->syncFeed(feed, this, [this, title, done](const FeedSyncResult& result) {
        const LibraryEdit feedEdit = [result](QList<FeedSubscription>& feeds, QList<ReadingItem>&) {
            if (FeedSubscription* stored = findFeed(feeds, result.feedID)) {
                stored->lastSyncedAt = result.syncedAt;
                stored->lastError = result.errorMessage;
            }
            return 0;
        };
        QList<FetchedItems> batches;
        if (!result.errorMessage)
            batches.append({ result.feedID, result.items });
        mergeFetched(feedEdit, batches, [this, title, done, error = result.errorMessage](int added) {
            if (error) {
                showToast(*error, true);
            } else {
                publishIdleLiveTile();
                showToast(plimCountedText(QStringLiteral("%1: %2")
                                              .arg(title, plimEnglishCount(added, QStringLiteral("%1 new item"),
                                                                           QStringLiteral("%1 new items"))),
                                          QStringLiteral("%1: %2 new items").arg(title, QString::number(added)),
                                          QStringLiteral("%1: %2 yeni içerik").arg(title, QString::number(added)), {},
                                          m_language),
                          false);
            }
            adjustBusy(m_refreshRuns, -1, &ReadStudioViewModel::isSyncingFeedsChanged);
            if (done)
                done();
        });
    });
}

void ReadStudioViewModel::addFeed(const QString& urlString, const QString& folder, std::function<void(bool)> done)
{
    auto finish = [done](bool result) {
        if (done)
            done(result);
    };
    if (refuseOverlongAddress(urlString, StudioConfirmationRequest::Kind::subscribeFeed)) {
        finish(false);
        return;
    }
    const auto url = ReadURLCommand::validatedWebURL(urlString);
    if (!url) {
        showToast(t(QStringLiteral("Enter a valid http(s) feed URL."),
                    QStringLiteral("Geçerli bir http(s) besleme adresi girin.")),
                  true);
        finish(false);
        return;
    }
    const QString wanted = url->url.toString(QUrl::FullyEncoded).toLower();
    for (const FeedSubscription& feed : std::as_const(m_feeds)) {
        if (feed.feedURL.toLower() == wanted) {
            setSidebarSelection(ReadSidebarSelection::feed(feed.id));
            showToast(t(QStringLiteral("Already subscribed to %1").arg(feed.title),
                        QStringLiteral("%1 zaten aboneliklerinizde").arg(feed.title)),
                      false);
            finish(true);
            return;
        }
    }
    if (!m_services.feedSync) {
        finish(false);
        return;
    }
    adjustBusy(m_subscribeRuns, 1, &ReadStudioViewModel::isSyncingFeedsChanged);
    const QUrl target = url->url;
    const quint64 run = ++m_lastFeedRun;
    m_subscriptionsUnderWay.insert(run, url->text);
    m_services.feedSync->fetchAndSubscribe(target, folder, this,
                                           [this, run, target, finish](const StudioFeedSyncPort::SubscribeResult& result) {
        if (!result) {
            m_subscriptionsUnderWay.remove(run);
            m_logger->warn(QStringLiteral("Feed subscribe failed for %1: %2")
                               .arg(PlimTextUtils::harmlessText(target.toString()),
                                    PlimTextUtils::harmlessText(result.error(), PlimTextUtils::shownMessageLimit)),
                           QStringLiteral("feeds"));
            showToast(result.error(), true);
            adjustBusy(m_subscribeRuns, -1, &ReadStudioViewModel::isSyncingFeedsChanged);
            finish(false);
            return;
        }
        const FeedSubscription subscription = result->first;
        const QList<ReadingItem> fetched = result->second;
        const LibraryEdit feedEdit = [subscription](QList<FeedSubscription>& feeds, QList<ReadingItem>&) {
            if (!findFeed(feeds, subscription.id))
                feeds.append(subscription);
            return 0;
        };
        mergeFetched(feedEdit, { FetchedItems { std::nullopt, fetched } }, [this, run, subscription, fetched, finish](int added) {
            m_subscriptionsUnderWay.remove(run);
            setSidebarSelection(ReadSidebarSelection::feed(subscription.id));
            if (!fetched.isEmpty() && indexOfItem(fetched.first().id))
                setSelectedItemID(fetched.first().id);
            publishIdleLiveTile();
            m_logger->info(QStringLiteral("Subscribed to feed '%1' (%2 items)")
                               .arg(PlimTextUtils::harmlessText(subscription.title), QString::number(added)),
                           QStringLiteral("feeds"));
            showToast(plimCountedText(QStringLiteral("Subscribed to %1 (%2)")
                                          .arg(subscription.title,
                                               plimEnglishCount(added, QStringLiteral("%1 item"), QStringLiteral("%1 items"))),
                                      QStringLiteral("Subscribed to %1 (%2 items)").arg(subscription.title, QString::number(added)),
                                      QStringLiteral("%1 eklendi (%2 içerik)").arg(subscription.title, QString::number(added)), {},
                                      m_language),
                      false);
            adjustBusy(m_subscribeRuns, -1, &ReadStudioViewModel::isSyncingFeedsChanged);
            finish(true);
        });
    });
}

void ReadStudioViewModel::deleteFeed(const FeedSubscription& feed, bool removeItems)
{
    const QUuid id = feed.id;
    edit([id, removeItems](QList<FeedSubscription>& feeds, QList<ReadingItem>& items) {
        feeds.removeIf([&](const FeedSubscription& f) { return f.id == id; });
        if (removeItems)
            items.removeIf([&](const ReadingItem& item) { return item.feedID == id; });
        return 0;
    });
    // The sidebar leaves the removed feed; the opened item stays open while it exists.
    if (m_sidebarSelection == ReadSidebarSelection::feed(id)) {
        dropStreamKeep();
        assign(m_sidebarSelection, ReadSidebarSelection::smart(SmartViewKind::inboxUnread),
               &ReadStudioViewModel::sidebarSelectionChanged);
    }
    keepSelectionValid();
    publishIdleLiveTile();
    showToast(t(QStringLiteral("Removed feed %1").arg(feed.title), QStringLiteral("%1 beslemesi kaldırıldı").arg(feed.title)),
              false);
}

void ReadStudioViewModel::openFeedWebsite(const QUuid& feedID)
{
    if (!m_services.urlOpener)
        return;
    for (const FeedSubscription& feed : std::as_const(m_feeds)) {
        if (feed.id != feedID || !feed.siteURL)
            continue;
        if (!isOpenableWebAddress(*feed.siteURL)) {
            m_logger->warn(QStringLiteral("Refused to open a feed website that is not http(s): ")
                               + QUrl(*feed.siteURL).scheme(),
                           QStringLiteral("links"));
            return;
        }
        m_services.urlOpener->open(QUrl(*feed.siteURL));
        return;
    }
}

QString ReadStudioViewModel::feedStatusText(const FeedSubscription& feed) const
{
    if (!feed.lastError)
        return {};
    return t(QStringLiteral("Last update failed: %1"), QStringLiteral("Son güncelleme başarısız: %1")).arg(*feed.lastError);
}

std::optional<FeedSubscription> ReadStudioViewModel::selectedFeed() const
{
    if (m_sidebarSelection.kind() != ReadSidebarSelection::Kind::feed)
        return std::nullopt;
    for (const FeedSubscription& feed : m_feeds)
        if (feed.id == m_sidebarSelection.feedID())
            return feed;
    return std::nullopt;
}

void ReadStudioViewModel::setStarterFeedsEnabled(bool enabled)
{
    updateSettings([enabled](ReadAppSettings& settings) { settings.starterFeedsEnabled = enabled; });
    if (enabled) {
        QSet<QString> known;
        for (const FeedSubscription& feed : std::as_const(m_feeds))
            known.insert(feed.feedURL.toLower());
        QList<FeedSubscription> missing;
        for (const FeedSubscription& feed : StarterFeedsCatalog::defaultStarterFeeds())
            if (!known.contains(feed.feedURL.toLower()))
                missing << feed;
        if (missing.isEmpty())
            return;
        edit([missing](QList<FeedSubscription>& feeds, QList<ReadingItem>&) {
            QSet<QString> stored;
            for (const FeedSubscription& feed : std::as_const(feeds))
                stored.insert(feed.feedURL.toLower());
            for (const FeedSubscription& feed : missing)
                if (!stored.contains(feed.feedURL.toLower()))
                    feeds.append(feed);
            return 0;
        });
        showToast(t(QStringLiteral("Added %1 starter feeds").arg(missing.size()),
                    QStringLiteral("%1 başlangıç beslemesi eklendi").arg(missing.size())),
                  false);
        return;
    }
    const int removed = edit([](QList<FeedSubscription>& feeds, QList<ReadingItem>&) {
        return static_cast<int>(feeds.removeIf([](const FeedSubscription& feed) { return feed.isStarterFeed; }));
    });
    if (removed > 0)
        showToast(t(QStringLiteral("Removed %1 starter feeds").arg(removed),
                    QStringLiteral("%1 başlangıç beslemesi kaldırıldı").arg(removed)),
                  false);
}
