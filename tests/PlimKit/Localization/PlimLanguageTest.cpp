#include "LeftLocks.h"
#include "PlimLanguage.h"
#include "PlimLocalNotificationCenter.h"
#include "PlimPaths.h"
#include "StoredLanguagePreference.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

void PrintTo(const PlimLanguage& language, std::ostream* os)
{
    *os << language.rawValue().toStdString();
}

namespace {

using L = PlimLanguage;

QString storedValue()
{
    return PlimPaths::userDefaults(PlimPaths::defaultsApplicationName())
        ->value(QLatin1String(PlimLanguage::defaultsKey))
        .toString();
}

// Records every language-change notification posted while it is alive.
struct NotificationRecorder {
    NotificationRecorder()
    {
        connection = PlimLocalNotificationCenter::instance().observe(
            QLatin1String(plimLanguageDidChange), &context,
            [this](const QString& object) { objects.append(object); }, Qt::DirectConnection);
    }
    ~NotificationRecorder() { QObject::disconnect(connection); }
    QObject context;
    QMetaObject::Connection connection;
    QStringList objects;
};

class PlimLanguagePreference : public ::testing::Test {
protected:
    void SetUp() override
    {
        storeLanguagePreference(QVariant());
        PlimLanguage::overrideSystemPreferredLanguages(QStringList { QStringLiteral("fr-CA"), QStringLiteral("en-US") });
    }
    void TearDown() override
    {
        storeLanguagePreference(QVariant());
        PlimLanguage::overrideSystemPreferredLanguages(std::nullopt);
    }
};

} // namespace

TEST(PlimLanguageMatch, TagTable)
{
    struct Case {
        const char* tag;
        std::optional<L> expected;
    };
    const Case cases[] = {
        { "en_US", L(L::en) }, { "  de-CH \n", L(L::de) }, { "DE", L(L::de) },
        { "zh", L(L::zhHans) }, { "zh-CN", L(L::zhHans) }, { "zh-Hans-CN", L(L::zhHans) }, { "zh-SG", L(L::zhHans) },
        { "zh-TW", L(L::zhHant) }, { "zh-HK", L(L::zhHant) }, { "zh-MO", L(L::zhHant) }, { "zh-Hant", L(L::zhHant) },
        { "zh_Hant_TW", L(L::zhHant) }, { "zh-hans-hk", L(L::zhHant) }, { "ZH-HANS", L(L::zhHans) },
        { "pt", L(L::ptBR) }, { "pt-AO", L(L::ptBR) }, { "pt-br", L(L::ptBR) }, { "PT-br", L(L::ptBR) },
        { "pt-PT", L(L::ptPT) }, { "pt_pt", L(L::ptPT) },
        { "no", L(L::nb) }, { "nn-NO", L(L::nb) }, { "nb", L(L::nb) }, { "no-NO", L(L::nb) },
        { "iw-IL", L(L::he) }, { "in-ID", L(L::id) }, { "he-IL", L(L::he) },
        { "tr-TR", L(L::tr) }, { "en-Latn-US", L(L::en) }, { "-fr--", L(L::fr) },
        // Not a language: a base tag "zhx" or "ptx" is not Chinese or Portuguese.
        { "zhx", std::nullopt }, { "ptx-BR", std::nullopt },
        { "sr-Latn", std::nullopt }, { "fil", std::nullopt }, { "", std::nullopt }, { " \t\n", std::nullopt },
        { "---", std::nullopt },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PlimLanguage::match(QString::fromUtf8(c.tag)), c.expected) << "tag: '" << c.tag << "'";
    }
}

TEST(PlimLanguageMatch, ResolveTakesFirstMatchingTagElseEnglish)
{
    EXPECT_EQ(PlimLanguage::resolve({ QStringLiteral("sr"), QStringLiteral("fil"), QStringLiteral("ja-JP") }), L::ja);
    EXPECT_EQ(PlimLanguage::resolve({ QStringLiteral("sr"), QStringLiteral("") }), L::en);
    EXPECT_EQ(PlimLanguage::resolve({}), L::en);
}

