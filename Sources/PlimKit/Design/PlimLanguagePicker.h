#pragma once

#include "PlimLanguage.h"

#include <QAbstractButton>
#include <QObject>
#include <QWidget>

#include <functional>

class QComboBox;
class QLabel;
class QMenu;

// Right-to-left for Arabic, Persian and Hebrew; left-to-right for every other language.
Qt::LayoutDirection plimLayoutDirection(PlimLanguage language);
// Gives a widget tree the language's locale (number and date formats of its widgets).
void plimLocaleEnvironment(QWidget* widget, PlimLanguage language);
// Gives a widget tree the language's writing direction (layouts mirror).
void plimContentLayoutDirection(QWidget* widget, PlimLanguage language);

// The languages' own names are written in scripts (Devanagari, Thai, Hangul...) that a
// machine may have no font for: Qt then tries every fallback font, and says so on
// standard error once for each ("OpenType support missing for ..., script N"). The
// controls that list the names keep those warnings, for the scripts of the names only,
// out of standard error: a filter of the process's messages, put in front of the handler
// in place (which gets every other message), once. True for such a warning.
bool plimIsLanguageNameFontWarning(const QString& message);
void plimQuietLanguageNameFontWarnings();

// Whether the stored preference follows the system, as a control last saw it.
class PlimLanguagePickerState : public QObject {
    Q_OBJECT
public:
    explicit PlimLanguagePickerState(QObject* parent = nullptr);
    bool isFollowingSystem() const { return m_following; }
    void setFollowingSystem(bool following);
    // Reads the stored preference again; signals only on a change.
    void syncFromDefaults();

signals:
    void followingSystemChanged(bool following);

private:
    bool m_following;
};

// The texts both controls show.
namespace PlimLanguageTexts {
// "System Language (Türkçe)" / "Sistem Dili (Türkçe)".
QString systemMenuLabel(PlimLanguage language);
QString languageTitle(PlimLanguage language);
} // namespace PlimLanguageTexts

// A drop-down of the system entry, a divider and the 37 languages by English name. Choosing
// the system entry stores "system" and hands over the system's language while the
// persistence guard is raised; choosing a language stores it and hands it over.
class PlimLanguagePicker : public QWidget {
    Q_OBJECT
public:
    PlimLanguagePicker(const QString& title, PlimLanguage language, bool showTitle,
                       std::function<void(PlimLanguage)> onSelect, QWidget* parent = nullptr);
    // Without a title: "Language" / "Dil" in the language.
    PlimLanguagePicker(PlimLanguage language, bool showTitle, std::function<void(PlimLanguage)> onSelect,
                       QWidget* parent = nullptr);

    QComboBox* comboBox() const { return m_combo; }
    QLabel* titleLabel() const { return m_title; }
    PlimLanguage language() const { return m_language; }
    PlimLanguagePickerState* state() const { return m_state; }
    // The selection the picker shows.
    PlimLanguageSelection selection() const;
    // Chooses an entry as the user would.
    void choose(const PlimLanguageSelection& selection);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void build(const QString& title, bool showTitle);
    void showSelection();
    PlimLanguage m_language;
    std::function<void(PlimLanguage)> m_onSelect;
    PlimLanguagePickerState* m_state;
    QComboBox* m_combo = nullptr;
    QLabel* m_title = nullptr;
};

// A compact capsule (globe and the language's short code) that opens the same choices as
// a menu, the current one marked with a check mark.
class PlimLanguageMenuButton : public QAbstractButton {
    Q_OBJECT
public:
    PlimLanguageMenuButton(PlimLanguage language, std::function<void(PlimLanguage)> onSelect, QWidget* parent = nullptr);
    PlimLanguage language() const { return m_language; }
    PlimLanguagePickerState* state() const { return m_state; }
    // The menu, rebuilt each time it opens.
    QMenu* menu() const { return m_menu; }
    void rebuildMenu();
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    PlimLanguage m_language;
    std::function<void(PlimLanguage)> m_onSelect;
    PlimLanguagePickerState* m_state;
    QMenu* m_menu;
};

// The two writes both controls make.
namespace PlimLanguageSelectionWriter {
void chooseSystem(PlimLanguagePickerState* state, const std::function<void(PlimLanguage)>& onSelect);
void chooseLanguage(PlimLanguagePickerState* state, PlimLanguage language,
                    const std::function<void(PlimLanguage)>& onSelect);
} // namespace PlimLanguageSelectionWriter
