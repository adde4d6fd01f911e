/*
 * Turns a key combination into its stored JSON object and back, refusing input whose numbers would
 * not fit the descriptor's 32-bit fields.
 */
#include "PlimHotkeyDescriptor.h"

#include "PlimJSON.h"

#include <limits>

QJsonObject PlimHotkeyDescriptor::toJson() const
{
    // Widened to qint64, which holds the whole unsigned 32-bit range; as int, values from 2^31 up
    // would turn negative.
    return QJsonObject {
        { QStringLiteral("keyCode"), qint64(keyCode) },
        { QStringLiteral("carbonModifiers"), qint64(carbonModifiers) },
    };
}

std::expected<PlimHotkeyDescriptor, QString> PlimHotkeyDescriptor::fromJson(const QJsonObject& object)
{
    PlimJsonReader reader(object);
    const qint64 keyCode = reader.int64(QStringLiteral("keyCode"));
    const qint64 modifiers = reader.int64(QStringLiteral("carbonModifiers"));
    // One check covers both reads, before either value is used.
    if (!reader.ok()) {
        return std::unexpected(reader.error());
    }
    // Compared in 64 bits before narrowing: 4294967296 would otherwise wrap to 0, a valid key
    // code.
    constexpr qint64 maximum = std::numeric_limits<std::uint32_t>::max();
    if (keyCode < 0 || keyCode > maximum) {
        return std::unexpected(QStringLiteral("keyCode is out of range"));
    }
    if (modifiers < 0 || modifiers > maximum) {
        return std::unexpected(QStringLiteral("carbonModifiers is out of range"));
    }
    return PlimHotkeyDescriptor { std::uint32_t(keyCode), std::uint32_t(modifiers) };
}
