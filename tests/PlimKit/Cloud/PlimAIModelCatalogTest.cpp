/*
 * Checks the catalog's data types without any network: strict JSON reading, writing back, equality
 * and hashing, language choice, memory fit and lookups. The helpers build complete JSON objects,
 * and a test then changes one detail, so a failed read points at that detail. Objects are turned
 * into bytes before reading, which sends them through the same entry point as a stored or
 * downloaded catalog. Optional parts are left out of the helpers and added by the tests that need
 * them.
 */
#include "PlimAIModelCatalog.h"
#include "PlimAIModelRegistry.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

QJsonObject text(const QString& tr, const QString& en)
{
    return QJsonObject { { "tr", tr }, { "en", en } };
}

// The two sides may differ in length or be empty; `modelJson` uses that to leave one side blank.
QJsonObject list(const QStringList& tr, const QStringList& en)
{
    return QJsonObject { { "tr", QJsonArray::fromStringList(tr) }, { "en", QJsonArray::fromStringList(en) } };
}

// Carries the keys a provider needs to be readable. Dropping one, such as `accentColor`, makes the
// whole document unreadable, so a newly required key has to be added here too.
QJsonObject providerJson(const QString& id)
{
    return QJsonObject {
        { "id", id }, { "name", "N" }, { "shortName", "S" }, { "deployment", "cloud" }, { "apiFormat", "openai-compatible" },
        { "defaultBaseUrl", "https://x/" }, { "chatPath", "/chat" }, { "modelsPath", "/models" }, { "authType", "bearer" },
        { "authHeader", "Authorization" }, { "requiresApiKey", true }, { "apiKeyPrefix", "" }, { "website", "w" },
        { "apiKeyUrl", "k" }, { "docsUrl", "d" }, { "status", "active" }, { "accentColor", "#fff" }, { "sortOrder", 1 },
        { "description", text("t", "e") },
    };
}

// The capability keys are required even when false, so the loop first writes each one. The two
// parameters then replace their entries, since inserting an existing key overwrites its value.
QJsonObject capabilitiesJson(bool toolCalling = false, bool vision = false)
{
    QJsonObject object;
    for (const char* name : { "toolCalling", "parallelToolCalling", "vision", "reasoning", "structuredOutputs", "jsonMode",
                              "streaming", "systemPrompt", "promptCaching", "webSearch", "computerUse", "codeExecution",
                              "pdfInput", "audioInput", "audioOutput" }) {
        object.insert(name, false);
    }
    object.insert("toolCalling", toolCalling);
    object.insert("vision", vision);
    return object;
}

// Pricing, local specs, performance, licence and the dates are absent on purpose: a plain model
// must read without them. The API id gets the suffix "-api", so a lookup can tell it from the id:
// "third" becomes "third-api".
QJsonObject modelJson(const QString& id, const QStringList& aliases = {}, const QString& deployment = QStringLiteral("cloud"))
{
    return QJsonObject {
        { "id", id }, { "providerId", "openai" }, { "apiModelId", id + "-api" }, { "aliases", QJsonArray::fromStringList(aliases) },
        { "displayName", "Model " + id }, { "family", "f" }, { "vendor", "v" }, { "tier", "t" }, { "deployment", deployment },
        { "status", "active" }, { "contextWindow", 128000 }, { "maxOutputTokens", 4096 }, { "defaultMaxOutputTokens", 1024 },
        { "defaultTemperature", 1 }, { "supportsTemperature", true }, { "usesMaxCompletionTokens", false },
        { "modalities", QJsonObject { { "input", QJsonArray { "text" } }, { "output", QJsonArray { "text" } } } },
        { "capabilities", capabilitiesJson() }, { "reasoningEffortLevels", QJsonArray {} }, { "recommendedFor", QJsonArray { "reading" } },
        { "tags", QJsonArray {} }, { "sortOrder", 3 }, { "summary", text("ö", "s") }, { "strengths", list({}, { "a" }) },
        { "limitations", list({ "b" }, {}) },
    };
}

QJsonObject documentJson(const QJsonArray& providers, const QJsonArray& models)
{
    return QJsonObject { { "schemaVersion", 2 }, { "catalogVersion", "v1" }, { "updatedAt", "2024-01-01T00:00:00Z" },
                         { "ttlSeconds", 3600 }, { "source", "test" }, { "providers", providers }, { "models", models } };
}

