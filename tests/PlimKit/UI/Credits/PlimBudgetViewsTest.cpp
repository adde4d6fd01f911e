/*
 * Exercises the app budget widgets and a language-aware UI state through their public surface:
 * values go in, and labels, tints, visibility and recorded requests come out. Child widgets are
 * looked up by object name, so those names are part of what the tests pin down. The caps editor
 * runs against a fake account that records saves and deletes and finishes them only when told,
 * which lets a test look at the state while a request is still running. Texts are checked in
 * English and Turkish, and both the account and the editor stay within one test.
 */
#include "FakeCreditsAccount.h"
#include "LumiformTheme.h"
#include "PlimBudgetViews.h"
#include "PlimGlassComponents.h"
#include "PlimLanguageAwareUIState.h"
#include "PlimLocalNotificationCenter.h"
#include "UITestHelpers.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

using FakeAccount = FakeCreditsAccount;

// An absent limit means no cap for that period. The exceeded flag is not set here, so a test that
// needs it sets it on the returned value.
PlimAppBudgetStatus budgetWith(std::optional<double> daily, std::optional<double> monthly, double spentToday = 0,
                               double spentMonth = 0)
{
    PlimAppBudgetStatus budget;
    budget.dailyLimitCredits = daily;
    budget.monthlyLimitCredits = monthly;
    budget.spentTodayCredits = spentToday;
    budget.spentMonthCredits = spentMonth;
    return budget;
}

} // namespace

TEST(PlimBudgetViewsTest, SpendRowsShowAmountPercentAndTint)
{
    // An absent ratio is worked out from spent and limit, while a supplied one wins: 5 of 10 with
    // ratio 25 would be 2500% and is shown as 999%, the ceiling. A NaN ratio reads as 0% instead
    // of falling back to 1 / 10. The tint follows the unrounded ratio, so 79.9 of 100 prints 80%
    // yet stays in the success colour, whereas exactly 80 turns to warning.
    const struct {
        double spent;
        std::optional<double> limit;
        std::optional<double> ratio;
        // Forces the danger tint whatever the ratio says, as in the row that shows only 50%.
        bool exceeded;
        const char* en;
        const char* tr;
        // False for a missing limit and also for a limit of 0, even when a ratio such as 0.7 is
        // supplied.
        bool hasCap;
        QColor tint;
    } cases[] = {
        {12.5, 100, std::nullopt, false, "12.5 / 100 cr (13%)", "12,5 / 100 kr (13%)", true, PlimGlassTokens::success()},
        {80, 100, std::nullopt, false, "80 / 100 cr (80%)", "80 / 100 kr (80%)", true, PlimGlassTokens::warning()},
        {79.9, 100, std::nullopt, false, "79.9 / 100 cr (80%)", "79,9 / 100 kr (80%)", true, PlimGlassTokens::success()},
        {5, 10, 25, false, "5 / 10 cr (999%)", "5 / 10 kr (999%)", true, PlimGlassTokens::danger()},
        {5, 10, 0.5, true, "5 / 10 cr (50%)", "5 / 10 kr (50%)", true, PlimGlassTokens::danger()},
        {3, std::nullopt, std::nullopt, false, "3 cr · No cap", "3 kr · Limitsiz", false, QColor()},
        {3, 0, 0.7, false, "3 cr · No cap", "3 kr · Limitsiz", false, QColor()},
        {1, 10, std::numeric_limits<double>::quiet_NaN(), false, "1 / 10 cr (0%)", "1 / 10 kr (0%)", true,
         PlimGlassTokens::success()},
    };
    for (const auto& c : cases) {
        const auto en = PlimBudgetSpendRow::make(c.spent, c.limit, c.ratio, c.exceeded, PlimLanguage::en);
        const auto tr = PlimBudgetSpendRow::make(c.spent, c.limit, c.ratio, c.exceeded, PlimLanguage::tr);
        EXPECT_EQ(en.amountText, QString::fromUtf8(c.en));
        EXPECT_EQ(tr.amountText, QString::fromUtf8(c.tr));
        EXPECT_EQ(en.hasCap, c.hasCap) << c.en;
        // Rows without a cap carry an empty QColor as filler in the table, so their tint is not
        // compared.
        if (c.hasCap) {
            EXPECT_EQ(en.tint, c.tint) << c.en;
        }
    }
    // A tiny positive share would be 0.2 px of 200, so it is widened to 4 px to stay visible. Zero
    // and negative ratios draw nothing, and 3.5 is clamped to the full width.
    EXPECT_EQ(PlimCompactProgressBar::fillWidth(0.001, 200), 4);
    EXPECT_EQ(PlimCompactProgressBar::fillWidth(0, 200), 0);
    EXPECT_EQ(PlimCompactProgressBar::fillWidth(-1, 200), 0);
    EXPECT_EQ(PlimCompactProgressBar::fillWidth(3.5, 200), 200);
    // Infinity counts as an unusable ratio and gives an empty bar, not a full one.
    EXPECT_EQ(PlimCompactProgressBar::fillWidth(std::numeric_limits<double>::infinity(), 200), 0);
}

