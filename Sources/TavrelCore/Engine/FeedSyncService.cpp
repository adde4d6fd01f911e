#include "FeedSyncService.h"

#include "PlimText.h"
#include "PlimTextUtils.h"

#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>

const QByteArray FeedSyncService::userAgent = QByteArrayLiteral("Tavrel/1.0 (+https://korvahn.com)");
const QByteArray FeedSyncService::acceptHeader = QByteArrayLiteral(
    "application/feed+json, application/rss+xml, application/atom+xml, application/xml, text/xml;q=0.9, */*;q=0.5");

QString FeedSyncError::errorDescription() const
{
    return std::visit([](const auto& error) { return error.errorDescription(); }, m_error);
}

FeedSyncService::FeedSyncService(const PlimHTTPClient& session)
    : m_session(&session)
{
}

std::expected<QByteArray, ArticleExtractionError>
FeedSyncService::fetchRawFeedData(const QUrl& url, const std::optional<PlimCancellationToken>& cancellation) const
{
    // Only http and https: a feed address from an imported OPML file must never make us read
    // a local file (file:), a resource (qrc:) or inline data.
    if (const auto refused = PlimHTTPClient::validateURL(url)) {
        return std::unexpected(ArticleExtractionError::transport(*refused));
    }
    PlimHTTPRequest request = PlimHTTPRequest::get(url);
    request.headers.set("User-Agent", userAgent);
    request.headers.set("Accept", acceptHeader);
    request.timeout = requestTimeout;
    request.totalTimeout = requestTotalTimeout;
    request.maxBodyBytes = maxFeedBytes;
    request.cancellation = cancellation;
    auto response = m_session->send(request);
    if (!response) {
        return std::unexpected(ArticleExtractionError::transport(response.error()));
    }
    if (!response->isSuccess()) {
        return std::unexpected(ArticleExtractionError::httpStatus(response->statusCode));
    }
    return std::move(response->body);
}

std::expected<std::pair<FeedSubscription, QList<ReadingItem>>, FeedSyncError>
FeedSyncService::fetchAndSubscribe(const QUrl& url, const QString& folder,
                                   const std::optional<PlimCancellationToken>& cancellation) const
{
    auto data = fetchRawFeedData(url, cancellation);
    if (!data) {
        return std::unexpected(FeedSyncError(data.error()));
    }
    auto feed = FeedParserEngine::parse(*data, url);
    if (!feed) {
        return std::unexpected(FeedSyncError(feed.error()));
    }
    FeedSubscription subscription(PlimTextUtils::newUuid(), feed->title, url.toString(QUrl::FullyEncoded),
                                  feed->siteURL, folder, feed->iconURL, QDateTime::currentDateTimeUtc(),
                                  std::nullopt, false);
    subscription.format = feed->format;
    const qsizetype count = std::min(feed->entries.size(), entriesPerSubscribe);
    QList<ReadingItem> items;
    items.reserve(count);
    for (qsizetype i = 0; i < count; ++i) {
        items.append(feed->entries[i].toReadingItem(subscription.id, feed->title, wordsPerMinute));
    }
    return std::pair { std::move(subscription), std::move(items) };
}

namespace {

FeedSyncResult failedSync(const FeedSubscription& subscription, QString message)
{
    FeedSyncResult result;
    result.feedID = subscription.id;
    result.feedTitle = subscription.title;
    result.updatedSiteURL = subscription.siteURL;
    result.updatedIconURL = subscription.iconURL;
    result.errorMessage = std::move(message);
    result.syncedAt = QDateTime::currentDateTimeUtc();
    return result;
}

} // namespace

FeedSyncResult FeedSyncService::syncFeed(const FeedSubscription& subscription,
                                         const std::optional<PlimCancellationToken>& cancellation) const
{
    const auto failure = [&subscription](QString message) { return failedSync(subscription, std::move(message)); };

    // The stored text is read as written. Characters a URL must carry percent-encoded ("|",
    // "{", "^" in a query, common in imported OPML files) are encoded rather than refused;
    // text with blanks or control characters is no address at all.
    const QString& feedURL = subscription.feedURL;
    const bool hasBlankOrControl = std::any_of(feedURL.cbegin(), feedURL.cend(), [](QChar ch) {
        return ch.isSpace() || ch.category() == QChar::Other_Control;
    });
    const QUrl url(feedURL, QUrl::TolerantMode);
    if (feedURL.isEmpty() || hasBlankOrControl || !url.isValid()) {
        return failure(QStringLiteral("Invalid feed URL"));
    }
    auto data = fetchRawFeedData(url, cancellation);
    if (!data) {
        return failure(data.error().errorDescription());
    }
    auto feed = FeedParserEngine::parse(*data, url);
    if (!feed) {
        return failure(feed.error().errorDescription());
    }

    FeedSyncResult result;
    result.feedID = subscription.id;
    result.feedTitle = subscription.title.isEmpty() ? feed->title : subscription.title;
    result.updatedSiteURL = feed->siteURL ? feed->siteURL : subscription.siteURL;
    result.updatedIconURL = feed->iconURL ? feed->iconURL : subscription.iconURL;
    result.format = feed->format;
    const qsizetype count = std::min(feed->entries.size(), entriesPerSync);
    result.items.reserve(count);
    for (qsizetype i = 0; i < count; ++i) {
        result.items.append(feed->entries[i].toReadingItem(subscription.id, result.feedTitle, wordsPerMinute));
    }
    result.syncedAt = QDateTime::currentDateTimeUtc();
    return result;
}

QList<FeedSyncResult> FeedSyncService::syncAll(const QList<FeedSubscription>& subscriptions, int maxConcurrent,
                                               const std::optional<PlimCancellationToken>& cancellation,
                                               const std::function<void(const FeedSyncResult&)>& onResult) const
{
    QList<FeedSyncResult> results;
    if (subscriptions.isEmpty()) {
        return results;
    }
    const qsizetype window = std::max<qsizetype>(1, std::min<qsizetype>(subscriptions.size(), maxConcurrent));
    results.reserve(subscriptions.size());

    // `window` workers each take the next subscription as soon as their fetch is done, so
    // at most `window` fetches are ever in flight and a slow feed holds one place only.
    // The pool is our own: the caller may itself be running on the global pool.
    std::atomic<qsizetype> nextIndex { 0 };
    std::mutex resultsMutex;
    const auto worker = [&] {
        for (;;) {
            const qsizetype index = nextIndex.fetch_add(1);
            if (index >= subscriptions.size()) {
                return;
            }
            FeedSyncResult result;
            try {
                result = syncFeed(subscriptions[index], cancellation);
            } catch (const std::bad_alloc&) {
                // A last line of defence: one feed that exhausts memory fails alone, and
                // the others keep their results.
                result = failedSync(subscriptions[index],
                                    plimText(QStringLiteral("Not enough memory to read this feed."),
                                             QStringLiteral("Bu akışı okumaya bellek yetmedi.")));
            }
            const std::lock_guard lock(resultsMutex);
            if (onResult) {
                onResult(result);
            }
            results.append(std::move(result));
        }
    };

    QThreadPool pool;
    pool.setMaxThreadCount(int(window));
    for (qsizetype i = 1; i < window; ++i) {
        pool.start(worker);
    }
    worker(); // the calling thread takes one place itself
    pool.waitForDone();
    return results;
}