// Serialising first means numbers and nulls pass through the text parser, as they do for a real
// catalog.
std::expected<PlimAIModelCatalogDocument, PlimAICatalogReadError> read(const QJsonObject& object)
{
    return PlimAIModelCatalogDocument::fromJsonBytes(QJsonDocument(object).toJson());
}

// A document with one provider and one model, changed by `edit`.
std::expected<PlimAIModelCatalogDocument, PlimAICatalogReadError> readEdited(
    const std::function<void(QJsonObject& provider, QJsonObject& model, QJsonObject& document)>& edit)
{
    // The edit runs before the document is put together, because the arrays take copies of the
    // objects and later changes to `provider` or `model` would not reach them.
    QJsonObject provider = providerJson("openai");
    QJsonObject model = modelJson("m1");
    // Starts empty and holds only the changes to the top level, which are then laid over the
    // complete document.
    QJsonObject document;
    edit(provider, model, document);
    QJsonObject whole = documentJson(QJsonArray { provider }, QJsonArray { model });
    for (auto it = document.begin(); it != document.end(); ++it) {
        // An overlay cannot express a missing key by itself, so this marker text stands for
        // removal. The case "ttlSeconds missing" inserts it and the key disappears from `whole`.
        if (it.value() == QJsonValue(QStringLiteral("<remove>"))) {
            whole.remove(it.key());
        } else {
            whole.insert(it.key(), it.value());
        }
    }
    return read(whole);
}

} // namespace

TEST(PlimAIModelCatalog, StrictReadingFailsTheWholeDocument)
{
    // Each case changes one thing in a readable document and states whether the result may still
    // be read. Unknown keys and absent optional blocks are tolerated; a missing required key, a
    // wrong type or a null list is not.
    struct Case {
        const char* name;
        std::function<void(QJsonObject&, QJsonObject&, QJsonObject&)> edit;
        bool readable;
    };
    // Null is accepted for `pricing`, an optional block, but not for `tags`, a required list.
    // Numbers are not bent to fit: 128000.5 has a fraction, and 1e19 exceeds the largest signed
    // 64-bit value, about 9.22e18. Text "1" is no number and 1 is no boolean.
    const QList<Case> cases {
        { "unchanged", [](auto&, auto&, auto&) {}, true },
        { "extra keys everywhere", [](QJsonObject& p, QJsonObject& m, QJsonObject& d) {
              p.insert("extra", 1); m.insert("extra", QJsonObject { { "x", 1 } }); d.insert("extra", "x");
              // Optional blocks ignore unknown keys too, while the keys they require, here the
              // currency and the free-tier flag, are present.
              QJsonObject pricing { { "currency", "USD" }, { "freeTierAvailable", false }, { "unknown", true } };
              m.insert("pricing", pricing); }, true },
        { "pricing null", [](auto&, QJsonObject& m, auto&) { m.insert("pricing", QJsonValue::Null); }, true },
        { "empty local specs", [](auto&, QJsonObject& m, auto&) { m.insert("localSpecs", QJsonObject {}); }, true },
        { "aliases missing", [](auto&, QJsonObject& m, auto&) { m.remove("aliases"); }, false },
        { "tags null", [](auto&, QJsonObject& m, auto&) { m.insert("tags", QJsonValue::Null); }, false },
        { "recommendedFor missing", [](auto&, QJsonObject& m, auto&) { m.remove("recommendedFor"); }, false },
        { "reasoningEffortLevels missing", [](auto&, QJsonObject& m, auto&) { m.remove("reasoningEffortLevels"); }, false },
        { "summary missing", [](auto&, QJsonObject& m, auto&) { m.remove("summary"); }, false },
        { "accentColor missing", [](QJsonObject& p, auto&, auto&) { p.remove("accentColor"); }, false },
        { "contextWindow fractional", [](auto&, QJsonObject& m, auto&) { m.insert("contextWindow", 128000.5); }, false },
        { "contextWindow beyond 64 bits", [](auto&, QJsonObject& m, auto&) { m.insert("contextWindow", 1e19); }, false },
        { "sortOrder as text", [](QJsonObject& p, auto&, auto&) { p.insert("sortOrder", "1"); }, false },
        { "requiresApiKey as text", [](QJsonObject& p, auto&, auto&) { p.insert("requiresApiKey", "true"); }, false },
        { "requiresApiKey as 1", [](QJsonObject& p, auto&, auto&) { p.insert("requiresApiKey", 1); }, false },
        { "alias not text", [](auto&, QJsonObject& m, auto&) { m.insert("aliases", QJsonArray { "a", 2 }); }, false },
        { "pricing without currency", [](auto&, QJsonObject& m, auto&) { m.insert("pricing", QJsonObject { { "freeTierAvailable", true } }); }, false },
        { "performance score fractional", [](auto&, QJsonObject& m, auto&) { m.insert("performance", QJsonObject { { "speedTier", "fast" }, { "qualityScore", 1.5 } }); }, false },
        { "capability missing", [](auto&, QJsonObject& m, auto&) { QJsonObject c = capabilitiesJson(); c.remove("audioOutput"); m.insert("capabilities", c); }, false },
        { "ttlSeconds missing", [](auto&, auto&, QJsonObject& d) { d.insert("ttlSeconds", "<remove>"); }, false },
        { "models not an array", [](auto&, auto&, QJsonObject& d) { d.insert("models", QJsonObject {}); }, false },
        { "model element not an object", [](auto&, auto&, QJsonObject& d) { d.insert("models", QJsonArray { 1 }); }, false },
        { "localSpecs number as text", [](auto&, QJsonObject& m, auto&) { m.insert("localSpecs", QJsonObject { { "minRamGb", "8" } }); }, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only success or failure is compared; the error text is not part of the rule.
        EXPECT_EQ(readEdited(c.edit).has_value(), c.readable);
    }

    // Text that is not JSON, or not an object.
    EXPECT_FALSE(PlimAIModelCatalogDocument::fromJsonBytes("{"));
    // Valid JSON is not enough: the top level has to be an object.
    EXPECT_FALSE(PlimAIModelCatalogDocument::fromJsonBytes("[]"));

    // One good model beside a broken one fails everything.
    QJsonObject broken = modelJson("m2");
    // Broken models are not skipped one by one, so a half-read catalog cannot replace a complete
    // one.
    broken.remove("summary");
    EXPECT_FALSE(read(documentJson(QJsonArray {}, QJsonArray { modelJson("m1"), broken })));
    // Empty lists are a valid, empty document.
    const auto empty = read(documentJson(QJsonArray {}, QJsonArray {}));
    // An empty model list is a matter for the registry, which refuses such a catalog; reading
    // alone accepts it.
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->models.isEmpty());
}

