// Suite command kinds, execution styles and the command envelope's JSON form.
#include "PlimDate.h"
#include "PlimJSON.h"
#include "PlimSuiteCommandEnvelope.h"
#include "PlimSuiteCommandKind.h"

#include <QJsonDocument>
#include <QSet>

#include <gtest/gtest.h>

namespace {

QDateTime at(const char* text)
{
    return *PlimDate::fromIso8601(QString::fromLatin1(text));
}

PlimSuiteCommandEnvelope sample()
{
    return PlimSuiteCommandEnvelope(QUuid::fromString(QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF")),
                                    at("2024-05-01T06:00:00Z"), PlimSuiteApp::zindel, PlimSuiteApp::tavrel,
                                    PlimSuiteCommandKind::tavrelSaveURL);
}

QJsonObject parsed(const QByteArray& bytes)
{
    return QJsonDocument::fromJson(bytes).object();
}

QByteArray withField(const char* key, const QJsonValue& value)
{
    QJsonObject object = sample().toJson();
    if (value.isUndefined()) {
        object.remove(QLatin1String(key));
    } else {
        object.insert(QLatin1String(key), value);
    }
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

TEST(PlimSuiteCommandKindTest, ListHasFixedOrderAndStyleCounts)
{
    const auto& all = PlimSuiteCommandKind::allCases();
    ASSERT_EQ(all.size(), 139);
    EXPECT_EQ(all.at(0).rawValue(), QStringLiteral("vanticSmartOffload"));
    EXPECT_EQ(all.at(32).rawValue(), QStringLiteral("tavrelSaveURL"));
    EXPECT_EQ(all.at(121).rawValue(), QStringLiteral("zindelStartTaskSession"));
    EXPECT_EQ(all.at(138).rawValue(), QStringLiteral("kestrinOpenToday"));

    int headless = 0, overlay = 0, open = 0;
    QSet<QString> raw;
    for (const PlimSuiteCommandKind kind : all) {
        switch (kind.executionStyle()) {
        case PlimSuiteCommandExecutionStyle::headlessFeature: ++headless; break;
        case PlimSuiteCommandExecutionStyle::overlayOrMiniUI: ++overlay; break;
        case PlimSuiteCommandExecutionStyle::openUI: ++open; break;
        }
        EXPECT_EQ(kind.isHeadlessFeature(), kind.executionStyle() == PlimSuiteCommandExecutionStyle::headlessFeature);
        // Raw values are lower camel case, unique, and read back to the same kind.
        const QString text = kind.rawValue();
        EXPECT_TRUE(text.at(0).isLower()) << qPrintable(text);
        EXPECT_EQ(PlimSuiteCommandKind::fromRawValue(text), kind);
        raw.insert(text);
    }
    EXPECT_EQ(headless, 75);
    EXPECT_EQ(overlay, 14);
    EXPECT_EQ(open, 50);
    EXPECT_EQ(raw.size(), 139);

    // A few of the named kinds with their style.
    EXPECT_EQ(PlimSuiteCommandKind(PlimSuiteCommandKind::vanticToggleHUD).executionStyle(), PlimSuiteCommandExecutionStyle::overlayOrMiniUI);
    EXPECT_EQ(PlimSuiteCommandKind(PlimSuiteCommandKind::sornetInspectPID).executionStyle(), PlimSuiteCommandExecutionStyle::openUI);
    EXPECT_TRUE(PlimSuiteCommandKind(PlimSuiteCommandKind::zindelTogglePause).isHeadlessFeature());
}

TEST(PlimSuiteCommandKindTest, CreationFromTextIsExact)
{
    for (const char* text : { "TavrelSaveURL", "", "tavrelsaveurl", " tavrelSaveURL", "tavrelSaveURL " }) {
        EXPECT_FALSE(PlimSuiteCommandKind::fromRawValue(QString::fromLatin1(text))) << text;
    }
    EXPECT_EQ(PlimSuiteCommandKind::fromJson(QJsonValue(QStringLiteral("kestrinOpenToday"))), PlimSuiteCommandKind::kestrinOpenToday);
    EXPECT_FALSE(PlimSuiteCommandKind::fromJson(QJsonValue(32)));

    EXPECT_EQ(executionStyleFromString(QStringLiteral("openUI")), PlimSuiteCommandExecutionStyle::openUI);
    EXPECT_EQ(toString(PlimSuiteCommandExecutionStyle::overlayOrMiniUI), QStringLiteral("overlayOrMiniUI"));
    EXPECT_FALSE(executionStyleFromString(QStringLiteral("OpenUI")));
}

TEST(PlimSuiteCommandEnvelopeTest, MinimalEnvelopeHasFiveKeysAndRoundTrips)
{
    const auto bytes = sample().encode();
    ASSERT_TRUE(bytes);
    EXPECT_FALSE(bytes->contains('\n')); // compact
    const QJsonObject object = parsed(*bytes);
    EXPECT_EQ(object.keys(), (QStringList { "id", "kind", "sourceApp", "targetApp", "timestamp" }));
    EXPECT_EQ(object.value("id").toString(), QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"));
    EXPECT_EQ(object.value("timestamp").toString(), QStringLiteral("2024-05-01T06:00:00Z"));
    EXPECT_EQ(object.value("sourceApp").toString(), QStringLiteral("Zindel"));
    EXPECT_EQ(object.value("targetApp").toString(), QStringLiteral("Tavrel"));
    EXPECT_EQ(object.value("kind").toString(), QStringLiteral("tavrelSaveURL"));

    const auto decoded = PlimSuiteCommandEnvelope::decode(*bytes);
    ASSERT_TRUE(decoded) << qPrintable(decoded.error());
    EXPECT_EQ(*decoded, sample());
    EXPECT_FALSE(decoded->targetPID);
    EXPECT_FALSE(decoded->targetName);
    EXPECT_FALSE(decoded->payload);
}

TEST(PlimSuiteCommandEnvelopeTest, OptionalFieldsRoundTripAndPIDIsANumber)
{
    PlimSuiteCommandEnvelope envelope = sample();
    envelope.targetPID = 1234;
    envelope.targetName = QStringLiteral("Başlık / \"quoted\"");
    envelope.payload = QStringLiteral("https://example.org/a?b=c");
    const auto bytes = envelope.encode();
    ASSERT_TRUE(bytes);
    EXPECT_TRUE(bytes->contains("\"targetPID\":1234"));
    const auto decoded = PlimSuiteCommandEnvelope::decode(*bytes);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, envelope);

    // Unknown keys are ignored; null optionals count as absent.
    QJsonObject extra = envelope.toJson();
    extra.insert("future", 7);
    extra.insert("payload", QJsonValue::Null);
    const auto tolerant = PlimSuiteCommandEnvelope::fromJson(extra);
    ASSERT_TRUE(tolerant);
    EXPECT_FALSE(tolerant->payload);
}

TEST(PlimSuiteCommandEnvelopeTest, BrokenDocumentsFailAsAWhole)
{
    const struct {
        const char* what;
        QByteArray document;
    } cases[] = {
        { "unknown kind", withField("kind", QStringLiteral("tavrelSaveUrl")) },
        { "unknown target", withField("targetApp", QStringLiteral("tavrel")) },
        { "fractional seconds", withField("timestamp", QStringLiteral("2024-05-01T06:00:00.250Z")) },
        { "offset instead of Z", withField("timestamp", QStringLiteral("2024-05-01T08:00:00+02:00")) },
        { "missing id", withField("id", QJsonValue(QJsonValue::Undefined)) },
        { "malformed id", withField("id", QStringLiteral("not-a-uuid")) },
        { "missing source", withField("sourceApp", QJsonValue(QJsonValue::Undefined)) },
        { "PID as text", withField("targetPID", QStringLiteral("1234")) },
        { "PID out of range", withField("targetPID", 4294967296.0) },
        { "PID with a fraction", withField("targetPID", 12.5) },
        { "payload as number", withField("payload", 5) },
        { "not JSON", QByteArray("tavrelSaveURL https://example.org") },
        { "an array", QByteArray("[]") },
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(PlimSuiteCommandEnvelope::decode(c.document)) << c.what;
    }
}
