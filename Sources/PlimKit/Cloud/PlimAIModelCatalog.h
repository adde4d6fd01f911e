#pragma once

// The AI model catalog: one JSON document describing the providers the kit knows and the
// models they serve, the synchronisation record kept beside its cached copy, and the models
// found on local model servers. Records are plain values read strictly: a required key that
// is missing, null or of another type (an integer with a fraction, an integer beyond 64
// bits) fails the record and the whole document; keys a record does not list are ignored;
// no defaults are filled in. Absent optional fields are left out when written.

#include "PlimJSON.h"
#include "PlimLanguage.h"
#include "PlimRawValue.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <expected>
#include <optional>

using PlimAICatalogReadError = PlimJSON::ParseError;

// A bilingual text.
struct PlimAILocalizedText {
    QString tr;
    QString en;

    PlimAILocalizedText() = default;
    PlimAILocalizedText(QString tr, QString en) : tr(std::move(tr)), en(std::move(en)) {}

    // Turkish shows `tr` (else `en`); every other language `en` (else `tr`).
    QString resolved(PlimLanguage language) const;

    bool operator==(const PlimAILocalizedText&) const = default;
    QJsonObject toJson() const;
    static std::optional<PlimAILocalizedText> read(PlimJsonReader& reader);
};

// A bilingual list.
struct PlimAILocalizedList {
    QStringList tr;
    QStringList en;

    PlimAILocalizedList() = default;
    PlimAILocalizedList(QStringList tr, QStringList en) : tr(std::move(tr)), en(std::move(en)) {}

    QStringList resolved(PlimLanguage language) const;

    bool operator==(const PlimAILocalizedList&) const = default;
    QJsonObject toJson() const;
    static std::optional<PlimAILocalizedList> read(PlimJsonReader& reader);
};

struct PlimAIProviderSpec {
    QString id;
    QString name;
    QString shortName;
    QString deployment;
    QString apiFormat;
    QString defaultBaseUrl;
    QString chatPath;
    QString modelsPath;
    QString authType;
    QString authHeader;
    bool requiresApiKey = false;
    QString apiKeyPrefix;
    QString website;
    QString apiKeyUrl;
    QString docsUrl;
    QString status;
    QString accentColor;
    qint64 sortOrder = 0;
    PlimAILocalizedText description;

    // `deployment`, lower-cased, is "local".
    bool isLocal() const;

    bool operator==(const PlimAIProviderSpec&) const = default;
    QJsonObject toJson() const;
    static std::optional<PlimAIProviderSpec> read(PlimJsonReader& reader);
};

struct PlimAIModelModalities {
    QStringList input;
    QStringList output;

    bool operator==(const PlimAIModelModalities&) const = default;
    QJsonObject toJson() const;
    static std::optional<PlimAIModelModalities> read(PlimJsonReader& reader);
};

struct PlimAIModelCapabilities {
    bool toolCalling = false;
    bool parallelToolCalling = false;
    bool vision = false;
    bool reasoning = false;
    bool structuredOutputs = false;
    bool jsonMode = false;
    bool streaming = false;
    bool systemPrompt = false;
    bool promptCaching = false;
    bool webSearch = false;
    bool computerUse = false;
    bool codeExecution = false;
    bool pdfInput = false;
    bool audioInput = false;
    bool audioOutput = false;

    bool operator==(const PlimAIModelCapabilities&) const = default;
    QJsonObject toJson() const;
    static std::optional<PlimAIModelCapabilities> read(PlimJsonReader& reader);
};

// Prices in `currency` per one million tokens.
struct PlimAIModelPricing {
    QString currency;
    std::optional<double> inputPer1M;
    std::optional<double> outputPer1M;
    std::optional<double> cachedInputPer1M;
    std::optional<double> cacheWritePer1M;
    std::optional<double> batchInputPer1M;
    std::optional<double> batchOutputPer1M;
    bool freeTierAvailable = false;

    // Input and output prices both absent or zero.
    bool isFree() const;

    bool operator==(const PlimAIModelPricing&) const = default;
    QJsonObject toJson() const;
    static std::optional<PlimAIModelPricing> read(PlimJsonReader& reader);
};