TEST(PlimAIModelCatalog, ValuesAndRoundTrip)
{
    QJsonObject model = modelJson("m1");
    // `outputPer1M` is left out to see an absent price next to a given one.
    model.insert("pricing", QJsonObject { { "currency", "USD" }, { "inputPer1M", 0.15 }, { "freeTierAvailable", false } });
    model.insert("localSpecs", QJsonObject { { "minRamGb", 16 }, { "quantizations", QJsonArray { "Q4" } }, { "kvCacheMbPer4k", 512 } });
    model.insert("contextWindow", QJsonValue(qint64(9007199254740993))); // beyond double precision
    model.insert("license", QJsonValue::Null);
    const auto document = read(documentJson(QJsonArray { providerJson("openai") }, QJsonArray { model }));
    // The streamed message is evaluated only when the assertion fails, which matters because
    // `error()` may not be called on a successful result.
    ASSERT_TRUE(document) << document.error().message.toStdString();
    const PlimAIModelSpec& spec = document->models.first();
    // The number is 2^53 + 1. A detour through double would round it to 9007199254740992, so
    // equality shows that integers are read as integers.
    EXPECT_EQ(spec.contextWindow, 9007199254740993LL);
    // The JSON holds the integer 1; a field of type double accepts it.
    EXPECT_EQ(spec.defaultTemperature, 1.0);
    EXPECT_EQ(spec.pricing->inputPer1M, 0.15);
    // An absent price stays empty and does not become 0, which would be a statement about the
    // cost.
    EXPECT_FALSE(spec.pricing->outputPer1M);
    // An explicit null reads the same as a missing key.
    EXPECT_FALSE(spec.license);
    EXPECT_FALSE(spec.performance);
    EXPECT_EQ(spec.localSpecs->kvCacheMbPer4k, 512);
    EXPECT_EQ(document->schemaVersion, 2);

    // Written back: absent optionals are left out, and the output reads as an equal document.
    const QJsonObject written = spec.toJson();
    // `license` was read from a null and is still left out, so null is not written back.
    for (const char* key : { "performance", "releaseDate", "knowledgeCutoff", "license" }) {
        EXPECT_FALSE(written.contains(key)) << key;
    }
    EXPECT_FALSE(written.value("pricing").toObject().contains("outputPer1M"));
    const auto again = PlimAIModelCatalogDocument::fromJsonBytes(*PlimJSON::write(document->toJson()));
    ASSERT_TRUE(again);
    // Compares whole documents, so a field lost in writing or reading shows up here, including the
    // large context window.
    EXPECT_EQ(*again, *document);

    // Equal records hash alike, also when a price was written as -0.
    PlimAIModelSpec negativeZero = spec;
    // -0.0 and 0.0 compare equal but have different bit patterns. A hash over the raw bits would
    // break the rule that equal keys hash alike, and a QSet could then hold both.
    negativeZero.pricing->outputPer1M = -0.0;
    PlimAIModelSpec zero = spec;
    zero.pricing->outputPer1M = 0.0;
    EXPECT_EQ(negativeZero, zero);
    // The 7 is only a seed. Both sides need the same one for the comparison to mean anything.
    EXPECT_EQ(qHash(negativeZero, 7), qHash(zero, 7));
    EXPECT_EQ(QSet<PlimAIModelSpec>({ spec, spec }).size(), 1);
    // Here an absent output price meets a price of 0; the two records differ, and the hash is
    // expected to take in that difference.
    EXPECT_NE(qHash(spec, 7), qHash(zero, 7));

    // The default copy among the kit's resources reads, has models, and round-trips.
    const auto bundled = PlimAIModelRegistry::loadBundledFallback();
    // "fallback" labels the empty built-in document, so another label shows that the resource was
    // found and could be read.
    EXPECT_NE(bundled.catalogVersion, QStringLiteral("fallback"));
    EXPECT_FALSE(bundled.models.isEmpty());
    EXPECT_TRUE(bundled.model(QStringLiteral("llama3.2")));
    // Compares a read result with a plain document; a failed read counts as unequal, so no
    // separate check is needed.
    EXPECT_EQ(PlimAIModelCatalogDocument::fromJsonBytes(*PlimJSON::write(bundled.toJson())), bundled);
}

