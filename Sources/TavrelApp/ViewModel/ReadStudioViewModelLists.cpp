// The list reads of the studio view model: an item's place in the library, the counts of
// the sidebar, the folders and the feeds in each, the stream as the sidebar selection, the
// filter and the search leave it (newest first), the selected and the last read item, and
// the highlights of the selected item.

#include "ReadStudioViewModel.h"
#include "ReadStudioViewModelThreads.h"

#include <QSet>
#include <QStringMatcher>

#include <algorithm>
#include <limits>
#include <vector>

std::optional<qsizetype> ReadStudioViewModel::indexOfItem(const QUuid& id) const
{
    for (qsizetype i = 0; i < m_items.size(); ++i) {
        if (m_items[i].id == id) {
            noteLibraryWalk(i + 1);
            return i;
        }
    }
    noteLibraryWalk(m_items.size());
    return std::nullopt;
}

namespace {

QString effectiveFolder(const FeedSubscription& feed)
{
    return feed.folder.isEmpty() ? FeedSubscription::defaultFolder() : feed.folder;
}

bool localizedLess(const QString& a, const QString& b)
{
    return QString::localeAwareCompare(a.toLower(), b.toLower()) < 0;
}

bool isBook(const ReadingItem& item)
{
    return item.kind == ReadingSourceKind::epubBook || item.kind == ReadingSourceKind::cbzComic;
}

} // namespace

qsizetype ReadStudioViewModel::unreadTotalCount() const
{
    return std::ranges::count_if(m_items, [](const ReadingItem& item) { return !item.isRead; });
}

qsizetype ReadStudioViewModel::readLaterCount() const
{
    return std::ranges::count_if(m_items,
                                 [](const ReadingItem& item) { return item.kind == ReadingSourceKind::webArticle; });
}

qsizetype ReadStudioViewModel::starredCount() const
{
    return std::ranges::count_if(m_items, [](const ReadingItem& item) { return item.isStarred; });
}

qsizetype ReadStudioViewModel::booksCount() const
{
    return std::ranges::count_if(m_items, isBook);
}

QStringList ReadStudioViewModel::folders() const
{
    QStringList names;
    QSet<QString> seen;
    for (const FeedSubscription& feed : m_feeds) {
        const QString folder = effectiveFolder(feed);
        if (!seen.contains(folder)) {
            seen.insert(folder);
            names << folder;
        }
    }
    std::ranges::stable_sort(names, localizedLess);
    return names;
}

QList<FeedSubscription> ReadStudioViewModel::feedsIn(const QString& folder) const
{
    QList<FeedSubscription> result;
    for (const FeedSubscription& feed : m_feeds)
        if (effectiveFolder(feed) == folder)
            result << feed;
    std::ranges::stable_sort(result, [](const FeedSubscription& a, const FeedSubscription& b) {
        return localizedLess(a.title, b.title);
    });
    return result;
}

qsizetype ReadStudioViewModel::unreadCountForFeed(const QUuid& feedID) const
{
    return std::ranges::count_if(m_items,
                                 [&](const ReadingItem& item) { return !item.isRead && item.feedID == feedID; });
}

qsizetype ReadStudioViewModel::unreadCountForFolder(const QString& folder) const
{
    QSet<QUuid> ids;
    for (const FeedSubscription& feed : feedsIn(folder))
        ids.insert(feed.id);
    return std::ranges::count_if(m_items, [&](const ReadingItem& item) {
        return !item.isRead && item.feedID && ids.contains(*item.feedID);
    });
}

QList<ReadingItem> ReadStudioViewModel::filteredItems() const
{
    FilteredItemsCache& cache = m_filteredCache;
    const std::optional<QUuid> kept = keptStreamItem();
    if (!cache.valid || cache.revision != m_listsRevision || cache.filter != m_streamFilter
        || cache.query != m_searchQuery || !(cache.selection == m_sidebarSelection) || cache.kept != kept) {
        cache.items = computeFilteredItems(kept);
        cache.kept = kept;
        cache.revision = m_listsRevision;
        cache.selection = m_sidebarSelection;
        cache.filter = m_streamFilter;
        cache.query = m_searchQuery;
        cache.valid = true;
    }
    return cache.items;
}

namespace {

bool isAscii(const QString& text)
{
    return std::ranges::all_of(text, [](QChar c) { return c.unicode() < 0x80; });
}

char16_t asciiLower(char16_t c)
{
    return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c;
}

// Whether `text` contains `needle` (lower case, ASCII only), ignoring case: a quick scan of
// the text while it is ASCII (most titles and excerpts are); nothing when a character
// beyond ASCII shows up before a match, and the full case-insensitive search decides.
std::optional<bool> containsAsciiFolded(const QString& text, const QString& needle)
{
    const char16_t* data = reinterpret_cast<const char16_t*>(text.constData());
    const char16_t* query = reinterpret_cast<const char16_t*>(needle.constData());
    const qsizetype n = text.size();
    const qsizetype m = needle.size();
    if (m == 0)
        return true;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = data[i];
        if (c >= 0x80)
            return std::nullopt;
        if (n - i < m)
            return false;
        if (asciiLower(c) != query[0])
            continue;
        qsizetype k = 1;
        while (k < m && data[i + k] < 0x80 && asciiLower(data[i + k]) == query[k])
            ++k;
        if (k == m)
            return true;
        if (data[i + k] >= 0x80)
            return std::nullopt;
    }
    return false;
}

