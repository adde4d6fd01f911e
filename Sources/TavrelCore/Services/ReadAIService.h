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
    // Keyring service of the stored keys. Keys are kept per host of the endpoint
    // (PlimAIKeyStore); the account "api-key-openAI" of earlier versions still counts for
    // OpenAI's own host.
    static constexpr const char* keychainService = "com.korvahn.tavrel.ai";
    // The content sent with a prompt is cut to this many user-perceived characters.
    static constexpr qsizetype maxContentCharacters = 14000;

    // The shared HTTP client and the shared credits account.
    ReadAIService();
    explicit ReadAIService(PlimAIClient client);

    // The account of the keys saved before keys were kept per host.
    static QString keychainAccount(PlimAIProvider provider);

    // Stores the trimmed key for the host of the configuration's endpoint; a blank key
    // deletes the stored one instead.
    static std::expected<void, PlimAIKeyError> saveAPIKey(const QString& key, const PlimAIConfig& config);
    static void deleteAPIKey(const PlimAIConfig& config);
    static std::optional<QString> loadAPIKey(const PlimAIConfig& config);
    // The local server needs no key (always true); otherwise a stored, non-blank key for
    // the endpoint's host.
    static bool hasAPIKey(const PlimAIConfig& config);
    // The key sent with a request: only for the OpenAI-compatible provider, only the key
    // of its endpoint's host, never over plain http to another computer.
    static std::optional<QString> resolvedAPIKey(const PlimAIConfig& config);

    std::expected<QString, PlimAIClientError> summarizeFiveBullets(const QString& title, const QString& content,
                                                                   PlimLanguage language,
                                                                   const PlimAIConfig& config) const;
    std::expected<QString, PlimAIClientError> generateTLDR(const QString& title, const QString& content,
                                                           PlimLanguage language, const PlimAIConfig& config) const;
    // A blank question fails with `emptyQuestion` before anything is sent.
    std::expected<QString, PlimAIClientError> askQuestion(const QString& question, const QString& title,
                                                           const QString& content, PlimLanguage language,
                                                           const PlimAIConfig& config) const;

    // "Title: <title>\n\n<instruction>\n\n---\n<content, trimmed and cut>".
    static QString buildContextPrompt(const QString& title, const QString& content, const QString& instruction);

private:
    std::expected<QString, PlimAIClientError> run(const QString& systemPrompt, const QString& instruction,
                                                  const QString& title, const QString& content,
                                                  const PlimAIConfig& config) const;

    PlimAIClient m_client;
};
