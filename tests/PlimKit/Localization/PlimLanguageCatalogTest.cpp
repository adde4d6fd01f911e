#include "PlimLanguageCatalog.h"

#include <gtest/gtest.h>

namespace {

QString q(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

std::optional<QString> applied(const char* source, const char* target, const char* text)
{
    const auto compiled = CompiledTemplate::compile(q(source), q(target));
    if (!compiled) {
        ADD_FAILURE() << "pattern did not compile: " << source;
        return std::nullopt;
    }
    return compiled->apply(q(text));
}

LoadedLanguageCatalog catalogWith(const QMap<QString, QString>& templates, const QHash<QString, QString>& strings = {})
{
    return LoadedLanguageCatalog(strings, templates);
}

} // namespace

TEST(CompiledTemplateCompile, LiteralsWeightsAndRejections)
{
    const auto saved = CompiledTemplate::compile(q("Saved {0} items"), q("{0} Elemente gespeichert"));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->sourceLiterals(), (QStringList { q("Saved "), q(" items") }));
    EXPECT_EQ(saved->placeholderCount(), 1);
    EXPECT_EQ(saved->literalWeight(), 12);

    const auto copy = CompiledTemplate::compile(q("Copy {0} to {1}"), q("x"));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->sourceLiterals(), (QStringList { q("Copy "), q(" to "), QString() }));
    EXPECT_EQ(copy->placeholderCount(), 2);

    // Placeholders are found in ascending order only; the rest is literal text.
    const auto reversed = CompiledTemplate::compile(q("{1} and {0}"), q("<{0}>"));
    ASSERT_TRUE(reversed);
    EXPECT_EQ(reversed->sourceLiterals(), (QStringList { q("{1} and "), QString() }));
    EXPECT_EQ(reversed->placeholderCount(), 1);
    EXPECT_EQ(reversed->apply(q("{1} and x")), q("<x>"));

    // Weight counts user-perceived characters: "é" written as e + combining accent is one.
    const auto accented = CompiledTemplate::compile(q("e\u0301{0}"), q("x"));
    EXPECT_FALSE(accented.has_value());
    const auto flag = CompiledTemplate::compile(q("\U0001F1F9\U0001F1F7 {0}"), q("x"));
    ASSERT_TRUE(flag);
    EXPECT_EQ(flag->literalWeight(), 2);

    for (const char* rejected : { "{0}", "{0}:", "A{0}", "{0} {1}", "no placeholder", "{1} only", "" }) {
        EXPECT_FALSE(CompiledTemplate::compile(q(rejected), q("x")).has_value()) << rejected;
    }
}

TEST(CompiledTemplateApply, CapturesAndFit)
{
    EXPECT_EQ(applied("Saved {0} items", "{0} Elemente gespeichert", "Saved 12 items"), q("12 Elemente gespeichert"));
    EXPECT_EQ(applied("Saved {0} items", "{0} Elemente gespeichert", "Saved items"), std::nullopt);
    EXPECT_EQ(applied("Saved {0} items", "{0} Elemente gespeichert", "Saved 12 item"), std::nullopt);
    // A capture is never empty.
    EXPECT_EQ(applied("Saved {0} items", "{0} Elemente gespeichert", "Saved  items"), std::nullopt);
    EXPECT_EQ(applied("ab{0}ba", "x{0}", "abba"), std::nullopt);
    EXPECT_EQ(applied("ab{0}ba", "x{0}", "abXba"), q("xX"));

    // Leftmost and lazy: the first " to " ends the first capture.
    EXPECT_EQ(applied("Copy {0} to {1}", "{1} <- {0}", "Copy a to b to c"), q("b to c <- a"));
    EXPECT_EQ(applied("Copy {0} to {1}", "{1} <- {0}", "Copy  to b"), std::nullopt);
    EXPECT_EQ(applied("Copy {0} to {1}", "{1} <- {0}", "Copy a to "), std::nullopt);
    EXPECT_EQ(applied("Copy {0} to {1}", "{1} <- {0}", "Copy a into b"), std::nullopt);

    // Captures may be used any number of times, in any order; unknown numbers stay as text.
    EXPECT_EQ(applied("{0} of {1} done", "{1}/{0} ({0}) {2} {01} {", "3 of 7 done"), q("7/3 (3) {2} {01} {"));
}

