/*
 * Checks an annotation store against real files in fresh temporary directories, then checks its
 * Markdown exports on lists built in memory. A successful add, update or removal hands back the
 * complete list after the change, so the tests inspect that result and also reload the file or
 * read its bytes. Failures come back as error values in the same result. The exports take the list
 * and the export time as arguments, which lets their output be compared with fixed text. Records
 * come from the shared fixtures, where small numbers become ids and "Quote N" texts.
 */
#include "../Models/ReadModelFixtures.h"
#include "ReadingAnnotationStore.h"

#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace ReadModelFixtures;

namespace {

// Reduces a list to its ids in order, so one comparison covers membership, order and duplicates,
// and a failure prints ids instead of whole records.
QList<QUuid> ids(const QList<ReadingAnnotation>& list)
{
    QList<QUuid> result;
    for (const ReadingAnnotation& a : list) {
        result.append(a.id);
    }
    return result;
}

} // namespace

// Reading must not touch the disk: both read calls answer with an empty list and the directory
// still does not exist afterwards. The first add has to create the directory as well as the file.
TEST(ReadingAnnotationStoreTest, MissingFileReadsEmptyAndCreatesNothing)
{
    const QString directory = TestEnvironment::makeTempDirectory() + QStringLiteral("/lib");
    ReadingAnnotationStore store(directory);
    EXPECT_EQ(store.filePath(), directory + QStringLiteral("/annotations.json"));
    EXPECT_TRUE(store.loadAll().isEmpty());
    EXPECT_TRUE(store.annotations(uuid(1)).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(directory));
    const auto added = store.add(annotation(1, uuid(9), utc(2024, 1, 1)));
    ASSERT_TRUE(added);
    EXPECT_EQ(added->size(), 1);
    // Decodes the raw bytes instead of asking the store again, so the record is proved to be on
    // disk and not just held in memory.
    EXPECT_EQ(ReadingAnnotationStore::decode(readAll(store.filePath()))->size(), 1);
}

// One store goes through a whole sequence, so later expectations depend on earlier steps. New
// records go to the front of the file: adding 1, 2, 3, 4 gives 4, 3, 2, 1, which is why record 2
// is found at index 2 below.
TEST(ReadingAnnotationStoreTest, OrderAddUpdateDelete)
{
    const QString directory = TestEnvironment::makeTempDirectory();
    ReadingAnnotationStore store(directory);
    const QUuid item = uuid(100);
    ASSERT_TRUE(store.add(annotation(1, item, utc(2024, 1, 3))));
    ASSERT_TRUE(store.add(annotation(2, item, utc(2024, 1, 1))));
    ASSERT_TRUE(store.add(annotation(3, item, utc(2024, 1, 3))));
    ASSERT_TRUE(store.add(annotation(4, uuid(101), utc(2024, 1, 9))));
    EXPECT_EQ(ids(store.loadAll()), (QList<QUuid> { uuid(4), uuid(3), uuid(2), uuid(1) })); // newest added first
    // Newest createdAt first; equal dates keep file order.
    EXPECT_EQ(ids(store.annotations(item)), (QList<QUuid> { uuid(3), uuid(1), uuid(2) }));

    // One second of slack keeps the later comparison true even if the update time was cut to whole
    // seconds on the way.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    auto updated = store.update(uuid(2), std::nullopt, std::nullopt, HighlightColor::coral);
    ASSERT_TRUE(updated);
    // An absent argument leaves its field alone: only the colour was passed, so quote and creation
    // time must survive while the update time moves forward.
    const ReadingAnnotation& changed = (*updated)[2];
    EXPECT_EQ(changed.id, uuid(2));
    EXPECT_EQ(changed.color, HighlightColor::coral);
    EXPECT_EQ(changed.quote, QStringLiteral("Quote 2"));
    EXPECT_EQ(changed.createdAt, utc(2024, 1, 1));
    EXPECT_GE(changed.updatedAt, before);

    // Passed texts are trimmed at both ends. A note of nothing but blanks is therefore a way to
    // clear it, unlike an absent argument, which would keep the old note.
    updated = store.update(uuid(2), QStringLiteral("  new quote \n"), QStringLiteral(" \n "), std::nullopt);
    EXPECT_EQ((*updated)[2].quote, QStringLiteral("new quote"));
    EXPECT_EQ((*updated)[2].note, QString());
    updated = store.update(uuid(2), std::nullopt, QStringLiteral(" a note "), std::nullopt);
    EXPECT_EQ((*updated)[2].note, QStringLiteral("a note"));

    // Unknown id: nothing is written.
    const QByteArray file = readAll(store.filePath());
    // An unknown id is not an error: the call succeeds and returns the four records as they stand.
    EXPECT_EQ(store.update(uuid(77), QStringLiteral("x"), std::nullopt, std::nullopt)->size(), 4);
    EXPECT_EQ(readAll(store.filePath()), file);

    // Two records sharing an id are both removed; deleting an unknown id rewrites unchanged.
    ASSERT_TRUE(store.add(annotation(1, item, utc(2024, 2, 1))));
    EXPECT_EQ(store.remove(uuid(1))->size(), 3);
    EXPECT_EQ(store.remove(uuid(55))->size(), 3);
    // The list is now 4, 3, 2. Records 3 and 2 belong to this item and go; record 4 belongs to
    // item 101 and must stay.
    EXPECT_EQ(store.deleteAll(item)->size(), 1);
    EXPECT_EQ(store.loadAll().first().id, uuid(4));
}

