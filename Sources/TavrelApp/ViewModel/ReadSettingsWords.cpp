/*
 * Compares two copies of the settings and lists the preferences that differ, each name picked from
 * an English and Turkish pair. The comparison is written out field by field, so a preference
 * without its own line in the list goes unreported.
 */
#include "ReadSettingsWords.h"

#include "PlimText.h"

QString ReadSettingWord::in(PlimLanguage language) const
{
    // The pair holds UTF-8 bytes: Turkish letters such as ı and ğ take two each, and a Latin-1
    // conversion would garble them.
    return plimText(QString::fromUtf8(en), QString::fromUtf8(tr), {}, language);
}

namespace ReadSettingsWords {

QStringList differences(const ReadAppSettings& stored, const ReadAppSettings& now, PlimLanguage language, QStringList* keys)
{
    QStringList names;
    // Adds name and key together, so both lists stay in step as long as `keys` came in empty: it
    // is appended to, not cleared.
    const auto note = [&](const char* key, bool differs, const QString& name) {
        if (!differs)
            return;
        names << name;
        if (keys)
            *keys << QString::fromLatin1(key);
    };
    const ReaderTypographySettings& was = stored.typography;
    const ReaderTypographySettings& is = now.typography;
    // The order of these calls is the order of the result: with font size and speech rate changed,
    // English gives "Default Speech Speed", "Font Size" and the keys speechRate,
    // typography.fontSize.
    note("refreshIntervalMinutes", stored.refreshIntervalMinutes != now.refreshIntervalMinutes, refreshInterval.in(language));
    note("starterFeedsEnabled", stored.starterFeedsEnabled != now.starterFeedsEnabled, starterFeeds.in(language));
    note("markReadOnOpen", stored.markReadOnOpen != now.markReadOnOpen, markReadOnOpen.in(language));
    note("startInMenuBarOnly", stored.startInMenuBarOnly != now.startInMenuBarOnly, startInTrayOnly.in(language));
    note("hideDockIcon", stored.hideDockIcon != now.hideDockIcon, hideFromTaskbar.in(language));
    note("aiConfig", !(stored.aiConfig == now.aiConfig), PlimAIProviders::settingTitle(language));
    note("preferredVoiceIdentifier", stored.preferredVoiceIdentifier != now.preferredVoiceIdentifier, preferredVoice.in(language));
    note("speechRate", stored.speechRate != now.speechRate, speechSpeed.in(language));
    note("typography.theme", was.theme != is.theme, theme.in(language));
    note("typography.fontFamily", was.fontFamily != is.fontFamily, fontFamily.in(language));
    note("typography.fontSize", was.fontSize != is.fontSize, fontSize.in(language));
    note("typography.lineHeightMultiple", was.lineHeightMultiple != is.lineHeightMultiple, lineHeight.in(language));
    note("typography.columnMaxWidth", was.columnMaxWidth != is.columnMaxWidth, readingWidth.in(language));
    note("comicLayoutMode", stored.comicLayoutMode != now.comicLayoutMode, localizedTitle(now.comicLayoutMode, language));
    return names;
}

} // namespace ReadSettingsWords
