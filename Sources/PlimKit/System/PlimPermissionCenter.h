#pragma once

#include "PlimRawValue.h"

#include <QString>
#include <QUrl>

#include <optional>

// The privacy permissions the maker's tools ask for.
enum class PlimSystemPermissionKind {
    accessibility,
    screenRecording,
    systemAudio,
};

// The raw value, also the kind's identity: "accessibility", "screenRecording", "systemAudio".
QString toString(PlimSystemPermissionKind kind);
template <>
std::optional<PlimSystemPermissionKind> fromString<PlimSystemPermissionKind>(const QString& rawValue);
template <>
const QList<PlimSystemPermissionKind>& allCases<PlimSystemPermissionKind>();

// The address of the kind's page in the sibling platform's privacy settings, shared with
// the suite's other builds ("x-apple.systempreferences:..."); nothing when it does not parse.
// Linux has no handler for it and openSystemSettings() never opens it.
std::optional<QUrl> settingsURL(PlimSystemPermissionKind kind);

// Checks of the privacy permissions. Linux desktops have no notion of per-program trust
// for these: any program of the user may use the accessibility bus, and screen capture is
// either open (X11) or asked for by the desktop at the moment of capture (Wayland portal),
// so there is nothing to preflight and nothing to grant beforehand. What Linux has no
// notion of is reported as granted.
namespace PlimPermissionCenter {

// Whether the process may use the accessibility interfaces: always true here. `prompt` is
// accepted for the shared interface; there is never anything to ask the user.
bool isAccessibilityGranted(bool prompt);

// Whether screen capture is allowed, without prompting: always true here.
bool isScreenRecordingGranted();

// Would open the desktop's settings page for the permission. No Linux desktop has a page
// for these permissions (they are granted), so nothing is opened and nothing is started;
// in particular the sibling platform's settings address is never handed to the system's
// URL opener, which would try to find a program for an unknown scheme.
void openSystemSettings(PlimSystemPermissionKind kind);

} // namespace PlimPermissionCenter
