/*
 * Exercises a store that keeps file bookmarks as a path-keyed map inside a QSettings value and
 * turns them back into file URLs. Each test builds a fixture with its own folder and settings
 * file; the bookmark tests save entries for real files, then change the disk or the raw setting
 * and look again. storedPaths shows the keys as kept, while resolvedBookmarks and
 * resolveAllBookmarks show only what can still be found, so the tests often compare the two.
 * Expected URLs are built from canonical paths because resolving follows links, whereas a key
 * keeps the link's own path.
 */
#include "PlimSecurityBookmarkStore.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace {

// The ASSERT macros need a function returning void, and a failure here leaves only this helper:
// the calling test is marked failed but carries on.
void writeFile(const QString& path, const QByteArray& contents)
{
    // QSaveFile does not create folders, so the parents of a nested name such as docs/a.txt must
    // exist first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path); // a new file renamed over the old one: a new inode
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(contents);
    ASSERT_TRUE(file.commit());
}

// Members are initialised in the order they are declared: the settings file needs root, and the
// store needs the settings. Reordering them would use a member before it is built.
struct Fixture {
    QString root = TestEnvironment::makeTempDirectory(QStringLiteral("bookmarks"));
    // Shared with the store so that a test can also write raw values behind the store's back.
    std::shared_ptr<QSettings> defaults = std::make_shared<QSettings>(root + QStringLiteral("/defaults.conf"), QSettings::IniFormat);
    PlimSecurityBookmarkStore store { QStringLiteral("com.korvahn.test.bookmarks"), defaults };

    QString path(const QString& name) const { return root + QLatin1Char('/') + name; }
};

QStringList paths(const QList<QUrl>& urls)
{
    QStringList list;
    for (const QUrl& url : urls) {
        list << url.toLocalFile();
    }
    return list;
}

} // namespace

TEST(PlimSecurityBookmarkStore, KeysEntriesByTheStandardizedPath)
{
    Fixture fixture;
    writeFile(fixture.path(QStringLiteral("docs/a.txt")), "a");
    // The folder has to exist for docs/sub/../a.txt to be a path the file system can follow as
    // well.
    QDir().mkpath(fixture.path(QStringLiteral("docs/sub")));
    ASSERT_TRUE(fixture.store.saveBookmark(QUrl::fromLocalFile(fixture.path(QStringLiteral("docs/sub/../a.txt")))));
    ASSERT_TRUE(fixture.store.saveBookmark(QUrl::fromLocalFile(fixture.path(QStringLiteral("docs/./a.txt")))));
    ASSERT_TRUE(fixture.store.saveBookmark(QUrl::fromLocalFile(fixture.path(QStringLiteral("docs/a.txt")))));
    // Three spellings of one file were saved, and the later saves replaced the first instead of
    // adding keys.
    EXPECT_EQ(fixture.store.storedPaths(), QStringList { fixture.path(QStringLiteral("docs/a.txt")) });

    // A link is kept as the key, and resolves to the file it points at.
    ASSERT_TRUE(QFile::link(fixture.path(QStringLiteral("docs/a.txt")), fixture.path(QStringLiteral("link.txt"))));
    ASSERT_TRUE(fixture.store.saveBookmark(QUrl::fromLocalFile(fixture.path(QStringLiteral("link.txt")))));
    EXPECT_TRUE(fixture.store.storedPaths().contains(fixture.path(QStringLiteral("link.txt"))));
    const QString canonicalFile = QFileInfo(fixture.path(QStringLiteral("docs/a.txt"))).canonicalFilePath();
    // Two keys, the file and the link, lead to one file, and the result lists it twice: entries
    // are not merged by target.
    EXPECT_EQ(paths(fixture.store.resolveAllBookmarks()), (QStringList { canonicalFile, canonicalFile }));
}

