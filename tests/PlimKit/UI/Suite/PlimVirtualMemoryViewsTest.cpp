// The virtual-memory header pill and gauge card: states drawn from summaries (also hostile
// ones from another process), and the card's actions against a real (private) session bus
// and command folders.
#include "LumiformTheme.h"
#include "PlimSuiteWidgetSupport.h"
#include "PlimVirtualMemoryViews.h"
#include "QtTestPrinters.h"
#include "SuiteWidgetTestBed.h"
#include "UITestHelpers.h"

#include <QAbstractButton>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <limits>

using namespace SuiteWidgetTestBed;
using UITestHelpers::waitFor;

namespace {

// Registration happens while statics are initialised, so the bus environment is set up before the
// first test runs. GoogleTest takes ownership of the pointer and deletes it; the variable exists
// just to make the call run.
[[maybe_unused]] auto* const g_bus = ::testing::AddGlobalTestEnvironment(new PrivateSessionBus);

// Expected both for a pill with neither pressure nor expansion and for a card whose swap is in
// use.
const QColor kCyan(56, 232, 255);
const QColor kTeal(71, 230, 193);

// A half-used 16 GB machine in decimal units, so 8'000'000'000 bytes prints as "8.00 GB". Fields
// left alone keep their defaults, and expectations such as "0 B / 0 B" for swap depend on those
// being zero.
PlimVirtualMemorySummary summary(const QString& pressure = QStringLiteral("normal"))
{
    PlimVirtualMemorySummary s;
    s.pressureLevel = pressure;
    s.physicalTotalBytes = 16'000'000'000;
    s.physicalUsedBytes = 8'000'000'000;
    return s;
}

// The with... helpers take the summary by value and return the changed copy, so calls nest and the
// argument stays untouched. Virtual size is what the pool offers (8 GB), actual size what it
// occupies on disk (1.5 GB); the pool pill shows them as "1.50 GB / 8.00 GB".
PlimVirtualMemorySummary withPool(PlimVirtualMemorySummary s)
{
    s.activeDiskPoolCount = 1;
    s.diskPoolVirtualBytes = 8'000'000'000;
    s.diskPoolActualDiskBytes = 1'500'000'000;
    s.diskPoolNames = {QStringLiteral("PoolA"), QStringLiteral("PoolB")};
    return s;
}

PlimVirtualMemorySummary withRamDisk(PlimVirtualMemorySummary s)
{
    s.mountedRAMDiskCount = 1;
    s.ramDiskTotalBytes = 2'000'000'000;
    s.ramDiskNames = {QStringLiteral("Scratch")};
    return s;
}

// The used figure is not checked against the fixed 4 GB total, so tests can pass negative or huge
// values. 1'000'000'000 gives the 25% expected further down.
PlimVirtualMemorySummary withSwap(PlimVirtualMemorySummary s, qint64 used)
{
    s.swapTotalBytes = 4'000'000'000;
    s.swapUsedBytes = used;
    return s;
}

// A missing cell or child yields a marker text instead of a null dereference, so the failed
// comparison shows which of the two was absent. The path must hold a slash, since the second part
// is read unconditionally.
QString property(QWidget* root, const QString& path)
{
    // "parent/child": the child's text of a named cell.
    const QStringList parts = path.split(QLatin1Char('/'));
    QWidget* cell = root->findChild<QWidget*>(parts.at(0));
    if (!cell) {
        return QStringLiteral("<no %1>").arg(parts.at(0));
    }
    QWidget* child = cell->findChild<QWidget*>(parts.at(1));
    if (!child) {
        return QStringLiteral("<none>");
    }
    if (auto* label = qobject_cast<QLabel*>(child)) {
        return label->text();
    }
    // Other widgets are read through Qt's property system; one without a "text" property gives an
    // empty string.
    return child->property("text").toString();
}

// A card shown on screen with its feedback collected.
struct ShownCard {
    // The callback captures this, so a ShownCard must stay where it was built and not be copied or
    // moved. The bus is passed by address and has to outlive the card, which is why tests declare
    // it first.
    ShownCard(const PlimVirtualMemorySummary& s, PlimSuiteCommandBus& bus, PlimLanguage language = PlimLanguage::en,
              int width = 900)
        : card(s, language, QColor(255, 170, 60), PlimSuiteApp::tavrel,
               [this](const QString& text) { feedback << text; })
    {
        card.setCommandBus(&bus);
        // The width decides the layout under test, so the height is derived from it.
        // heightForWidth returns -1 when a widget has no such relation, and 400 is used then.
        card.resize(width, card.heightForWidth(width) > 0 ? card.heightForWidth(width) : 400);
        card.show();
        // EXPECT rather than ASSERT, because GoogleTest's fatal assertions return from the
        // function and cannot be used in a constructor.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&card));
    }
    // Null when the card has no such button; tests use that to check that an action is not
    // offered.
    QAbstractButton* button(const char* name) { return card.findChild<QAbstractButton*>(QLatin1String(name)); }
    // Members are built in this order, so feedback does not exist yet while the card is being
    // constructed. The callback may append to it only after that.
    PlimVirtualMemoryGaugeCard card;
    QStringList feedback;
};

} // namespace

