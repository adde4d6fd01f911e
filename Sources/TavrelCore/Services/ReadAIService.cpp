/*
 * Summarizes a reading text or answers a question about it through an AI client, and manages the
 * provider keys those requests use. Each of the three tasks picks a system prompt and an
 * instruction in the requested language and hands them to run(), which builds one user prompt,
 * looks up the key for the config and returns the client's reply or error unchanged. The key
 * methods go through PlimAIKeyStore under the same service name, so a key saved here is the one a
 * later request looks for. The client is the only instance state these methods use.
 */
#include "ReadAIService.h"

#include "PlimText.h"
#include "PlimTextUtils.h"

QString toString(ReadAIPromptMode mode)
{
    switch (mode) {
    case ReadAIPromptMode::fiveBullets: return QStringLiteral("fiveBullets");
    case ReadAIPromptMode::tldr: return QStringLiteral("tldr");
    case ReadAIPromptMode::question: return QStringLiteral("question");
    }
    // Reached only by a value outside the listed cases, which gives a null string. The switch has
    // no default, so a compiler can warn when a new mode is left out.
    return {};
}

template <>
std::optional<ReadAIPromptMode> fromString<ReadAIPromptMode>(const QString& rawValue)
{
    return caseForRawValue<ReadAIPromptMode>(rawValue);
}

// The list is kept by hand: a new mode has to be added here as well as in toString(). It is
// static, so the returned reference stays valid after the call.
template <>
const QList<ReadAIPromptMode>& allCases<ReadAIPromptMode>()
{
    static const QList<ReadAIPromptMode> cases { ReadAIPromptMode::fiveBullets, ReadAIPromptMode::tldr,
                                                 ReadAIPromptMode::question };
    return cases;
}

ReadAIService::ReadAIService()
    : m_client(PlimAIClient::makeDefault())
{
}

ReadAIService::ReadAIService(PlimAIClient client)
    : m_client(std::move(client))
{
}

// The name ends in the provider's toString() text, so it changes whenever that text does.
QString ReadAIService::keychainAccount(PlimAIProvider provider)
{
    return QStringLiteral("api-key-") + toString(provider);
}

std::expected<void, PlimAIKeyError> ReadAIService::saveAPIKey(const QString& key, const PlimAIConfig& config)
{
    // A key of nothing but whitespace means removal and counts as success. The trimmed copy serves
    // this test only; any other key is handed to the store as given.
    if (PlimTextUtils::trimmedWhitespace(key).isEmpty()) {
        deleteAPIKey(config.provider);
        return {};
    }
    return PlimAIKeyStore::save(QString::fromLatin1(keychainService), config, key);
}

void ReadAIService::deleteAPIKey(PlimAIProvider provider)
{
    PlimAIKeyStore::remove(QString::fromLatin1(keychainService), provider);
}

std::optional<QString> ReadAIService::loadAPIKey(PlimAIProvider provider)
{
    return PlimAIKeyStore::load(QString::fromLatin1(keychainService), provider);
}

// The local Ollama provider needs no key, so it passes without a lookup. For OpenAI the whole
// config is checked, not just the provider; for the others a key stored for the provider is
// enough.
bool ReadAIService::hasAPIKey(const PlimAIConfig& config)
{
    return config.provider == PlimAIProvider::ollamaLocal
        || (config.provider == PlimAIProvider::openAI
                ? PlimAIKeyStore::hasKeyFor(QString::fromLatin1(keychainService), config)
                : loadAPIKey(config.provider).has_value());
}

std::optional<QString> ReadAIService::resolvedAPIKey(const PlimAIConfig& config)
{
    return PlimAIKeyStore::keyForRequest(QString::fromLatin1(keychainService), config);
}

QString ReadAIService::buildContextPrompt(const QString& title, const QString& content, const QString& instruction)
{
    // Trimmed before counting, so that surrounding whitespace does not use up the limit.
    QString body = PlimTextUtils::trimmedWhitespace(content);
    // A body of exactly maxContentCharacters stays whole; with one more it loses its last
    // character and gains the marker. The marker, title and instruction come on top of the limit,
    // so the finished prompt can be longer than it.
    if (PlimTextUtils::graphemeCount(body) > maxContentCharacters) {
        body = PlimTextUtils::graphemePrefix(body, maxContentCharacters)
            + QStringLiteral("\n\n[Truncated for context window]");
    }
    // Title A, instruction B and body C give "Title: A", "B", "---" and "C", with a blank line
    // before B and before the dashes.
    return QStringLiteral("Title: ") + title + QStringLiteral("\n\n") + instruction + QStringLiteral("\n\n---\n") + body;
}

