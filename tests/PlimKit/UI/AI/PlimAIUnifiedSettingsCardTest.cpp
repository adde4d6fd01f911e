/*
 * Drives the real settings card with mouse and keyboard against loopback servers for the gateway,
 * the catalog, Ollama and a vendor. SetUp() starts from an empty folder and wires the stores to
 * those servers; showCard() then builds the card and waits until its start-up refresh and key
 * lookup are done, which the checks after it rely on. Tests find widgets by object name and
 * compare what is shown with the card's state, the emitted signals and the keyring. Key operations
 * finish later than the click, so they go through awaitKeyOperation(). Language-dependent tests
 * run once per LanguageTexts entry.
 */
#include "AICatalogFixtures.h"
#include "LoopbackHttpServer.h"
#include "LumiformTheme.h"
#include "MissingService.h"
#include "PlimAIClient.h"
#include "PlimAIKeyStore.h"
#include "PlimAIModelCatalogStore.h"
#include "PlimAIUnifiedSettingsCard.h"
#include "PlimCreditsAccountStore.h"
#include "PlimKeychainStore.h"
#include "PlimURLOpener.h"
#include "TestEnvironment.h"
#include "UITestHelpers.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

using namespace AICatalogFixtures;
using UITestHelpers::waitFor;

namespace {

// One keyring service per test process: ctest runs the cases in parallel processes that
// share the session's keyring, and a key saved by one must not show up in another.
const QString keyring = QStringLiteral("com.korvahn.aicard.test.%1").arg(QCoreApplication::applicationPid());

// The slash is cut off because callers append paths that begin with one; leaving it would give a
// double slash in the expected endpoints.
QString baseOf(const LoopbackHttpServer& server)
{
    QString base = server.url(QStringLiteral("/")).toString();
    base.chop(1);
    return base;
}

// A small catalog: a cloud model, an OpenAI-compatible vendor served by a loopback
// "vendor" server, local Ollama models that fit, pinch and exceed this machine, and LM Studio.
PlimAIModelCatalogDocument catalogDocument(const QString& vendorBase)
{
    PlimAIModelCatalogDocument document;
    // Must be set before throughFile(), which would otherwise fill in its own version; showCard()
    // waits for exactly this text.
    document.catalogVersion = QStringLiteral("test-7");
    document.providers = {
        provider(QStringLiteral("openai"), QStringLiteral("openai-compatible"), QStringLiteral("https://api.openai.com/v1"),
                 QStringLiteral("/chat/completions")),
        provider(QStringLiteral("vendor"), QStringLiteral("openai-compatible"), vendorBase + QStringLiteral("/v1/"),
                 QStringLiteral("/chat/completions")),
        provider(QStringLiteral("ollama"), QStringLiteral("ollama"), QStringLiteral("http://127.0.0.1:11434"),
                 QStringLiteral("/api/chat"), QStringLiteral("local")),
    };
    auto mini = model(QStringLiteral("openai/gpt-4o-mini"), QStringLiteral("openai"), QStringLiteral("gpt-4o-mini"),
                      QStringLiteral("GPT-4o mini"), QStringLiteral("cloud"), 2);
    mini.pricing = pricing(0.15, 0.6);
    mini.capabilities.vision = true;
    mini.capabilities.toolCalling = true;
    auto vendor = model(QStringLiteral("vendor/big-think"), QStringLiteral("vendor"), QStringLiteral("big-think-1"),
                        QStringLiteral("Big Think"), QStringLiteral("cloud"), 3);
    vendor.pricing = pricing(1.25, 150);
    vendor.capabilities.reasoning = true;
    auto llama = model(QStringLiteral("ollama/llama3.2"), QStringLiteral("ollama"), QStringLiteral("llama3.2"),
                       QStringLiteral("Llama 3.2"), QStringLiteral("local"), 1);
    // Half a gigabyte minimum and one recommended should be comfortable on a machine that runs
    // these tests, so the badge colour can be checked without faking the memory.
    llama.localSpecs = localSpecs(0.5, 1, QStringLiteral("llama3.2"));
    auto huge = model(QStringLiteral("ollama/huge"), QStringLiteral("ollama"), QStringLiteral("huge:405b"),
                      QStringLiteral("Huge 405B"), QStringLiteral("local"), 9);
    // A billion GB is beyond real machines and also beyond the badge's limit, so one entry checks
    // both the danger colour and the clamped text.
    huge.localSpecs = localSpecs(1e9, std::nullopt, QStringLiteral("huge:405b"));
    document.models = { mini, vendor, llama, huge };
    return throughFile(document);
}

// Holds the servers, the stores and the card for one test. The card refers to both stores and the
// catalog store to the registry, so the order of the members matters: they are destroyed from the
// last to the first, and what others refer to has to be declared earlier.
class CardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before the stores and the card exist, so that the gateway endpoints they work out
        // lead to the loopback server.
        qputenv("KORVAHN_API_URL", baseOf(gateway).toUtf8());
        folder = TestEnvironment::makeTempDirectory(QStringLiteral("aicard"));
        // The catalog is served as JSON over HTTP instead of being put into the store, so the
        // card's own refresh has to fetch, parse and publish it.
        const QByteArray catalog = *PlimJSON::write(catalogDocument(baseOf(vendorServer)).toJson());
        catalogServer.route("/models.json", LoopbackResponse::json(catalog));
        // The first name equals the Ollama tag of a catalog model and marks that row as installed;
        // the second is unknown to the catalog and gets a local-only row.
        ollama.route("/api/tags", LoopbackResponse::json(
                                      R"({"models":[{"name":"llama3.2","size":2019393189},{"name":"mystery:1b","size":536870912}]})"));
        registry = std::make_unique<PlimAIModelRegistry>(folder + QStringLiteral("/catalog"),
                                                         catalogServer.url(QStringLiteral("/models.json")).toString(),
                                                         PlimHTTPClient::shared());
        catalogStore = std::make_unique<PlimAIModelCatalogStore>(*registry);
        // The second address, for LM Studio, is a path with no route on the Ollama server, so
        // discovery yields the two Ollama models and nothing from an instance that may run on the
        // developer's machine.
        catalogStore->setLocalServerBaseURLs(baseOf(ollama), baseOf(ollama) + QStringLiteral("/lmstudio-absent"));
        manager = std::make_shared<PlimCreditsAccountManager>(folder + QStringLiteral("/account"), std::nullopt, baseOf(gateway));
        creditsStore = std::make_unique<PlimCreditsAccountStore>(manager);
        gateway.route("/v1/ai/models", LoopbackResponse::json(R"({"credit_unit_micros":1000,"aliases":[],"providers":[]})"));
        // Catches addresses that would otherwise open in a browser. The handler captures the
        // fixture and is therefore replaced in TearDown(), and the lock lets openedURLs() read the
        // list while the handler adds to it.
        PlimURLOpener::setHandler([this](const QUrl& url) {
            const std::lock_guard lock(openedMutex);
            opened << url;
        });
    }
    void TearDown() override
    {
        // The card goes first, while the stores it refers to and the handler it may call are still
        // there.
        card.reset();
        PlimURLOpener::setHandler({});
        qunsetenv("KORVAHN_API_URL");
    }

    // A card on screen in `language`, after its start-up refresh has published the catalog.
    void showCard(PlimLanguage language, PlimAIConfig config = PlimAIConfig::defaultConfig())
    {
        card = std::make_unique<PlimAIUnifiedSettingsCard>(config, keyring, language,
                                                           PlimProductPalettes::accentColor(PlimProductPalette::deepAmber), *creditsStore,
                                                           *catalogStore);
        card->resize(640, 1500);
        card->show();
        // All three conditions are needed: the catalog and the discovered models may arrive one
        // after the other, and the rows are settled only when both are in and the sync has ended.
        ASSERT_TRUE(waitFor([&] {
            return catalogStore->document().catalogVersion == QStringLiteral("test-7")
                && catalogStore->discoveredLocalModels().size() == 2 && !catalogStore->isSyncing();
        })) << "the card's start-up refresh publishes the served catalog";
        // The card also looks up the saved key at start-up. Waiting for that keeps a later
        // awaitKeyOperation() from counting it as part of its own operation.
        ASSERT_TRUE(waitFor([&] { return card->keyOperationsPending() == 0; }));
    }

    // Searches the whole tree below the card and returns null if no child has both the name and
    // the type. Without a type it finds any widget, which is enough for visibility checks and
    // clicks.
    template <typename T = QWidget>
    T* child(const QString& name) const
    {
        return card->findChild<T*>(name);
    }
    QString text(const QString& name) const
    {
        auto* label = child<QLabel>(name);
        // A missing label gives a text that names it, so a comparison fails with a readable
        // message instead of a crash.
        return label ? label->text() : QStringLiteral("<missing %1>").arg(name);
    }
    // Looked up anew on each call, because the card rebuilds its rows and a pointer kept across a
    // change could be stale.
    QWidget* row(const QString& id) const { return child(QStringLiteral("modelRow:") + id); }
    QStringList shownIds() const
    {
        // Reads the card's own list of filtered rows, in display order, and not the widgets.
        QStringList ids;
        for (const auto& item : card->shownRows()) {
            ids << item.id;
        }
        return ids;
    }
    void click(const QString& name)
    {
        // Rebuilt rows are shown and get their geometry when the event loop next runs.
        ASSERT_TRUE(waitFor([&] {
            return child(name) && child(name)->isVisibleTo(card.get()) && !child(name)->rect().isEmpty();
        })) << name.toStdString();
        // Looked up again after the wait, since the event loop ran in between and may have
        // replaced the widget that met the condition.
        QWidget* widget = child(name);
        ASSERT_TRUE(widget) << name.toStdString();
        ASSERT_TRUE(widget->isVisibleTo(card.get())) << name.toStdString();
        // The centre of the widget is used, which is why the wait above also asks for a rectangle
        // that is not empty.
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    }
    // Runs one key operation of the card to its end.
    void awaitKeyOperation(const std::function<void()>& start)
    {
        // The operation has to count as pending by the time this returns; if it were merely
        // queued, the wait below could see zero and end too early.
        start();
        ASSERT_TRUE(waitFor([&] { return card->keyOperationsPending() == 0; }));
    }
    // Tries a real save, because a session bus can be present without a Secret Service on it. The
    // probe item is removed whatever the outcome, so it does not stay in the keyring.
    static bool keyringReachable()
    {
        if (!TestEnvironment::hasSessionBus()) {
            return false;
        }
        const bool ok = PlimKeychainStore::save(QStringLiteral("probe"), keyring, QStringLiteral("probe")).has_value();
        PlimKeychainStore::remove(keyring, QStringLiteral("probe"));
        return ok;
    }
    QList<QUrl> openedURLs()
    {
        // Returns a copy made under the lock, so the caller can look at it while further addresses
        // come in.
        const std::lock_guard lock(openedMutex);
        return opened;
    }

    LoopbackHttpServer gateway;
    LoopbackHttpServer catalogServer;
    LoopbackHttpServer ollama;
    LoopbackHttpServer vendorServer;
    QString folder;
    std::unique_ptr<PlimAIModelRegistry> registry;
    std::unique_ptr<PlimAIModelCatalogStore> catalogStore;
    std::shared_ptr<PlimCreditsAccountManager> manager;
    std::unique_ptr<PlimCreditsAccountStore> creditsStore;
    std::unique_ptr<PlimAIUnifiedSettingsCard> card;
    std::mutex openedMutex;
    QList<QUrl> opened;
};