TEST(ReadingAnnotationStoreTest, DamagedFileIsSetAsideAndFailedWritesAreReported)
{
    const QString directory = TestEnvironment::makeTempDirectory();
    ReadingAnnotationStore store(directory);
    // This is valid JSON, but its entry is not a complete annotation, so the file as a whole
    // counts as damaged and reads as empty.
    writeAll(store.filePath(), R"([{"id": "x"}])");
    EXPECT_TRUE(store.loadAll().isEmpty());
    ASSERT_TRUE(store.add(annotation(1, uuid(2), utc(2024, 1, 1))));
    // After the read and the add there is exactly one file set aside, with the damaged bytes
    // unchanged. The new list starts from empty and holds just the added record.
    const QStringList aside = QDir(directory).entryList({ QStringLiteral("annotations.json.corrupt-*") }, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(readAll(directory + QLatin1Char('/') + aside.first()), QByteArray(R"([{"id": "x"}])"));
    EXPECT_EQ(store.loadAll().size(), 1);

    // A directory that cannot be created: the change is reported as failed, not shown as saved.
    const QString root = TestEnvironment::makeTempDirectory();
    // A plain file stands where a parent directory would have to be, so creating "lib" below it
    // fails whatever permissions the test runs with.
    writeAll(root + QStringLiteral("/plain"), "x");
    ReadingAnnotationStore blocked(root + QStringLiteral("/plain/lib"));
    const auto result = blocked.add(annotation(1, uuid(2), utc(2024, 1, 1)));
    ASSERT_FALSE(result);
    EXPECT_FALSE(result.error().errorDescription().isEmpty());

    // An annotations path that cannot be read (a symlink to nothing) is never replaced.
    const QString other = TestEnvironment::makeTempDirectory();
    // The first argument is the target and the second is the link's own path. An existence check
    // that follows links would call this path missing, and a missing file means an empty list, so
    // the store has to tell the two apart and answer "unreadable".
    ASSERT_TRUE(QFile::link(other + QStringLiteral("/gone/annotations.json"), other + QStringLiteral("/annotations.json")));
    const auto unreadable = ReadingAnnotationStore(other).add(annotation(1, uuid(2), utc(2024, 1, 1)));
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().kind, ReadingAnnotationStoreError::Kind::unreadable);
}

// The store's encoder must give byte for byte what the general pretty writer gives for the same
// records. The first record gets its address, chapter and author set and the second does not, so
// both shapes are compared. Decoding the result must restore an equal list.
TEST(ReadingAnnotationStoreTest, StreamedFileMatchesTheKitWriter)
{
    QList<ReadingAnnotation> list { annotation(1, uuid(2), utc(2024, 1, 1)) };
    list.first().itemURL = QStringLiteral("https://x.test/a");
    list.first().chapterTitle = QStringLiteral("Ch");
    list.first().itemAuthor = QStringLiteral("Au");
    list.append(annotation(3, uuid(4), utc(2024, 1, 2), HighlightColor::cyan));
    QJsonArray array;
    for (const auto& a : list) {
        array.append(a.toJson());
    }
    EXPECT_EQ(*ReadingAnnotationStore::encode(list), *PlimJSON::write(array, PlimJSON::WriteOptions { .pretty = true }));
    EXPECT_EQ(*ReadingAnnotationStore::decode(*ReadingAnnotationStore::encode(list)), list);
}

// --- Markdown -----------------------------------------------------------------

namespace {

ReadingItem exportItem()
{
    ReadingItem item = bareItem();
    item.kind = ReadingSourceKind::webArticle;
    // Quotes, a backslash and a line break in the title exercise the quoted front matter, where
    // they need escaping, against the heading, where they appear as they are.
    item.title = QStringLiteral("A \"title\" \\ with\nbreak");
    item.sourceName = QStringLiteral("Site");
    item.author = QStringLiteral("Ann");
    item.url = QStringLiteral("https://x.test/a");
    return item;
}

} // namespace