TEST(PlimLanguageTable, CodesNamesAndBadges)
{
    const auto& all = PlimLanguage::allCases();
    ASSERT_EQ(all.size(), 37);
    EXPECT_EQ(all.first(), L::ar);
    EXPECT_EQ(all.last(), L::zhHant);
    QSet<QString> codes;
    for (const PlimLanguage language : all) {
        codes.insert(language.rawValue());
        EXPECT_EQ(PlimLanguage::fromRawValue(language.rawValue()), language);
        EXPECT_EQ(PlimLanguage::fromJson(language.toJson()), language);
        EXPECT_EQ(language.isRTL(), language == L::ar || language == L::fa || language == L::he) << language.rawValue().toStdString();
        EXPECT_FALSE(language.nativeName().isEmpty());
    }
    EXPECT_EQ(codes.size(), 37);
    EXPECT_EQ(PlimLanguage::fromRawValue(QStringLiteral("PT-BR")), std::nullopt);
    EXPECT_EQ(PlimLanguage::fromRawValue(QStringLiteral("pt-BR")), L::ptBR);

    EXPECT_EQ(L(L::en).displayName(), QStringLiteral("English"));
    EXPECT_EQ(L(L::ja).displayName(), QStringLiteral("日本語 (Japanese)"));
    EXPECT_EQ(L(L::de).displayName(), QStringLiteral("Deutsch (German)"));
    EXPECT_EQ(L(L::nb).englishName(), QStringLiteral("Norwegian Bokmål"));
    EXPECT_EQ(L(L::de).shortCode(), QStringLiteral("DE"));
    EXPECT_EQ(L(L::ptBR).shortCode(), QStringLiteral("PT"));
    EXPECT_EQ(L(L::ptPT).shortCode(), QStringLiteral("PT-PT"));
    EXPECT_EQ(L(L::zhHans).shortCode(), QStringLiteral("ZH"));
    EXPECT_EQ(L(L::zhHant).shortCode(), QStringLiteral("ZH-TW"));
    EXPECT_EQ(L(L::ptPT).fallbackParent(), L::ptBR);
    EXPECT_EQ(L(L::zhHant).fallbackParent(), L::zhHans);
    EXPECT_EQ(L(L::ptBR).fallbackParent(), std::nullopt);
    EXPECT_EQ(L(L::zhHans).fallbackParent(), std::nullopt);
    EXPECT_EQ(L(L::ptBR).locale().language(), QLocale::Portuguese);
    EXPECT_EQ(L(L::ptBR).locale().territory(), QLocale::Brazil);
    EXPECT_EQ(L(L::zhHant).locale().script(), QLocale::TraditionalHanScript);
}

TEST(PlimLanguageTable, SortedCasesByEnglishName)
{
    QStringList names;
    for (const PlimLanguage language : PlimLanguage::sortedCases()) {
        names.append(language.englishName());
    }
    const QStringList expected = QStringLiteral(
        "Arabic|Azerbaijani|Bulgarian|Catalan|Chinese (Simplified)|Chinese (Traditional)|Croatian|Czech|Danish|"
        "Dutch|English|Finnish|French|German|Greek|Hebrew|Hindi|Hungarian|Indonesian|Italian|Japanese|Korean|Malay|"
        "Norwegian Bokmål|Persian|Polish|Portuguese (Brazil)|Portuguese (Portugal)|Romanian|Russian|Slovak|Spanish|"
        "Swedish|Thai|Turkish|Ukrainian|Vietnamese").split(QLatin1Char('|'));
    EXPECT_EQ(names, expected);
}

TEST_F(PlimLanguagePreference, JsonDecodingIsLenient)
{
    // The system list resolves to French here.
    EXPECT_EQ(PlimLanguage::fromJson(QJsonValue(QStringLiteral("pt-BR"))), L::ptBR);
    EXPECT_EQ(PlimLanguage::fromJson(QJsonValue(QStringLiteral(" en_GB "))), L::en);
    EXPECT_EQ(PlimLanguage::fromJson(QJsonValue(QStringLiteral("system"))), L::fr);
    EXPECT_EQ(PlimLanguage::fromJson(QJsonValue(QStringLiteral("SYSTEM"))), L::fr);
    EXPECT_EQ(PlimLanguage::fromJson(QJsonValue(QStringLiteral(""))), L::fr);
    EXPECT_EQ(PlimLanguage::fromJson(QJsonValue(QStringLiteral("klingon"))), L::fr);
    EXPECT_EQ(PlimLanguage::fromJson(QJsonValue(QJsonValue::Null)), L::fr);
    EXPECT_EQ(PlimLanguage::fromJson(QJsonValue(42)), L::fr);
    EXPECT_EQ(PlimLanguage::fromJson(QJsonValue(QJsonObject())), L::fr);
    EXPECT_EQ(L(L::zhHant).toJson(), QJsonValue(QStringLiteral("zh-Hant")));
}

