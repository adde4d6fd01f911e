#include "ReadSettingsWords.h"

#include "PlimText.h"

#include <functional>

QString ReadSettingWord::in(PlimLanguage language) const
{
    return plimText(QString::fromUtf8(en), QString::fromUtf8(tr), {}, language);
}

namespace ReadSettingsWords {

QStringList differences(const ReadAppSettings& stored, const ReadAppSettings& now, PlimLanguage language, QStringList* keys)
{
    struct Preference {
        const char* key;
        bool differs;
        std::function<QString()> name;
    };
    const auto word = [language](const ReadSettingWord& word) { return [word, language] { return word.in(language); }; };
    const ReaderTypographySettings& was = stored.typography;
    const ReaderTypographySettings& is = now.typography;
    const Preference preferences[] = {
        { "refreshIntervalMinutes", stored.refreshIntervalMinutes != now.refreshIntervalMinutes, word(refreshInterval) },
        { "starterFeedsEnabled", stored.starterFeedsEnabled != now.starterFeedsEnabled, word(starterFeeds) },
        { "markReadOnOpen", stored.markReadOnOpen != now.markReadOnOpen, word(markReadOnOpen) },
        { "startInMenuBarOnly", stored.startInMenuBarOnly != now.startInMenuBarOnly, word(startInTrayOnly) },
        { "hideDockIcon", stored.hideDockIcon != now.hideDockIcon, word(hideFromTaskbar) },
        { "aiConfig", !(stored.aiConfig == now.aiConfig), [language] { return PlimAIProviders::settingTitle(language); } },
        { "preferredVoiceIdentifier", stored.preferredVoiceIdentifier != now.preferredVoiceIdentifier, word(preferredVoice) },
        { "speechRate", stored.speechRate != now.speechRate, word(speechSpeed) },
        { "typography.theme", was.theme != is.theme, word(theme) },
        { "typography.fontFamily", was.fontFamily != is.fontFamily, word(fontFamily) },
        { "typography.fontSize", was.fontSize != is.fontSize, word(fontSize) },
        { "typography.lineHeightMultiple", was.lineHeightMultiple != is.lineHeightMultiple, word(lineHeight) },
        { "typography.columnMaxWidth", was.columnMaxWidth != is.columnMaxWidth, word(readingWidth) },
        { "comicLayoutMode", stored.comicLayoutMode != now.comicLayoutMode,
          [&now, language] { return localizedTitle(now.comicLayoutMode, language); } },
    };
    QStringList names;
    for (const Preference& preference : preferences) {
        if (!preference.differs)
            continue;
        names << preference.name();
        if (keys)
            *keys << QString::fromLatin1(preference.key);
    }
    return names;
}

} // namespace ReadSettingsWords
