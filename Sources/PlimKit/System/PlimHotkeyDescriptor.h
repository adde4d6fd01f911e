#pragma once

#include <QHashFunctions>
#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <expected>

// One global key combination, written in the classic Mac event manager's terms so that
// the suite's applications share one stored form: a virtual key code of the Mac key-code
// space (0 = A, 40 = K, 122 = F1, ...) and a modifier mask (command 256, shift 512,
// option 2048, control 4096). On Linux command is Ctrl, option is Alt and control is the
// Super key (see PlimHotkeyKeyTable).
struct PlimHotkeyDescriptor {
    std::uint32_t keyCode = 0;
    std::uint32_t carbonModifiers = 0;

    // Modifier bits of the mask.
    static constexpr std::uint32_t commandModifier = 256;
    static constexpr std::uint32_t shiftModifier = 512;
    static constexpr std::uint32_t optionModifier = 2048;
    static constexpr std::uint32_t controlModifier = 4096;

    // Two common combinations: command + shift, command + option.
    static constexpr std::uint32_t cmdShiftFlag = 768;
    static constexpr std::uint32_t cmdOptionFlag = 2304;

    friend bool operator==(const PlimHotkeyDescriptor&, const PlimHotkeyDescriptor&) = default;

    // {"carbonModifiers": n, "keyCode": n}
    QJsonObject toJson() const;
    // Both keys are required and must be whole numbers within 0 ... 2^32 - 1.
    static std::expected<PlimHotkeyDescriptor, QString> fromJson(const QJsonObject& object);
};

inline size_t qHash(const PlimHotkeyDescriptor& descriptor, size_t seed = 0) noexcept
{
    return qHashMulti(seed, descriptor.keyCode, descriptor.carbonModifiers);
}
