#include "PlimAppVersion.h"
#include "PlimBuildInfo.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <limits>

namespace {

constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();

} // namespace

TEST(PlimAppVersionTest, InformationValuesAreTrimmedWithFallbacks)
{
    const QString fallbackVersion = QStringLiteral("1.0.0");
    const QString fallbackBuild = QStringLiteral("100");
    struct Case {
        QVariant version;
        QVariant build;
        QString expectedVersion;
        QString expectedBuild;
    };
    const Case cases[] = {
        {QStringLiteral(" 2.4 "), QStringLiteral("57"), QStringLiteral("2.4"), QStringLiteral("57")},
        {QVariant(), QVariant(), fallbackVersion, fallbackBuild},
        {QStringLiteral(" \n\t "), QStringLiteral(""), fallbackVersion, fallbackBuild},
        {QVariant(24), QVariant(3.5), fallbackVersion, fallbackBuild}, // not texts
        {QStringLiteral("\u00A01.2.3\u2028"), QStringLiteral("\n99\n"), QStringLiteral("1.2.3"), QStringLiteral("99")},
    };
    for (const Case& testCase : cases) {
        const PlimAppVersion version = PlimAppVersion::fromInfo(testCase.version, testCase.build, fallbackVersion, fallbackBuild);
        EXPECT_EQ(version.shortVersion, testCase.expectedVersion);
        EXPECT_EQ(version.buildNumber, testCase.expectedBuild);
    }
    // Fallbacks are taken as passed, untrimmed.
    EXPECT_EQ(PlimAppVersion::fromInfo({}, {}, QStringLiteral(" x "), QStringLiteral(" y ")),
              PlimAppVersion(QStringLiteral(" x "), QStringLiteral(" y ")));
}

TEST(PlimAppVersionTest, CurrentComesFromTheBuild)
{
    const PlimAppVersion version = PlimAppVersion::current();
    const QString built = QString::fromUtf8(PLIM_BUILD_VERSION).trimmed();
    EXPECT_EQ(version.shortVersion, built.isEmpty() ? QStringLiteral("1.0.0") : built);
    EXPECT_FALSE(version.buildNumber.isEmpty());
    EXPECT_EQ(version, PlimAppVersion::current(QStringLiteral("1.0.0"), QStringLiteral("100")));
}

TEST(PlimAppVersionTest, DisplayForms)
{
    const PlimAppVersion version(QStringLiteral("1.4.0"), QStringLiteral("57"));
    EXPECT_EQ(version.tag(), QStringLiteral("v1.4.0"));
    EXPECT_EQ(version.detailedDisplay(), QStringLiteral("v1.4.0 (57)"));
    ASSERT_TRUE(version.semVer().has_value());
    EXPECT_EQ(*version.semVer(), PlimSemVer(1, 4, 0));
    EXPECT_FALSE(PlimAppVersion(QStringLiteral("2.4"), QStringLiteral("1")).semVer().has_value());
}

TEST(PlimAppVersionTest, ParsingTable)
{
    const struct {
        const char* text;
        std::optional<PlimSemVer> expected;
    } cases[] = {
        {"1.2.3", PlimSemVer(1, 2, 3)},
        {"v1.2.3", PlimSemVer(1, 2, 3)},
        {"V1.2.3", PlimSemVer(1, 2, 3)},
        {"+1.2.3", PlimSemVer(1, 2, 3)},
        {"  1.2.3 \n", PlimSemVer(1, 2, 3)},
        {"01.02.03", PlimSemVer(1, 2, 3)},
        {"-0.0.1", PlimSemVer(0, 0, 1)},
        {"9223372036854775807.0.0", PlimSemVer(int64Max, 0, 0)},
        {"1.2", std::nullopt},
        {"1.2.3.4", std::nullopt},
        {"1..3", std::nullopt},
        {"1.2.", std::nullopt},
        {"1.2.3-beta", std::nullopt},
        {"1.2.3+42", std::nullopt},
        {"-1.2.3", std::nullopt},
        {"1. 2.3", std::nullopt},
        {"vv1.2.3", std::nullopt},
        {"+.1.2", std::nullopt},
        {"++1.2.3", std::nullopt},
        {"9223372036854775808.0.0", std::nullopt},
        {"1.2.٣", std::nullopt}, // only ASCII digits
        {"", std::nullopt},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(PlimSemVer::tryParse(QString::fromUtf8(testCase.text)), testCase.expected) << testCase.text;
    }
}

