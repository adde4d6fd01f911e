#pragma once

#include "PlimHotkeyBackend.h"
#include "PlimHotkeyDescriptor.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

// System-wide keyboard shortcuts that work while another program is in front. Each
// registration gets an identifier of its own (1, 2, 3, ... never reused during the
// manager's life, also not after a refused registration or unregisterAll()); a press runs
// the registration's action on the main thread, after the window system's event has been
// answered.
//
// Create and use the manager on the main thread. Destroying it releases every grab and
// its event handler first, and actions still queued for it are dropped: no action ever
// runs after the manager is gone.
class PlimGlobalHotkeyManager final : public QObject {
    Q_OBJECT

public:
    using Action = std::function<void()>;

    // The signature of this manager's hot keys ("PLIM").
    static constexpr std::uint32_t signature = plimFourCharCode("PLIM");
    // The answer to a press that is not this manager's.
    static constexpr int eventNotHandledStatus = -9874;

    // A manager on the session's own backend (see sessionBackend()).
    explicit PlimGlobalHotkeyManager(QObject* parent = nullptr);
    // A manager on the given backend (tests, other displays).
    explicit PlimGlobalHotkeyManager(std::unique_ptr<PlimHotkeyBackend> backend, QObject* parent = nullptr);
    ~PlimGlobalHotkeyManager() override;

    // The X11 key grabs of the display the application shows its windows on, when it runs
    // on the X11 platform; otherwise a backend that refuses every registration.
    static std::unique_ptr<PlimHotkeyBackend> sessionBackend();

    // Registers the combination (register is a C++ keyword). The new identifier, or nothing
    // when the system refused the combination; an identifier is used up either way.
    std::optional<std::uint32_t> registerHotkey(const PlimHotkeyDescriptor& descriptor, Action action);
    // Identifiers that are not registered are ignored.
    void unregister(std::uint32_t id);
    // Releases every registration; identifiers keep counting on.
    void unregisterAll();

    // The event handler the backend calls for a press: answers eventNotHandledStatus when
    // the identity is missing or not this manager's, otherwise schedules the action on the
    // main thread and answers 0 at once.
    int handleHotKeyEvent(std::optional<PlimHotkeyIdentity> identity);

    // The identifier the next registration receives.
    std::uint64_t nextID() const { return m_nextID; }
    bool isRegistered(std::uint32_t id) const { return m_handlers.contains(id); }
    std::size_t registrationCount() const { return m_handlers.size(); }
    bool isEventHandlerInstalled() const { return m_eventHandlerInstalled; }

private:
    void runAction(std::uint32_t id);

    std::unique_ptr<PlimHotkeyBackend> m_backend;
    // Counts past the 32-bit range so that an exhausted counter refuses instead of wrapping.
    std::uint64_t m_nextID = 1;
    std::map<std::uint32_t, PlimHotkeyBackend::Reference> m_hotKeyRefs;
    std::map<std::uint32_t, Action> m_handlers;
    bool m_eventHandlerInstalled = false;
};
