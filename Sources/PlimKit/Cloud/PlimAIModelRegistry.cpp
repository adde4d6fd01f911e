/*
 * Keeps one catalog document and its synchronisation record in memory, backed by two files in the
 * cache directory, and updates them over HTTP. A load tries memory, then the cached files, then
 * the bundled copy, so a caller gets a document in every case. A sync starts from that load, asks
 * the catalog address when forced or stale, and replaces the document only with one that parses
 * and lists models. Discovery matches the models of two local servers against the loaded document.
 * The mutex guards the in-memory pair and is not held during requests.
 */
#include "PlimAIModelRegistry.h"

#include "PlimAIClient.h"
#include "PlimDate.h"
#include "PlimFileIO.h"
#include "PlimPaths.h"
#include "PlimServiceLocation.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

const QString modelsFileName = QStringLiteral("models.json");
const QString metaFileName = QStringLiteral("sync-meta.json");

// The array under `key` of a JSON object whose every element is an object.
std::optional<QJsonArray> objectArray(const QByteArray& body, const QString& key)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    // A missing key yields an undefined value, which fails the array test below just as a value of
    // another type does.
    const QJsonValue value = document.object().value(key);
    if (!value.isArray()) {
        return std::nullopt;
    }
    const QJsonArray array = value.toArray();
    // One element that is not an object rejects the whole list, while an empty array passes and
    // simply gives no models.
    for (const QJsonValue& element : array) {
        if (!element.isObject()) {
            return std::nullopt;
        }
    }
    return array;
}

} // namespace

PlimAIModelRegistry::PlimAIModelRegistry(std::optional<QString> cacheDirectory,
                                         std::optional<QString> remoteURLOverride, PlimHTTPClient& session,
                                         QString bundledCatalogPath)
    : m_cacheDirectory(cacheDirectory ? *cacheDirectory : PlimPaths::korvahnPath({ QStringLiteral("AI") }))
    , m_remoteURLOverride(std::move(remoteURLOverride))
    , m_session(&session)
    , m_bundledCatalogPath(std::move(bundledCatalogPath))
{
}

PlimAIModelRegistry& PlimAIModelRegistry::shared()
{
    static PlimAIModelRegistry registry(std::nullopt, std::nullopt, PlimHTTPClient::shared());
    return registry;
}

QString PlimAIModelRegistry::resolvedCatalogURL(const std::optional<QString>& override)
{
    return PlimServiceLocation::firstSetting(override, catalogURLEnvironmentVariable, catalogURLDefaultsKey)
        .value_or(QString::fromLatin1(defaultCatalogURL));
}

bool PlimAIModelRegistry::isAllowedCatalogURL(const QUrl& url)
{
    // `validateURL` answers with something truthy when it objects to the address, so a hit here
    // means refusal.
    if (PlimHTTPClient::validateURL(url)) {
        return false;
    }
    return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0
        || PlimAIClient::isLoopbackHost(url.host());
}

PlimAIModelCatalogDocument PlimAIModelRegistry::loadBundledFallback(const QString& path)
{
    // An unreadable, oversized or malformed file is not reported; it leads to the empty document
    // built below. Unlike a cached or downloaded catalog, a bundled one is accepted even when it
    // lists no models.
    if (const auto bytes = PlimFileIO::readFile(path, maxCatalogBytes)) {
        if (auto document = PlimAIModelCatalogDocument::fromJsonBytes(*bytes)) {
            return std::move(*document);
        }
    }
    // This last resort has no providers and no models, so lookups in it find nothing, but it is a
    // valid document that callers need not treat specially.
    PlimAIModelCatalogDocument fallback;
    fallback.schemaVersion = 1;
    fallback.catalogVersion = QStringLiteral("fallback");
    fallback.updatedAt = PlimDate::toIso8601(PlimDate::nowUtcSeconds());
    fallback.ttlSeconds = 21600;
    fallback.source = QString::fromLatin1(defaultCatalogURL);
    return fallback;
}

PlimAIModelRegistry::Current PlimAIModelRegistry::loadCurrent()
{
    std::lock_guard lock(m_mutex);
    return loadCurrentLocked();
}

