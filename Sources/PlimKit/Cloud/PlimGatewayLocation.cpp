#include "PlimGatewayLocation.h"

#include "PlimServiceLocation.h"

#include <QUrl>

namespace PlimGatewayLocation {

QString resolvedGatewayURL(const std::optional<QString>& override)
{
    return PlimServiceLocation::firstSetting(override, gatewayURLEnvironmentVariable, gatewayURLDefaultsKey)
        .transform(PlimServiceLocation::trimmedSlashes)
        .value_or(QString::fromLatin1(defaultGatewayURL));
}

QString portalHostName()
{
    return QUrl(QString::fromLatin1(defaultPortalURL)).host();
}

} // namespace PlimGatewayLocation
