/*
 * Tests how the registry chooses between cache, default copy and download, and when it asks the
 * server at all. The fixture gives each test its own directory and loopback server; a test writes
 * cache files, sets `answer` and then runs a sync. Two files belong together: `models.json` holds
 * the catalog, and `sync-meta.json` records its entity tag, times and origin. A registry keeps in
 * memory what it has loaded, so a test makes a new one to see the files again and keeps the old
 * one to follow a sequence.
 */
#include "LoopbackHttpServer.h"
#include "PlimAIModelRegistry.h"
#include "PlimDate.h"
#include "PlimFileIO.h"
#include "PlimPaths.h"
#include "RefusingPort.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

// A catalog edition: the default copy under another version label.
QByteArray edition(const QString& version, bool withModels = true)
{
    // Taking the models from the default copy gives a catalog that a sync will accept, while the
    // label shows which edition won.
    PlimAIModelCatalogDocument document = PlimAIModelRegistry::loadBundledFallback();
    document.catalogVersion = version;
    // A fixed lifetime of one hour lets the tests choose check times that are clearly fresh or
    // clearly stale.
    document.ttlSeconds = 3600;
    if (!withModels) {
        document.models.clear();
    }
    return *PlimJSON::write(document.toJson());
}

// A negative argument gives a time in the future: -3600 becomes one hour ahead.
QString isoAgo(qint64 seconds)
{
    return PlimDate::toIso8601(PlimDate::nowUtcSeconds().addSecs(-seconds));
}

// Shared set-up for the registry tests. The cache files carry the names the registry itself uses,
// and `remoteMeta` names the same address the registry is built with, so a prepared cache looks
// like the result of an earlier sync.
class RegistryFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        directory = TestEnvironment::makeTempDirectory(QStringLiteral("catalog"));
        // The handler returns whatever `answer` holds when the request comes in, so a test can
        // change the reply between two syncs without setting the route again.
        server.route("/models.json", [this](const LoopbackRequest&) { return answer; });
    }

    // Each call returns a new registry on the same directory with nothing in memory, much like a
    // restart of the program.
    PlimAIModelRegistry registry(std::optional<QString> bundled = std::nullopt)
    {
        return PlimAIModelRegistry(directory, server.url(QStringLiteral("/models.json")).toString(), PlimHTTPClient::shared(),
                                   bundled.value_or(QString::fromLatin1(PlimAIModelRegistry::bundledCatalogResource)));
    }

    // An empty argument leaves the existing file alone; it does not delete it, so tests remove
    // files themselves. A failed assertion in here ends only this helper, not the calling test.
    void writeCache(const std::optional<QByteArray>& models, const std::optional<PlimAIModelSyncMeta>& meta)
    {
        if (models) {
            ASSERT_TRUE(PlimFileIO::writeFileAtomically(directory + "/models.json", *models));
        }
        if (meta) {
            ASSERT_TRUE(PlimFileIO::writeFileAtomically(directory + "/sync-meta.json", *PlimJSON::write(meta->toJson())));
        }
    }

    // The tag "e1", with its quotation marks, is the default; later checks look for it in the
    // request header and in the saved meta.
    PlimAIModelSyncMeta remoteMeta(std::optional<QString> lastChecked, std::optional<QString> etag = QStringLiteral("\"e1\"")) const
    {
        return PlimAIModelSyncMeta(etag, QStringLiteral("2024-01-01T00:00:00Z"), lastChecked,
                                   server.url(QStringLiteral("/models.json")).toString(), QStringLiteral("cached"),
                                   PlimAICatalogOrigin::remote);
    }

    // Empty when the file cannot be read. Callers dereference the result directly, so they have to
    // write the file first.
    std::optional<QByteArray> file(const QString& name) const { return PlimFileIO::readFile(directory + "/" + name); }

    QString directory;
    LoopbackHttpServer server;
    // A failure by default: a sync in a test that sets no answer cannot pass for a successful
    // download.
    LoopbackResponse answer = LoopbackResponse::status(500);
};

using PlimAIModelRegistryTest = RegistryFixture;

} // namespace

