#pragma once

#include "PlimHotkeyDescriptor.h"

#include <cstdint>
#include <functional>
#include <optional>

// The identity a hot key is registered under: the registering component's four-character
// signature plus that component's own number for it. A press reports the identity back,
// so every component recognises its own hot keys among all presses of the process.
struct PlimHotkeyIdentity {
    std::uint32_t signature = 0;
    std::uint32_t id = 0;

    friend bool operator==(const PlimHotkeyIdentity&, const PlimHotkeyIdentity&) = default;
};

// Four characters packed into 32 bits, the first in the most significant byte.
constexpr std::uint32_t plimFourCharCode(const char (&code)[5])
{
    return (std::uint32_t(std::uint8_t(code[0])) << 24) | (std::uint32_t(std::uint8_t(code[1])) << 16)
        | (std::uint32_t(std::uint8_t(code[2])) << 8) | std::uint32_t(std::uint8_t(code[3]));
}

// Where global hot keys come from: the window system's key grabs (PlimX11HotkeyBackend),
// or nothing at all in a session that offers no such service. The manager owns one
// backend; every call happens on the thread the manager lives on (the main thread), and
// the backend calls the event handler there too.
class PlimHotkeyBackend {
public:
    // The backend's handle of one registration.
    using Reference = std::uint64_t;
    // Called for every hot-key press with the identity it was registered under (nothing when
    // the press carries no readable identity). Answers 0 when it handled the press, any
    // other status to leave it to others.
    using EventHandler = std::function<int(std::optional<PlimHotkeyIdentity>)>;

    virtual ~PlimHotkeyBackend() = default;

    // Installs the one event handler; false when the backend cannot deliver events.
    virtual bool installEventHandler(EventHandler handler) = 0;
    // Removes it: no press reaches it afterwards.
    virtual void removeEventHandler() = 0;
    // Grabs the combination; nothing when the system refuses it (taken by another program,
    // a key or modifier it cannot express, no display).
    virtual std::optional<Reference> registerHotKey(const PlimHotkeyDescriptor& descriptor, PlimHotkeyIdentity identity) = 0;
    // Releases the grab; 0 on success, another status when it was not registered.
    virtual int unregisterHotKey(Reference reference) = 0;
};

// The backend of a session without global key grabs (Wayland without X11, offscreen,
// command-line programs): every registration is refused, nothing else happens.
class PlimUnavailableHotkeyBackend final : public PlimHotkeyBackend {
public:
    bool installEventHandler(EventHandler) override { return false; }
    void removeEventHandler() override { }
    std::optional<Reference> registerHotKey(const PlimHotkeyDescriptor&, PlimHotkeyIdentity) override { return std::nullopt; }
    int unregisterHotKey(Reference) override { return -1; }
};
