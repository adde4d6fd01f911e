/*
 * Builds the list of AI models a user can pick from and turns a picked row into a provider
 * configuration. buildRows merges three sources (a fixed table of featured gateway models, the
 * models discovered on this computer and the catalog document) into rows, using a set of claimed
 * keys so that a model found twice gives one row, then sorts them. The rows are then filtered by
 * matches, labelled by priceText and memoryBadgeText, and passed to configFor; isRowSelected finds
 * the way back from a configured model name to its row.
 */
#include "PlimAIModelRows.h"

#include "PlimCreditsUIFormatter.h"
#include "PlimGatewayLocation.h"
#include "PlimServiceLocation.h"
#include "PlimText.h"
#include "PlimTextUtils.h"

#include <QCollator>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <limits>

QString toString(PlimAIModelFilterCategory category)
{
    // The switch has no default, so a compiler can warn when a new category lacks a case; the
    // empty string is for a value outside the enumeration.
    switch (category) {
    case PlimAIModelFilterCategory::all: return QStringLiteral("all");
    case PlimAIModelFilterCategory::korvahn: return QStringLiteral("korvahn");
    case PlimAIModelFilterCategory::cloud: return QStringLiteral("cloud");
    case PlimAIModelFilterCategory::local: return QStringLiteral("local");
    case PlimAIModelFilterCategory::installed: return QStringLiteral("installed");
    case PlimAIModelFilterCategory::reasoning: return QStringLiteral("reasoning");
    case PlimAIModelFilterCategory::vision: return QStringLiteral("vision");
    }
    return {};
}

template <>
std::optional<PlimAIModelFilterCategory> fromString<PlimAIModelFilterCategory>(const QString& rawValue)
{
    return caseForRawValue<PlimAIModelFilterCategory>(rawValue);
}

template <>
const QList<PlimAIModelFilterCategory>& allCases<PlimAIModelFilterCategory>()
{
    using C = PlimAIModelFilterCategory;
    // This list is kept by hand: a new category has to be added here as well as to the switches in
    // toString, title and matches, and no compiler warning points to a gap here.
    static const QList<C> cases { C::all, C::korvahn, C::cloud, C::local, C::installed, C::reasoning, C::vision };
    return cases;
}

namespace PlimAIModelFilterCategories {

// Gives the label shown to the user, which changes with the language, unlike the fixed raw value
// from toString.
QString title(PlimAIModelFilterCategory category, PlimLanguage language)
{
    const auto text = [language](const char* en, const char* tr) {
        return plimText(QString::fromUtf8(en), QString::fromUtf8(tr), {}, language);
    };
    switch (category) {
    case PlimAIModelFilterCategory::all: return text("All", "Tümü");
    case PlimAIModelFilterCategory::korvahn: return QStringLiteral("Korvahn");
    case PlimAIModelFilterCategory::cloud: return text("Cloud", "Bulut");
    case PlimAIModelFilterCategory::local: return text("Local", "Yerel");
    case PlimAIModelFilterCategory::installed: return text("Installed", "Yüklü");
    case PlimAIModelFilterCategory::reasoning: return text("Reasoning", "Akıl Yürütme");
    case PlimAIModelFilterCategory::vision: return text("Vision", "Görsel");
    }
    return {};
}

} // namespace PlimAIModelFilterCategories

// A row must pass both tests: the category first, then the query. A blank query accepts whatever
// the category let through.
bool PlimUnifiedModelRowItem::matches(PlimAIModelFilterCategory category, const QString& query) const
{
    bool passes = true;
    switch (category) {
    case PlimAIModelFilterCategory::all: break;
    case PlimAIModelFilterCategory::korvahn: passes = isKorvahnManaged; break;
    case PlimAIModelFilterCategory::cloud: passes = !isLocal; break;
    case PlimAIModelFilterCategory::local: passes = isLocal; break;
    case PlimAIModelFilterCategory::installed: passes = isInstalledLocally; break;
    case PlimAIModelFilterCategory::reasoning: passes = supportsReasoning; break;
    case PlimAIModelFilterCategory::vision: passes = supportsVision; break;
    }
    if (!passes) {
        return false;
    }
    // The query is searched as one piece, not word by word: "  Agent PRO " becomes "agent pro" and
    // finds a name containing "Agent Pro", while "pro agent" does not find that name.
    const QString needle = PlimTextUtils::trimmedWhitespace(query).toLower();
    if (needle.isEmpty()) {
        return true;
    }
    for (const QString* field : { &displayName, &apiModelId, &vendor, &providerId, &summaryText }) {
        if (field->toLower().contains(needle)) {
            return true;
        }
    }
    return std::any_of(tags.cbegin(), tags.cend(), [&](const QString& tag) { return tag.toLower().contains(needle); });
}

