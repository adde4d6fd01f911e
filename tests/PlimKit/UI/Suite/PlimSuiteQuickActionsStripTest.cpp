// The quick-actions strip against a real (private) session bus, real command folders and
// sibling tools made installed, running or reachable by a stub tool.
#include "LumiformTheme.h"
#include "PlimSuiteQuickActionsStrip.h"
#include "PlimSuiteWidgetSupport.h"
#include "PlimWorkerPools.h"
#include "QtTestPrinters.h"
#include "SuiteWidgetTestBed.h"
#include "UITestHelpers.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

using namespace SuiteWidgetTestBed;
using UITestHelpers::waitFor;

namespace {

// Registered while globals are initialised, so that the bus is set up before the first test runs.
// GoogleTest owns the environment and deletes it; this pointer is just for reading its address and
// must not be deleted here.
auto* const g_bus = static_cast<PrivateSessionBus*>(::testing::AddGlobalTestEnvironment(new PrivateSessionBus));

// Keeps the order of the chips, so comparing the result with a list checks their order on the
// strip as well as their presence.
QStringList titles(const QList<PlimSuiteQuickActionsStrip::Chip>& chips)
{
    QStringList result;
    for (const auto& chip : chips) {
        result << chip.title;
    }
    return result;
}

// Sets the one field these tests vary; the rest of the summary stays at its defaults.
PlimVirtualMemorySummary frozen(qint64 count)
{
    PlimVirtualMemorySummary summary;
    summary.frozenAppCount = count;
    return summary;
}

// The count behind Kill Frozen: it gives the title its number and makes the chip stand out.
SornetLiveStatus problems(qint64 count)
{
    SornetLiveStatus status;
    status.problematicCount = count;
    return status;
}

// A strip shown on screen with its feedback collected.
struct ShownStrip {
    // The strip is given the test's own command bus before any click, so commands land in the
    // test's folder. The strip keeps a pointer to that bus, so the bus must be declared before
    // this object and outlive it. The window check is an EXPECT because GoogleTest's ASSERT macros
    // return from the function and cannot be used in a constructor.
    ShownStrip(PlimSuiteApp current, PlimSuiteCommandBus& bus, PlimLanguage language = PlimLanguage::en,
               std::optional<PlimVirtualMemorySummary> vm = std::nullopt,
               std::optional<SornetLiveStatus> kill = std::nullopt)
        : strip(current, vm, kill, language, false, [this](const QString& text) { feedback << text; })
    {
        strip.setCommandBus(&bus);
        strip.resize(1600, 60);
        strip.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&strip));
    }
    // Chips are named after their command, as in "chip_fendraToggleHUD". The result is null when
    // the strip does not show that command.
    PlimSuiteWidgets::Chip* chip(const char* kind)
    {
        return strip.findChild<PlimSuiteWidgets::Chip*>(QStringLiteral("chip_") + QLatin1String(kind));
    }
    // A failed ASSERT here leaves this function alone, not the test that called it, so the test
    // goes on and its next check on the feedback fails as well. The click goes to the middle of
    // the chip, as a reader's would.
    void click(const char* kind)
    {
        auto* button = chip(kind);
        ASSERT_NE(button, nullptr) << kind;
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    }
    PlimSuiteQuickActionsStrip strip;
    QStringList feedback;
};

} // namespace

TEST(PlimSuiteQuickActionsStripTest, ThePrivateSessionBusIsTheOneInUse)
{
    Siblings siblings;
    siblings.run(PlimSuiteApp::fendra);
    // The connection is opened by the private bus's address instead of through the default session
    // bus. Finding the sibling's name on it shows that siblings put their names on the private
    // bus, which the "running" cases below depend on.
    QDBusConnection probe = QDBusConnection::connectToBus(g_bus->address(), QStringLiteral("probe"));
    ASSERT_TRUE(probe.isConnected());
    EXPECT_TRUE(probe.interface()->isServiceRegistered(PlimSuiteApp(PlimSuiteApp::fendra).bundleIdentifier()));
    QDBusConnection::disconnectFromBus(QStringLiteral("probe"));
}