struct PlimAIModelPerformance {
    QString speedTier;
    std::optional<qint64> tokensPerSecEstimate;
    std::optional<qint64> ttftMsEstimate;
    std::optional<qint64> qualityScore;
    std::optional<qint64> codingScore;
    std::optional<qint64> agenticScore;
    std::optional<qint64> visionScore;
    std::optional<qint64> reasoningScore;

    bool operator==(const PlimAIModelPerformance&) const = default;
    QJsonObject toJson() const;
    static std::optional<PlimAIModelPerformance> read(PlimJsonReader& reader);
};

struct PlimAILocalModelSpecs {
    std::optional<double> parameterSizeB;
    std::optional<double> activeParametersB;
    std::optional<QString> architecture;
    std::optional<QString> quantizationDefault;
    std::optional<QStringList> quantizations;
    std::optional<double> minRamGb;
    std::optional<double> recommendedRamGb;
    std::optional<double> diskSizeGb;
    std::optional<qint64> kvCacheMbPer4k;
    std::optional<bool> appleSiliconOptimized;
    std::optional<QString> ollamaTag;
    std::optional<QString> lmStudioId;
    std::optional<QString> mlxRepo;
    std::optional<QString> huggingFaceRepo;

    bool operator==(const PlimAILocalModelSpecs&) const = default;
    QJsonObject toJson() const;
    static std::optional<PlimAILocalModelSpecs> read(PlimJsonReader& reader);
};

// Whether a local model fits this machine's memory.
enum class PlimAIRamFit { comfortable, tight, exceeds, cloud };

QString toString(PlimAIRamFit fit);
template <>
std::optional<PlimAIRamFit> fromString<PlimAIRamFit>(const QString& rawValue);
template <>
const QList<PlimAIRamFit>& allCases<PlimAIRamFit>();

struct PlimAIModelSpec {
    QString id;
    QString providerId;
    QString apiModelId;
    QStringList aliases;
    QString displayName;
    QString family;
    QString vendor;
    QString tier;
    QString deployment;
    QString status;
    std::optional<QString> releaseDate;
    std::optional<QString> knowledgeCutoff;
    std::optional<QString> license;
    qint64 contextWindow = 0;
    qint64 maxOutputTokens = 0;
    qint64 defaultMaxOutputTokens = 0;
    double defaultTemperature = 0;
    bool supportsTemperature = false;
    bool usesMaxCompletionTokens = false;
    PlimAIModelModalities modalities;
    PlimAIModelCapabilities capabilities;
    QStringList reasoningEffortLevels;
    std::optional<PlimAIModelPricing> pricing;
    std::optional<PlimAIModelPerformance> performance;
    std::optional<PlimAILocalModelSpecs> localSpecs;
    QStringList recommendedFor;
    QStringList tags;
    qint64 sortOrder = 0;
    PlimAILocalizedText summary;
    PlimAILocalizedList strengths;
    PlimAILocalizedList limitations;

    // Default RAM needs of a local model whose record does not give them.
    static constexpr double defaultMinRamGB = 8;
    static constexpr double defaultRecommendedRamFactor = 1.5;

    // `deployment`, lower-cased, is "local".
    bool isLocal() const;
    // The verdict for a machine with `hostRamGB` gigabytes (2^30 bytes) of memory.
    PlimAIRamFit ramFit(double hostRamGB) const;

    bool operator==(const PlimAIModelSpec&) const = default;
    QJsonObject toJson() const;
    static std::optional<PlimAIModelSpec> read(PlimJsonReader& reader);
};

struct PlimAIModelCatalogDocument {
    qint64 schemaVersion = 0;
    QString catalogVersion;
    QString updatedAt;
    qint64 ttlSeconds = 0;
    QString source;
    QList<PlimAIProviderSpec> providers;
    QList<PlimAIModelSpec> models;

    // Lookups, scanning in document order; the first match wins.
    // A provider whose id equals `id` ignoring letter case (not trimmed).
    std::optional<PlimAIProviderSpec> provider(const QString& id) const;
    // A model whose id, apiModelId or an alias, lower-cased, equals the trimmed and
    // lower-cased argument.
    std::optional<PlimAIModelSpec> model(const QString& idOrAlias) const;
    // Every model passing all active conditions (an absent or empty text is inactive).
    // (Named so because `models` is the list itself.)
    QList<PlimAIModelSpec> filteredModels(const std::optional<QString>& providerId,
                                          const std::optional<QString>& deployment,
                                          const std::optional<QString>& recommendedFor, bool requiringToolCalling,
                                          bool requiringVision) const;

