#include "MissingService.h"
#include "PlimGlobalHotkeyManager.h"
#include "PlimHotkeyKeyTable.h"
#include "PlimX11HotkeyBackend.h"
#include "SuiteTestHelpers.h"
#include "VirtualDisplay.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>

using SuiteTestHelpers::waitUntil;

namespace {

constexpr std::uint32_t kKeyK = 0x28;
constexpr std::uint32_t kKeyJ = 0x26;
constexpr std::uint32_t kKeyF1 = 0x7A;

// A backend the test drives by hand: it refuses the combinations it is told to and
// "presses" registered ones by calling the installed event handler, like a window system.
struct FakeBackendState {
    PlimHotkeyBackend::EventHandler handler;
    std::map<PlimHotkeyBackend::Reference, std::pair<PlimHotkeyDescriptor, PlimHotkeyIdentity>> grabs;
    std::set<std::uint32_t> refusedKeys;
    PlimHotkeyBackend::Reference nextReference = 100;
    int unregisterCalls = 0;
};

class FakeBackend final : public PlimHotkeyBackend {
public:
    explicit FakeBackend(std::shared_ptr<FakeBackendState> state)
        : m_state(std::move(state))
    {
    }
    bool installEventHandler(EventHandler handler) override
    {
        m_state->handler = std::move(handler);
        return true;
    }
    void removeEventHandler() override { m_state->handler = nullptr; }
    std::optional<Reference> registerHotKey(const PlimHotkeyDescriptor& descriptor, PlimHotkeyIdentity identity) override
    {
        if (m_state->refusedKeys.contains(descriptor.keyCode)) {
            return std::nullopt;
        }
        const Reference reference = m_state->nextReference++;
        m_state->grabs.emplace(reference, std::make_pair(descriptor, identity));
        return reference;
    }
    int unregisterHotKey(Reference reference) override
    {
        ++m_state->unregisterCalls;
        return m_state->grabs.erase(reference) == 1 ? 0 : -1;
    }

private:
    std::shared_ptr<FakeBackendState> m_state;
};

// The status the window system's event gets back for a press of `descriptor`.
int press(FakeBackendState& state, const PlimHotkeyDescriptor& descriptor)
{
    for (const auto& [reference, grab] : state.grabs) {
        if (grab.first == descriptor) {
            return state.handler ? state.handler(grab.second) : -1;
        }
    }
    return -1;
}

struct Fixture {
    std::shared_ptr<FakeBackendState> state = std::make_shared<FakeBackendState>();
    std::unique_ptr<PlimGlobalHotkeyManager> manager
        = std::make_unique<PlimGlobalHotkeyManager>(std::make_unique<FakeBackend>(state));
};

// Posts a marker behind everything already queued and waits for it: afterwards every
// action scheduled before has had its chance to run.
void drainQueuedActions()
{
    bool reached = false;
    QTimer::singleShot(0, QCoreApplication::instance(), [&reached] { reached = true; });
    ASSERT_TRUE(waitUntil([&] { return reached; }));
}

} // namespace

TEST(PlimHotkeyDescriptor, RoundTripsThroughJsonAndNeedsBothKeys)
{
    const PlimHotkeyDescriptor descriptor { kKeyK, PlimHotkeyDescriptor::cmdShiftFlag };
    const auto decoded = PlimHotkeyDescriptor::fromJson(descriptor.toJson());
    ASSERT_TRUE(decoded.has_value()) << decoded.error().toStdString();
    EXPECT_EQ(*decoded, descriptor);
    const auto largest = PlimHotkeyDescriptor::fromJson(PlimHotkeyDescriptor { 0xffffffffu, 0xffffffffu }.toJson());
    ASSERT_TRUE(largest.has_value());
    EXPECT_EQ(largest->keyCode, 0xffffffffu);

    const struct {
        const char* name;
        QJsonObject object;
    } broken[] = {
        { "no carbonModifiers", { { "keyCode", 40 } } },
        { "no keyCode", { { "carbonModifiers", 768 } } },
        { "text", { { "keyCode", "40" }, { "carbonModifiers", 768 } } },
        { "negative", { { "keyCode", -1 }, { "carbonModifiers", 768 } } },
        { "beyond 32 bits", { { "keyCode", 40 }, { "carbonModifiers", 4294967296.0 } } },
        { "fraction", { { "keyCode", 40.5 }, { "carbonModifiers", 768 } } },
    };
    for (const auto& entry : broken) {
        EXPECT_FALSE(PlimHotkeyDescriptor::fromJson(entry.object).has_value()) << entry.name;
    }
    EXPECT_EQ(PlimHotkeyDescriptor::cmdShiftFlag, PlimHotkeyDescriptor::commandModifier | PlimHotkeyDescriptor::shiftModifier);
    EXPECT_EQ(PlimHotkeyDescriptor::cmdOptionFlag, PlimHotkeyDescriptor::commandModifier | PlimHotkeyDescriptor::optionModifier);
}