TEST(PlimAppVersionTest, ParseErrorCarriesTheTextAsPassed)
{
    const auto parsed = PlimSemVer::parse(QStringLiteral("  nope  "));
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().kind, PlimSemVerError::Kind::invalidFormat);
    EXPECT_EQ(parsed.error().text, QStringLiteral("  nope  "));
    EXPECT_EQ(parsed.error().errorDescription(),
              QStringLiteral("Invalid SemVer 2.0.0 string: '  nope  ' (expected MAJOR.MINOR.PATCH)."));
    EXPECT_EQ(*PlimSemVer::parse(QStringLiteral("v2.0.1")), PlimSemVer(2, 0, 1));
}

TEST(PlimAppVersionTest, ConstructionOrderingAndText)
{
    EXPECT_EQ(PlimSemVer(-3, 2, -1), PlimSemVer(0, 2, 0));
    EXPECT_EQ(PlimSemVer(1, 4, 0).description(), QStringLiteral("1.4.0"));
    EXPECT_GT(PlimSemVer(1, 10, 0), PlimSemVer(1, 9, 9));
    EXPECT_GT(PlimSemVer(2, 0, 0), PlimSemVer(1, 99, 99));
    EXPECT_LT(PlimSemVer(1, 2, 3), PlimSemVer(1, 2, 4));
    EXPECT_EQ(qHash(PlimSemVer(1, 2, 3)), qHash(PlimSemVer(1, 2, 3)));
}

TEST(PlimAppVersionTest, JsonRoundTripTakesValuesAsTheyAre)
{
    const PlimSemVer version(1, 4, 0);
    EXPECT_EQ(QJsonDocument(version.toJson()).toJson(QJsonDocument::Compact), QByteArray(R"({"major":1,"minor":4,"patch":0})"));
    EXPECT_EQ(PlimSemVer::fromJson(version.toJson()), version);

    const auto negative = PlimSemVer::fromJson(QJsonDocument::fromJson(R"({"major":-1,"minor":2,"patch":3})").object());
    ASSERT_TRUE(negative.has_value());
    EXPECT_EQ(negative->major, -1) << "decoded values are not clamped";
    EXPECT_EQ(negative->bumped(PlimVersionBumpKind::patch), PlimSemVer(0, 2, 4)) << "bumping clamps";

    EXPECT_FALSE(PlimSemVer::fromJson(QJsonDocument::fromJson(R"({"major":1,"minor":2})").object()).has_value());
    EXPECT_FALSE(PlimSemVer::fromJson(QJsonDocument::fromJson(R"({"major":1,"minor":2,"patch":"3"})").object()).has_value());
    EXPECT_FALSE(PlimSemVer::fromJson(QJsonDocument::fromJson(R"({"major":1,"minor":2,"patch":3.5})").object()).has_value());
}

TEST(PlimAppVersionTest, BumpKinds)
{
    EXPECT_EQ(allCases<PlimVersionBumpKind>(),
              (QList<PlimVersionBumpKind> {PlimVersionBumpKind::build, PlimVersionBumpKind::patch,
                                           PlimVersionBumpKind::minor, PlimVersionBumpKind::major}));
    EXPECT_EQ(fromString<PlimVersionBumpKind>(QStringLiteral("minor")), PlimVersionBumpKind::minor);
    EXPECT_FALSE(fromString<PlimVersionBumpKind>(QStringLiteral("Minor")).has_value());

    const PlimSemVer version(1, 2, 3);
    EXPECT_EQ(version.bumped(PlimVersionBumpKind::build), PlimSemVer(1, 2, 3));
    EXPECT_EQ(version.bumped(PlimVersionBumpKind::patch), PlimSemVer(1, 2, 4));
    EXPECT_EQ(version.bumped(PlimVersionBumpKind::minor), PlimSemVer(1, 3, 0));
    EXPECT_EQ(version.bumped(PlimVersionBumpKind::major), PlimSemVer(2, 0, 0));
}

