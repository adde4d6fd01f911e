#pragma once

// The names of the reader's preferences, as the Settings window and the reader's panels
// show them, in English and Turkish: the views label their controls with them, and a
// report of preferences that could not be saved names them the same way.

#include "PlimLanguage.h"
#include "ReadSettings.h"

#include <QString>
#include <QStringList>

struct ReadSettingWord {
    const char* en;
    const char* tr;

    // The name in `language`.
    QString in(PlimLanguage language) const;
};

namespace ReadSettingsWords {

// Settings window: General & Feeds.
inline constexpr ReadSettingWord refreshInterval { "Background Refresh Interval", "Arka Plan Yenileme Sıklığı" };
inline constexpr ReadSettingWord starterFeeds { "Include Curated Starter Tech & Science Feeds",
                                                "Seçkin Başlangıç Teknoloji & Bilim Beslemelerini Dahil Et" };
inline constexpr ReadSettingWord markReadOnOpen { "Automatically Mark Articles Read When Opened",
                                                  "Makaleler Açıldığında Otomatik Okundu İşaretle" };
inline constexpr ReadSettingWord interfaceLanguage { "Interface Language", "Arayüz Dili" };
inline constexpr ReadSettingWord startInTrayOnly { "Start in System Tray Only", "Yalnızca Sistem Tepsisinde Başlat" };
inline constexpr ReadSettingWord hideFromTaskbar { "Hide from Taskbar (Tray Mode)", "Görev Çubuğunda Gizle (Tepsi Modu)" };
inline constexpr ReadSettingWord launchAtLogin { "Launch Tavrel at Login", "Oturum Açılışında Tavrel'i Başlat" };
// Settings window: AI & Audio.
inline constexpr ReadSettingWord preferredVoice { "Preferred Voice", "Tercih Edilen Ses" };
inline constexpr ReadSettingWord speechSpeed { "Default Speech Speed", "Varsayılan Okuma Hızı" };
// The reader's typography panel (the theme also on the reader's toolbar).
inline constexpr ReadSettingWord theme { "Theme", "Tema" };
inline constexpr ReadSettingWord fontFamily { "Font Family", "Yazı Tipi" };
inline constexpr ReadSettingWord fontSize { "Font Size", "Yazı Boyutu" };
inline constexpr ReadSettingWord lineHeight { "Line Height", "Satır Yüksekliği" };
inline constexpr ReadSettingWord readingWidth { "Reading Width", "Okuma Genişliği" };

// The preferences `now` holds otherwise than `stored`, in the order the Settings window
// shows them, each named in `language` as above; the comic layout by the layout chosen
// ("Fit Width"), as the reader's toolbar names it, the AI connection by its settings'
// "AI Provider". `keys` (when given) gets their names in the settings file, for the log.
QStringList differences(const ReadAppSettings& stored, const ReadAppSettings& now, PlimLanguage language,
                        QStringList* keys = nullptr);

} // namespace ReadSettingsWords
