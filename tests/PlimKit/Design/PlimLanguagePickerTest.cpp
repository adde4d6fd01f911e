/*
 * Drives the language picker and the language menu button against a pinned system language, and
 * checks the helpers that give a widget a language's direction and locale. A choice goes through
 * choose() into the stored preference, the picker's state, one notification and the owner's
 * callback. The preference is static state shared through PlimLanguage, so the fixture resets it
 * before each case.
 */
#include "PlimLanguagePicker.h"
#include "PlimLocalNotificationCenter.h"

#include <QComboBox>
#include <QLabel>
#include <QMenu>

#include <gtest/gtest.h>

namespace {

class PickerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Turkish is pinned so that expected texts such as "Dil" do not depend on the machine.
        // Following the system afterwards replaces an explicit language stored by an earlier case,
        // since TearDown lifts only the override.
        PlimLanguage::overrideSystemPreferredLanguages(QStringList{QStringLiteral("tr-TR")});
        PlimLanguage::setFollowSystem();
    }
    void TearDown() override { PlimLanguage::overrideSystemPreferredLanguages(std::nullopt); }
};

} // namespace

TEST_F(PickerTest, SystemEntryAndExplicitChoice)
{
    QList<PlimLanguage> chosen;
    PlimLanguagePicker picker(PlimLanguage::tr, true, [&](PlimLanguage l) { chosen << l; });
    picker.show();
    EXPECT_EQ(picker.titleLabel()->text(), QStringLiteral("Dil"));
    EXPECT_TRUE(picker.selection().isSystem());
    EXPECT_EQ(picker.comboBox()->currentText(), QStringLiteral("Sistem Dili (Türkçe)"));
    EXPECT_EQ(picker.comboBox()->count(), 1 + 1 + 37);

    int notices = 0;
    QObject context;
    // Observed only once the picker is built and shown, so the count of 1 below belongs to
    // choose() alone.
    PlimLocalNotificationCenter::instance().observe(QString::fromLatin1(plimLanguageDidChange), &context,
                                                    [&](const QString&) { ++notices; });
    picker.choose(PlimLanguageSelection::explicitLanguage(PlimLanguage::de));
    EXPECT_EQ(PlimLanguage::storedPreferenceCode(), QStringLiteral("de"));
    EXPECT_FALSE(picker.state()->isFollowingSystem());
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(chosen, QList<PlimLanguage>{PlimLanguage::de});
    EXPECT_EQ(picker.comboBox()->currentText(), QStringLiteral("Deutsch (German)"));
}

TEST_F(PickerTest, SystemChoiceSurvivesAnOwnerThatStoresTheLanguage)
{
    PlimLanguage::setCurrent(PlimLanguage::fr);
    // This owner stores an explicit language from inside the callback. Choosing the system entry
    // also runs that callback, so following the system has to hold after it returns.
    PlimLanguagePicker picker(PlimLanguage::fr, false, [](PlimLanguage l) { PlimLanguage::setCurrent(l); });
    picker.choose(PlimLanguageSelection::system());
    EXPECT_TRUE(PlimLanguage::isFollowingSystem());
    EXPECT_TRUE(picker.selection().isSystem());

    // No supported system language: English.
    PlimLanguage::overrideSystemPreferredLanguages(QStringList{QStringLiteral("xx-YY")});
    QList<PlimLanguage> chosen;
    PlimLanguagePicker english(PlimLanguage::en, true, [&](PlimLanguage l) { chosen << l; });
    EXPECT_EQ(english.comboBox()->itemText(0), QStringLiteral("System Language (English)"));
    // The system is already followed at this point, yet the callback is still expected once, with
    // the resolved language (English) as its value.
    english.choose(PlimLanguageSelection::system());
    EXPECT_EQ(chosen, QList<PlimLanguage>{PlimLanguage::en});
}

TEST_F(PickerTest, ShownAgainFollowsAPreferenceChangedElsewhere)
{
    PlimLanguage::setCurrent(PlimLanguage::de);
    PlimLanguagePicker picker(PlimLanguage::de, false, [](PlimLanguage) {});
    picker.show();
    EXPECT_FALSE(picker.selection().isSystem());
    picker.hide();
    // Changed while the picker is hidden; only the second show() stands between this and the
    // checks.
    PlimLanguage::setFollowSystem();
    picker.show();
    EXPECT_TRUE(picker.selection().isSystem());
    EXPECT_EQ(picker.comboBox()->currentIndex(), 0);
    // Untitled: no label, 190..260 wide.
    EXPECT_FALSE(picker.titleLabel()->isVisible());
    EXPECT_EQ(picker.comboBox()->minimumWidth(), 190);
    EXPECT_EQ(picker.comboBox()->maximumWidth(), 260);
    EXPECT_EQ(PlimLanguage(PlimLanguage::en).displayName(), QStringLiteral("English"));
}

TEST_F(PickerTest, MenuButtonShowsShortCodesAndMarksTheChoice)
{
    // The short code drops region and script: ptBR gives PT, zhHans gives ZH.
    PlimLanguageMenuButton br(PlimLanguage::ptBR, [](PlimLanguage) {});
    EXPECT_EQ(br.text(), QStringLiteral("PT"));
    PlimLanguageMenuButton zh(PlimLanguage::zhHans, [](PlimLanguage) {});
    EXPECT_EQ(zh.text(), QStringLiteral("ZH"));
    PlimLanguageMenuButton tr(PlimLanguage::tr, [](PlimLanguage) {});
    EXPECT_EQ(tr.toolTip().contains(QStringLiteral("Dil")), true);
    tr.rebuildMenu();
    const QList<QAction*> items = tr.menu()->actions();
    ASSERT_EQ(items.size(), 39);
    EXPECT_FALSE(items[0]->icon().isNull()); // following the system: the system entry is marked
    for (int i = 2; i < items.size(); ++i) {
        EXPECT_TRUE(items[i]->icon().isNull());
    }
    PlimLanguage::setCurrent(PlimLanguage::tr);
    // The preference changed outside the button, so its state is synced first and the menu rebuilt
    // from it. The actions are then fetched again, because `items` dates from before the rebuild.
    tr.state()->syncFromDefaults();
    tr.rebuildMenu();
    int marked = 0;
    for (QAction* action : tr.menu()->actions()) {
        marked += !action->icon().isNull();
    }
    EXPECT_EQ(marked, 1);
}

TEST_F(PickerTest, LayoutDirectionAndLocale)
{
    QWidget tree;
    plimContentLayoutDirection(&tree, PlimLanguage::he);
    EXPECT_EQ(tree.layoutDirection(), Qt::RightToLeft);
    // The same widget turns back, so a left-to-right language must overwrite an earlier
    // right-to-left one.
    plimContentLayoutDirection(&tree, PlimLanguage::tr);
    EXPECT_EQ(tree.layoutDirection(), Qt::LeftToRight);
    for (PlimLanguage language : {PlimLanguage::ar, PlimLanguage::fa, PlimLanguage::he}) {
        EXPECT_EQ(plimLayoutDirection(language), Qt::RightToLeft);
    }
    plimLocaleEnvironment(&tree, PlimLanguage::ptBR);
    EXPECT_EQ(tree.locale().language(), QLocale::Portuguese);
    EXPECT_EQ(tree.locale().territory(), QLocale::Brazil);
}