TEST(PlimSuiteQuickActionsStripTest, ChipsFollowTheHostReachableSiblingsAndTheirRecords)
{
    // Reachability is passed in as a function, so the table can try each mix of siblings without
    // installing or starting anything.
    const auto all = [](PlimSuiteApp) { return true; };
    const auto none = [](PlimSuiteApp) { return false; };
    const auto onlyFendra = [](PlimSuiteApp app) { return app == PlimSuiteApp::fendra; };
    const PlimLanguage en = PlimLanguage::en;
    // Rules the expected lists hold: the host's own commands are left out, so the memory tool gets
    // no Thaw chip even with 3 frozen apps. Thaw Apps appears just for a count above zero, while
    // Kill Frozen stays and merely loses its number, so zero reads the same as no record. Compact
    // drops Virtual Disk Lab, 24h Usage and Thermals & Fan, turning nine titles into six. An
    // unreachable sibling gives no chips, whatever its record says.
    const struct {
        const char* name;
        PlimSuiteApp current;
        std::optional<PlimVirtualMemorySummary> vm;
        std::optional<SornetLiveStatus> kill;
        PlimLanguage language;
        bool compact;
        std::function<bool(PlimSuiteApp)> reachable;
        QStringList expected;
    } cases[] = {
        {"all reachable, no records", PlimSuiteApp::tavrel, std::nullopt, std::nullopt, en, false, all,
         {"Smart RAM Offload", "Virtual Disk Lab", "Kill Frozen", "Target Window", "Quick Kill HUD", "24h Usage",
          "Fendra HUD", "Thermals & Fan"}},
        {"counts from records", PlimSuiteApp::tavrel, frozen(3), problems(2), en, false, all,
         {"Smart RAM Offload", "Thaw Apps (3)", "Virtual Disk Lab", "Kill Frozen (2)", "Target Window", "Quick Kill HUD",
          "24h Usage", "Fendra HUD", "Thermals & Fan"}},
        {"zero counts", PlimSuiteApp::tavrel, frozen(0), problems(0), en, false, all,
         {"Smart RAM Offload", "Virtual Disk Lab", "Kill Frozen", "Target Window", "Quick Kill HUD", "24h Usage",
          "Fendra HUD", "Thermals & Fan"}},
        {"hosted by the memory tool", PlimSuiteApp::vantic, frozen(3), std::nullopt, en, false, all,
         {"Kill Frozen", "Target Window", "Quick Kill HUD", "24h Usage", "Fendra HUD", "Thermals & Fan"}},
        {"compact", PlimSuiteApp::tavrel, frozen(1), problems(5), en, true, all,
         {"Smart RAM Offload", "Thaw Apps (1)", "Kill Frozen (5)", "Target Window", "Quick Kill HUD", "Fendra HUD"}},
        {"one sibling", PlimSuiteApp::tavrel, frozen(3), problems(2), en, false, onlyFendra,
         {"Fendra HUD", "Thermals & Fan"}},
        {"none reachable", PlimSuiteApp::tavrel, frozen(3), problems(2), en, false, none, {}},
        {"Turkish", PlimSuiteApp::fendra, frozen(2), problems(4), PlimLanguage::tr, false, all,
         {"Akıllı RAM Aç", "Donukları Uyandır (2)", "Sanal Disk Lab", "Donmuşları Öldür (4)", "Pencere Hedefle",
          "Hızlı Öldür HUD", "24s Analiz"}},
    };
    for (const auto& c : cases) {
        const auto chips = PlimSuiteQuickActionsStrip::chips(c.current, c.vm, c.kill, c.language, c.compact, c.reachable);
        EXPECT_EQ(titles(chips), c.expected) << c.name;
        for (const auto& chip : chips) {
            // Only Kill Frozen with a count stands out.
            EXPECT_EQ(chip.emphasized, chip.kind == PlimSuiteCommandKind::sornetAllFrozen && c.kill
                                           && c.kill->problematicCount >= 1)
                << c.name << " " << qPrintable(chip.title);
        }
    }
    // The positions checked below depend on frozen(1): it puts Thaw Apps second, after the offload
    // chip, so Virtual Disk Lab is at 2, Kill Frozen at 3 and Target Window at 4. Without a frozen
    // app the last two would each move down by one.
    const auto chips = PlimSuiteQuickActionsStrip::chips(PlimSuiteApp::tavrel, frozen(1), problems(1), PlimLanguage::tr,
                                                         false, all);
    EXPECT_EQ(chips.at(3).helpText, QStringLiteral("Yanıt vermeyen/donmuş uygulamaları Sornet ile sonlandır"));
    EXPECT_EQ(chips.at(3).tint, PlimGlassTokens::danger());
    EXPECT_EQ(chips.at(4).tint, QColor(255, 107, 129));
}

