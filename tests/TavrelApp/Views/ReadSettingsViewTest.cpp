// The settings sheet over the real view model: every control writes through the view
// model (clamped values shown as stored), the login item's refusal, live relabelling on a
// language change, the tabs and Escape.
#include "ReadSettingsView.h"
#include "StudioSampleLibrary.h"
#include "UITestHelpers.h"

#include "LumiformTheme.h"
#include "PlimLanguagePicker.h"
#include "PlimVersionAndLogsView.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QSlider>
#include <QTest>

#include <memory>

namespace {

using UITestHelpers::find;
using UITestHelpers::waitFor;

// Puts the real sheet on a sample session for one test. The session starts in the given language,
// gets its voices and its open flag, and only then is the view built on its view model, so the
// first fill of the controls already sees that state.
struct SettingsFixture {
    explicit SettingsFixture(PlimLanguage language) : session(true, language)
    {
        // Two voices only; with the automatic entry the view puts first, the picker holds the
        // three items a later check counts.
        session.fakes().speech->voices = { { "en-us", "Ada", "en", 1 }, { "tr", "Deniz", "tr", 2 } };
        session.viewModel().setShowSettingsSheet(true);
        view = std::make_unique<ReadSettingsView>(session.viewModel(),
                                                  PlimProductPalettes::accentColor(PlimProductPalette::deepAmber));
        view->resize(760, 600);
        view->show();
        // Clicks and isVisible() checks need a window that is really on screen. EXPECT is used
        // because the fatal ASSERT macros return from the function and cannot be used in a
        // constructor.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }
    ReadStudioViewModel& vm() { return session.viewModel(); }
    // Looks a widget up by object name and type. A miss records a test failure and still returns
    // null, since ASSERT cannot be used in a function that returns a value; tests that must stop
    // on a miss assert on the pointer themselves.
    template <typename T>
    T* child(const char* name)
    {
        T* found = find<T>(view.get(), QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // Imitates a user's pick. setCurrentIndex() alone does not emit activated(), which Qt reserves
    // for user interaction, so it is emitted by hand after the index has changed.
    void choose(QComboBox* combo, int index)
    {
        combo->setCurrentIndex(index);
        emit combo->activated(index);
    }

    // Must stay declared before the view: members are destroyed in reverse order, so the view goes
    // while the view model it was built on still exists.
    StudioSampleSession session;
    std::unique_ptr<ReadSettingsView> view;
};

class ReadSettingsViewInLanguage : public ::testing::TestWithParam<PlimLanguage> { };

} // namespace

TEST_P(ReadSettingsViewInLanguage, ControlsWriteThroughTheViewModel)
{
    SettingsFixture f(GetParam());
    ReadStudioViewModel& vm = f.vm();
    const ReadAppSettings& settings = vm.settings();

    auto* interval = f.child<QComboBox>("refreshIntervalPicker");
    EXPECT_EQ(interval->currentData().toLongLong(), settings.refreshIntervalMinutes);
    // Looked up by the stored minutes rather than by row or label, so the same line works in both
    // languages.
    f.choose(interval, interval->findData(60));
    EXPECT_EQ(vm.settings().refreshIntervalMinutes, 60);
    f.choose(interval, interval->findData(0));
    EXPECT_EQ(vm.settings().refreshIntervalMinutes, 0);

    // Pairs each checkbox with a function that reads its value afresh from the view model. Launch
    // at login has its own getter there; the other four come from the settings.
    const struct {
        const char* name;
        std::function<bool()> value;
    } toggles[] = {
        { "starterFeedsToggle", [&] { return vm.settings().starterFeedsEnabled; } },
        { "markReadOnOpenToggle", [&] { return vm.settings().markReadOnOpen; } },
        { "startInMenuBarOnlyToggle", [&] { return vm.settings().startInMenuBarOnly; } },
        { "hideDockIconToggle", [&] { return vm.settings().hideDockIcon; } },
        { "launchAtLoginToggle", [&] { return vm.launchAtLogin(); } },
    };
    for (const auto& toggle : toggles) {
        auto* box = f.child<QCheckBox>(toggle.name);
        // The starting value is read, not assumed, so the loop holds whatever the defaults are:
        // one click must flip both the stored value and the box.
        const bool before = toggle.value();
        EXPECT_EQ(box->isChecked(), before) << toggle.name;
        // Aims at the indicator near the left edge. The default click point is the widget's
        // centre, which can miss the clickable area when the box is wider than its label.
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
        EXPECT_EQ(toggle.value(), !before) << toggle.name;
        EXPECT_EQ(box->isChecked(), !before) << toggle.name;
    }
    EXPECT_TRUE(f.session.fakes().loginItem->enabled);

    f.view->setActiveTab(ReadSettingsView::Tab::aiAndAudio);
    auto* slider = f.child<QSlider>("speechRateSlider");
    auto* speed = f.child<QLabel>("speechRateValue");
    // Slider positions are steps of 0.25 starting from 0.75: position 3 gives 0.75 + 3 × 0.25 =
    // 1.5, and position 2 gives 1.25.
    slider->setValue(3);
    EXPECT_DOUBLE_EQ(vm.settings().speechRate, 1.5);
    EXPECT_EQ(speed->text(), "1.5×");
    slider->setValue(2);
    EXPECT_EQ(speed->text(), "1.25×");
    // The rate must reach the speech service as well as the settings.
    EXPECT_DOUBLE_EQ(f.session.fakes().speech->rate, 1.25);

    auto* voice = f.child<QComboBox>("voicePicker");
    ASSERT_EQ(voice->count(), 3);
    f.choose(voice, voice->findData("tr"));
    EXPECT_EQ(vm.settings().preferredVoiceIdentifier, QString("tr"));
    // Row 0 is automatic detection and is stored as no value at all, not as an empty identifier.
    f.choose(voice, 0);
    EXPECT_EQ(vm.settings().preferredVoiceIdentifier, std::nullopt);
    EXPECT_EQ(voice->itemText(0), vm.t("Auto Detect (TR / EN)", "Otomatik Algıla (TR / EN)"));
}

INSTANTIATE_TEST_SUITE_P(EnglishAndTurkish, ReadSettingsViewInLanguage,
                         ::testing::Values(PlimLanguage::en, PlimLanguage::tr));

TEST(ReadSettingsView, ShowsStoredAndClampedValuesWithoutWritingThemBack)
{
    SettingsFixture f(PlimLanguage::en);
    ReadStudioViewModel& vm = f.vm();
    // 1.1 lies between the slider's steps 1.0 and 1.25. Moving the slider to show it must not
    // count as a user change, or the stored rate would snap to a step.
    vm.updateSettings([](ReadAppSettings& s) { s.speechRate = 1.1; });
    f.view->setActiveTab(ReadSettingsView::Tab::aiAndAudio);
    EXPECT_EQ(f.child<QLabel>("speechRateValue")->text(), "1.1×");
    EXPECT_DOUBLE_EQ(vm.settings().speechRate, 1.1); // the slider's step did not overwrite it

    // Out-of-range rates show as the nearest end: 7.0 as 2× at step 5, and 0.1 below as 0.75× at
    // step 0.
    vm.updateSettings([](ReadAppSettings& s) { s.speechRate = 7.0; });
    EXPECT_EQ(f.child<QLabel>("speechRateValue")->text(), "2×");
    EXPECT_EQ(f.child<QSlider>("speechRateSlider")->value(), 5);
    vm.setSpeechRate(0.1);
    EXPECT_EQ(f.child<QLabel>("speechRateValue")->text(), "0.75×");
    EXPECT_EQ(f.child<QSlider>("speechRateSlider")->value(), 0);

    // Trailing zeros are dropped, so 1.0 reads "1×" while 1.25 keeps both decimals.
    const struct {
        double rate;
        QString text;
    } texts[] = { { 1.0, "1×" }, { 0.75, "0.75×" }, { 1.25, "1.25×" }, { 1.75, "1.75×" }, { 2.0, "2×" } };
    for (const auto& t : texts)
        EXPECT_EQ(ReadSettingsView::speedText(t.rate), t.text);
}

TEST(ReadSettingsView, RefusedLoginItemShowsTheRealStateAndAnError)
{
    for (PlimLanguage language : { PlimLanguage::en, PlimLanguage::tr }) {
        SettingsFixture f(language);
        f.session.fakes().loginItem->refuse = true;
        auto* box = f.child<QCheckBox>("launchAtLoginToggle");
        // The click has to be an attempt to switch on; from a checked box the checks below would
        // prove nothing about a refusal.
        ASSERT_FALSE(box->isChecked());
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
        // A click toggles a QCheckBox by itself, so an unchecked box here means the view put it
        // back to the real state after the refusal.
        EXPECT_FALSE(box->isChecked());
        EXPECT_FALSE(f.vm().launchAtLogin());
        EXPECT_TRUE(f.vm().toastIsError());
        EXPECT_EQ(f.vm().toastMessageText(),
                  f.vm().t("Could not update Login Item registration.", "Oturum açılışında başlatma güncellenemedi."));
    }
}

TEST(ReadSettingsView, LanguageChangeRelabelsEverythingAtOnce)
{
    SettingsFixture f(PlimLanguage::en);
    EXPECT_EQ(f.child<QLabel>("settingsTitle")->text(), "Tavrel Settings");
    EXPECT_EQ(f.child<QAbstractButton>("tabChip_generalFeeds")->text(), "General & Feeds");
    EXPECT_EQ(f.child<QComboBox>("refreshIntervalPicker")->itemText(0), "Manual Only");

    // Through the sheet's own picker, as the user would.
    auto* picker = f.child<PlimLanguagePicker>("languagePicker");
    picker->choose(PlimLanguageSelection::explicitLanguage(PlimLanguage::tr));
    // Once the view model reports Turkish, the labels are checked without further waiting. Widgets
    // are looked up again by name, so no pointer from before the change is relied on.
    ASSERT_TRUE(waitFor([&] { return f.vm().language() == PlimLanguage::tr; }));
    EXPECT_EQ(f.child<QLabel>("settingsTitle")->text(), "Tavrel Ayarları");
    EXPECT_EQ(f.child<QAbstractButton>("tabChip_aiAndAudio")->text(), "AI & Ses");
    EXPECT_EQ(f.child<QAbstractButton>("tabChip_versionLogs")->text(), "Sürüm & Loglar");
    EXPECT_EQ(f.child<QComboBox>("refreshIntervalPicker")->itemText(4), "Her 60 dk");
    EXPECT_EQ(f.child<QCheckBox>("launchAtLoginToggle")->text(), "Oturum Açılışında Tavrel'i Başlat");
    EXPECT_EQ(f.child<QAbstractButton>("exportOPMLButton")->text(), "OPML 2.0 Dışa Aktar…");
    // The picker's own language is waited for separately from the view model's.
    ASSERT_TRUE(waitFor([&] { return f.child<PlimLanguagePicker>("languagePicker")->language() == PlimLanguage::tr; }));
}

TEST(ReadSettingsView, TabsHostTheirViewsAndEscapeClosesFromEach)
{
    SettingsFixture f(PlimLanguage::en);
    QWidget* general = f.child<QWidget>("generalFeedsPage");
    QWidget* aiAndAudio = f.child<QWidget>("aiAndAudioPage");
    QWidget* versionLogs = f.child<QWidget>("versionLogsPage");
    QWidget* slot = f.child<QWidget>("aiSettingsCardSlot");
    // Fatal, because the lambda below dereferences these pointers.
    ASSERT_TRUE(general && aiAndAudio && versionLogs && slot);
    EXPECT_EQ(slot, f.view->aiSettingsCardSlot());
    EXPECT_TRUE(aiAndAudio->isAncestorOf(slot));
    // Exactly the chosen tab's page is on screen, with the views it hosts; its chip is the
    // checked one.
    const auto shows = [&](ReadSettingsView::Tab tab, const char* chip) {
        EXPECT_EQ(f.view->activeTab(), tab);
        EXPECT_EQ(general->isVisible(), tab == ReadSettingsView::Tab::generalFeeds) << chip;
        EXPECT_EQ(aiAndAudio->isVisible(), tab == ReadSettingsView::Tab::aiAndAudio) << chip;
        EXPECT_EQ(slot->isVisible(), tab == ReadSettingsView::Tab::aiAndAudio) << chip;
        EXPECT_EQ(versionLogs->isVisible(), tab == ReadSettingsView::Tab::versionLogs) << chip;
        for (const char* name : { "tabChip_generalFeeds", "tabChip_aiAndAudio", "tabChip_versionLogs" })
            EXPECT_EQ(f.child<QAbstractButton>(name)->isChecked(), qstrcmp(name, chip) == 0) << name;
    };
    // No tab has been chosen yet, so this pins the starting tab.
    shows(ReadSettingsView::Tab::generalFeeds, "tabChip_generalFeeds");
    QTest::mouseClick(f.child<QAbstractButton>("tabChip_aiAndAudio"), Qt::LeftButton);
    shows(ReadSettingsView::Tab::aiAndAudio, "tabChip_aiAndAudio");
    EXPECT_TRUE(f.child<QComboBox>("voicePicker")->isVisible());
    QTest::mouseClick(f.child<QAbstractButton>("tabChip_versionLogs"), Qt::LeftButton);
    shows(ReadSettingsView::Tab::versionLogs, "tabChip_versionLogs");
    auto* versions = f.child<PlimVersionAndLogsView>("versionAndLogsView");
    ASSERT_NE(versions, nullptr);
    EXPECT_FALSE(versions->hasHeader());
    EXPECT_TRUE(versions->isVisible());
    QTest::mouseClick(f.child<QAbstractButton>("tabChip_generalFeeds"), Qt::LeftButton);
    shows(ReadSettingsView::Tab::generalFeeds, "tabChip_generalFeeds");
    EXPECT_FALSE(versions->isVisible());

    for (auto tab : { ReadSettingsView::Tab::generalFeeds, ReadSettingsView::Tab::aiAndAudio,
                      ReadSettingsView::Tab::versionLogs }) {
        // Escape lowers the flag, so it is raised again for each tab; otherwise the later rounds
        // would pass without a key press.
        f.vm().setShowSettingsSheet(true);
        f.view->setActiveTab(tab);
        f.view->activateWindow();
        // The key goes to the focused widget when it is inside the sheet, as real typing would,
        // and to the sheet itself when nothing there has focus.
        QWidget* target = QApplication::focusWidget() && f.view->isAncestorOf(QApplication::focusWidget())
            ? QApplication::focusWidget()
            : f.view.get();
        QTest::keyClick(target, Qt::Key_Escape);
        EXPECT_FALSE(f.vm().showSettingsSheet()) << int(tab);
    }
    // Raised once more so that the close button, not the last Escape, is what clears it.
    f.vm().setShowSettingsSheet(true);
    QTest::mouseClick(f.child<QAbstractButton>("closeSettingsButton"), Qt::LeftButton);
    EXPECT_FALSE(f.vm().showSettingsSheet());
}

TEST(ReadSettingsView, FileButtonsRunTheirPanels)
{
    SettingsFixture f(PlimLanguage::en);
    auto& dialogs = *f.session.fakes().dialogs;
    QTest::mouseClick(f.child<QAbstractButton>("exportOPMLButton"), Qt::LeftButton);
    // Fatal, because last() on an empty list is invalid.
    ASSERT_EQ(dialogs.saveRequests.size(), 1);
    EXPECT_EQ(dialogs.saveRequests.last().defaultFileName, "tavrel-subscriptions.opml");
    QTest::mouseClick(f.child<QAbstractButton>("exportHighlightsButton"), Qt::LeftButton);
    ASSERT_EQ(dialogs.saveRequests.size(), 2);
    EXPECT_EQ(dialogs.saveRequests.last().defaultFileName, "tavrel-highlights-notebook.md");
    // Import with a cancelled panel: nothing happens, nothing is asked twice.
    QTest::mouseClick(f.child<QAbstractButton>("importOPMLButton"), Qt::LeftButton);
    EXPECT_EQ(f.vm().feeds().size(), 3);
}
