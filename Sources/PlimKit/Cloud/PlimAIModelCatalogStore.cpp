/*
 * Carries the catalog from the registry's worker calls to the properties the interface reads. A
 * refresh is a chain: load the current copy, publish it, synchronise, publish again, then
 * optionally look for local models. Each step starts from the delivery of the one before, so the
 * registry calls of one refresh do not overlap. The syncing flag goes up before the first call and
 * down at the end of the chain, and it alone keeps a second refresh out.
 */
#include "PlimAIModelCatalogStore.h"

#include "PlimDelivery.h"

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
    // deliveries that would publish its result are dropped with the store.
    m_worker.waitForFinished();
}

PlimAIModelCatalogStore& PlimAIModelCatalogStore::shared()
{
    // The store is allocated once and never deleted, so its destructor does not run at process
    // exit and does not wait there for a worker.
    static auto* store = new PlimAIModelCatalogStore(PlimAIModelRegistry::shared());
    return *store;
}

void PlimAIModelCatalogStore::setLocalServerBaseURLs(const QString& ollama, const QString& lmStudio)
{
    // A running refresh keeps the addresses it copied at its start; new ones apply from the next
    // refresh.
    m_ollamaBaseURL = ollama;
    m_lmStudioBaseURL = lmStudio;
}

void PlimAIModelCatalogStore::publish(const PlimAIModelCatalogDocument& document, const PlimAIModelSyncMeta& meta)
{
    // A listener of `documentChanged` still reads the previous meta here; document and meta belong
    // together again once `metaChanged` is emitted.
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
    // The flag falls first, so a listener of `refreshFinished` can start the next refresh without
    // having it dropped.
    setSyncing(false);
    emit refreshFinished();
}

void PlimAIModelCatalogStore::discover(PlimAIModelRegistry* registry, const QString& ollama, const QString& lmStudio)
{
    PlimDelivery::then(offMain([registry, ollama, lmStudio] { return registry->discoverLocalModels(ollama, lmStudio); }),
                       this, [this](const QList<PlimAIDiscoveredLocalModel>& discovered) {
                           m_discovered = discovered;
                           emit discoveredLocalModelsChanged();
                           finishRefresh();
                       });
}

bool PlimAIModelCatalogStore::refresh(bool force, bool discoverLocal)
{
    if (m_isSyncing) {
        return false;
    }
    setSyncing(true);

    // Copies are taken on this thread because the worker lambdas must not read the store's
    // members.
    PlimAIModelRegistry* registry = m_registry;
    const QString ollama = m_ollamaBaseURL;
    const QString lmStudio = m_lmStudioBaseURL;

    // Each registry call runs on a worker; its result is published on this thread, which then
    // asks for the next call.
    PlimDelivery::then(offMain([registry] { return registry->loadCurrent(); }), this,
                       [this, registry, force, discoverLocal, ollama, lmStudio](const PlimAIModelRegistry::Current& current) {
                           publish(current.document, current.meta);
                           PlimDelivery::then(offMain([registry, force] { return registry->syncIfNeeded(force); }), this,
                                              [this, registry, discoverLocal, ollama, lmStudio](
                                                  const PlimAIModelRegistry::SyncResult& sync) {
                                                  publish(sync.document, sync.meta);
                                                  if (discoverLocal)
                                                      discover(registry, ollama, lmStudio);
                                                  else
                                                      finishRefresh();
                                              });
                       });
    return true;
}