TEST(PlimSuiteQuickActionsStripTest, TheStripShowsAGroupPerInstalledOrToolReachableSibling)
{
    Siblings siblings;
    PlimSuiteCommandBus bus(TestEnvironment::makeTempDirectory());
    {
        // With no sibling to offer, the strip has neither title nor chips, and its size hint of 0
        // by 0 asks a layout for no room.
        ShownStrip nothing(PlimSuiteApp::tavrel, bus);
        EXPECT_TRUE(nothing.strip.findChildren<PlimSuiteWidgets::Chip*>().isEmpty());
        EXPECT_EQ(nothing.strip.sizeHint(), QSize(0, 0));
        EXPECT_EQ(nothing.strip.findChild<QWidget*>(QStringLiteral("suiteQuickActionsTitle")), nullptr);
    }
    siblings.install(PlimSuiteApp::fendra);
    // This sibling is not installed; a stub tool alone makes it reachable, and that is enough for
    // its whole group of four chips to show.
    siblings.tool(PlimSuiteApp::sornet, "{}");
    ShownStrip shown(PlimSuiteApp::tavrel, bus, PlimLanguage::tr);
    QStringList kinds;
    for (auto* chip : shown.strip.findChildren<PlimSuiteWidgets::Chip*>()) {
        kinds << chip->objectName();
    }
    // The memory tool is neither installed nor given a tool, so none of its chips may appear. The
    // order is that of the strip's children, which follows the order of the groups.
    EXPECT_EQ(kinds, (QStringList{"chip_sornetAllFrozen", "chip_sornetOpenCrosshair", "chip_sornetToggleQuickHUD",
                                  "chip_sornetOpenAnalytics24h", "chip_fendraToggleHUD", "chip_fendraOpenThermalsPower"}));
    EXPECT_GT(shown.strip.sizeHint().height(), 0);
    auto* title = shown.strip.findChild<QLabel*>(QStringLiteral("suiteQuickActionsTitle"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), QStringLiteral("Suite Hızlı İşlemler"));
    EXPECT_TRUE(shown.chip("fendraToggleHUD")->toolTip().contains(QStringLiteral("Fendra masaüstü yüzen sensör HUD")));

    // New records redraw the titles.
    shown.strip.setInputs(std::nullopt, problems(7), PlimLanguage::en);
    // The chip is looked up again, as new inputs may replace the widgets. The language is part of
    // the inputs too: a strip built in Turkish now has English titles.
    ASSERT_NE(shown.chip("sornetAllFrozen"), nullptr);
    EXPECT_EQ(shown.chip("sornetAllFrozen")->text(), QStringLiteral("Kill Frozen (7)"));
    EXPECT_TRUE(shown.chip("sornetAllFrozen")->isEmphasized());
}

