#pragma once

#include "PlimAIClient.h"
#include "PlimAIConfig.h"
#include "PlimAIKeyStore.h"
#include "PlimKeychainStore.h"
#include "PlimLanguage.h"
#include "PlimRawValue.h"

#include <QString>

#include <expected>
#include <optional>

// Which assistant operation the reader asked for.
enum class ReadAIPromptMode { fiveBullets, tldr, question };

QString toString(ReadAIPromptMode mode);
template <>
std::optional<ReadAIPromptMode> fromString<ReadAIPromptMode>(const QString& rawValue);
template <>
const QList<ReadAIPromptMode>& allCases<ReadAIPromptMode>();

// The reading assistant "Tavrel AI": a five-bullet summary, a short TL;DR, or the answer to
// the reader's question about the item being read, with fixed prompts in English and
// Turkish. It also keeps the user's API key of each provider in the keyring.
//
// The assistant operations block while the provider answers (see PlimAIClient): run them on
// a worker thread. They hold no state and may run at the same time.
class ReadAIService {
public:
    // Keyring service of the stored keys; each provider's key is the item of the account
    // keychainAccount(provider) (PlimAIKeyStore).
    static constexpr const char* keychainService = "com.korvahn.tavrel.ai";
    // The content sent with a prompt is cut to this many user-perceived characters.
    static constexpr qsizetype maxContentCharacters = 14000;

    // The shared HTTP client and the shared credits account.
    ReadAIService();
    explicit ReadAIService(PlimAIClient client);

    // "api-key-" + the provider's raw value.
    static QString keychainAccount(PlimAIProvider provider);

    // Stores the trimmed key for the configuration's provider, chosen for the host of its
    // endpoint; a blank key deletes the stored one instead.
    static std::expected<void, PlimAIKeyError> saveAPIKey(const QString& key, const PlimAIConfig& config);
    static void deleteAPIKey(PlimAIProvider provider);
    static std::optional<QString> loadAPIKey(PlimAIProvider provider);
    // The local server needs no key (always true); the OpenAI-compatible provider has one
    // when a stored, non-blank key may go to the configured endpoint; the gateway when a
    // key is stored.
    static bool hasAPIKey(const PlimAIConfig& config);
    // The key sent with a request: only for the OpenAI-compatible provider, only to the
    // provider's default host or the host the key was saved for, never over plain http to
    // another computer.
    static std::optional<QString> resolvedAPIKey(const PlimAIConfig& config);

    // Each operation may be stopped from another thread through `cancellation` (it then
    // fails with the transport error `cancelled`) and ends by the client's deadline.
    std::expected<QString, PlimAIClientError> summarizeFiveBullets(
        const QString& title, const QString& content, PlimLanguage language, const PlimAIConfig& config,
        std::optional<PlimCancellationToken> cancellation = std::nullopt) const;
    std::expected<QString, PlimAIClientError> generateTLDR(
        const QString& title, const QString& content, PlimLanguage language, const PlimAIConfig& config,
        std::optional<PlimCancellationToken> cancellation = std::nullopt) const;
    // A blank question fails with `emptyQuestion` before anything is sent.
    std::expected<QString, PlimAIClientError> askQuestion(
        const QString& question, const QString& title, const QString& content, PlimLanguage language,
        const PlimAIConfig& config, std::optional<PlimCancellationToken> cancellation = std::nullopt) const;

    // "Title: <title>\n\n<instruction>\n\n---\n<content, trimmed and cut>".
    static QString buildContextPrompt(const QString& title, const QString& content, const QString& instruction);

private:
    std::expected<QString, PlimAIClientError> run(const QString& systemPrompt, const QString& instruction,
                                                  const QString& title, const QString& content,
                                                  const PlimAIConfig& config,
                                                  std::optional<PlimCancellationToken> cancellation) const;

    PlimAIClient m_client;
};
