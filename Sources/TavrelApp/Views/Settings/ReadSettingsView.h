#pragma once

// The settings sheet: "General & Feeds", "AI & Audio" and "Version & Logs" tabs. It keeps
// no copy of the settings: every control shows the view model's state and every change
// goes through a view-model operation at once (no Apply, no Cancel). Closing (the close
// button or Escape) clears the view model's showSettingsSheet.

#include "ReadSettingsWords.h"

#include <QColor>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>

class PlimGlassComboBox;
class PlimLanguagePicker;
class PlimVersionAndLogsView;
class QBoxLayout;
class QCheckBox;
class QLabel;
class QSlider;
class QStackedWidget;
class QVBoxLayout;
class ReadStudioViewModel;
class SettingsTabChip;

class ReadSettingsView : public QWidget {
    Q_OBJECT
public:
    enum class Tab { generalFeeds, aiAndAudio, versionLogs };

    ReadSettingsView(ReadStudioViewModel& viewModel, const QColor& accent, QWidget* parent = nullptr);
    ~ReadSettingsView() override;

    Tab activeTab() const { return m_activeTab; }
    void setActiveTab(Tab tab);
    // Where the AI settings card goes (first thing of the "AI & Audio" tab).
    QWidget* aiSettingsCardSlot() const { return m_aiSlot; }
    // The speed as shown beside the slider: up to two decimals, no trailing zeros ("1.25×").
    static QString speedText(double rate);

    // 740 x 560 (wider where its header needs more for its whole texts) where the window has
    // room; in a smaller one (the part of a scrolled studio that shows) it takes less, down to
    // what its header needs with the tabs' titles shortened: its pages scroll.
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* buildGeneralTab();
    QWidget* buildAIAndAudioTab();
    void showVersionTab();
    void rebuildLanguagePicker();
    void syncControls();
    void fillVoices();
    void retranslate();
    void dismiss();
    // Registers a text to set now and again after each language change.
    void text(const std::function<void(const QString&)>& apply, const char* en, const char* tr);
    void text(const std::function<void(const QString&)>& apply, const ReadSettingWord& word) { text(apply, word.en, word.tr); }
    QLabel* label(const char* en, const char* tr, const QFont& font, QWidget* parent);
    QLabel* label(const ReadSettingWord& word, const QFont& font, QWidget* parent) { return label(word.en, word.tr, font, parent); }
    QWidget* cardHeader(const QString& symbol, const char* en, const char* tr, QWidget* parent);

    ReadStudioViewModel& m_viewModel;
    QColor m_accent;
    Tab m_activeTab = Tab::generalFeeds;
    QList<std::function<void()>> m_retranslators;

    QWidget* m_header = nullptr;
    QList<SettingsTabChip*> m_chips;
    QStackedWidget* m_pages = nullptr;
    QWidget* m_versionPage = nullptr;
    QPointer<PlimVersionAndLogsView> m_versionView;
    PlimGlassComboBox* m_interval = nullptr;
    QCheckBox* m_starterFeeds = nullptr;
    QCheckBox* m_markReadOnOpen = nullptr;
    QBoxLayout* m_languageRow = nullptr;
    QPointer<PlimLanguagePicker> m_languagePicker;
    QCheckBox* m_startInTray = nullptr;
    QCheckBox* m_hideFromTaskbar = nullptr;
    QCheckBox* m_launchAtLogin = nullptr;
    QWidget* m_aiSlot = nullptr;
    PlimGlassComboBox* m_voice = nullptr;
    QSlider* m_speed = nullptr;
    QLabel* m_speedValue = nullptr;
};
