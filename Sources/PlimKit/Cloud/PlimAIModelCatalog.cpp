/*
 * Converts the model catalog and its sync metadata between JSON and typed records, looks up and
 * filters models, and rates a local model against the host's RAM. Bytes enter through
 * fromJsonBytes() and readTopLevel(), which hands one reader to the type's read(); each nested
 * object gets a reader of its own, whose outcome the parent absorbs. Each read() fills its fields
 * in turn and tests ok() once at the end, so a record comes out whole or not at all. toJson()
 * writes the same keys back, and the record hashes are taken from that JSON, so a key changed on
 * one side must change on the other.
 */
#include "PlimAIModelCatalog.h"

#include "PlimFileIO.h"
#include "PlimTextUtils.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <unistd.h>

#include <cmath>

namespace {

// ---- reading helpers ----------------------------------------------------------------

QStringList toStringList(PlimJsonReader& reader, const QJsonArray& array, const QString& key)
{
    QStringList list;
    list.reserve(array.size());
    for (const QJsonValue& value : array) {
        if (!value.isString()) {
            // One wrong element rejects the whole array: ["a", 3] under "tags" gives a failure and
            // no list, not ["a"]. The message names the array's key, not the index of the element.
            reader.fail(QStringLiteral("%1 holds a value that is not a string").arg(reader.pathFor(key)));
            return {};
        }
        list.append(value.toString());
    }
    return list;
}

// An empty result means either an empty array or a failure; only reader.ok() tells them apart,
// which is why each read() ends with that test.
QStringList stringList(PlimJsonReader& reader, const QString& key)
{
    const QJsonArray array = reader.array(key);
    return reader.ok() ? toStringList(reader, array, key) : QStringList();
}

// Nothing is returned both when the key gives no array and when reading fails; the reader's state
// separates the two. An array that is there but empty stays an engaged, empty list.
std::optional<QStringList> optStringList(PlimJsonReader& reader, const QString& key)
{
    const auto array = reader.optArray(key);
    if (!array || !reader.ok()) {
        return std::nullopt;
    }
    QStringList list = toStringList(reader, *array, key);
    return reader.ok() ? std::optional<QStringList>(std::move(list)) : std::nullopt;
}

// Reads one nested record through T::read(), which each record type supplies. The nested reader
// starts from the parent's path for the key, so a failure deep inside can be reported with its
// full place in the document.
template <typename T>
std::optional<T> readObject(PlimJsonReader& reader, const QJsonObject& object, const QString& key)
{
    PlimJsonReader nested(object, reader.pathFor(key));
    std::optional<T> value = T::read(nested);
    // Must come before the ok() test: the nested reader dies with this call, and without the
    // hand-over nested() would put a default record in place of the broken one while the parent
    // still looked fine.
    reader.absorb(nested);
    if (!reader.ok()) {
        return std::nullopt;
    }
    return value;
}

// For a required object. On failure the caller gets a default-made T so that it can go on filling
// its fields; that placeholder is dropped when the caller's closing ok() test fails.
template <typename T>
T nested(PlimJsonReader& reader, const QString& key)
{
    const QJsonObject object = reader.objectValue(key);
    if (!reader.ok()) {
        return T {};
    }
    return readObject<T>(reader, object, key).value_or(T {});
}

// For an object that may be left out. An empty optional alone does not say whether the key was
// absent or its content bad, so the caller still has to test ok() at the end.
template <typename T>
std::optional<T> optNested(PlimJsonReader& reader, const QString& key)
{
    const auto object = reader.optObjectValue(key);
    if (!object || !reader.ok()) {
        return std::nullopt;
    }
    return readObject<T>(reader, *object, key);
}

// All or nothing: the first element that is not an object, or that T::read() rejects, empties the
// result and leaves the failure in the reader. Elements keep the order of the array.
template <typename T>
QList<T> nestedList(PlimJsonReader& reader, const QString& key)
{
    const QJsonArray array = reader.array(key);
    QList<T> list;
    if (!reader.ok()) {
        return list;
    }
    list.reserve(array.size());
    for (qsizetype i = 0; i < array.size(); ++i) {
        // Gives each element its own path step: the third entry of "models" is read under
        // "models[2]", counting from 0, and errors inside it carry that index.
        const QString elementKey = key + QLatin1Char('[') + QString::number(i) + QLatin1Char(']');
        if (!array.at(i).isObject()) {
            reader.fail(QStringLiteral("%1 is not an object").arg(reader.pathFor(elementKey)));
            return {};
        }
        auto value = readObject<T>(reader, array.at(i).toObject(), elementKey);
        // No fail() is needed here, since readObject() has already passed the element's failure to
        // the reader.
        if (!value) {
            return {};
        }
        list.append(std::move(*value));
    }
    return list;
}

// ---- writing helpers ----------------------------------------------------------------

QJsonArray toArray(const QStringList& list)
{
    return QJsonArray::fromStringList(list);
}

// An unset value leaves its key out instead of writing null. The type is chosen at compile time
// because strings, numbers and lists have no toJson(): a new plain type, such as int, must be
// added to the conditions or the last branch will not compile for it.
template <typename T>
void insertOptional(QJsonObject& object, const QString& key, const std::optional<T>& value)
{
    if (!value) {
        return;
    }
    if constexpr (std::is_same_v<T, QStringList>) {
        object.insert(key, toArray(*value));
    } else if constexpr (std::is_same_v<T, qint64> || std::is_same_v<T, double> || std::is_same_v<T, bool>
                         || std::is_same_v<T, QString>) {
        object.insert(key, QJsonValue(*value));
    } else {
        object.insert(key, value->toJson());
    }
}

template <typename T>
QJsonArray toObjectArray(const QList<T>& list)
{
    QJsonArray array;
    for (const T& value : list) {
        array.append(value.toJson());
    }
    return array;
}

// "Local" and "LOCAL" count too. Any other text, the empty string included, is treated as not
// local.
bool isLocalDeployment(const QString& deployment)
{
    return deployment.toLower() == QLatin1String("local");
}

// A macro and not a function, because QStringLiteral needs the literal itself at compile time. It
// also takes the names that the X-macro lists below turn into strings.
#define K(name) QStringLiteral(name)

} // namespace

