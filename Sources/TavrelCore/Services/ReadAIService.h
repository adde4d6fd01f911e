#pragma once

#include "PlimAIClient.h"
#include "PlimAIConfig.h"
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
    // Keyring service of the stored keys; accounts are "api-key-" + the provider's raw value.
    static constexpr const char* keychainService = "com.korvahn.tavrel.ai";
    // The content sent with a prompt is cut to this many user-perceived characters.
    static constexpr qsizetype maxContentCharacters = 14000;

    // The shared HTTP client and the shared credits account.
    ReadAIService();
    explicit ReadAIService(PlimAIClient client);

    static QString keychainAccount(PlimAIProvider provider);

    // Stores the trimmed key; a blank key deletes the stored one instead.
    static std::expected<void, PlimKeychainError> saveAPIKey(const QString& key, PlimAIProvider provider);
    static void deleteAPIKey(PlimAIProvider provider);
    static std::optional<QString> loadAPIKey(PlimAIProvider provider);
    // The local server needs no key (always true); otherwise a stored, non-blank key.
    static bool hasAPIKey(PlimAIProvider provider);
    // The key sent with a request: only the OpenAI-compatible provider's stored key.
    static std::optional<QString> resolvedAPIKey(PlimAIProvider provider);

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