TEST_F(PlimAIModelRegistryTest, LoadCurrentPicksCacheThenDefaultCopy)
{
    // Nothing cached, no default resource: the empty fallback document.
    {
        // With neither cache nor resource the caller still gets a usable document: a valid time
        // stamp and a lifetime of 21600 seconds, six hours, but no models.
        auto current = registry(directory + "/missing.json").loadCurrent();
        EXPECT_EQ(current.document.catalogVersion, QStringLiteral("fallback"));
        EXPECT_EQ(current.document.ttlSeconds, 21600);
        EXPECT_EQ(current.document.schemaVersion, 1);
        EXPECT_TRUE(current.document.models.isEmpty());
        EXPECT_TRUE(PlimDate::fromIso8601(current.document.updatedAt));
        EXPECT_EQ(current.meta.origin, PlimAICatalogOrigin::bundled);
        EXPECT_EQ(current.meta.catalogVersion, QStringLiteral("fallback"));
        EXPECT_FALSE(current.meta.etag);
    }
    // A cached document without models is ignored (and its meta with it).
    writeCache(edition("empty", false), remoteMeta(isoAgo(10)));
    {
        // The meta describes the document it was saved with. If it survived a rejected cache, its
        // tag could draw a 304 for a catalog that is not there.
        auto current = registry().loadCurrent();
        EXPECT_EQ(current.document, PlimAIModelRegistry::loadBundledFallback());
        EXPECT_EQ(current.meta.origin, PlimAICatalogOrigin::bundled);
        EXPECT_FALSE(current.meta.etag);
    }
    // A meta file without models.json is ignored.
    QFile::remove(directory + "/models.json");
    EXPECT_EQ(registry().loadCurrent().meta.origin, PlimAICatalogOrigin::bundled);
    // models.json without a meta file: local cache, no entity tag.
    QFile::remove(directory + "/sync-meta.json");
    writeCache(edition("cached"), std::nullopt);
    {
        // Kept in a variable because the next step asks the same registry twice, with the file
        // deleted in between.
        auto reg = registry();
        auto current = reg.loadCurrent();
        EXPECT_EQ(current.document.catalogVersion, QStringLiteral("cached"));
        EXPECT_EQ(current.meta.origin, PlimAICatalogOrigin::localCache);
        EXPECT_EQ(current.meta.catalogVersion, QStringLiteral("cached"));
        EXPECT_FALSE(current.meta.etag);
        // Later calls answer from memory, even when the files change.
        QFile::remove(directory + "/models.json");
        // The file is gone by now, so the label can only come from the copy in memory.
        EXPECT_EQ(reg.loadCurrent().document.catalogVersion, QStringLiteral("cached"));
    }
    // With its meta the stored origin stays.
    // (One time stamp for both sides: on a slow machine a second may pass in between.)
    const auto stored = remoteMeta(isoAgo(10));
    writeCache(edition("cached"), stored);
    EXPECT_EQ(registry().loadCurrent().meta, stored);
    // Covers the whole test: loading does not contact the server, whatever the state of the cache.
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(PlimAIModelRegistryTest, FreshnessDecidesWhetherToAsk)
{
    // Each case pairs a lifetime with the age of the last check and says whether one request is
    // due.
    struct Case {
        qint64 ttl;
        qint64 checkedAgo; // negative: in the future
        bool asks;
    };
    // The effective lifetime is the larger of the catalog's own and 300 seconds: with 60, an age
    // of 200 is still fresh and 301 is not. With 7200, an age of 7000 is fresh and 7201 asks. A
    // check 120 seconds ahead is tolerated; one 3600 ahead would otherwise hold back requests for
    // a long time.
    const QList<Case> cases {
        { 60, 200, false },   // the floor of 300 seconds applies
        { 60, 301, true },
        { 7200, 7000, false },
        { 7200, 7201, true },
        { 3600, -120, false }, // a little ahead: clocks differ
        { 3600, -3600, true }, // far ahead: a wrong clock, asked again
    };
    // A 304 lets the sync succeed without a new catalog, so `updated` stays false whether or not a
    // request was made.
    answer = LoopbackResponse::status(304);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.checkedAgo);
        PlimAIModelCatalogDocument document = *PlimAIModelCatalogDocument::fromJsonBytes(edition("cached"));
        // The lifetime comes from the cached catalog itself, so it has to be changed there before
        // the file is written.
        document.ttlSeconds = c.ttl;
        writeCache(*PlimJSON::write(document.toJson()), remoteMeta(isoAgo(c.checkedAgo)));
        server.clearRequests();
        // A new registry for each case; one kept across the loop would answer from the document
        // and meta of the case before.
        const auto result = registry().syncIfNeeded(false);
        EXPECT_EQ(server.requestCount(), c.asks ? 1 : 0);
        EXPECT_FALSE(result.updated);
    }
    // An unparsable time asks.
    writeCache(edition("cached"), remoteMeta(QStringLiteral("2024-01-01T00:00:00.5Z")));
    server.clearRequests();
    registry().syncIfNeeded(false);
    EXPECT_EQ(server.requestCount(), 1);
}