// Must be called with `m_mutex` held, since it reads and fills the in-memory pair. The files are
// read only until that pair is set; later calls return copies of it.
PlimAIModelRegistry::Current PlimAIModelRegistry::loadCurrentLocked()
{
    if (m_document && m_meta) {
        return { *m_document, *m_meta };
    }
    // The stored record is used only if models.json loads too. Otherwise it is discarded, so a
    // later sync does not send an entity tag for a document that is no longer there.
    std::optional<PlimAIModelSyncMeta> storedMeta;
    if (const auto bytes = PlimFileIO::readFile(m_cacheDirectory + QLatin1Char('/') + metaFileName, 1024 * 1024)) {
        if (auto meta = PlimAIModelSyncMeta::fromJsonBytes(*bytes)) {
            storedMeta = std::move(*meta);
        }
    }
    const QString address = resolvedCatalogURL(m_remoteURLOverride);
    if (const auto bytes = PlimFileIO::readFile(m_cacheDirectory + QLatin1Char('/') + modelsFileName, maxCatalogBytes)) {
        auto document = PlimAIModelCatalogDocument::fromJsonBytes(*bytes);
        if (document && !document->models.isEmpty()) {
            // A stored record is taken as it stands, including its origin, which can therefore
            // still say `remote` for a copy read from disk. Only a cached document without a
            // readable record is marked `localCache`.
            m_meta = storedMeta ? *storedMeta
                                : PlimAIModelSyncMeta(std::nullopt, std::nullopt, std::nullopt, address,
                                                      document->catalogVersion, PlimAICatalogOrigin::localCache);
            m_document = std::move(*document);
            return { *m_document, *m_meta };
        }
    }
    m_document = loadBundledFallback(m_bundledCatalogPath);
    // With no check time in this record, the next sync does not count the bundled copy as fresh
    // and goes on to ask the server.
    m_meta = PlimAIModelSyncMeta(std::nullopt, std::nullopt, std::nullopt, address, m_document->catalogVersion,
                                 PlimAICatalogOrigin::bundled);
    return { *m_document, *m_meta };
}

PlimAIModelRegistry::SyncResult PlimAIModelRegistry::syncIfNeeded(bool force)
{
    const Current current = loadCurrent();
    const QString address = resolvedCatalogURL(m_remoteURLOverride);
    // Returned on every path that brings nothing new. Failures leave `lastCheckedAt` as it was, so
    // the next unforced sync tries again instead of waiting out the TTL.
    const SyncResult unchanged { current.document, current.meta, false };

    if (!force && current.meta.lastCheckedAt) {
        // A check time that cannot be parsed counts as no check at all, and the request goes
        // ahead.
        if (const auto checked = PlimDate::fromIso8601(*current.meta.lastCheckedAt)) {
            const qint64 age = checked->secsTo(QDateTime::currentDateTimeUtc());
            // The catalog sets its own TTL but cannot push it below the minimum. With a TTL in
            // force of 21600 seconds, a check 21599 seconds old is still fresh and one 21600
            // seconds old is stale.
            const qint64 ttl = std::max(current.document.ttlSeconds, minimumTTLSeconds);
            // A check far in the future means a clock that was wrong: ask again.
            if (age >= -futureCheckToleranceSeconds && age < ttl) {
                return unchanged;
            }
        }
    }

    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || !isAllowedCatalogURL(url)) {
        return unchanged;
    }

    PlimHTTPRequest request = PlimHTTPRequest::get(url);
    request.timeout = requestTimeout;
    request.maxBodyBytes = maxCatalogBytes;
    request.headers.set("Accept", "application/json");
    request.headers.set("User-Agent", userAgent);
    // A forced sync leaves the tag out, so the server has no condition to answer with 304 and is
    // asked for the full document.
    if (!force && current.meta.etag && !current.meta.etag->isEmpty()) {
        request.headers.set("If-None-Match", current.meta.etag->toUtf8());
    }
    // Taken before the request, so the age of a check counts from when the question was asked,
    // however long the answer takes.
    const QString checkTime = PlimDate::toIso8601(PlimDate::nowUtcSeconds());

    const PlimHTTPResult answer = m_session->send(request);
    // The address reported with the answer must pass the same rule as the requested one; otherwise
    // status and body are ignored.
    if (!answer || !isAllowedCatalogURL(answer->url)) {
        return unchanged;
    }

    // Locked only now, so other callers can load the catalog while the request is under way. The
    // lock then covers both the memory update and the file writes, which keeps the two in step
    // between concurrent syncs.
    std::lock_guard lock(m_mutex);
    // Starts from the record now in memory, which another sync may have changed since `current`
    // was copied.
    PlimAIModelSyncMeta meta = m_meta.value_or(current.meta);
    // Handled before the success test because 304 is not a success status. The document stays, and
    // only the check time and the address are renewed, which restarts the TTL.
    if (answer->statusCode == 304) {
        meta.lastCheckedAt = checkTime;
        meta.sourceUrl = address;
        m_meta = meta;
        if (!m_document) {
            m_document = current.document;
        }
        persistMeta(meta);
        return { *m_document, meta, false };
    }
    if (!answer->isSuccess()) {
        return unchanged;
    }
    auto document = PlimAIModelCatalogDocument::fromJsonBytes(answer->body);
    // An empty model list is refused like a parse failure, so a bad answer cannot wipe out a
    // usable catalog.
    if (!document || document->models.isEmpty()) {
        return unchanged;
    }
    const QString etag = answer->headers.text("ETag").trimmed();
    meta.etag = etag.isEmpty() ? current.meta.etag : std::optional<QString>(etag);
    meta.lastSyncedAt = checkTime;
    meta.lastCheckedAt = checkTime;
    meta.sourceUrl = address;
    meta.catalogVersion = document->catalogVersion;
    meta.origin = PlimAICatalogOrigin::remote;
    // Memory takes the new document whether or not the write below succeeds, so this process uses
    // it even when the cache directory cannot be written.
    m_document = *document;
    m_meta = meta;
    // The entity tag describes models.json: never store it beside an older copy.
    if (persistAtomic(answer->body, modelsFileName)) {
        persistMeta(meta);
    }
    return { std::move(*document), meta, true };
}