// The expected texts for one language. The entries at the end of the file fill the fields by
// position, so a new field has to go to the same place in both of them.
struct LanguageTexts {
    PlimLanguage language;
    QString subtitle, cloudChip, freeLocal, installed, recommended, empty, keySaved, keyRemoved, insecure;
};

// GoogleTest finds this through the type's namespace and uses it to print the parameter, so a
// failure shows the language and not a dump of the struct.
void PrintTo(const LanguageTexts& texts, std::ostream* out)
{
    *out << texts.language.rawValue().toStdString();
}

// Adds the language parameter to CardTest, so each TEST_P below runs once for English and once for
// Turkish with the same servers and stores behind it.
class CardLanguageTest : public CardTest, public ::testing::WithParamInterface<LanguageTexts> { };

} // namespace

TEST_P(CardLanguageTest, RowsChipsSearchAndSelectionFollowTheCatalog)
{
    const LanguageTexts& texts = GetParam();
    showCard(texts.language);

    // Header counts every row (3 featured + 1 unknown installed + 4 catalog).
    EXPECT_EQ(card->totalRowCount(), 8);
    EXPECT_EQ(text("catalogSubtitle"), texts.subtitle);
    // The order follows from the priorities: the featured rows have 0 to 2, the unknown model is
    // second in the discovered list and gets 10 + 1, the installed one 20 + 1, the cloud models
    // 100 + 2 and 100 + 3, and the one not installed 200 + 9.
    EXPECT_EQ(shownIds(), QStringList({ "korvahn/korvahn-auto", "korvahn/korvahn-agent-pro", "korvahn/korvahn-doc-fast",
                                        "ollama/mystery:1b", "ollama/llama3.2", "openai/gpt-4o-mini", "vendor/big-think",
                                        "ollama/huge" }));
    for (const QString& id : shownIds()) {
        EXPECT_TRUE(row(id)) << id.toStdString();
    }

    // Badges: recommended, installed, prices without exponents, RAM fit colours.
    EXPECT_TRUE(row("korvahn/korvahn-auto")->findChild<QLabel*>("recommendedBadge"));
    EXPECT_EQ(row("korvahn/korvahn-auto")->findChild<QLabel*>("recommendedBadge")->text(), texts.recommended);
    EXPECT_EQ(row("ollama/llama3.2")->findChild<QLabel*>("installedBadge")->text(), texts.installed);
    // Collects the labels inside the badge area alone, so a name or summary that happens to hold
    // the same text cannot satisfy a check.
    const auto badgeTexts = [&](const QString& id) {
        QStringList list;
        for (auto* label : row(id)->findChild<QWidget*>("modelBadges")->findChildren<QLabel*>()) {
            list << label->text();
        }
        return list;
    };
    EXPECT_TRUE(badgeTexts("vendor/big-think").contains(QStringLiteral("$1.25/$150 / 1M")));
    EXPECT_TRUE(badgeTexts("openai/gpt-4o-mini").contains(QStringLiteral("$0.15/$0.6 / 1M")));
    EXPECT_TRUE(badgeTexts("ollama/llama3.2").contains(texts.freeLocal));
    // The catalog knows no memory need for this model, so the badge falls back to the size Ollama
    // reported: 536,870,912 bytes.
    EXPECT_TRUE(badgeTexts("ollama/mystery:1b").contains(QStringLiteral("512 MB")));
    auto* fits = row("ollama/llama3.2")->findChild<QLabel*>("memoryBadge");
    ASSERT_TRUE(fits);
    // The minimum of 0.5 GB is rounded up to a whole number, so it does not read as 0.
    EXPECT_EQ(fits->text(), QStringLiteral("1+ GB RAM"));
    EXPECT_EQ(fits->property("tint").value<QColor>(), PlimGlassTokens::success());
    auto* exceeds = row("ollama/huge")->findChild<QLabel*>("memoryBadge");
    ASSERT_TRUE(exceeds);
    EXPECT_EQ(exceeds->text(), QStringLiteral("1000000+ GB RAM")) << "a huge minimum is clamped, not converted blindly";
    EXPECT_EQ(exceeds->property("tint").value<QColor>(), PlimGlassTokens::danger());

    // Texts inside a row keep their own colours (not the button's text colour).
    auto* name = row("openai/gpt-4o-mini")->findChild<QLabel*>("modelName");
    // Asks the palette for the role the label really draws with, so the check holds whichever role
    // the card assigned.
    EXPECT_EQ(name->palette().color(name->foregroundRole()), PlimGlassTokens::textPrimary());

    // The selected model (default config: llama3.2) carries the mark.
    EXPECT_TRUE(row("ollama/llama3.2")->findChild<QWidget*>("modelSelectedMark"));
    // Checked along with the row above, so that a mark put on every row would fail.
    EXPECT_FALSE(row("openai/gpt-4o-mini")->findChild<QWidget*>("modelSelectedMark"));

    // Chips: cloud hides every local row; the chip shows its title.
    EXPECT_EQ(child<QAbstractButton>("modelFilter_cloud")->text(), texts.cloudChip);
    click("modelFilter_cloud");
    EXPECT_EQ(card->uiState().selectedCategory, PlimAIModelFilterCategory::cloud);
    // The gateway's own rows count as cloud rows and stay; the three Ollama rows go, whether
    // installed or not.
    EXPECT_EQ(shownIds(), QStringList({ "korvahn/korvahn-auto", "korvahn/korvahn-agent-pro", "korvahn/korvahn-doc-fast",
                                        "openai/gpt-4o-mini", "vendor/big-think" }));
    click("modelFilter_installed");
    // Both discovered models appear here, the one the catalog does not know as well as the one it
    // does.
    EXPECT_EQ(shownIds(), QStringList({ "ollama/mystery:1b", "ollama/llama3.2" }));

    // Search: typed capitals and blanks; the clear button appears at once and empties it.
    click("modelFilter_all");
    // The category was set back to all just before, since the model searched for is not installed
    // and the previous filter would hide it.
    auto* search = child<QLineEdit>("modelSearch");
    EXPECT_FALSE(child("modelSearchClear")->isVisibleTo(card.get()));
    search->setFocus();
    QTest::keyClicks(search, QStringLiteral(" 4O-MINI"));
    // The leading blank is ignored and the rest matches the API id, because the display name has a
    // blank in place of the second hyphen.
    EXPECT_EQ(shownIds(), QStringList({ "openai/gpt-4o-mini" }));
    EXPECT_TRUE(child("modelSearchClear")->isVisibleTo(card.get()));
    // Typed after the text already there, so the query becomes " 4O-MINIzzz" and matches nothing.
    QTest::keyClicks(search, QStringLiteral("zzz"));
    EXPECT_TRUE(shownIds().isEmpty());
    EXPECT_TRUE(child("modelListEmpty")->isVisibleTo(card.get()));
    EXPECT_EQ(text("modelListEmpty"), texts.empty);
    // The list gives way to the message, so the two are not shown together.
    EXPECT_FALSE(child("modelList")->isVisibleTo(card.get()));
    EXPECT_EQ(text("catalogSubtitle"), texts.subtitle) << "the header still counts every row";
    click("modelSearchClear");
    EXPECT_TRUE(card->uiState().searchQuery.isEmpty());
    EXPECT_TRUE(search->text().isEmpty());
    // All eight rows are back, so clearing undid the search and left the category at all.
    EXPECT_EQ(shownIds().size(), 8);

    // Choosing rows rewrites the whole configuration once each.
    QList<PlimAIConfig> changed;
    QObject::connect(card.get(), &PlimAIUnifiedSettingsCard::configChanged,
                     [&](const PlimAIConfig& config) { changed.append(config); });
    click("modelRow:korvahn/korvahn-auto");
    // Fatal, because last() on an empty list is not allowed. The count also shows that provider,
    // endpoint and model change in one signal and not in three.
    ASSERT_EQ(changed.count(), 1);
    // From this line on the local name hides the fixture's server, even inside its own
    // initializer, hence the explicit this.
    const PlimAIConfig gateway(PlimAIProvider::korvahnCredits, baseOf(this->gateway) + "/v1/ai/chat/completions",
                               QStringLiteral("korvahn-auto"));
    EXPECT_EQ(changed.last(), gateway);
    EXPECT_EQ(card->config(), gateway);
    EXPECT_TRUE(row("korvahn/korvahn-auto")->findChild<QWidget*>("modelSelectedMark"));
    // The manual field has to follow a choice made in the list, or it would show the old model
    // beside the new mark.
    EXPECT_EQ(child<QLineEdit>("modelField")->text(), QStringLiteral("korvahn-auto"));
    // A cloud model while the gateway is the provider keeps it and writes the model's id.
    click("modelRow:openai/gpt-4o-mini");
    EXPECT_EQ(card->config(), PlimAIConfig(PlimAIProvider::korvahnCredits, gateway.endpointURL,
                                           QStringLiteral("openai/gpt-4o-mini")));
    click("modelRow:ollama/mystery:1b");
    // The endpoint is Ollama's usual local port and not the loopback server used for discovery, so
    // redirecting discovery does not leak into the configuration.
    EXPECT_EQ(card->config(), PlimAIConfig(PlimAIProvider::ollamaLocal, QStringLiteral("http://127.0.0.1:11434/api/chat"),
                                           QStringLiteral("mystery:1b")));
    EXPECT_EQ(changed.count(), 3);

    // The manual fields write through as typed; the model field marks rows in any case.
    auto* modelField = child<QLineEdit>("modelField");
    // With the old text selected, the first key replaces it in one change, so no separate signal
    // for clearing is counted.
    modelField->selectAll();
    QTest::keyClicks(modelField, QStringLiteral(" GPT-4O-MINI "));
    // The configuration keeps the blanks and capitals exactly as typed; trimming and ignoring case
    // happen only when rows are compared with it.
    EXPECT_EQ(card->config().model, QStringLiteral(" GPT-4O-MINI "));
    // Typing a model name leaves the provider alone, although the row that is now marked belongs
    // to another one.
    EXPECT_EQ(card->config().provider, PlimAIProvider::ollamaLocal);
    EXPECT_TRUE(row("openai/gpt-4o-mini")->findChild<QWidget*>("modelSelectedMark"));
    // The text has 13 characters, 11 plus a blank at each end, and each key press gives one signal
    // on top of the three row choices.
    EXPECT_EQ(changed.count(), 3 + 13);
}

