/*
 * Maps the permission kinds to raw text and settings addresses, and answers the permission checks
 * with constants, without asking the system or keeping any permission state.
 */
#include "PlimPermissionCenter.h"

QString toString(PlimSystemPermissionKind kind)
{
    switch (kind) {
    case PlimSystemPermissionKind::accessibility: return QStringLiteral("accessibility");
    case PlimSystemPermissionKind::screenRecording: return QStringLiteral("screenRecording");
    case PlimSystemPermissionKind::systemAudio: return QStringLiteral("systemAudio");
    }
    // Reached only when kind holds a value outside the enumerators, such as one made by a cast;
    // the result is then a null string.
    return {};
}

template <>
std::optional<PlimSystemPermissionKind> fromString<PlimSystemPermissionKind>(const QString& rawValue)
{
    return caseForRawValue<PlimSystemPermissionKind>(rawValue);
}

template <>
const QList<PlimSystemPermissionKind>& allCases<PlimSystemPermissionKind>()
{
    // Built once, on the first call, so later calls return a reference to the same list. It is
    // written by hand: a new kind must be added here as well as to both switches.
    static const QList<PlimSystemPermissionKind> cases {
        PlimSystemPermissionKind::accessibility,
        PlimSystemPermissionKind::screenRecording,
        PlimSystemPermissionKind::systemAudio,
    };
    return cases;
}

std::optional<QUrl> settingsURL(PlimSystemPermissionKind kind)
{
    QString text;
    switch (kind) {
    case PlimSystemPermissionKind::accessibility:
        text = QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility");
        break;
    case PlimSystemPermissionKind::screenRecording:
        text = QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture");
        break;
    case PlimSystemPermissionKind::systemAudio:
        text = QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_AudioCapture");
        break;
    }
    // StrictMode makes a malformed address invalid instead of repairing it. An unlisted kind
    // leaves text empty, which also ends as nullopt.
    const QUrl url(text, QUrl::StrictMode);
    if (text.isEmpty() || !url.isValid()) {
        return std::nullopt;
    }
    return url;
}

namespace PlimPermissionCenter {

bool isAccessibilityGranted(bool prompt)
{
    Q_UNUSED(prompt);
    return true;
}

bool isScreenRecordingGranted()
{
    return true;
}

void openSystemSettings(PlimSystemPermissionKind kind)
{
    Q_UNUSED(kind);
}

} // namespace PlimPermissionCenter