    bool operator==(const PlimAIModelCatalogDocument&) const = default;
    QJsonObject toJson() const;
    static std::optional<PlimAIModelCatalogDocument> read(PlimJsonReader& reader);
    // One JSON text whose top level is the document object.
    static std::expected<PlimAIModelCatalogDocument, PlimAICatalogReadError> fromJsonBytes(const QByteArray& bytes);
};

// Hashes over every field (equal records hash alike), for sets and hash keys.
size_t qHash(const PlimAILocalizedText& value, size_t seed = 0);
size_t qHash(const PlimAILocalizedList& value, size_t seed = 0);
size_t qHash(const PlimAIProviderSpec& value, size_t seed = 0);
size_t qHash(const PlimAIModelModalities& value, size_t seed = 0);
size_t qHash(const PlimAIModelCapabilities& value, size_t seed = 0);
size_t qHash(const PlimAIModelPricing& value, size_t seed = 0);
size_t qHash(const PlimAIModelPerformance& value, size_t seed = 0);
size_t qHash(const PlimAILocalModelSpecs& value, size_t seed = 0);
size_t qHash(const PlimAIModelSpec& value, size_t seed = 0);

// Where the catalog in use came from.
enum class PlimAICatalogOrigin { remote, localCache, bundled };

QString toString(PlimAICatalogOrigin origin);
template <>
std::optional<PlimAICatalogOrigin> fromString<PlimAICatalogOrigin>(const QString& rawValue);
template <>
const QList<PlimAICatalogOrigin>& allCases<PlimAICatalogOrigin>();

// The content of sync-meta.json. Times are ISO 8601 texts (UTC, whole seconds, "Z").
struct PlimAIModelSyncMeta {
    std::optional<QString> etag;
    std::optional<QString> lastSyncedAt;
    std::optional<QString> lastCheckedAt;
    QString sourceUrl;
    std::optional<QString> catalogVersion;
    PlimAICatalogOrigin origin = PlimAICatalogOrigin::bundled;

    PlimAIModelSyncMeta() = default;
    PlimAIModelSyncMeta(std::optional<QString> etag, std::optional<QString> lastSyncedAt,
                        std::optional<QString> lastCheckedAt, QString sourceUrl, std::optional<QString> catalogVersion,
                        PlimAICatalogOrigin origin);

    bool operator==(const PlimAIModelSyncMeta&) const = default;
    QJsonObject toJson() const;
    static std::optional<PlimAIModelSyncMeta> read(PlimJsonReader& reader);
    static std::expected<PlimAIModelSyncMeta, PlimAICatalogReadError> fromJsonBytes(const QByteArray& bytes);
};

// A model installed on a local model server.
struct PlimAIDiscoveredLocalModel {
    QString id;          // "ollama/<name>" or "lmstudio/<id>"
    QString providerId;  // "ollama" or "lmstudio"
    QString apiModelId;  // the name as the server reports it
    QString displayName;
    std::optional<qint64> sizeBytes;
    std::optional<PlimAIModelSpec> catalogMatch;

    bool operator==(const PlimAIDiscoveredLocalModel&) const = default;
};

struct PlimAIModelCatalogSnapshot {
    PlimAIModelCatalogDocument document;
    PlimAIModelSyncMeta meta;
    QList<PlimAIDiscoveredLocalModel> discoveredLocalModels;

    bool operator==(const PlimAIModelCatalogSnapshot&) const = default;
};

// This machine's physical memory in gigabytes of 2^30 bytes (MemTotal of /proc/meminfo,
// else the page count); NaN when unknown.
namespace PlimAIHostMemory {
double physicalMemoryGB();
// MemTotal of a /proc/meminfo text, in gigabytes of 2^30 bytes.
std::optional<double> memTotalGB(const QByteArray& meminfo);
} // namespace PlimAIHostMemory
