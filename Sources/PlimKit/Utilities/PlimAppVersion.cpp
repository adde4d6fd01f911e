#include "PlimAppVersion.h"

#include "PlimBuildInfo.h"
#include "PlimJSON.h"
#include "PlimTextUtils.h"

#include <QHashFunctions>

#include <limits>

// ---------------------------------------------------------------------------------------
// Bump kinds

QString toString(PlimVersionBumpKind kind)
{
    switch (kind) {
    case PlimVersionBumpKind::build:
        return QStringLiteral("build");
    case PlimVersionBumpKind::patch:
        return QStringLiteral("patch");
    case PlimVersionBumpKind::minor:
        return QStringLiteral("minor");
    case PlimVersionBumpKind::major:
        return QStringLiteral("major");
    }
    return {};
}

template <>
std::optional<PlimVersionBumpKind> fromString<PlimVersionBumpKind>(const QString& rawValue)
{
    for (PlimVersionBumpKind kind : allCases<PlimVersionBumpKind>()) {
        if (toString(kind) == rawValue) {
            return kind;
        }
    }
    return std::nullopt;
}

template <>
const QList<PlimVersionBumpKind>& allCases<PlimVersionBumpKind>()
{
    static const QList<PlimVersionBumpKind> cases {PlimVersionBumpKind::build, PlimVersionBumpKind::patch,
                                                   PlimVersionBumpKind::minor, PlimVersionBumpKind::major};
    return cases;
}

// ---------------------------------------------------------------------------------------
// Errors

QString PlimSemVerError::errorDescription() const
{
    switch (kind) {
    case Kind::invalidFormat:
        return QStringLiteral("Invalid SemVer 2.0.0 string: '") + text
            + QStringLiteral("' (expected MAJOR.MINOR.PATCH).");
    case Kind::downgradeNotAllowed:
        return QStringLiteral("Version downgrade blocked: ") + from + QStringLiteral(" -> ") + to + QStringLiteral(".");
    case Kind::multiStepJumpBlocked:
        return QStringLiteral("Multi-step version jump blocked by Korvahn policy: ") + from + QStringLiteral(" -> ")
            + to + QStringLiteral(". Only +1 increments are permitted.");
    case Kind::unexpectedBumpKind:
        return QStringLiteral("Transition ") + from + QStringLiteral(" -> ") + to
            + QStringLiteral(" does not match requested '") + toString(expected) + QStringLiteral("' bump.");
    }
    return {};
}

// ---------------------------------------------------------------------------------------
// Semantic versions

