/*
 * Checks how catalog entries and discovered local models become the rows of the model list, and
 * how a chosen row becomes a configuration. The builder tests send a document through
 * throughFile() and hand it to buildRows() with the discovered models, a language and the
 * machine's memory in GB; ids() then checks order and find() a single row. The matching, selection
 * and badge tests fill row items by hand, which keeps them apart from the builder. Just the
 * selection test needs the gateway's address in the environment, so it alone uses the fixture.
 */
#include "AICatalogFixtures.h"
#include "PlimAIModelRows.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace AICatalogFixtures;

namespace {

const PlimLanguage en(PlimLanguage::en);
const PlimLanguage tr(PlimLanguage::tr);

QStringList ids(const QList<PlimUnifiedModelRowItem>& rows)
{
    QStringList list;
    for (const auto& row : rows) {
        list.append(row.id);
    }
    return list;
}

// Returns a pointer into the caller's list, so that list must stay alive and unchanged while the
// pointer is used. A missing id gives null, which the tests also use to prove that a row is
// absent.
const PlimUnifiedModelRowItem* find(const QList<PlimUnifiedModelRowItem>& rows, const QString& id)
{
    for (const auto& row : rows) {
        if (row.id == id) {
            return &row;
        }
    }
    return nullptr;
}

// Sets the gateway address with a trailing slash on purpose: the expected endpoint in the
// selection test has a single slash before "v1", so the join has to drop one. The variable is
// removed afterwards, not put back to an earlier value.
class GatewayEnvironment : public ::testing::Test {
protected:
    void SetUp() override { qputenv("KORVAHN_API_URL", "https://gateway.example.test/"); }
    void TearDown() override { qunsetenv("KORVAHN_API_URL"); }
};

} // namespace

TEST(PlimAIModelRows, FilterCategoriesRawValuesAndTitles)
{
    QStringList raw;
    // Each category must survive the trip to text and back, so the two conversions cannot drift
    // apart when a category is added.
    for (const auto category : allCases<PlimAIModelFilterCategory>()) {
        raw.append(toString(category));
        EXPECT_EQ(fromString<PlimAIModelFilterCategory>(toString(category)), category);
    }
    // The lists are compared in order, so this pins both the raw texts and the order in which
    // allCases() yields the categories.
    EXPECT_EQ(raw, QStringList({ "all", "korvahn", "cloud", "local", "installed", "reasoning", "vision" }));
    // Parsing is case-sensitive: "all" is a category, "All" is none, even though the English title
    // is spelled that way.
    EXPECT_FALSE(fromString<PlimAIModelFilterCategory>(QStringLiteral("All")));
    using C = PlimAIModelFilterCategory;
    EXPECT_EQ(PlimAIModelFilterCategories::title(C::cloud, tr), QStringLiteral("Bulut"));
    EXPECT_EQ(PlimAIModelFilterCategories::title(C::reasoning, tr), QStringLiteral("Akıl Yürütme"));
    EXPECT_EQ(PlimAIModelFilterCategories::title(C::korvahn, tr), QStringLiteral("Korvahn"));
    EXPECT_EQ(PlimAIModelFilterCategories::title(C::all, en), QStringLiteral("All"));
}