// Checks that a tile replaces the whole configuration and also moves the filter to the category
// that suits the provider.
TEST_P(CardLanguageTest, ProviderTilesResetTheConfigurationAndTheFilter)
{
    const LanguageTexts& texts = GetParam();
    // Starts with an endpoint and a model that are no defaults, so a reset can be seen even when
    // the provider stays the same.
    showCard(texts.language, PlimAIConfig(PlimAIProvider::openAI, QStringLiteral("https://x.example/v1"), QStringLiteral("m")));
    int changed = 0;
    QObject::connect(card.get(), &PlimAIUnifiedSettingsCard::configChanged, [&] { ++changed; });
    EXPECT_TRUE(child("apiKeyBlock")->isVisibleTo(card.get()));
    EXPECT_FALSE(child("creditsNote")->isVisibleTo(card.get()));

    // The selected tile again still resets endpoint and model.
    click("providerTile_openAI");
    // Both custom values are gone, replaced by the provider's defaults.
    EXPECT_EQ(card->config(), PlimAIConfig(PlimAIProvider::openAI, QStringLiteral("https://api.openai.com/v1/chat/completions"),
                                           QStringLiteral("gpt-4o-mini")));
    EXPECT_EQ(card->uiState().selectedCategory, PlimAIModelFilterCategory::cloud);
    click("providerTile_korvahnCredits");
    EXPECT_EQ(card->config().provider, PlimAIProvider::korvahnCredits);
    EXPECT_EQ(card->config().model, QStringLiteral("korvahn-auto"));
    EXPECT_EQ(card->uiState().selectedCategory, PlimAIModelFilterCategory::korvahn);
    // The gateway works with the account's session and not with a saved key, so the key block
    // makes way for the note about credits.
    EXPECT_FALSE(child("apiKeyBlock")->isVisibleTo(card.get()));
    EXPECT_TRUE(child("creditsNote")->isVisibleTo(card.get()));
    EXPECT_TRUE(card->findChild<QLabel*>("info.circle")) << "signed out: the note points at the account above";
    click("providerTile_ollamaLocal");
    EXPECT_EQ(card->config(), PlimAIConfig::defaultConfig());
    // This depends on the two models found at start-up, which showCard() has waited for.
    EXPECT_EQ(card->uiState().selectedCategory, PlimAIModelFilterCategory::installed) << "local models were discovered";
    EXPECT_FALSE(child("apiKeyBlock")->isVisibleTo(card.get()));
    EXPECT_FALSE(child("creditsNote")->isVisibleTo(card.get()));
    // One signal for each of the three tiles. The filter changed along with them, but that is
    // state of the view and adds no signal of its own.
    EXPECT_EQ(changed, 3);

    // "Connect Halvex" only with an action.
    EXPECT_FALSE(child("connectHalvex")->isVisibleTo(card.get()));
    int halvex = 0;
    // Setting the action on a card that is already shown has to reveal the button, as click()
    // waits for it to become visible.
    card->setConnectHalvexAction([&] { ++halvex; });
    click("connectHalvex");
    EXPECT_EQ(halvex, 1);
}