TEST(PlimSuiteQuickActionsStripTest, BusChipsReportTheBusResult)
{
    Siblings siblings;
    siblings.install(PlimSuiteApp::vantic);
    PlimSuiteCommandBus bus(TestEnvironment::makeTempDirectory());

    // Installed, not running, no tool: the bus's own failure.
    {
        // A bus command is carried out on a worker pool and its result comes back through the
        // event loop, so the feedback has to be waited for. The slot is read afterwards to show
        // that a refused command is not left there for the app to find at its next start.
        ShownStrip shown(PlimSuiteApp::tavrel, bus, PlimLanguage::en, frozen(2));
        shown.click("vanticSmartOffload");
        ASSERT_TRUE(waitFor([&] { return !shown.feedback.isEmpty(); }));
        EXPECT_EQ(shown.feedback, QStringList{"Vantic CLI not found and app is not running in background."});
        EXPECT_EQ(pendingKind(bus, PlimSuiteApp::vantic), QString());
    }
    // Running: written to its slot and rung; the bus's summary is the feedback, in Turkish too.
    siblings.run(PlimSuiteApp::vantic);
    // Made before the first click, so that no ring is missed. It lives through both rounds of the
    // loop.
    Rings rings(PlimSuiteApp::vantic);
    for (const PlimLanguage language : {PlimLanguage::en, PlimLanguage::tr}) {
        // Both the interface language and the strip's are set, because this feedback is the bus's
        // own summary and not one of the chip's texts.
        const InterfaceLanguage interfaceLanguage(language);
        ShownStrip shown(PlimSuiteApp::tavrel, bus, language, frozen(2));
        shown.click("vanticThawAll");
        ASSERT_TRUE(waitFor([&] { return !shown.feedback.isEmpty(); }));
        EXPECT_EQ(shown.feedback.value(0), language == PlimLanguage::en
                                               ? QStringLiteral("Sent vanticThawAll silently to running Vantic.")
                                               : QStringLiteral("Vantic arka plan işlemine sessizce iletildi."));
        EXPECT_EQ(pendingKind(bus, PlimSuiteApp::vantic), QStringLiteral("vanticThawAll"));
    }
    // One ring for each language. The slot holds the same command after both rounds, so the count
    // is what shows that the second one was sent as well.
    EXPECT_TRUE(waitFor([&] { return rings.count == 2; }));

    // A slot that cannot be written: the bus's message, not a success toast.
    const auto blocked = blockedBus();
    // The sibling is still installed and running here, so the unwritable slot is the one thing
    // that can make the command fail.
    ShownStrip failing(PlimSuiteApp::tavrel, *blocked);
    failing.click("vanticSmartOffload");
    ASSERT_TRUE(waitFor([&] { return !failing.feedback.isEmpty(); }));
    EXPECT_EQ(failing.feedback, QStringList{"Failed to send command to Vantic."});

    // A tool's own summary is passed on unchanged.
    siblings.tool(PlimSuiteApp::vantic, "{\"summary\":\"Offloaded 1.2 GB.\"}");
    // The app is still running, yet the feedback is the tool's: where there is a tool, this
    // command goes through it and not through the slot.
    ShownStrip tooled(PlimSuiteApp::tavrel, bus);
    tooled.click("vanticSmartOffload");
    ASSERT_TRUE(waitFor([&] { return !tooled.feedback.isEmpty(); }));
    EXPECT_EQ(tooled.feedback, QStringList{"Offloaded 1.2 GB."});
}

TEST(PlimSuiteQuickActionsStripTest, EmptyBusSummariesFallBackToTheChipTexts)
{
    const auto chips = PlimSuiteQuickActionsStrip::chips(PlimSuiteApp::tavrel, std::nullopt, std::nullopt,
                                                         PlimLanguage::tr, false, [](PlimSuiteApp) { return true; });
    // The first chip is Smart RAM Offload; it carries its own texts for success and failure, in
    // the strip's language.
    const auto& offload = chips.first();
    PlimSuiteCommandResult result;
    result.succeeded = true;
    // The result's summary is empty, so the chip's text for that outcome is used.
    EXPECT_EQ(PlimSuiteQuickActionsStrip::busFeedbackText(offload, result, PlimLanguage::tr),
              QStringLiteral("Vantic Akıllı RAM Açma tetiklendi"));
    result.succeeded = false;
    EXPECT_EQ(PlimSuiteQuickActionsStrip::busFeedbackText(offload, result, PlimLanguage::tr),
              QStringLiteral("Vantic CLI bulunamadı"));
    EXPECT_EQ(PlimSuiteQuickActionsStrip::busFeedbackText(offload, result, PlimLanguage::en),
              QStringLiteral("Vantic CLI is unavailable"));
    result.summary = QStringLiteral("Busy");
    // The result still counts as failed, but a summary that is not empty comes before the chip's
    // own text.
    EXPECT_EQ(PlimSuiteQuickActionsStrip::busFeedbackText(offload, result, PlimLanguage::en), QStringLiteral("Busy"));
}