TEST(PlimHotkeyKeyTable, TranslatesMacKeysAndModifiers)
{
    const struct {
        std::uint32_t keyCode;
        std::optional<std::uint32_t> keysym;
    } keys[] = {
        { 0x00, 'a' }, { kKeyK, 'k' }, { 0x12, '1' }, { 0x16, '6' }, { 0x1B, '-' }, { 0x24, 0xff0d },
        { 0x31, ' ' }, { kKeyF1, 0xffbe }, { 0x6F, 0xffbe + 11 }, { 0x7E, 0xff52 }, { 0x52, 0xffb0 },
        { 0x0A, std::nullopt }, { 0x34, std::nullopt }, { 500, std::nullopt },
    };
    for (const auto& entry : keys) {
        EXPECT_EQ(PlimHotkeyKeyTable::keysymForKeyCode(entry.keyCode), entry.keysym) << entry.keyCode;
    }
    using Modifiers = PlimHotkeyKeyTable::Modifiers;
    EXPECT_EQ(PlimHotkeyKeyTable::modifiersForCarbonMask(768), (Modifiers { true, true, false, false }));
    EXPECT_EQ(PlimHotkeyKeyTable::modifiersForCarbonMask(2304), (Modifiers { true, false, true, false }));
    EXPECT_EQ(PlimHotkeyKeyTable::modifiersForCarbonMask(4096), (Modifiers { false, false, false, true }));
    EXPECT_EQ(PlimHotkeyKeyTable::modifiersForCarbonMask(0), Modifiers {});
    EXPECT_FALSE(PlimHotkeyKeyTable::modifiersForCarbonMask(1024).has_value()) << "caps lock is no hot-key modifier";
    EXPECT_FALSE(PlimHotkeyKeyTable::modifiersForCarbonMask(768 | 8192).has_value());
}

TEST(PlimGlobalHotkeyManager, IdentifiersCountOnAndAreNeverReused)
{
    Fixture fixture;
    auto& manager = *fixture.manager;
    EXPECT_TRUE(manager.isEventHandlerInstalled());
    EXPECT_EQ(manager.registerHotkey({ kKeyK, 768 }, [] { }), 1u);
    EXPECT_EQ(manager.registerHotkey({ kKeyJ, 768 }, [] { }), 2u);

    fixture.state->refusedKeys.insert(kKeyF1);
    EXPECT_EQ(manager.registerHotkey({ kKeyF1, 0 }, [] { }), std::nullopt);
    EXPECT_EQ(manager.registrationCount(), 2u) << "a refused registration stores nothing";
    EXPECT_EQ(manager.registerHotkey({ kKeyK, 2304 }, [] { }), 4u) << "the refused one used up 3";

    // Unknown identifiers and second unregistrations change nothing.
    manager.unregister(99);
    manager.unregister(3);
    EXPECT_EQ(manager.registrationCount(), 3u);
    manager.unregister(2);
    manager.unregister(2);
    EXPECT_FALSE(manager.isRegistered(2));
    EXPECT_EQ(fixture.state->grabs.size(), 2u);
    EXPECT_EQ(fixture.state->unregisterCalls, 1);

    manager.unregisterAll();
    EXPECT_TRUE(fixture.state->grabs.empty());
    EXPECT_EQ(manager.registrationCount(), 0u);
    EXPECT_EQ(manager.registerHotkey({ kKeyK, 768 }, [] { }), 5u) << "counting does not restart";
    EXPECT_TRUE(manager.isEventHandlerInstalled());
}

TEST(PlimGlobalHotkeyManager, PressRunsTheActionLaterOnTheMainThread)
{
    Fixture fixture;
    int runs = 0;
    QThread* ranOn = nullptr;
    const PlimHotkeyDescriptor combination { kKeyK, 768 };
    ASSERT_TRUE(fixture.manager->registerHotkey(combination, [&] {
        ++runs;
        ranOn = QThread::currentThread();
    }));

    EXPECT_EQ(press(*fixture.state, combination), 0);
    EXPECT_EQ(runs, 0) << "the event is answered before the action runs";
    ASSERT_TRUE(waitUntil([&] { return runs == 1; }));
    EXPECT_EQ(ranOn, QCoreApplication::instance()->thread());

    EXPECT_EQ(press(*fixture.state, combination), 0);
    EXPECT_EQ(press(*fixture.state, combination), 0);
    ASSERT_TRUE(waitUntil([&] { return runs == 3; }));
}