TEST(PlimBudgetViewsTest, SummaryShowsBadgeRowsAndWarnings)
{
    PlimAppBudgetSummaryBlock block;
    // With no budget at all the block still shows its title and a no-cap line, but creates no
    // badge and no warnings container.
    block.setContent(QStringLiteral("Tavrel"), std::nullopt, {}, PlimLanguage::tr);
    EXPECT_EQ(block.findChild<QLabel*>(QStringLiteral("summaryTitle"))->text(), QStringLiteral("Tavrel Harcaması"));
    EXPECT_EQ(block.findChild<QLabel*>(QStringLiteral("noCap"))->text(),
              QStringLiteral("Tavrel için henüz harcama limiti tanımlanmadı."));
    EXPECT_EQ(block.findChild<QLabel*>(QStringLiteral("summaryBadge")), nullptr);
    EXPECT_EQ(block.findChild<QWidget*>(QStringLiteral("warnings")), nullptr);

    // Today is at 5 of 10 and the month at 120 of 100, so the two rows must come out in different
    // tints even though the budget as a whole is flagged as exceeded.
    PlimAppBudgetStatus budget = budgetWith(10, 100, 5, 120);
    budget.exceeded = true;
    PlimBudgetWarning critical;
    // The odd casing checks that severity is matched without regard to case. The second warning
    // leaves its severity unset, so the two must end up with different symbols.
    critical.severity = QStringLiteral("CriTical");
    critical.message = QStringLiteral("Monthly cap reached");
    PlimBudgetWarning soft;
    soft.message = QStringLiteral("Low balance");
    block.setContent(QStringLiteral("Tavrel"), budget, {critical, soft}, PlimLanguage::en);
    EXPECT_EQ(block.findChild<QLabel*>(QStringLiteral("summaryBadge"))->text(), QStringLiteral("Cap Reached"));
    // The second setContent must take the old label out of the tree at once. No event loop runs
    // between the calls, so a label merely queued for deletion would still be found here.
    EXPECT_EQ(block.findChild<QLabel*>(QStringLiteral("noCap")), nullptr);
    auto* month = block.findChild<QWidget*>(QStringLiteral("monthRow"));
    EXPECT_EQ(month->findChild<QLabel*>(QStringLiteral("amount"))->text(), QStringLiteral("120 / 100 cr (120%)"));
    EXPECT_EQ(month->findChild<PlimCompactProgressBar*>()->tint(), PlimGlassTokens::danger());
    auto* today = block.findChild<QWidget*>(QStringLiteral("todayRow"));
    EXPECT_EQ(today->findChild<PlimCompactProgressBar*>()->tint(), PlimGlassTokens::success());
    const auto messages = block.findChildren<QLabel*>(QStringLiteral("warningMessage"));
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0]->text(), QStringLiteral("Monthly cap reached"));
    EXPECT_EQ(block.findChildren<QWidget*>(QStringLiteral("exclamationmark.octagon.fill")).size(), 1);
    EXPECT_EQ(block.findChildren<QWidget*>(QStringLiteral("exclamationmark.triangle.fill")).size(), 1);
}

