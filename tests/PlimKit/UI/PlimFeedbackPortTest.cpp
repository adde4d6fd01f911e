#include "PlimFeedbackPort.h"
#include "PlimPaths.h"

#include <QUrlQuery>

#include <gtest/gtest.h>

TEST(PlimFeedbackPortTest, WebPageAddressCarriesLanguageKindAndApplication)
{
    const PlimAppVersion version(QStringLiteral("1.4.0"), QStringLiteral("57"));
    const QUrl turkish = PlimFeedbackAddress::webPage(QStringLiteral("Tavrel"), version, PlimFeedbackPort::Kind::bug,
                                                      PlimLanguage::tr, QStringLiteral(" https://feedback.example.org/ "));
    EXPECT_EQ(turkish.path(), QStringLiteral("/tr/geri-bildirim"));
    EXPECT_EQ(turkish.host(), QStringLiteral("feedback.example.org"));
    const QUrlQuery query(turkish);
    EXPECT_EQ(query.queryItemValue(QStringLiteral("type")), QStringLiteral("bug"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("source")), QStringLiteral("desktop_app"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("app")), QStringLiteral("tavrel"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("version")), QStringLiteral("1.4.0"));
    EXPECT_TRUE(query.queryItemValue(QStringLiteral("os")).startsWith(QStringLiteral("Linux ")));

    const QUrl german = PlimFeedbackAddress::webPage(QStringLiteral("!!!"), PlimAppVersion(QString(), QStringLiteral("1")),
                                                     PlimFeedbackPort::Kind::newApp, PlimLanguage::de,
                                                     QStringLiteral("https://feedback.example.org"));
    EXPECT_EQ(german.path(), QStringLiteral("/de/feedback"));
    const QUrlQuery germanQuery(german);
    EXPECT_FALSE(germanQuery.hasQueryItem(QStringLiteral("app")));
    EXPECT_FALSE(germanQuery.hasQueryItem(QStringLiteral("version")));
    EXPECT_EQ(germanQuery.queryItemValue(QStringLiteral("type")), QStringLiteral("new_app"));
}

TEST(PlimFeedbackPortTest, FeedbackGoesOnlyOverHttpsOrToALoopbackServer)
{
    const struct {
        const char* base;
        bool accepted;
    } cases[] = {
        {"https://korvahn.com", true},
        {"http://korvahn.com", false},
        {"http://127.0.0.1:8080", true},
        {"http://localhost:9000", true},
        {"http://[::1]:9000", true},
        {"http://10.0.0.5", false},
        {"ftp://korvahn.com", false},
        {"file:///etc", false},
        {"https://user:secret@korvahn.com", false},
    };
    for (const auto& row : cases) {
        const QUrl page = PlimFeedbackAddress::webPage(QStringLiteral("Tavrel"), PlimAppVersion(), PlimFeedbackPort::Kind::feature,
                                                       PlimLanguage::en, QString::fromLatin1(row.base));
        EXPECT_EQ(!page.isEmpty(), row.accepted) << row.base;
    }
}

TEST(PlimFeedbackPortTest, BaseAddressPrecedence)
{
    auto defaults = PlimPaths::userDefaults();
    defaults->setValue(QStringLiteral("com.korvahn.feedbackBaseURL"), QStringLiteral("https://defaults.example.org/"));
    defaults->sync();
    qputenv("KORVAHN_FEEDBACK_BASE_URL", "  https://env.example.org//  ");
    EXPECT_EQ(PlimFeedbackAddress::resolveBase(QStringLiteral("https://arg.example.org")), QStringLiteral("https://arg.example.org"));
    EXPECT_EQ(PlimFeedbackAddress::resolveBase(QStringLiteral("   ")), QStringLiteral("https://env.example.org"));
    qunsetenv("KORVAHN_FEEDBACK_BASE_URL");
    EXPECT_EQ(PlimFeedbackAddress::resolveBase(std::nullopt), QStringLiteral("https://defaults.example.org"));
    defaults->remove(QStringLiteral("com.korvahn.feedbackBaseURL"));
    defaults->sync();
    EXPECT_EQ(PlimFeedbackAddress::resolveBase(std::nullopt), QString::fromLatin1(PlimFeedbackAddress::builtInBaseURL));
}

TEST(PlimFeedbackPortTest, KindsTitlesAndSymbols)
{
    ASSERT_EQ(PlimFeedbackPort::allKinds().size(), 4);
    EXPECT_EQ(PlimFeedbackPort::title(PlimFeedbackPort::Kind::feature, PlimLanguage::tr), QStringLiteral("Özellik & İyileştirme"));
    EXPECT_EQ(PlimFeedbackPort::title(PlimFeedbackPort::Kind::general, PlimLanguage::en), QStringLiteral("General Feedback"));
    EXPECT_EQ(PlimFeedbackPort::symbolName(PlimFeedbackPort::Kind::bug), QStringLiteral("ladybug.fill"));
}