TEST_F(PlimAIModelRegistryTest, RevalidationAndDownload)
{
    // An age of 100000 seconds is far beyond the lifetime of 3600, so the first sync asks without
    // being forced.
    writeCache(edition("cached"), remoteMeta(isoAgo(100000)));
    auto reg = registry();

    // 304: entity tag sent, only the meta moves.
    answer = LoopbackResponse::status(304);
    // Taken before the sync, for the comparison that shows a 304 leaves the catalog file alone.
    const QByteArray modelsBefore = *file("models.json");
    auto result = reg.syncIfNeeded(false);
    auto request = server.lastRequest();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->method, "GET");
    // The stored tag goes out as it was received, quotation marks included, so the server can
    // answer 304.
    EXPECT_EQ(request->header("If-None-Match"), "\"e1\"");
    EXPECT_EQ(request->header("Accept"), "application/json");
    EXPECT_EQ(request->header("User-Agent"), "PlimKit-AICatalog/1.0");
    EXPECT_FALSE(result.updated);
    EXPECT_EQ(result.meta.etag, QStringLiteral("\"e1\""));
    // Two times with two meanings: the last download stays where it was, while the last check
    // moves to now.
    EXPECT_EQ(result.meta.lastSyncedAt, QStringLiteral("2024-01-01T00:00:00Z"));
    ASSERT_TRUE(result.meta.lastCheckedAt);
    // Allows up to a minute between sync and comparison, for slow machines.
    EXPECT_LE(PlimDate::fromIso8601(*result.meta.lastCheckedAt)->secsTo(QDateTime::currentDateTimeUtc()), 60);
    EXPECT_EQ(result.meta.origin, PlimAICatalogOrigin::remote);
    EXPECT_EQ(*file("models.json"), modelsBefore);
    // File, returned result and memory have to agree; otherwise a restart would bring back the old
    // check time.
    EXPECT_EQ(PlimAIModelSyncMeta::fromJsonBytes(*file("sync-meta.json")), result.meta);
    EXPECT_EQ(reg.loadCurrent().meta, result.meta);

    // A forced sync sends no entity tag; a 200 without ETag keeps the previous tag.
    const QByteArray body = edition("remote-2");
    answer = LoopbackResponse::json(body);
    result = reg.syncIfNeeded(true);
    // With a tag the server could reply 304 and no catalog would arrive, which would defeat
    // forcing.
    EXPECT_FALSE(server.lastRequest()->headers.contains("If-None-Match"));
    EXPECT_TRUE(result.updated);
    EXPECT_EQ(result.document.catalogVersion, QStringLiteral("remote-2"));
    EXPECT_EQ(result.meta.etag, QStringLiteral("\"e1\""));
    // A download is also a check, so both times are the same.
    EXPECT_EQ(result.meta.lastSyncedAt, result.meta.lastCheckedAt);
    EXPECT_EQ(result.meta.catalogVersion, QStringLiteral("remote-2"));
    // The received bytes are saved, not a document written anew, so keys this reader does not know
    // are kept.
    EXPECT_EQ(*file("models.json"), body) << "stored byte for byte";
    const QByteArray metaFile = *file("sync-meta.json");
    EXPECT_TRUE(metaFile.contains("\n  \"catalogVersion\"")) << "pretty-printed";
    // Sorted keys and indentation keep the text stable, so two versions of the file can be
    // compared by eye.
    EXPECT_LT(metaFile.indexOf("catalogVersion"), metaFile.indexOf("sourceUrl")) << "sorted keys";
    EXPECT_EQ(reg.loadCurrent().document.catalogVersion, QStringLiteral("remote-2"));

    // A new ETag replaces the old one; a fresh registry reads it all back.
    answer = LoopbackResponse::json(edition("remote-3")).withHeader("ETag", "\"e3\"");
    result = reg.syncIfNeeded(true);
    EXPECT_EQ(result.meta.etag, QStringLiteral("\"e3\""));
    // A new registry has nothing in memory, so tag, times and label must all have reached the
    // disk.
    auto reread = registry().loadCurrent();
    EXPECT_EQ(reread.document.catalogVersion, QStringLiteral("remote-3"));
    EXPECT_EQ(reread.meta, result.meta);
}