TEST(PlimAppVersionTest, BumpingAtTheLimitSaturatesAndIsNeverAllowed)
{
    const PlimSemVer top(int64Max, int64Max, int64Max);
    EXPECT_EQ(top.bumped(PlimVersionBumpKind::patch), top);
    EXPECT_EQ(top.bumped(PlimVersionBumpKind::minor), PlimSemVer(int64Max, int64Max, 0));
    EXPECT_EQ(top.bumped(PlimVersionBumpKind::major), PlimSemVer(int64Max, 0, 0));
    EXPECT_FALSE(top.checkedBumped(PlimVersionBumpKind::patch).has_value());
    EXPECT_TRUE(top.checkedBumped(PlimVersionBumpKind::build).has_value());

    // An unchanged version is not a valid major step, even where the step saturates.
    const PlimSemVer majorTop(int64Max, 0, 0);
    const auto result = PlimSemVer::validateTransition(majorTop, majorTop, PlimVersionBumpKind::major);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, PlimSemVerError::Kind::unexpectedBumpKind);

    // Differences that do not fit in 64 bits are still judged correctly.
    PlimSemVer negative;
    negative.major = std::numeric_limits<std::int64_t>::min();
    const auto jump = PlimSemVer::validateTransition(negative, majorTop, PlimVersionBumpKind::major);
    ASSERT_FALSE(jump.has_value());
    EXPECT_EQ(jump.error().kind, PlimSemVerError::Kind::multiStepJumpBlocked);
}

TEST(PlimAppVersionTest, TransitionTable)
{
    using Kind = PlimSemVerError::Kind;
    const PlimSemVer from(1, 2, 3);
    const struct {
        PlimSemVer to;
        PlimVersionBumpKind kind;
        std::optional<Kind> error;
    } cases[] = {
        {PlimSemVer(1, 2, 4), PlimVersionBumpKind::patch, std::nullopt},
        {PlimSemVer(1, 3, 0), PlimVersionBumpKind::minor, std::nullopt},
        {PlimSemVer(2, 0, 0), PlimVersionBumpKind::major, std::nullopt},
        {PlimSemVer(1, 2, 3), PlimVersionBumpKind::build, std::nullopt},
        {PlimSemVer(1, 2, 2), PlimVersionBumpKind::patch, Kind::downgradeNotAllowed},
        {PlimSemVer(1, 2, 2), PlimVersionBumpKind::build, Kind::downgradeNotAllowed},
        {PlimSemVer(1, 2, 5), PlimVersionBumpKind::patch, Kind::multiStepJumpBlocked},
        {PlimSemVer(1, 4, 0), PlimVersionBumpKind::minor, Kind::multiStepJumpBlocked},
        {PlimSemVer(3, 0, 0), PlimVersionBumpKind::build, Kind::multiStepJumpBlocked},
        {PlimSemVer(1, 2, 4), PlimVersionBumpKind::minor, Kind::unexpectedBumpKind},
        {PlimSemVer(1, 2, 3), PlimVersionBumpKind::patch, Kind::unexpectedBumpKind},
        {PlimSemVer(2, 1, 0), PlimVersionBumpKind::major, Kind::unexpectedBumpKind},
    };
    for (const auto& testCase : cases) {
        const auto result = PlimSemVer::validateTransition(from, testCase.to, testCase.kind);
        SCOPED_TRACE(testCase.to.description().toStdString() + " " + toString(testCase.kind).toStdString());
        if (!testCase.error) {
            EXPECT_TRUE(result.has_value());
        } else {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().kind, *testCase.error);
        }
    }
    for (PlimVersionBumpKind kind : allCases<PlimVersionBumpKind>()) {
        for (const PlimSemVer& to : {PlimSemVer(1, 2, 5), PlimSemVer(1, 4, 0), PlimSemVer(3, 0, 0)}) {
            EXPECT_EQ(PlimSemVer::validateTransition(from, to, kind).error().kind, Kind::multiStepJumpBlocked);
        }
    }

    EXPECT_EQ(PlimSemVer::validateTransition(from, PlimSemVer(1, 2, 2), PlimVersionBumpKind::patch).error().errorDescription(),
              QStringLiteral("Version downgrade blocked: 1.2.3 -> 1.2.2."));
    EXPECT_EQ(PlimSemVer::validateTransition(from, PlimSemVer(1, 2, 5), PlimVersionBumpKind::patch).error().errorDescription(),
              QStringLiteral("Multi-step version jump blocked by Korvahn policy: 1.2.3 -> 1.2.5. Only +1 increments are permitted."));
    const PlimSemVerError wrongKind = PlimSemVer::validateTransition(from, PlimSemVer(1, 2, 4), PlimVersionBumpKind::minor).error();
    EXPECT_EQ(wrongKind.expected, PlimVersionBumpKind::minor);
    EXPECT_EQ(wrongKind.errorDescription(),
              QStringLiteral("Transition 1.2.3 -> 1.2.4 does not match requested 'minor' bump."));
}
