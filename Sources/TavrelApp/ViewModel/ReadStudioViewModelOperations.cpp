// The reading operations of the studio view model: feeds, saved pages and books, OPML,
// reading state, highlights, read-aloud and AI requests.

#include "ReadStudioViewModel.h"
#include "ReadStudioViewModelThreads.h"

#include "EBookImportFolder.h"
#include "OPMLCodec.h"
#include "PlimDate.h"
#include "PlimFileIO.h"
#include "PlimTextUtils.h"
#include "PlimText.h"
#include "StarterFeedsCatalog.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QPointer>
#include <QSaveFile>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The keys under which the library knows an item: its guid and its URL, each with letter
// case ignored (QString::toLower); an empty guid or URL is no key. An item with neither is
// known by its content (title, publication time and feed).
enum class MergeKeyKind : quint8 { guid, url, content };

// `Keyed`: a ReadingItem, or anything with its id, guid, url, title, publishedAt and feedID.
template <typename Keyed>
QByteArray contentDigest(const Keyed& item)
{
    // The digest covers title, publication time and feed in that fixed order. Both sides of a
    // comparison go through this one template, a stored KeyFields as well as a fetched
    // ReadingItem, so a change to the order or the fields changes both alike.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(item.title.toUtf8());
    // The separator keeps the end of one field from being read as the start of the next: without
    // it a title ending in digits could run into the time that follows and give the bytes of
    // another title and time.
    hash.addData(QByteArrayView("\x1f"));
    // Converting to UTC first makes one instant written with two offsets hash the same: 12:00 at
    // +03:00 and 09:00 at UTC both become 09:00 UTC. Milliseconds are kept, so two items with one
    // title published a moment apart stay two items.
    hash.addData(item.publishedAt.toUTC().toString(Qt::ISODateWithMs).toUtf8());
    hash.addData(QByteArrayView("\x1f"));
    // An item without a feed is hashed with the null UUID, so two feedless items match when their
    // titles and times do, while the same title and time in two different feeds do not.
    hash.addData(item.feedID.value_or(QUuid()).toByteArray());
    return hash.result();
}

// True for empty text as well. It guards the quick paths below, where lowering a letter is one
// addition and cannot change the length of the text.
bool isAscii(QStringView text)
{
    for (const QChar ch : text)
        if (ch.unicode() >= 0x80)
            return false;
    return true;
}

// Moves A to Z up by 32, so 'A' (65) becomes 'a' (97), and returns other units as they are. That
// equals QString::toLower for ASCII text alone, which is why its callers test isAscii first.
char16_t asciiLower(char16_t ch)
{
    return ch >= u'A' && ch <= u'Z' ? char16_t(ch + 32) : ch;
}

// FNV-1a over the lower-cased UTF-16 text, tagged with the key's kind. ASCII text (nearly
// every guid and URL) is lowered on the fly, so hashing a library allocates nothing.
quint64 lowerTextHash(MergeKeyKind kind, const QString& text)
{
    // The kind is folded into the starting value because guids and URLs share one table in
    // FeedItemIndex. A feed that uses the article's URL as its guid would otherwise put both keys
    // of each article under one hash. The result would still be right, since hasKey compares by
    // kind, but each lookup would have more candidates to check.
    quint64 hash = 14695981039346656037ULL ^ quint64(kind);
    const auto add = [&hash](char16_t unit) {
        // Each UTF-16 unit goes in as two bytes, the low one first, so 'a' (0x0061) contributes
        // 0x61 and then 0x00. The multiplication is meant to wrap around at 64 bits, which is well
        // defined for unsigned numbers.
        hash = (hash ^ (unit & 0xFF)) * 1099511628211ULL;
        hash = (hash ^ (unit >> 8)) * 1099511628211ULL;
    };
    // Both branches must give the same hash for texts that equalIgnoringCase calls equal, or a
    // known item would be looked up in the wrong place and added again. The Kelvin sign (U+212A),
    // for example, is not ASCII but lowers to a plain 'k', and the second branch then hashes the
    // same unit as the first does for "K".
    if (isAscii(text)) {
        for (const QChar ch : text)
            add(asciiLower(ch.unicode()));
    } else {
        for (const QChar ch : text.toLower())
            add(ch.unicode());
    }
    return hash;
}

// The exact test behind lowerTextHash: a hash only proposes a candidate, and this decides. The two
// must keep the same idea of letter case.
bool equalIgnoringCase(const QString& a, const QString& b)
{
    if (isAscii(a) && isAscii(b)) {
        // Comparing lengths first is right only for ASCII, because lower-casing other text can
        // change its length. That is why this shortcut sits inside the ASCII branch.
        if (a.size() != b.size())
            return false;
        for (qsizetype i = 0; i < a.size(); ++i)
            if (asciiLower(a[i].unicode()) != asciiLower(b[i].unicode()))
                return false;
        return true;
    }
    // Reached when at least one side has a character outside ASCII. Both are lowered in full,
    // which allocates, but it happens just for candidates whose hashes already agree.
    return a.toLower() == b.toLower();
}

// One lookup key of an item. The hash finds candidates and the kind tells hasKey which field to
// compare them on, so two keys with the same hash are not yet the same key.
struct MergeKey {
    MergeKeyKind kind;
    quint64 hash;
};

// At most two keys: guid and URL, or the content key alone.
struct MergeKeys {
    // Entries at `count` and beyond are left uninitialised, so loops must stop at `count`.
    MergeKey keys[2];
    int count = 0;
    QByteArray digest; // the content key's digest, when it is one
};

// Works out the keys by which an item is looked up. An item with guid "A1" and a URL gets two keys
// and an empty digest; an item with neither gets one content key and a 32-byte digest. The content
// key is a last resort: two articles with different guids stay apart even when title, time and
// feed agree.
template <typename Keyed>
MergeKeys mergeKeys(const Keyed& item)
{
    MergeKeys keys;
    // An empty guid counts as no guid. If it made a key, every item with an empty guid would look
    // like the same item and just the first would be kept. The URL below is treated the same way.
    if (item.guid && !item.guid->isEmpty())
        keys.keys[keys.count++] = { MergeKeyKind::guid, lowerTextHash(MergeKeyKind::guid, *item.guid) };
    if (item.url && !item.url->isEmpty())
        keys.keys[keys.count++] = { MergeKeyKind::url, lowerTextHash(MergeKeyKind::url, *item.url) };
    if (keys.count == 0) {
        keys.digest = contentDigest(item);
        quint64 hash = 0;
        // The first 8 bytes of the digest serve as the table hash, copied with memcpy because the
        // byte array promises no alignment for a 64-bit read. The whole digest is kept too, since
        // hasKey confirms a match on all 32 bytes.
        std::memcpy(&hash, keys.digest.constData(), sizeof hash);
        keys.keys[keys.count++] = { MergeKeyKind::content, hash };
    }
    return keys;
}

// Whether `stored` is known under `key` (of an item whose content digest is `digest`).
template <typename Stored>
bool hasKey(const Stored& stored, const ReadingItem& item, const MergeKey& key, const QByteArray& digest)
{
    // `key` must come from mergeKeys(item): a guid or url key exists just when that field of
    // `item` is present, and the cases below dereference it on that ground. The stored side
    // carries no such promise and is tested first.
    switch (key.kind) {
    case MergeKeyKind::guid:
        return stored.guid && !stored.guid->isEmpty() && equalIgnoringCase(*stored.guid, *item.guid);
    case MergeKeyKind::url:
        return stored.url && !stored.url->isEmpty() && equalIgnoringCase(*stored.url, *item.url);
    case MergeKeyKind::content:
        // A stored item that has a guid or URL is not matched by content, which mirrors mergeKeys:
        // such an item has no content key. The stored digest is worked out here, on a hash hit,
        // and is not kept anywhere, so the cheap tests come first.
        return (!stored.guid || stored.guid->isEmpty()) && (!stored.url || stored.url->isEmpty())
            && contentDigest(stored) == digest;
    }
    return false;
}

// The same test of presence that mergeKeys applies. KeyFields relies on the two agreeing: where
// this says no for both guid and URL, mergeKeys will ask for the content fields.
bool hasText(const std::optional<QString>& text)
{
    return text && !text->isEmpty();
}

// The same text, told at once when both share it (the usual case: one was copied from the other).
bool sameText(const QString& a, const QString& b)
{
    // QString copies share their characters until one is changed, so an equal data pointer and
    // size settle the question without reading the text. Equal texts held in separate buffers
    // still compare equal through the second half.
    return (a.constData() == b.constData() && a.size() == b.size()) || a == b;
}