void PlimAIModelRegistry::persistMeta(const PlimAIModelSyncMeta& meta)
{
    const auto bytes = PlimJSON::write(meta.toJson(), PlimJSON::WriteOptions { true, false });
    // Failing to write the record is not reported: the copy in memory remains in use, and a later
    // start reads whatever the file held before.
    if (!bytes) {
        return;
    }
    persistAtomic(*bytes, metaFileName);
}

bool PlimAIModelRegistry::persistAtomic(const QByteArray& data, const QString& fileName)
{
    return PlimFileIO::writeFileAtomically(m_cacheDirectory + QLatin1Char('/') + fileName, data).has_value();
}

std::optional<QByteArray> PlimAIModelRegistry::fetchLocalList(const QString& baseURL, const QString& path)
{
    const QUrl url(PlimServiceLocation::trimmedSlashes(baseURL) + path, QUrl::StrictMode);
    if (!url.isValid() || PlimHTTPClient::validateURL(url)) {
        return std::nullopt;
    }
    PlimHTTPRequest request = PlimHTTPRequest::get(url);
    // Local servers get their own timeout plus a total limit of ten seconds, so one that accepts
    // the connection but never finishes cannot hold up discovery for long.
    request.timeout = discoveryTimeout;
    request.totalTimeout = std::chrono::seconds(10);
    request.maxBodyBytes = maxCatalogBytes;
    const PlimHTTPResult answer = m_session->send(request);
    if (!answer || !answer->isSuccess()) {
        return std::nullopt;
    }
    return answer->body;
}

QList<PlimAIDiscoveredLocalModel> PlimAIModelRegistry::discoverLocalModels(const QString& ollamaBaseURL,
                                                                          const QString& lmStudioBaseURL)
{
    const PlimAIModelCatalogDocument document = loadCurrent().document;
    // The prefixed id is tried first, so an entry for this very server wins over a general one.
    // For a served model "abc", "ollama/abc" is looked up and then "abc".
    const auto match = [&](const QString& prefixed, const QString& bare) {
        auto found = document.model(prefixed);
        return found ? found : document.model(bare);
    };

    QList<PlimAIDiscoveredLocalModel> found;
    // The two servers are independent: one that is not running or sends an unexpected body adds
    // nothing, and the other is still asked.
    if (const auto body = fetchLocalList(ollamaBaseURL, QStringLiteral("/api/tags"))) {
        if (const auto models = objectArray(*body, QStringLiteral("models"))) {
            for (const QJsonValue& value : *models) {
                const QJsonObject element = value.toObject();
                const QJsonValue name = element.value(QStringLiteral("name"));
                // An entry without a usable name is skipped on its own; the rest of the list is
                // kept.
                if (!name.isString() || name.toString().isEmpty()) {
                    continue;
                }
                const QString modelName = name.toString();
                PlimAIDiscoveredLocalModel model;
                model.id = QStringLiteral("ollama/") + modelName;
                model.providerId = QStringLiteral("ollama");
                model.apiModelId = modelName;
                model.sizeBytes = PlimJSON::exactInt64(element.value(QStringLiteral("size")));
                model.catalogMatch = match(model.id, modelName);
                model.displayName = model.catalogMatch ? model.catalogMatch->displayName
                                                       : modelName + QStringLiteral(" (Ollama)");
                found.append(std::move(model));
            }
        }
    }
    if (const auto body = fetchLocalList(lmStudioBaseURL, QStringLiteral("/models"))) {
        if (const auto models = objectArray(*body, QStringLiteral("data"))) {
            for (const QJsonValue& value : *models) {
                const QJsonValue id = value.toObject().value(QStringLiteral("id"));
                if (!id.isString() || id.toString().isEmpty()) {
                    continue;
                }
                const QString modelId = id.toString();
                PlimAIDiscoveredLocalModel model;
                model.id = QStringLiteral("lmstudio/") + modelId;
                model.providerId = QStringLiteral("lmstudio");
                model.apiModelId = modelId;
                // `sizeBytes` is not set in this branch, so it stays absent for these models.
                model.catalogMatch = match(model.id, modelId);
                model.displayName = model.catalogMatch ? model.catalogMatch->displayName
                                                       : modelId + QStringLiteral(" (LM Studio)");
                found.append(std::move(model));
            }
        }
    }
    return found;
}
