#include "PlimGatewayLocation.h"

#include "PlimCloudText.h"
#include "PlimPaths.h"
#include "PlimTextUtils.h"

#include <QUrl>

namespace PlimGatewayLocation {

namespace {

// Trimmed of white space and line breaks, then of every leading and trailing "/";
// nullopt when nothing is left after the first trim.
std::optional<QString> candidate(const QString& raw)
{
    const QString trimmed = PlimTextUtils::trimmedWhitespace(raw);
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    return PlimCloudText::withoutSurroundingSlashes(trimmed);
}

} // namespace

QString resolvedGatewayURL(const std::optional<QString>& override)
{
    if (override) {
        if (auto value = candidate(*override)) {
            return *value;
        }
    }
    if (auto value = candidate(qEnvironmentVariable(gatewayURLEnvironmentVariable))) {
        return *value;
    }
    const auto defaults = PlimPaths::userDefaults(PlimPaths::defaultsApplicationName());
    const QVariant stored = defaults->value(QLatin1String(gatewayURLDefaultsKey));
    if (stored.isValid() && stored.canConvert<QString>()) {
        if (auto value = candidate(stored.toString())) {
            return *value;
        }
    }
    return QString::fromLatin1(defaultGatewayURL);
}

QString portalHostName()
{
    return QUrl(QString::fromLatin1(defaultPortalURL)).host();
}

} // namespace PlimGatewayLocation
