#pragma once

// The data behind the model list of the AI settings card: the filter chips, one flattened
// row per model whatever its origin (the gateway's featured models, models installed on a
// local server that the catalog does not know, catalog models), the builder that merges
// the three sources into one sorted list and the filter/search rule. Pure values; the card
// rebuilds the list from the catalog store whenever it changes.

#include "PlimAIConfig.h"
#include "PlimAIModelCatalog.h"
#include "PlimLanguage.h"
#include "PlimRawValue.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The filter chips above the model list, in display order. Raw values are the case names.
enum class PlimAIModelFilterCategory { all, korvahn, cloud, local, installed, reasoning, vision };

QString toString(PlimAIModelFilterCategory category);
template <>
std::optional<PlimAIModelFilterCategory> fromString<PlimAIModelFilterCategory>(const QString& rawValue);
template <>
const QList<PlimAIModelFilterCategory>& allCases<PlimAIModelFilterCategory>();

namespace PlimAIModelFilterCategories {
// The chip's label ("Korvahn" is the maker's name in every language).
QString title(PlimAIModelFilterCategory category, PlimLanguage language);
} // namespace PlimAIModelFilterCategories

// One row of the model list.
struct PlimUnifiedModelRowItem {
    QString id;                 // unique within one built list
    QString apiModelId;         // the model name sent to the provider when the row is chosen
    QString displayName;
    QString providerId;         // "korvahn", "ollama", "lmstudio" or another catalog provider
    QString vendor;
    bool isKorvahnManaged = false;
    bool isManagedAutoRouter = false;
    bool isLocal = false;
    bool isInstalledLocally = false;
    qint64 contextWindow = 0;   // tokens; 0 when unknown
    std::optional<PlimAIModelPricing> pricing;
    std::optional<double> minRamGb;
    std::optional<double> recommendedRamGb;
    std::optional<qint64> localSizeBytes;
    PlimAIRamFit ramFit = PlimAIRamFit::cloud;
    bool supportsVision = false;
    bool supportsReasoning = false;
    bool supportsTools = false;
    QString summaryText;        // already in the interface language
    QStringList tags;
    qint64 sortPriority = 0;    // smaller first
    std::optional<QString> ollamaTag;

    bool operator==(const PlimUnifiedModelRowItem&) const = default;

    // The category test, then the trimmed, lower-cased query as a substring of the name,
    // API model id, vendor, provider, summary or a tag (an empty query matches).
    bool matches(PlimAIModelFilterCategory category, const QString& query) const;
};

namespace PlimUnifiedCatalogBuilder {

// Sort priorities: the featured rows 0..2, local-only models 10 + their place in the
// discovered list, catalog models their sort order + 20 (installed), + 100 (cloud) or
// + 200 (local, not installed); sums saturate at the 64-bit range.
inline constexpr qint64 localOnlyBase = 10;
inline constexpr qint64 installedOffset = 20;
inline constexpr qint64 cloudOffset = 100;
inline constexpr qint64 notInstalledOffset = 200;

// The sorted rows, with RAM fit judged against `hostRamGB` (gigabytes of 2^30 bytes).
QList<PlimUnifiedModelRowItem> buildRows(const PlimAIModelCatalogDocument& document,
                                         const QList<PlimAIDiscoveredLocalModel>& discoveredLocal,
                                         PlimLanguage language, double hostRamGB);
// The same against this machine's memory.
QList<PlimUnifiedModelRowItem> buildRows(const PlimAIModelCatalogDocument& document,
                                         const QList<PlimAIDiscoveredLocalModel>& discoveredLocal,
                                         PlimLanguage language);

} // namespace PlimUnifiedCatalogBuilder

// Choosing a row and the texts of its badges.
namespace PlimAIModelSelection {

// The configured model (trimmed, any letter case) names the row's API model id, id or
// Ollama tag. The provider is not compared.
bool isRowSelected(const PlimUnifiedModelRowItem& row, const QString& configuredModel);

// The whole configuration a click on the row writes: the gateway for its models; the local
// Ollama server; another local server through the OpenAI-compatible client at the base the
// catalog gives (else LM Studio's default); a cloud model through the gateway while the
// gateway is the provider, else through the OpenAI-compatible client at its provider's
// base when the catalog marks it OpenAI-compatible, else at OpenAI's endpoint.
PlimAIConfig configFor(const PlimUnifiedModelRowItem& row, PlimAIProvider currentProvider,
                       const PlimAIModelCatalogDocument& document);

// "Free · Local", "Auto · Credits", "Free", "$2.5/$10 / 1M" (at most 4 decimals, never an
// exponent) or "Credits / BYO".
QString priceText(const PlimUnifiedModelRowItem& row, PlimLanguage language);
// "8+ GB RAM" from the minimum RAM (rounded, clamped), else the installed size, else none.
std::optional<QString> memoryBadgeText(const PlimUnifiedModelRowItem& row);

} // namespace PlimAIModelSelection