// One editor and one account go through the whole sequence, so each step starts from the text,
// notice and request count left by the step before it.
TEST(PlimBudgetViewsTest, CapsEditorValidatesSavesAndClears)
{
    // Declared before the editor, which is given its address, so that it is destroyed after the
    // editor.
    FakeAccount account;
    account.budget = budgetWith(12.5, 250);
    PlimAppBudgetEditorBlock editor(&account, PlimLanguage::en);
    editor.resize(420, 200);
    // isVisible() is true only when the ancestors are shown too, so the visibility checks below
    // depend on this call.
    editor.show();
    auto* panel = editor.findChild<QWidget*>(QStringLiteral("capsPanel"));
    auto* header = editor.findChild<QAbstractButton*>(QStringLiteral("capsHeader"));
    auto* daily = editor.findChild<QLineEdit*>(QStringLiteral("dailyCap"));
    auto* monthly = editor.findChild<QLineEdit*>(QStringLiteral("monthlyCap"));
    auto* save = editor.findChild<QAbstractButton*>(QStringLiteral("saveCaps"));
    auto* clear = editor.findChild<QAbstractButton*>(QStringLiteral("clearCaps"));
    auto* message = editor.findChild<QLabel*>(QStringLiteral("capsMessage"));
    EXPECT_FALSE(panel->isVisible());

    QTest::mouseClick(header, Qt::LeftButton);
    ASSERT_TRUE(panel->isVisible());
    // Stored caps are loaded when the panel opens. A fractional value gets two decimals, 12.5
    // becoming 12.50, while a whole one gets none.
    EXPECT_EQ(daily->text(), QStringLiteral("12.50"));
    EXPECT_EQ(monthly->text(), QStringLiteral("250"));
    EXPECT_EQ(editor.findChild<QLabel*>(QStringLiteral("capsHeaderAction"))->text(), QStringLiteral("Hide"));
    EXPECT_TRUE(clear->isVisible());

    // An invalid field sends nothing, even when the other one is valid.
    daily->setFocus();
    // Selecting everything first makes the typed keys replace the loaded value instead of adding
    // to it.
    daily->selectAll();
    QTest::keyClicks(daily, QStringLiteral("-1"));
    QTest::mouseClick(save, Qt::LeftButton);
    EXPECT_TRUE(account.saves.isEmpty());
    EXPECT_EQ(message->text(), QStringLiteral("Enter valid non-negative numbers (or leave blank for unlimited)."));
    EXPECT_EQ(daily->text(), QStringLiteral("-1"));

    daily->selectAll();
    // A comma is accepted as the decimal separator and a space as digit grouping, so these fields
    // are sent as 1.5 and 1000.
    QTest::keyClicks(daily, QStringLiteral("1,5"));
    monthly->selectAll();
    QTest::keyClicks(monthly, QStringLiteral("1 000"));
    QTest::mouseClick(save, Qt::LeftButton);
    ASSERT_EQ(account.saves.size(), 1);
    EXPECT_EQ(account.saves[0].daily, 1.5);
    EXPECT_EQ(account.saves[0].monthly, 1000);
    // Starting a valid save takes down the earlier validation error. Both buttons then stay
    // disabled until the account reports the result.
    EXPECT_FALSE(message->isVisible());
    EXPECT_FALSE(save->isEnabled());
    EXPECT_FALSE(clear->isEnabled());
    account.finishBudget(true);
    EXPECT_TRUE(save->isEnabled());
    EXPECT_EQ(message->text(), QStringLiteral("App limits updated."));

    // A failed save shows nothing of its own and keeps the typed text.
    QTest::mouseClick(save, Qt::LeftButton);
    // The success notice from the previous save must be gone as well, since it would be misleading
    // after a failure.
    account.finishBudget(false);
    EXPECT_FALSE(message->isVisible());
    EXPECT_EQ(monthly->text(), QStringLiteral("1 000"));

    // Blank fields are a valid save of two absent caps, not a delete.
    daily->clear();
    monthly->clear();
    // Typing and deleting a digit leaves this field empty through real key events, while the
    // single space in the daily field shows that whitespace alone counts as blank.
    QTest::keyClick(monthly, Qt::Key_0);
    QTest::keyClick(monthly, Qt::Key_Backspace);
    QTest::keyClick(daily, Qt::Key_Space);
    QTest::mouseClick(save, Qt::LeftButton);
    // The failed attempt was recorded too, so the blank save is the third entry, at index 2.
    ASSERT_EQ(account.saves.size(), 3);
    EXPECT_FALSE(account.saves[2].daily.has_value());
    EXPECT_FALSE(account.saves[2].monthly.has_value());
    EXPECT_EQ(account.deletes, 0);
    // The request has to finish before the next click, because the clear button is disabled while
    // one is running.
    account.finishBudget(true);

    QTest::mouseClick(clear, Qt::LeftButton);
    EXPECT_EQ(account.deletes, 1);
    // Set before the request finishes, so the editor sees the new caps on completion. The monthly
    // limit of 0 counts as no cap, which is why the clear button disappears.
    account.budget = budgetWith(std::nullopt, 0);
    account.finishBudget(true);
    EXPECT_EQ(message->text(), QStringLiteral("Caps removed."));
    EXPECT_TRUE(daily->text().isEmpty());
    EXPECT_FALSE(clear->isVisible());

    // Hide then Edit reloads from the store and drops the notice.
    daily->setText(QStringLiteral("77"));
    QTest::mouseClick(header, Qt::LeftButton);
    EXPECT_FALSE(panel->isVisible());
    // The typed 77 was never saved, and the account holds no daily cap, so reopening brings back
    // an empty field.
    QTest::mouseClick(header, Qt::LeftButton);
    EXPECT_TRUE(daily->text().isEmpty());
    EXPECT_FALSE(message->isVisible());
}

