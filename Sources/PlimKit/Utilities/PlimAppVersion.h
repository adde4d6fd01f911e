#pragma once

#include "PlimRawValue.h"

#include <QJsonObject>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <expected>
#include <optional>

// The kinds of version step. Raw values are the case names.
enum class PlimVersionBumpKind { build, patch, minor, major };

QString toString(PlimVersionBumpKind kind);
template <>
std::optional<PlimVersionBumpKind> fromString<PlimVersionBumpKind>(const QString& rawValue);
template <>
const QList<PlimVersionBumpKind>& allCases<PlimVersionBumpKind>();

// Why a version text or a version step was refused. The description is English in
// every interface language (it is a developer-facing policy message).
struct PlimSemVerError {
    enum class Kind { invalidFormat, downgradeNotAllowed, multiStepJumpBlocked, unexpectedBumpKind };

    Kind kind = Kind::invalidFormat;
    QString text; // invalidFormat: the rejected text exactly as passed
    QString from;
    QString to;
    PlimVersionBumpKind expected = PlimVersionBumpKind::build; // unexpectedBumpKind

    bool operator==(const PlimSemVerError&) const = default;

    QString errorDescription() const;
};

// A strict MAJOR.MINOR.PATCH version with a one-step-at-a-time policy.
struct PlimSemVer {
    std::int64_t major = 0;
    std::int64_t minor = 0;
    std::int64_t patch = 0;

    PlimSemVer() = default;
    // A negative number is stored as 0.
    PlimSemVer(std::int64_t major, std::int64_t minor, std::int64_t patch);

    // Parses "1.2.3", "v1.2.3", " V01.02.03 ", "+1.2.3"; nothing for every other text.
    static std::optional<PlimSemVer> tryParse(const QString& text);
    // The same parse, failing with invalidFormat carrying `text` exactly as passed.
    static std::expected<PlimSemVer, PlimSemVerError> parse(const QString& text);

    // The next version for a kind of step. A number already at the 64-bit maximum stays
    // there (use checkedBumped to detect that).
    PlimSemVer bumped(PlimVersionBumpKind kind) const;
    // The next version, or nothing when the step would overflow.
    std::optional<PlimSemVer> checkedBumped(PlimVersionBumpKind kind) const;

    // Allowed: no downgrade, and `to` is exactly `from` bumped by `kind`.
    static std::expected<void, PlimSemVerError> validateTransition(const PlimSemVer& from, const PlimSemVer& to,
                                                                   PlimVersionBumpKind kind);

    // "1.4.0".
    QString description() const;

    // {"major":1,"minor":4,"patch":0}; decoding requires the three integers and takes them as they are.
    QJsonObject toJson() const;
    static std::optional<PlimSemVer> fromJson(const QJsonObject& object);

    bool operator==(const PlimSemVer&) const = default;
    auto operator<=>(const PlimSemVer&) const = default;
};

size_t qHash(const PlimSemVer& version, size_t seed = 0);

// The running application's marketing version and build number.
struct PlimAppVersion {
    QString shortVersion;
    QString buildNumber;

    PlimAppVersion() = default;
    PlimAppVersion(QString shortVersion, QString buildNumber);

    // The version this program was built as (the build's version and build number),
    // read anew on every call; a blank value falls back.
    static PlimAppVersion current(const QString& fallbackVersion = QStringLiteral("1.0.0"),
                                  const QString& fallbackBuild = QStringLiteral("100"));

    // The same rules over raw information values: a text is trimmed of white space and
    // line breaks; a missing value, a value that is not a text, or a blank text gives the
    // fallback (taken as passed).
    static PlimAppVersion fromInfo(const QVariant& shortVersionValue, const QVariant& buildValue,
                                   const QString& fallbackVersion, const QString& fallbackBuild);

    // "v1.4.0".
    QString tag() const;
    // "v1.4.0 (57)".
    QString detailedDisplay() const;
    // shortVersion parsed strictly; nothing for "2.4".
    std::optional<PlimSemVer> semVer() const;

    bool operator==(const PlimAppVersion&) const = default;
};
