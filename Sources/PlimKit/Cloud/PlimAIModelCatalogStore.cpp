#include "PlimAIModelCatalogStore.h"

#include <QtConcurrent/QtConcurrentRun>

PlimAIModelCatalogStore::PlimAIModelCatalogStore(PlimAIModelRegistry& registry, QObject* parent)
    : QObject(parent)
    , m_registry(&registry)
    , m_document(PlimAIModelRegistry::loadBundledFallback(registry.bundledCatalogPath()))
    , m_meta(std::nullopt, std::nullopt, std::nullopt, QString::fromLatin1(PlimAIModelRegistry::defaultCatalogURL),
             std::nullopt, PlimAICatalogOrigin::bundled)
{
}

PlimAIModelCatalogStore::~PlimAIModelCatalogStore()
{
    // A registry call still running on a worker finishes before the store goes; the
    // continuations that would publish its result are dropped with the store.
    m_worker.waitForFinished();
}

PlimAIModelCatalogStore& PlimAIModelCatalogStore::shared()
{
    static auto* store = new PlimAIModelCatalogStore(PlimAIModelRegistry::shared());
    return *store;
}

void PlimAIModelCatalogStore::setLocalServerBaseURLs(const QString& ollama, const QString& lmStudio)
{
    m_ollamaBaseURL = ollama;
    m_lmStudioBaseURL = lmStudio;
}

void PlimAIModelCatalogStore::publish(const PlimAIModelCatalogDocument& document, const PlimAIModelSyncMeta& meta)
{
    m_document = document;
    emit documentChanged();
    m_meta = meta;
    emit metaChanged();
}

void PlimAIModelCatalogStore::setSyncing(bool syncing)
{
    m_isSyncing = syncing;
    emit isSyncingChanged();
}

void PlimAIModelCatalogStore::finishRefresh()
{
    setSyncing(false);
    emit refreshFinished();
}

bool PlimAIModelCatalogStore::refresh(bool force, bool discoverLocal)
{
    if (m_isSyncing) {
        return false;
    }
    setSyncing(true);

    PlimAIModelRegistry* registry = m_registry;
    const QString ollama = m_ollamaBaseURL;
    const QString lmStudio = m_lmStudioBaseURL;

    // Each registry call runs on a worker; each continuation publishes on this thread.
    m_running = offMain([registry] { return registry->loadCurrent(); })
                    .then(this,
                          [this, registry, force](const PlimAIModelRegistry::Current& current) {
                              publish(current.document, current.meta);
                              return offMain([registry, force] { return registry->syncIfNeeded(force); });
                          })
                    .unwrap()
                    .then(this,
                          [this, registry, discoverLocal, ollama, lmStudio](const PlimAIModelRegistry::SyncResult& sync) {
                              publish(sync.document, sync.meta);
                              if (!discoverLocal) {
                                  return offMain([] { return std::optional<QList<PlimAIDiscoveredLocalModel>>(); });
                              }
                              return offMain([registry, ollama, lmStudio] {
                                  return std::optional(registry->discoverLocalModels(ollama, lmStudio));
                              });
                          })
                    .unwrap()
                    .then(this, [this](const std::optional<QList<PlimAIDiscoveredLocalModel>>& discovered) {
                        if (discovered) {
                            m_discovered = *discovered;
                            emit discoveredLocalModelsChanged();
                        }
                        finishRefresh();
                    });
    return true;
}
