/*
 * Checks how an offload progress record becomes what the reader sees. The first two tests call the
 * banner's static functions on bare records, so percentage, accent, badge and step pills are
 * judged without a widget. The last builds one banner and feeds it three records in turn, finding
 * its labels and buttons by object name and clicking them. Each record starts from the same
 * running one, and a test changes just the fields it is about.
 */
#include "LumiformTheme.h"
#include "PlimOffloadProgressBanner.h"

#include <QAbstractButton>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <limits>

namespace {

// The Turkish detail is left unset on purpose: the banner test relies on it to see the English
// detail used instead.
VanticOffloadLiveProgress running(qint64 step, double fraction)
{
    VanticOffloadLiveProgress progress;
    progress.isRunning = true;
    progress.stepIndex = step;
    progress.totalSteps = 4;
    progress.fractionCompleted = fraction; // set directly, as a peer's record may hold anything
    progress.phaseTitleEN = QStringLiteral("Freezing idle apps");
    progress.phaseTitleTR = QStringLiteral("Pasif uygulamalar donduruluyor");
    progress.detailEN = QStringLiteral("Safari, Mail");
    // 512 MiB is 536,870,912 bytes and 2 GiB is 2,147,483,648, which the banner shows in decimal
    // units as 536,9 MB and 2,15 GB.
    progress.allocatedBytes = 512LL << 20;
    progress.targetBytes = 2LL << 30;
    return progress;
}

QString text(const QWidget& root, const char* name)
{
    const auto* label = root.findChild<QLabel*>(QString::fromLatin1(name));
    return label ? label->text() : QStringLiteral("<none>");
}

} // namespace

TEST(PlimOffloadProgressBannerTest, PercentAndAccentFollowTheRecordWithinBounds)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The percentage is rounded, then kept within 0 to 100: 0.995 is 99.5 and gives 100, while
    // 0.004 gives 0. Infinity counts as no progress, unlike 1.7, which is held at 100.
    const struct {
        double fraction;
        int percent;
    } cases[] = {{0, 0}, {0.004, 0}, {0.42, 42}, {0.995, 100}, {1.7, 100}, {-0.3, 0}, {nan, 0}, {inf, 0}, {-inf, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(PlimOffloadProgressBanner::percent(running(2, c.fraction)), c.percent) << c.fraction;
    }
    VanticOffloadLiveProgress progress = running(2, 0.5);
    progress.livePressure = QStringLiteral("critical");
    EXPECT_EQ(PlimOffloadProgressBanner::accentColor(progress), PlimGlassTokens::danger());
    // The pressure word is matched by exact case, so "Critical" gets the default violet.
    progress.livePressure = QStringLiteral("Critical");
    EXPECT_EQ(PlimOffloadProgressBanner::accentColor(progress), PlimGlassTokens::accentViolet());
    progress.livePressure = QStringLiteral("warning");
    EXPECT_EQ(PlimOffloadProgressBanner::accentColor(progress), PlimGlassTokens::warning());
    progress.livePressure = QStringLiteral("critical");
    // Completion wins over pressure: the record still says "critical".
    progress.isCompletedSummary = true;
    EXPECT_EQ(PlimOffloadProgressBanner::accentColor(progress), PlimGlassTokens::success());
}

