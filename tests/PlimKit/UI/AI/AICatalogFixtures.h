/*
 * Builds catalog specs with fixed filler values, so a test names just the fields it cares about. A
 * test collects provider and model specs, with pricing or local specs set on the models, into a
 * document and passes it to throughFile(), which fills the header, writes JSON and hands back the
 * parsed copy. Discovered local models are made apart from the document, because they stand for
 * what a local server reports and not for what the catalog holds. The functions share no state.
 */
#pragma once

// Catalog documents for the AI settings tests, built in code and passed through the
// catalog's own writer and reader, so the rows are built from what a catalog file holds.

#include "PlimAIModelCatalog.h"
#include "PlimJSON.h"

#include <gtest/gtest.h>

#include <optional>

namespace AICatalogFixtures {

// The base is stored as given, trailing slash included, so tests can pass both forms and see how
// it is joined to a chat path that begins with a slash.
inline PlimAIProviderSpec provider(const QString& id, const QString& apiFormat, const QString& base,
                                   const QString& chatPath, const QString& deployment = QStringLiteral("cloud"))
{
    PlimAIProviderSpec spec;
    spec.id = id;
    spec.name = id;
    spec.shortName = id;
    spec.deployment = deployment;
    spec.apiFormat = apiFormat;
    spec.defaultBaseUrl = base;
    spec.chatPath = chatPath;
    spec.modelsPath = QStringLiteral("/models");
    spec.authType = QStringLiteral("bearer");
    return spec;
}

inline PlimAIModelSpec model(const QString& id, const QString& providerId, const QString& apiModelId,
                             const QString& displayName, const QString& deployment = QStringLiteral("cloud"),
                             qint64 sortOrder = 5)
{
    PlimAIModelSpec spec;
    spec.id = id;
    spec.providerId = providerId;
    spec.apiModelId = apiModelId;
    spec.displayName = displayName;
    // section() with -1 takes the part after the last slash: "ollama/llama3.2" gives
    // "family-llama3.2", and an id without a slash is used whole.
    spec.family = QStringLiteral("family-") + id.section(QLatin1Char('/'), -1);
    spec.vendor = QStringLiteral("Vendor ") + providerId;
    spec.tier = QStringLiteral("standard");
    spec.deployment = deployment;
    spec.status = QStringLiteral("active");
    spec.contextWindow = 128000;
    spec.sortOrder = sortOrder;
    spec.summary = PlimAILocalizedText(QStringLiteral("Özet ") + displayName, QStringLiteral("Summary ") + displayName);
    return spec;
}

inline PlimAIModelPricing pricing(std::optional<double> input, std::optional<double> output)
{
    PlimAIModelPricing price;
    price.currency = QStringLiteral("USD");
    price.inputPer1M = input;
    price.outputPer1M = output;
    return price;
}

inline PlimAILocalModelSpecs localSpecs(std::optional<double> minRam, std::optional<double> recommendedRam,
                                        std::optional<QString> ollamaTag)
{
    PlimAILocalModelSpecs specs;
    specs.minRamGb = minRam;
    specs.recommendedRamGb = recommendedRam;
    specs.ollamaTag = ollamaTag;
    return specs;
}

// The document as a catalog file holds it: written by the catalog's writer, read back.
inline PlimAIModelCatalogDocument throughFile(PlimAIModelCatalogDocument document)
{
    // A version set by the test is kept, since the card tests wait for it and look for it in the
    // header text; the other header fields below are overwritten.
    if (document.catalogVersion.isEmpty()) {
        document.catalogVersion = QStringLiteral("test-1");
    }
    document.schemaVersion = 1;
    document.updatedAt = QStringLiteral("2026-12-01T00:00:00Z");
    document.ttlSeconds = 3600;
    document.source = QStringLiteral("test");
    const auto bytes = PlimJSON::write(document.toJson());
    EXPECT_TRUE(bytes.has_value());
    // value_or() keeps a failed write from being dereferenced: the reader then gets an empty
    // array, and the expectation above has already recorded the failure.
    auto read = PlimAIModelCatalogDocument::fromJsonBytes(bytes.value_or(QByteArray()));
    EXPECT_TRUE(read.has_value()) << (read ? "" : read.error().message.toStdString());
    if (!read) {
        return document;
    }
    EXPECT_EQ(*read, document) << "the catalog reads back what it writes";
    return *read;
}

inline PlimAIDiscoveredLocalModel discovered(const QString& providerId, const QString& apiModelId,
                                             std::optional<qint64> size = std::nullopt,
                                             std::optional<PlimAIModelSpec> match = std::nullopt)
{
    PlimAIDiscoveredLocalModel found;
    // Provider and API id are joined by a slash, the form the row tests look up: "lmstudio" and
    // "phi-4" give "lmstudio/phi-4".
    found.id = providerId + QLatin1Char('/') + apiModelId;
    found.providerId = providerId;
    found.apiModelId = apiModelId;
    found.displayName = apiModelId;
    found.sizeBytes = size;
    found.catalogMatch = std::move(match);
    return found;
}

} // namespace AICatalogFixtures
