#pragma once

#include <QString>

#include <optional>

// Where the maker's credits gateway and account portal live.
namespace PlimGatewayLocation {

// Built-in base address of the credits gateway: an https origin, no path, no trailing "/".
inline constexpr const char* defaultGatewayURL = "https://api.korvahn.com";

// Built-in base address of the account portal, in the same form.
inline constexpr const char* defaultPortalURL = "https://korvahn.com";

// User default that may point the kit at another gateway.
inline constexpr const char* gatewayURLDefaultsKey = "com.korvahn.creditsGatewayURL";

// Environment variable that may point the kit at another gateway.
inline constexpr const char* gatewayURLEnvironmentVariable = "KORVAHN_API_URL";

// The gateway base address, resolved afresh on every call: the first of `override`, the
// environment variable KORVAHN_API_URL and the user default com.korvahn.creditsGatewayURL
// that is not empty after trimming white space and line breaks, with every leading and
// trailing "/" removed; otherwise defaultGatewayURL. Not validated as a URL. Callable from
// any thread.
QString resolvedGatewayURL(const std::optional<QString>& override = std::nullopt);

// Host name of the account portal ("korvahn.com"), shown in texts that name the portal.
QString portalHostName();

} // namespace PlimGatewayLocation