// Whatever goes wrong during a check, the last good catalog stays in use and both files keep their
// bytes. The check time does not move either, so the next sync tries again at once.
TEST_F(PlimAIModelRegistryTest, FailedChecksChangeNothing)
{
    writeCache(edition("cached"), remoteMeta(isoAgo(100000)));
    const QByteArray modelsBefore = *file("models.json");
    const QByteArray metaBefore = *file("sync-meta.json");
    auto reg = registry();

    struct Case {
        const char* name;
        LoopbackResponse response;
    };
    // Stands for a connection that ends without an answer, so there is not even a status to look
    // at.
    LoopbackResponse dropped;
    dropped.dropConnection = true;
    // The second body is valid JSON but lacks required keys. The third can be read in full and is
    // refused only because it has no models. The fourth is one byte over the allowed size.
    const QList<Case> cases {
        { "500", LoopbackResponse::status(500, "boom") },
        { "not a catalog", LoopbackResponse::json("{\"models\":[]}") },
        { "no models", LoopbackResponse::json(edition("empty", false)) },
        { "too large", LoopbackResponse::json(QByteArray(PlimAIModelRegistry::maxCatalogBytes + 1, ' ')) },
        { "dropped", dropped },
    };
    // One registry serves the whole loop. If a failure were recorded as a check, the next case
    // would count as fresh and send no request.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        answer = c.response;
        server.clearRequests();
        const auto result = reg.syncIfNeeded(false);
        // At least one, not exactly one: the point is that the server was asked, not how many
        // attempts it took.
        EXPECT_GE(server.requestCount(), 1) << "a failed check does not count as a check";
        EXPECT_FALSE(result.updated);
        // The caller still receives a complete document after a failure, the one already in use.
        EXPECT_EQ(result.document.catalogVersion, QStringLiteral("cached"));
        EXPECT_EQ(*file("models.json"), modelsBefore);
        EXPECT_EQ(*file("sync-meta.json"), metaBefore);
    }
}