TEST(PlimBudgetViewsTest, CapsEditorSpeaksTurkish)
{
    FakeAccount account;
    PlimAppBudgetEditorBlock editor(&account, PlimLanguage::tr);
    editor.show();
    QTest::mouseClick(editor.findChild<QAbstractButton*>(QStringLiteral("capsHeader")), Qt::LeftButton);
    auto* daily = editor.findChild<QLineEdit*>(QStringLiteral("dailyCap"));
    EXPECT_EQ(daily->placeholderText(), QStringLiteral("Limitsiz"));
    EXPECT_EQ(editor.findChild<PlimPrimaryButton*>(QStringLiteral("saveCaps"))->text(), QStringLiteral("Limitleri Kaydet"));
    EXPECT_FALSE(editor.findChild<QAbstractButton*>(QStringLiteral("clearCaps"))->isVisible());
    // Text that is not a number is rejected with the same kind of message as a negative one.
    QTest::keyClicks(daily, QStringLiteral("abc"));
    QTest::mouseClick(editor.findChild<QAbstractButton*>(QStringLiteral("saveCaps")), Qt::LeftButton);
    EXPECT_EQ(editor.findChild<QLabel*>(QStringLiteral("capsMessage"))->text(),
              QStringLiteral("Geçerli, negatif olmayan sayılar girin (limitsiz için boş bırakın)."));
}

TEST(PlimBudgetViewsTest, LanguageChangesRaiseTheRevisionOfLiveStates)
{
    PlimLanguageAwareUIState first;
    auto second = std::make_unique<PlimLanguageAwareUIState>();
    // Both states are alive at this point, so the deferred raise is already pending when one of
    // them is destroyed. The survivor must still go up by exactly one per change.
    PlimLocalNotificationCenter::instance().post(QString::fromLatin1(plimLanguageDidChange), QStringLiteral("tr"));
    second.reset(); // released before the deferred raise runs
    EXPECT_EQ(first.languageRevision(), 0); // published after the handler returns
    ASSERT_TRUE(UITestHelpers::waitFor([&] { return first.languageRevision() == 1; }));
    PlimLocalNotificationCenter::instance().post(QString::fromLatin1(plimLanguageDidChange), QStringLiteral("en"));
    ASSERT_TRUE(UITestHelpers::waitFor([&] { return first.languageRevision() == 2; }));
}

TEST(PlimBudgetViewsTest, TitleGaugeDrawsAndSavingShowsASpinner)
{
    PlimAppBudgetSummaryBlock block;
    block.setContent(QStringLiteral("Tavrel"), std::nullopt, {}, PlimLanguage::en);
    block.resize(300, 60);
    block.show();
    auto* gauge = block.findChild<QWidget*>(QStringLiteral("gauge.with.dots.needle.33percent"));
    ASSERT_NE(gauge, nullptr);
    // Only what the symbol paints (grab() would add the window background).
    QImage image(gauge->size(), QImage::Format_ARGB32_Premultiplied);
    // A QImage starts with uninitialised pixels, so without this the count below could include
    // garbage.
    image.fill(Qt::transparent);
    gauge->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    int painted = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // Alpha runs from 0 to 255, and the threshold of 100 leaves out faint antialiased
            // edges.
            painted += qAlpha(image.pixel(x, y)) > 100 ? 1 : 0;
        }
    }
    EXPECT_GT(painted, 10) << "the title's gauge symbol is drawn";

    FakeAccount account;
    PlimAppBudgetEditorBlock editor(&account, PlimLanguage::tr);
    editor.show();
    QTest::mouseClick(editor.findChild<QAbstractButton*>(QStringLiteral("capsHeader")), Qt::LeftButton);
    auto* save = editor.findChild<PlimPrimaryButton*>(QStringLiteral("saveCaps"));
    EXPECT_FALSE(save->isBusy());
    // No click starts this save: the button has to follow the account's saving state, turning busy
    // and disabled while keeping its label.
    account.setSaving(true);
    EXPECT_TRUE(save->isBusy());
    EXPECT_FALSE(save->isEnabled());
    EXPECT_EQ(save->text(), QStringLiteral("Limitleri Kaydet"));
    account.setSaving(false);
    EXPECT_FALSE(save->isBusy());
}