TEST(PlimSuiteQuickActionsStripTest, EnvelopeChipsWriteTheSlotRingAndReportTheirOutcome)
{
    Siblings siblings;
    PlimSuiteCommandBus bus(TestEnvironment::makeTempDirectory());

    // Running: the slot holds the envelope and the target is rung.
    siblings.install(PlimSuiteApp::sornet);
    siblings.run(PlimSuiteApp::sornet);
    {
        Rings rings(PlimSuiteApp::sornet);
        ShownStrip shown(PlimSuiteApp::tavrel, bus);
        // Unlike the bus chips, an envelope chip writes the slot and reports before the click
        // returns, so the feedback is compared at once. The ring travels over the bus and has to
        // be waited for.
        shown.click("sornetOpenCrosshair");
        EXPECT_EQ(shown.feedback, QStringList{"Sornet window targeter activated"});
        EXPECT_EQ(pendingKind(bus, PlimSuiteApp::sornet), QStringLiteral("sornetOpenCrosshair"));
        EXPECT_TRUE(waitFor([&] { return rings.count == 1; }));
        const auto pending = bus.peekPendingCommand(PlimSuiteApp::sornet, QDateTime::currentDateTimeUtc(), 25);
        ASSERT_TRUE(pending);
        // The envelope names the app that hosts the strip as its sender. Opening the targeter
        // needs no payload and no target, so all three optional fields must be empty.
        EXPECT_EQ(pending->sourceApp, PlimSuiteApp::tavrel);
        EXPECT_FALSE(pending->payload || pending->targetName || pending->targetPID);
    }
    // Installed, not running: written, then started.
    const QString folder = TestEnvironment::makeTempDirectory();
    // The stub app does nothing but create this file, so its existence proves that the strip
    // started it.
    const QString marker = folder + QStringLiteral("/started");
    SuiteTestHelpers::writeScript(folder + QStringLiteral("/Fendra"), "touch '" + QFile::encodeName(marker) + "'\n");
    siblings.install(PlimSuiteApp::fendra, QFile::encodeName(folder) + "/Fendra");
    {
        // Slot and feedback are ready when the click returns, but the started script runs in its
        // own time, hence the wait for its marker.
        ShownStrip shown(PlimSuiteApp::tavrel, bus, PlimLanguage::tr);
        shown.click("fendraOpenThermalsPower");
        EXPECT_EQ(shown.feedback, QStringList{"Fendra Sıcaklık ve Fan ekranı açılıyor"});
        EXPECT_EQ(pendingKind(bus, PlimSuiteApp::fendra), QStringLiteral("fendraOpenThermalsPower"));
        EXPECT_TRUE(waitFor([&] { return QFileInfo::exists(marker); }));
    }
    // A start that fails is reported, not toasted as done.
    siblings.install(PlimSuiteApp::fendra, "/nonexistent/korvahn/Fendra");
    {
        // The entry now names a program that does not exist, so the start fails at once and the
        // message takes the place of the chip's success text.
        ShownStrip shown(PlimSuiteApp::tavrel, bus);
        shown.click("fendraToggleHUD");
        EXPECT_EQ(shown.feedback, QStringList{"Could not start Fendra."});
    }
    // Reachable only through its tool: the window command cannot be delivered.
    QFile::remove(entryPath(PlimSuiteApp::fendra));
    // The sibling's entry was removed first, which leaves the tool as its one way to be reached:
    // enough to show the chip, not enough to deliver a command that opens a window.
    siblings.tool(PlimSuiteApp::fendra, "{}");
    // Earlier clicks left a command in this slot. With the file gone, finding none after the next
    // click proves that nothing was written.
    QFile::remove(bus.commandFilePath(PlimSuiteApp::fendra));
    {
        ShownStrip shown(PlimSuiteApp::tavrel, bus, PlimLanguage::tr);
        shown.click("fendraToggleHUD");
        EXPECT_EQ(shown.feedback, QStringList{"Fendra kurulu değil"});
        EXPECT_FALSE(QFileInfo::exists(bus.commandFilePath(PlimSuiteApp::fendra)));
    }
    // A slot that cannot be written: the bus's message.
    const auto blocked = blockedBus();
    // This sibling is still installed and running, so the message can come from nothing but the
    // slot.
    ShownStrip failing(PlimSuiteApp::tavrel, *blocked);
    failing.click("sornetToggleQuickHUD");
    EXPECT_EQ(failing.feedback, QStringList{"Failed to send command to Sornet."});
}