TEST(PlimOffloadProgressBannerTest, StepPillsAndBadge)
{
    const VanticOffloadLiveProgress second = running(2, 0.3);
    EXPECT_EQ(PlimOffloadProgressBanner::badgeText(second, PlimLanguage::en), QStringLiteral("STEP 2/4"));
    EXPECT_EQ(PlimOffloadProgressBanner::badgeText(second, PlimLanguage::tr), QStringLiteral("ADIM 2/4"));
    // Pills count from 1, like the step index: below it is done, at it active, above it muted.
    const auto one = PlimOffloadProgressBanner::stepPill(second, 1);
    const auto two = PlimOffloadProgressBanner::stepPill(second, 2);
    const auto three = PlimOffloadProgressBanner::stepPill(second, 3);
    EXPECT_TRUE(one.done);
    EXPECT_EQ(one.symbol, QStringLiteral("checkmark.circle.fill"));
    EXPECT_TRUE(two.active);
    EXPECT_EQ(two.fillOpacity, 0.22);
    EXPECT_EQ(two.symbol, QStringLiteral("bolt.circle.fill"));
    EXPECT_FALSE(three.done || three.active);
    EXPECT_EQ(three.color, PlimGlassTokens::textMuted());

    // At step 0 no step has begun, so pill 1 must not light up either.
    for (int index = 1; index <= 4; ++index) {
        const auto pill = PlimOffloadProgressBanner::stepPill(running(0, 0), index);
        EXPECT_FALSE(pill.done || pill.active) << index;
    }
    VanticOffloadLiveProgress finishing = running(4, 1);
    finishing.isCompletedSummary = true;
    EXPECT_EQ(PlimOffloadProgressBanner::badgeText(finishing, PlimLanguage::tr), QStringLiteral("TAMAMLANDI"));
    const auto last = PlimOffloadProgressBanner::stepPill(finishing, 4);
    // Step 4 of a completed record is both at once: it takes the colour of success and keeps the
    // active fill of 0.22.
    EXPECT_TRUE(last.done && last.active);
    EXPECT_EQ(last.color, PlimGlassTokens::success());
    EXPECT_EQ(last.fillOpacity, 0.22);
}

TEST(PlimOffloadProgressBannerTest, ButtonsRunTheHostsActions)
{
    PlimOffloadProgressBanner banner;
    int cancels = 0;
    int dismissals = 0;
    banner.setProgress(running(2, 0.42), PlimLanguage::tr, false, [&] { ++cancels; }, [&] { ++dismissals; });
    banner.resize(640, 160);
    banner.show();
    EXPECT_EQ(text(banner, "offloadPercent"), QStringLiteral("42%"));
    EXPECT_EQ(text(banner, "offloadTitle"), QStringLiteral("Pasif uygulamalar donduruluyor"));
    EXPECT_EQ(text(banner, "offloadDetail"), QStringLiteral("Safari, Mail")); // English when Turkish is empty
    // Figures in the interface language's decimal separator, like the texts around them.
    EXPECT_EQ(text(banner, "offloadBytes"), QStringLiteral("536,9 MB / 2,15 GB"));
    EXPECT_EQ(banner.findChild<QWidget*>(QStringLiteral("offloadClose")), nullptr);
    auto* cancel = banner.findChild<QAbstractButton*>(QStringLiteral("offloadCancel"));
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->text(), QStringLiteral("İptal"));
    QTest::mouseClick(cancel, Qt::LeftButton);
    EXPECT_EQ(cancels, 1);
    // One pill per step of the record's four; the anchored pattern keeps out longer names.
    EXPECT_EQ(banner.findChildren<QWidget*>(QRegularExpression(QStringLiteral("^offloadStep\\d$"))).size(), 4);

    VanticOffloadLiveProgress done = running(4, 1);
    done.isRunning = false;
    done.isCompletedSummary = true;
    done.detailEN.clear();
    // The same banner is reused, so widgets of the running record must be gone from its children
    // at once, not merely hidden.
    banner.setProgress(done, PlimLanguage::en, true, [&] { ++cancels; }, [&] { ++dismissals; });
    EXPECT_EQ(banner.findChild<QWidget*>(QStringLiteral("offloadCancel")), nullptr);
    // The byte counts are still in this record, yet the completed summary leaves their line out.
    EXPECT_EQ(text(banner, "offloadBytes"), QStringLiteral("<none>"));
    EXPECT_EQ(text(banner, "offloadDetail"), QStringLiteral("<none>"));
    EXPECT_EQ(banner.findChildren<QWidget*>(QRegularExpression(QStringLiteral("^offloadStep\\d$"))).size(), 0);
    auto* close = banner.findChild<QAbstractButton*>(QStringLiteral("offloadClose"));
    ASSERT_NE(close, nullptr);
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_EQ(dismissals, 1);

    // Running again, but with no cancel action to run, so no button is offered.
    banner.setProgress(running(1, 0.1), PlimLanguage::en, false, {}, {});
    EXPECT_EQ(banner.findChild<QWidget*>(QStringLiteral("offloadCancel")), nullptr);
}