TEST_P(CardLanguageTest, ApiKeySavedOnlyWhenTheKeyringHasIt)
{
    const LanguageTexts& texts = GetParam();
    const PlimAIConfig openAI(PlimAIProvider::openAI, std::nullopt, std::nullopt);
    // Both language runs share one keyring service when they run in the same process, so a key
    // left by an earlier run is removed before the card looks for it.
    PlimAIKeyStore::remove(keyring, PlimAIProvider::openAI);
    showCard(texts.language, openAI);
    ASSERT_TRUE(waitFor([&] { return child("apiKeyBlock")->isVisibleTo(card.get()); }));
    auto* field = child<QLineEdit>("apiKeyField");
    auto* save = child<QAbstractButton>("apiKeySave");
    // An empty field cannot be saved; the button is expected to be enabled once text has been
    // typed.
    EXPECT_FALSE(save->isEnabled());
    EXPECT_FALSE(child("apiKeyClear")->isVisibleTo(card.get()));
    EXPECT_TRUE(text("apiKeyTitle").contains(QStringLiteral("api.openai.com")));

    QSignalSpy keyChanged(card.get(), &PlimAIUnifiedSettingsCard::apiKeyChanged);
    field->setFocus();
    // The blanks around the key test the trimming: the keyring must hold "sk-test-123" without
    // them.
    QTest::keyClicks(field, QStringLiteral("  sk-test-123  "));
    QTest::keyClick(field, Qt::Key_Return);
    // No feedback means no attempt was made, neither a successful nor a failed one, so the key is
    // stored only by the button.
    EXPECT_FALSE(card->uiState().apiKeyFeedback) << "Return saves nothing";
    ASSERT_TRUE(save->isEnabled());
    awaitKeyOperation([&] { QTest::mouseClick(save, Qt::LeftButton, {}, save->rect().center()); });

    // Asked separately from the card, so the expected branch does not depend on the result that is
    // being tested.
    const bool reachable = keyringReachable();
    // Both outcomes are checked; under CI the keyring is part of the install.
    if (!reachable && MissingService::runningInCI()) {
        // Not fatal: the run is marked as failed, but the checks for a missing keyring below still
        // go ahead.
        ADD_FAILURE() << "no Secret Service on the session bus" << MissingService::ciHint;
    }
    ASSERT_TRUE(card->uiState().apiKeyFeedback);
    if (reachable) {
        EXPECT_EQ(*card->uiState().apiKeyFeedback, texts.keySaved);
        EXPECT_FALSE(card->uiState().apiKeyFeedbackIsError);
        // The field is emptied only after a successful save, so the key does not stay on screen;
        // the other branch expects the text to remain.
        EXPECT_TRUE(field->text().isEmpty());
        EXPECT_TRUE(card->hasSavedAPIKey());
        EXPECT_TRUE(child("apiKeySaved")->isVisibleTo(card.get()));
        EXPECT_EQ(keyChanged.count(), 1);
        // Reads the keyring directly, so the badge and the feedback are confirmed by what was
        // really stored.
        EXPECT_EQ(PlimAIKeyStore::load(keyring, PlimAIProvider::openAI), QStringLiteral("sk-test-123"));
        EXPECT_EQ(PlimKeychainStore::load(keyring, QStringLiteral("api-key-openAI")), QStringLiteral("sk-test-123"))
            << "the provider's item, which the suite's other programs read";

        // Clear removes it from the keyring.
        awaitKeyOperation([&] { click("apiKeyClear"); });
        EXPECT_EQ(*card->uiState().apiKeyFeedback, texts.keyRemoved);
        EXPECT_FALSE(card->hasSavedAPIKey());
        // The card's state and the keyring are checked separately, as the badge could vanish while
        // the item stayed behind.
        EXPECT_FALSE(PlimAIKeyStore::load(keyring, PlimAIProvider::openAI));
        EXPECT_FALSE(child("apiKeyClear")->isVisibleTo(card.get()));
    } else {
        // No Secret Service: the failure is shown, in the danger colour, and the text stays.
        EXPECT_TRUE(card->uiState().apiKeyFeedbackIsError);
        EXPECT_NE(*card->uiState().apiKeyFeedback, texts.keySaved);
        // Kept just as typed, blanks included, so the user can try again without entering the key
        // a second time.
        EXPECT_EQ(field->text(), QStringLiteral("  sk-test-123  "));
        EXPECT_FALSE(card->hasSavedAPIKey());
        EXPECT_EQ(keyChanged.count(), 0);
    }
    // The label must show the same text as the state, whichever branch was taken.
    EXPECT_EQ(child<QLabel>("apiKeyFeedback")->text(), *card->uiState().apiKeyFeedback);

    // An endpoint over plain http to another computer never gets a key: refused visibly.
    auto* endpoint = child<QLineEdit>("endpointField");
    endpoint->selectAll();
    // Typing an endpoint leaves the provider as it is, so the key would still belong to the same
    // keyring item.
    QTest::keyClicks(endpoint, QStringLiteral("http://models.example.net/v1/chat/completions"));
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("sk-plain"));
    awaitKeyOperation([&] { click("apiKeySave"); });
    // Expected with and without a keyring, so the endpoint has to be judged before the keyring is
    // asked; otherwise the keyring's own error would show up here on a machine without one.
    EXPECT_EQ(*card->uiState().apiKeyFeedback, texts.insecure);
    EXPECT_TRUE(card->uiState().apiKeyFeedbackIsError);
    EXPECT_EQ(field->text(), QStringLiteral("sk-plain"));
    // The first key was cleared above or never stored, so an item found now could only come from
    // the refused save.
    EXPECT_FALSE(PlimKeychainStore::load(keyring, QStringLiteral("api-key-openAI")));

    // Choosing a provider drops the outcome.
    click("providerTile_openAI");
    // The message belonged to the previous endpoint and would mislead beside the new one.
    EXPECT_FALSE(card->uiState().apiKeyFeedback);
    EXPECT_FALSE(child("apiKeyFeedback")->isVisibleTo(card.get()));
}