// Absent equals absent, but absent and empty differ here, although neither makes a merge key. A
// field going from one to the other therefore counts as a change in haveKeys, which costs a
// repeated merge and no wrong result.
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
    // This field and the two after it stay at their defaults for an item with a guid or URL. They
    // must not be read without asking hasText first, as matches() does.
    QString title;
    QDateTime publishedAt;
    std::optional<QUuid> feedID;

    KeyFields() = default;
    explicit KeyFields(const ReadingItem& item)
        : id(item.id)
        , guid(item.guid)
        , url(item.url)
    {
        // The content fields are taken exactly when mergeKeys would use them. Taking them for each
        // item would make matches() sensitive to a changed title that plays no part in the item's
        // keys.
        if (!hasText(guid) && !hasText(url)) {
            title = item.title;
            publishedAt = item.publishedAt;
            feedID = item.feedID;
        }
    }

    // Whether `item` is still known under exactly these keys.
    bool matches(const ReadingItem& item) const
    {
        // The id is compared first because it is cheap and settles most changes of place. An item
        // that moved within the list fails here, and it should: the index works with positions.
        if (item.id != id || !sameText(item.guid, guid) || !sameText(item.url, url))
            return false;
        // With a guid or URL the fields above have already decided, so a new title does not
        // matter. Without them title, time and feed are the key, and a change to one of them means
        // the item is now known under another key.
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
        // Room for two keys per item, the most mergeKeys gives, so the table is not rehashed while
        // a large library is being indexed.
        m_keys.reserve(items.size() * 2);
        // Going through the list in order makes m_keys hold the earliest item for each hash and
        // sends later ones to m_moreKeys.
        for (qsizetype i = 0; i < items.size(); ++i)
            remember(items[i], i, mergeKeys(items[i]));
    }

    // Appends the incoming items the library does not know yet (and to `accepted`, when
    // given); returns how many.
    int merge(QList<Stored>& items, const QList<ReadingItem>& incoming, QList<ReadingItem>* accepted = nullptr)
    {
        // Items already in the list win: a fetched article that is known is dropped, and the
        // stored one is not updated from it. Accepted items are remembered at once, so repeats
        // within one fetch are caught too. Three new items of which the third has the first one's
        // guid in other letter case give a result of 2.
        int added = 0;
        noteLibraryWalk(incoming.size());
        for (const ReadingItem& item : incoming) {
            const MergeKeys keys = mergeKeys(item);
            // One match is enough, by id, guid or URL. An article whose guid has changed but whose
            // URL is known is still the same article and is skipped.
            if (m_ids.contains(item.id) || isKnown(items, item, keys))
                continue;
            // For a list of ReadingItem this stores a copy of the item; for a list of KeyFields it
            // keeps just what the keys are made of.
            items.append(Stored(item));
            // Must follow the append: the position recorded is that of the last element, and
            // isKnown reads the list at that position when the next item has the same hash. The
            // keys worked out above are reused, as the appended element has the same ones.
            remember(items.constLast(), items.size() - 1, keys);
            // A list of KeyFields does not hold whole articles, so the caller on the worker
            // collects the accepted ones here.
            if (accepted)
                accepted->append(item);
            ++added;
        }
        return added;
    }

private:
    // Tries the item's keys in turn and stops at the first stored item confirmed by hasKey.
    // `items` must be the list the positions were recorded for.
    bool isKnown(const QList<Stored>& items, const ReadingItem& item, const MergeKeys& keys) const
    {
        for (int k = 0; k < keys.count; ++k) {
            const MergeKey& key = keys.keys[k];
            const auto first = m_keys.constFind(key.hash);
            // A hash absent from m_keys is absent from m_moreKeys too, because remember() fills
            // the second table just when the first already has the hash. New articles mostly end
            // here, after one lookup per key.
            if (first == m_keys.cend())
                continue;
            if (hasKey(items.at(*first), item, key, keys.digest))
                return true;
            // The first holder did not match on its text, so the others with this hash are tried.
            // Skipping this step would let a repeated article in whenever an unrelated item
            // happened to be recorded first under the same hash.
            const auto [more, last] = m_moreKeys.equal_range(key.hash);
            for (auto it = more; it != last; ++it)
                if (hasKey(items.at(*it), item, key, keys.digest))
                    return true;
        }
        return false;
    }

    // Enters one item of the list under its id and its keys. If the items at positions 4 and 9
    // share a URL, m_keys points at 4 and m_moreKeys holds 9.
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
    // Both tables hold positions in the list, so they stay right while the list grows at its end.
    // A removal, a prepend or a reorder would make them point at other items.
    QMultiHash<quint64, qsizetype> m_moreKeys;
    // The ids of the stored and the newly accepted items, tested before any text is compared.
    QSet<QUuid> m_ids;
};

// From this much work (stored items and fetched ones together) a merge is worked out on a
// worker: indexing a library of thousands of items and appending thousands more takes the
// main thread longer than a frame. Below it the merge is applied at once, in the caller's turn.
constexpr qsizetype backgroundMergeWork = 2000;

// How often a merge worked out on a worker is worked out again because the library's keys
// changed meanwhile (an item added, removed or replaced) before it is applied at once.
constexpr int backgroundMergeAttempts = 3;

