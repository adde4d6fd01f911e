#pragma once

#include "PlimAIModelCatalog.h"
#include "PlimAIModelRegistry.h"
#include "PlimWorkerPools.h"

#include <QFuture>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QtConcurrent/QtConcurrentRun>

Q_DECLARE_METATYPE(PlimAIModelCatalogDocument)
Q_DECLARE_METATYPE(PlimAIModelSyncMeta)
Q_DECLARE_METATYPE(PlimAIDiscoveredLocalModel)

// Publishes the AI model catalog to the interface. Lives on the main thread; every
// property changes there and notifies on each assignment. `refresh` brings everything up to
// date through the registry, whose work runs on worker threads; only one refresh runs at a
// time and a second one asked for meanwhile is dropped.
class PlimAIModelCatalogStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(PlimAIModelCatalogDocument document READ document NOTIFY documentChanged)
    Q_PROPERTY(PlimAIModelSyncMeta meta READ meta NOTIFY metaChanged)
    Q_PROPERTY(QList<PlimAIDiscoveredLocalModel> discoveredLocalModels READ discoveredLocalModels NOTIFY
                   discoveredLocalModelsChanged)
    Q_PROPERTY(bool isSyncing READ isSyncing NOTIFY isSyncingChanged)

public:
    // Base addresses of the local model servers asked by a refresh.
    static constexpr const char* ollamaBaseURL = "http://127.0.0.1:11434";
    static constexpr const char* lmStudioBaseURL = "http://127.0.0.1:1234/v1";

    // Shows the registry's default copy at once, before any refresh. `registry` must outlive
    // the store.
    explicit PlimAIModelCatalogStore(PlimAIModelRegistry& registry, QObject* parent = nullptr);
    ~PlimAIModelCatalogStore() override;

    // The process-wide store over PlimAIModelRegistry::shared(); main thread only.
    static PlimAIModelCatalogStore& shared();

    const PlimAIModelCatalogDocument& document() const { return m_document; }
    const PlimAIModelSyncMeta& meta() const { return m_meta; }
    const QList<PlimAIDiscoveredLocalModel>& discoveredLocalModels() const { return m_discovered; }
    bool isSyncing() const { return m_isSyncing; }

    // Loads the current catalog, synchronises it (forced or when stale) and, when asked,
    // discovers the local models; publishes each result as it comes. Returns at once;
    // `refreshFinished` follows. Dropped (returns false) while another refresh runs.
    bool refresh(bool force, bool discoverLocal);

    // Where a refresh looks for local servers (tests point them at loopback servers).
    void setLocalServerBaseURLs(const QString& ollama, const QString& lmStudio);

signals:
    void documentChanged();
    void metaChanged();
    void discoveredLocalModelsChanged();
    void isSyncingChanged();
    void refreshFinished();

private:
    void publish(const PlimAIModelCatalogDocument& document, const PlimAIModelSyncMeta& meta);
    void setSyncing(bool syncing);
    void finishRefresh();
    // The last step of a refresh that looks for local models.
    void discover(PlimAIModelRegistry* registry, const QString& ollama, const QString& lmStudio);

    PlimAIModelRegistry* m_registry;
    PlimAIModelCatalogDocument m_document;
    PlimAIModelSyncMeta m_meta;
    QList<PlimAIDiscoveredLocalModel> m_discovered;
    bool m_isSyncing = false;
    QString m_ollamaBaseURL = QString::fromLatin1(ollamaBaseURL);
    QString m_lmStudioBaseURL = QString::fromLatin1(lmStudioBaseURL);
    QFuture<void> m_worker; // the registry call currently on a worker

    template <typename Function>
    auto offMain(Function function)
    {
        auto future = QtConcurrent::run(PlimWorkerPools::blockingIO(), std::move(function));
        m_worker = QFuture<void>(future);
        return future;
    }
};