TEST(PlimAIModelRows, EmptyCatalogGivesTheThreeFeaturedRows)
{
    const auto rows = PlimUnifiedCatalogBuilder::buildRows(throughFile({}), {}, en, 16);
    // Fatal, because the loop and the lines after it index rows 0 to 2 and would run past the end
    // of a shorter list.
    ASSERT_EQ(ids(rows), QStringList({ "korvahn/korvahn-auto", "korvahn/korvahn-agent-pro", "korvahn/korvahn-doc-fast" }));
    const qint64 contexts[] = { 200000, 200000, 128000 };
    for (int index = 0; index < 3; ++index) {
        EXPECT_EQ(rows[index].contextWindow, contexts[index]);
        EXPECT_TRUE(rows[index].supportsTools);
        EXPECT_FALSE(rows[index].pricing);
        // The 16 GB passed in play no part for these rows: a model that runs in the cloud is
        // marked so instead of being measured against local memory.
        EXPECT_EQ(rows[index].ramFit, PlimAIRamFit::cloud);
        EXPECT_TRUE(rows[index].isKorvahnManaged);
        // The three featured rows take priorities 0, 1 and 2, which puts them ahead of local-only
        // rows (from 10), installed ones (from 20) and cloud ones (from 100) as long as sort
        // orders are ordinary.
        EXPECT_EQ(rows[index].sortPriority, index);
    }
    EXPECT_TRUE(rows[0].isManagedAutoRouter);
    EXPECT_FALSE(rows[1].isManagedAutoRouter);
    EXPECT_FALSE(rows[2].supportsReasoning);
    // Names and summaries are plain strings in a row, already resolved for the language given to
    // buildRows(), so another language needs a new build. The agent's name is expected to be the
    // same in both.
    const auto turkish = PlimUnifiedCatalogBuilder::buildRows(throughFile({}), {}, tr, 16);
    EXPECT_EQ(turkish[0].displayName, QStringLiteral("Korvahn Auto (Akıllı Maliyet Yönlendirici)"));
    EXPECT_EQ(turkish[1].displayName, QStringLiteral("Korvahn Agent Pro"));
    EXPECT_TRUE(turkish[2].summaryText.startsWith(QStringLiteral("Özetleme")));
}

TEST(PlimAIModelRows, CatalogEntriesRefineFeaturedRowsAndDuplicatesCollapse)
{
    PlimAIModelCatalogDocument document;
    auto agent = model(QStringLiteral("korvahn/agent"), QStringLiteral("korvahn"), QStringLiteral("agent-v2"),
                       QStringLiteral("Agent"));
    // The alias ties this entry to the featured agent row although its id and API id differ from
    // it, and its capitals show that the comparison ignores letter case.
    agent.aliases = { QStringLiteral("KORVAHN-AGENT-PRO") };
    agent.contextWindow = 400000;
    agent.pricing = pricing(3, 15);
    agent.capabilities.vision = false;
    // Featured rows have tool support when the catalog is empty, so a false here can reach the row
    // only if the entry's own capabilities replace the built-in ones.
    agent.capabilities.toolCalling = false;
    auto router = model(QStringLiteral("korvahn-auto"), QStringLiteral("korvahn"), QStringLiteral("korvahn-auto"),
                        QStringLiteral("Router entry"));
    router.contextWindow = 64000;
    router.pricing = pricing(1, 2);
    // The gateway's own entry of a featured id, in another letter case: no second row.
    auto doubled = model(QStringLiteral("korvahn/doc"), QStringLiteral("KORVAHN"), QStringLiteral("Korvahn-Doc-Fast"),
                         QStringLiteral("Doc again"));
    // The same API model id under another provider does give a row.
    auto elsewhere = model(QStringLiteral("other/doc"), QStringLiteral("other"), QStringLiteral("korvahn-doc-fast"),
                           QStringLiteral("Other doc"));
    // These two share one key once letter case is ignored: provider "openai" with API id "gpt-x".
    // Their catalog ids differ, so the result shows that duplicates are judged by provider and API
    // id and not by the catalog id.
    auto first = model(QStringLiteral("openai/one"), QStringLiteral("openai"), QStringLiteral("GPT-X"),
                       QStringLiteral("First"));
    auto second = model(QStringLiteral("openai/two"), QStringLiteral("OpenAI"), QStringLiteral("gpt-x"),
                        QStringLiteral("Second"));
    // The order matters for the last two entries, since the earlier one of a duplicate pair is
    // expected to keep its row.
    document.models = { agent, router, doubled, elsewhere, first, second };
    const auto rows = PlimUnifiedCatalogBuilder::buildRows(throughFile(document), {}, en, 16);

    const auto* agentRow = find(rows, QStringLiteral("korvahn/korvahn-agent-pro"));
    // Fatal, so that a missing row ends the test here instead of being dereferenced below.
    ASSERT_TRUE(agentRow);
    EXPECT_EQ(agentRow->contextWindow, 400000);
    EXPECT_EQ(agentRow->pricing, pricing(3, 15));
    EXPECT_FALSE(agentRow->supportsVision);
    EXPECT_FALSE(agentRow->supportsTools);
    const auto* routerRow = find(rows, QStringLiteral("korvahn/korvahn-auto"));
    ASSERT_TRUE(routerRow);
    // The entry's 64000 replaces the built-in 200000, so the router does take catalog values; its
    // price is the exception checked next.
    EXPECT_EQ(routerRow->contextWindow, 64000);
    EXPECT_FALSE(routerRow->pricing) << "the router never shows a price";
    EXPECT_FALSE(find(rows, QStringLiteral("korvahn/doc")));
    EXPECT_FALSE(find(rows, QStringLiteral("korvahn-auto")));
    EXPECT_TRUE(find(rows, QStringLiteral("other/doc")));
    EXPECT_TRUE(find(rows, QStringLiteral("openai/one")));
    EXPECT_FALSE(find(rows, QStringLiteral("openai/two"))) << "the first of two same-key models wins";
    // The catalog's own gateway entry with a non-featured API id stays, as agent-v2.
    EXPECT_TRUE(find(rows, QStringLiteral("korvahn/agent")));
}