// ---- bilingual pairs --------------------------------------------------------------------

QString PlimAILocalizedText::resolved(PlimLanguage language) const
{
    // Turkish gets `tr` first; every other language value gets `en` first. Either side stands in
    // for the other when empty, so the result is empty only when both are.
    if (language == PlimLanguage(PlimLanguage::tr)) {
        return tr.isEmpty() ? en : tr;
    }
    return en.isEmpty() ? tr : en;
}

QJsonObject PlimAILocalizedText::toJson() const
{
    return QJsonObject { { K("tr"), tr }, { K("en"), en } };
}

std::optional<PlimAILocalizedText> PlimAILocalizedText::read(PlimJsonReader& reader)
{
    PlimAILocalizedText value;
    value.tr = reader.string(K("tr"));
    value.en = reader.string(K("en"));
    return reader.ok() ? std::optional(value) : std::nullopt;
}

QStringList PlimAILocalizedList::resolved(PlimLanguage language) const
{
    // The fallback works on the whole list, not per entry: a `tr` list of one item is returned as
    // it is even when `en` holds three.
    if (language == PlimLanguage(PlimLanguage::tr)) {
        return tr.isEmpty() ? en : tr;
    }
    return en.isEmpty() ? tr : en;
}

QJsonObject PlimAILocalizedList::toJson() const
{
    return QJsonObject { { K("tr"), toArray(tr) }, { K("en"), toArray(en) } };
}

std::optional<PlimAILocalizedList> PlimAILocalizedList::read(PlimJsonReader& reader)
{
    PlimAILocalizedList value;
    value.tr = stringList(reader, K("tr"));
    value.en = stringList(reader, K("en"));
    return reader.ok() ? std::optional(value) : std::nullopt;
}

// ---- provider -------------------------------------------------------------------------

bool PlimAIProviderSpec::isLocal() const
{
    return isLocalDeployment(deployment);
}

// Every field is written, empty strings included, because read() asks for each of these keys with
// the non-optional calls. A field added here needs its line in read() as well.
QJsonObject PlimAIProviderSpec::toJson() const
{
    return QJsonObject {
        { K("id"), id },
        { K("name"), name },
        { K("shortName"), shortName },
        { K("deployment"), deployment },
        { K("apiFormat"), apiFormat },
        { K("defaultBaseUrl"), defaultBaseUrl },
        { K("chatPath"), chatPath },
        { K("modelsPath"), modelsPath },
        { K("authType"), authType },
        { K("authHeader"), authHeader },
        { K("requiresApiKey"), requiresApiKey },
        { K("apiKeyPrefix"), apiKeyPrefix },
        { K("website"), website },
        { K("apiKeyUrl"), apiKeyUrl },
        { K("docsUrl"), docsUrl },
        { K("status"), status },
        { K("accentColor"), accentColor },
        { K("sortOrder"), sortOrder },
        { K("description"), description.toJson() },
    };
}