// Follows one key through three configurations: saved for the provider's default endpoint, then a
// vendor's host chosen by a row, then the default endpoint again. All three have the same provider
// and therefore the same keyring item, so only the endpoint stored with the key can tell them
// apart.
TEST_F(CardTest, SavedKeyNeverFollowsARowToAnotherHost)
{
    if (!keyringReachable()) {
        SKIP_MISSING_SERVICE() << "no Secret Service on the session bus (run through scripts/run-tests.sh)";
    }
    const PlimAIConfig openAI(PlimAIProvider::openAI, std::nullopt, std::nullopt);
    // Saved with the configuration and not just the provider, because that is what ties the key to
    // an endpoint. It happens before the card is built, so the start-up lookup finds it.
    ASSERT_TRUE(PlimAIKeyStore::save(keyring, openAI, QStringLiteral("sk-openai-only")));
    showCard(PlimLanguage::en, openAI);
    ASSERT_TRUE(waitFor([&] { return card->hasSavedAPIKey(); }));
    EXPECT_TRUE(child("apiKeySaved")->isVisibleTo(card.get()));

    // The vendor's row points at the vendor's (loopback) host: no key there.
    vendorServer.setDefaultHandler([](const LoopbackRequest&) {
        return LoopbackResponse::json(R"({"choices":[{"message":{"content":"hi"}}]})");
    });
    click("modelFilter_all");
    // Choosing a row changes the endpoint, which starts a new lookup of the saved key; the checks
    // below need its result.
    awaitKeyOperation([&] { click("modelRow:vendor/big-think"); });
    const PlimAIConfig chosen = card->config();
    // The vendor speaks the OpenAI format, so the provider stays the same and only endpoint and
    // model change. This is the case in which the provider alone would wrongly suggest that the
    // key fits.
    EXPECT_EQ(chosen.provider, PlimAIProvider::openAI);
    EXPECT_EQ(chosen.endpointURL, baseOf(vendorServer) + "/v1/chat/completions");
    EXPECT_EQ(chosen.model, QStringLiteral("big-think-1"));
    EXPECT_FALSE(card->hasSavedAPIKey());
    EXPECT_FALSE(child("apiKeySaved")->isVisibleTo(card.get()));
    // Asks the key store as a request would, so the result does not rest on what the card
    // displays.
    EXPECT_FALSE(PlimAIKeyStore::keyForRequest(keyring, chosen));
    const PlimAIClient client = PlimAIClient::makeDefault();
    const auto answer = client.complete(QStringLiteral("s"), QStringLiteral("u"), chosen,
                                        PlimAIKeyStore::keyForRequest(keyring, chosen));
    ASSERT_FALSE(answer);
    // The client has to give up for lack of a key before it connects, which the request count
    // below confirms.
    EXPECT_EQ(answer.error(), PlimAIClientError::of(PlimAIClientError::Kind::missingAPIKey));
    EXPECT_EQ(vendorServer.requestCount(), 0) << "nothing, and no key, went to the vendor's host";

    // A key saved while the vendor's host is set makes it the key's chosen endpoint: the one
    // key of the provider goes there now, and only there.
    auto* field = child<QLineEdit>("apiKeyField");
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("sk-vendor"));
    awaitKeyOperation([&] { click("apiKeySave"); });
    EXPECT_TRUE(card->hasSavedAPIKey());
    // The same configuration that failed above now succeeds, and the key saved in between is the
    // only difference.
    ASSERT_TRUE(client.complete(QStringLiteral("s"), QStringLiteral("u"), chosen, PlimAIKeyStore::keyForRequest(keyring, chosen)));
    EXPECT_EQ(vendorServer.lastRequest()->header("Authorization"), "Bearer sk-vendor");
    // There is one item per provider, so the new key has replaced "sk-openai-only" and no second
    // one exists beside it.
    EXPECT_EQ(PlimKeychainStore::load(keyring, QStringLiteral("api-key-openAI")), QStringLiteral("sk-vendor"));

    // Back on OpenAI's tile no key shows as saved: the vendor's key never goes to the
    // provider's default host.
    awaitKeyOperation([&] { click("providerTile_openAI"); });
    // The item is still in the keyring, but it is tied to the vendor's endpoint and so does not
    // count as saved for this one.
    EXPECT_FALSE(card->hasSavedAPIKey());
    EXPECT_FALSE(PlimAIKeyStore::keyForRequest(keyring, card->config()));
    // Removes the item, since other tests in the same process use the same keyring service.
    PlimAIKeyStore::remove(keyring, PlimAIProvider::openAI);
}