TEST(PlimAIModelRows, DiscoveredModelsPrioritiesAndInstalledCatalogRows)
{
    PlimAIModelCatalogDocument document;
    // The local models cover the ways memory is judged against the 10 GB passed below: 4 minimum
    // and 8 recommended fit, 7.5 minimum with no recommendation is tight, and 64 minimum is out of
    // reach.
    auto llama = model(QStringLiteral("ollama/llama3.2"), QStringLiteral("ollama"), QStringLiteral("llama3.2"),
                       QStringLiteral("Llama 3.2"), QStringLiteral("local"), 4);
    llama.localSpecs = localSpecs(4, 8, QStringLiteral("llama3.2:3b"));
    auto qwen = model(QStringLiteral("ollama/qwen"), QStringLiteral("ollama"), QStringLiteral("qwen2.5"),
                      QStringLiteral("Qwen"), QStringLiteral("local"), 6);
    // Without a recommended value one is derived as 1.5 times the minimum, so 7.5 gives 11.25. The
    // machine's 10 GB lies between the two.
    qwen.localSpecs = localSpecs(7.5, std::nullopt, QStringLiteral("qwen2.5:7b"));
    auto big = model(QStringLiteral("ollama/big"), QStringLiteral("ollama"), QStringLiteral("big"),
                     QStringLiteral("Big"), QStringLiteral("local"), 7);
    big.localSpecs = localSpecs(64, 96, std::nullopt);
    auto gpt = model(QStringLiteral("openai/gpt"), QStringLiteral("openai"), QStringLiteral("gpt"), QStringLiteral("GPT"));
    document.models = { llama, qwen, big, gpt };
    const auto file = throughFile(document);

    // The three models cover three cases: one with a catalog match attached, one that only its
    // Ollama tag ties to a catalog entry, and one from a provider the catalog does not have. Their
    // positions count later, because a local-only row takes 10 plus its index here.
    const QList<PlimAIDiscoveredLocalModel> found {
        discovered(QStringLiteral("ollama"), QStringLiteral("llama3.2:latest"), 2'000'000'000, llama),
        discovered(QStringLiteral("ollama"), QStringLiteral("qwen2.5:7b"), 4'700'000'000),
        discovered(QStringLiteral("lmstudio"), QStringLiteral("phi-4"), std::nullopt),
    };
    const auto rows = PlimUnifiedCatalogBuilder::buildRows(file, found, en, 10);

    const auto* installedLlama = find(rows, QStringLiteral("ollama/llama3.2"));
    ASSERT_TRUE(installedLlama);
    EXPECT_TRUE(installedLlama->isInstalledLocally);
    // An installed catalog row gets 20 plus its sort order: 20 + 4 = 24.
    EXPECT_EQ(installedLlama->sortPriority, 24);
    // The size comes from the discovered model, as the catalog entry sets none.
    EXPECT_EQ(installedLlama->localSizeBytes, 2'000'000'000);
    EXPECT_EQ(installedLlama->ramFit, PlimAIRamFit::comfortable);
    EXPECT_FALSE(find(rows, QStringLiteral("ollama/llama3.2:latest"))) << "a matched model gives no local-only row";

    // Found through its Ollama tag; 10 GB against 7.5 minimum and 11.25 recommended.
    const auto* installedQwen = find(rows, QStringLiteral("ollama/qwen"));
    ASSERT_TRUE(installedQwen);
    EXPECT_TRUE(installedQwen->isInstalledLocally);
    EXPECT_EQ(installedQwen->ramFit, PlimAIRamFit::tight);
    EXPECT_EQ(installedQwen->ollamaTag, QStringLiteral("qwen2.5:7b"));
    // Also a local-only row: the discovered model carries no catalog match.
    const auto* qwenOnly = find(rows, QStringLiteral("ollama/qwen2.5:7b"));
    ASSERT_TRUE(qwenOnly);
    // 10 plus index 1. The matched model at index 0 gives no local-only row but still uses up its
    // position, so the numbering starts at 11 here.
    EXPECT_EQ(qwenOnly->sortPriority, 11);

    const auto* studio = find(rows, QStringLiteral("lmstudio/phi-4"));
    ASSERT_TRUE(studio);
    EXPECT_EQ(studio->sortPriority, 12) << "third in the discovered list";
    EXPECT_EQ(studio->vendor, QStringLiteral("LM Studio"));
    EXPECT_FALSE(studio->ollamaTag);
    EXPECT_TRUE(studio->summaryText.contains(QStringLiteral("(lmstudio)")));
    // Nothing is known about this model beyond its name, so the context window stays 0 instead of
    // being guessed.
    EXPECT_EQ(studio->contextWindow, 0);
    // With neither a minimum nor a size to judge by, an installed model counts as comfortable.
    EXPECT_EQ(studio->ramFit, PlimAIRamFit::comfortable);

    const auto* bigRow = find(rows, QStringLiteral("ollama/big"));
    ASSERT_TRUE(bigRow);
    // A local catalog model that is not installed gets 200 plus its sort order: 200 + 7 = 207.
    EXPECT_EQ(bigRow->sortPriority, 207);
    EXPECT_EQ(bigRow->ramFit, PlimAIRamFit::exceeds);
    const auto* gptRow = find(rows, QStringLiteral("openai/gpt"));
    ASSERT_TRUE(gptRow);
    // A cloud model gets 100 plus its sort order, here the fixture's default: 100 + 5 = 105.
    EXPECT_EQ(gptRow->sortPriority, 105);
    EXPECT_EQ(gptRow->ramFit, PlimAIRamFit::cloud);
    EXPECT_FALSE(gptRow->minRamGb);
    EXPECT_FALSE(gptRow->ollamaTag);
    // The family is appended after the other tags; the fixture derives it from the end of the id,
    // "openai/gpt".
    EXPECT_EQ(gptRow->tags.last(), QStringLiteral("family-gpt"));

    // Groups in order: featured, local-only, installed, cloud, not installed.
    EXPECT_EQ(ids(rows).mid(3), QStringList({ "ollama/qwen2.5:7b", "lmstudio/phi-4", "ollama/llama3.2", "ollama/qwen",
                                              "openai/gpt", "ollama/big" }));
}

// Uses the ends of the 64-bit range as sort orders, because adding a group's offset to them must
// not overflow: signed overflow is undefined in C++ and could move the last row to the front.
TEST(PlimAIModelRows, SortOrderExtremesSaturateAndNamesBreakTies)
{
    PlimAIModelCatalogDocument document;
    document.models = {
        model(QStringLiteral("a/max"), QStringLiteral("a"), QStringLiteral("max"), QStringLiteral("Max"),
              QStringLiteral("cloud"), std::numeric_limits<qint64>::max()),
        model(QStringLiteral("a/min"), QStringLiteral("a"), QStringLiteral("min"), QStringLiteral("Min"),
              QStringLiteral("cloud"), std::numeric_limits<qint64>::min()),
        model(QStringLiteral("a/banana"), QStringLiteral("a"), QStringLiteral("banana"), QStringLiteral("Banana")),
        model(QStringLiteral("a/apple"), QStringLiteral("a"), QStringLiteral("apple"), QStringLiteral("apple")),
    };
    const auto rows = PlimUnifiedCatalogBuilder::buildRows(throughFile(document), {}, en, 16);
    // The maximum plus the cloud offset of 100 does not fit, so the sum stays at the maximum.
    EXPECT_EQ(find(rows, QStringLiteral("a/max"))->sortPriority, std::numeric_limits<qint64>::max());
    // At the other end the addition fits, so the offset is applied in full and no clamping is
    // seen.
    EXPECT_EQ(find(rows, QStringLiteral("a/min"))->sortPriority, std::numeric_limits<qint64>::min() + 100);
    // The result is far below 0, so this row even passes the featured rows. The groups are ranges
    // of one number and not separate lists.
    EXPECT_EQ(ids(rows).first(), QStringLiteral("a/min"));
    EXPECT_EQ(ids(rows).last(), QStringLiteral("a/max"));
    // Both rows have priority 105, so the name decides. A plain comparison of character codes
    // would put "Banana" first, as capital letters come before small ones.
    const int apple = static_cast<int>(ids(rows).indexOf(QStringLiteral("a/apple")));
    EXPECT_EQ(ids(rows).at(apple + 1), QStringLiteral("a/banana")) << "lower-case a before capital B";
}

TEST(PlimAIModelRows, MatchingByCategoryAndQuery)
{
    PlimUnifiedModelRowItem row;
    // The display name has a blank where the API id has a hyphen, so the query "4O-MINI" can match
    // through the API id but not through the name. Likewise "budget" occurs just in the tags and
    // "CHEAP" just in the summary.
    row.displayName = QStringLiteral("GPT-4o mini");
    row.apiModelId = QStringLiteral("gpt-4o-mini");
    row.vendor = QStringLiteral("OpenAI");
    row.providerId = QStringLiteral("openai");
    row.summaryText = QStringLiteral("Fast and cheap");
    row.tags = { QStringLiteral("budget") };
    row.supportsVision = true;
    // The copy differs in its two local flags alone, so a different outcome for the same query
    // comes from the category.
    PlimUnifiedModelRowItem local = row;
    local.isLocal = true;
    local.isInstalledLocally = true;
    using C = PlimAIModelFilterCategory;
    struct Case {
        const PlimUnifiedModelRowItem* row;
        C category;
        QString query;
        bool matches;
    };
    // Category and query must both hold. A query is trimmed and compared without regard to case,
    // and one that is empty or just white space leaves the decision to the category.
    const Case cases[] = {
        { &row, C::all, QString(), true },          { &row, C::all, QStringLiteral(" \n"), true },
        { &row, C::all, QStringLiteral("  4O-MINI "), true }, { &row, C::all, QStringLiteral("budget"), true },
        { &row, C::all, QStringLiteral("CHEAP"), true },      { &row, C::all, QStringLiteral("claude"), false },
        { &row, C::vision, QString(), true },       { &row, C::reasoning, QString(), false },
        { &row, C::korvahn, QString(), false },     { &row, C::cloud, QStringLiteral("gpt"), true },
        { &local, C::cloud, QString(), false },     { &local, C::local, QString(), true },
        { &local, C::installed, QStringLiteral("openai"), true }, { &row, C::installed, QString(), false },
    };
    for (const Case& test : cases) {
        EXPECT_EQ(test.row->matches(test.category, test.query), test.matches)
            << toString(test.category).toStdString() << " '" << test.query.toStdString() << "'";
    }
}

TEST_F(GatewayEnvironment, ModelSelectionWritesTheWholeConfiguration)
{
    PlimAIModelCatalogDocument document;
    // The bases end with and without a slash to check the joining, and the local one uses port
    // 4321 so that it can be told from the built-in port 1234. The last provider has another API
    // format, which keeps its address out of the result.
    document.providers = {
        provider(QStringLiteral("lmstudio"), QStringLiteral("openai-compatible"), QStringLiteral("http://127.0.0.1:4321/v1/"),
                 QStringLiteral("/chat/completions"), QStringLiteral("local")),
        provider(QStringLiteral("groq"), QStringLiteral("openai-compatible"), QStringLiteral("https://api.groq.example/openai/v1/"),
                 QStringLiteral("/chat/completions")),
        provider(QStringLiteral("anthropic"), QStringLiteral("anthropic"), QStringLiteral("https://api.anthropic.example"),
                 QStringLiteral("/v1/messages")),
    };
    const auto file = throughFile(document);
    const QString gateway = QStringLiteral("https://gateway.example.test/v1/ai/chat/completions");

    PlimUnifiedModelRowItem router;
    router.id = QStringLiteral("korvahn/korvahn-auto");
    router.apiModelId = QStringLiteral("korvahn-auto");
    router.providerId = QStringLiteral("korvahn");
    router.isKorvahnManaged = router.isManagedAutoRouter = true;
    PlimUnifiedModelRowItem ollama;
    ollama.id = QStringLiteral("ollama/llama");
    ollama.apiModelId = QStringLiteral("llama3.2");
    // Written with a capital, unlike the usual id, so the provider has to be recognised without
    // regard to case.
    ollama.providerId = QStringLiteral("Ollama");
    ollama.isLocal = true;
    ollama.ollamaTag = QStringLiteral("llama3.2:3b");
    // Copied from the Ollama row and then stripped of its tag, so the configuration has to fall
    // back to the API model id, "llama3.2".
    PlimUnifiedModelRowItem studio = ollama;
    studio.providerId = QStringLiteral("lmstudio");
    studio.ollamaTag.reset();
    PlimUnifiedModelRowItem unknownLocal = studio;
    // The document has no provider of this id, so the endpoint comes from the built-in local
    // default and not from the catalog.
    unknownLocal.providerId = QStringLiteral("llamafile");
    PlimUnifiedModelRowItem groq;
    groq.id = QStringLiteral("groq/llama-70b");
    groq.apiModelId = QStringLiteral("llama-3.3-70b");
    groq.providerId = QStringLiteral("groq");
    PlimUnifiedModelRowItem claude = groq;
    claude.id = QStringLiteral("anthropic/claude");
    claude.apiModelId = QStringLiteral("claude-x");
    claude.providerId = QStringLiteral("anthropic");

    using P = PlimAIProvider;
    struct Case {
        const PlimUnifiedModelRowItem* row;
        P current;
        PlimAIConfig expected;
    };
    // The current provider matters for cloud rows: the same groq row goes through the gateway
    // under its catalog id when the gateway is current, and otherwise to the provider's own
    // endpoint under its API id. The router and the local rows lead to their own provider whatever
    // was current.
    const Case cases[] = {
        { &router, P::openAI, PlimAIConfig(P::korvahnCredits, gateway, QStringLiteral("korvahn-auto")) },
        { &ollama, P::openAI, PlimAIConfig(P::ollamaLocal, QStringLiteral("http://127.0.0.1:11434/api/chat"), QStringLiteral("llama3.2:3b")) },
        { &studio, P::ollamaLocal, PlimAIConfig(P::openAI, QStringLiteral("http://127.0.0.1:4321/v1/chat/completions"), QStringLiteral("llama3.2")) },
        { &unknownLocal, P::ollamaLocal, PlimAIConfig(P::openAI, QStringLiteral("http://127.0.0.1:1234/v1/chat/completions"), QStringLiteral("llama3.2")) },
        { &groq, P::korvahnCredits, PlimAIConfig(P::korvahnCredits, gateway, QStringLiteral("groq/llama-70b")) },
        { &groq, P::openAI, PlimAIConfig(P::openAI, QStringLiteral("https://api.groq.example/openai/v1/chat/completions"), QStringLiteral("llama-3.3-70b")) },
        { &claude, P::ollamaLocal, PlimAIConfig(P::openAI, QStringLiteral("https://api.openai.com/v1/chat/completions"), QStringLiteral("claude-x")) },
    };
    for (const Case& test : cases) {
        EXPECT_EQ(PlimAIModelSelection::configFor(*test.row, test.current, file), test.expected)
            << test.row->id.toStdString() << " from " << toString(test.current).toStdString();
    }

    // The configured model may be the row's Ollama tag, its id or its API id, trimmed and in any
    // letter case; one match is enough.
    EXPECT_TRUE(PlimAIModelSelection::isRowSelected(ollama, QStringLiteral("  LLAMA3.2:3B \n")));
    EXPECT_TRUE(PlimAIModelSelection::isRowSelected(ollama, QStringLiteral("Ollama/Llama")));
    EXPECT_TRUE(PlimAIModelSelection::isRowSelected(ollama, QStringLiteral("llama3.2")));
    // The same text fails for this row because its tag was cleared and its API id lacks the ":3b".
    EXPECT_FALSE(PlimAIModelSelection::isRowSelected(studio, QStringLiteral("llama3.2:3b")));
    // An empty model name selects nothing, so a blank field marks no row.
    EXPECT_FALSE(PlimAIModelSelection::isRowSelected(router, QString()));
}

TEST(PlimAIModelRows, PriceAndMemoryBadgesNeverShowExponentsOrOverflow)
{
    PlimUnifiedModelRowItem cloud;
    struct PriceCase {
        std::optional<double> input, output;
        QString en, tr;
    };
    // Up to four decimals are kept and trailing zeros dropped, so 0.00012345 becomes 0.0001 and
    // 2.5 stays 2.5. If one price is missing it is written as 0, while two zeros or two missing
    // prices read as free.
    const PriceCase prices[] = {
        { 2.5, 10, "$2.5/$10 / 1M", "$2.5/$10 / 1M" },
        { 1.25, 150, "$1.25/$150 / 1M", "$1.25/$150 / 1M" },
        { 0.075, std::nullopt, "$0.075/$0 / 1M", "$0.075/$0 / 1M" },
        { 0.00012345, 1e21, "$0.0001/$1000000000000000000000 / 1M", "$0.0001/$1000000000000000000000 / 1M" },
        { 0, 0, "Free", "Ücretsiz" },
        { std::nullopt, std::nullopt, "Free", "Ücretsiz" },
    };
    for (const PriceCase& test : prices) {
        cloud.pricing = pricing(test.input, test.output);
        EXPECT_EQ(PlimAIModelSelection::priceText(cloud, en), test.en);
        EXPECT_EQ(PlimAIModelSelection::priceText(cloud, tr), test.tr);
        // Looks for a digit followed by "e", the mark of a number like 1e+21. The "e" in "Free"
        // has no digit before it and passes.
        EXPECT_FALSE(PlimAIModelSelection::priceText(cloud, en).contains(QRegularExpression(QStringLiteral("\\de"))));
    }
    // No pricing at all differs from pricing whose two values are missing: the first means unknown
    // and names the ways to pay, the second reads as free.
    cloud.pricing.reset();
    EXPECT_EQ(PlimAIModelSelection::priceText(cloud, en), QStringLiteral("Credits / BYO"));
    EXPECT_EQ(PlimAIModelSelection::priceText(cloud, tr), QStringLiteral("Kredi / API"));
    PlimUnifiedModelRowItem router = cloud;
    router.isManagedAutoRouter = true;
    // A price is set on purpose: the router's text must win over it.
    router.pricing = pricing(1, 1);
    EXPECT_EQ(PlimAIModelSelection::priceText(router, tr), QStringLiteral("Otomatik · Kredi"));
    PlimUnifiedModelRowItem local = cloud;
    local.isLocal = true;
    EXPECT_EQ(PlimAIModelSelection::priceText(local, en), QStringLiteral("Free · Local"));

    struct MemoryCase {
        std::optional<double> minRam;
        std::optional<qint64> size;
        std::optional<QString> badge;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // The memory minimum goes first and the file size is used only when the minimum is missing,
    // zero, negative or not a number. Sizes count in powers of 1024: 4,700,000,000 bytes are about
    // 4.38 GB, shown as 4.4, and 536,870,912 are exactly 512 MB. Huge and infinite minimums are
    // held at 1000000, because converting a double outside an integer's range is undefined in C++.
    // With nothing usable there is no badge.
    const MemoryCase memory[] = {
        { 7.5, 123, QStringLiteral("8+ GB RAM") },
        { 2.5, std::nullopt, QStringLiteral("3+ GB RAM") },
        { 1e300, std::nullopt, QStringLiteral("1000000+ GB RAM") },
        { inf, std::nullopt, QStringLiteral("1000000+ GB RAM") },
        { std::nan(""), 4'700'000'000, QStringLiteral("4.4 GB") },
        { 0, 536870912, QStringLiteral("512 MB") },
        { std::nullopt, 0, std::nullopt },
        { -3, std::nullopt, std::nullopt },
    };
    for (const MemoryCase& test : memory) {
        PlimUnifiedModelRowItem row;
        row.minRamGb = test.minRam;
        row.localSizeBytes = test.size;
        EXPECT_EQ(PlimAIModelSelection::memoryBadgeText(row), test.badge);
    }
}