TEST(PlimGlobalHotkeyManager, LeavesForeignAndUnreadablePressesToOthers)
{
    Fixture fixture;
    int runs = 0;
    const auto id = fixture.manager->registerHotkey({ kKeyK, 768 }, [&] { ++runs; });
    ASSERT_TRUE(id);
    auto& handler = fixture.state->handler;
    EXPECT_EQ(handler(PlimHotkeyIdentity { plimFourCharCode("OTHR"), *id }), PlimGlobalHotkeyManager::eventNotHandledStatus);
    EXPECT_EQ(handler(std::nullopt), PlimGlobalHotkeyManager::eventNotHandledStatus);
    drainQueuedActions();
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(PlimGlobalHotkeyManager::signature, 0x504C494Du) << "\"PLIM\", first character in the high byte";
    // A press of an identifier that was never registered is ours, but runs nothing.
    EXPECT_EQ(handler(PlimHotkeyIdentity { PlimGlobalHotkeyManager::signature, 77 }), 0);
    drainQueuedActions();
    EXPECT_EQ(runs, 0);
}

TEST(PlimGlobalHotkeyManager, ActionUnregisteredBeforeDeliveryDoesNotRun)
{
    Fixture fixture;
    int first = 0;
    int second = 0;
    const PlimHotkeyDescriptor one { kKeyK, 768 };
    const PlimHotkeyDescriptor two { kKeyJ, 768 };
    const auto firstID = fixture.manager->registerHotkey(one, [&] { ++first; });
    ASSERT_TRUE(fixture.manager->registerHotkey(two, [&] { ++second; }));
    ASSERT_TRUE(firstID);

    EXPECT_EQ(press(*fixture.state, one), 0);
    fixture.manager->unregister(*firstID);
    EXPECT_EQ(press(*fixture.state, two), 0);
    ASSERT_TRUE(waitUntil([&] { return second == 1; }));
    EXPECT_EQ(first, 0);
}

TEST(PlimGlobalHotkeyManager, ActionMayUnregisterEverythingWhileRunning)
{
    Fixture fixture;
    int runs = 0;
    const PlimHotkeyDescriptor combination { kKeyK, 768 };
    ASSERT_TRUE(fixture.manager->registerHotkey(combination, [&] {
        ++runs;
        fixture.manager->unregisterAll();
    }));
    press(*fixture.state, combination);
    ASSERT_TRUE(waitUntil([&] { return runs == 1; }));
    EXPECT_TRUE(fixture.state->grabs.empty());
}

TEST(PlimGlobalHotkeyManager, DestroyedManagerReleasesEverythingAndRunsNothingLater)
{
    Fixture fixture;
    int runs = 0;
    const PlimHotkeyDescriptor combination { kKeyK, 768 };
    ASSERT_TRUE(fixture.manager->registerHotkey(combination, [&] { ++runs; }));
    ASSERT_TRUE(fixture.manager->registerHotkey({ kKeyJ, 2304 }, [&] { ++runs; }));

    EXPECT_EQ(press(*fixture.state, combination), 0); // queued, not yet run
    fixture.manager.reset();

    EXPECT_TRUE(fixture.state->grabs.empty()) << "every grab is released";
    EXPECT_FALSE(fixture.state->handler) << "the event handler is removed";
    drainQueuedActions();
    EXPECT_EQ(runs, 0) << "no action runs after its manager is gone";
}

TEST(PlimGlobalHotkeyManager, SessionWithoutX11RefusesRegistrations)
{
    // The tests run Qt offscreen: there is nothing to grab.
    PlimGlobalHotkeyManager manager;
    EXPECT_FALSE(manager.isEventHandlerInstalled());
    EXPECT_EQ(manager.registerHotkey({ kKeyK, 768 }, [] { }), std::nullopt);
    EXPECT_EQ(manager.registerHotkey({ kKeyK, 768 }, [] { }), std::nullopt);
    EXPECT_EQ(manager.nextID(), 3u);
    manager.unregister(1);
    manager.unregisterAll();

    // An X11 backend whose display cannot be reached refuses as well.
    PlimX11HotkeyBackend unreachable(":65000");
    EXPECT_FALSE(unreachable.isConnected());
    EXPECT_EQ(unreachable.registerHotKey({ kKeyK, 768 }, { PlimGlobalHotkeyManager::signature, 1 }), std::nullopt);
}

