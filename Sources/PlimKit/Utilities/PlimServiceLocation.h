#pragma once

#include <QString>
#include <QUrl>

#include <optional>

// Service addresses are resolved in one order everywhere: an explicit argument, an
// environment variable, a user default, a built-in value; each trimmed of white space and
// line breaks, a blank one counting as absent.
namespace PlimServiceLocation {

// The first of `override`, the environment variable and the user default (of the kit's
// defaults application) that is not blank, trimmed; nothing when none is set.
std::optional<QString> firstSetting(const std::optional<QString>& override, const char* environmentVariable,
                                    const char* defaultsKey);

// `text` without its leading and trailing "/" characters.
QString trimmedSlashes(const QString& text);

// True for an https address with a host, and for http to "localhost" or a loopback IP
// address (a local test server): the only addresses a secret or a report is sent to.
bool isTrustedTransport(const QUrl& url);

} // namespace PlimServiceLocation
