#include "LzfseTestEncoder.h"
#include "PlimLocalizationPack.h"
#include "PlimLocalizationStore.h"
#include "PlimPaths.h"
#include "PlimText.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using L = PlimLanguage;

QString q(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

QByteArray fixture(const char* name)
{
    QFile file(QStringLiteral(TAVREL_TEST_DATA_DIR "/Localization/") + QLatin1String(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

void writeFile(const QString& directory, const QString& name, const QByteArray& bytes)
{
    QDir().mkpath(directory);
    QFile file(directory + QLatin1Char('/') + name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

QByteArray flatPack(std::initializer_list<std::pair<const char*, const char*>> entries)
{
    QJsonObject object;
    for (const auto& [key, value] : entries) {
        object.insert(q(key), q(value));
    }
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray compressed(const QByteArray& plain)
{
    return LzfseTestEncoder::encode(plain, LzfseTestEncoder::Block::fseV2);
}

// Every test starts with no packs in the user's folders and no custom pack.
class PlimLocalizationStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QDir(PlimLocalizationStore::sharedSuiteLocalizationsDirectory()).removeRecursively();
        PlimLocalizationStore::shared().clearCustomPack();
        PlimLocalizationStore::shared().reloadCatalogs();
    }
    void TearDown() override { SetUp(); }

    QString dir(const char* prefix) { return TestEnvironment::makeTempDirectory(QLatin1String(prefix)); }
};

} // namespace

TEST_F(PlimLocalizationStoreTest, EnglishAndTurkishComeFromTheCallSite)
{
    const QString packs = dir("packs");
    writeFile(packs, QStringLiteral("en.json"), flatPack({ { "Settings", "WRONG" } }));
    writeFile(packs, QStringLiteral("tr.json"), flatPack({ { "Settings", "WRONG" } }));
    PlimLocalizationStore store({ packs });
    EXPECT_EQ(store.resolve({}, q("Settings"), q("Ayarlar"), L::en), q("Settings"));
    EXPECT_EQ(store.resolve({}, q("Settings"), q("Ayarlar"), L::tr), q("Ayarlar"));
    EXPECT_EQ(store.resolve({}, q("Settings"), QString(), L::tr), q("Settings"));
    EXPECT_EQ(store.string({}, q("Settings"), q("Ayarlar"), L::tr), q("Ayarlar"));
}

TEST_F(PlimLocalizationStoreTest, PackAndFlatMapForms)
{
    const QString packs = dir("packs");
    writeFile(packs, QStringLiteral("de.json"), fixture("de-pack.json"));
    writeFile(packs, QStringLiteral("fr.json"), fixture("fr-flat.json"));
    PlimLocalizationStore store({ packs });

    EXPECT_EQ(store.resolve({}, q("Settings"), q("Ayarlar"), L::de), q("Einstellungen"));
    EXPECT_EQ(store.resolve(q("settings.close"), q("Close"), q("Kapat"), L::de), q("Schließen"));
    EXPECT_EQ(store.resolve(q("unknown.key"), q("Close"), q("Kapat"), L::de), q("Schließen (Text)"));
    EXPECT_EQ(store.resolve({}, q("Saved 3 items"), {}, L::de), q("3 Elemente gespeichert"));
    EXPECT_EQ(store.resolve({}, q("Copy a to b to c"), {}, L::de), q("a nach b to c kopieren"));
    // Entries with empty values are not used.
    EXPECT_EQ(store.resolve({}, q("Refresh All Feeds"), {}, L::de), q("Refresh All Feeds"));
    EXPECT_EQ(store.resolve({}, q("Empty x"), {}, L::de), q("Empty x"));

    // A flat map holds exact entries only; its "{0}" entries are not templates.
    EXPECT_EQ(store.resolve({}, q("Settings"), {}, L::fr), q("Réglages"));
    EXPECT_EQ(store.resolve({}, q("Saved 3 items"), {}, L::fr), q("Saved 3 items"));
    EXPECT_EQ(store.resolve({}, q("Saved {0} items"), {}, L::fr), q("{0} éléments enregistrés"));
    EXPECT_EQ(store.resolve({}, q("Blank"), {}, L::fr), q("Blank"));

    // No pack at all: English.
    EXPECT_EQ(store.resolve({}, q("Settings"), q("Ayarlar"), L::ja), q("Settings"));
}

TEST_F(PlimLocalizationStoreTest, RegionalVariantsFallBackToTheirParentOnly)
{
    const QString packs = dir("packs");
    writeFile(packs, QStringLiteral("pt-BR.json"), flatPack({ { "Settings", "Configurações" }, { "Close", "Fechar" } }));
    writeFile(packs, QStringLiteral("pt-PT.json"), flatPack({ { "Settings", "Definições" }, { "Open", "Abrir (PT)" } }));
    writeFile(packs, QStringLiteral("zh-Hans.json"), flatPack({ { "Settings", "设置" } }));
    PlimLocalizationStore store({ packs });

    EXPECT_EQ(store.resolve({}, q("Settings"), {}, L::ptPT), q("Definições"));
    EXPECT_EQ(store.resolve({}, q("Close"), {}, L::ptPT), q("Fechar"));
    EXPECT_EQ(store.resolve({}, q("Open"), {}, L::ptBR), q("Open"));
    EXPECT_EQ(store.resolve({}, q("Settings"), {}, L::zhHant), q("设置"));
    EXPECT_EQ(store.resolve({}, q("Settings"), {}, L::zhHans), q("设置"));
    EXPECT_EQ(store.resolve({}, q("Close"), {}, L::zhHant), q("Close"));
}

TEST_F(PlimLocalizationStoreTest, CatalogsAreCachedUntilDropped)
{
    const QString packs = dir("packs");
    PlimLocalizationStore store({ packs });
    EXPECT_EQ(store.resolve({}, q("Settings"), {}, L::it), q("Settings"));

    // The empty catalog is cached: a pack added now is not seen...
    writeFile(packs, QStringLiteral("it.json"), flatPack({ { "Settings", "Impostazioni" } }));
    EXPECT_EQ(store.resolve({}, q("Settings"), {}, L::it), q("Settings"));
    // ...until the cache is dropped.
    store.reloadCatalogs();
    EXPECT_EQ(store.resolve({}, q("Settings"), {}, L::it), q("Impostazioni"));

    // Preloading reads the pack ahead of use; English and Turkish never load anything.
    writeFile(packs, QStringLiteral("nl.json"), flatPack({ { "Settings", "Instellingen" } }));
    store.preloadIfNeeded(L::nl);
    store.preloadIfNeeded(L::en);
    QFile::remove(packs + QStringLiteral("/nl.json"));
    EXPECT_EQ(store.resolve({}, q("Settings"), {}, L::nl), q("Instellingen"));

    // Registering a folder again does not duplicate it but still drops the cache.
    const QString more = dir("more");
    store.registerSearchDirectory(more);
    store.registerSearchDirectory(more);
    const QStringList candidates = store.candidateDirectories();
    EXPECT_EQ(candidates.count(more), 1);
    EXPECT_EQ(candidates.indexOf(more), 0);
    EXPECT_EQ(store.resolve({}, q("Settings"), {}, L::nl), q("Settings"));
}

TEST_F(PlimLocalizationStoreTest, SearchOrderDecidesBetweenFolders)
{
    const QString first = dir("first");
    const QString second = dir("second");
    PlimLocalizationStore store({ first, second });

    const QStringList candidates = store.candidateDirectories();
    const QString custom = PlimLocalizationStore::customLanguagePacksDirectory();
    const QString shared = PlimLocalizationStore::sharedSuiteLocalizationsDirectory();
    EXPECT_EQ(shared, PlimPaths::applicationSupportDirectory() + QStringLiteral("/Korvahn/Localizations"));
    EXPECT_EQ(custom, shared + QStringLiteral("/Custom"));
    ASSERT_GE(candidates.size(), 6);
    EXPECT_EQ(candidates.mid(0, 3), (QStringList { first, second, custom }));
    EXPECT_TRUE(candidates.at(3).endsWith(QStringLiteral("/share/tavrel/Localizations")));
    EXPECT_EQ(candidates.at(4), QStringLiteral(":/Tavrel/Localizations"));
    EXPECT_EQ(candidates.at(5), shared);
#ifdef NDEBUG
    EXPECT_EQ(candidates.size(), 6) << "release builds never read the source tree";
#else
    EXPECT_EQ(candidates.size(), 7);
#endif

    writeFile(shared, QStringLiteral("es.json"),
              flatPack({ { "A", "shared" }, { "B", "shared" }, { "C", "shared" }, { "D", "shared" } }));
    writeFile(custom, QStringLiteral("es.json"), flatPack({ { "A", "custom" }, { "B", "custom" }, { "C", "custom" } }));
    writeFile(second, QStringLiteral("es.json"), flatPack({ { "A", "second" }, { "B", "second" } }));
    writeFile(first, QStringLiteral("es.json"), flatPack({ { "A", "first" } }));
    EXPECT_EQ(store.resolve({}, q("A"), {}, L::es), q("first"));
    EXPECT_EQ(store.resolve({}, q("B"), {}, L::es), q("second"));
    EXPECT_EQ(store.resolve({}, q("C"), {}, L::es), q("custom"));
    EXPECT_EQ(store.resolve({}, q("D"), {}, L::es), q("shared"));
}

TEST_F(PlimLocalizationStoreTest, CompressedPacksAndTheirFallback)
{
    const QByteArray compressedPack = compressed(fixture("de-pack.json"));
    const QByteArray plainPack = flatPack({ { "Settings", "Einstellungen (plain)" }, { "Plain only", "Nur einfach" } });

    // A usable compressed pack hides the plain one of the same folder.
    const QString both = dir("both");
    writeFile(both, QStringLiteral("de.json.lzfse"), compressedPack);
    writeFile(both, QStringLiteral("de.json"), plainPack);
    {
        PlimLocalizationStore store({ both });
        EXPECT_EQ(store.resolve({}, q("Settings"), {}, L::de), q("Einstellungen"));
        EXPECT_EQ(store.resolve({}, q("Saved 2 items"), {}, L::de), q("2 Elemente gespeichert"));
        EXPECT_EQ(store.resolve({}, q("Plain only"), {}, L::de), q("Plain only"));
    }

    // A corrupt, truncated or empty compressed file, or one that holds no entries, lets
    // the plain file be used.
    QByteArray corrupt = compressedPack;
    corrupt[corrupt.size() / 2] = char(corrupt[corrupt.size() / 2] ^ 0x5a);
    const QByteArray noEntries = compressed(R"({"code":"de","isRTL":true,"strings":{}})");
    for (const QByteArray& bad : { corrupt, compressedPack.left(compressedPack.size() - 6), QByteArray(), noEntries,
                                   QByteArray("not lzfse at all") }) {
        const QString folder = dir("bad");
        writeFile(folder, QStringLiteral("de.json.lzfse"), bad);
        writeFile(folder, QStringLiteral("de.json"), plainPack);
        PlimLocalizationStore store({ folder });
        EXPECT_EQ(store.resolve({}, q("Plain only"), {}, L::de), q("Nur einfach")) << bad.size();
    }

    // Every LZFSE block kind decodes.
    for (const auto kind : { LzfseTestEncoder::Block::raw, LzfseTestEncoder::Block::lzvn, LzfseTestEncoder::Block::fseV1 }) {
        const QString folder = dir("kind");
        writeFile(folder, QStringLiteral("sv.json.lzfse"),
                  LzfseTestEncoder::encode(flatPack({ { "Settings", "Inställningar" } }), kind));
        PlimLocalizationStore store({ folder });
        EXPECT_EQ(store.resolve({}, q("Settings"), {}, L::sv), q("Inställningar"));
    }
}

TEST_F(PlimLocalizationStoreTest, BrokenPacksArePassedOver)
{
    const QString broken = dir("broken");
    const QString good = dir("good");
    PlimLocalizationStore store({ broken, good });
    writeFile(good, QStringLiteral("de.json"), flatPack({ { "Settings", "Einstellungen" } }));
    writeFile(good, QStringLiteral("fr.json"), flatPack({ { "Settings", "Réglages" } }));
    writeFile(good, QStringLiteral("ru.json"), flatPack({ { "Settings", "Настройки" } }));
    writeFile(good, QStringLiteral("ko.json"), flatPack({ { "Settings", "설정" } }));
    writeFile(broken, QStringLiteral("de.json"), fixture("malformed.json"));
    writeFile(broken, QStringLiteral("fr.json"), fixture("wrong-types.json"));
    writeFile(broken, QStringLiteral("ru.json"), "[\"Settings\", \"Настройки\"]");
    // Larger than the pack size limit.
    QByteArray huge = "{\"Settings\":\"";
    huge += QByteArray(PlimLocalizationStore::maxPackFileBytes, 'x');
    huge += "\"}";
    writeFile(broken, QStringLiteral("ko.json"), huge);
    QDir().mkpath(broken + QStringLiteral("/pl.json"));

    EXPECT_EQ(store.resolve({}, q("Settings"), {}, L::de), q("Einstellungen"));
    EXPECT_EQ(store.resolve({}, q("Settings"), {}, L::fr), q("Réglages"));
    EXPECT_EQ(store.resolve({}, q("Settings"), {}, L::ru), q("Настройки"));
    EXPECT_EQ(store.resolve({}, q("Settings"), {}, L::ko), q("설정"));
    EXPECT_EQ(store.resolve({}, q("Settings"), {}, L::pl), q("Settings"));
}

TEST_F(PlimLocalizationStoreTest, CustomPackOverridesEveryLanguage)
{
    const QString packs = dir("packs");
    writeFile(packs, QStringLiteral("de.json"), fixture("de-pack.json"));
    PlimLocalizationStore store({ packs });

    const QString customFile = dir("custom") + QStringLiteral("/mine.json");
    writeFile(QFileInfo(customFile).absolutePath(), QStringLiteral("mine.json"),
              flatPack({ { "Settings", "My Settings" }, { "Close", "" }, { "key.open", "Open it" } }));
    ASSERT_TRUE(store.loadJSONPack(customFile).has_value());
    for (const L language : { L(L::en), L(L::tr), L(L::de), L(L::ja) }) {
        EXPECT_EQ(store.resolve({}, q("Settings"), q("Ayarlar"), language), q("My Settings"));
    }
    // An empty value has no effect; a key is looked up first.
    EXPECT_EQ(store.resolve({}, q("Close"), q("Kapat"), L::tr), q("Kapat"));
    EXPECT_EQ(store.resolve(q("key.open"), q("Open"), q("Aç"), L::tr), q("Open it"));

    // A file that is neither a flat map nor a pack fails and leaves the overrides alone.
    const QString bad = dir("bad") + QStringLiteral("/bad.json");
    writeFile(QFileInfo(bad).absolutePath(), QStringLiteral("bad.json"), fixture("wrong-types.json"));
    const auto failed = store.loadJSONPack(bad);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind, PlimLocalizationError::Kind::decodingFailed);
    EXPECT_FALSE(failed.error().errorDescription().isEmpty());
    EXPECT_EQ(store.resolve({}, q("Settings"), {}, L::en), q("My Settings"));

    const auto missing = store.loadJSONPack(bad + QStringLiteral(".missing"));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, PlimLocalizationError::Kind::readFailed);

    const QString corrupt = dir("corrupt") + QStringLiteral("/c.json.lzfse");
    writeFile(QFileInfo(corrupt).absolutePath(), QStringLiteral("c.json.lzfse"), "bvx2garbage");
    const auto undecodable = store.loadJSONPack(corrupt);
    ASSERT_FALSE(undecodable.has_value());
    EXPECT_EQ(undecodable.error().kind, PlimLocalizationError::Kind::decompressionFailed);

    // A pack file replaces the custom pack as a whole; only its strings are used.
    const QString packFile = dir("packfile") + QStringLiteral("/de.json.lzfse");
    writeFile(QFileInfo(packFile).absolutePath(), QStringLiteral("de.json.lzfse"), compressed(fixture("de-pack.json")));
    ASSERT_TRUE(store.loadJSONPack(packFile).has_value());
    EXPECT_EQ(store.resolve({}, q("Settings"), q("Ayarlar"), L::en), q("Einstellungen"));
    EXPECT_EQ(store.resolve({}, q("Saved 2 items"), {}, L::en), q("Saved 2 items"));
    EXPECT_EQ(store.resolve(q("key.open"), q("Open"), q("Aç"), L::tr), q("Aç"));

    store.clearCustomPack();
    EXPECT_EQ(store.resolve({}, q("Settings"), q("Ayarlar"), L::tr), q("Ayarlar"));
}

TEST_F(PlimLocalizationStoreTest, ErrorDescriptionsFollowTheInterfaceLanguage)
{
    const PlimLocalizationError error { PlimLocalizationError::Kind::readFailed, QStringLiteral("/x.json"), {} };
    PlimLanguage::setCurrent(L::tr);
    EXPECT_EQ(error.errorDescription(), q("Dil paketi okunamadı."));
    PlimLanguage::setCurrent(L::en);
    EXPECT_EQ(error.errorDescription(), q("The language pack could not be read."));
    PlimLanguage::setFollowSystem();
}

TEST_F(PlimLocalizationStoreTest, PlimTextResolvesOnTheSharedStoreInTheCurrentLanguage)
{
    writeFile(PlimLocalizationStore::customLanguagePacksDirectory(), QStringLiteral("de.json"),
              flatPack({ { "Hello", "Hallo" } }));
    PlimLanguage::overrideSystemPreferredLanguages(QStringList { QStringLiteral("de-DE") });
    PlimLanguage::setFollowSystem();
    EXPECT_EQ(plimText(q("Hello"), q("Merhaba")), q("Hallo"));
    EXPECT_EQ(plimText(q("Hello"), q("Merhaba"), {}, L::tr), q("Merhaba"));
    PlimLanguage::setCurrent(L::tr);
    EXPECT_EQ(plimText(q("Hello"), q("Merhaba")), q("Merhaba"));
    PlimLanguage::setFollowSystem();
    PlimLanguage::overrideSystemPreferredLanguages(std::nullopt);
}

TEST_F(PlimLocalizationStoreTest, CountedTextsTakeTheFormTheirNumberNeeds)
{
    struct Case {
        qint64 count;
        const char* english;
    };
    for (const Case& c : { Case { 0, "0 books" }, Case { 1, "1 book" }, Case { 2, "2 books" }, Case { -1, "-1 books" },
                           Case { 21, "21 books" } })
        EXPECT_EQ(plimEnglishCount(c.count, q("%1 book"), q("%1 books")), q(c.english)) << c.count;

    // The packs translate the general sentence; English and Turkish come from the call site.
    writeFile(PlimLocalizationStore::customLanguagePacksDirectory(), QStringLiteral("de.json"),
              flatPack({ { "Imported 1 book(s) to library", "1 Buch importiert" } }));
    const auto imported = [](qint64 n, PlimLanguage language) {
        return plimCountedText(q("Imported ") + plimEnglishCount(n, q("%1 book"), q("%1 books")) + q(" to library"),
                               q("Imported %1 book(s) to library").arg(n), q("%1 kitap kütüphaneye aktarıldı").arg(n), {},
                               language);
    };
    EXPECT_EQ(imported(1, L::en), q("Imported 1 book to library"));
    EXPECT_EQ(imported(3, L::en), q("Imported 3 books to library"));
    EXPECT_EQ(imported(1, L::tr), q("1 kitap kütüphaneye aktarıldı"));
    EXPECT_EQ(imported(1, L::de), q("1 Buch importiert"));
    // No translation in the pack: the English of the count, never "book(s)".
    EXPECT_EQ(imported(2, L::de), q("Imported 2 books to library"));
    EXPECT_EQ(imported(1, L::ja), q("Imported 1 book to library"));
}

TEST_F(PlimLocalizationStoreTest, ConcurrentResolutionWhileCachesAreDropped)
{
    const QString packs = dir("packs");
    writeFile(packs, QStringLiteral("de.json"), fixture("de-pack.json"));
    PlimLocalizationStore store({ packs });
    std::atomic<int> wrong { 0 };
    std::atomic<bool> stop { false };
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            for (int i = 0; i < 300; ++i) {
                if (store.resolve({}, q("Saved 7 items"), {}, L::de) != q("7 Elemente gespeichert")) {
                    ++wrong;
                }
            }
        });
    }
    std::thread dropper([&] {
        while (!stop) {
            store.reloadCatalogs();
            std::this_thread::yield();
        }
    });
    for (auto& reader : readers) {
        reader.join();
    }
    stop = true;
    dropper.join();
    EXPECT_EQ(wrong, 0);
}