TEST(PlimSecurityBookmarkStore, ResolvesInPathOrderAndKeepsWhatNoLongerResolves)
{
    Fixture fixture;
    EXPECT_TRUE(fixture.store.resolveAllBookmarks().isEmpty()) << "a store that never saved";
    // The temporary folder may itself be reached through a link, so the expected paths start from
    // its canonical form.
    const QString root = QFileInfo(fixture.root).canonicalFilePath();
    // Saved out of order on purpose, c, a, folder, b, so that the sorted result cannot come from
    // the order of saving.
    for (const QString& name : { QStringLiteral("c.txt"), QStringLiteral("a.txt"), QStringLiteral("folder"), QStringLiteral("b.txt") }) {
        if (name == QLatin1String("folder")) {
            QDir().mkpath(fixture.path(name));
        } else {
            writeFile(fixture.path(name), name.toUtf8());
        }
        ASSERT_TRUE(fixture.store.saveBookmark(QUrl::fromLocalFile(fixture.path(name))));
    }
    const QStringList expected { root + "/a.txt", root + "/b.txt", root + "/c.txt", root + "/folder" };
    EXPECT_EQ(paths(fixture.store.resolveAllBookmarks()), expected);

    // Another store over the same defaults file sees the same map.
    PlimSecurityBookmarkStore reopened(fixture.store.storageKey(),
                                       std::make_shared<QSettings>(fixture.path(QStringLiteral("defaults.conf")), QSettings::IniFormat));
    // QSettings objects on the same file within one process see each other's changes, so no
    // explicit sync is needed before reading.
    EXPECT_EQ(paths(reopened.resolveAllBookmarks()), expected);
    // A store under another key is independent.
    EXPECT_TRUE(PlimSecurityBookmarkStore(QStringLiteral("other"), fixture.defaults).resolveAllBookmarks().isEmpty());

    // A deleted file drops out of the result but stays stored until removed by its key.
    ASSERT_TRUE(QFile::remove(fixture.path(QStringLiteral("b.txt"))));
    EXPECT_EQ(paths(fixture.store.resolveAllBookmarks()), (QStringList { root + "/a.txt", root + "/c.txt", root + "/folder" }));
    EXPECT_EQ(fixture.store.storedPaths().size(), 4);
    // Removal takes the key as text rather than a file that must exist, which is why it works
    // after the deletion.
    fixture.store.removeBookmark(fixture.path(QStringLiteral("b.txt")));
    EXPECT_EQ(fixture.store.storedPaths().size(), 3);
}

TEST(PlimSecurityBookmarkStore, ReplacedFileMakesTheBookmarkStale)
{
    Fixture fixture;
    const QString file = fixture.path(QStringLiteral("notes.md"));
    writeFile(file, "first");
    ASSERT_TRUE(fixture.store.saveBookmark(QUrl::fromLocalFile(file)));
    auto resolved = fixture.store.resolvedBookmarks();
    ASSERT_EQ(resolved.size(), 1);
    EXPECT_FALSE(resolved.front().isStale);

    // Rewritten in place: still the same file.
    {
        // Truncating rewrites the contents under the same inode, unlike writeFile. The inner scope
        // closes the file, and so flushes it, before the next check.
        QFile inPlace(file);
        ASSERT_TRUE(inPlace.open(QIODevice::WriteOnly | QIODevice::Truncate));
        inPlace.write("edited");
    }
    EXPECT_FALSE(fixture.store.resolvedBookmarks().front().isStale);

    // Replaced by another file (saved atomically, as editors do): stale, but still listed.
    writeFile(file, "replacement");
    resolved = fixture.store.resolvedBookmarks();
    ASSERT_EQ(resolved.size(), 1);
    EXPECT_TRUE(resolved.front().isStale);
    // A stale entry is found by its path, so it yields the replacement file that now has that
    // name.
    EXPECT_EQ(resolved.front().url.toLocalFile(), QFileInfo(file).canonicalFilePath());
    EXPECT_EQ(fixture.store.resolveAllBookmarks().size(), 1) << "staleness is not acted on";

    // Saving again records the new file.
    ASSERT_TRUE(fixture.store.saveBookmark(QUrl::fromLocalFile(file)));
    EXPECT_FALSE(fixture.store.resolvedBookmarks().front().isStale);
}