// A failed field does not stop the ones after it from being asked for; the single test at the end
// depends on the reader keeping the failure until then.
std::optional<PlimAIProviderSpec> PlimAIProviderSpec::read(PlimJsonReader& reader)
{
    PlimAIProviderSpec value;
    value.id = reader.string(K("id"));
    value.name = reader.string(K("name"));
    value.shortName = reader.string(K("shortName"));
    value.deployment = reader.string(K("deployment"));
    value.apiFormat = reader.string(K("apiFormat"));
    value.defaultBaseUrl = reader.string(K("defaultBaseUrl"));
    value.chatPath = reader.string(K("chatPath"));
    value.modelsPath = reader.string(K("modelsPath"));
    value.authType = reader.string(K("authType"));
    value.authHeader = reader.string(K("authHeader"));
    value.requiresApiKey = reader.boolean(K("requiresApiKey"));
    value.apiKeyPrefix = reader.string(K("apiKeyPrefix"));
    value.website = reader.string(K("website"));
    value.apiKeyUrl = reader.string(K("apiKeyUrl"));
    value.docsUrl = reader.string(K("docsUrl"));
    value.status = reader.string(K("status"));
    value.accentColor = reader.string(K("accentColor"));
    value.sortOrder = reader.int64(K("sortOrder"));
    value.description = nested<PlimAILocalizedText>(reader, K("description"));
    return reader.ok() ? std::optional(value) : std::nullopt;
}

// ---- model parts ----------------------------------------------------------------------

QJsonObject PlimAIModelModalities::toJson() const
{
    return QJsonObject { { K("input"), toArray(input) }, { K("output"), toArray(output) } };
}

std::optional<PlimAIModelModalities> PlimAIModelModalities::read(PlimJsonReader& reader)
{
    PlimAIModelModalities value;
    value.input = stringList(reader, K("input"));
    value.output = stringList(reader, K("output"));
    return reader.ok() ? std::optional(value) : std::nullopt;
}

// One list drives both the writer and the reader below. Each name is at once the bool member and
// the JSON key, so adding one takes only the member and an entry here, while renaming one changes
// the document format.
#define PLIM_CAPABILITIES(X)                                                                                           \
    X(toolCalling) X(parallelToolCalling) X(vision) X(reasoning) X(structuredOutputs) X(jsonMode) X(streaming)         \
        X(systemPrompt) X(promptCaching) X(webSearch) X(computerUse) X(codeExecution) X(pdfInput) X(audioInput)        \
            X(audioOutput)

QJsonObject PlimAIModelCapabilities::toJson() const
{
    QJsonObject object;
// X(vision) becomes object.insert(QStringLiteral("vision"), vision); the #undef that follows frees
// the name X for the next list.
#define X(name) object.insert(K(#name), name);
    PLIM_CAPABILITIES(X)
#undef X
    return object;
}

std::optional<PlimAIModelCapabilities> PlimAIModelCapabilities::read(PlimJsonReader& reader)
{
    PlimAIModelCapabilities value;
// The same list with the opposite action: X(vision) becomes value.vision =
// reader.boolean(QStringLiteral("vision")).
#define X(name) value.name = reader.boolean(K(#name));
    PLIM_CAPABILITIES(X)
#undef X
    return reader.ok() ? std::optional(value) : std::nullopt;
}

// Prices are optional decimal numbers, kept in a list of their own because they go through
// optNumber() and insertOptional() where the capabilities are plain booleans.
#define PLIM_PRICES(X) X(inputPer1M) X(outputPer1M) X(cachedInputPer1M) X(cacheWritePer1M) X(batchInputPer1M) X(batchOutputPer1M)

// A price that is not given counts as zero, so a record with neither input nor output price is
// free, while input 0 with output 0.4 is not. Cache and batch prices and freeTierAvailable play no
// part.
bool PlimAIModelPricing::isFree() const
{
    return (!inputPer1M || *inputPer1M == 0) && (!outputPer1M || *outputPer1M == 0);
}

QJsonObject PlimAIModelPricing::toJson() const
{
    QJsonObject object;
    object.insert(K("currency"), currency);
// Prices that are not set leave no key, so an unknown price and a price of 0 stay distinct in the
// JSON even though isFree() treats them alike.
#define X(name) insertOptional(object, K(#name), name);
    PLIM_PRICES(X)
#undef X
    object.insert(K("freeTierAvailable"), freeTierAvailable);
    return object;
}

std::optional<PlimAIModelPricing> PlimAIModelPricing::read(PlimJsonReader& reader)
{
    PlimAIModelPricing value;
    value.currency = reader.string(K("currency"));
#define X(name) value.name = reader.optNumber(K(#name));
    PLIM_PRICES(X)
#undef X
    value.freeTierAvailable = reader.boolean(K("freeTierAvailable"));
    return reader.ok() ? std::optional(value) : std::nullopt;
}

// Unlike the prices, these go through optInt64(), so their members are optional whole numbers.
#define PLIM_SCORES(X)                                                                                                 \
    X(tokensPerSecEstimate) X(ttftMsEstimate) X(qualityScore) X(codingScore) X(agenticScore) X(visionScore)            \
        X(reasoningScore)