TEST_F(PlimLanguagePreference, AbsentPreferenceFollowsTheSystem)
{
    EXPECT_EQ(PlimLanguage::storedPreferenceCode(), QStringLiteral("system"));
    EXPECT_TRUE(PlimLanguage::isFollowingSystem());
    EXPECT_EQ(PlimLanguage::current(), L::fr);
    EXPECT_TRUE(PlimLanguageSelection::current().isSystem());

    PlimLanguage::overrideSystemPreferredLanguages(QStringList { QStringLiteral("sr-RS"), QStringLiteral("fil") });
    EXPECT_EQ(PlimLanguage::current(), L::en);
    EXPECT_EQ(PlimLanguage::systemResolved(), L::en);
}

TEST_F(PlimLanguagePreference, StoredValues)
{
    storeLanguagePreference(QStringLiteral("  tr \n"));
    EXPECT_EQ(PlimLanguage::storedPreferenceCode(), QStringLiteral("tr"));
    EXPECT_EQ(PlimLanguage::current(), L::tr);
    EXPECT_EQ(PlimLanguageSelection::current(), PlimLanguageSelection::explicitLanguage(L::tr));

    // A stored code that names no language behaves like "system" without being rewritten.
    storeLanguagePreference(QStringLiteral("xx"));
    EXPECT_EQ(PlimLanguage::current(), L::fr);
    EXPECT_FALSE(PlimLanguage::isFollowingSystem());
    EXPECT_EQ(PlimLanguageSelection::current(), PlimLanguageSelection::explicitLanguage(L::fr));
    EXPECT_EQ(storedValue(), QStringLiteral("xx"));

    storeLanguagePreference(QStringLiteral("SYSTEM"));
    EXPECT_TRUE(PlimLanguage::isFollowingSystem());
    EXPECT_EQ(PlimLanguage::current(), L::fr);

    // A tag is matched, not only an exact code.
    storeLanguagePreference(QStringLiteral("de_AT"));
    EXPECT_EQ(PlimLanguage::current(), L::de);

    // Blank, or not a single text (a list in the INI file): follow the system.
    storeLanguagePreference(QStringLiteral(" \n "));
    EXPECT_EQ(PlimLanguage::storedPreferenceCode(), QStringLiteral("system"));
    storeLanguagePreference(QStringList { QStringLiteral("de"), QStringLiteral("tr") });
    EXPECT_EQ(PlimLanguage::storedPreferenceCode(), QStringLiteral("system"));
    EXPECT_EQ(PlimLanguage::current(), L::fr);
}

TEST_F(PlimLanguagePreference, SetCurrentStoresAndNotifies)
{
    NotificationRecorder recorder;
    PlimLanguage::setCurrent(L::ptPT);
    EXPECT_EQ(storedValue(), QStringLiteral("pt-PT"));
    EXPECT_EQ(PlimLanguage::current(), L::ptPT);
    EXPECT_FALSE(PlimLanguage::isFollowingSystem());

    PlimLanguage::setFollowSystem();
    EXPECT_EQ(storedValue(), QStringLiteral("system"));
    EXPECT_EQ(PlimLanguage::current(), L::fr);
    EXPECT_EQ(recorder.objects, (QStringList { QStringLiteral("pt-PT"), QStringLiteral("fr") }));
}

// While another program holds the settings lock, settings are read from a private copy
// that goes once the lock is free: the preference is still looked for in the settings file.
TEST_F(PlimLanguagePreference, APreferenceReadWhileAnotherProgramHeldTheSettingsIsFollowedAfterwards)
{
    QProcess holder;
    holder.start(QStringLiteral("/bin/sleep"), { QStringLiteral("600") });
    ASSERT_TRUE(holder.waitForStarted(30000)) << holder.errorString().toStdString();
    const std::shared_ptr<void> stop(nullptr, [&](void*) {
        holder.kill();
        holder.waitForFinished(30000);
    });
    const QString settings = PlimPaths::userDefaultsPath(PlimPaths::defaultsApplicationName());
    const QString lock = settings + QStringLiteral(".lock");
    {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(settings).path()));
        QFile file(lock);
        const QByteArray lines = LeftLocks::lines(holder.processId(), "sleep");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(lines) == lines.size());
    }
    EXPECT_EQ(PlimLanguage::storedPreferenceCode(), QStringLiteral("system"));
    PlimLanguage::setCurrent(L::de);
    EXPECT_EQ(PlimLanguage::current(), L::de) << "read from the copy while the lock is held";

    holder.kill();
    holder.waitForFinished(30000);
    ASSERT_TRUE(QFile::remove(lock));
    storeLanguagePreference(QStringLiteral("tr"));
    EXPECT_EQ(PlimLanguage::current(), L::tr);
    storeLanguagePreference(QStringLiteral("ja"));
    EXPECT_EQ(PlimLanguage::current(), L::ja);
    storeLanguagePreference(QVariant());
    EXPECT_EQ(PlimLanguage::current(), L::fr);
}