TEST(PlimLocalizationPackFormat, RoundTripAndStrictTypes)
{
    const auto object = QJsonDocument::fromJson(fixture("de-pack.json")).object();
    const auto pack = PlimLocalizationPack::fromJson(object);
    ASSERT_TRUE(pack.has_value()) << pack.error().toStdString();
    EXPECT_EQ(pack->code, q("de"));
    EXPECT_EQ(pack->strings.value(q("Settings")), q("Einstellungen"));
    EXPECT_EQ(pack->templates.size(), 3);
    const QJsonObject written = pack->toJson();
    EXPECT_EQ(written.keys(), (QStringList { q("code"), q("englishName"), q("isRTL"), q("nativeName"),
                                             q("strings"), q("templates") }));
    EXPECT_EQ(PlimLocalizationPack::fromJson(written), pack);

    // Missing and null keys take their defaults; a wrong type anywhere fails.
    const auto empty = PlimLocalizationPack::fromJson(QJsonObject { { q("code"), QJsonValue() } });
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(*empty, PlimLocalizationPack {});
    for (const char* bad : { R"({"isRTL":"yes"})", R"({"code":1})", R"({"strings":{"a":1}})", R"({"templates":[]})" }) {
        EXPECT_FALSE(PlimLocalizationPack::fromJson(QJsonDocument::fromJson(bad).object()).has_value()) << bad;
    }
    EXPECT_FALSE(PlimLocalizationPack::flatMapFromJson(QJsonDocument::fromJson(R"({"a":"b","c":true})").object()));
}