QJsonObject PlimAIModelPerformance::toJson() const
{
    QJsonObject object;
    object.insert(K("speedTier"), speedTier);
#define X(name) insertOptional(object, K(#name), name);
    PLIM_SCORES(X)
#undef X
    return object;
}

std::optional<PlimAIModelPerformance> PlimAIModelPerformance::read(PlimJsonReader& reader)
{
    PlimAIModelPerformance value;
    value.speedTier = reader.string(K("speedTier"));
#define X(name) value.name = reader.optInt64(K(#name));
    PLIM_SCORES(X)
#undef X
    return reader.ok() ? std::optional(value) : std::nullopt;
}

// All fields are optional, so a record with none set writes as {}. That is still not the same as a
// model without localSpecs: ramFit() then works with its default sizes instead of answering cloud.
QJsonObject PlimAILocalModelSpecs::toJson() const
{
    QJsonObject object;
    insertOptional(object, K("parameterSizeB"), parameterSizeB);
    insertOptional(object, K("activeParametersB"), activeParametersB);
    insertOptional(object, K("architecture"), architecture);
    insertOptional(object, K("quantizationDefault"), quantizationDefault);
    insertOptional(object, K("quantizations"), quantizations);
    insertOptional(object, K("minRamGb"), minRamGb);
    insertOptional(object, K("recommendedRamGb"), recommendedRamGb);
    insertOptional(object, K("diskSizeGb"), diskSizeGb);
    insertOptional(object, K("kvCacheMbPer4k"), kvCacheMbPer4k);
    insertOptional(object, K("appleSiliconOptimized"), appleSiliconOptimized);
    insertOptional(object, K("ollamaTag"), ollamaTag);
    insertOptional(object, K("lmStudioId"), lmStudioId);
    insertOptional(object, K("mlxRepo"), mlxRepo);
    insertOptional(object, K("huggingFaceRepo"), huggingFaceRepo);
    return object;
}

std::optional<PlimAILocalModelSpecs> PlimAILocalModelSpecs::read(PlimJsonReader& reader)
{
    PlimAILocalModelSpecs value;
    value.parameterSizeB = reader.optNumber(K("parameterSizeB"));
    value.activeParametersB = reader.optNumber(K("activeParametersB"));
    value.architecture = reader.optString(K("architecture"));
    value.quantizationDefault = reader.optString(K("quantizationDefault"));
    // A list of quantizations that is empty stays apart from one that was not given, and the
    // writer keeps the difference: [] against no key.
    value.quantizations = optStringList(reader, K("quantizations"));
    value.minRamGb = reader.optNumber(K("minRamGb"));
    value.recommendedRamGb = reader.optNumber(K("recommendedRamGb"));
    value.diskSizeGb = reader.optNumber(K("diskSizeGb"));
    value.kvCacheMbPer4k = reader.optInt64(K("kvCacheMbPer4k"));
    value.appleSiliconOptimized = reader.optBoolean(K("appleSiliconOptimized"));
    value.ollamaTag = reader.optString(K("ollamaTag"));
    value.lmStudioId = reader.optString(K("lmStudioId"));
    value.mlxRepo = reader.optString(K("mlxRepo"));
    value.huggingFaceRepo = reader.optString(K("huggingFaceRepo"));
    return reader.ok() ? std::optional(value) : std::nullopt;
}

// ---- RAM fit --------------------------------------------------------------------------

QString toString(PlimAIRamFit fit)
{
    // Without a default label the compiler can warn when a new case is not handled here. The empty
    // string after the switch is reached only by a value outside the enumerators.
    switch (fit) {
    case PlimAIRamFit::comfortable: return K("comfortable");
    case PlimAIRamFit::tight: return K("tight");
    case PlimAIRamFit::exceeds: return K("exceeds");
    case PlimAIRamFit::cloud: return K("cloud");
    }
    return {};
}

template <>
std::optional<PlimAIRamFit> fromString<PlimAIRamFit>(const QString& rawValue)
{
    return caseForRawValue<PlimAIRamFit>(rawValue);
}

// Kept in step with the enum by hand: nothing in the compiler reports a case missing from this
// list. The static is built once, on the first call, and the returned reference stays valid for
// the life of the program.
template <>
const QList<PlimAIRamFit>& allCases<PlimAIRamFit>()
{
    static const QList<PlimAIRamFit> cases { PlimAIRamFit::comfortable, PlimAIRamFit::tight, PlimAIRamFit::exceeds,
                                             PlimAIRamFit::cloud };
    return cases;
}

// ---- model ----------------------------------------------------------------------------