TEST(PlimSecurityBookmarkStore, FailedSavesChangeNothing)
{
    Fixture fixture;
    writeFile(fixture.path(QStringLiteral("kept.txt")), "x");
    ASSERT_TRUE(fixture.store.saveBookmark(QUrl::fromLocalFile(fixture.path(QStringLiteral("kept.txt")))));

    // Each failed save must report its own kind of error, and neither may disturb the entry saved
    // above.
    const auto remote = fixture.store.saveBookmark(QUrl(QStringLiteral("https://example.org/file.txt")));
    ASSERT_FALSE(remote.has_value());
    EXPECT_EQ(remote.error().kind, PlimBookmarkError::Kind::notAFileURL);
    const auto missing = fixture.store.saveBookmark(QUrl::fromLocalFile(fixture.path(QStringLiteral("missing.txt"))));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, PlimBookmarkError::Kind::fileNotFound);
    EXPECT_TRUE(missing.error().errorDescription().contains(QStringLiteral("missing.txt")));
    EXPECT_EQ(fixture.store.storedPaths(), QStringList { fixture.path(QStringLiteral("kept.txt")) });

    // The broken inputs are text that is no JSON, an object without device and inode, a relative
    // path, and a device that is no number. /tmp appears with bad fields to show that an existing
    // path does not rescue the entry.
    for (const QByteArray& broken : { QByteArray("not json"), QByteArray("{\"path\":\"/tmp\"}"),
                                      QByteArray("{\"path\":\"relative\",\"device\":\"1\",\"inode\":\"2\"}"),
                                      QByteArray("{\"path\":\"/tmp\",\"device\":\"x\",\"inode\":\"2\"}") }) {
        const auto resolved = PlimBookmarkData::resolve(broken);
        ASSERT_FALSE(resolved.has_value()) << broken.toStdString();
        EXPECT_EQ(resolved.error().kind, PlimBookmarkError::Kind::malformedData) << broken.toStdString();
    }
}

TEST(PlimSecurityBookmarkStore, StoredValueOfTheWrongShapeReadsAsEmpty)
{
    Fixture fixture;
    const QString key = fixture.store.storageKey();
    writeFile(fixture.path(QStringLiteral("a.txt")), "a");

    // An entry that is not bytes spoils the whole map.
    fixture.defaults->setValue(key, QVariantMap { { fixture.path(QStringLiteral("a.txt")), *PlimBookmarkData::make(QUrl::fromLocalFile(fixture.path(QStringLiteral("a.txt")))) },
                                                  { QStringLiteral("/other"), 42 } });
    // The first entry is valid by itself, yet one wrong neighbour leaves nothing: the map is read
    // whole or not at all.
    EXPECT_TRUE(fixture.store.resolveAllBookmarks().isEmpty());

    // A value that is no map at all: removing even an unknown path writes the map back.
    fixture.defaults->setValue(key, QStringLiteral("junk"));
    EXPECT_TRUE(fixture.store.storedPaths().isEmpty());
    fixture.store.removeBookmark(QStringLiteral("/never/stored"));
    EXPECT_EQ(fixture.defaults->value(key).typeId(), QMetaType::QVariantMap);

    // Removing matches the stored text exactly.
    ASSERT_TRUE(fixture.store.saveBookmark(QUrl::fromLocalFile(fixture.path(QStringLiteral("a.txt")))));
    // saveBookmark standardizes its path but removeBookmark does not, so the spelling with "./"
    // matches no key and the entry stays.
    fixture.store.removeBookmark(fixture.path(QStringLiteral("./a.txt")));
    EXPECT_EQ(fixture.store.storedPaths().size(), 1);
}

TEST(PlimSecurityBookmarkStore, ScopedAccessRunsTheWorkAndPassesItsOutcomeOn)
{
    Fixture fixture;
    // This folder was never saved in the store; the work runs all the same.
    const QUrl url = QUrl::fromLocalFile(fixture.root);
    EXPECT_EQ(fixture.store.withScopedAccess(url, [] { return 42; }), 42);
    int runs = 0;
    fixture.store.withScopedAccess(url, [&] { ++runs; });
    EXPECT_EQ(runs, 1);
    // The explicit int return type keeps this on the path for work that yields a value, since a
    // lambda that only throws would be deduced as void.
    EXPECT_THROW(fixture.store.withScopedAccess(url, []() -> int { throw std::runtime_error("work failed"); }), std::runtime_error);
    // An error returned as a value is handed back unchanged, not turned into an exception. The
    // return type is spelled out because std::unexpected alone would not convert to std::expected
    // during deduction.
    const auto failed = fixture.store.withScopedAccess(url, []() -> std::expected<int, QString> { return std::unexpected(QStringLiteral("no")); });
    EXPECT_EQ(failed.error(), QStringLiteral("no"));
}