TEST(CompiledTemplateApply, SubstitutionIsSinglePass)
{
    // A captured text that itself looks like a placeholder is inserted as it stands.
    EXPECT_EQ(applied("Rename {0} to {1}", "{0} -> {1}", "Rename {1} to b"), q("{1} -> b"));
    EXPECT_EQ(applied("Open {0}", "Öffne {0}", "Open {0}{0}"), q("Öffne {0}{0}"));
}

TEST(CompiledTemplateApply, LiteralsMatchOnCharacterBoundaries)
{
    // "Café" with a combining accent does not begin with "Caf" followed by a new character,
    // and an accent after the literal does not start the capture.
    EXPECT_EQ(applied("Cafe{0}", "<{0}>", "Cafe\u0301 noir"), std::nullopt);
    EXPECT_EQ(applied("{0} to {1}", "{0}|{1}", "a to\u0301 b to c"), q("a to\u0301 b|c"));
}

TEST(LoadedLanguageCatalogLookup, BucketKeysAreCharactersNotCodeUnits)
{
    const auto catalog = LoadedLanguageCatalog({}, { { q("Abc{0}"), q("<{0}>") }, { q("{0}x\r\n"), q("[{0}]") } });
    EXPECT_EQ(catalog.lookup({}, q("Abcd x")), q("<d x>"));
    // The accent belongs to the third character, so the text does not begin with "Abc".
    EXPECT_EQ(catalog.lookup({}, q("Abc\u0301 x")), std::nullopt);
    // CR LF is one character: "x\r\n" is a two-character suffix.
    EXPECT_EQ(catalog.bySuffix().keys(), QList<QString> { q("x\r\n") });
    EXPECT_EQ(catalog.lookup({}, q("abcx\r\n")), q("[abc]"));
}

TEST(LoadedLanguageCatalogFiling, PrefixAndSuffixBuckets)
{
    const auto catalog = catalogWith({
        { q("Saved {0} items"), q("{0} Elemente gespeichert") },
        { q("{0} items"), q("{0} Elemente") },
        { q("New {0}"), q("Neu: {0}") },
        { q("Ab{0}"), q("AB:{0}") },
        { q("{0}"), q("never") },
        { q("{0}."), q("never") },
        { q("Empty {0}"), QString() },
    });
    EXPECT_EQ(catalog.byPrefix().keys().size(), 3);
    EXPECT_TRUE(catalog.byPrefix().contains(q("Sav")));
    EXPECT_TRUE(catalog.byPrefix().contains(q("New")));
    EXPECT_TRUE(catalog.byPrefix().contains(q("Ab")));
    EXPECT_EQ(catalog.bySuffix().keys(), QList<QString> { q("ems") });

    EXPECT_EQ(catalog.lookup({}, q("Saved 12 items")), q("12 Elemente gespeichert"));
    EXPECT_EQ(catalog.lookup({}, q("5 items")), q("5 Elemente"));
    EXPECT_EQ(catalog.lookup({}, q("New folder")), q("Neu: folder"));
    EXPECT_EQ(catalog.lookup({}, q("Abc")), q("AB:c"));
    EXPECT_EQ(catalog.lookup({}, q("Empty x")), std::nullopt);
    EXPECT_EQ(catalog.lookup({}, q("Nothing here")), std::nullopt);
}

