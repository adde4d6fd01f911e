#include "PlimHotkeyKeyTable.h"

#include "PlimHotkeyDescriptor.h"

#include <utility>

namespace {

// X keysyms used below (values from the X protocol's keysym table).
constexpr std::uint32_t XK_Return = 0xff0d;
constexpr std::uint32_t XK_Tab = 0xff09;
constexpr std::uint32_t XK_BackSpace = 0xff08;
constexpr std::uint32_t XK_Escape = 0xff1b;
constexpr std::uint32_t XK_Delete = 0xffff;
constexpr std::uint32_t XK_Home = 0xff50;
constexpr std::uint32_t XK_Left = 0xff51;
constexpr std::uint32_t XK_Up = 0xff52;
constexpr std::uint32_t XK_Right = 0xff53;
constexpr std::uint32_t XK_Down = 0xff54;
constexpr std::uint32_t XK_Prior = 0xff55;
constexpr std::uint32_t XK_Next = 0xff56;
constexpr std::uint32_t XK_End = 0xff57;
constexpr std::uint32_t XK_Help = 0xff6a;
constexpr std::uint32_t XK_KP_Enter = 0xff8d;
constexpr std::uint32_t XK_KP_Multiply = 0xffaa;
constexpr std::uint32_t XK_KP_Add = 0xffab;
constexpr std::uint32_t XK_KP_Subtract = 0xffad;
constexpr std::uint32_t XK_KP_Decimal = 0xffae;
constexpr std::uint32_t XK_KP_Divide = 0xffaf;
constexpr std::uint32_t XK_KP_0 = 0xffb0;
constexpr std::uint32_t XK_KP_Equal = 0xffbd;
constexpr std::uint32_t XK_F1 = 0xffbe;
constexpr std::uint32_t XF86_AudioLowerVolume = 0x1008ff11;
constexpr std::uint32_t XF86_AudioMute = 0x1008ff12;
constexpr std::uint32_t XF86_AudioRaiseVolume = 0x1008ff13;

constexpr std::uint32_t fKey(int number) { return XK_F1 + std::uint32_t(number - 1); }
constexpr std::uint32_t keypad(int digit) { return XK_KP_0 + std::uint32_t(digit); }

// Mac virtual key code -> keysym. Letters and symbols are the Latin-1 keysyms, which
// equal their character codes.
constexpr std::pair<std::uint32_t, std::uint32_t> kKeys[] = {
    { 0x00, 'a' }, { 0x01, 's' }, { 0x02, 'd' }, { 0x03, 'f' }, { 0x04, 'h' }, { 0x05, 'g' },
    { 0x06, 'z' }, { 0x07, 'x' }, { 0x08, 'c' }, { 0x09, 'v' }, { 0x0B, 'b' }, { 0x0C, 'q' },
    { 0x0D, 'w' }, { 0x0E, 'e' }, { 0x0F, 'r' }, { 0x10, 'y' }, { 0x11, 't' }, { 0x12, '1' },
    { 0x13, '2' }, { 0x14, '3' }, { 0x15, '4' }, { 0x16, '6' }, { 0x17, '5' }, { 0x18, '=' },
    { 0x19, '9' }, { 0x1A, '7' }, { 0x1B, '-' }, { 0x1C, '8' }, { 0x1D, '0' }, { 0x1E, ']' },
    { 0x1F, 'o' }, { 0x20, 'u' }, { 0x21, '[' }, { 0x22, 'i' }, { 0x23, 'p' }, { 0x24, XK_Return },
    { 0x25, 'l' }, { 0x26, 'j' }, { 0x27, '\'' }, { 0x28, 'k' }, { 0x29, ';' }, { 0x2A, '\\' },
    { 0x2B, ',' }, { 0x2C, '/' }, { 0x2D, 'n' }, { 0x2E, 'm' }, { 0x2F, '.' }, { 0x30, XK_Tab },
    { 0x31, ' ' }, { 0x32, '`' }, { 0x33, XK_BackSpace }, { 0x35, XK_Escape },
    { 0x40, fKey(17) }, { 0x41, XK_KP_Decimal }, { 0x43, XK_KP_Multiply }, { 0x45, XK_KP_Add },
    { 0x48, XF86_AudioRaiseVolume }, { 0x49, XF86_AudioLowerVolume }, { 0x4A, XF86_AudioMute },
    { 0x4B, XK_KP_Divide }, { 0x4C, XK_KP_Enter }, { 0x4E, XK_KP_Subtract }, { 0x4F, fKey(18) },
    { 0x50, fKey(19) }, { 0x51, XK_KP_Equal }, { 0x52, keypad(0) }, { 0x53, keypad(1) },
    { 0x54, keypad(2) }, { 0x55, keypad(3) }, { 0x56, keypad(4) }, { 0x57, keypad(5) },
    { 0x58, keypad(6) }, { 0x59, keypad(7) }, { 0x5A, fKey(20) }, { 0x5B, keypad(8) },
    { 0x5C, keypad(9) }, { 0x60, fKey(5) }, { 0x61, fKey(6) }, { 0x62, fKey(7) }, { 0x63, fKey(3) },
    { 0x64, fKey(8) }, { 0x65, fKey(9) }, { 0x67, fKey(11) }, { 0x69, fKey(13) }, { 0x6A, fKey(16) },
    { 0x6B, fKey(14) }, { 0x6D, fKey(10) }, { 0x6F, fKey(12) }, { 0x71, fKey(15) }, { 0x72, XK_Help },
    { 0x73, XK_Home }, { 0x74, XK_Prior }, { 0x75, XK_Delete }, { 0x76, fKey(4) }, { 0x77, XK_End },
    { 0x78, fKey(2) }, { 0x79, XK_Next }, { 0x7A, fKey(1) }, { 0x7B, XK_Left }, { 0x7C, XK_Right },
    { 0x7D, XK_Down }, { 0x7E, XK_Up },
};

} // namespace

namespace PlimHotkeyKeyTable {

std::optional<std::uint32_t> keysymForKeyCode(std::uint32_t keyCode)
{
    for (const auto& [code, keysym] : kKeys) {
        if (code == keyCode) {
            return keysym;
        }
    }
    return std::nullopt;
}

std::optional<Modifiers> modifiersForCarbonMask(std::uint32_t carbonModifiers)
{
    constexpr std::uint32_t known = PlimHotkeyDescriptor::commandModifier | PlimHotkeyDescriptor::shiftModifier
        | PlimHotkeyDescriptor::optionModifier | PlimHotkeyDescriptor::controlModifier;
    if ((carbonModifiers & ~known) != 0) {
        return std::nullopt;
    }
    Modifiers modifiers;
    modifiers.control = (carbonModifiers & PlimHotkeyDescriptor::commandModifier) != 0;
    modifiers.shift = (carbonModifiers & PlimHotkeyDescriptor::shiftModifier) != 0;
    modifiers.alt = (carbonModifiers & PlimHotkeyDescriptor::optionModifier) != 0;
    modifiers.super = (carbonModifiers & PlimHotkeyDescriptor::controlModifier) != 0;
    return modifiers;
}

} // namespace PlimHotkeyKeyTable