TEST_F(PlimLanguagePreference, NotificationIsPostedOnTheSettingThread)
{
    QObject context;
    std::thread::id deliveredOn;
    const auto connection = PlimLocalNotificationCenter::instance().observe(
        QLatin1String(plimLanguageDidChange), &context,
        [&deliveredOn](const QString&) { deliveredOn = std::this_thread::get_id(); }, Qt::DirectConnection);
    std::thread::id workerId;
    std::thread worker([&workerId] {
        workerId = std::this_thread::get_id();
        PlimLanguage::setCurrent(L::de);
    });
    worker.join();
    QObject::disconnect(connection);
    EXPECT_EQ(deliveredOn, workerId);
    EXPECT_EQ(PlimLanguage::current(), L::de);
}

TEST_F(PlimLanguagePreference, FollowSystemGuardKeepsSystemStored)
{
    NotificationRecorder recorder;
    storeLanguagePreference(QStringLiteral("ja"));
    PlimLanguage::applyFollowSystem([] {
        EXPECT_EQ(PlimLanguagePersistenceGuard::suppressDepth(), 1);
        PlimLanguage::setCurrent(L::de);
        EXPECT_EQ(storedValue(), QStringLiteral("system"));
    });
    EXPECT_EQ(PlimLanguagePersistenceGuard::suppressDepth(), 0);
    EXPECT_EQ(storedValue(), QStringLiteral("system"));
    EXPECT_EQ(recorder.objects, (QStringList { QStringLiteral("fr"), QStringLiteral("de") }));

    PlimLanguage::setCurrent(L::de);
    EXPECT_EQ(storedValue(), QStringLiteral("de"));
}

TEST_F(PlimLanguagePreference, NestedFollowSystemAndExceptionsLowerTheGuard)
{
    qint64 innerDepth = -1;
    PlimLanguage::applyFollowSystem([&innerDepth] {
        PlimLanguage::applyFollowSystem([&innerDepth] { innerDepth = PlimLanguagePersistenceGuard::suppressDepth(); });
        EXPECT_EQ(PlimLanguagePersistenceGuard::suppressDepth(), 1);
    });
    EXPECT_EQ(innerDepth, 2);
    EXPECT_EQ(PlimLanguagePersistenceGuard::suppressDepth(), 0);

    // A body that throws still lowers the guard.
    EXPECT_THROW(PlimLanguage::applyFollowSystem([] { throw std::runtime_error("body failed"); }), std::runtime_error);
    EXPECT_EQ(PlimLanguagePersistenceGuard::suppressDepth(), 0);
    PlimLanguage::setCurrent(L::it);
    EXPECT_EQ(storedValue(), QStringLiteral("it"));
}

TEST(PlimLanguageSelectionValue, EqualityHashingAndResolution)
{
    PlimLanguage::overrideSystemPreferredLanguages(QStringList { QStringLiteral("ko-KR") });
    const auto system = PlimLanguageSelection::system();
    const auto german = PlimLanguageSelection::explicitLanguage(L::de);
    EXPECT_EQ(system, PlimLanguageSelection::system());
    EXPECT_EQ(german, PlimLanguageSelection::explicitLanguage(L::de));
    EXPECT_NE(german, PlimLanguageSelection::explicitLanguage(L::fr));
    // Following the system never equals an explicit choice of the same language.
    EXPECT_NE(system, PlimLanguageSelection::explicitLanguage(L::ko));
    EXPECT_EQ(system.resolvedLanguage(), L::ko);
    EXPECT_EQ(german.resolvedLanguage(), L::de);
    const QSet<PlimLanguageSelection> set { system, german, PlimLanguageSelection::explicitLanguage(L::de) };
    EXPECT_EQ(set.size(), 2);
    PlimLanguage::overrideSystemPreferredLanguages(std::nullopt);
}
