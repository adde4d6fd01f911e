#pragma once

#include "PlimAIModelCatalog.h"
#include "PlimHTTPClient.h"

#include <QList>
#include <QString>

#include <chrono>
#include <mutex>
#include <optional>

// Owns the AI model catalog on this machine: the copy in memory, the cached copy of the
// last download (`models.json` and `sync-meta.json` in the cache folder) and the default
// copy among the kit's resources. It revalidates the cached copy against the catalog server
// with an entity tag and a time to live, and asks the local model servers (Ollama, LM
// Studio) which models they have.
//
// Nothing here fails towards the caller: network or file problems only mean that an older
// copy stays in use. Calls block (network through PlimHTTPClient) and may come from any
// thread; state is guarded by a lock that is not held while a request is in flight, so two
// syncs may overlap and each applies its own answer.
class PlimAIModelRegistry {
public:
    static constexpr const char* defaultCatalogURL = "https://korvahn.com/api/v1/ai/models.json";
    static constexpr const char* catalogURLDefaultsKey = "com.korvahn.aiModelsURL";
    static constexpr const char* catalogURLEnvironmentVariable = "KORVAHN_AI_MODELS_URL";
    static constexpr const char* bundledCatalogResource = ":/PlimKit/ai-models-default.json";
    static constexpr const char* userAgent = "PlimKit-AICatalog/1.0";

    // Largest catalog accepted, from the server or the cache.
    static constexpr qint64 maxCatalogBytes = 8 * 1024 * 1024;
    static constexpr std::chrono::milliseconds requestTimeout { 8'000 };
    static constexpr std::chrono::milliseconds discoveryTimeout { 1'400 };
    // Floor of the time to live, and how far ahead of now a last check may lie before it is
    // taken for a wrong clock (and the copy counts as stale).
    static constexpr qint64 minimumTTLSeconds = 300;
    static constexpr qint64 futureCheckToleranceSeconds = 300;

    // `cacheDirectory` absent: Korvahn/AI in the user's data folder. The folder is created
    // on the first write. `bundledCatalogPath` is where the default copy is read from.
    PlimAIModelRegistry(std::optional<QString> cacheDirectory, std::optional<QString> remoteURLOverride,
                        PlimHTTPClient& session,
                        QString bundledCatalogPath = QString::fromLatin1(bundledCatalogResource));

    // The process-wide registry: default folder, no override, the shared HTTP client.
    static PlimAIModelRegistry& shared();

    // The catalog address: the override, KORVAHN_AI_MODELS_URL, the user default
    // com.korvahn.aiModelsURL, the built-in address; the first not blank after trimming.
    static QString resolvedCatalogURL(const std::optional<QString>& override);

    // The catalog address may be fetched: https, or http on this machine.
    static bool isAllowedCatalogURL(const QUrl& url);

    // The default copy, or the empty fallback document when it is missing or unreadable.
    static PlimAIModelCatalogDocument loadBundledFallback(
        const QString& path = QString::fromLatin1(bundledCatalogResource));

    struct Current {
        PlimAIModelCatalogDocument document;
        PlimAIModelSyncMeta meta;
    };
    struct SyncResult {
        PlimAIModelCatalogDocument document;
        PlimAIModelSyncMeta meta;
        bool updated = false; // a new document was downloaded, accepted and stored
    };

    // The catalog in use: from memory, else the cache, else the default copy. No network.
    Current loadCurrent();
    // Asks the server when the copy is stale (or when forced) and applies its answer.
    SyncResult syncIfNeeded(bool force);
    // Models installed on the local servers: Ollama's first, then LM Studio's.
    QList<PlimAIDiscoveredLocalModel> discoverLocalModels(const QString& ollamaBaseURL,
                                                          const QString& lmStudioBaseURL);

    QString cacheDirectory() const { return m_cacheDirectory; }
    QString bundledCatalogPath() const { return m_bundledCatalogPath; }

private:
    void persistMeta(const PlimAIModelSyncMeta& meta);
    bool persistAtomic(const QByteArray& data, const QString& fileName);
    std::optional<QByteArray> fetchLocalList(const QString& baseURL, const QString& path);
    Current loadCurrentLocked();

    QString m_cacheDirectory;
    std::optional<QString> m_remoteURLOverride;
    PlimHTTPClient* m_session;
    QString m_bundledCatalogPath;

    std::mutex m_mutex;
    std::optional<PlimAIModelCatalogDocument> m_document;
    std::optional<PlimAIModelSyncMeta> m_meta;
};