bool PlimAIModelSpec::isLocal() const
{
    return isLocalDeployment(deployment);
}

// Rates the model from the host's memory in GB, both limits inclusive. With minRamGb 8 and
// recommendedRamGb 16, a host of 16 is comfortable, 12 is tight and 7.7 exceeds.
PlimAIRamFit PlimAIModelSpec::ramFit(double hostRamGB) const
{
    // A local model without localSpecs answers cloud as well, since there are no sizes to compare;
    // cloud alone therefore does not prove that the model is remote.
    if (!isLocal() || !localSpecs) {
        return PlimAIRamFit::cloud;
    }
    const double minimum = localSpecs->minRamGb.value_or(defaultMinRamGB);
    // Derived from the minimum settled on the line before, so the order matters: a model that
    // gives only minRamGb gets a recommendation scaled from its own minimum, and one that gives
    // neither gets it scaled from the default minimum.
    const double recommended = localSpecs->recommendedRamGb.value_or(defaultRecommendedRamFactor * minimum);
    // Comparisons with NaN are false: not met.
    if (hostRamGB >= recommended) {
        return PlimAIRamFit::comfortable;
    }
    if (hostRamGB >= minimum) {
        return PlimAIRamFit::tight;
    }
    // An unknown host size, which physicalMemoryGB() reports as NaN, ends here too, so a local
    // model is not called fitting when the memory could not be measured.
    return PlimAIRamFit::exceeds;
}

QJsonObject PlimAIModelSpec::toJson() const
{
    QJsonObject object {
        { K("id"), id },
        { K("providerId"), providerId },
        { K("apiModelId"), apiModelId },
        { K("aliases"), toArray(aliases) },
        { K("displayName"), displayName },
        { K("family"), family },
        { K("vendor"), vendor },
        { K("tier"), tier },
        { K("deployment"), deployment },
        { K("status"), status },
        { K("contextWindow"), contextWindow },
        { K("maxOutputTokens"), maxOutputTokens },
        { K("defaultMaxOutputTokens"), defaultMaxOutputTokens },
        { K("defaultTemperature"), defaultTemperature },
        { K("supportsTemperature"), supportsTemperature },
        { K("usesMaxCompletionTokens"), usesMaxCompletionTokens },
        { K("modalities"), modalities.toJson() },
        { K("capabilities"), capabilities.toJson() },
        { K("reasoningEffortLevels"), toArray(reasoningEffortLevels) },
        { K("recommendedFor"), toArray(recommendedFor) },
        { K("tags"), toArray(tags) },
        { K("sortOrder"), sortOrder },
        { K("summary"), summary.toJson() },
        { K("strengths"), strengths.toJson() },
        { K("limitations"), limitations.toJson() },
    };
    // The optional fields stay out of the initializer list above because an entry there always
    // produces a key; added here, an unset one leaves no trace.
    insertOptional(object, K("releaseDate"), releaseDate);
    insertOptional(object, K("knowledgeCutoff"), knowledgeCutoff);
    insertOptional(object, K("license"), license);
    insertOptional(object, K("pricing"), pricing);
    insertOptional(object, K("performance"), performance);
    insertOptional(object, K("localSpecs"), localSpecs);
    return object;
}

std::optional<PlimAIModelSpec> PlimAIModelSpec::read(PlimJsonReader& reader)
{
    PlimAIModelSpec value;
    value.id = reader.string(K("id"));
    value.providerId = reader.string(K("providerId"));
    value.apiModelId = reader.string(K("apiModelId"));
    value.aliases = stringList(reader, K("aliases"));
    value.displayName = reader.string(K("displayName"));
    value.family = reader.string(K("family"));
    value.vendor = reader.string(K("vendor"));
    value.tier = reader.string(K("tier"));
    value.deployment = reader.string(K("deployment"));
    value.status = reader.string(K("status"));
    value.releaseDate = reader.optString(K("releaseDate"));
    value.knowledgeCutoff = reader.optString(K("knowledgeCutoff"));
    value.license = reader.optString(K("license"));
    value.contextWindow = reader.int64(K("contextWindow"));
    value.maxOutputTokens = reader.int64(K("maxOutputTokens"));
    value.defaultMaxOutputTokens = reader.int64(K("defaultMaxOutputTokens"));
    value.defaultTemperature = reader.number(K("defaultTemperature"));
    value.supportsTemperature = reader.boolean(K("supportsTemperature"));
    value.usesMaxCompletionTokens = reader.boolean(K("usesMaxCompletionTokens"));
    // The nested parts report into this same reader, so one bad flag in "capabilities" makes the
    // whole model fail at the closing test.
    value.modalities = nested<PlimAIModelModalities>(reader, K("modalities"));
    value.capabilities = nested<PlimAIModelCapabilities>(reader, K("capabilities"));
    value.reasoningEffortLevels = stringList(reader, K("reasoningEffortLevels"));
    // Leaving out any of these three objects is no failure, but a malformed one is: it also comes
    // back empty, and then the reader's state rejects the model.
    value.pricing = optNested<PlimAIModelPricing>(reader, K("pricing"));
    value.performance = optNested<PlimAIModelPerformance>(reader, K("performance"));
    value.localSpecs = optNested<PlimAILocalModelSpecs>(reader, K("localSpecs"));
    value.recommendedFor = stringList(reader, K("recommendedFor"));
    value.tags = stringList(reader, K("tags"));
    value.sortOrder = reader.int64(K("sortOrder"));
    value.summary = nested<PlimAILocalizedText>(reader, K("summary"));
    value.strengths = nested<PlimAILocalizedList>(reader, K("strengths"));
    value.limitations = nested<PlimAILocalizedList>(reader, K("limitations"));
    return reader.ok() ? std::optional(value) : std::nullopt;
}