namespace PlimUnifiedCatalogBuilder {

namespace {

// Used for sort priorities, where a wrapped sum would throw a row from one end of the list to the
// other.
qint64 saturatingAdd(qint64 a, qint64 b)
{
    qint64 sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) {
        // Two numbers can overflow only if they have the same sign, so the sign of `b` tells which
        // limit was passed: the maximum plus 1 stays the maximum.
        return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    }
    return sum;
}

// The table below fills this struct by position, so the order of the fields must stay in step with
// its entries.
struct Featured {
    const char* apiModelId;
    const char* nameEn;
    const char* nameTr; // null: the same in every language
    bool autoRouter;
    qint64 contextWindow;
    bool vision;
    bool reasoning;
    QStringList tags;
    qint64 sortPriority;
    const char* summaryEn;
    const char* summaryTr;
};

// Built on first use and then shared. The priorities 0, 1 and 2 keep the three entries in this
// order after sorting.
const QList<Featured>& featuredModels()
{
    static const QList<Featured> models {
        { "korvahn-auto", "Korvahn Auto (Smart Cost Router)", "Korvahn Auto (Akıllı Maliyet Yönlendirici)", true,
          200000, true, true,
          { "korvahn", "auto", "router", "smart", "credits", "recommended" }, 0,
          "Automatically routes each prompt to the best price/quality model on your shared Korvahn Credits.",
          "Her istemi görev zorluğuna göre en verimli fiyat/kalite modeline otomatik yönlendirir." },
        { "korvahn-agent-pro", "Korvahn Agent Pro", nullptr, false, 200000, true, true,
          { "korvahn", "agent", "pro", "coding", "vision", "tools" }, 1,
          "High-capability managed model for complex reasoning, coding, and multi-step agent tasks.",
          "Karmaşık akıl yürütme, kodlama ve çok adımlı ajan görevleri için üst seviye yönetilen model." },
        { "korvahn-doc-fast", "Korvahn Doc Fast", nullptr, false, 128000, true, false,
          { "korvahn", "fast", "doc", "summary", "cheap" }, 2,
          "Ultra-fast, low-cost managed model tuned for summaries, translations, email drafts, and documents.",
          "Özetleme, çeviri, e-posta taslakları ve belge iş akışları için çok hızlı ve ekonomik yönetilen model." },
    };
    return models;
}

QString text(const char* en, const char* tr, PlimLanguage language)
{
    return plimText(QString::fromUtf8(en), QString::fromUtf8(tr), {}, language);
}

// Both parts are lower-cased so that spelling differences don't hide a match: provider "Ollama"
// with model "Llama3:8B" gives "ollama:llama3:8b". Insertions and lookups must both go through
// this form.
QString localKey(const QString& providerId, const QString& apiModelId)
{
    return providerId.toLower() + QLatin1Char(':') + apiModelId.toLower();
}

} // namespace

