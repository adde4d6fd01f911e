#pragma once

#include <cstdint>
#include <optional>

// Translation of the Mac key-code space that PlimHotkeyDescriptor stores into X11 terms.
//
// Key codes name physical keys of a US layout (0 = A, 18 = 1, 36 = Return, 122 = F1, ...);
// each becomes the X keysym printed on that key (lower-case letters, unshifted symbols),
// which the display's keyboard map then turns into its own key codes.
//
// Modifiers: command (256) is Ctrl, shift (512) is Shift, option (2048) is Alt and
// control (4096) is the Super key, the same pairing Qt uses between the two systems.
namespace PlimHotkeyKeyTable {

// The keysym of a Mac virtual key code; nothing for codes without a counterpart.
std::optional<std::uint32_t> keysymForKeyCode(std::uint32_t keyCode);

// The logical modifiers of a Mac modifier mask. Nothing when the mask holds a bit other
// than the four above (caps lock, right-hand variants, mouse buttons).
struct Modifiers {
    bool control = false; // from command
    bool shift = false;
    bool alt = false;     // from option
    bool super = false;   // from control

    friend bool operator==(const Modifiers&, const Modifiers&) = default;
};
std::optional<Modifiers> modifiersForCarbonMask(std::uint32_t carbonModifiers);

} // namespace PlimHotkeyKeyTable
