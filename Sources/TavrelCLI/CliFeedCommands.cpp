// `tavrel subscribe <feed-url> [--folder <name>]` and `tavrel sync`: bring feed entries the
// library has not seen into it.
#include "CliOutput.h"
#include "TavrelCLI.h"

#include "FeedSyncService.h"
#include "PlimSuiteCLIBridge.h"
#include "PlimText.h"
#include "PlimTextUtils.h"
#include "ReadLibraryStore.h"
#include "ReadURLCommand.h"
#include "ReadingItem.h"

#include <QHash>
#include <QJsonObject>
#include <QSet>

namespace TavrelCLI {

namespace {

// The key by which a fetched entry is recognised as already stored.
const QString* entryKey(const ReadingItem& item)
{
    if (item.guid) {
        return &*item.guid;
    }
    return item.url ? &*item.url : nullptr;
}

QSet<QString> knownEntryKeys(const QList<ReadingItem>& items)
{
    QSet<QString> keys;
    keys.reserve(items.size());
    for (const ReadingItem& item : items) {
        if (const QString* key = entryKey(item)) {
            keys.insert(*key);
        }
    }
    return keys;
}

// Appends to `fresh` the entries of `fetched` whose key is not in `known`, in feed order,
// and adds their keys, so an entry delivered twice (by one feed or by two) is taken once.
void collectFresh(const QList<ReadingItem>& fetched, QSet<QString>& known, QList<ReadingItem>& fresh)
{
    for (const ReadingItem& item : fetched) {
        const QString* key = entryKey(item);
        if (key == nullptr || known.contains(*key)) {
            continue;
        }
        known.insert(*key);
        fresh.append(item);
    }
}

// `fresh` in front of `items`, both in their own order.
void prependAll(QList<ReadingItem>& items, QList<ReadingItem>&& fresh)
{
    if (fresh.isEmpty()) {
        return;
    }
    fresh.reserve(fresh.size() + items.size());
    fresh.append(std::move(items));
    items = std::move(fresh);
}

} // namespace

int runSubscribe(const QStringList& args, bool jsonMode)
{
    const auto text = positionalArgument(args);
    // An address longer than the window takes (encoded, "https://" in front of a bare host
    // included) is refused as the window refuses it, before anything is fetched.
    if (text && ReadURLCommand::isOverlongAddress(*text)) {
        return emitError(ReadURLCommand::overlongAddressMessage(ReadURLCommand::Kind::subscribeFeed), jsonMode, exitUsage);
    }
    const auto feedURL = text ? ReadURLCommand::validatedWebURL(*text) : std::nullopt;
    if (!feedURL) {
        return emitError(QStringLiteral("Usage: tavrel subscribe <feed-url> [--folder <name>] [--json]"), jsonMode, exitUsage);
    }
    const QString folder = optionValue(QStringLiteral("--folder"), args).value_or(FeedSubscription::defaultFolder());

    ReadLibraryStore store;
    const FeedSyncService service(PlimHTTPClient::shared());
    auto fetched = service.fetchAndSubscribe(feedURL->url, folder);
    if (!fetched) {
        return emitError(fetched.error().errorDescription(), jsonMode, exitFailure);
    }
    const FeedSubscription& subscription = fetched->first;
    QList<ReadingItem>& entries = fetched->second;

    // The subscription, under the library lock. A feed that is already subscribed (same
    // address, letter case ignored) keeps its stored subscription, title and folder included,
    // and the subscriptions file is left untouched; the fresh entries belong to it.
    store.markBootstrapped();
    std::optional<FeedSubscription> existing;
    const auto failed = [jsonMode, &store] {
        return emitError(withFailureReason(plimText(QStringLiteral("Failed to persist feed subscription to Tavrel library."),
                                                    QStringLiteral("Akış aboneliği Tavrel kitaplığına kaydedilemedi.")),
                                           store),
                         jsonMode, exitFailure);
    };
    const bool feedsSaved = store.modifyFeeds([&](QList<FeedSubscription>& feeds) {
        for (const FeedSubscription& feed : feeds) {
            if (feed.feedURL.compare(subscription.feedURL, Qt::CaseInsensitive) == 0) {
                existing = feed;
                return false;
            }
        }
        feeds.append(subscription);
        return true;
    });
    if (!feedsSaved) {
        return failed();
    }
    if (existing) {
        const QString sourceName = existing->title.isEmpty() ? subscription.title : existing->title;
        for (ReadingItem& entry : entries) {
            entry.feedID = existing->id;
            entry.sourceName = sourceName;
        }
    }

    // A title is shown as the reading window shows it: cut after so many characters.
    const QString shownTitle = PlimTextUtils::cappedText(subscription.title, shownTitleCharacterLimit);

    // The entries the library has not seen go to the front in the feed's order; the item
    // file is written even when nothing is fresh.
    qsizetype freshCount = 0;
    const bool itemsSaved = store.modifyItems([&](QList<ReadingItem>& items) {
        QSet<QString> known = knownEntryKeys(items);
        QList<ReadingItem> fresh;
        collectFresh(entries, known, fresh);
        freshCount = fresh.size();
        prependAll(items, std::move(fresh));
        return true;
    });

    // The outcome: one line (the summary, or "Error: " and the message) or one JSON record.
    // A failed write of the entries leaves the subscription stored (now or before): the
    // record says so with "subscribed", and no article counts as new.
    const auto report = [&](bool ok, const QString& summary) {
        if (!jsonMode) {
            if (!ok) {
                return emitError(summary, false, exitFailure);
            }
            printLine(summary);
            return int(exitSuccess);
        }
        QJsonObject record;
        record.insert(QStringLiteral("ok"), ok);
        if (!ok) {
            record.insert(QStringLiteral("error"), summary);
            record.insert(QStringLiteral("subscribed"), true);
        }
        record.insert(QStringLiteral("feedTitle"), shownTitle);
        record.insert(QStringLiteral("newArticles"), ok ? freshCount : 0);
        record.insert(QStringLiteral("summary"), summary);
        const int printed = printJSON(record);
        return ok ? printed : int(exitFailure);
    };
    // A running application shows what changed: the subscription, the entries, or both.
    if (itemsSaved || !existing) {
        PlimSuiteCLIBridge::postDataChanged(PlimSuiteApp::tavrel);
    }
    if (!itemsSaved) {
        return report(false, withFailureReason(
            plimText(QStringLiteral("Subscribed to \"%1\", but its articles could not be stored in the Tavrel library.")
                         .arg(shownTitle),
                     QStringLiteral("\"%1\" aboneliği eklendi, ancak makaleleri Tavrel kitaplığına kaydedilemedi.")
                         .arg(shownTitle)),
            store));
    }

    // Scripts read the summary: " (+N articles)." for every N, 1 included.
    return report(true, QStringLiteral("Subscribed to \"") + shownTitle + QStringLiteral("\" (+")
                            + QString::number(freshCount) + QStringLiteral(" articles)."));
}

int runSync(bool jsonMode)
{
    const auto printRecord = [jsonMode](qsizetype feedsSynced, qsizetype newArticles, qsizetype feedsFailed,
                                        const QString& summary) {
        if (!jsonMode) {
            printLine(summary);
            return int(exitSuccess);
        }
        QJsonObject record;
        record.insert(QStringLiteral("ok"), true);
        record.insert(QStringLiteral("feedsSynced"), feedsSynced);
        record.insert(QStringLiteral("newArticles"), newArticles);
        record.insert(QStringLiteral("feedsFailed"), feedsFailed);
        record.insert(QStringLiteral("summary"), summary);
        return printJSON(record);
    };

    ReadLibraryStore store;
    ReadLibraryLoadStatus status = ReadLibraryLoadStatus::missing;
    const QList<FeedSubscription> feeds = store.loadFeeds(&status);
    // A damaged or unreadable subscriptions file is not "no feeds".
    if (const auto problem = libraryFileProblem(store, ReadLibraryStore::feedsFileName, status)) {
        return emitError(*problem, jsonMode, exitFailure);
    }
    if (feeds.isEmpty()) {
        return printRecord(0, 0, 0, QStringLiteral("No RSS/Atom feeds configured in Tavrel."));
    }

    // Fetch everything, at most six feeds at a time.
    const FeedSyncService service(PlimHTTPClient::shared());
    const QList<FeedSyncResult> results = service.syncAll(feeds, maxConcurrentFeeds);

    // Results arrive in completion order; take them in the order of the subscriptions so
    // that the outcome does not depend on which server answered first.
    QMultiHash<QUuid, const FeedSyncResult*> resultsByFeed;
    resultsByFeed.reserve(results.size());
    for (const FeedSyncResult& result : results) {
        resultsByFeed.insert(result.feedID, &result);
    }
    QList<const FeedSyncResult*> ordered;
    ordered.reserve(results.size());
    for (const FeedSubscription& feed : feeds) {
        auto it = resultsByFeed.find(feed.id);
        if (it != resultsByFeed.end()) {
            ordered.append(it.value());
            resultsByFeed.erase(it);
        }
    }

    // Feeds that failed are named on standard error (text mode) and counted (JSON mode);
    // they do not fail the command.
    qsizetype failed = 0;
    for (const FeedSyncResult* result : ordered) {
        if (result->isSuccess()) {
            continue;
        }
        ++failed;
        if (!jsonMode) {
            printWarning(plimText(QStringLiteral("could not sync \"%1\": %2"), QStringLiteral("\"%1\" eşitlenemedi: %2"))
                             .arg(result->feedTitle, result->errorMessage.value_or(QString())));
        }
    }

    // Merge under the library lock: each feed's new entries go to the front of the
    // library as one block in the feed's own order (newest first), the first feed's block
    // first; an entry the library (or an earlier feed) already holds is skipped.
    qsizetype added = 0;
    const bool saved = store.modifyItems([&](QList<ReadingItem>& items) {
        QSet<QString> known = knownEntryKeys(items);
        QList<ReadingItem> fresh;
        for (const FeedSyncResult* result : ordered) {
            collectFresh(result->items, known, fresh);
        }
        added = fresh.size();
        prependAll(items, std::move(fresh));
        return added > 0;
    });
    if (!saved) {
        return emitError(withFailureReason(plimText(QStringLiteral("Failed to persist synced articles to Tavrel library."),
                                                    QStringLiteral("Eşitlenen makaleler Tavrel kitaplığına kaydedilemedi.")),
                                           store),
                         jsonMode, exitFailure);
    }
    if (added > 0) {
        PlimSuiteCLIBridge::postDataChanged(PlimSuiteApp::tavrel);
    }

    // The summary is read by scripts: "feed(s)" and "article(s)" read right for any count.
    const QString summary = QStringLiteral("Synced ") + QString::number(feeds.size()) + QStringLiteral(" feed(s): +")
        + QString::number(added) + QStringLiteral(" new article(s).");
    return printRecord(feeds.size(), added, failed, summary);
}

} // namespace TavrelCLI