// A date as a number that orders like the date; an invalid date before every valid one.
qint64 sortKey(const QDateTime& date)
{
    return date.isValid() ? date.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
}

} // namespace

QList<ReadingItem> ReadStudioViewModel::computeFilteredItems(const std::optional<QUuid>& kept) const
{
    std::function<bool(const ReadingItem&)> inBase;
    QSet<QUuid> ids;
    switch (m_sidebarSelection.kind()) {
    case ReadSidebarSelection::Kind::smart:
        switch (m_sidebarSelection.smartView()) {
        case SmartViewKind::inboxUnread: inBase = [](const ReadingItem& i) { return !i.isRead; }; break;
        case SmartViewKind::readLater:
            inBase = [](const ReadingItem& i) { return i.kind == ReadingSourceKind::webArticle; };
            break;
        case SmartViewKind::starred: inBase = [](const ReadingItem& i) { return i.isStarred; }; break;
        case SmartViewKind::ebooksAndComics: inBase = isBook; break;
        case SmartViewKind::highlightsNotebook:
            for (const ReadingAnnotation& annotation : m_annotations)
                ids.insert(annotation.itemID);
            inBase = [&ids](const ReadingItem& i) { return ids.contains(i.id); };
            break;
        case SmartViewKind::allItems: inBase = [](const ReadingItem&) { return true; }; break;
        }
        break;
    case ReadSidebarSelection::Kind::folder:
        for (const FeedSubscription& feed : feedsIn(m_sidebarSelection.folderName()))
            ids.insert(feed.id);
        inBase = [&ids](const ReadingItem& i) { return i.feedID && ids.contains(*i.feedID); };
        break;
    case ReadSidebarSelection::Kind::feed: {
        const QUuid feedID = m_sidebarSelection.feedID();
        inBase = [feedID](const ReadingItem& i) { return i.feedID == feedID; };
        break;
    }
    }
    const QString query = m_searchQuery.trimmed().toLower();
    const QStringMatcher matcher(query, Qt::CaseInsensitive);
    const bool asciiQuery = isAscii(query);
    auto found = [&](const QString& text) {
        if (asciiQuery) {
            if (const auto quick = containsAsciiFolded(text, query))
                return *quick;
        }
        return matcher.indexIn(text) >= 0;
    };
    auto matches = [&query, &found](const ReadingItem& item) {
        if (query.isEmpty())
            return true;
        if (found(item.title) || found(item.sourceName) || (item.author && found(*item.author)) || found(item.excerpt))
            return true;
        return std::ranges::any_of(item.tags, found);
    };
    // Sorted by keys taken once per listed item (dates as numbers), then copied in order:
    // comparing dates and moving whole items while sorting cost more than the filtering.
    struct Row {
        qint64 published;
        qint64 saved;
        qsizetype index;
    };
    std::vector<Row> rows;
    for (qsizetype i = 0; i < m_items.size(); ++i) {
        const ReadingItem& item = m_items.at(i);
        if (!kept || item.id != *kept) {
            if (!inBase(item))
                continue;
            if (m_streamFilter == StreamFilterMode::unread && item.isRead)
                continue;
            if (m_streamFilter == StreamFilterMode::starred && !item.isStarred)
                continue;
            if (!matches(item))
                continue;
        }
        rows.push_back({ sortKey(item.publishedAt), sortKey(item.savedAt), i });
    }
    std::ranges::stable_sort(rows, [](const Row& a, const Row& b) {
        if (a.published != b.published)
            return a.published > b.published;
        return a.saved > b.saved;
    });
    QList<ReadingItem> result;
    result.reserve(qsizetype(rows.size()));
    for (const Row& row : rows)
        result.append(m_items.at(row.index));
    return result;
}

std::optional<ReadingItem> ReadStudioViewModel::selectedItem() const
{
    if (!m_selectedItemID)
        return std::nullopt;
    if (const auto index = indexOfItem(*m_selectedItemID))
        return m_items[*index];
    return std::nullopt;
}

std::optional<ReadingItem> ReadStudioViewModel::lastReadItem() const
{
    const ReadingItem* newest = nullptr;
    for (const ReadingItem& item : m_items)
        if (item.lastOpenedAt && (!newest || *item.lastOpenedAt > *newest->lastOpenedAt))
            newest = &item;
    if (newest)
        return *newest;
    for (const ReadingItem& item : m_items)
        if (!item.isRead)
            return item;
    if (!m_items.isEmpty())
        return m_items.first();
    return std::nullopt;
}

QList<ReadingAnnotation> ReadStudioViewModel::annotationsForSelectedItem() const
{
    QList<ReadingAnnotation> result;
    if (!m_selectedItemID)
        return result;
    for (const ReadingAnnotation& annotation : m_annotations)
        if (annotation.itemID == *m_selectedItemID)
            result << annotation;
    std::ranges::stable_sort(result, [](const ReadingAnnotation& a, const ReadingAnnotation& b) {
        return a.createdAt > b.createdAt;
    });
    return result;
}