// ---- document -------------------------------------------------------------------------

std::optional<PlimAIProviderSpec> PlimAIModelCatalogDocument::provider(const QString& id) const
{
    // The first match in document order wins and is returned as a copy. Case is ignored, but the
    // id is not trimmed as model() does with its argument, so surrounding blanks prevent a match.
    for (const PlimAIProviderSpec& spec : providers) {
        if (spec.id.compare(id, Qt::CaseInsensitive) == 0) {
            return spec;
        }
    }
    return std::nullopt;
}

// Finds a model by its id, its API id or one of its aliases, ignoring case and surrounding
// whitespace.
std::optional<PlimAIModelSpec> PlimAIModelCatalogDocument::model(const QString& idOrAlias) const
{
    const QString key = PlimTextUtils::trimmedWhitespace(idOrAlias).toLower();
    // Without this, a blank request would match the first model that has an empty id, API id or
    // alias.
    if (key.isEmpty()) {
        return std::nullopt;
    }
    // All names of one model are tried before the next model, so document order outranks the kind
    // of name: if the first model has the alias "fast" and the second has the id "fast", the first
    // is returned.
    for (const PlimAIModelSpec& spec : models) {
        if (spec.id.toLower() == key || spec.apiModelId.toLower() == key) {
            return spec;
        }
        for (const QString& alias : spec.aliases) {
            if (alias.toLower() == key) {
                return spec;
            }
        }
    }
    return std::nullopt;
}

// The conditions add up: a model must pass every one that is switched on. The result keeps the
// order of the document; sortOrder is not applied here.
QList<PlimAIModelSpec> PlimAIModelCatalogDocument::filteredModels(const std::optional<QString>& providerId,
                                                                  const std::optional<QString>& deployment,
                                                                  const std::optional<QString>& recommendedFor,
                                                                  bool requiringToolCalling, bool requiringVision) const
{
    // An unset filter and an empty string both mean no restriction, so a caller can pass on an
    // empty choice as it is.
    const auto active = [](const std::optional<QString>& value) { return value && !value->isEmpty(); };
    QList<PlimAIModelSpec> result;
    for (const PlimAIModelSpec& spec : models) {
        if (active(providerId) && spec.providerId.compare(*providerId, Qt::CaseInsensitive) != 0) {
            continue;
        }
        if (active(deployment) && spec.deployment.compare(*deployment, Qt::CaseInsensitive) != 0) {
            continue;
        }
        // Matched with exact case, unlike provider and deployment: "Coding" does not find a model
        // tagged "coding".
        if (active(recommendedFor) && !spec.recommendedFor.contains(*recommendedFor, Qt::CaseSensitive)) {
            continue;
        }
        // False means no requirement, not "without": models that can call tools are still returned
        // then. The vision flag works the same way.
        if (requiringToolCalling && !spec.capabilities.toolCalling) {
            continue;
        }
        if (requiringVision && !spec.capabilities.vision) {
            continue;
        }
        result.append(spec);
    }
    return result;
}

QJsonObject PlimAIModelCatalogDocument::toJson() const
{
    return QJsonObject {
        { K("schemaVersion"), schemaVersion },
        { K("catalogVersion"), catalogVersion },
        { K("updatedAt"), updatedAt },
        { K("ttlSeconds"), ttlSeconds },
        { K("source"), source },
        { K("providers"), toObjectArray(providers) },
        { K("models"), toObjectArray(models) },
    };
}