// Returns a pointer into the list, or null when the id is unknown. The pointer is good until the
// list is next resized or detached, so use it at once and do not keep it.
FeedSubscription* findFeed(QList<FeedSubscription>& feeds, const QUuid& id)
{
    for (qsizetype i = 0; i < feeds.size(); ++i) {
        // Searching through a const view keeps the list shared with its copies. A plain feeds[i]
        // in the loop would detach it even when nothing is found, and mergeFetched asks
        // isSharedWith to tell whether an edit touched the feeds.
        if (std::as_const(feeds).at(i).id == id) {
            noteLibraryWalk(i + 1);
            // The non-const access detaches a shared list here, before the address is taken, so
            // the caller writes to this list and to no copy of it.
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
    // The positions hold while no feed is added, removed or moved. Should two entries have one id,
    // the later position replaces the earlier.
    noteLibraryWalk(feeds.size());
    QHash<QUuid, qsizetype> positions;
    positions.reserve(feeds.size());
    for (qsizetype i = 0; i < feeds.size(); ++i)
        positions.insert(feeds.at(i).id, i);
    return positions;
}

// The item with this id, or null. The loop runs over a non-const list, so a shared list is
// detached even when the id is not found. As with findFeed, the pointer does not outlive the next
// change to the list's size.
ReadingItem* findItem(QList<ReadingItem>& items, const QUuid& id)
{
    for (ReadingItem& item : items)
        if (item.id == id)
            return &item;
    return nullptr;
}

bool isWebAddress(const QUrl& url)
{
    return url.isValid() && (url.scheme() == QStringLiteral("http") || url.scheme() == QStringLiteral("https"))
        && !url.host().isEmpty();
}

// The title used for read-aloud and AI requests. A book with an active chapter gives "Book —
// Chapter 2"; an item without one gives its title alone.
QString displayTitle(const ReadingItem& item)
{
    const auto chapter = item.activeChapterTitle();
    return chapter ? item.title + QStringLiteral(" — ") + *chapter : item.title;
}

// Which batches a merge takes: those of no feed or of a feed still subscribed.
template <typename Batch>
QList<bool> takenBatches(const QList<FeedSubscription>& feeds, const QList<Batch>& batches)
{
    QSet<QUuid> subscribed;
    // The set of subscribed ids is built only when some batch names a feed. Without one it would
    // not be consulted, and the walk over the feeds is saved.
    if (std::ranges::any_of(batches, [](const Batch& batch) { return batch.feedID.has_value(); })) {
        noteLibraryWalk(feeds.size());
        subscribed.reserve(feeds.size());
        for (const FeedSubscription& feed : feeds)
            subscribed.insert(feed.id);
    }
    // One flag per batch in the order of `batches`, since the callers use the same index for both
    // lists. A batch without a feed is taken whatever the subscriptions are; one whose feed was
    // removed during the fetch is left out, so its articles do not come back.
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
    // A different length already means that something was added or removed. The walk after it runs
    // on the main thread but is quick in the usual case, as sameText settles unchanged strings by
    // their pointers.
    if (items.size() != keys.size())
        return false;
    noteLibraryWalk(items.size());
    for (qsizetype i = 0; i < items.size(); ++i)
        if (!keys.at(i).matches(items.at(i)))
            return false;
    return true;
}

} // namespace

// Applies `feedEdit` to the feeds, adds the unknown articles of `batches`, and gives `done` the
// edit's own count plus the number of articles added. Small work is done before this returns,
// large work later, so callers put everything that depends on the outcome into `done`. `feedEdit`
// may run several times and on another thread: it must use just what it captured and the feed list
// it is given. `attempt` counts the times the work was started over.
void ReadStudioViewModel::mergeFetched(const LibraryEdit& feedEdit, const QList<FetchedItems>& batches,
                                       std::function<void(int)> done, qsizetype editWork, int attempt)
{
    // The edit that is written and applied again over reloads: the whole merge, on any lists.
    const LibraryEdit change = [feedEdit, batches](QList<FeedSubscription>& feeds, QList<ReadingItem>& items) {
        // The feeds are edited first because takenBatches looks at the result: a batch is judged
        // by the subscriptions as they are after the edit.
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
    // What decides between the two ways: 1500 items, 100 feeds, 100 batches and 250 articles make
    // 1950 and are merged at once, while 60 more articles make 2010 and go to a worker. `editWork`
    // stands for work that the other numbers do not show, such as the rows of an imported OPML
    // file.
    const qsizetype work = m_items.size() + m_feeds.size() + batches.size() + fetched + editWork;
    // The second condition ends the repetition. Attempts 0, 1 and 2 may go to the worker; attempt
    // 3 is applied here whatever its size, so a library that keeps changing cannot put the merge
    // off forever.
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
    // Without fetched articles no keys are needed, and `keys` stays empty. The callback tests
    // `fetched` in the same way before it compares them.
    if (fetched > 0) {
        noteLibraryWalk(m_items.size());
        keys.reserve(m_items.size());
        // The const view keeps m_items from being detached, which would copy the whole list when
        // it is shared.
        for (const ReadingItem& item : std::as_const(m_items))
            keys.append(KeyFields(item));
    }
    struct Outcome {
        QList<FeedSubscription> feeds; // the feeds after feedEdit, when it changed them
        bool feedsChanged = false;
        int feedCount = 0;             // what feedEdit counted
        QList<ReadingItem> accepted;
    };
    // This copy shares the list's data, and holding it is what makes the later test work: any
    // write to m_feeds must first detach it, so isSharedWith then tells whether the feeds were
    // touched.
    const QList<FeedSubscription> feedsBefore = m_feeds;
    // The job captures values alone and not `this`, so it reads no member of the view model while
    // the main thread changes them.
    auto job = [keys, batches, feedsBefore, feedEdit, fetched] {
        Outcome outcome;
        outcome.feeds = feedsBefore;
        // The edit expects a list of items, and here it gets an empty one. A `feedEdit` that read
        // or changed items would act differently on the worker than in `change`.
        QList<ReadingItem> noItems;
        outcome.feedCount = feedEdit(outcome.feeds, noItems);
        // The sharing test costs nothing and settles an edit that wrote nothing. The full
        // comparison then catches an edit that wrote back the same values, so that feedsChanged is
        // not emitted for an unchanged list.
        outcome.feedsChanged = !outcome.feeds.isSharedWith(feedsBefore) && outcome.feeds != feedsBefore;
        if (fetched > 0) {
            const QList<bool> taken = takenBatches(outcome.feeds, batches);
            // A separate list for merge() to append to. The captured keys stay as they were taken,
            // which the callback needs for its comparison with m_items.
            QList<KeyFields> library = keys;
            FeedItemIndex<KeyFields> known(library);
            for (qsizetype i = 0; i < batches.size(); ++i)
                if (taken.at(i))
                    known.merge(library, batches.at(i).items, &outcome.accepted);
        }
        // Nobody reads the list when it did not change, so it is let go here instead of travelling
        // back to the main thread.
        if (!outcome.feedsChanged)
            outcome.feeds = {};
        return outcome;
    };
    // `done` is moved into the callback, so nothing after this point may call it from here. The
    // job and the callback hold their own shared copies of the keys and feeds.
    runInPool(&studioWorkPool(), this, std::move(job),
              [this, keys, feedsBefore, feedEdit, batches, change, fetched, done = std::move(done), editWork,
               attempt](Outcome& outcome) {
        // Any write to the feeds since the snapshot makes the outcome stale, even one that left
        // equal values. The items are compared by their keys instead, and just when articles were
        // fetched, as an edit of feeds alone does not depend on them.
        if (!m_feeds.isSharedWith(feedsBefore) || (fetched > 0 && !haveKeys(m_items, keys))) {
            // Starts over with the original arguments, so new snapshots are taken and the size is
            // judged again. A library that has shrunk below the limit meanwhile is then merged
            // directly.
            mergeFetched(feedEdit, batches, done, editWork, attempt + 1);
            return;
        }
        // The new feed list takes the place of the old one as a whole; the items found new are
        // handed over once, to be moved into the list in memory.
        if (outcome.feedsChanged) {
            // The feeds are replaced directly, with their own signal, because `append` below
            // leaves the feed list alone. The lasting record of the feed change is `change`, which
            // contains `feedEdit`.
            m_feeds = std::move(outcome.feeds);
            emit feedsChanged();
        }
        // A shared pointer lets the copies of `append` refer to one list of articles, so that they
        // can be moved out and not copied again.
        auto found = std::make_shared<QList<ReadingItem>>(std::move(outcome.accepted));
        const int feedCount = outcome.feedCount;
        const LibraryEdit append = [found, feedCount](QList<FeedSubscription>&, QList<ReadingItem>& items) {
            // Counted before the move and the clearing, after which the list is empty.
            const int count = int(found->size());
            items.reserve(items.size() + found->size());
            std::move(found->begin(), found->end(), std::back_inserter(items));
            // The articles have been moved from and are worth nothing any more. With the list
            // emptied, another run would add nothing instead of a row of hollow items.
            found->clear();
            return feedCount + count;
        };
        // Two forms of one merge: `change` works out everything from whatever lists it is given,
        // while `append` is right just for the lists checked above.
        done(edit(change, append));
    });
}

// ----- Feeds ------------------------------------------------------------------------------

void ReadStudioViewModel::refreshAllFeeds(bool silent, std::function<void()> done)
{
    // Lets the paths below end in the same way whether or not a callback was given.
    auto finish = [done] {
        if (done)
            done();
    };
    // A second refresh does not start while one is running. `done` is called all the same, so a
    // caller that waits for it is not left hanging.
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
    // Counts this run as under way. The matching -1 is at the end of the mergeFetched callback, so
    // the run also counts while a large merge is on the worker.
    adjustBusy(m_refreshRuns, 1, &ReadStudioViewModel::isSyncingFeedsChanged);
    m_services.feedSync->syncAll(m_feeds, 6, this, [this, silent, finish](const QList<FeedSyncResult>& results) {
        // The results are captured by value because the edit can outlive this callback and run on
        // another thread.
        const LibraryEdit feedEdit = [results](QList<FeedSubscription>& feeds, QList<ReadingItem>&) {
            // The positions stay right throughout the loop, since the edit changes feeds in place
            // and neither adds nor removes any.
            const QHash<QUuid, qsizetype> positions = feedPositions(feeds);
            for (const FeedSyncResult& result : results) {
                // A feed removed while it was fetched takes its results with it.
                const auto position = positions.constFind(result.feedID);
                if (position == positions.cend())
                    continue;
                FeedSubscription* feed = &feeds[*position];
                // Time and error are written for a failed sync as well as for a good one. A
                // success carries no error and so clears the one left by an earlier failure.
                feed->lastSyncedAt = result.syncedAt;
                feed->lastError = result.errorMessage;
                // Site address, icon and format are overwritten just when the sync brought one, so
                // a failed or sparse answer does not erase what is known.
                if (result.updatedSiteURL)
                    feed->siteURL = result.updatedSiteURL;
                if (result.updatedIconURL)
                    feed->iconURL = result.updatedIconURL;
                if (result.format)
                    feed->format = result.format;
            }
            // Zero, so that the number given to the callback counts new articles and nothing else.
            return 0;
        };
        QList<FetchedItems> batches;
        // A failed feed contributes no batch; its error has reached the subscription through
        // `feedEdit` above.
        for (const FeedSyncResult& result : results)
            if (!result.errorMessage)
                batches.append({ result.feedID, result.items });
        // The outcome is told once the new items are in the library.
        mergeFetched(feedEdit, batches, [this, results, silent, finish](int added) {
            // firstFailure points into `results`, which this lambda holds by value, so the pointer
            // is good for as long as the lambda runs.
            int failures = 0;
            const FeedSyncResult* firstFailure = nullptr;
            // One condition both counts the failures and notes the first. With errors at the
            // second and fifth result, `failures` ends at 2 and the pointer stays on the second.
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
                // Without a title in the result, the subscription's own title is looked up. It can
                // stay empty when the feed was removed during the sync.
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
            // A silent refresh holds back the toasts alone: the date, the tile and the log entries
            // above are done either way.
            if (!silent) {
                const QString n = QString::number(results.size());
                // A failed feed is always named with its reason: a sync where feeds failed
                // never reads as "up to date".
                const QString why = firstFailure ? QStringLiteral(" — %1: %2").arg(failedTitle, *firstFailure->errorMessage)
                                                 : QString();
                // Both numbers need their own singular or plural in English, so the sentence is
                // put together from two counted parts: 1 feed and 3 articles give "Synced 1 feed ·
                // 3 new articles".
                const QString syncedEnglish = QStringLiteral("Synced ")
                    + plimEnglishCount(results.size(), QStringLiteral("%1 feed"), QStringLiteral("%1 feeds"))
                    + QStringLiteral(" · ")
                    + plimEnglishCount(added, QStringLiteral("%1 new article"), QStringLiteral("%1 new articles"));
                // The order of the cases matters. With 5 feeds: 3 articles and 1 failure give the
                // mixed message; 3 articles and no failure the plain one; no articles and 5
                // failures the network message; no articles and 2 failures "2 of 5 feeds could not
                // be updated". Just no articles and no failures reads as up to date.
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
            // Lowered before `done` is called, so that the callback finds this run no longer
            // counted and may start another refresh.
            adjustBusy(m_refreshRuns, -1, &ReadStudioViewModel::isSyncingFeedsChanged);
            finish();
        });
    });
}

void ReadStudioViewModel::refreshSingleFeed(const FeedSubscription& feed, std::function<void()> done)
{
    // Refused while a refresh is running, as in refreshAllFeeds, and here too `done` is still
    // called.
    if (isRefreshingFeeds() || !m_services.feedSync) {
        if (done)
            done();
        return;
    }
    adjustBusy(m_refreshRuns, 1, &ReadStudioViewModel::isSyncingFeedsChanged);
    // Copied because `feed` is a reference and need not exist any more when the answer arrives.
    const QString title = feed.title;
    m_services.feedSync->syncFeed(feed, this, [this, title, done](const FeedSyncResult& result) {
        const LibraryEdit feedEdit = [result](QList<FeedSubscription>& feeds, QList<ReadingItem>&) {
            // Nothing is recorded when the feed was removed during the fetch, and its articles are
            // then left out as well, by takenBatches.
            if (FeedSubscription* stored = findFeed(feeds, result.feedID)) {
                stored->lastSyncedAt = result.syncedAt;
                stored->lastError = result.errorMessage;
            }
            return 0;
        };
        QList<FetchedItems> batches;
        // With an error there is nothing to merge, but mergeFetched is still called, because
        // `feedEdit` has to store the error and the time on the feed.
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
    // `done` learns whether the feed is subscribed in the end: true also when it already was,
    // false for a bad address, a missing service or a failed fetch.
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
    // Fully encoded and lowered, so that an address typed with other letter case is recognised
    // among the stored ones, which are lowered in the same way.
    const QString wanted = url->url.toString(QUrl::FullyEncoded).toLower();
    for (const FeedSubscription& feed : std::as_const(m_feeds)) {
        if (feed.feedURL.toLower() == wanted) {
            // Already subscribed: the feed is shown in the sidebar and nothing is fetched.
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
    // The number identifies this run in m_subscriptionsUnderWay, so two runs for one address have
    // separate entries. The counter is shared with the OPML imports. Each way out from here on
    // must remove the entry and lower m_subscribeRuns again.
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
            // The test by id lets the edit be applied again to a list that already holds the
            // subscription without adding it twice.
            if (!findFeed(feeds, subscription.id))
                feeds.append(subscription);
            return 0;
        };
        // The batch names no feed, so takenBatches accepts it without looking at the
        // subscriptions. `feedEdit` returns 0, so `added` is the number of articles.
        mergeFetched(feedEdit, { FetchedItems { std::nullopt, fetched } }, [this, run, subscription, fetched, finish](int added) {
            m_subscriptionsUnderWay.remove(run);
            setSidebarSelection(ReadSidebarSelection::feed(subscription.id));
            // The first fetched article may have been dropped as a repeat of one stored under
            // another id. Its own id is then not in the library, and the selection is left as it
            // is.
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
    // The edit captures the id by value, so it can be applied to another copy of the lists later
    // without needing `feed`.
    const QUuid id = feed.id;
    edit([id, removeItems](QList<FeedSubscription>& feeds, QList<ReadingItem>& items) {
        feeds.removeIf([&](const FeedSubscription& f) { return f.id == id; });
        // Without `removeItems` the feed's articles stay in the library and keep a feedID that no
        // subscription answers to any more.
        if (removeItems)
            items.removeIf([&](const ReadingItem& item) { return item.feedID == id; });
        return 0;
    });
    // The sidebar leaves the removed feed; the opened item stays open while it exists.
    if (m_sidebarSelection == ReadSidebarSelection::feed(id)) {
        // The kept row belongs to the stream being left, so it is dropped before the sidebar moves
        // to the unread inbox.
        dropStreamKeep();
        assign(m_sidebarSelection, ReadSidebarSelection::smart(SmartViewKind::inboxUnread),
               &ReadStudioViewModel::sidebarSelectionChanged);
    }
    // Needed because the edit may have removed the selected article together with its feed.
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
        // A feed without a site address is passed over like one with another id, so the loop ends
        // and nothing is opened.
        if (feed.id != feedID || !feed.siteURL)
            continue;
        // The site address comes from the feed's own data, so its scheme is checked before it goes
        // to the system's opener. The log entry names just the scheme.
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
    // An empty string means that the last sync left no error. refreshAllFeeds and
    // refreshSingleFeed write this field, and a good sync clears it.
    if (!feed.lastError)
        return {};
    return t(QStringLiteral("Last update failed: %1"), QStringLiteral("Son güncelleme başarısız: %1")).arg(*feed.lastError);
}

std::optional<FeedSubscription> ReadStudioViewModel::selectedFeed() const
{
    // Returns a copy, so it can be kept while the feeds change. There is none when the sidebar
    // shows something other than a feed, or a feed that is no longer in the list.
    if (m_sidebarSelection.kind() != ReadSidebarSelection::Kind::feed)
        return std::nullopt;
    for (const FeedSubscription& feed : m_feeds)
        if (feed.id == m_sidebarSelection.feedID())
            return feed;
    return std::nullopt;
}

void ReadStudioViewModel::setStarterFeedsEnabled(bool enabled)
{
    // The setting is stored first, and so also when the feed list turns out to need no change.
    updateSettings([enabled](ReadAppSettings& settings) { settings.starterFeedsEnabled = enabled; });
    if (enabled) {
        QSet<QString> known;
        // Feeds are compared by address with letter case ignored, so a starter feed the user has
        // subscribed to already is not added a second time.
        for (const FeedSubscription& feed : std::as_const(m_feeds))
            known.insert(feed.feedURL.toLower());
        QList<FeedSubscription> missing;
        for (const FeedSubscription& feed : StarterFeedsCatalog::defaultStarterFeeds())
            if (!known.contains(feed.feedURL.toLower()))
                missing << feed;
        if (missing.isEmpty())
            return;
        // The comparison is made again inside the edit, because the edit may be applied to a list
        // other than the one `missing` was worked out from.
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
    // Removal goes by the isStarterFeed flag and not by address. Articles already fetched from
    // these feeds stay, as the edit does not touch the items.
    const int removed = edit([](QList<FeedSubscription>& feeds, QList<ReadingItem>&) {
        return static_cast<int>(feeds.removeIf([](const FeedSubscription& feed) { return feed.isStarterFeed; }));
    });
    // The count comes from the edit itself, so switching the setting off with no starter feed in
    // the list shows no message.
    if (removed > 0)
        showToast(t(QStringLiteral("Removed %1 starter feeds").arg(removed),
                    QStringLiteral("%1 başlangıç beslemesi kaldırıldı").arg(removed)),
                  false);
}

// ----- Saving pages and importing books ---------------------------------------------------

void ReadStudioViewModel::saveWebURL(const QString& urlString, bool selectAfterSave, std::function<void(bool)> done)
{
    auto finish = [done](bool result) {
        if (done)
            done(result);
    };
    if (refuseOverlongAddress(urlString, StudioConfirmationRequest::Kind::saveURL)) {
        finish(false);
        return;
    }
    const auto url = ReadURLCommand::validatedWebURL(urlString);
    // An unusable address and a missing article service end in the same way, with the message and
    // done(false), before the run is counted as busy.
    if (!url || !m_services.articles) {
        showToast(t(QStringLiteral("Enter a valid http(s) URL to save offline."),
                    QStringLiteral("Çevrimdışı kaydetmek için geçerli bir http(s) adresi girin.")),
                  true);
        finish(false);
        return;
    }
    adjustBusy(m_archiveRuns, 1, &ReadStudioViewModel::isArchivingURLChanged);
    const QUrl target = url->url;
    // The number names this run in m_archivesUnderWay, so saving one page twice at a time gives
    // two entries that are removed separately.
    const quint64 run = ++m_lastArchiveRun;
    m_archivesUnderWay.insert(run, url->text);
    m_services.articles->fetchAndArchive(target, 220, this,
                                         [this, run, target, selectAfterSave, finish](const StudioArticlePort::Result& result) {
        m_archivesUnderWay.remove(run);
        if (!result) {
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
        // Empty when the page has no address. The tests below then match nothing, so that pages
        // without an address do not replace one another.
        const QString key = fresh.url.value_or(QString()).toLower();
        // Put it in memory first to learn which identity the page keeps.
        QUuid keptID = fresh.id;
        // The same test as in the edit below, and the two must stay alike: this loop foretells
        // which id the edit will keep, and selectItem relies on it afterwards.
        for (const ReadingItem& item : std::as_const(m_items))
            if (item.kind == ReadingSourceKind::webArticle && item.url && !key.isEmpty() && item.url->toLower() == key) {
                keptID = item.id;
                break;
            }
        edit([fresh, key](QList<FeedSubscription>&, QList<ReadingItem>& items) {
            for (ReadingItem& item : items) {
                // Just a saved web article gives way to the new copy. A feed article with the same
                // address is left alone, and the page is then saved beside it.
                if (item.kind != ReadingSourceKind::webArticle || !item.url || key.isEmpty() || item.url->toLower() != key)
                    continue;
                // The new content under the old identity: highlights stay attached, and the
                // star, tags and saved date are kept.
                ReadingItem replaced = fresh;
                replaced.id = item.id;
                replaced.isStarred = item.isStarred;
                replaced.tags = item.tags;
                replaced.savedAt = item.savedAt;
                // Everything not carried over above comes from the fresh copy, including its read
                // state and reading progress.
                item = replaced;
                return 0;
            }
            // The id test keeps the page from being added twice when the edit meets a list that
            // already has it. New pages go to the front of the list.
            if (!findItem(items, fresh.id))
                items.prepend(fresh);
            return 1;
        });
        publishIdleLiveTile();
        if (selectAfterSave) {
            // The sidebar is switched first, because selectItem looks for the item in the stream
            // then shown in order to keep its row there.
            setSidebarSelection(ReadSidebarSelection::smart(SmartViewKind::readLater));
            selectItem(keptID);
        }
        m_logger->info(QStringLiteral("Archived web article offline: '%1' (%2 words)")
                           .arg(PlimTextUtils::harmlessText(fresh.title), QString::number(fresh.wordCount)),
                       QStringLiteral("archive"));
        showToast(t(QStringLiteral("Saved offline: %1").arg(fresh.title), QStringLiteral("Çevrimdışı kaydedildi: %1").arg(fresh.title)),
                  false);
        adjustBusy(m_archiveRuns, -1, &ReadStudioViewModel::isArchivingURLChanged);
        finish(true);
    });
}

void ReadStudioViewModel::saveURLFromClipboard()
{
    // A missing clipboard service, an empty clipboard and text that is no web address all lead to
    // the same message.
    const std::optional<QString> text = m_services.clipboard ? m_services.clipboard->text() : std::nullopt;
    const auto url = text ? ReadURLCommand::validatedWebURL(*text) : std::nullopt;
    if (!url) {
        showToast(t(QStringLiteral("Clipboard does not contain a valid http(s) URL."),
                    QStringLiteral("Panoda geçerli bir http(s) bağlantısı bulunamadı.")),
                  true);
        return;
    }
    // The page is fetched later, and the view model may be gone by then. The guarded pointer
    // becomes null in that case and the callback does nothing.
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
    // Whether the item is listed was found out above, before the edit below can mark it read;
    // asked afterwards, an unread stream might no longer contain it.
    setSelectedItemID(id);
    // Together with the id goes the stream it was opened from: sidebar selection, filter and
    // search text.
    if (listed)
        m_streamKeep = StreamKeep { id, m_sidebarSelection, m_streamFilter, m_searchQuery };
    // The answer on show was about the item left behind. The request is stopped before the texts
    // are cleared, so that a late answer cannot fill them again.
    cancelAIRequest();
    setAIResponseText(QString());
    setAIErrorMessage(std::nullopt);
    // An id not in the library is still selected and the AI texts are cleared, but there is
    // nothing to mark as opened.
    if (!indexOfItem(id))
        return;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Read here and captured by value: the edit may be applied again later and must then do the
    // same, even if the setting has changed.
    const bool markRead = m_settings.markReadOnOpen;
    edit(LibraryEdit([id, now, markRead](QList<FeedSubscription>&, QList<ReadingItem>& items) {
        ReadingItem* item = findItem(items, id);
        if (!item)
            return 0;
        item->lastOpenedAt = now;
        // Opening marks feed and web articles alone as read. A book or comic becomes read by
        // reaching its last chapter or page, in applyPosition.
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
    if (!files.isEmpty())
        importBookFiles(files);
}

void ReadStudioViewModel::importBookFiles(const QStringList& requestedPaths, std::function<void()> done)
{
    // A file whose name was not valid UTF-8 reached the window as a name no file answers to
    // (see EBookEngine::hasUnreadableName): said at once, and not imported.
    QStringList filePaths;
    // Holds the message for the first unreadable name. Any further ones go to the log alone, so
    // one import shows one such message.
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
    // Reached also when every name was refused. `done` is called in any case, so a caller can rely
    // on it.
    if (filePaths.isEmpty() || !m_services.books) {
        if (done)
            done();
        return;
    }
    // Shared with the import service and kept in m_bookImports: cancelBookImport stops the run
    // through it, and updateBookImportProgress reads its progress.
    auto control = std::make_shared<EBookImportControl>();
    // Clock and timer start with the first of several imports at a time. A further one joins them,
    // so the time counted is that since the first began.
    if (m_bookImports.isEmpty()) {
        m_bookImportClock.start();
        m_bookImportTimer.start();
    }
    m_bookImports.append(control);
    // The key is the control's plain address. That is sound because the callback holds the control
    // until it has removed this entry, so no other control can have the address meanwhile.
    m_bookImportFiles.insert(control.get(), filePaths);
    adjustBusy(m_importRuns, 1, &ReadStudioViewModel::isImportingBookChanged);
    m_services.books->importBooks(filePaths, control, this, [this, done, control](const QList<ReadingItem>& imported, const QStringList& failures) {
        m_bookImports.removeOne(control);
        m_bookImportFiles.remove(control.get());
        // Must follow the removal above: with no run left it stops the timer and sets the progress
        // back to 0.
        updateBookImportProgress();
        adjustBusy(m_importRuns, -1, &ReadStudioViewModel::isImportingBookChanged);
        if (control->isCancelled()) {
            // Cancelled after a file was done: its book does not join the library either.
            QStringList folders;
            for (const ReadingItem& item : imported)
                if (item.bookDirectoryPath)
                    folders << *item.bookDirectoryPath;
            // The folders are deleted on the I/O pool, as removing whole books from disk could
            // hold up the main thread.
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
            // The books must be in the library before selectItem is called, or it would find no
            // item to mark as opened.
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
        // Some files can fail while others succeed, so this follows the success message and does
        // not replace it. Just the first failure is shown.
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
        // Going backwards while prepending keeps the order: for A, B, C the list receives C, then
        // B, then A, and begins A, B, C. An id already present is left where it is.
        for (qsizetype i = books.size() - 1; i >= 0; --i)
            if (!findItem(items, books[i].id))
                items.prepend(books[i]);
        return 0;
    });
    adding.namedApart = true;
    edit(adding);
    // Each book with a folder is noted in m_pendingBooks with that folder, its title and
    // `listedAgain`. A book without a folder path is passed over.
    for (const ReadingItem& book : books)
        if (book.bookDirectoryPath)
            m_pendingBooks.append({ book.id, *book.bookDirectoryPath, listedAgain, book.title });
}

void ReadStudioViewModel::cancelBookImport()
{
    // This just asks the runs to stop. They stay in m_bookImports until their own callbacks
    // arrive, which discard the finished books and report the cancellation.
    for (const auto& run : std::as_const(m_bookImports))
        run->cancel();
}

void ReadStudioViewModel::updateBookImportProgress()
{
    double progress = 0.0;
    // The total is the plain average of the running imports: runs at 0.5 and 1.0 show 0.75. A
    // finished run leaves the list, so the value can fall: with runs at 0.9 and 0.1 it goes from
    // 0.5 to 0.1 once the first is done.
    for (const auto& run : std::as_const(m_bookImports))
        progress += run->progress();
    // The empty case is taken apart because dividing by the number of runs would divide by 0.
    progress = m_bookImports.isEmpty() ? 0.0 : progress / double(m_bookImports.size());
    // Progress appears half a second after the first import began, so a quick import finishes
    // without it flashing up.
    const bool shows = !m_bookImports.isEmpty() && m_bookImportClock.elapsed() >= 500;
    if (m_bookImports.isEmpty())
        m_bookImportTimer.stop();
    // The signal is sent just when a value has changed, so repeated calls with nothing new cause
    // no redrawing.
    if (progress != m_bookImportProgress || shows != m_showsBookImportProgress) {
        m_bookImportProgress = progress;
        m_showsBookImportProgress = shows;
        emit bookImportProgressChanged();
    }
}

void ReadStudioViewModel::openItemInBrowser(const QUuid& id)
{
    const auto index = indexOfItem(id);
    if (!index || !m_items.at(*index).url || !m_services.urlOpener)
        return;
    const QUrl url(*m_items.at(*index).url);
    // An item's address can come from a feed, so it is held to http and https before being handed
    // to the system. The log gets the scheme and not the address.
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
    // Surrounding blanks are dropped before parsing, and the data test below trims again because
    // it looks at the text itself.
    const QUrl url(address.trimmed());
    // A data address has no host and would fail isWebAddress, so it is judged here by its media
    // type: "data:image/png;..." passes and "data:text/html,..." does not. Letter case is ignored
    // because QUrl lowers the scheme while the text keeps its own spelling.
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
    if (!files.isEmpty())
        importOPML(files.first());
}

void ReadStudioViewModel::importOPML(const QString& filePath, std::function<void()> done)
{
    // Read, parsed and checked on a worker: the subscriptions the file names with a web
    // address, and how many rows were skipped for naming none.
    struct Parsed {
        // Either the accepted rows or a message ready to be shown. An error is already in the
        // user's language, as the callback shows it unchanged.
        std::expected<QList<FeedSubscription>, QString> rows;
        int skipped = 0;
    };
    // Copied for the worker, which must not read the member while the main thread may change it.
    const PlimLanguage language = m_language;
    const quint64 run = ++m_lastFeedRun;
    // Entered before the work starts. Both ends, the failed read and the finished merge, must
    // remove it again.
    m_opmlImportsUnderWay.insert(run, QFileInfo(filePath).fileName());
    auto read = QtConcurrent::run(&studioWorkPool(), [filePath, language]() -> Parsed {
        // Opened without waiting and read only when it is a regular file: a pipe named
        // .opml would otherwise hold this thread (and the program's exit) forever.
        const auto read = PlimFileIO::readRegularFile(filePath, PlimFileIO::OpenOptions { maxOPMLBytes, true });
        if (!read) {
            // The two cases with a wording of their own return here. A system error leaves the
            // switch and passes on the message that came with it.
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
        Parsed result { QList<FeedSubscription>() };
        for (const OPMLSubscription& row : std::as_const(*parsed)) {
            const auto url = ReadURLCommand::validatedWebURL(row.feedURL);
            if (!url || !row.feedURL.trimmed().contains(QStringLiteral("://"))
                || !(row.feedURL.trimmed().startsWith(QStringLiteral("http://"), Qt::CaseInsensitive)
                     || row.feedURL.trimmed().startsWith(QStringLiteral("https://"), Qt::CaseInsensitive))) {
                ++result.skipped;
                continue;
            }
            result.rows->append(row.toFeedSubscription());
        }
        return result;
    });
    PlimDelivery::then(std::move(read), this, [this, run, filePath, done](const Parsed& parsed) {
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
        // Works from the list it is given and not from m_feeds, as mergeFetched may run it on a
        // worker or again on another list.
        const LibraryEdit feedEdit = [rows](QList<FeedSubscription>& feeds, QList<ReadingItem>&) {
            noteLibraryWalk(feeds.size() + rows.size());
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
            // With no batches to merge this is the whole count, so `n` below is the number of
            // feeds added.
            return added;
        };
        const int skipped = parsed.skipped;
        // The empty batches spare the items any indexing. The number of rows is passed as extra
        // work, because a long file over a short feed list would otherwise look small and be
        // compared on the main thread.
        mergeFetched(feedEdit, {}, [this, run, filePath, skipped, done](int n) {
            m_opmlImportsUnderWay.remove(run);
            m_logger->info(QStringLiteral("Imported OPML '%1': %2 new feeds, %3 skipped")
                               .arg(PlimTextUtils::harmlessText(QFileInfo(filePath).fileName()), QString::number(n),
                                    QString::number(skipped)),
                           QStringLiteral("opml"));
            QString message = plimCountedText(QStringLiteral("Imported ")
                                                  + plimEnglishCount(n, QStringLiteral("%1 feed"), QStringLiteral("%1 feeds"))
                                                  + QStringLiteral(" from OPML"),
                                              QStringLiteral("Imported %1 feed(s) from OPML").arg(n),
                                              QStringLiteral("OPML'den %1 besleme içe aktarıldı").arg(n), {}, m_language);
            if (skipped > 0)
                message += t(QStringLiteral(" (%1 skipped: not a web address)").arg(skipped),
                             QStringLiteral(" (%1 atlandı: web adresi değil)").arg(skipped));
            showToast(message, false);
            // With new feeds `done` is handed on to the refresh, which calls it even when it
            // cannot start. Without any it is called here, so it runs once on either path.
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
    // An empty path means that the dialog was dismissed; nothing is written and no message
    // appears.
    if (path.isEmpty())
        return;
    const QString text = OPMLCodec::exportSubscriptions(m_feeds, QString::fromLatin1(OPMLCodec::exportDocumentTitle),
                                                        QDateTime::currentDateTimeUtc());
    QString error;
    if (writeTextFile(path, text, &error))
        showToast(t(QStringLiteral("Exported OPML subscriptions"), QStringLiteral("OPML abonelikleri dışa aktarıldı")),
                  false);
    else
        showToast(error, true);
}

bool ReadStudioViewModel::writeTextFile(const QString& path, const QString& text, QString* error)
{
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and puts it in place on commit, so a failed export
    // leaves an existing file of that name as it was. The steps stop at the first failure. `error`
    // must not be null, as it is written without a test.
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

// ----- Reading state -------------------------------------------------------------------------

void ReadStudioViewModel::toggleRead(const QUuid& itemID)
{
    const auto index = indexOfItem(itemID);
    if (!index)
        return;
    // The new value is settled once, here, and the edit stores it. An edit that flipped the state
    // itself would undo its own work when applied a second time.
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
    // Settled before the edit for the same reason as in toggleRead: applying the edit twice must
    // leave the star as it was set.
    const bool value = !m_items.at(*index).isStarred;
    edit(LibraryEdit([itemID, value](QList<FeedSubscription>&, QList<ReadingItem>& items) {
        if (ReadingItem* item = findItem(items, itemID))
            item->isStarred = value;
        return 0;
    }, { itemID }));
}

void ReadStudioViewModel::markVisibleItemsRead()
{
    // The ids are gathered before anything changes. Marking an item read can take it out of an
    // unread stream, so the edit could not go by the stream itself.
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
    // A copy, because the item is gone from m_items after the edit while m_pendingRemovals still
    // needs it.
    const ReadingItem removed = m_items.at(*index);
    // Without this, a scroll position still waiting would be turned into an edit for an item that
    // no longer exists.
    m_pendingScroll.remove(itemID);
    LibraryEdit deletion([itemID](QList<FeedSubscription>&, QList<ReadingItem>& items) {
        items.removeIf([&](const ReadingItem& item) { return item.id == itemID; });
        return 0;
    }, { itemID });
    deletion.namedApart = true;
    edit(deletion);
    // Its book's files go once the list without it is written (the write job), never before:
    // a write that fails keeps the book listed, and its files with it.
    m_pendingRemovals.append(removed);
    // The highlights go with their item, in memory through the first function and in the store
    // through the second.
    changeAnnotations([itemID](QList<ReadingAnnotation>& list) { list.removeIf([&](const ReadingAnnotation& a) { return a.itemID == itemID; }); },
                      [itemID](ReadingAnnotationStore& store) { return store.deleteAll(itemID); }, {}, {}, true);
    // The first item of the stream takes over, or none when it is empty. It is assigned directly
    // and not through selectItem, so an item that merely moves up is not marked as opened or read.
    if (m_selectedItemID == itemID) {
        const QList<ReadingItem> stream = filteredItems();
        assign(m_selectedItemID, stream.isEmpty() ? std::optional<QUuid>() : std::optional<QUuid>(stream.first().id),
               &ReadStudioViewModel::selectedItemIDChanged);
    }
    // Read-aloud stops just when it is reading the removed item.
    if (m_services.speech && m_services.speech->currentItemID() == itemID)
        m_services.speech->stop();
    publishIdleLiveTile();
    showToast(t(QStringLiteral("Removed from library"), QStringLiteral("Kütüphaneden kaldırıldı")), false);
}

namespace {

// (index + 1) / count with the index clamped first, so nothing overflows or divides by 0.
void applyPosition(ReadingItem& item, qint64 index, qint64 count, bool chapter, const QDateTime& now)
{
    // With 12 chapters, index 15 becomes 11, which gives a progress of 12/12 and marks the item
    // read; index -3 becomes 0 and gives 1/12. With a count of 0 the index becomes 0 and the
    // division is by 1.
    const qint64 clamped = std::clamp<qint64>(index, 0, std::max<qint64>(count - 1, 0));
    if (chapter)
        item.currentChapterIndex = clamped;
    else
        item.currentPageIndex = clamped;
    item.lastOpenedAt = now;
    item.readingProgress = double(clamped + 1) / double(std::max<qint64>(count, 1));
    // Sets the read mark and does not take it back: paging backwards from the end leaves the item
    // read.
    if (clamped == count - 1)
        item.isRead = true;
}

} // namespace

void ReadStudioViewModel::setEPUBChapter(const QUuid& itemID, qint64 chapterIndex)
{
    const auto index = indexOfItem(itemID);
    // A book without chapters is turned away here and once more in the edit, which may meet
    // another copy of the item and counts the chapters of that one.
    if (!index || m_items.at(*index).chapters.isEmpty())
        return;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    edit(LibraryEdit([itemID, chapterIndex, now](QList<FeedSubscription>&, QList<ReadingItem>& items) {
        if (ReadingItem* item = findItem(items, itemID); item && !item->chapters.isEmpty())
            applyPosition(*item, chapterIndex, item->chapters.size(), true, now);
        return 0;
    }, { itemID }));
    publishIdleLiveTile();
}

void ReadStudioViewModel::nextEPUBChapter()
{
    // The guard keeps the addition from overflowing at the largest value. A step past the last
    // chapter is not stopped here: applyPosition clamps it, so the last chapter stays and counts
    // as read.
    if (const auto item = selectedItem(); item && item->kind == ReadingSourceKind::epubBook)
        setEPUBChapter(item->id, item->currentChapterIndex < std::numeric_limits<qint64>::max() ? item->currentChapterIndex + 1 : item->currentChapterIndex);
}

void ReadStudioViewModel::previousEPUBChapter()
{
    // At the first chapter it stays at 0, and setEPUBChapter still records the item as opened now.
    if (const auto item = selectedItem(); item && item->kind == ReadingSourceKind::epubBook)
        setEPUBChapter(item->id, item->currentChapterIndex > 0 ? item->currentChapterIndex - 1 : 0);
}

void ReadStudioViewModel::setComicPage(const QUuid& itemID, qint64 pageIndex)
{
    const auto index = indexOfItem(itemID);
    // The same pattern as in setEPUBChapter: checked here to avoid a needless edit, and again on
    // the item the edit actually meets.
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
    // In a two-page spread one step turns two pages, so from page index 3 a step of 1 leads to 5.
    if (m_settings.comicLayoutMode == ComicLayoutMode::twoPageSpread)
        delta *= 2;
    // The stored index is held between 0 and 2^40 before the step, at most 200000 either way, is
    // added, so the sum stays far from the limits of 64 bits. The real page count is applied
    // later, in applyPosition.
    setComicPage(item->id, std::clamp<qint64>(item->currentPageIndex, 0, 1LL << 40) + delta);
}

void ReadStudioViewModel::updateArticleScrollProgress(const QUuid& itemID, double progress)
{
    const auto index = indexOfItem(itemID);
    if (!index)
        return;
    // Not-a-number is handled first because clamp would pass it through: each comparison with it
    // is false.
    const double p = std::isnan(progress) ? 0.0 : std::clamp(progress, 0.0, 1.0);
    const ReadingItem& item = m_items.at(*index);
    const double stored = item.readingProgress;
    // Stored only on a real change: a 0.04 step, crossing the read mark, or the end.
    const bool crossesRead = p >= 0.92 && !item.isRead;
    const bool reachesEnd = p >= 1.0 && stored < 1.0;
    // With 0.50 stored, a position of 0.53 is ignored and one of 0.55 is kept. The distance is
    // measured from the stored value, so slow scrolling adds up until it counts.
    if (std::abs(p - stored) < 0.04 && !crossesRead && !reachesEnd)
        return;
    if (p == stored && !crossesRead)
        return;
    // Keeps just the latest position per item; flushScrollProgress turns the collection into a
    // single edit.
    m_pendingScroll.insert(itemID, p);
    // In memory at once; the write waits until the scrolling pauses.
    ReadingItem& changed = m_items[*index];
    changed.readingProgress = p;
    if (p >= 0.92)
        changed.isRead = true;
    emit itemsChanged();
    // Starting a running timer again puts it back to its full time, so constant scrolling keeps
    // moving the write further off.
    m_scrollTimer.start(m_services.durations.scrollDebounce);
}

void ReadStudioViewModel::flushScrollProgress()
{
    // Stopped so that a call from elsewhere does not leave the timer to fire for positions already
    // handed over.
    m_scrollTimer.stop();
    if (m_pendingScroll.isEmpty())
        return;
    // The member is emptied in the same step, so positions that arrive afterwards gather for the
    // next flush.
    const QHash<QUuid, double> positions = std::exchange(m_pendingScroll, {});
    const QList<QUuid> scrolled = positions.keys();
    // Queued directly rather than passed to edit(), because the items in memory already have these
    // values and just the written library still lacks them.
    m_pendingEdits.append(LibraryEdit([positions](QList<FeedSubscription>&, QList<ReadingItem>& items) {
        for (ReadingItem& item : items) {
            const auto it = positions.constFind(item.id);
            if (it == positions.constEnd())
                continue;
            item.readingProgress = *it;
            // The same limit as in updateArticleScrollProgress. With different limits the screen
            // and the stored library would disagree on what has been read.
            if (*it >= 0.92)
                item.isRead = true;
        }
        return 0;
    }, QSet<QUuid>(scrolled.cbegin(), scrolled.cend())));
    scheduleWrite();
}

// ----- Highlights --------------------------------------------------------------------------

void ReadStudioViewModel::addHighlight(const QString& quote, const QString& note, HighlightColor color)
{
    if (!libraryIsReady())
        return;
    const auto item = selectedItem();
    const QString trimmed = quote.trimmed();
    // Nothing happens without a selected item or for a quote of blanks alone; no message is shown
    // for either.
    if (!item || trimmed.isEmpty())
        return;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    ReadingAnnotation annotation;
    annotation.id = QUuid::createUuid();
    annotation.itemID = item->id;
    // Title, address, author, kind and chapter are copied into the highlight, so it shows where
    // the quote came from without looking the item up.
    annotation.itemTitle = item->title;
    annotation.itemURL = item->url;
    annotation.itemAuthor = item->author;
    annotation.sourceKind = item->kind;
    annotation.chapterTitle = item->activeChapterTitle();
    annotation.quote = trimmed;
    // The note is stored as typed, while the quote has its surrounding blanks removed.
    // updateHighlight trims both.
    annotation.note = note;
    annotation.color = color;
    annotation.createdAt = now;
    annotation.updatedAt = now;
    // The id counts as pending until the store has answered. Both callbacks below remove it, so
    // neither may be left out.
    m_pendingHighlightIDs.insert(annotation.id);
    emit pendingHighlightsChanged();
    // The highlight goes to the front of the list in memory and is also added to the store. On
    // failure the whole annotation is handed on with the reason, so the receiver still has its
    // text.
    changeAnnotations([annotation](QList<ReadingAnnotation>& list) { list.prepend(annotation); },
                      [annotation](ReadingAnnotationStore& store) { return store.add(annotation); },
                      [this, id = annotation.id] {
                          m_pendingHighlightIDs.remove(id);
                          emit pendingHighlightsChanged();
                          showToast(t(QStringLiteral("Highlight saved"), QStringLiteral("Vurgu kaydedildi")), false);
                      },
                      [this, annotation](const QString& reason) {
                          m_pendingHighlightIDs.remove(annotation.id);
                          emit pendingHighlightsChanged();
                          emit highlightSaveFailed(annotation, reason);
                      });
}

void ReadStudioViewModel::updateHighlight(const QUuid& id, const std::optional<QString>& quote,
                                          const std::optional<QString>& note, const std::optional<HighlightColor>& color)
{
    // One time in whole seconds for the entry in memory, taken once before the change.
    const QDateTime now = PlimDate::nowUtcSeconds();
    // A field passed as nullopt is left as it is, while an empty note is a value and clears the
    // note. The function for the list refers to the arguments by reference and must not be kept
    // beyond this call; the one for the store holds copies.
    changeAnnotations(
        [&](QList<ReadingAnnotation>& list) {
            for (ReadingAnnotation& annotation : list) {
                if (annotation.id != id)
                    continue;
                if (quote)
                    annotation.quote = PlimTextUtils::trimmedWhitespace(*quote);
                if (note)
                    annotation.note = PlimTextUtils::trimmedWhitespace(*note);
                if (color)
                    annotation.color = *color;
                annotation.updatedAt = now;
            }
        },
        [id, quote, note, color](ReadingAnnotationStore& store) { return store.update(id, quote, note, color); });
}

void ReadStudioViewModel::deleteHighlight(const QUuid& id)
{
    // The message is shown by the callback and not straight away, so "deleted" is not claimed
    // before the store has answered.
    changeAnnotations([id](QList<ReadingAnnotation>& list) { list.removeIf([&](const ReadingAnnotation& a) { return a.id == id; }); },
                      [id](ReadingAnnotationStore& store) { return store.remove(id); },
                      [this] { showToast(t(QStringLiteral("Highlight deleted"), QStringLiteral("Vurgu silindi")), false); });
}

void ReadStudioViewModel::copyText(const QString& text)
{
    if (m_services.clipboard)
        m_services.clipboard->setText(text);
}

void ReadStudioViewModel::copySelectedItemHighlightsMarkdown()
{
    if (!libraryIsReady())
        return;
    const auto item = selectedItem();
    if (!item)
        return;
    const QString text = ReadingAnnotationStore::exportMarkdown(*item, annotationsForSelectedItem(),
                                                                QDateTime::currentDateTimeUtc());
    if (m_services.clipboard)
        m_services.clipboard->setText(text);
    showToast(t(QStringLiteral("Copied Obsidian Markdown to clipboard"), QStringLiteral("Obsidian Markdown panoya kopyalandı")),
              false);
}

void ReadStudioViewModel::exportSelectedItemHighlightsMarkdown()
{
    if (!libraryIsReady())
        return;
    const auto item = selectedItem();
    if (!item)
        return;
    const QString text = ReadingAnnotationStore::exportMarkdown(*item, annotationsForSelectedItem(),
                                                                QDateTime::currentDateTimeUtc());
    // A title such as "My Book" suggests the name "my-book-highlights.md".
    saveMarkdownViaPanel(text, sanitizeFilename(item->title) + QStringLiteral("-highlights.md"));
}

void ReadStudioViewModel::copyNotebookMarkdown(const QList<ReadingAnnotation>& annotations)
{
    if (!libraryIsReady())
        return;
    // Works on the list the caller passes, which may be a part of the notebook;
    // exportFullNotebookMarkdown takes all annotations in memory.
    const QString text = ReadingAnnotationStore::exportFullNotebookMarkdown(annotations, QDateTime::currentDateTimeUtc());
    if (m_services.clipboard)
        m_services.clipboard->setText(text);
    showToast(t(QStringLiteral("Copied full notebook Markdown"), QStringLiteral("Tüm defter Markdown kopyalandı")), false);
}

void ReadStudioViewModel::exportFullNotebookMarkdown()
{
    if (!libraryIsReady())
        return;
    const QString text = ReadingAnnotationStore::exportFullNotebookMarkdown(m_annotations, QDateTime::currentDateTimeUtc());
    saveMarkdownViaPanel(text, QStringLiteral("tavrel-highlights-notebook.md"));
}

QString ReadStudioViewModel::sanitizeFilename(const QString& text)
{
    QString result;
    qsizetype kept = 0;
    // Goes by whole code points, so a character outside the basic plane counts as one and is not
    // cut in half. "C++ Notes: 2nd" becomes "c-notes-2nd": letters and digits stay, each space
    // becomes a hyphen, and other signs, path separators and dots among them, are dropped.
    for (char32_t scalar : text.toLower().toUcs4()) {
        // The limit is on characters kept, so dropped ones do not use it up. It also ends the loop
        // early for a very long title.
        if (kept >= 64)
            break;
        QString piece;
        if (scalar == U' ')
            piece = QStringLiteral("-");
        else if (QChar::isLetterOrNumber(scalar) || QChar::isMark(scalar) || scalar == U'-' || scalar == U'_')
            piece = QString::fromUcs4(&scalar, 1);
        if (piece.isEmpty())
            continue;
        result += piece;
        ++kept;
    }
    return result.isEmpty() ? QStringLiteral("tavrel-export") : result;
}

void ReadStudioViewModel::saveMarkdownViaPanel(const QString& content, const QString& defaultFilename)
{
    if (!m_services.fileDialogs)
        return;
    const QString path = m_services.fileDialogs->chooseFileToSave({ defaultFilename, { QStringLiteral("Markdown (*.md)") } });
    // As with the OPML export, a dismissed dialog ends this without a message.
    if (path.isEmpty())
        return;
    QString error;
    if (writeTextFile(path, content, &error))
        showToast(t(QStringLiteral("Exported Markdown file"), QStringLiteral("Markdown dosyası dışa aktarıldı")), false);
    else
        showToast(error, true);
}

// ----- Read-aloud ----------------------------------------------------------------------------

void ReadStudioViewModel::toggleAudioReadAloud()
{
    // Paused speech counts as active, so the same command resumes it. Just when nothing is
    // speaking or paused is the selected item started from the beginning.
    if (m_services.speech && (m_services.speech->isSpeaking() || m_services.speech->isPaused()))
        m_services.speech->togglePlayPause();
    else
        playSelectedItemAloud();
}

void ReadStudioViewModel::playSelectedItemAloud()
{
    if (!libraryIsReady())
        return;
    // Without a selection the item read last is used, so read-aloud can also be started when
    // nothing is open.
    auto item = selectedItem();
    if (!item)
        item = lastReadItem();
    if (!item) {
        showToast(t(QStringLiteral("Select an article or book chapter first."),
                    QStringLiteral("Önce bir makale veya kitap bölümü seçin.")),
                  true);
        return;
    }
    const QString text = item->activePlainText();
    // Blank text is refused before the transport bar is shown, so the bar does not appear for an
    // item with nothing to read.
    if (text.trimmed().isEmpty()) {
        showToast(t(QStringLiteral("No speakable text in this item."), QStringLiteral("Bu içerikte seslendirilecek metin yok.")),
                  true);
        return;
    }
    setShowAudioTransportBar(true);
    if (m_services.speech)
        m_services.speech->play(item->id, displayTitle(*item), text, m_settings.speechRate,
                                m_settings.preferredVoiceIdentifier, m_language);
}

void ReadStudioViewModel::setSpeechRate(double rate)
{
    // A rate of 3.0 becomes 2.0 and one of 0.1 becomes 0.75. Not-a-number falls back to normal
    // speed, as clamp would let it through into the settings.
    const double r = std::isnan(rate) ? 1.0 : std::clamp(rate, 0.75, 2.0);
    updateSettings([r](ReadAppSettings& settings) { settings.speechRate = r; });
    if (m_services.speech)
        m_services.speech->setRateMultiplier(r, true);
}

void ReadStudioViewModel::setSpeechVoice(const std::optional<QString>& identifier)
{
    // Stored first and without regard to the speech service, so the choice is there for the next
    // playSelectedItemAloud.
    updateSettings([identifier](ReadAppSettings& settings) { settings.preferredVoiceIdentifier = identifier; });
    if (!m_services.speech)
        return;
    m_services.speech->setSelectedVoiceIdentifier(identifier);
    if (m_services.speech->isSpeaking())
        m_services.speech->setRateMultiplier(m_settings.speechRate, true);
}

// ----- AI ------------------------------------------------------------------------------------

void ReadStudioViewModel::runAIFiveBullets()
{
    runAITask(ReadAIPromptMode::fiveBullets, {});
}

void ReadStudioViewModel::runAITLDR()
{
    runAITask(ReadAIPromptMode::tldr, {});
}

void ReadStudioViewModel::runAIQuestion()
{
    // A question of blanks alone sends nothing and leaves the earlier answer on show.
    const QString question = m_aiQuestionInput.trimmed();
    if (!question.isEmpty())
        runAITask(ReadAIPromptMode::question, question);
}

void ReadStudioViewModel::cancelAIRequest()
{
    // The running request's answer no longer belongs to anything shown: it is stopped,
    // so it holds no thread and no connection while it waits on a slow server.
    ++m_aiRequestSerial;
    // The member is emptied before cancel() runs, so code reached from the cancellation does not
    // find the old token still in place.
    if (m_aiCancellation)
        std::exchange(m_aiCancellation, std::nullopt)->cancel();
    // The dropped callback returns before it gets to the loading flag, so the flag has to be
    // cleared here.
    setAIIsLoading(false);
}

void ReadStudioViewModel::runAITask(ReadAIPromptMode mode, const QString& question)
{
    if (!libraryIsReady())
        return;
    const auto item = selectedItem();
    if (!item || !m_services.ai)
        return;
    const QString text = item->activePlainText();
    // Asked before the earlier request is stopped, so an item without text shows its message and
    // leaves a running request alone.
    if (text.trimmed().isEmpty()) {
        setAIErrorMessage(t(QStringLiteral("No text available in this item for AI analysis."),
                            QStringLiteral("Bu içerikte AI analizi için metin bulunamadı.")));
        return;
    }
    // Only the newest request is shown: an earlier one still running is stopped.
    if (m_aiCancellation)
        m_aiCancellation->cancel();
    // From here on the callbacks of earlier requests no longer match and change nothing, even if
    // their answers were already on the way.
    const quint64 serial = ++m_aiRequestSerial;
    const QUuid itemID = item->id;
    setAIIsLoading(true);
    setAIErrorMessage(std::nullopt);
    setShowAIDrawer(true);
    // A new token for each request. The old one has been cancelled and would stop this request as
    // well.
    m_aiCancellation = PlimCancellationToken();
    // The request carries its own copy of the text, language and AI settings as they are now, so
    // later changes to them do not reach a request under way.
    StudioAIPort::Request request { mode, question, displayTitle(*item), text, m_language, m_settings.aiConfig,
                                    *m_aiCancellation };
    // Indexed by the value of ReadAIPromptMode, so the names must stand in the order of that enum.
    // A new mode needs a name here, or the lookup would read past the end.
    static const char* const modeNames[] = { "fiveBullets", "tldr", "question" };
    const QString modeName = QString::fromLatin1(modeNames[static_cast<int>(mode)]);
    // Provider and model are noted before the call, so the log names those actually asked even if
    // the settings change before the answer comes.
    const QString via = toString(request.config.provider) + u'/' + request.config.model;
    m_services.ai->run(request, this, [this, serial, itemID, modeName, via](const StudioAIPort::Result& result) {
        // Only the newest request for the item still selected is shown.
        if (serial != m_aiRequestSerial || m_selectedItemID != itemID)
            return;
        // The request has ended, so its token is let go; otherwise the next request would cancel
        // one that is already finished.
        m_aiCancellation.reset();
        if (result) {
            setAIResponseText(*result);
            setAIErrorMessage(std::nullopt);
            m_logger->info(QStringLiteral("AI %1 completed via %2").arg(modeName, PlimTextUtils::harmlessText(via)),
                           QStringLiteral("ai"));
        } else {
            setAIErrorMessage(result.error());
            m_logger->warn(QStringLiteral("AI request failed: ")
                               + PlimTextUtils::harmlessText(result.error(), PlimTextUtils::shownMessageLimit),
                           QStringLiteral("ai"));
        }
        setAIIsLoading(false);
    });
}
