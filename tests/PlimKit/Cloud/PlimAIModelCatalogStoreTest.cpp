/*
 * Runs a catalog store and its registry against loopback HTTP servers and checks what the store
 * publishes. Each test prepares a temporary directory, builds a registry on it and then a store on
 * the registry, so cache files must be written before that. A refresh returns at once and
 * completes through the Qt event loop, which is why the test has to pump events while it waits.
 * The watch counts signals, and those running totals show which parts of a refresh published
 * something.
 */
#include "LoopbackHttpServer.h"
#include "PlimAIModelCatalogStore.h"
#include "PlimDate.h"
#include "PlimFileIO.h"
#include "RefusingPort.h"
#include "TestEnvironment.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace {

// Counts the store's notifications and waits for the end of a refresh.
struct StoreWatch {
    // The lambdas capture `this` and the connections have no context object, so the watch must
    // stay at its address and outlive the last signal the store emits.
    explicit StoreWatch(PlimAIModelCatalogStore& store)
    {
        QObject::connect(&store, &PlimAIModelCatalogStore::documentChanged, [this] { ++documents; });
        QObject::connect(&store, &PlimAIModelCatalogStore::metaChanged, [this] { ++metas; });
        QObject::connect(&store, &PlimAIModelCatalogStore::discoveredLocalModelsChanged, [this] { ++discovered; });
        QObject::connect(&store, &PlimAIModelCatalogStore::refreshFinished, [this] { ++finished; });
    }
    // `count` is a total since construction, not since the previous call: the second refresh in a
    // test waits for 2, the third for 3. False means the time limit passed first.
    bool waitForFinished(int count = 1)
    {
        QElapsedTimer clock;
        clock.start();
        // Signals arrive only while events are processed, so sleeping here would wait in vain.
        // Sixty seconds bounds a hang.
        while (finished < count && clock.elapsed() < 60'000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return finished >= count;
    }
    int documents = 0;
    int metas = 0;
    int discovered = 0;
    int finished = 0;
};

} // namespace

TEST(PlimAIModelCatalogStore, StartsWithTheDefaultCopy)
{
    const QString directory = TestEnvironment::makeTempDirectory();
    // The default copy is pointed at a missing file, which leaves only the built-in document
    // labelled "fallback".
    PlimAIModelRegistry registry(directory, QStringLiteral("https://127.0.0.1:1/none"), PlimHTTPClient::shared(),
                                 directory + "/no-default.json");
    PlimAIModelCatalogStore store(registry);
    EXPECT_EQ(store.document().catalogVersion, QStringLiteral("fallback"));
    // The source address in the meta is the default one, not the address handed to the registry,
    // because nothing has been synced from there.
    EXPECT_EQ(store.meta(), PlimAIModelSyncMeta(std::nullopt, std::nullopt, std::nullopt,
                                                QString::fromLatin1(PlimAIModelRegistry::defaultCatalogURL),
                                                std::nullopt, PlimAICatalogOrigin::bundled));
    EXPECT_TRUE(store.discoveredLocalModels().isEmpty());
    EXPECT_FALSE(store.isSyncing());
    // Reads through Qt's property system; an undeclared property would give an invalid QVariant,
    // which differs from false.
    EXPECT_EQ(store.property("isSyncing"), QVariant(false));

    PlimAIModelRegistry withDefault(directory, std::nullopt, PlimHTTPClient::shared());
    PlimAIModelCatalogStore bundled(withDefault);
    EXPECT_FALSE(bundled.document().models.isEmpty());
}

