/*
 * Default voice lookups that rest on installedVoices() alone, so a backend gets both by listing
 * its voices and may override either. Each returns the first match in the engine's own order.
 */
#include "SpeechEngine.h"

std::optional<SpeechEngineVoice> SpeechEngine::voiceWithIdentifier(const QString& identifier) const
{
    for (const SpeechEngineVoice& voice : installedVoices()) {
        if (voice.identifier == identifier) {
            return voice;
        }
    }
    return std::nullopt;
}

std::optional<SpeechEngineVoice> SpeechEngine::voiceForLanguage(const QString& languageTag) const
{
    QString tag = languageTag.toLower();
    tag.replace(QLatin1Char('_'), QLatin1Char('-'));
    const QString primary = tag.section(QLatin1Char('-'), 0, 0);
    const QList<SpeechEngineVoice> voices = installedVoices();
    const auto language = [](const SpeechEngineVoice& voice) {
        QString text = voice.language.toLower();
        return text.replace(QLatin1Char('_'), QLatin1Char('-'));
    };
    for (const SpeechEngineVoice& voice : voices) {
        if (language(voice) == tag) {
            return voice;
        }
    }
    for (const SpeechEngineVoice& voice : voices) {
        if (language(voice) == primary) {
            return voice;
        }
    }
    for (const SpeechEngineVoice& voice : voices) {
        // The hyphen keeps "en" from matching a longer code that merely starts with it. A request
        // for "en_US" when only "en-gb" is installed is answered here.
        if (language(voice).startsWith(primary + QLatin1Char('-'))) {
            return voice;
        }
    }
    return std::nullopt;
}