// The address comes from the first non-blank source in this order: the argument, the environment
// variable, the user defaults, the built-in address. Surrounding white space is removed.
TEST_F(PlimAIModelRegistryTest, CatalogAddress)
{
    auto defaults = PlimPaths::userDefaults(PlimPaths::defaultsApplicationName());
    // Environment and user defaults outlive a single test, so both are cleared before the first
    // check and again after the last one.
    qunsetenv(PlimAIModelRegistry::catalogURLEnvironmentVariable);
    defaults->remove(PlimAIModelRegistry::catalogURLDefaultsKey);
    defaults->sync();
    EXPECT_EQ(PlimAIModelRegistry::resolvedCatalogURL(QStringLiteral("  ")), QString::fromLatin1(PlimAIModelRegistry::defaultCatalogURL));
    defaults->setValue(PlimAIModelRegistry::catalogURLDefaultsKey, QStringLiteral(" https://defaults.test/m.json "));
    defaults->sync();
    EXPECT_EQ(PlimAIModelRegistry::resolvedCatalogURL(std::nullopt), QStringLiteral("https://defaults.test/m.json"));
    qputenv(PlimAIModelRegistry::catalogURLEnvironmentVariable, "\thttps://env.test/m.json\n");
    // Environment and defaults are both set here and the argument is blank, so this settles the
    // order between the two.
    EXPECT_EQ(PlimAIModelRegistry::resolvedCatalogURL(QStringLiteral(" ")), QStringLiteral("https://env.test/m.json"));
    EXPECT_EQ(PlimAIModelRegistry::resolvedCatalogURL(QStringLiteral(" https://o.test/x ")), QStringLiteral("https://o.test/x"));
    // Left in place, these values could direct a registry made by a later test to a wrong address.
    qunsetenv(PlimAIModelRegistry::catalogURLEnvironmentVariable);
    defaults->remove(PlimAIModelRegistry::catalogURLDefaultsKey);
    defaults->sync();

    // A remote catalog only over https; plain http only on this machine.
    EXPECT_TRUE(PlimAIModelRegistry::isAllowedCatalogURL(QUrl(QStringLiteral("https://korvahn.com/api/v1/ai/models.json"))));
    EXPECT_TRUE(PlimAIModelRegistry::isAllowedCatalogURL(QUrl(QStringLiteral("http://127.0.0.1:8080/m.json"))));
    // Encryption is required as soon as the host is another machine; the case before differs by
    // its loopback address.
    EXPECT_FALSE(PlimAIModelRegistry::isAllowedCatalogURL(QUrl(QStringLiteral("http://catalog.example/m.json"))));
    EXPECT_FALSE(PlimAIModelRegistry::isAllowedCatalogURL(QUrl(QStringLiteral("file:///etc/passwd"))));

    // Such an address is never asked.
    writeCache(edition("cached"), std::nullopt);
    // The host only begins with "localhost". A test on the start of the name would let it through,
    // so the whole host has to be compared.
    PlimAIModelRegistry plain(directory, QStringLiteral("http://localhost.example:%1/models.json").arg(server.port()),
                              PlimHTTPClient::shared());
    // Forcing skips the freshness rule but not the rule about addresses.
    EXPECT_FALSE(plain.syncIfNeeded(true).updated);
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(PlimAIModelRegistryTest, DiscoversLocalModels)
{
    // The entries mix good and bad ones: an empty name and a missing name are skipped, while an
    // odd size costs only the size and not the model.
    LoopbackHttpServer ollama;
    ollama.route("/api/tags", LoopbackResponse::json(R"({"models":[
        {"name":"llama3.2","size":2019393189},
        {"name":"custom:latest","size":1.5},
        {"name":"huge","size":1e30},
        {"name":""},
        {"size":5},
        {"name":"qwen2.5:7b"}]})"));
    LoopbackHttpServer lmStudio;
    lmStudio.route("/v1/models", LoopbackResponse::json(R"({"data":[{"id":"meta-llama-3.1-8b-instruct"},{"id":"my-model"},{"id":7}]})"));

    auto reg = registry();
    // The extra slashes at the end must go before the path is added; the request target checked
    // below shows that they do.
    const auto models = reg.discoverLocalModels(ollama.url(QStringLiteral("/")).toString() + "//",
                                                lmStudio.url(QStringLiteral("/v1/")).toString());
    QStringList ids, names;
    for (const auto& model : models) {
        ids.append(model.id);
        names.append(model.displayName);
    }
    // Models keep the order of their server, with those of the first server ahead. The provider
    // prefix keeps ids apart when both servers offer the same model.
    EXPECT_EQ(ids, (QStringList { "ollama/llama3.2", "ollama/custom:latest", "ollama/huge", "ollama/qwen2.5:7b",
                                  "lmstudio/meta-llama-3.1-8b-instruct", "lmstudio/my-model" }));
    // A catalog match supplies the readable name; without one the raw name is used. The server is
    // added in brackets, except for a matched Ollama model. "custom:latest" has no match and so
    // becomes "custom:latest (Ollama)".
    EXPECT_EQ(names, (QStringList { "Llama 3.2 3B", "custom:latest (Ollama)", "huge (Ollama)", "Qwen 2.5 7B",
                                    "Llama 3.1 8B (LM Studio)", "my-model (LM Studio)" }));
    EXPECT_EQ(models[0].sizeBytes, 2019393189LL);
    EXPECT_FALSE(models[1].sizeBytes) << "a size with a fraction is no size";
    EXPECT_FALSE(models[2].sizeBytes) << "a size beyond 64 bits is no size";
    EXPECT_EQ(models[0].providerId, QStringLiteral("ollama"));
    EXPECT_EQ(models[0].apiModelId, QStringLiteral("llama3.2"));
    ASSERT_TRUE(models[0].catalogMatch);
    EXPECT_EQ(models[0].catalogMatch->id, QStringLiteral("ollama/llama3.2"));
    EXPECT_FALSE(models[1].catalogMatch);
    EXPECT_EQ(models[4].providerId, QStringLiteral("lmstudio"));
    // The second server's list carries no sizes, so the field stays empty.
    EXPECT_FALSE(models[4].sizeBytes);
    EXPECT_EQ(ollama.lastRequest()->target, "/api/tags");

    // A list with one element that is not an object is refused whole; the other server still counts.
    ollama.route("/api/tags", LoopbackResponse::json(R"({"models":[{"name":"a"},"b"]})"));
    lmStudio.route("/v1/models", LoopbackResponse::status(500));
    // The good entry "a" is lost with the broken one beside it. The other server fails as well
    // here, so nothing is left.
    EXPECT_TRUE(reg.discoverLocalModels(ollama.url().toString(), lmStudio.url(QStringLiteral("/v1")).toString()).isEmpty());
    lmStudio.route("/v1/models", LoopbackResponse::json(R"({"data":[{"id":"x"}]})"));
    // The single model is "x": one refused list does not hold back the result of the other server.
    EXPECT_EQ(reg.discoverLocalModels(ollama.url().toString(), lmStudio.url(QStringLiteral("/v1")).toString()).size(), 1);

    // Servers that are not there.
    const RefusingPort nobody;
    const QString closed = QStringLiteral("http://127.0.0.1:%1").arg(nobody.port());
    // A refused connection is an ordinary state, since such servers are often not running; the
    // result is an empty list.
    EXPECT_TRUE(reg.discoverLocalModels(closed, closed + "/v1").isEmpty());
}