TEST(PlimSuiteQuickActionsStripTest, KillFrozenAsksFirstAndCancelSendsNothing)
{
    Siblings siblings;
    siblings.install(PlimSuiteApp::sornet);
    siblings.run(PlimSuiteApp::sornet);
    PlimSuiteCommandBus bus(TestEnvironment::makeTempDirectory());
    // The last feedback of this test is the bus's summary, so the interface language is set along
    // with the strip's.
    const InterfaceLanguage turkish(PlimLanguage::tr);
    ShownStrip shown(PlimSuiteApp::tavrel, bus, PlimLanguage::tr, std::nullopt, problems(2));

    shown.click("sornetAllFrozen");
    // The question is open without blocking: the click returns while it waits, and the test can
    // reach its buttons through the strip.
    QMessageBox* box = shown.strip.pendingConfirmation();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("Tüm donmuş uygulamalar sonlandırılsın mı?"));
    // A second click while it is open does not stack another question.
    shown.click("sornetAllFrozen");
    EXPECT_EQ(shown.strip.findChildren<QMessageBox*>().size(), 1);
    auto* cancel = box->findChild<QPushButton*>(QStringLiteral("cancelKill"));
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->text(), QStringLiteral("İptal"));
    QTest::mouseClick(cancel, Qt::LeftButton);
    // The strip must forget a closed question, or the next click on the chip would count as a
    // second one and ask nothing.
    ASSERT_TRUE(waitFor([&] { return shown.strip.pendingConfirmation() == nullptr; }));
    // A bus command runs on the blocking pool and reports back through the event loop: once
    // the pool is idle and an event queued after its report has run, a command the
    // cancelled question sent would show.
    ASSERT_TRUE(PlimWorkerPools::blockingIO()->waitForDone(60000));
    bool drained = false;
    QMetaObject::invokeMethod(qApp, [&] { drained = true; }, Qt::QueuedConnection);
    ASSERT_TRUE(waitFor([&] { return drained; }));
    EXPECT_TRUE(shown.feedback.isEmpty());
    // The bus folder was new for this test, so a slot file could have come from the cancelled
    // question alone.
    EXPECT_FALSE(QFileInfo::exists(bus.commandFilePath(PlimSuiteApp::sornet)));

    // After a cancel the chip asks again. The box is fetched anew, since the earlier one is closed
    // and its pointer must not be used.
    shown.click("sornetAllFrozen");
    box = shown.strip.pendingConfirmation();
    ASSERT_NE(box, nullptr);
    auto* kill = box->findChild<QPushButton*>(QStringLiteral("confirmKill"));
    ASSERT_NE(kill, nullptr);
    EXPECT_EQ(kill->text(), QStringLiteral("Donmuşları Öldür"));
    QTest::mouseClick(kill, Qt::LeftButton);
    // Once confirmed, Kill Frozen goes the way of the other bus commands: the pool carries it out
    // and the feedback arrives later.
    ASSERT_TRUE(waitFor([&] { return !shown.feedback.isEmpty(); }));
    EXPECT_EQ(shown.feedback, QStringList{"Sornet arka plan işlemine sessizce iletildi."});
    EXPECT_EQ(pendingKind(bus, PlimSuiteApp::sornet), QStringLiteral("sornetAllFrozen"));
}

TEST(PlimSuiteQuickActionsStripTest, CommandsAreSentWithoutAFeedbackCallback)
{
    Siblings siblings;
    siblings.install(PlimSuiteApp::fendra);
    siblings.run(PlimSuiteApp::fendra);
    PlimSuiteCommandBus bus(TestEnvironment::makeTempDirectory());
    // The feedback callback is an empty std::function, and calling one throws
    // std::bad_function_call, so the strip has to check it before reporting. The strip is also
    // compact, which still keeps the chip clicked here.
    PlimSuiteQuickActionsStrip strip(PlimSuiteApp::tavrel, std::nullopt, std::nullopt, PlimLanguage::en, true, {});
    strip.setCommandBus(&bus);
    strip.show();
    auto* chip = strip.findChild<PlimSuiteWidgets::Chip*>(QStringLiteral("chip_fendraToggleHUD"));
    ASSERT_NE(chip, nullptr);
    EXPECT_EQ(strip.findChild<QWidget*>(QStringLiteral("chip_fendraOpenThermalsPower")), nullptr); // compact
    QTest::mouseClick(chip, Qt::LeftButton, {}, chip->rect().center());
    // With no feedback to look at, the slot is the proof that the command was sent. It can be read
    // right after the click, as this chip writes its envelope before the click returns.
    EXPECT_EQ(pendingKind(bus, PlimSuiteApp::fendra), QStringLiteral("fendraToggleHUD"));
}