// The input order is 10:00, 9:00, 11:00 and the output runs oldest first, so Quote 2 leads. Amber
// is used twice but tagged once.
TEST(ReadingAnnotationExportTest, PerItemGolden)
{
    ReadingAnnotation first = annotation(1, uuid(9), utc(2024, 5, 1, 10), HighlightColor::emerald);
    first.quote = QStringLiteral("line one\nline two");
    first.note = QStringLiteral("my note\nsecond");
    first.chapterTitle = QStringLiteral("Chapter 3");
    ReadingAnnotation second = annotation(2, uuid(9), utc(2024, 5, 1, 9), HighlightColor::amber);
    ReadingAnnotation third = annotation(3, uuid(9), utc(2024, 5, 1, 11), HighlightColor::amber);
    // Carriage return and line feed count as two separate breaks, so this quote becomes three
    // quoted lines with an empty one in the middle.
    third.quote = QStringLiteral("a\r\nb");
    third.chapterTitle = QString(); // empty: no chapter part

    // The extra 900 milliseconds must be dropped, not rounded up: the expected stamp ends in
    // 08:00:05Z.
    const QString markdown = ReadingAnnotationStore::exportMarkdown(exportItem(), { first, second, third },
                                                                    utc(2024, 5, 2, 8, 0, 5).addMSecs(900));
    // A quote gets the "> " prefix on every line, while a note keeps its line break without a
    // prefix. Blank lines separate highlights, and the text ends with a single newline after the
    // last one.
    const QString expected = QStringLiteral(
        "---\n"
        "title: \"A \\\"title\\\" \\\\ with break\"\n"
        "source_type: webArticle\n"
        "source_name: \"Site\"\n"
        "author: \"Ann\"\n"
        "source_url: \"https://x.test/a\"\n"
        "exported_by: Tavrel\n"
        "exported_at: 2024-05-02T08:00:05Z\n"
        "highlight_count: 3\n"
        "tags: [tavrel, highlights, amber, emerald]\n"
        "---\n"
        "\n"
        "# A \"title\" \\ with\nbreak\n"
        "\n"
        "*By Ann*\n"
        "\n"
        "Source: <https://x.test/a>\n"
        "\n"
        "## Highlights & Margin Notes\n"
        "\n"
        "> Quote 2\n"
        "> \u2014 *Amber*\n"
        "\n"
        "> line one\n"
        "> line two\n"
        "> \u2014 *Emerald* \u00B7 Chapter 3\n"
        "\n"
        "**Note:** my note\nsecond\n"
        "\n"
        "> a\n"
        "> \n"
        "> b\n"
        "> \u2014 *Amber*\n");
    EXPECT_EQ(markdown, expected);
}

// Absent details must take their whole line or block with them, in the front matter and in the
// body alike.
TEST(ReadingAnnotationExportTest, PerItemWithoutHighlightsAuthorOrAddress)
{
    ReadingItem item = exportItem();
    item.author.reset();
    item.url = QString(); // present but empty counts as absent
    const QString markdown = ReadingAnnotationStore::exportMarkdown(item, {}, utc(2024, 1, 1));
    EXPECT_TRUE(markdown.endsWith(QStringLiteral("\n\n## Highlights & Margin Notes\n\n_No highlights saved for this item yet._")));
    // The heading is followed directly by the highlights section, so the byline and source blocks
    // leave no extra blank lines behind.
    EXPECT_TRUE(markdown.contains(QStringLiteral("break\n\n## Highlights")));
    EXPECT_FALSE(markdown.contains(QStringLiteral("author: ")));
    EXPECT_FALSE(markdown.contains(QStringLiteral("source_url: ")));
    EXPECT_FALSE(markdown.contains(QStringLiteral("*By ")));
    EXPECT_FALSE(markdown.contains(QStringLiteral("Source: <")));
    // Without highlights there are no colours to list, and just the two fixed tags remain.
    EXPECT_TRUE(markdown.contains(QStringLiteral("highlight_count: 0\ntags: [tavrel, highlights]\n")));

    ReadingAnnotation empty = annotation(1, uuid(2), utc(2024, 1, 1), HighlightColor::cyan);
    // A highlight without text still gets one empty quoted line above its colour line, and so is
    // not lost from the export.
    empty.quote = QString();
    EXPECT_TRUE(ReadingAnnotationStore::exportMarkdown(item, { empty }, utc(2024, 1, 1))
                    .endsWith(QStringLiteral("\n> \n> \u2014 *Cyan*\n")));
}