TEST(PlimAIModelCatalog, SyncMetaReadsStrictly)
{
    // Only the source address and the origin are required; the four other fields come back empty.
    auto meta = PlimAIModelSyncMeta::fromJsonBytes(R"({"sourceUrl":"https://x/models.json","origin":"localCache"})");
    ASSERT_TRUE(meta);
    EXPECT_EQ(*meta, PlimAIModelSyncMeta(std::nullopt, std::nullopt, std::nullopt, QStringLiteral("https://x/models.json"),
                                         std::nullopt, PlimAICatalogOrigin::localCache));
    // Origin names are matched by exact case, unlike the ids and deployments in the lookups below.
    EXPECT_FALSE(PlimAIModelSyncMeta::fromJsonBytes(R"({"sourceUrl":"s","origin":"LocalCache"})"));
    EXPECT_FALSE(PlimAIModelSyncMeta::fromJsonBytes(R"({"origin":"remote"})"));
    // A field that may be absent must still have the right type when present. The number is not
    // quietly treated as a missing tag.
    EXPECT_FALSE(PlimAIModelSyncMeta::fromJsonBytes(R"({"sourceUrl":"s","origin":"remote","etag":5})"));

    // The entity tag keeps its own quotation marks, so writing has to escape them and reading has
    // to restore them.
    const PlimAIModelSyncMeta full(QStringLiteral("\"e1\""), QStringLiteral("2024-01-01T00:00:00Z"),
                                   QStringLiteral("2024-01-02T00:00:00Z"), QStringLiteral("s"), QStringLiteral("v"),
                                   PlimAICatalogOrigin::remote);
    EXPECT_EQ(PlimAIModelSyncMeta::fromJsonBytes(*PlimJSON::write(full.toJson())), full);
    const QJsonObject sparse = PlimAIModelSyncMeta(std::nullopt, std::nullopt, std::nullopt, "s", std::nullopt,
                                                   PlimAICatalogOrigin::bundled).toJson();
    // Empty fields are omitted rather than written as null. QJsonObject returns its keys sorted,
    // so the expected order is fixed.
    EXPECT_EQ(sparse.keys(), (QStringList { "origin", "sourceUrl" }));
}

// Turkish takes its own side first, and an empty side is filled from the other one. German has no
// side of its own and still gets whichever text exists. The result is empty only when both sides
// are.
TEST(PlimAIModelCatalog, LanguageSides)
{
    const PlimLanguage en(PlimLanguage::en), tr(PlimLanguage::tr), de(PlimLanguage::de);
    EXPECT_EQ(PlimAILocalizedText("", "E").resolved(tr), "E");
    EXPECT_EQ(PlimAILocalizedText("", "E").resolved(en), "E");
    EXPECT_EQ(PlimAILocalizedText("T", "").resolved(de), "T");
    EXPECT_EQ(PlimAILocalizedText("T", "E").resolved(tr), "T");
    EXPECT_EQ(PlimAILocalizedText("", "").resolved(tr), "");
    EXPECT_EQ(PlimAILocalizedList({ "a", "b" }, {}).resolved(en), (QStringList { "a", "b" }));
    // A list counts as empty by its number of elements, not by their content: one empty string on
    // the English side is enough to keep "a" from being used.
    EXPECT_EQ(PlimAILocalizedList({ "a" }, { "" }).resolved(en), QStringList { "" });
}

// The fit is decided in steps. A model that is not local, or has no local specs, is `cloud`;
// otherwise memory at or above the recommended amount is `comfortable`, at or above the minimum
// `tight`, and anything less `exceeds`.
TEST(PlimAIModelCatalog, RamFit)
{
    // Passing `{}` leaves a limit unset, while `withSpecs` set to false leaves out the whole
    // block. The two are different cases: the first uses default limits, the second yields
    // `cloud`.
    const auto local = [](std::optional<double> minimum, std::optional<double> recommended, bool withSpecs = true,
                          QString deployment = QStringLiteral("local")) {
        PlimAIModelSpec spec;
        spec.deployment = deployment;
        if (withSpecs) {
            spec.localSpecs = PlimAILocalModelSpecs {};
            spec.localSpecs->minRamGb = minimum;
            spec.localSpecs->recommendedRamGb = recommended;
        }
        return spec;
    };
    struct Case {
        PlimAIModelSpec spec;
        double host;
        PlimAIRamFit expected;
    };
    // Comparisons with NaN are false, so an unknown memory size passes neither limit and ends as
    // `exceeds`.
    const double nan = std::nan("");
    // Without limits the steps lie at 8 and 12, and a minimum of 16 alone puts `comfortable` at
    // 24; both fit a recommended amount of 1.5 times the minimum. With minimum 16 and recommended
    // 8, a host of 10 is `comfortable`, because the recommended amount is tested first. The
    // deployment " local" is not trimmed and so is not local.
    const QList<Case> cases {
        { local({}, {}), 12, PlimAIRamFit::comfortable },
        { local({}, {}), 11.99, PlimAIRamFit::tight },
        { local({}, {}), 8, PlimAIRamFit::tight },
        { local({}, {}), 7.99, PlimAIRamFit::exceeds },
        { local(16, {}), 24, PlimAIRamFit::comfortable },
        { local(16, {}), 16, PlimAIRamFit::tight },
        { local(16, {}), 15, PlimAIRamFit::exceeds },
        { local(16, 8), 10, PlimAIRamFit::comfortable },
        { local({}, {}, false, QStringLiteral("Local")), 64, PlimAIRamFit::cloud },
        { local(4, 8, true, QStringLiteral("cloud")), 64, PlimAIRamFit::cloud },
        { local(4, 8, true, QStringLiteral(" local")), 64, PlimAIRamFit::cloud },
        { local({}, {}), nan, PlimAIRamFit::exceeds },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(c.spec.ramFit(c.host), c.expected);
    }
    // Being local depends on the deployment text alone, whatever its case; missing specs change
    // only the fit.
    EXPECT_TRUE(local({}, {}, false, QStringLiteral("LOCAL")).isLocal());

    // This machine's memory, from /proc/meminfo.
    EXPECT_EQ(PlimAIHostMemory::memTotalGB("MemFree:  1 kB\nMemTotal:       16777216 kB\n"), 16.0);
    // The 16.0 above is 16777216 kB divided by 1024 twice, with the MemFree line passed over. A
    // value that is no number gives no result instead of 0, which would look like a machine
    // without memory.
    EXPECT_FALSE(PlimAIHostMemory::memTotalGB("MemTotal: lots\n"));
    EXPECT_FALSE(PlimAIHostMemory::memTotalGB(""));
    // The real size depends on the machine running the test, so only its plausibility is checked.
    const double host = PlimAIHostMemory::physicalMemoryGB();
    EXPECT_TRUE(std::isfinite(host));
    EXPECT_GT(host, 0.1);
}

TEST(PlimAIModelCatalog, Lookups)
{
    // The first alias equals the id of the next model and the second starts with a space. Both
    // serve the lookups below.
    QJsonObject first = modelJson("first", { "second", " spaced" });
    first.insert("capabilities", capabilitiesJson(true, true));
    QJsonObject second = modelJson("second");
    // Written with a capital, and the deployment in capitals, so that the lower-case filters below
    // have to ignore case.
    second.insert("providerId", "Ollama");
    second.insert("deployment", "LOCAL");
    second.insert("capabilities", capabilitiesJson(true, false));
    QJsonObject third = modelJson("third");
    // Differs from the filter text "reading" only by its capital; that filter respects case, so
    // this model is left out.
    third.insert("recommendedFor", QJsonArray { "Reading" });
    const auto document = read(documentJson(QJsonArray { providerJson("OpenAI"), providerJson("ollama") },
                                            QJsonArray { first, second, third }));
    ASSERT_TRUE(document);

    // Provider ids ignore case but the query is not trimmed, so a leading space finds nothing.
    EXPECT_EQ(document->provider(QStringLiteral("openai"))->id, QStringLiteral("OpenAI"));
    EXPECT_FALSE(document->provider(QStringLiteral(" openai")));

    // Model queries are trimmed and matched without regard to case, here against the API id
    // "third-api".
    EXPECT_EQ(document->model(QStringLiteral(" \n THIRD-API \t"))->id, QStringLiteral("third"));
    EXPECT_EQ(document->model(QStringLiteral("second"))->id, QStringLiteral("first")); // alias of an earlier model wins
    // Only the query is trimmed, not the stored alias: " spaced" keeps its space and cannot match.
    EXPECT_FALSE(document->model(QStringLiteral("spaced")));
    // A blank query is empty after trimming and finds nothing.
    EXPECT_FALSE(document->model(QStringLiteral("   ")));
    EXPECT_FALSE(document->model(QString()));

    const auto ids = [](const QList<PlimAIModelSpec>& models) {
        QStringList list;
        for (const auto& m : models) {
            list.append(m.id);
        }
        return list;
    };
    EXPECT_EQ(ids(document->filteredModels({}, {}, {}, false, false)), (QStringList { "first", "second", "third" }));
    EXPECT_EQ(ids(document->filteredModels(QStringLiteral("ollama"), {}, {}, false, false)), QStringList { "second" });
    // An empty provider text sets no filter, just like a missing one.
    EXPECT_EQ(ids(document->filteredModels(QString(), QStringLiteral("local"), {}, false, false)), QStringList { "second" });
    EXPECT_EQ(ids(document->filteredModels({}, {}, QStringLiteral("reading"), false, false)), (QStringList { "first", "second" }));
    // The two flags ask for tool calling and vision, in that order. Both together leave only the
    // first model, while tool calling alone also admits the second. False means "do not care", not
    // "must lack it", as the unfiltered call shows.
    EXPECT_EQ(ids(document->filteredModels({}, {}, {}, true, true)), QStringList { "first" });
    EXPECT_EQ(ids(document->filteredModels({}, {}, {}, true, false)), (QStringList { "first", "second" }));

    // Free means that no price above zero is given; absent prices count as none. The output price
    // of 0.01 is enough to end that, even with a free tier on offer.
    PlimAIModelPricing pricing;
    pricing.inputPer1M = 0;
    EXPECT_TRUE(pricing.isFree());
    pricing.outputPer1M = 0.01;
    pricing.freeTierAvailable = true;
    EXPECT_FALSE(pricing.isFree());
    EXPECT_TRUE(PlimAIModelPricing {}.isFree());
}