std::optional<PlimAIModelCatalogDocument> PlimAIModelCatalogDocument::read(PlimJsonReader& reader)
{
    PlimAIModelCatalogDocument value;
    // The number is only read here; it is not compared with any supported version.
    value.schemaVersion = reader.int64(K("schemaVersion"));
    value.catalogVersion = reader.string(K("catalogVersion"));
    value.updatedAt = reader.string(K("updatedAt"));
    value.ttlSeconds = reader.int64(K("ttlSeconds"));
    value.source = reader.string(K("source"));
    // A single bad provider or model makes the whole document fail, so a catalog is never returned
    // with entries silently dropped.
    value.providers = nestedList<PlimAIProviderSpec>(reader, K("providers"));
    value.models = nestedList<PlimAIModelSpec>(reader, K("models"));
    return reader.ok() ? std::optional(std::move(value)) : std::nullopt;
}

namespace {

// Shared entry for whole documents. It fails in two ways under one error type: the bytes do not
// parse to a JSON object, or the object does not fit T, in which case the reader's error is passed
// on.
template <typename T>
std::expected<T, PlimAICatalogReadError> readTopLevel(const QByteArray& bytes)
{
    const auto object = PlimJSON::parseObject(bytes);
    if (!object) {
        return std::unexpected(object.error());
    }
    PlimJsonReader reader(*object);
    std::optional<T> value = T::read(reader);
    // Tests both sides: the optional must be filled before it is dereferenced below, and the
    // reader must hold no failure even if T::read() did return a value.
    if (!value || !reader.ok()) {
        return std::unexpected(PlimAICatalogReadError { reader.error() });
    }
    // Moves the record out of the optional; returning *value alone would copy it.
    return std::move(*value);
}

} // namespace

std::expected<PlimAIModelCatalogDocument, PlimAICatalogReadError> PlimAIModelCatalogDocument::fromJsonBytes(
    const QByteArray& bytes)
{
    return readTopLevel<PlimAIModelCatalogDocument>(bytes);
}

// ---- hashing --------------------------------------------------------------------------

namespace {

// Records that are equal write equal JSON (the writer prints -0 as 0), so they hash alike.
template <typename T>
size_t hashOfRecord(const T& value, size_t seed)
{
    // Serializes the whole record on each call, so hashing a model costs far more than hashing its
    // id. The order of insertion in toJson() has no effect, as QJsonObject keeps its keys sorted.
    return qHash(QJsonDocument(value.toJson()).toJson(QJsonDocument::Compact), seed);
}

} // namespace

// Defines qHash() beside the types in the global namespace, where QHash and QSet find it by
// argument-dependent lookup. Any type listed below needs a toJson(); the document and the sync
// metadata are not listed and get no hash here.
#define PLIM_RECORD_HASH(Type)                                                                                         \
    size_t qHash(const Type& value, size_t seed) { return hashOfRecord(value, seed); }
PLIM_RECORD_HASH(PlimAILocalizedText)
PLIM_RECORD_HASH(PlimAILocalizedList)
PLIM_RECORD_HASH(PlimAIProviderSpec)
PLIM_RECORD_HASH(PlimAIModelModalities)
PLIM_RECORD_HASH(PlimAIModelCapabilities)
PLIM_RECORD_HASH(PlimAIModelPricing)
PLIM_RECORD_HASH(PlimAIModelPerformance)
PLIM_RECORD_HASH(PlimAILocalModelSpecs)
PLIM_RECORD_HASH(PlimAIModelSpec)
#undef PLIM_RECORD_HASH

// ---- origin and sync metadata ---------------------------------------------------------

QString toString(PlimAICatalogOrigin origin)
{
    // These texts are also what PlimAIModelSyncMeta writes under "origin", so changing one affects
    // metadata that was written before.
    switch (origin) {
    case PlimAICatalogOrigin::remote: return K("remote");
    case PlimAICatalogOrigin::localCache: return K("localCache");
    case PlimAICatalogOrigin::bundled: return K("bundled");
    }
    return {};
}

template <>
std::optional<PlimAICatalogOrigin> fromString<PlimAICatalogOrigin>(const QString& rawValue)
{
    return caseForRawValue<PlimAICatalogOrigin>(rawValue);
}

template <>
const QList<PlimAICatalogOrigin>& allCases<PlimAICatalogOrigin>()
{
    // A new origin needs an entry here and a case in toString(); only the switch can draw a
    // compiler warning.
    static const QList<PlimAICatalogOrigin> cases { PlimAICatalogOrigin::remote, PlimAICatalogOrigin::localCache,
                                                    PlimAICatalogOrigin::bundled };
    return cases;
}