TEST(PlimAIModelCatalogStore, RefreshPublishesAndDropsOverlaps)
{
    const QString directory = TestEnvironment::makeTempDirectory();
    LoopbackHttpServer catalog;
    // The held answer keeps the first refresh open until `releaseHeld`, so the overlap does not
    // depend on timing.
    catalog.route("/models.json", LoopbackResponse::status(304).held());
    LoopbackHttpServer ollama;
    ollama.route("/api/tags", LoopbackResponse::json(R"({"models":[{"name":"llama3.2"}]})"));

    // Starting from the default copy keeps its models, which discovery later needs for a match;
    // the new label tells the cached copy apart.
    PlimAIModelCatalogDocument cached = PlimAIModelRegistry::loadBundledFallback();
    cached.catalogVersion = QStringLiteral("cached");
    ASSERT_TRUE(PlimFileIO::writeFileAtomically(directory + "/models.json", *PlimJSON::write(cached.toJson())));
    // The last check lies far in the past, so even an unforced refresh has to ask the server.
    const PlimAIModelSyncMeta stale(QStringLiteral("\"t\""), QStringLiteral("2024-01-01T00:00:00Z"),
                                    QStringLiteral("2024-01-01T00:00:00Z"),
                                    catalog.url(QStringLiteral("/models.json")).toString(), QStringLiteral("cached"),
                                    PlimAICatalogOrigin::remote);
    ASSERT_TRUE(PlimFileIO::writeFileAtomically(directory + "/sync-meta.json", *PlimJSON::write(stale.toJson())));

    PlimAIModelRegistry registry(directory, catalog.url(QStringLiteral("/models.json")).toString(), PlimHTTPClient::shared());
    PlimAIModelCatalogStore store(registry);
    const RefusingPort nobody;
    // Only the first local server answers; the refused second one must not spoil the result.
    store.setLocalServerBaseURLs(ollama.url(QStringLiteral("/")).toString(), nobody.url(QStringLiteral("/v1")).toString());
    StoreWatch watch(store);

    // The first refresh waits on the held 304; a second one meanwhile is dropped.
    ASSERT_TRUE(store.refresh(false, true));
    EXPECT_TRUE(store.isSyncing());
    QElapsedTimer clock;
    clock.start();
    // `refresh` returns before the request is on the wire, so the overlap is tried only once the
    // server really holds it.
    while (catalog.inFlight() < 1 && clock.elapsed() < 60'000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    ASSERT_EQ(catalog.inFlight(), 1);
    EXPECT_FALSE(store.refresh(true, false));
    catalog.releaseHeld();
    ASSERT_TRUE(watch.waitForFinished());
    EXPECT_FALSE(store.isSyncing());
    // One request in total: the overlapping call was discarded, not queued for later.
    EXPECT_EQ(catalog.requestCount(), 1);
    EXPECT_EQ(watch.documents, 2) << "after the local load and after the sync";
    EXPECT_EQ(watch.metas, 2);
    EXPECT_EQ(watch.discovered, 1);
    EXPECT_EQ(store.document().catalogVersion, QStringLiteral("cached"));
    EXPECT_EQ(store.meta().etag, QStringLiteral("\"t\""));
    ASSERT_TRUE(store.meta().lastCheckedAt);
    EXPECT_NE(*store.meta().lastCheckedAt, *stale.lastCheckedAt) << "a 304 still republishes the meta";
    ASSERT_EQ(store.discoveredLocalModels().size(), 1);
    // The server reported only "llama3.2"; the readable name comes from the matching catalog
    // entry.
    EXPECT_EQ(store.discoveredLocalModels().first().displayName, QStringLiteral("Llama 3.2 3B"));

    // Without discovery the discovered models stay as they were.
    catalog.route("/models.json", LoopbackResponse::status(304));
    // Forced, because the check just made is still fresh and an unforced refresh would leave the
    // request count at 1.
    ASSERT_TRUE(store.refresh(true, false));
    ASSERT_TRUE(watch.waitForFinished(2));
    EXPECT_EQ(watch.discovered, 1);
    EXPECT_EQ(store.discoveredLocalModels().size(), 1);
    EXPECT_EQ(catalog.requestCount(), 2);

    // Local servers gone: an empty list is published.
    store.setLocalServerBaseURLs(nobody.url(QString()).toString(), nobody.url(QStringLiteral("/v1")).toString());
    ASSERT_TRUE(store.refresh(false, true));
    ASSERT_TRUE(watch.waitForFinished(3));
    // The count moves from 1 to 2 although the list is empty, so listeners learn that the models
    // have gone.
    EXPECT_EQ(watch.discovered, 2);
    EXPECT_TRUE(store.discoveredLocalModels().isEmpty());
}