// Without a Secret Service (a session bus that is not there) saving fails visibly: the
// keyring's error in the danger colour, the typed key kept, no "saved" badge. Run in a fresh
// child process, so that no earlier keyring connection exists.
TEST_F(CardTest, WithoutASecretServiceSavingFailsVisibly)
{
    // In this style GoogleTest starts the test program again for the child and runs this test from
    // its beginning, SetUp() included, instead of merely forking the current process with its open
    // connections.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Two things must hold: the child exits with 0, which it does only if the whole visible state
    // is right, and the feedback it prints to stderr matches the pattern. The printed text also
    // shows what the card said when the check fails. The child leaves through _Exit(), which runs
    // no destructors, so TearDown() plays no part there.
    EXPECT_EXIT(
        {
            qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tavrel-test-bus");
            showCard(PlimLanguage::en, PlimAIConfig(PlimAIProvider::openAI, std::nullopt, std::nullopt));
            auto* field = child<QLineEdit>("apiKeyField");
            field->setFocus();
            QTest::keyClicks(field, QStringLiteral("sk-nowhere"));
            awaitKeyOperation([&] { click("apiKeySave"); });
            const auto& ui = card->uiState();
            const bool visibleFailure = ui.apiKeyFeedback && ui.apiKeyFeedbackIsError
                && ui.apiKeyFeedback->startsWith(QStringLiteral("The key could not be saved in the keyring"))
                && child<QLabel>("apiKeyFeedback")->isVisibleTo(card.get())
                && child<QLabel>("apiKeyFeedback")->text() == *ui.apiKeyFeedback && field->text() == QStringLiteral("sk-nowhere")
                && !card->hasSavedAPIKey() && !child("apiKeySaved")->isVisibleTo(card.get());
            std::fprintf(stderr, "feedback: %s\n", qPrintable(ui.apiKeyFeedback.value_or(QStringLiteral("<none>"))));
            std::_Exit(visibleFailure ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "feedback: The key could not be saved in the keyring");
}

TEST_F(CardTest, CreditsCardFollowsTheAccount)
{
    // The amounts are in millionths: 12,500,000 divided by the unit of 1,000 gives 12,500 credits,
    // and divided by 1,000,000 gives 12.50 dollars. The portal address is plain http on purpose,
    // for the top-up check further down.
    gateway.route("/v1/me", LoopbackResponse::json(
                                R"({"available_micros":12500000,"credit_unit_micros":1000,"email":"reader@example.test",)"
                                R"("portal_url":"http://portal.example.net"})"));
    showCard(PlimLanguage::en);
    EXPECT_TRUE(child("creditsSignIn")->isVisibleTo(card.get()));
    EXPECT_FALSE(child("creditsConnected")->isVisibleTo(card.get()));
    EXPECT_FALSE(child("creditsRefresh")->isVisibleTo(card.get()));
    EXPECT_FALSE(child("creditsError")->isVisibleTo(card.get()));
    EXPECT_TRUE(text("creditsPitch").startsWith(QStringLiteral("Connect once with korvahn.com")));
    EXPECT_EQ(text("creditsTitle"), QStringLiteral("korvahn.com Shared Credits & App Budget"));

    // Signing in through the embedded sign-in block, with a pasted token.
    EXPECT_TRUE(child("creditsAuthBlock")->isVisibleTo(card.get()));
    click("manualTokenButton");
    auto* token = child<QLineEdit>("tokenField");
    // The field is shown only after the button has been clicked, and keys should not be typed into
    // a hidden field.
    ASSERT_TRUE(waitFor([&] { return token->isVisibleTo(card.get()); }));
    token->setFocus();
    QTest::keyClicks(token, QStringLiteral("tok"));
    click("saveToken");
    // Being signed in and having a profile are waited for together, as the balance and the email
    // below come from the profile.
    ASSERT_TRUE(waitFor([&] { return creditsStore->isSignedIn() && creditsStore->profile().has_value(); }));
    // The last request is the one for the profile, and it must carry the pasted token.
    EXPECT_EQ(gateway.lastRequest()->header("Authorization"), "Bearer tok");
    EXPECT_TRUE(child("creditsConnected")->isVisibleTo(card.get()));
    EXPECT_FALSE(child("creditsSignIn")->isVisibleTo(card.get()));
    EXPECT_EQ(text("creditsBalance"), QStringLiteral("12,500 cr"));
    EXPECT_EQ(text("creditsDollars"), QStringLiteral("≈ $12.50"));
    EXPECT_EQ(text("creditsEmail"), QStringLiteral("reader@example.test"));
    EXPECT_TRUE(child("creditsRefresh")->isVisibleTo(card.get()));
    card->setLanguage(PlimLanguage::tr);
    // Changing the language on a live card also changes the number format: Turkish groups
    // thousands with a dot, so 12,500 becomes 12.500.
    EXPECT_EQ(text("creditsBalance"), QStringLiteral("12.500 kr"));
    EXPECT_EQ(child<QAbstractButton>("creditsTopUp")->text(), QStringLiteral("Kredi Yükle ↗"));

    // A portal address from the server opens only when https: this one is plain http.
    click("creditsTopUp");
    ASSERT_TRUE(waitFor([&] { return !openedURLs().isEmpty(); }));
    // The built-in address is opened in place of the one the server sent.
    EXPECT_EQ(openedURLs().last(), QUrl(QStringLiteral("https://korvahn.com/kredi")));

    // The gateway selected while signed in: the note says the session token is used.
    click("providerTile_korvahnCredits");
    // The icon's label carries the symbol's name as its object name, so finding it tells the
    // signed-in note from the signed-out one, which uses "info.circle".
    EXPECT_TRUE(card->findChild<QLabel*>("checkmark.seal.fill"));

    // A failed refresh shows the store's error in the banner.
    gateway.route("/v1/me", LoopbackResponse::status(500, "gateway exploded"));
    click("creditsRefresh");
    // Waits for the end of the refresh as well as for the error, so the banner is checked in its
    // final state.
    ASSERT_TRUE(waitFor([&] { return creditsStore->lastError().has_value() && !creditsStore->isRefreshing(); }));
    EXPECT_TRUE(child("creditsError")->isVisibleTo(card.get()));
    // Compared with the store's own text, so the test does not depend on how the error is worded.
    EXPECT_EQ(text("creditsErrorText"), *creditsStore->lastError());

    // Sign Out clears the error and shows the sign-in form.
    click("creditsSignOut");
    // Signing out finishes after the click, so the form is checked only once the store reports it.
    ASSERT_TRUE(waitFor([&] { return !creditsStore->isSignedIn(); }));
    EXPECT_FALSE(child("creditsError")->isVisibleTo(card.get()));
    EXPECT_TRUE(child("creditsSignIn")->isVisibleTo(card.get()));
}

// The function at the end turns the language into the suffix of the test name. These suffixes have
// to be unique and may hold only letters, digits and underscores, which "en" and "tr" do. The
// subtitle's 8 counts all rows and its 2 the models Ollama reported, so both texts have to change
// when the catalog or the served list does.
INSTANTIATE_TEST_SUITE_P(
    Languages, CardLanguageTest,
    ::testing::Values(
        LanguageTexts { PlimLanguage::en, QStringLiteral("test-7 · 8 models · 2 local installed"), QStringLiteral("Cloud"),
                        QStringLiteral("Free · Local"), QStringLiteral("Installed"), QStringLiteral("Recommended"),
                        QStringLiteral("No models match this filter."), QStringLiteral("API key saved."),
                        QStringLiteral("API key removed."),
                        QStringLiteral("Keys are only sent over https (or http to this computer).") },
        LanguageTexts { PlimLanguage::tr, QStringLiteral("test-7 · 8 model · 2 yerel yüklü"), QStringLiteral("Bulut"),
                        QStringLiteral("Ücretsiz · Yerel"), QStringLiteral("Yüklü"), QStringLiteral("Önerilen"),
                        QStringLiteral("Bu filtreyle eşleşen model bulunamadı."),
                        QStringLiteral("API anahtarı kaydedildi."), QStringLiteral("API anahtarı silindi."),
                        QStringLiteral("Anahtarlar yalnızca https üzerinden (ya da bu bilgisayara http ile) gönderilir.") }),
    [](const ::testing::TestParamInfo<LanguageTexts>& info) { return info.param.language.rawValue().toStdString(); });