// A raw control character could break the quoted YAML value. Tab becomes \t, the line and
// paragraph separators become \L and \P, a carriage return becomes a space, and the other control
// characters here become \x with two upper-case hex digits, such as \x1B.
TEST(ReadingAnnotationExportTest, FrontMatterEscapesEveryControlCharacter)
{
    ReadingItem item = exportItem();
    item.title = QStringLiteral("a\u0000b\u0007c\td\u001Be\u007Ff\u0085g\u2028h\u2029i\rj");
    // Puts the null character in place by index, so the test does not depend on how the literal
    // above carries it.
    item.title[1] = QChar(0);
    item.sourceName = QStringLiteral("x\u000By\u000Cz");
    const QString markdown = ReadingAnnotationStore::exportMarkdown(item, {}, utc(2024, 1, 1));
    // The opening delimiter has no newline before it and does not match the separator, so section
    // 0 runs from the start of the text to the closing delimiter.
    const QString frontMatter = markdown.section(QStringLiteral("\n---\n"), 0, 0);
    EXPECT_TRUE(frontMatter.contains(QStringLiteral("title: \"a\\x00b\\x07c\\td\\x1Be\\x7Ff\\x85g\\Lh\\Pi j\"")))
        << frontMatter.toStdString();
    EXPECT_TRUE(frontMatter.contains(QStringLiteral("source_name: \"x\\x0By\\x0Cz\"")));
    // Every front-matter line is one line: no raw control or separator characters remain.
    for (const QChar ch : frontMatter) {
        if (ch == QLatin1Char('\n')) {
            continue;
        }
        EXPECT_FALSE(ch.unicode() < 0x20 || (ch.unicode() >= 0x7F && ch.unicode() <= 0x9F) || ch.unicode() == 0x2028
                     || ch.unicode() == 0x2029)
            << int(ch.unicode());
    }
}

// Highlights are grouped by item id, not by title, so four different titles still make two
// sources. Item 20, with the latest highlight (5 January), comes before item 10 (3 January), but
// inside a group the order is oldest first: Quote 3 from 2 January precedes Quote 2.
TEST(ReadingAnnotationExportTest, NotebookGolden)
{
    ReadingAnnotation a1 = annotation(1, uuid(10), utc(2024, 1, 1), HighlightColor::amber);
    a1.itemTitle = QStringLiteral("Older item");
    ReadingAnnotation b1 = annotation(2, uuid(20), utc(2024, 1, 5), HighlightColor::cyan);
    b1.itemTitle = QStringLiteral("Newer item");
    b1.itemURL = QStringLiteral("https://x.test/n");
    ReadingAnnotation b2 = annotation(3, uuid(20), utc(2024, 1, 2), HighlightColor::coral);
    b2.itemTitle = QStringLiteral("Newer item (old title)");
    ReadingAnnotation a2 = annotation(4, uuid(10), utc(2024, 1, 3), HighlightColor::emerald);
    a2.itemTitle = QStringLiteral("Older item (other title)");

    // The groups are interleaved and out of date order on purpose. For both items, the record
    // whose title becomes the heading is the newest of its group and also the first one given.
    const QString markdown = ReadingAnnotationStore::exportFullNotebookMarkdown({ a2, b1, a1, b2 }, utc(2024, 2, 1));
    const QString expected = QStringLiteral(
        "---\n"
        "title: \"Tavrel Highlights Notebook\"\n"
        "exported_by: Tavrel\n"
        "exported_at: 2024-02-01T00:00:00Z\n"
        "total_highlights: 4\n"
        "sources_count: 2\n"
        "tags: [tavrel, highlights, notebook]\n"
        "---\n"
        "\n"
        "# Tavrel Highlights Notebook\n"
        "\n"
        "## Newer item\n"
        "Source: <https://x.test/n>\n"
        "\n"
        "> Quote 3\n"
        "> \u2014 *Coral*\n"
        "\n"
        "> Quote 2\n"
        "> \u2014 *Cyan*\n"
        "\n"
        "## Older item (other title)\n"
        "\n"
        "> Quote 1\n"
        "> \u2014 *Amber*\n"
        "\n"
        "> Quote 4\n"
        "> \u2014 *Emerald*\n");
    EXPECT_EQ(markdown, expected);

    // An empty notebook keeps its front matter with zero counts, and a placeholder line, without a
    // final newline, replaces the groups.
    const QString none = ReadingAnnotationStore::exportFullNotebookMarkdown({}, utc(2024, 2, 1));
    EXPECT_TRUE(none.endsWith(QStringLiteral("# Tavrel Highlights Notebook\n\n_No highlights recorded yet._")));
    EXPECT_TRUE(none.contains(QStringLiteral("total_highlights: 0\nsources_count: 0\n")));
}