namespace {

constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();

// One piece of a version: an optional sign, then ASCII digits only, fitting in 64 bits,
// not negative (minus zero is zero).
std::optional<std::int64_t> parsePiece(QStringView piece)
{
    bool negative = false;
    qsizetype index = 0;
    if (!piece.isEmpty() && (piece[0] == QLatin1Char('+') || piece[0] == QLatin1Char('-'))) {
        negative = piece[0] == QLatin1Char('-');
        index = 1;
    }
    if (index >= piece.size()) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    for (; index < piece.size(); ++index) {
        const char16_t ch = piece[index].unicode();
        if (ch < u'0' || ch > u'9') {
            return std::nullopt;
        }
        const int digit = ch - u'0';
        if (value > (int64Max - digit) / 10) {
            // Also rejects 9223372036854775808, whose negation would fit but is negative anyway.
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    if (negative && value != 0) {
        return std::nullopt;
    }
    return value;
}

std::int64_t saturatingIncrement(std::int64_t value)
{
    return value == int64Max ? value : value + 1;
}

// True when `to` exceeds `from` by 2 or more (computed without overflow).
bool exceedsByTwoOrMore(std::int64_t to, std::int64_t from)
{
    return static_cast<__int128>(to) - static_cast<__int128>(from) >= 2;
}

} // namespace

PlimSemVer::PlimSemVer(std::int64_t major_, std::int64_t minor_, std::int64_t patch_)
    : major(major_ < 0 ? 0 : major_)
    , minor(minor_ < 0 ? 0 : minor_)
    , patch(patch_ < 0 ? 0 : patch_)
{
}

std::optional<PlimSemVer> PlimSemVer::tryParse(const QString& text)
{
    QString trimmed = PlimTextUtils::trimmedWhitespace(text);
    if (trimmed.startsWith(QLatin1Char('v')) || trimmed.startsWith(QLatin1Char('V'))) {
        trimmed.remove(0, 1);
    }
    const QList<QStringView> pieces = QStringView(trimmed).split(QLatin1Char('.'));
    if (pieces.size() != 3) {
        return std::nullopt;
    }
    const auto major_ = parsePiece(pieces[0]);
    const auto minor_ = parsePiece(pieces[1]);
    const auto patch_ = parsePiece(pieces[2]);
    if (!major_ || !minor_ || !patch_) {
        return std::nullopt;
    }
    return PlimSemVer(*major_, *minor_, *patch_);
}

std::expected<PlimSemVer, PlimSemVerError> PlimSemVer::parse(const QString& text)
{
    if (auto version = tryParse(text)) {
        return *version;
    }
    PlimSemVerError error;
    error.kind = PlimSemVerError::Kind::invalidFormat;
    error.text = text;
    return std::unexpected(error);
}

std::optional<PlimSemVer> PlimSemVer::checkedBumped(PlimVersionBumpKind kind) const
{
    switch (kind) {
    case PlimVersionBumpKind::build:
        return PlimSemVer(major, minor, patch);
    case PlimVersionBumpKind::patch:
        if (patch == int64Max) {
            return std::nullopt;
        }
        return PlimSemVer(major, minor, patch + 1);
    case PlimVersionBumpKind::minor:
        if (minor == int64Max) {
            return std::nullopt;
        }
        return PlimSemVer(major, minor + 1, 0);
    case PlimVersionBumpKind::major:
        if (major == int64Max) {
            return std::nullopt;
        }
        return PlimSemVer(major + 1, 0, 0);
    }
    return std::nullopt;
}

PlimSemVer PlimSemVer::bumped(PlimVersionBumpKind kind) const
{
    switch (kind) {
    case PlimVersionBumpKind::build:
        return PlimSemVer(major, minor, patch);
    case PlimVersionBumpKind::patch:
        return PlimSemVer(major, minor, saturatingIncrement(patch));
    case PlimVersionBumpKind::minor:
        return PlimSemVer(major, saturatingIncrement(minor), 0);
    case PlimVersionBumpKind::major:
        return PlimSemVer(saturatingIncrement(major), 0, 0);
    }
    return *this;
}

std::expected<void, PlimSemVerError> PlimSemVer::validateTransition(const PlimSemVer& from, const PlimSemVer& to,
                                                                    PlimVersionBumpKind kind)
{
    PlimSemVerError error;
    error.from = from.description();
    error.to = to.description();
    if (to < from) {
        error.kind = PlimSemVerError::Kind::downgradeNotAllowed;
        return std::unexpected(error);
    }
    // A step that would overflow is never the requested one.
    const std::optional<PlimSemVer> next = from.checkedBumped(kind);
    if (next && *next == to) {
        return {};
    }
    if (exceedsByTwoOrMore(to.major, from.major)
        || (to.major == from.major && exceedsByTwoOrMore(to.minor, from.minor))
        || (to.major == from.major && to.minor == from.minor && exceedsByTwoOrMore(to.patch, from.patch))) {
        error.kind = PlimSemVerError::Kind::multiStepJumpBlocked;
        return std::unexpected(error);
    }
    error.kind = PlimSemVerError::Kind::unexpectedBumpKind;
    error.expected = kind;
    return std::unexpected(error);
}

QString PlimSemVer::description() const
{
    return QString::number(major) + QLatin1Char('.') + QString::number(minor) + QLatin1Char('.')
        + QString::number(patch);
}

QJsonObject PlimSemVer::toJson() const
{
    return QJsonObject {
        {QStringLiteral("major"), static_cast<qint64>(major)},
        {QStringLiteral("minor"), static_cast<qint64>(minor)},
        {QStringLiteral("patch"), static_cast<qint64>(patch)},
    };
}

std::optional<PlimSemVer> PlimSemVer::fromJson(const QJsonObject& object)
{
    PlimJsonReader reader(object);
    PlimSemVer version;
    version.major = reader.int64(QStringLiteral("major"));
    version.minor = reader.int64(QStringLiteral("minor"));
    version.patch = reader.int64(QStringLiteral("patch"));
    if (!reader.ok()) {
        return std::nullopt;
    }
    return version;
}

size_t qHash(const PlimSemVer& version, size_t seed)
{
    return qHashMulti(seed, static_cast<qint64>(version.major), static_cast<qint64>(version.minor),
                      static_cast<qint64>(version.patch));
}

// ---------------------------------------------------------------------------------------
// Application version

PlimAppVersion::PlimAppVersion(QString shortVersion_, QString buildNumber_)
    : shortVersion(std::move(shortVersion_))
    , buildNumber(std::move(buildNumber_))
{
}

namespace {

QString infoText(const QVariant& value, const QString& fallback)
{
    if (!value.isValid() || value.typeId() != QMetaType::QString) {
        return fallback;
    }
    const QString trimmed = PlimTextUtils::trimmedWhitespace(value.toString());
    return trimmed.isEmpty() ? fallback : trimmed;
}

} // namespace

PlimAppVersion PlimAppVersion::fromInfo(const QVariant& shortVersionValue, const QVariant& buildValue,
                                        const QString& fallbackVersion, const QString& fallbackBuild)
{
    return PlimAppVersion(infoText(shortVersionValue, fallbackVersion), infoText(buildValue, fallbackBuild));
}

PlimAppVersion PlimAppVersion::current(const QString& fallbackVersion, const QString& fallbackBuild)
{
    return fromInfo(QVariant(QString::fromUtf8(PLIM_BUILD_VERSION)), QVariant(QString::fromUtf8(PLIM_BUILD_NUMBER)),
                    fallbackVersion, fallbackBuild);
}

QString PlimAppVersion::tag() const
{
    return QStringLiteral("v") + shortVersion;
}

QString PlimAppVersion::detailedDisplay() const
{
    return QStringLiteral("v") + shortVersion + QStringLiteral(" (") + buildNumber + QStringLiteral(")");
}

std::optional<PlimSemVer> PlimAppVersion::semVer() const
{
    return PlimSemVer::tryParse(shortVersion);
}