std::expected<QString, PlimAIClientError> ReadAIService::run(const QString& systemPrompt, const QString& instruction,
                                                             const QString& title, const QString& content,
                                                             const PlimAIConfig& config,
                                                             std::optional<PlimCancellationToken> cancellation) const
{
    const QString userPrompt = buildContextPrompt(title, content, instruction);
    // The key is looked up for each request rather than held in the service. It may be absent, and
    // is then passed on that way.
    return m_client.complete(systemPrompt, userPrompt, config, resolvedAPIKey(config), std::move(cancellation));
}

std::expected<QString, PlimAIClientError> ReadAIService::summarizeFiveBullets(const QString& title,
                                                                             const QString& content,
                                                                             PlimLanguage language,
                                                                             const PlimAIConfig& config,
                                                                             std::optional<PlimCancellationToken> cancellation) const
{
    // The number five is written into four strings, the system prompt and the instruction in both
    // languages, so changing it means editing them all. The reply is not checked against it.
    const QString system = plimText(
        QStringLiteral("You are Tavrel AI, a concise, accurate reading assistant. Summarize the provided text into "
                       "exactly 5 high-signal bullet points using clear Markdown bullets (- ...). Never invent facts not "
                       "present in the text."),
        QStringLiteral("Sen Tavrel AI'sın; kısa ve doğru bir okuma asistanısın. Verilen metni tam olarak 5 yüksek "
                       "değerli Markdown maddesinde (- ...) Türkçe özetle. Metinde olmayan bilgileri uydurma."),
        {}, language);
    const QString instruction = plimText(QStringLiteral("Extract the 5 most important takeaways from this text:"),
                                         QStringLiteral("Bu metinden en önemli 5 çıkarımı listele:"), {}, language);
    return run(system, instruction, title, content, config, std::move(cancellation));
}

std::expected<QString, PlimAIClientError> ReadAIService::generateTLDR(const QString& title, const QString& content,
                                                                     PlimLanguage language,
                                                                     const PlimAIConfig& config,
                                                                     std::optional<PlimCancellationToken> cancellation) const
{
    // The length of 2-3 sentences is stated only here; the instruction below just asks for a short
    // text.
    const QString system = plimText(
        QStringLiteral("You are Tavrel AI. Write a crisp 2-3 sentence executive TL;DR capturing the core thesis and "
                       "outcome. Avoid fluff."),
        QStringLiteral("Sen Tavrel AI'sın. Metnin ana tezini ve sonucunu yakalayan net, 2-3 cümlelik bir Türkçe TL;DR "
                       "özeti yaz. Gereksiz dolgu cümlelerden kaçın."),
        {}, language);
    const QString instruction = plimText(QStringLiteral("Write a concise TL;DR of this text:"),
                                         QStringLiteral("Bu metnin kısa TL;DR özetini yaz:"), {}, language);
    return run(system, instruction, title, content, config, std::move(cancellation));
}

std::expected<QString, PlimAIClientError> ReadAIService::askQuestion(const QString& question, const QString& title,
                                                                    const QString& content, PlimLanguage language,
                                                                    const PlimAIConfig& config,
                                                                    std::optional<PlimCancellationToken> cancellation) const
{
    const QString trimmed = PlimTextUtils::trimmedWhitespace(question);
    // A blank question ends here, before any key lookup or request.
    if (trimmed.isEmpty()) {
        return std::unexpected(PlimAIClientError::of(PlimAIClientError::Kind::emptyQuestion));
    }
    const QString system = plimText(
        QStringLiteral("You are Tavrel AI, a grounded reading companion. Answer the reader's question accurately using "
                       "the provided article/chapter text. If the text does not contain the answer, clearly state that."),
        QStringLiteral("Sen Tavrel AI'sın, metne dayalı bir okuma asistanısın. Okuyucunun sorusunu yalnızca sağlanan "
                       "makale/bölüm metnine dayanarak Türkçe ve net biçimde yanıtla. Cevap metinde yoksa bunu açıkça "
                       "belirt."),
        {}, language);
    // The question travels as part of the instruction, so it stands ahead of the dashes and the
    // text and is never cut by the content limit. "  Who wins? " becomes "Reader question: Who
    // wins?".
    const QString instruction = plimText(QStringLiteral("Reader question: "), QStringLiteral("Okuyucu sorusu: "), {},
                                         language)
        + trimmed;
    return run(system, instruction, title, content, config, std::move(cancellation));
}
