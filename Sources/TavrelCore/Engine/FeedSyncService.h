#pragma once

#include "ArticleExtractionError.h"
#include "FeedParserEngine.h"
#include "FeedSubscription.h"
#include "PlimHTTPClient.h"
#include "ReadingItem.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <utility>
#include <variant>

// The outcome of synchronising one subscription. On success: the name given to the items,
// the feed's site and icon addresses (or the stored ones when the feed names none) and the
// items of the feed's first entries, known to the library or not. On failure: the stored
// title and addresses, no items and the error text.
struct FeedSyncResult {
    QUuid feedID;
    QString feedTitle;
    std::optional<QString> updatedSiteURL;
    std::optional<QString> updatedIconURL;
    QList<ReadingItem> items;
    std::optional<QString> errorMessage;
    QDateTime syncedAt;
    std::optional<FeedFormat> format; // the format the document was read in; absent on failure

    bool isSuccess() const { return !errorMessage.has_value(); }
};

// Why subscribing failed: the request (transport, HTTP status, refused address) or the
// document (FeedParseError).
class FeedSyncError {
public:
    FeedSyncError(ArticleExtractionError error) : m_error(std::move(error)) { }
    FeedSyncError(FeedParseError error) : m_error(std::move(error)) { }

    const ArticleExtractionError* fetchError() const { return std::get_if<ArticleExtractionError>(&m_error); }
    const FeedParseError* parseError() const { return std::get_if<FeedParseError>(&m_error); }
    QString errorDescription() const;

private:
    std::variant<ArticleExtractionError, FeedParseError> m_error;
};

// The one place where feeds are fetched. Every call blocks the calling thread (never the GUI
// thread) and is safe from any thread; the service holds nothing but its HTTP client, and
// neither reads nor writes the library.
class FeedSyncService {
public:
    static constexpr int defaultMaxConcurrent = 6;
    static constexpr qsizetype entriesPerSync = 40;
    static constexpr qsizetype entriesPerSubscribe = 50;
    static constexpr int wordsPerMinute = 220;
    // Silence allowed on a feed request, and the bound on the whole request.
    static constexpr std::chrono::seconds requestTimeout { 20 };
    static constexpr std::chrono::seconds requestTotalTimeout { 90 };
    // Largest feed document accepted.
    static constexpr qint64 maxFeedBytes = 16 * 1024 * 1024;
    static const QByteArray userAgent;
    static const QByteArray acceptHeader;

    explicit FeedSyncService(const PlimHTTPClient& session = PlimHTTPClient::shared());

    const PlimHTTPClient& session() const { return *m_session; }

    // Fetches and parses a feed that is not yet subscribed: the new subscription (feedURL is
    // `url` as given, not the feed's self link; a blank folder becomes "General") and the
    // items of its first 50 entries.
    std::expected<std::pair<FeedSubscription, QList<ReadingItem>>, FeedSyncError>
    fetchAndSubscribe(const QUrl& url, const QString& folder,
                      const std::optional<PlimCancellationToken>& cancellation = std::nullopt) const;

    // Synchronises one subscription; every failure is reported inside the result.
    FeedSyncResult syncFeed(const FeedSubscription& subscription,
                            const std::optional<PlimCancellationToken>& cancellation = std::nullopt) const;

    // Synchronises every subscription with at most max(1, min(count, maxConcurrent))
    // fetches in flight, each finished fetch starting the next. One result per
    // subscription (duplicates are synchronised twice), in the order they finished: pair
    // them with subscriptions by feedID. `onResult`, when given, is called with each result
    // as it comes in, on the worker thread that produced it (calls never overlap).
    QList<FeedSyncResult> syncAll(const QList<FeedSubscription>& subscriptions,
                                  int maxConcurrent = defaultMaxConcurrent,
                                  const std::optional<PlimCancellationToken>& cancellation = std::nullopt,
                                  const std::function<void(const FeedSyncResult&)>& onResult = {}) const;

private:
    std::expected<QByteArray, ArticleExtractionError>
    fetchRawFeedData(const QUrl& url, const std::optional<PlimCancellationToken>& cancellation) const;

    const PlimHTTPClient* m_session;
};