TEST(PlimVirtualMemoryViewsTest, PillStateFollowsPressureAndTheMemoryToolsOwnExpansion)
{
    const QColor danger = PlimGlassTokens::danger();
    const QColor warning = PlimGlassTokens::warning();
    const QColor violet = PlimGlassTokens::accentViolet();
    // Colour is decided in order: critical, then a pool or RAM disk, then warning, then cyan. The
    // symbol is chosen separately: it changes for a pool or RAM disk but not for swap, so a
    // critical summary with a RAM disk is red yet keeps the drive symbol. Levels match
    // case-sensitively, so "Critical" counts as no pressure. Swap in use shows its used figure
    // alone, while zero or negative use shows "0 B / 4.00 GB".
    const struct {
        const char* name;
        PlimVirtualMemorySummary summary;
        PlimLanguage language;
        QColor color;
        const char* symbol;
        QString title;
    } cases[] = {
        {"idle", summary(), PlimLanguage::en, kCyan, "memorychip", "VM ON"},
        {"idle Turkish", summary(), PlimLanguage::tr, kCyan, "memorychip", "Sanal Bellek ON"},
        {"pool and swap", withSwap(withPool(summary()), 1'200'000'000), PlimLanguage::en, violet,
         "externaldrive.badge.timemachine", "VM: Pool 8.00 GB + Swap 1.20 GB"},
        {"pool and swap Turkish", withSwap(withPool(summary()), 1'200'000'000), PlimLanguage::tr, violet,
         "externaldrive.badge.timemachine", "Sanal Bellek: Pool 8,00 GB + Swap 1,20 GB"},
        {"critical beats expansion", withRamDisk(summary(QStringLiteral("critical"))), PlimLanguage::en, danger,
         "externaldrive.badge.timemachine", "VM: RAMDisk 2.00 GB"},
        {"expansion beats warning", withRamDisk(summary(QStringLiteral("warning"))), PlimLanguage::en, violet,
         "externaldrive.badge.timemachine", "VM: RAMDisk 2.00 GB"},
        {"warning with swap only", withSwap(summary(QStringLiteral("warning")), 1'000), PlimLanguage::en, warning,
         "memorychip", "VM: Swap 1.0 KB"},
        {"Critical is no level", summary(QStringLiteral("Critical")), PlimLanguage::en, kCyan, "memorychip", "VM ON"},
        {"empty swap space", withSwap(summary(), 0), PlimLanguage::en, kCyan, "memorychip", "VM: Swap 0 B / 4.00 GB"},
        {"negative figures", withSwap(summary(), -5), PlimLanguage::en, kCyan, "memorychip", "VM: Swap 0 B / 4.00 GB"},
    };
    // The row name is streamed into each check, since a failure inside the loop would otherwise
    // not tell which case broke.
    for (const auto& c : cases) {
        EXPECT_EQ(PlimVirtualMemoryHeaderPill::statusColor(c.summary), c.color) << c.name;
        EXPECT_EQ(PlimVirtualMemoryHeaderPill::symbolName(c.summary), QLatin1String(c.symbol)) << c.name;
        EXPECT_EQ(PlimVirtualMemoryHeaderPill::title(c.summary, c.language), c.title) << c.name;
    }
}

TEST(PlimVirtualMemoryViewsTest, PillClickRunsTheHostsActionOnly)
{
    Siblings siblings;
    int taps = 0;
    // The lambda holds taps by reference, so the counter is declared before the pill and outlives
    // it.
    PlimVirtualMemoryHeaderPill pill(summary(), PlimLanguage::tr, [&] { ++taps; });
    pill.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pill));
    EXPECT_EQ(pill.text(), QStringLiteral("Sanal Bellek ON"));
    EXPECT_TRUE(pill.toolTip().contains(QStringLiteral("Sanal Bellek aktif")));
    QTest::mouseClick(&pill, Qt::LeftButton, {}, pill.rect().center());
    EXPECT_EQ(taps, 1);
    // Space activates a focused Qt button, so the keyboard must reach the same action as the
    // mouse. The count of exactly 2 also catches an action that fires twice.
    QTest::keyClick(&pill, Qt::Key_Space);
    EXPECT_EQ(taps, 2);

    // Without an action the memory tool is started.
    const QString folder = TestEnvironment::makeTempDirectory();
    const QString marker = folder + QStringLiteral("/started");
    SuiteTestHelpers::writeScript(folder + QStringLiteral("/Vantic"), "touch '" + QFile::encodeName(marker) + "'\n");
    siblings.install(PlimSuiteApp::vantic, QFile::encodeName(folder) + "/Vantic");
    // An empty function as the action selects the fallback of launching the installed program.
    PlimVirtualMemoryHeaderPill opener(summary(), PlimLanguage::en, {});
    opener.show();
    QTest::mouseClick(&opener, Qt::LeftButton, {}, opener.rect().center());
    // The launched process runs on its own schedule, so the marker is polled for rather than
    // checked once.
    EXPECT_TRUE(waitFor([&] { return QFileInfo::exists(marker); }));
}

TEST(PlimVirtualMemoryViewsTest, GaugeFillsStayInsideTheirBarsWhateverTheFraction)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // A non-zero fraction gets at least 4 units so it stays visible: 0.001 of 300 is 0.3 and
    // becomes 4. The bar's width still caps that, so 0.01 of a bar 2 wide fills 2, not 4. Finite
    // fractions are clamped to 0..1, but NaN and both infinities give an empty bar, so infinity is
    // not treated as full. A zero or negative width gives 0.
    const struct {
        double fraction;
        qreal width;
        qreal fill;
    } cases[] = {{0.001, 300, 4},    {1, 300, 300},   {0, 300, 0},   {0.5, 300, 150}, {1.7, 300, 300},
                 {-0.2, 300, 0},     {nan, 300, 0},   {inf, 300, 0}, {-inf, 300, 0},  {0.5, 0, 0},
                 {0.01, 2, 2},       {0.5, -10, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(PlimVirtualMemoryGaugeCard::fillWidth(c.fraction, c.width), c.fill) << c.fraction << " " << c.width;
    }
}

TEST(PlimVirtualMemoryViewsTest, CardFiguresFromHostileSummariesStayInRange)
{
    const qint64 big = std::numeric_limits<qint64>::max();
    // An empty virtualArea and a virtualFraction of -1 mean that no exact value is expected and
    // just the range checks apply. The saturated row needs this: adding two maximum qint64 values
    // would overflow, which is undefined for signed integers, so the sums must stop at the limit.
    // A zero total must not be divided by. Use above the total keeps its real figure, 40.00 GB,
    // while percentage and fraction stop at 100% and 1.
    const struct {
        const char* name;
        PlimVirtualMemorySummary summary;
        QString physical;
        double physicalFraction;
        QString virtualArea;
        double virtualFraction;
    } cases[] = {
        {"no physical total", [] { auto s = summary(); s.physicalTotalBytes = 0; return s; }(), "8.00 GB / 0 B (0%)", 0,
         "0 B (Standby)", 0},
        {"used above total", [] { auto s = summary(); s.physicalUsedBytes = 40'000'000'000; return s; }(),
         "40.00 GB / 16.00 GB (100%)", 1, "0 B (Standby)", 0},
        {"negative figures", [] { auto s = summary(); s.physicalUsedBytes = -1; s.swapUsedBytes = -9; return s; }(),
         "0 B / 16.00 GB (0%)", 0, "0 B (Standby)", 0},
        {"saturated sums", [] { auto s = withSwap(withPool(summary()), big); s.diskPoolVirtualBytes = big; return s; }(),
         "8.00 GB / 16.00 GB (50%)", 0.5, QString(), -1},
        {"swap in use", withSwap(summary(), 1'000'000'000), "8.00 GB / 16.00 GB (50%)", 0.5,
         "1.00 GB / 4.00 GB (25%)", 0.25},
    };
    for (const auto& c : cases) {
        const auto gauges = PlimVirtualMemoryGaugeCard::gauges(c.summary, PlimLanguage::en, Qt::red);
        // Fatal, because the checks below index both gauges.
        ASSERT_EQ(gauges.size(), 2);
        EXPECT_EQ(gauges.at(0).value, c.physical) << c.name;
        EXPECT_DOUBLE_EQ(gauges.at(0).fraction, c.physicalFraction) << c.name;
        if (!c.virtualArea.isEmpty()) {
            EXPECT_EQ(gauges.at(1).value, c.virtualArea) << c.name;
        }
        // NaN compares false with everything, so this pair of checks rejects it as well as values
        // out of range.
        EXPECT_GE(gauges.at(1).fraction, 0) << c.name;
        EXPECT_LE(gauges.at(1).fraction, 1) << c.name;
        if (c.virtualFraction >= 0) {
            EXPECT_DOUBLE_EQ(gauges.at(1).fraction, c.virtualFraction) << c.name;
        }
        for (const auto& gauge : gauges) {
            // An "e" would reveal exponent notation from an oversized number and a "-" a negative
            // figure that was not clamped. The English texts used here contain neither letter nor
            // sign themselves.
            EXPECT_FALSE(gauge.value.contains(QLatin1Char('e'))) << c.name << " " << qPrintable(gauge.value);
            EXPECT_FALSE(gauge.value.contains(QLatin1Char('-'))) << c.name << " " << qPrintable(gauge.value);
        }
    }
    // Language changes the titles, the standby word and the decimal separator, but not the order
    // of the gauges or the place of the percent sign.
    const auto turkish = PlimVirtualMemoryGaugeCard::gauges(withSwap(summary(), 1'000'000'000), PlimLanguage::tr, Qt::red);
    EXPECT_EQ(turkish.at(0).title, QStringLiteral("Fiziksel RAM"));
    EXPECT_EQ(turkish.at(0).value, QStringLiteral("8,00 GB / 16,00 GB (50%)"));
    EXPECT_EQ(turkish.at(1).value, QStringLiteral("1,00 GB / 4,00 GB (25%)"));
    EXPECT_EQ(PlimVirtualMemoryGaugeCard::gauges(summary(), PlimLanguage::tr, Qt::red).at(1).value,
              QStringLiteral("0 B (Boşta)"));
}

TEST(PlimVirtualMemoryViewsTest, CardStatePillsAndBadges)
{
    // Colour: critical, then expansion, then swap in use, else success (no warning rule).
    EXPECT_EQ(PlimVirtualMemoryGaugeCard::statusColor(withRamDisk(summary(QStringLiteral("critical")))),
              PlimGlassTokens::danger());
    // Five bytes of swap are enough to count as in use, yet the pool still wins. Unlike the header
    // pill, the card shows a warning level without expansion in the success colour.
    EXPECT_EQ(PlimVirtualMemoryGaugeCard::statusColor(withPool(withSwap(summary(), 5))), PlimGlassTokens::accentViolet());
    EXPECT_EQ(PlimVirtualMemoryGaugeCard::statusColor(withSwap(summary(), 5)), kCyan);
    EXPECT_EQ(PlimVirtualMemoryGaugeCard::statusColor(summary(QStringLiteral("warning"))), PlimGlassTokens::success());

    // Only swap in use.
    PlimVirtualMemorySummary swapOnly = withSwap(summary(), 1'000'000'000);
    swapOnly.swapFileCount = 3;
    swapOnly.swapEncrypted = true;
    auto pills = PlimVirtualMemoryGaugeCard::statPills(swapOnly, PlimLanguage::en);
    // Order matters to the indexed checks: swap comes first, the disk pool second, and RAM disk or
    // frozen applications share the last place. The size check is fatal so that at() stays in
    // range.
    ASSERT_EQ(pills.size(), 4);
    // The file count is added to the label when there are swap files; the idle summary below shows
    // the bare label.
    EXPECT_EQ(pills.at(0).label, QStringLiteral("macOS Swap (3)"));
    EXPECT_EQ(pills.at(0).value, QStringLiteral("1.00 GB / 4.00 GB"));
    EXPECT_EQ(pills.at(0).detail, QStringLiteral("25% • AES-XTS"));
    EXPECT_EQ(pills.at(0).tint, kCyan);
    EXPECT_EQ(pills.at(1).value, QStringLiteral("Off"));
    EXPECT_EQ(pills.at(2).value, QStringLiteral("Off"));
    EXPECT_EQ(pills.at(3).value, QStringLiteral("0 frozen"));
    EXPECT_EQ(pills.at(3).tint, PlimGlassTokens::textMuted());
    // Effective memory is physical plus added capacity, not what is used: 16 GB of RAM and 4 GB of
    // swap space make 20.00 GB.
    EXPECT_EQ(PlimVirtualMemoryGaugeCard::badgeTexts(swapOnly, PlimLanguage::en),
              (QStringList{"ACTIVE", "Effective: 20.00 GB"}));

    // Nothing at all, in Turkish.
    PlimVirtualMemorySummary idle = summary();
    pills = PlimVirtualMemoryGaugeCard::statPills(idle, PlimLanguage::tr);
    EXPECT_EQ(pills.at(0).label, QStringLiteral("macOS Swap"));
    EXPECT_EQ(pills.at(0).value, QStringLiteral("0 B / 0 B"));
    EXPECT_TRUE(pills.at(0).detail.isEmpty());
    EXPECT_EQ(pills.at(0).tint, PlimGlassTokens::textSecondary());
    EXPECT_EQ(pills.at(1).label, QStringLiteral("Disk Bellek Havuzu"));
    EXPECT_EQ(pills.at(1).value, QStringLiteral("Kapalı"));
    // With no swap, pool or RAM disk there is nothing to add to physical memory, so the
    // effective-size badge is left out.
    EXPECT_EQ(PlimVirtualMemoryGaugeCard::badgeTexts(idle, PlimLanguage::tr), QStringList{"HAZIR"});

    // Pools, a RAM disk, frozen applications with reclaimed memory.
    PlimVirtualMemorySummary busy = withRamDisk(withPool(summary()));
    busy.frozenAppCount = 3;
    busy.reclaimedFromFrozenBytes = 1'290'000'000;
    busy.isVanticRunning = true;
    pills = PlimVirtualMemoryGaugeCard::statPills(busy, PlimLanguage::tr);
    EXPECT_EQ(pills.at(1).value, QStringLiteral("1,50 GB / 8,00 GB"));
    EXPECT_EQ(pills.at(1).detail, QStringLiteral("PoolA, PoolB"));
    EXPECT_EQ(pills.at(1).tint, PlimGlassTokens::accentViolet());
    // A mounted RAM disk takes the shared pill's value, while the memory reclaimed from frozen
    // applications moves to the detail.
    EXPECT_EQ(pills.at(3).value, QStringLiteral("2,00 GB"));
    EXPECT_EQ(pills.at(3).detail, QStringLiteral("↓ 1,29 GB"));
    EXPECT_EQ(pills.at(3).tint, PlimGlassTokens::warning());
    // 16 GB physical, 8 GB of pool at its virtual size and 2 GB of RAM disk add up to 26. The
    // pool's 1.5 GB on disk plays no part.
    EXPECT_EQ(PlimVirtualMemoryGaugeCard::badgeTexts(busy, PlimLanguage::tr),
              (QStringList{"AÇIK", "Vantic Live", "Efektif: 26,00 GB"}));
    // The mounted count decides, not the size: ramDiskTotalBytes still holds 2 GB here, yet the
    // pill falls back to the number of frozen applications.
    busy.mountedRAMDiskCount = 0;
    EXPECT_EQ(PlimVirtualMemoryGaugeCard::statPills(busy, PlimLanguage::en).at(3).value, QStringLiteral("3 frozen"));
}

TEST(PlimVirtualMemoryViewsTest, CardShowsItsFiguresAndFallsBackToAStackedHeader)
{
    Siblings siblings;
    // The application must be installed before the card is built, because without it or its tool
    // the card has no action buttons to lay out.
    siblings.install(PlimSuiteApp::vantic);
    PlimSuiteCommandBus bus(TestEnvironment::makeTempDirectory());
    PlimVirtualMemorySummary busy = withSwap(withPool(summary()), 1'000'000'000);
    busy.frozenAppCount = 2;
    ShownCard wide(busy, bus, PlimLanguage::tr, 1200);
    EXPECT_EQ(property(&wide.card, QStringLiteral("physicalGauge/gaugeValue")), QStringLiteral("8,00 GB / 16,00 GB (50%)"));
    EXPECT_EQ(property(&wide.card, QStringLiteral("diskPoolPill/statValue")), QStringLiteral("1,50 GB / 8,00 GB"));
    EXPECT_EQ(property(&wide.card, QStringLiteral("virtualMemoryHeader/virtualMemoryTitle")),
              QStringLiteral("Sanal Bellek & Vantic Havuzları"));
    // Fatal, because the next line dereferences the button. The number in its text is the frozen
    // application count.
    ASSERT_NE(wide.button("thawAll"), nullptr);
    EXPECT_EQ(wide.button("thawAll")->text(), QStringLiteral("Uyandır (2)"));
    auto* badges = wide.card.findChild<QWidget*>(QStringLiteral("virtualMemoryBadges"));
    auto* actions = wide.card.findChild<QWidget*>(QStringLiteral("virtualMemoryActions"));
    ASSERT_TRUE(badges && actions);
    // Side by side means the vertical extents overlap: the actions start above the bottom edge of
    // the badges.
    EXPECT_LT(actions->geometry().top(), badges->geometry().bottom()); // side by side
    auto* physical = wide.card.findChild<QWidget*>(QStringLiteral("physicalGauge"));
    auto* virtualGauge = wide.card.findChild<QWidget*>(QStringLiteral("virtualGauge"));
    EXPECT_EQ(physical->geometry().top(), virtualGauge->geometry().top());

    ShownCard narrow(busy, bus, PlimLanguage::tr, 320);
    // The second card has its own children, so the pointers are looked up again; the old ones
    // still belong to the wide card.
    badges = narrow.card.findChild<QWidget*>(QStringLiteral("virtualMemoryBadges"));
    actions = narrow.card.findChild<QWidget*>(QStringLiteral("virtualMemoryActions"));
    EXPECT_GE(actions->geometry().top(), badges->geometry().bottom()); // stacked
    physical = narrow.card.findChild<QWidget*>(QStringLiteral("physicalGauge"));
    virtualGauge = narrow.card.findChild<QWidget*>(QStringLiteral("virtualGauge"));
    // At 320 wide the gauges stack too, physical above virtual, where the wide card had them on
    // one line.
    EXPECT_GT(virtualGauge->geometry().top(), physical->geometry().top());
    // Stacking must also keep the buttons from running past the card's right edge.
    EXPECT_LE(actions->geometry().right(), narrow.card.width());
}

TEST(PlimVirtualMemoryViewsTest, CardActionsFollowTheMemoryToolsReachability)
{
    Siblings siblings;
    PlimSuiteCommandBus bus(TestEnvironment::makeTempDirectory());
    PlimVirtualMemorySummary frozen = summary();
    frozen.frozenAppCount = 4;
    {
        // Frozen applications alone do not bring up buttons: with neither application nor tool,
        // even the container is absent.
        ShownCard none(frozen, bus);
        EXPECT_EQ(none.card.findChild<QWidget*>(QStringLiteral("virtualMemoryActions")), nullptr);
    }
    // The setup builds up from step to step, and a new card is created after each change so that
    // it reflects the new state.
    siblings.tool(PlimSuiteApp::vantic, "{}");
    {
        ShownCard toolOnly(frozen, bus);
        EXPECT_NE(toolOnly.button("smartOffload"), nullptr);
        EXPECT_NE(toolOnly.button("thawAll"), nullptr);
        // Disk Lab is a window of the application, so the command-line tool alone is not enough to
        // offer it.
        EXPECT_EQ(toolOnly.button("diskLab"), nullptr);
    }
    siblings.install(PlimSuiteApp::vantic);
    // No frozen applications this time, so the thaw button is missing even though the application
    // can be reached.
    ShownCard installed(summary(), bus);
    EXPECT_NE(installed.button("smartOffload"), nullptr);
    EXPECT_EQ(installed.button("thawAll"), nullptr);
    EXPECT_NE(installed.button("diskLab"), nullptr);
}

TEST(PlimVirtualMemoryViewsTest, CardCommandsGoThroughTheBusAndTheCommandFile)
{
    Siblings siblings;
    siblings.install(PlimSuiteApp::vantic);
    PlimSuiteCommandBus bus(TestEnvironment::makeTempDirectory());
    PlimVirtualMemorySummary frozen = summary();
    frozen.frozenAppCount = 1;

    // Not running and no tool: the bus's failure text.
    {
        ShownCard card(frozen, bus);
        QTest::mouseClick(card.button("smartOffload"), Qt::LeftButton);
        // Feedback arrives after the click has returned, so it is waited for. The wait is fatal on
        // timeout, and the exact list comparison then also catches a duplicate message.
        ASSERT_TRUE(waitFor([&] { return !card.feedback.isEmpty(); }));
        EXPECT_EQ(card.feedback, QStringList{"Vantic CLI not found and app is not running in background."});
    }
    siblings.run(PlimSuiteApp::vantic);
    // The ring counter has to exist before the first click, or the ring could be missed. It lives
    // through both commands below, so the expected count goes from 1 to 2.
    Rings rings(PlimSuiteApp::vantic);
    {
        const InterfaceLanguage turkish(PlimLanguage::tr);
        ShownCard card(frozen, bus, PlimLanguage::tr);
        QTest::mouseClick(card.button("thawAll"), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return !card.feedback.isEmpty(); }));
        EXPECT_EQ(card.feedback, QStringList{"Vantic arka plan işlemine sessizce iletildi."});
        EXPECT_EQ(pendingKind(bus, PlimSuiteApp::vantic), QStringLiteral("vanticThawAll"));
        EXPECT_TRUE(waitFor([&] { return rings.count == 1; }));

        // Disk Lab: the command file and a ring, and nothing to report.
        QTest::mouseClick(card.button("diskLab"), Qt::LeftButton);
        // Read without waiting, so the command must be on disk by the time the click returns.
        EXPECT_EQ(pendingKind(bus, PlimSuiteApp::vantic), QStringLiteral("vanticOpenDiskLab"));
        EXPECT_TRUE(waitFor([&] { return rings.count == 2; }));
        // Still the single message from the thaw command: a successful Disk Lab request adds none.
        EXPECT_EQ(card.feedback.size(), 1);
    }
    // Run by the memory tool's command-line tool: its result's summary.
    siblings.tool(PlimSuiteApp::vantic, "");
    {
        ShownCard card(frozen, bus);
        // The application was set running above and nothing stops it, yet the tool's result is
        // reported: a reachable tool is preferred over the command file.
        QTest::mouseClick(card.button("smartOffload"), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return !card.feedback.isEmpty(); }));
        EXPECT_EQ(card.feedback, QStringList{"vantic-cli completed."});
    }
    // Failures of Disk Lab are reported with the bus's message.
    const auto blocked = blockedBus();
    ShownCard failing(frozen, *blocked, PlimLanguage::tr);
    QTest::mouseClick(failing.button("diskLab"), Qt::LeftButton);
    // Checked straight after the click, so this failure has to be reported synchronously, unlike
    // the offload and thaw results.
    EXPECT_EQ(failing.feedback, QStringList{"Vantic uygulamasına komut gönderilemedi."});
}

TEST(PlimVirtualMemoryViewsTest, FiguresFollowTheInterfaceLanguagesSeparator)
{
    // A point is replaced when it stands between digits, so "1.29" becomes "1,29", while the
    // points after "Pool" and "KB" below are left alone.
    EXPECT_EQ(PlimSuiteWidgets::localizedFigures(QStringLiteral("1.29 GB / 4.00 GB"), PlimLanguage::tr),
              QStringLiteral("1,29 GB / 4,00 GB"));
    EXPECT_EQ(PlimSuiteWidgets::localizedFigures(QStringLiteral("1.29 GB"), PlimLanguage::en), QStringLiteral("1.29 GB"));
    // Points that are not decimal points stay.
    EXPECT_EQ(PlimSuiteWidgets::localizedFigures(QStringLiteral("Pool. 1.5 KB."), PlimLanguage::tr),
              QStringLiteral("Pool. 1,5 KB."));
    // Formatting and separator are applied together, and negative sizes are shown as zero.
    EXPECT_EQ(PlimSuiteWidgets::bytes(1'290'000'000, PlimLanguage::tr), QStringLiteral("1,29 GB"));
    EXPECT_EQ(PlimSuiteWidgets::bytes(-4, PlimLanguage::tr), QStringLiteral("0 B"));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The argument is already on a 0 to 100 scale, not a fraction. NaN becomes 0, since it cannot
    // be meaningfully converted to an integer; other values are clamped, so 250 gives 100, and
    // halves round up, so 49.5 gives 50.
    EXPECT_EQ(PlimSuiteWidgets::percent(nan), 0);
    EXPECT_EQ(PlimSuiteWidgets::percent(-3), 0);
    EXPECT_EQ(PlimSuiteWidgets::percent(250), 100);
    EXPECT_EQ(PlimSuiteWidgets::percent(49.5), 50);
}