TEST(LoadedLanguageCatalogLookup, OrderOfRules)
{
    const auto catalog = catalogWith(
        {
            { q("Sync {0}"), q("light:{0}") },
            { q("Sync {0} now"), q("heavy:{0}") },
            { q("Ok{0}"), q("ok:{0}") },
        },
        { { q("settings.title"), q("Einstellungen (Schlüssel)") }, { q("Settings"), q("Einstellungen") },
          { q("Sync all now"), q("exact") } });

    // Key first, even when the English text has its own entry.
    EXPECT_EQ(catalog.lookup(q("settings.title"), q("Settings")), q("Einstellungen (Schlüssel)"));
    EXPECT_EQ(catalog.lookup(q("missing.key"), q("Settings")), q("Einstellungen"));
    // Exact entries before templates.
    EXPECT_EQ(catalog.lookup({}, q("Sync all now")), q("exact"));
    // Within a bucket the heaviest template wins.
    EXPECT_EQ(catalog.lookup({}, q("Sync feeds now")), q("heavy:feeds"));
    EXPECT_EQ(catalog.lookup({}, q("Sync feeds")), q("light:feeds"));
    // Texts of one or two characters are only looked up exactly.
    EXPECT_EQ(catalog.lookup({}, q("Ok")), std::nullopt);
    EXPECT_EQ(catalog.lookup({}, q("Okay")), q("ok:ay"));
}

TEST(LoadedLanguageCatalogLookup, BucketOrderBeatsWeight)
{
    // The 3-character prefix bucket is tried before the heavier 2-character one...
    const auto prefixes = catalogWith({ { q("Sync {0}"), q("three:{0}") }, { q("Sy{0} now!"), q("two:{0}") } });
    EXPECT_EQ(prefixes.lookup({}, q("Sync x now!")), q("three:x now!"));
    EXPECT_EQ(prefixes.lookup({}, q("Syx now!")), q("two:x"));

    // ...and every prefix bucket before the (heavier) suffix buckets.
    const auto suffixes = catalogWith({ { q("Ru{0}"), q("prefix:{0}") }, { q("{0} right now"), q("suffix:{0}") } });
    EXPECT_EQ(suffixes.lookup({}, q("Run right now")), q("prefix:n right now"));
    EXPECT_EQ(suffixes.lookup({}, q("Go right now")), q("suffix:Go"));
    // The 2-character suffix bucket is reached too (a last literal of exactly 2 characters).
    const auto shortSuffix = catalogWith({ { q("{0}!?"), q("[{0}]") } });
    EXPECT_EQ(shortSuffix.bySuffix().keys(), QList<QString> { q("!?") });
    EXPECT_EQ(shortSuffix.lookup({}, q("What!?")), q("[What]"));
}

TEST(LoadedLanguageCatalogLookup, EqualWeightsKeepFilingOrder)
{
    // Both fit "Move a to b" with the same weight; templates are filed in key order, and
    // "Move {0} to{1}" sorts before "Move {0}to {1}".
    const auto catalog = catalogWith({
        { q("Move {0}to {1}"), q("second:{0}|{1}") },
        { q("Move {0} to{1}"), q("first:{0}|{1}") },
    });
    EXPECT_EQ(catalog.lookup({}, q("Move a to b")), q("first:a| b"));
}

TEST(LoadedLanguageCatalogLookup, CanonicallyEquivalentTextsMatch)
{
    // The pack writes "Café" decomposed; the program asks with the composed form.
    const auto catalog = catalogWith({ { q("Cafe\u0301 {0}"), q("Kaffee {0}") } }, { { q("Cafe\u0301"), q("Kaffee") } });
    EXPECT_EQ(catalog.lookup({}, q("Caf\u00e9")), q("Kaffee"));
    EXPECT_EQ(catalog.lookup({}, q("Caf\u00e9 noir")), q("Kaffee noir"));
    EXPECT_TRUE(LoadedLanguageCatalog::empty().isEmpty());
    EXPECT_EQ(LoadedLanguageCatalog::empty().lookup(q("k"), q("Caf\u00e9")), std::nullopt);
}