// Arguments are taken by value and moved into the members. In the initializers the inner name is
// the parameter and the outer one the member; inside the body the same names would mean the
// moved-from parameters.
PlimAIModelSyncMeta::PlimAIModelSyncMeta(std::optional<QString> etag, std::optional<QString> lastSyncedAt,
                                         std::optional<QString> lastCheckedAt, QString sourceUrl,
                                         std::optional<QString> catalogVersion, PlimAICatalogOrigin origin)
    : etag(std::move(etag))
    , lastSyncedAt(std::move(lastSyncedAt))
    , lastCheckedAt(std::move(lastCheckedAt))
    , sourceUrl(std::move(sourceUrl))
    , catalogVersion(std::move(catalogVersion))
    , origin(origin)
{
}

QJsonObject PlimAIModelSyncMeta::toJson() const
{
    QJsonObject object;
    insertOptional(object, K("etag"), etag);
    insertOptional(object, K("lastSyncedAt"), lastSyncedAt);
    insertOptional(object, K("lastCheckedAt"), lastCheckedAt);
    // Always written, like the origin, while the other fields leave no key when unset; read() asks
    // for them in the matching way.
    object.insert(K("sourceUrl"), sourceUrl);
    insertOptional(object, K("catalogVersion"), catalogVersion);
    object.insert(K("origin"), toString(origin));
    return object;
}

std::optional<PlimAIModelSyncMeta> PlimAIModelSyncMeta::read(PlimJsonReader& reader)
{
    PlimAIModelSyncMeta value;
    value.etag = reader.optString(K("etag"));
    value.lastSyncedAt = reader.optString(K("lastSyncedAt"));
    value.lastCheckedAt = reader.optString(K("lastCheckedAt"));
    value.sourceUrl = reader.string(K("sourceUrl"));
    value.catalogVersion = reader.optString(K("catalogVersion"));
    // The origin travels as text: toString() writes it and this specialization of fromString()
    // turns it back into the enum.
    value.origin = reader.enumeration<PlimAICatalogOrigin>(K("origin"), &fromString<PlimAICatalogOrigin>);
    return reader.ok() ? std::optional(value) : std::nullopt;
}

std::expected<PlimAIModelSyncMeta, PlimAICatalogReadError> PlimAIModelSyncMeta::fromJsonBytes(const QByteArray& bytes)
{
    return readTopLevel<PlimAIModelSyncMeta>(bytes);
}

// ---- host memory ----------------------------------------------------------------------

namespace PlimAIHostMemory {

// Takes the total from the text of /proc/meminfo, in units of 2^30 bytes. "MemTotal: 16384000 kB"
// gives 16384000 * 1024 / 1073741824 = 15.625.
std::optional<double> memTotalGB(const QByteArray& meminfo)
{
    for (const QByteArray& line : meminfo.split('\n')) {
        if (!line.startsWith("MemTotal:")) {
            continue;
        }
        // 9 is the length of "MemTotal:"; trimming then removes the padding, so the first space
        // left is the one between the amount and its unit.
        QByteArray rest = line.mid(9).trimmed();
        const qsizetype space = rest.indexOf(' ');
        // For "16384000 kB" this is "kb", lower-cased for the comparison below; a bare number
        // leaves it empty.
        const QByteArray unit = space < 0 ? QByteArray() : rest.mid(space + 1).trimmed().toLower();
        bool ok = false;
        const qulonglong amount = (space < 0 ? rest : rest.left(space)).toULongLong(&ok);
        // Only the first MemTotal line counts. If its amount is not a number or its unit is
        // neither kB nor absent, the answer is nothing rather than a figure that could be wrong by
        // a large factor.
        if (!ok || (unit != "kb" && !unit.isEmpty())) {
            return std::nullopt;
        }
        // An amount without a unit is taken as bytes. It becomes a double before the
        // multiplication, so a huge value cannot wrap around as an integer would.
        const double bytes = unit.isEmpty() ? double(amount) : double(amount) * 1024.0;
        return bytes / 1073741824.0;
    }
    return std::nullopt;
}

// Tries /proc/meminfo first and falls back to sysconf() when the file cannot be read or holds no
// usable total. The result may be NaN, which callers must test with std::isnan, since NaN equals
// nothing, itself included.
double physicalMemoryGB()
{
    if (const auto meminfo = PlimFileIO::readFile(QStringLiteral("/proc/meminfo"), 1024 * 1024)) {
        if (const auto total = memTotalGB(*meminfo)) {
            return *total;
        }
    }
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    // sysconf() returns -1 for a value it cannot give, and two such results would multiply to a
    // positive size.
    if (pages > 0 && pageSize > 0) {
        // Each factor is converted first, because the product can overflow a 32-bit long: 4194304
        // pages of 4096 bytes are 2^34 bytes, which comes out as 16.
        return double(pages) * double(pageSize) / 1073741824.0;
    }
    // NaN fails every >= test, so ramFit() rates local models with specs as exceeding, while its
    // cloud answer is given before memory is looked at.
    return std::nan("");
}

} // namespace PlimAIHostMemory