// ---------------------------------------------------------------------------------------
// Real key grabs on a virtual X11 display, pressed through the XTEST extension (xdotool).

TEST(PlimGlobalHotkeyManagerX11, GrabbedCombinationFiresOnARealKeyPress)
{
    VirtualDisplay display;
    if (!display.start()) {
        SKIP_MISSING_SERVICE() << "needs Xvfb (xvfb)";
    }
    if (!display.runClient(QStringLiteral("xdotool"), { QStringLiteral("getmouselocation") })) {
        SKIP_MISSING_SERVICE() << "needs xdotool (xdotool): " << display.lastError().toStdString();
    }
    auto backend = std::make_unique<PlimX11HotkeyBackend>(display.display().toUtf8());
    ASSERT_TRUE(backend->isConnected());
    auto manager = std::make_unique<PlimGlobalHotkeyManager>(std::move(backend));
    ASSERT_TRUE(manager->isEventHandlerInstalled());

    std::vector<QString> fired;
    QThread* ranOn = nullptr;
    const auto first = manager->registerHotkey({ kKeyK, PlimHotkeyDescriptor::cmdShiftFlag }, [&] {
        fired.push_back(QStringLiteral("ctrl+shift+k"));
        ranOn = QThread::currentThread();
    });
    ASSERT_EQ(first, 1u);
    ASSERT_EQ(manager->registerHotkey({ kKeyJ, PlimHotkeyDescriptor::cmdOptionFlag },
                                      [&] { fired.push_back(QStringLiteral("ctrl+alt+j")); }),
              2u);
    EXPECT_EQ(manager->registerHotkey({ kKeyK, PlimHotkeyDescriptor::cmdShiftFlag }, [] { }), std::nullopt)
        << "one grab per combination";

    ASSERT_TRUE(display.runClient(QStringLiteral("xdotool"), { QStringLiteral("key"), QStringLiteral("ctrl+shift+k") }))
        << display.lastError().toStdString();
    ASSERT_TRUE(waitUntil([&] { return fired.size() == 1; }));
    EXPECT_EQ(fired.front(), QStringLiteral("ctrl+shift+k"));
    EXPECT_EQ(ranOn, QCoreApplication::instance()->thread());

    // With Caps Lock on the combination still fires; the plain key does not.
    ASSERT_TRUE(display.runClient(QStringLiteral("xdotool"),
                                  { QStringLiteral("key"), QStringLiteral("Caps_Lock"), QStringLiteral("k"), QStringLiteral("ctrl+shift+k"),
                                    QStringLiteral("Caps_Lock") }));
    ASSERT_TRUE(waitUntil([&] { return fired.size() == 2; }));

    // Another program cannot take a combination we hold.
    auto rivalBackend = std::make_unique<PlimX11HotkeyBackend>(display.display().toUtf8());
    PlimGlobalHotkeyManager rival(std::move(rivalBackend));
    EXPECT_EQ(rival.registerHotkey({ kKeyK, PlimHotkeyDescriptor::cmdShiftFlag }, [] { }), std::nullopt);

    // An unregistered combination no longer fires (the later press proves the earlier one
    // was delivered and ignored: events arrive in order).
    manager->unregister(*first);
    ASSERT_TRUE(display.runClient(QStringLiteral("xdotool"),
                                  { QStringLiteral("key"), QStringLiteral("ctrl+shift+k"), QStringLiteral("ctrl+alt+j") }));
    ASSERT_TRUE(waitUntil([&] { return fired.size() == 3; }));
    EXPECT_EQ(fired.back(), QStringLiteral("ctrl+alt+j"));

    // A destroyed manager leaves no grab behind: the rival can now have its combination.
    manager.reset();
    int rivalRuns = 0;
    EXPECT_TRUE(rival.registerHotkey({ kKeyJ, PlimHotkeyDescriptor::cmdOptionFlag }, [&] { ++rivalRuns; }));
    ASSERT_TRUE(display.runClient(QStringLiteral("xdotool"), { QStringLiteral("key"), QStringLiteral("ctrl+alt+j") }));
    ASSERT_TRUE(waitUntil([&] { return rivalRuns == 1; }));
    EXPECT_EQ(fired.size(), 3u);
}