QList<PlimUnifiedModelRowItem> buildRows(const PlimAIModelCatalogDocument& document,
                                         const QList<PlimAIDiscoveredLocalModel>& discoveredLocal,
                                         PlimLanguage language, double hostRamGB)
{
    // Holds two kinds of key: the bare lower-cased model id for featured rows, and the
    // provider:model form of localKey for the others.
    QSet<QString> claimed;
    QList<PlimUnifiedModelRowItem> rows;

    // 1. The gateway's featured models, always first; a catalog entry refines them.
    for (const Featured& featured : featuredModels()) {
        const QString apiModelId = QString::fromLatin1(featured.apiModelId);
        // A catalog entry replaces the context window, price and capabilities of the table; name,
        // summary, tags and priority still come from the table.
        const std::optional<PlimAIModelSpec> entry = document.model(apiModelId);
        PlimUnifiedModelRowItem row;
        row.id = QStringLiteral("korvahn/") + apiModelId;
        row.apiModelId = apiModelId;
        row.displayName = featured.nameTr ? text(featured.nameEn, featured.nameTr, language)
                                          : QString::fromUtf8(featured.nameEn);
        row.providerId = QStringLiteral("korvahn");
        row.vendor = QStringLiteral("Korvahn");
        row.isKorvahnManaged = true;
        row.isManagedAutoRouter = featured.autoRouter;
        row.contextWindow = entry ? entry->contextWindow : featured.contextWindow;
        // The auto router carries no price even if the catalog lists one, as it has no single
        // model behind it; priceText has a label of its own for it.
        row.pricing = (featured.autoRouter || !entry) ? std::nullopt : entry->pricing;
        row.ramFit = PlimAIRamFit::cloud;
        row.supportsVision = entry ? entry->capabilities.vision : featured.vision;
        row.supportsReasoning = entry ? entry->capabilities.reasoning : featured.reasoning;
        row.supportsTools = entry ? entry->capabilities.toolCalling : true;
        row.summaryText = text(featured.summaryEn, featured.summaryTr, language);
        row.tags = featured.tags;
        row.sortPriority = featured.sortPriority;
        rows.append(row);
        // Claimed by bare id, which step 4 checks to pass over the gateway's own catalog entry for
        // the same model.
        claimed.insert(apiModelId.toLower());
    }

    // 2. The discovered models by catalog identity and by local key (later ones win).
    QHash<QString, const PlimAIDiscoveredLocalModel*> byCatalogId;
    // The values point into `discoveredLocal`, so that list must stay unchanged while the hashes
    // are in use.
    QHash<QString, const PlimAIDiscoveredLocalModel*> byLocalKey;
    for (const PlimAIDiscoveredLocalModel& model : discoveredLocal) {
        if (model.catalogMatch) {
            byCatalogId.insert(model.catalogMatch->id.toLower(), &model);
        }
        byLocalKey.insert(localKey(model.providerId, model.apiModelId), &model);
        // The bare name is a second key for the same model, needed in step 4, where a catalog
        // entry's ollamaTag comes without a provider.
        byLocalKey.insert(model.apiModelId.toLower(), &model);
    }

    // 3. Installed models the catalog does not know.
    for (qsizetype position = 0; position < discoveredLocal.size(); ++position) {
        const PlimAIDiscoveredLocalModel& model = discoveredLocal.at(position);
        // A model with a catalog match gets no row here; step 4 reaches it through byCatalogId and
        // marks the catalog's row as installed.
        if (model.catalogMatch) {
            continue;
        }
        const QString key = localKey(model.providerId, model.apiModelId);
        if (claimed.contains(key)) {
            continue;
        }
        // Claiming the key drops repeats later in this list, and also a catalog entry with the
        // same provider and model id: the row made here then stands for both.
        claimed.insert(key);
        PlimUnifiedModelRowItem row;
        row.id = model.id;
        row.apiModelId = model.apiModelId;
        row.displayName = model.displayName;
        row.providerId = model.providerId;
        const bool ollama = model.providerId == QLatin1String("ollama");
        row.vendor = ollama ? QStringLiteral("Ollama") : QStringLiteral("LM Studio");
        row.isLocal = true;
        row.isInstalledLocally = true;
        row.localSizeBytes = model.sizeBytes;
        // Set without comparing against the host's memory, as discovery supplies a file size but
        // no memory requirement here.
        row.ramFit = PlimAIRamFit::comfortable;
        row.supportsTools = true;
        row.summaryText = plimText(QStringLiteral("Installed locally on this computer (%1). 100% offline.").arg(model.providerId),
                                   QStringLiteral("Bu bilgisayarda yerel olarak kurulu (%1). %100 çevrimdışı.").arg(model.providerId),
                                   {}, language);
        row.tags = { QStringLiteral("local"), QStringLiteral("installed"), model.providerId };
        // The index in the discovered list keeps these rows in discovery order. If the model at
        // index 0 has a catalog match, those at 1 and 2 get localOnlyBase + 1 and + 2; the gap
        // does no harm.
        row.sortPriority = saturatingAdd(localOnlyBase, position);
        if (ollama) {
            row.ollamaTag = model.apiModelId;
        }
        rows.append(row);
    }

    // 4. The catalog's models.
    for (const PlimAIModelSpec& model : document.models) {
        const bool gateway = model.providerId.compare(QLatin1String("korvahn"), Qt::CaseInsensitive) == 0;
        // Only gateway entries are tested by bare id, so another provider's model with the same id
        // still gets its row.
        if (gateway && claimed.contains(model.apiModelId.toLower())) {
            continue;
        }
        const QString key = localKey(model.providerId, model.apiModelId);
        if (claimed.contains(key)) {
            continue;
        }
        // Of two catalog entries with the same provider and model id, the first one is kept.
        claimed.insert(key);

        // Looks for the installed copy from the surest link to the loosest: the catalog identity
        // found at discovery, then the same provider and model id, then the ollamaTag. A tag
        // "Llama3:8B" is looked up as "llama3:8b", which meets the bare key stored in step 2.
        const PlimAIDiscoveredLocalModel* counterpart = byCatalogId.value(model.id.toLower());
        if (!counterpart) {
            counterpart = byLocalKey.value(key);
        }
        if (!counterpart && model.localSpecs && model.localSpecs->ollamaTag) {
            counterpart = byLocalKey.value(model.localSpecs->ollamaTag->toLower());
        }

        PlimUnifiedModelRowItem row;
        row.id = model.id;
        row.apiModelId = model.apiModelId;
        row.displayName = model.displayName;
        row.providerId = model.providerId;
        row.vendor = model.vendor;
        row.isKorvahnManaged = gateway;
        row.isLocal = model.isLocal();
        // Separate from isLocal: a local model from the catalog that isn't on this computer is
        // local but not installed.
        row.isInstalledLocally = counterpart != nullptr;
        row.contextWindow = model.contextWindow;
        row.pricing = model.pricing;
        if (model.localSpecs) {
            row.minRamGb = model.localSpecs->minRamGb;
            row.recommendedRamGb = model.localSpecs->recommendedRamGb;
            row.ollamaTag = model.localSpecs->ollamaTag;
        }
        if (counterpart) {
            row.localSizeBytes = counterpart->sizeBytes;
        }
        // Judged against the `hostRamGB` the caller gave, so the same arguments give the same fit
        // on a different computer.
        row.ramFit = model.ramFit(hostRamGB);
        row.supportsVision = model.capabilities.vision;
        row.supportsReasoning = model.capabilities.reasoning;
        row.supportsTools = model.capabilities.toolCalling;
        row.summaryText = model.summary.resolved(language);
        row.tags = model.tags;
        // The family joins the tags so that a search in matches finds it too.
        row.tags.append(model.family);
        // Installed models, local ones not installed and cloud ones each get their own offset, and
        // sortOrder ranks the rows within the group. The groups stay apart only while the
        // sortOrder values are smaller than the gaps between the offsets.
        const qint64 offset = counterpart ? installedOffset : (row.isLocal ? notInstalledOffset : cloudOffset);
        row.sortPriority = saturatingAdd(model.sortOrder, offset);
        rows.append(row);
    }

    // 5. Priority, then the name in the language's case-insensitive collation.
    QCollator collator(language.locale());
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // The sort is stable, so rows equal in both priority and name keep the order in which the
    // steps above added them.
    std::stable_sort(rows.begin(), rows.end(), [&](const PlimUnifiedModelRowItem& a, const PlimUnifiedModelRowItem& b) {
        if (a.sortPriority != b.sortPriority) {
            return a.sortPriority < b.sortPriority;
        }
        return collator.compare(a.displayName, b.displayName) < 0;
    });
    return rows;
}

QList<PlimUnifiedModelRowItem> buildRows(const PlimAIModelCatalogDocument& document,
                                         const QList<PlimAIDiscoveredLocalModel>& discoveredLocal,
                                         PlimLanguage language)
{
    // The memory size is read only here; the other overload works with whatever figure it is
    // handed.
    return buildRows(document, discoveredLocal, language, PlimAIHostMemory::physicalMemoryGB());
}

} // namespace PlimUnifiedCatalogBuilder

namespace PlimAIModelSelection {

namespace {

// The gateway's address is resolved anew on each call instead of being kept.
QString gatewayChatURL()
{
    return PlimGatewayLocation::resolvedGatewayURL() + QStringLiteral("/v1/ai/chat/completions");
}

} // namespace

// Three spellings are accepted because configFor may store each of them: the plain model id, the
// row id for a cloud model sent through the gateway, or the ollamaTag. Case and surrounding spaces
// don't count.
bool isRowSelected(const PlimUnifiedModelRowItem& row, const QString& configuredModel)
{
    const QString model = PlimTextUtils::trimmedWhitespace(configuredModel).toLower();
    return model == row.apiModelId.toLower() || model == row.id.toLower()
        || (row.ollamaTag && model == row.ollamaTag->toLower());
}

// The order of the tests matters: gateway models come first, then local ones, and only a cloud row
// depends on the provider in use now. Choosing a local model therefore leaves the gateway even if
// credits were in use.
PlimAIConfig configFor(const PlimUnifiedModelRowItem& row, PlimAIProvider currentProvider,
                       const PlimAIModelCatalogDocument& document)
{
    if (row.isKorvahnManaged) {
        return PlimAIConfig(PlimAIProvider::korvahnCredits, gatewayChatURL(), row.apiModelId);
    }
    if (row.isLocal && row.providerId.compare(QLatin1String("ollama"), Qt::CaseInsensitive) == 0) {
        // This provider has its own chat endpoint, and the tag is the name it knows the model by;
        // rows without a tag use the model id.
        return PlimAIConfig(PlimAIProvider::ollamaLocal, QStringLiteral("http://127.0.0.1:11434/api/chat"),
                            row.ollamaTag.value_or(row.apiModelId));
    }
    const std::optional<PlimAIProviderSpec> provider = document.provider(row.providerId);
    if (row.isLocal) {
        // Other local servers are reached through the OpenAI-style interface. The path is appended
        // as it stands and brings its own leading slash: a base ending in /v1 with the default
        // path gives /v1/chat/completions.
        const QString base = PlimServiceLocation::trimmedSlashes(
            provider ? provider->defaultBaseUrl : QStringLiteral("http://127.0.0.1:1234/v1"));
        const QString path = provider ? provider->chatPath : QStringLiteral("/chat/completions");
        return PlimAIConfig(PlimAIProvider::openAI, base + path, row.apiModelId);
    }
    if (currentProvider == PlimAIProvider::korvahnCredits) {
        // Someone on credits stays on the gateway. It gets the row's full id rather than
        // apiModelId, which is why isRowSelected compares with `id` as well.
        return PlimAIConfig(PlimAIProvider::korvahnCredits, gatewayChatURL(), row.id);
    }
    if (provider && provider->apiFormat == QLatin1String("openai-compatible")) {
        return PlimAIConfig(PlimAIProvider::openAI,
                            PlimServiceLocation::trimmedSlashes(provider->defaultBaseUrl) + provider->chatPath,
                            row.apiModelId);
    }
    // Reached when the document doesn't list the provider, or lists it with another API format.
    return PlimAIConfig(PlimAIProvider::openAI, PlimAIProviders::defaultEndpoint(PlimAIProvider::openAI),
                        row.apiModelId);
}

QString priceText(const PlimUnifiedModelRowItem& row, PlimLanguage language)
{
    const auto text = [language](const char* en, const char* tr) {
        return plimText(QString::fromUtf8(en), QString::fromUtf8(tr), {}, language);
    };
    // Local and auto-routed rows are settled before the price is looked at, so a price in the
    // catalog can't replace their labels.
    if (row.isLocal) {
        return text("Free · Local", "Ücretsiz · Yerel");
    }
    if (row.isManagedAutoRouter) {
        return text("Auto · Credits", "Otomatik · Kredi");
    }
    if (row.pricing) {
        if (row.pricing->isFree()) {
            return text("Free", "Ücretsiz");
        }
        using PlimCreditsUIFormatter::formatPrice;
        // A price missing on one side is shown as 0. Both values go into a single arg() call,
        // which fills the two places at once, so the first text isn't searched for place markers.
        return QStringLiteral("$%1/$%2 / 1M")
            .arg(formatPrice(row.pricing->inputPer1M.value_or(0)), formatPrice(row.pricing->outputPer1M.value_or(0)));
    }
    // Without a price there is no figure to show, and the label names the two ways of paying
    // instead.
    return text("Credits / BYO", "Kredi / API");
}

std::optional<QString> memoryBadgeText(const PlimUnifiedModelRowItem& row)
{
    // The memory requirement wins over the file size when both are known. NaN fails the comparison
    // with 0 and falls through to the size.
    if (row.minRamGb && *row.minRamGb > 0) {
        // Largest figure shown: far beyond any machine, and safe to convert.
        constexpr qint64 largestShown = 1'000'000;
        // Infinity passes the test above and is replaced by the largest figure before rounding; it
        // shows as "1000000+ GB RAM", and a plain 8 as "8+ GB RAM".
        const double ram = std::isfinite(*row.minRamGb) ? *row.minRamGb : static_cast<double>(largestShown);
        return QString::number(PlimCreditsUIFormatter::clampedRound(ram, 0, largestShown))
            + QStringLiteral("+ GB RAM");
    }
    // A size of zero or less counts as unknown, so the row gets no badge instead of an empty size.
    if (row.localSizeBytes && *row.localSizeBytes >= 1) {
        return PlimCreditsUIFormatter::formatBytes(*row.localSizeBytes);
    }
    return std::nullopt;
}

} // namespace PlimAIModelSelection
