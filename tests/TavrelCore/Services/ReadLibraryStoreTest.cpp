/*
 * Exercises the reading library's on-disk store by writing bytes into temporary folders, calling
 * its load, save and modify methods, and then checking the returned status, the failure text and
 * the bytes, names and inodes left behind. The folder is the shared state: a second store object
 * on the same folder plays another program, and near the end the test binary starts itself several
 * times to make real ones. Loads judge a file as missing, loaded, undecodable or unreadable, and
 * that verdict decides what a later change does: an undecodable file is renamed with a ".corrupt-"
 * suffix before a new one is written, an unreadable one is refused and left in place.
 */
#include "../Models/ReadModelFixtures.h"
#include "ReadLibraryStore.h"
#include "ReadLibraryFiles.h"
#include "ReadingAnnotationStore.h"

#include "PlimDate.h"
#include "PlimJSON.h"
#include "PlimTextUtils.h"
#include "TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QThread>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <thread>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace ReadModelFixtures;

namespace {

// Gives bare names, not paths, so a caller puts the directory in front before reading one. The
// filter takes regular files alone: a FIFO or a folder that was set aside is not listed here, and
// the test for those builds its own filter.
QStringList setAsideFiles(const QString& directory, const QString& name)
{
    return QDir(directory).entryList({ name + QStringLiteral(".corrupt-*") }, QDir::Files | QDir::Hidden);
}

// The id is drawn anew on each call, so two calls with the same n give items that do not compare
// equal: keep the returned object when a later check needs it. Replacing the fixture's fixed id
// also lets many of these stand in one list without duplicates.
ReadingItem numberedItem(int n)
{
    ReadingItem item = fullItem();
    item.id = QUuid::createUuid();
    item.title = QStringLiteral("Item %1").arg(n);
    return item;
}

} // namespace

// The store is pointed at a subfolder that does not exist yet, and after the constructor and the
// loads it must still not exist: looking at a library leaves no trace, so a first run stays
// recognisable. Missing files give default settings and empty lists, told apart from damaged ones
// by the status alone.
TEST(ReadLibraryStoreTest, FreshDirectoryCreatesNothing)
{
    const QString directory = TestEnvironment::makeTempDirectory() + QStringLiteral("/lib");
    ReadLibraryStore store(directory);
    EXPECT_EQ(store.storageDirectory(), directory);
    EXPECT_TRUE(store.isFirstRun());
    ReadLibraryLoadStatus status;
    EXPECT_EQ(store.loadSettings(&status), ReadAppSettings());
    EXPECT_EQ(status, ReadLibraryLoadStatus::missing);
    EXPECT_TRUE(store.loadFeeds().isEmpty());
    EXPECT_TRUE(store.loadItems(&status).isEmpty());
    EXPECT_EQ(status, ReadLibraryLoadStatus::missing);
    EXPECT_FALSE(QFileInfo::exists(directory));
}

// The expected path is built from XDG_DATA_HOME as the process has it, so the variable must be set
// when the tests run: unset, it reads as an empty string and the comparison would be with a path
// at the root. The annotation store has to agree with the library store, as both keep their files
// in one folder.
TEST(ReadLibraryStoreTest, DefaultDirectoryIsUnderTheDataHome)
{
    ReadLibraryStore store;
    EXPECT_EQ(store.storageDirectory(), qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Korvahn/Tavrel"));
    EXPECT_EQ(ReadingAnnotationStore().storageDirectory(), store.storageDirectory());
    EXPECT_EQ(store.booksDirectory(), store.storageDirectory() + QStringLiteral("/Books"));
}

// Two signs end a first run, and either is enough: the marker file or an item file. Deleting the
// marker alone brings the first run back, and an item file that could not even be decoded ends it
// again, so that a damaged library is not mistaken for a new one.
TEST(ReadLibraryStoreTest, FirstRunMarker)
{
    const QString directory = TestEnvironment::makeTempDirectory();
    ReadLibraryStore store(directory);
    store.markBootstrapped();
    EXPECT_EQ(readAll(directory + QStringLiteral("/.bootstrapped")), QByteArray("ok"));
    EXPECT_FALSE(store.isFirstRun());
    store.markBootstrapped();
    EXPECT_EQ(readAll(directory + QStringLiteral("/.bootstrapped")), QByteArray("ok"));
    QFile::remove(directory + QStringLiteral("/.bootstrapped"));
    EXPECT_TRUE(store.isFirstRun());
    writeAll(directory + QStringLiteral("/library-items.json"), "garbage"); // existence alone counts
    EXPECT_FALSE(store.isFirstRun());
}

TEST(ReadLibraryStoreTest, EveryFileRoundTrips)
{
    const QString directory = TestEnvironment::makeTempDirectory();
    ReadLibraryStore store(directory);
    ReadAppSettings settings;
    settings.preferredVoiceIdentifier = QStringLiteral("voice");
    settings.typography.theme = ReaderTheme::sepia;
    settings.aiConfig = PlimAIConfig(PlimAIProvider::openAI, QStringLiteral("https://x.test/v1"), QStringLiteral("m"));
    ASSERT_TRUE(store.saveSettings(settings));
    const QList<FeedSubscription> feeds { feed(1), feed(2, QString()) };
    ASSERT_TRUE(store.saveFeeds(feeds));
    const QList<ReadingItem> items { fullItem(), bareItem() };
    ASSERT_TRUE(store.saveItems(items));

    // A second store does the reading, so the values have to come from the files and not from
    // anything the writing store may still hold in memory.
    ReadLibraryStore reader(directory);
    ReadLibraryLoadStatus status;
    EXPECT_EQ(reader.loadSettings(&status), settings);
    EXPECT_EQ(status, ReadLibraryLoadStatus::loaded);
    EXPECT_EQ(reader.loadFeeds(), feeds);
    EXPECT_EQ(reader.loadItems(), items);

    // The documents: pretty-printed, keys sorted, no envelope, upper-case UUIDs, Z dates.
    const QByteArray itemsFile = readAll(directory + QStringLiteral("/library-items.json"));
    // Two spaces of indent and a space before the colon are the store's own layout; QJsonDocument
    // indents by four and puts no space there. A change of writer would therefore show up here
    // even if the values stayed the same.
    EXPECT_TRUE(itemsFile.startsWith("[\n  {\n    \"author\" : \"Ann Author\""));
    EXPECT_TRUE(itemsFile.contains("\"id\" : \"00000000-0000-4000-8000-000000000001\""));
    EXPECT_TRUE(itemsFile.contains("\"publishedAt\" : \"2024-05-01T08:30:00Z\""));
    const QByteArray settingsFile = readAll(directory + QStringLiteral("/settings.json"));
    EXPECT_TRUE(settingsFile.startsWith("{\n  \"aiConfig\" : {"));
    // Qt's parser serves as an independent reader: a file that just the store's own decoder could
    // understand would not pass.
    EXPECT_TRUE(QJsonDocument::fromJson(readAll(directory + QStringLiteral("/feeds.json"))).isArray());
}

TEST(ReadLibraryStoreTest, EveryDateFieldReadsBackWhateverTheDate)
{
    // Each date field of each file, written with dates at and beyond the ends of the span
    // the files hold: every file reads back whole, each date as the second the writer chose.
    const auto ms = [](qint64 milliseconds) { return QDateTime::fromMSecsSinceEpoch(milliseconds, Qt::UTC); };
    // The position in this array ties everything together: date i goes into item i and feed i, and
    // the checks below use the same index. The two entries with an offset fall outside their year
    // once turned into UTC: 23:30 on 9999-12-31 at one hour behind UTC is 00:30 on the first day
    // of year 10000. The last entry is an invalid QDateTime.
    const QDateTime dates[] = {
        QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC),
        QDateTime(QDate(1, 1, 1), QTime(0, 0), QTimeZone(3600)), // 0000-12-31T23:00:00Z
        ms(PlimDate::firstStorableSecond * 1000 - 1),
        QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 999), Qt::UTC),
        QDateTime(QDate(9999, 12, 31), QTime(23, 30), QTimeZone(-3600)), // a five-digit year in UTC
        QDateTime(QDate(123456, 1, 1), QTime(0, 0), Qt::UTC),
        QDateTime(QDate(-9999, 1, 1), QTime(0, 0), Qt::UTC),
        QDateTime(),
    };
    const QString directory = TestEnvironment::makeTempDirectory();
    ReadLibraryStore store(directory);
    ReadingAnnotationStore annotationStore(directory);
    QList<ReadingItem> items;
    QList<FeedSubscription> feeds;
    int n = 1;
    for (const QDateTime& date : dates) {
        ReadingItem item = bareItem(n);
        item.publishedAt = date;
        item.savedAt = date;
        item.lastOpenedAt = date;
        items << item;
        FeedSubscription subscription = feed(n);
        subscription.lastSyncedAt = date;
        feeds << subscription;
        // The annotations are added one at a time, each a change to the file the previous one
        // left, while items and feeds are gathered and written once after the loop. A date the
        // file could not take back would thus already upset the next add.
        ASSERT_TRUE(annotationStore.add(annotation(100 + n, item.id, date)).has_value());
        ++n;
    }
    ASSERT_TRUE(store.saveItems(items));
    ASSERT_TRUE(store.saveFeeds(feeds));

    ReadLibraryStore reader(directory);
    ReadLibraryLoadStatus status;
    const QList<ReadingItem> loadedItems = reader.loadItems(&status);
    EXPECT_EQ(status, ReadLibraryLoadStatus::loaded);
    const QList<FeedSubscription> loadedFeeds = reader.loadFeeds(&status);
    EXPECT_EQ(status, ReadLibraryLoadStatus::loaded);
    const QList<ReadingAnnotation> loadedAnnotations = ReadingAnnotationStore(directory).loadAll();
    ASSERT_EQ(loadedItems.size(), std::size(dates));
    ASSERT_EQ(loadedFeeds.size(), std::size(dates));
    ASSERT_EQ(loadedAnnotations.size(), std::size(dates));
    for (size_t i = 0; i < std::size(dates); ++i) {
        // The expected second comes from the function that defines what can be stored, not from a
        // constant, so the three files are held to one rule for dates out of range and for the
        // invalid one.
        const qint64 expected = PlimDate::storableSeconds(dates[i]);
        SCOPED_TRACE(PlimDate::toIso8601(dates[i]).toStdString());
        EXPECT_EQ(loadedItems[i].publishedAt.toSecsSinceEpoch(), expected);
        EXPECT_EQ(loadedItems[i].savedAt.toSecsSinceEpoch(), expected);
        // The field is an optional that was given a value even where that value is an invalid
        // date, so it must read back as present. The dereference relies on that.
        EXPECT_EQ(loadedItems[i].lastOpenedAt->toSecsSinceEpoch(), expected);
        EXPECT_EQ(loadedFeeds[i].lastSyncedAt->toSecsSinceEpoch(), expected);
        // Newest added first.
        const ReadingAnnotation& highlight = loadedAnnotations[std::size(dates) - 1 - i];
        // Annotations come back in the opposite order to the dates: with 8 dates, date 0 is
        // checked against annotation 7 and date 7 against annotation 0.
        EXPECT_EQ(highlight.createdAt.toSecsSinceEpoch(), expected);
        EXPECT_EQ(highlight.updatedAt.toSecsSinceEpoch(), expected);
    }
    EXPECT_TRUE(QDir(directory).entryList({ QStringLiteral("*.corrupt-*") }, QDir::Files).isEmpty());
}

// The two halves check the two directions apart. The first writes the file by hand, past the
// clamping in saveSettings, so the load has to correct it; the second saves wild values and reads
// the raw JSON, so the correction has to have happened before the write.
TEST(ReadLibraryStoreTest, SettingsAreClampedOnLoadAndSave)
{
    const QString directory = TestEnvironment::makeTempDirectory();
    ReadLibraryStore store(directory);
    // Starts from a complete settings object and alters single values, because a document with a
    // key missing is rejected as a whole and would give the defaults instead of clamped values.
    QJsonObject object = ReadAppSettings().toJson();
    object.insert(QStringLiteral("refreshIntervalMinutes"), 45);
    QJsonObject typography = object.value(QStringLiteral("typography")).toObject();
    typography.insert(QStringLiteral("fontSize"), 40);
    // QJsonObject::value() hands out a copy, so the altered inner object has to be put back or the
    // file would keep the old font size.
    object.insert(QStringLiteral("typography"), typography);
    writeAll(directory + QStringLiteral("/settings.json"), QJsonDocument(object).toJson());
    const ReadAppSettings loaded = store.loadSettings();
    // The interval is replaced, not moved to the nearest bound: 45 here and -5 further down both
    // end as 15, from opposite sides. The font size of 40 comes down to 26.
    EXPECT_EQ(loaded.refreshIntervalMinutes, 15);
    EXPECT_EQ(loaded.typography.fontSize, 26);

    ReadAppSettings wild;
    wild.speechRate = std::nan("");
    wild.refreshIntervalMinutes = -5;
    ASSERT_TRUE(store.saveSettings(wild));
    const auto stored = QJsonDocument::fromJson(readAll(directory + QStringLiteral("/settings.json"))).object();
    EXPECT_EQ(stored.value(QStringLiteral("speechRate")).toDouble(), 0.75);
    EXPECT_EQ(stored.value(QStringLiteral("refreshIntervalMinutes")).toInteger(), 15);
}

// The document is sound JSON with one expected key gone and an unknown one added. Nothing is
// salvaged from it: the result is the plain defaults, which equal those given for a file that does
// not exist, so a caller that must tell the two apart has to look at the status.
TEST(ReadLibraryStoreTest, UndecodableSettingsGiveTheDefaults)
{
    const QString directory = TestEnvironment::makeTempDirectory();
    ReadLibraryStore store(directory);
    QJsonObject object = ReadAppSettings().toJson();
    object.remove(QStringLiteral("markReadOnOpen"));
    object.insert(QStringLiteral("hideDockIcon"), true);
    writeAll(directory + QStringLiteral("/settings.json"), QJsonDocument(object).toJson());
    ReadLibraryLoadStatus status;
    EXPECT_EQ(store.loadSettings(&status), ReadAppSettings());
    EXPECT_EQ(status, ReadLibraryLoadStatus::undecodable);
}

// Runs one sequence over the three files: plant damage, load, save, save again, plant other
// damage, save. The number of set-aside copies goes 0, 1, 1, 2, which shows that a copy is made
// when a damaged file is about to be replaced, neither at load nor at a routine save.
TEST(ReadLibraryStoreTest, OneBadRecordEmptiesTheListButTheFileIsSetAsideNotLost)
{
    const struct {
        const char* name;
        std::function<bool(ReadLibraryStore&)> save;
        // Settings are no list, so their entry returns 1 when the loaded value equals what its
        // save wrote. That lets the check for a count of 1 after the save serve the three files
        // alike.
        std::function<qsizetype(ReadLibraryStore&)> loadCount;
    } files[] = {
        { "library-items.json", [](ReadLibraryStore& s) { return s.saveItems({ bareItem() }); },
          [](ReadLibraryStore& s) { return s.loadItems().size(); } },
        { "feeds.json", [](ReadLibraryStore& s) { return s.saveFeeds({ feed(9) }); },
          [](ReadLibraryStore& s) { return s.loadFeeds().size(); } },
        { "settings.json", [](ReadLibraryStore& s) { return s.saveSettings(ReadAppSettings()); },
          [](ReadLibraryStore& s) { return qsizetype(s.loadSettings() == ReadAppSettings() ? 1 : 0); } },
    };
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        const QString directory = TestEnvironment::makeTempDirectory();
        const QString path = directory + QLatin1Char('/') + QLatin1String(file.name);
        QByteArray damaged;
        // The lists get one good record followed by a bad one, so an empty result proves that the
        // good record was not returned on its own. The settings get a document that parses as JSON
        // but lacks most of their keys.
        if (QLatin1String(file.name) == QLatin1String("settings.json")) {
            damaged = R"({"refreshIntervalMinutes": 5, "theme": "from a newer version"})";
        } else if (QLatin1String(file.name) == QLatin1String("feeds.json")) {
            damaged = "[" + QJsonDocument(feed(1).toJson()).toJson() + R"(, {"id": "bad"}])";
        } else {
            damaged = "[" + QJsonDocument(fullItem().toJson()).toJson() + R"(, {"kind": "pdf"}])";
        }
        writeAll(path, damaged);

        ReadLibraryStore store(directory);
        if (QLatin1String(file.name) == QLatin1String("library-items.json")) {
            ReadLibraryLoadStatus status;
            EXPECT_TRUE(store.loadItems(&status).isEmpty());
            EXPECT_EQ(status, ReadLibraryLoadStatus::undecodable);
        }
        EXPECT_TRUE(setAsideFiles(directory, QLatin1String(file.name)).isEmpty()); // loading sets nothing aside
        ASSERT_TRUE(file.save(store));
        const QStringList aside = setAsideFiles(directory, QLatin1String(file.name));
        ASSERT_EQ(aside.size(), 1);
        // The stamp counts whole seconds, as in ".corrupt-20240501T083000Z", and the pattern
        // allows nothing after it. The second copy made below can fall within the same second and
        // still has to get a name of its own, or the first would be lost and the count would stay
        // at 1.
        EXPECT_TRUE(aside.first().contains(QRegularExpression(QStringLiteral(R"(\.corrupt-\d{8}T\d{6}Z$)"))));
        EXPECT_EQ(readAll(directory + QLatin1Char('/') + aside.first()), damaged);
        EXPECT_EQ(file.loadCount(store), 1);

        // A later save replaces the good file without setting anything else aside.
        ASSERT_TRUE(file.save(store));
        EXPECT_EQ(setAsideFiles(directory, QLatin1String(file.name)).size(), 1);

        // A damaged file written by someone else after our last look is also caught.
        writeAll(path, "{ torn");
        ASSERT_TRUE(file.save(store));
        EXPECT_EQ(setAsideFiles(directory, QLatin1String(file.name)).size(), 2);
    }
}

// The one thing wrong with this record is the fraction ".250" in its date: the store writes whole
// seconds, as in "2024-05-01T08:30:00Z", and takes no other form back. A program that writes
// fractions into the file makes the whole list undecodable, not just the one field.
TEST(ReadLibraryStoreTest, DatesInAnotherFormMakeTheDocumentUndecodable)
{
    const QString directory = TestEnvironment::makeTempDirectory();
    QJsonObject object = bareItem().toJson();
    object.insert(QStringLiteral("savedAt"), QStringLiteral("2024-05-01T08:30:00.250Z"));
    writeAll(directory + QStringLiteral("/library-items.json"), QJsonDocument(QJsonArray { object }).toJson());
    ReadLibraryStore store(directory);
    EXPECT_TRUE(store.loadItems().isEmpty());
}

TEST(ReadLibraryStoreTest, FailedSavesKeepTheOldFile)
{
    const QString root = TestEnvironment::makeTempDirectory();
    writeAll(root + QStringLiteral("/plain"), "x");
    // A regular file stands where a parent folder would have to be, so creating the library folder
    // fails whatever rights the tests run with; a folder made read-only would not stop root.
    ReadLibraryStore blocked(root + QStringLiteral("/plain/lib"));
    EXPECT_FALSE(blocked.saveItems({ bareItem() }));
    EXPECT_FALSE(blocked.saveSettings(ReadAppSettings()));
    EXPECT_FALSE(blocked.modifyItems([](QList<ReadingItem>&) { return true; }));

    // A date the file cannot hold is no reason to fail, but a broken list writer would be:
    // check the old file survives an encoding that the writer refuses.
    const QString directory = TestEnvironment::makeTempDirectory();
    ReadLibraryStore store(directory);
    ASSERT_TRUE(store.saveItems({ fullItem() }));
    ReadingItem odd = bareItem();
    // JSON has no way to write an infinity, so the value has to be brought into range before it is
    // encoded. Minus infinity becomes 0, and the save succeeds.
    odd.readingProgress = -std::numeric_limits<double>::infinity();
    EXPECT_TRUE(store.saveItems({ odd })); // written as its clamped value
    EXPECT_EQ(store.loadItems().first().readingProgress, 0);
}

// saveItems replaces the whole list without looking at what is there: the first store's item is
// gone and 2 items remain, not 3. The replaced file decoded well, so nothing is set aside although
// the second store had never loaded it. Code that has to keep another program's changes uses the
// modify calls instead.
TEST(ReadLibraryStoreTest, LastWriterWinsBetweenBlindSaves)
{
    const QString directory = TestEnvironment::makeTempDirectory();
    ReadLibraryStore first(directory);
    ReadLibraryStore second(directory);
    ASSERT_TRUE(first.saveItems({ bareItem(1) }));
    ASSERT_TRUE(second.saveItems({ bareItem(2), bareItem(3) }));
    EXPECT_EQ(first.loadItems().size(), 2);
    EXPECT_TRUE(setAsideFiles(directory, QStringLiteral("library-items.json")).isEmpty());
}

// Two stores on one folder stand for two programs. A modify call takes the lock, reads the file
// afresh, hands the list to the callback and writes it if the callback returns true, so changes
// made by turns add up where blind saves would overwrite each other.
TEST(ReadLibraryStoreTest, ModifyReloadsInsideTheLock)
{
    const QString directory = TestEnvironment::makeTempDirectory();
    ReadLibraryStore app(directory);
    ReadLibraryStore cli(directory);
    ASSERT_TRUE(app.saveItems({ bareItem(1) }));
    ASSERT_TRUE(cli.modifyItems([](QList<ReadingItem>& items) {
        items.append(bareItem(2));
        return true;
    }));
    ASSERT_TRUE(app.modifyItems([](QList<ReadingItem>& items) {
        // EXPECT and not ASSERT, because a failing ASSERT returns without a value and does not
        // compile in a lambda that returns bool.
        EXPECT_EQ(items.size(), 2); // sees the other store's change
        items.first().isRead = true;
        return true;
    }));
    const auto items = cli.loadItems();
    ASSERT_EQ(items.size(), 2);
    EXPECT_TRUE(items.first().isRead);

    // Declining writes nothing.
    const QByteArray before = readAll(directory + QStringLiteral("/library-items.json"));
    // Returning false means "nothing to write" and still counts as success, so the call gives
    // true. The cleared list shows that edits made before declining are thrown away.
    EXPECT_TRUE(app.modifyItems([](QList<ReadingItem>& items) {
        items.clear();
        return false;
    }));
    EXPECT_EQ(readAll(directory + QStringLiteral("/library-items.json")), before);

    ASSERT_TRUE(cli.modifyFeedsAndItems([](QList<FeedSubscription>& feeds, QList<ReadingItem>& items) {
        feeds.append(feed(5));
        items.prepend(bareItem(6));
        return true;
    }));
    EXPECT_EQ(app.loadFeeds().size(), 1);
    // Two items from before plus the one put in front by the combined change. The declined
    // clearing in between must not have counted.
    EXPECT_EQ(app.loadItems().size(), 3);
    ASSERT_TRUE(app.modifyFeeds([](QList<FeedSubscription>& feeds) {
        feeds.first().lastError = QStringLiteral("HTTP 500");
        return true;
    }));
    EXPECT_EQ(cli.loadFeeds().first().lastError, QStringLiteral("HTTP 500"));
    EXPECT_FALSE(QFileInfo::exists(directory + QStringLiteral("/.library.lock"))); // released
}

// The two ways a file can be bad are treated in opposite ways. Bytes that were read and do not
// decode are kept under another name, and the callback starts from an empty list; a file that
// could not be read at all may still hold a good library, so the change is refused.
TEST(ReadLibraryStoreTest, ModifySetsADamagedFileAsideAndRefusesAnUnreadableOne)
{
    const QString directory = TestEnvironment::makeTempDirectory();
    writeAll(directory + QStringLiteral("/library-items.json"), "[{\"id\": 1}]");
    ReadLibraryStore store(directory);
    ASSERT_TRUE(store.modifyItems([](QList<ReadingItem>& items) {
        EXPECT_TRUE(items.isEmpty());
        items.append(bareItem());
        return true;
    }));
    EXPECT_EQ(setAsideFiles(directory, QStringLiteral("library-items.json")).size(), 1);
    EXPECT_EQ(store.loadItems().size(), 1);

    // A path that cannot be read (here a symlink to nothing) is never replaced.
    ASSERT_TRUE(QFile::link(directory + QStringLiteral("/nowhere/feeds.json"), directory + QStringLiteral("/feeds.json")));
    // Shows that the refusal comes before the callback runs. A callback handed an empty list in
    // place of content nobody could read might act on it, even if the write were stopped
    // afterwards.
    bool called = false;
    EXPECT_FALSE(store.modifyFeeds([&](QList<FeedSubscription>&) {
        called = true;
        return true;
    }));
    EXPECT_FALSE(called);
    ReadLibraryLoadStatus status;
    EXPECT_TRUE(store.loadFeeds(&status).isEmpty());
    // A dangling link fails to open with the same "no such file" error as an absent file, yet the
    // status must not be "missing": that would let a save put a new file in its place.
    EXPECT_EQ(status, ReadLibraryLoadStatus::unreadable);
}

TEST(ReadLibraryStoreTest, NonRegularFilesAreDamagedAndFoundWithoutBlocking)
{
    // A FIFO would block a plain open until some writer appears, with the library lock held.
    const QString directory = TestEnvironment::makeTempDirectory();
    const QString itemsPath = directory + QStringLiteral("/library-items.json");
    const QByteArray fifo = QFile::encodeName(itemsPath);
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    QDir().mkpath(directory + QStringLiteral("/feeds.json")); // a folder where a file belongs

    ReadLibraryStore store(directory);
    // The load runs on its own thread so that one stuck in opening the FIFO shows up as a timeout
    // and not as a test run that hangs. The status starts as "loaded", which is wrong here, so a
    // load that never set it would fail the check too.
    auto loading = std::async(std::launch::async, [&store] {
        ReadLibraryLoadStatus status = ReadLibraryLoadStatus::loaded;
        store.loadItems(&status);
        return status;
    });
    // On a timeout the FIFO has to be opened for writing once before the test returns: the
    // destructor of a future from std::async waits for its thread, and that thread would be
    // blocked for good. Opening and closing the writing end wakes the reader and gives it an end
    // of file.
    if (loading.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "loading a FIFO blocked";
        ::close(::open(fifo.constData(), O_WRONLY | O_NONBLOCK)); // lets the reader go
        loading.wait();
        return;
    }
    EXPECT_EQ(loading.get(), ReadLibraryLoadStatus::undecodable);
    EXPECT_EQ(store.fileProblem(ReadLibraryStore::itemsFileName), QStringLiteral("not a regular file"));
    ReadLibraryLoadStatus feedsStatus = ReadLibraryLoadStatus::loaded;
    store.loadFeeds(&feedsStatus);
    EXPECT_EQ(feedsStatus, ReadLibraryLoadStatus::undecodable);

    // The next change sets both aside (kept, renamed) and writes real files; a FIFO in
    // place of the lock file is moved aside too, as the lock would block reading it.
    const QByteArray lockFifo = QFile::encodeName(directory + QStringLiteral("/.library.lock"));
    ASSERT_EQ(::mkfifo(lockFifo.constData(), 0600), 0);
    // Covers the lock as well as the data files: the change has to get past a FIFO at the lock's
    // path first, then past the FIFO and the folder where the item and feed files belong, and the
    // callback must see an empty item list.
    auto changing = std::async(std::launch::async, [&store] {
        return store.modifyFeedsAndItems([](QList<FeedSubscription>&, QList<ReadingItem>& items) {
            items.append(bareItem());
            return true;
        });
    });
    if (changing.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "taking the lock blocked on a FIFO";
        ::close(::open(lockFifo.constData(), O_WRONLY | O_NONBLOCK));
        changing.wait();
        return;
    }
    ASSERT_TRUE(changing.get()) << store.lastFailure().toStdString();
    // A wider filter than the helper's is needed: QDir lists a FIFO under System and a folder
    // under AllEntries, and the lock's name begins with a dot, so it counts as hidden.
    const QStringList aside = QDir(directory).entryList({ QStringLiteral("*.corrupt-*") }, QDir::AllEntries | QDir::System | QDir::Hidden);
    // Three copies: the item FIFO, the feeds folder and the lock FIFO.
    EXPECT_EQ(aside.size(), 3) << aside.join(' ').toStdString();
    EXPECT_TRUE(QFileInfo(itemsPath).isFile());
    EXPECT_EQ(store.loadItems().size(), 1);
}

// A cheap look at the start of the file comes before decoding: after an optional byte order mark
// and a limited run of blanks, a list must begin with "[" and settings with "{". What fails this
// is undecodable, with a fixed reason; what passes is judged by the decoder. The size cap is a
// separate matter and makes the file unreadable instead.
TEST(ReadLibraryStoreTest, DamagedFilesAreJudgedByTheirFirstByteAndReadUnderACap)
{
    const QString directory = TestEnvironment::makeTempDirectory();
    ReadLibraryStore store(directory);
    struct Case {
        QByteArray head;
        const char* problem; // null: the first byte passes, decoding judges
    };
    const QList<Case> cases {
        { QByteArray(1 << 20, '\0'), "does not begin with \"[\"" },
        { "{\"items\": []}", "does not begin with \"[\"" },
        { QByteArray(70000, ' ') + "[]", "does not begin with \"[\"" }, // more blank than any writer leaves
        { "", "does not begin with \"[\"" },
        { "\xEF\xBB\xBF \n\t[]", nullptr },
        { "[{\"id\": 1}]", nullptr },
    };
    for (const Case& testCase : cases) {
        // The trace shows the first 16 bytes in hex, as several of these documents hold zero
        // bytes, blanks or a byte order mark that would not be visible in plain text.
        SCOPED_TRACE(testCase.head.left(16).toHex().toStdString());
        writeAll(directory + QStringLiteral("/library-items.json"), testCase.head);
        ReadLibraryLoadStatus status = ReadLibraryLoadStatus::loaded;
        store.loadItems(&status);
        // Three outcomes. A case with a problem text must fail with just that text. Among the
        // others, the one ending in "[]" is an empty list behind a byte order mark and loads. The
        // last, "[{\"id\": 1}]", passes the first look and fails in the decoder, so its reason
        // must be a different one.
        if (testCase.problem) {
            EXPECT_EQ(status, ReadLibraryLoadStatus::undecodable);
            EXPECT_EQ(store.fileProblem(ReadLibraryStore::itemsFileName), QString::fromUtf8(testCase.problem));
        } else if (testCase.head.endsWith("[]")) {
            EXPECT_EQ(status, ReadLibraryLoadStatus::loaded);
        } else {
            EXPECT_EQ(status, ReadLibraryLoadStatus::undecodable);
            EXPECT_NE(store.fileProblem(ReadLibraryStore::itemsFileName), QStringLiteral("does not begin with \"[\""));
        }
    }
    // Settings begin with "{".
    writeAll(directory + QStringLiteral("/settings.json"), "[]");
    ReadLibraryLoadStatus settingsStatus = ReadLibraryLoadStatus::loaded;
    store.loadSettings(&settingsStatus);
    EXPECT_EQ(settingsStatus, ReadLibraryLoadStatus::undecodable);
    EXPECT_EQ(store.fileProblem(ReadLibraryStore::settingsFileName), QStringLiteral("does not begin with \"{\""));

    // Past the cap (a sparse file, no disk used): unreadable, never read, never replaced.
    const QString feedsPath = directory + QStringLiteral("/feeds.json");
    writeAll(feedsPath, "[");
    // Growing the file with truncate leaves its first byte "[" in place, so the size is what the
    // store objects to and not the beginning. One byte above the cap is the smallest size that has
    // to be refused.
    ASSERT_EQ(::truncate(QFile::encodeName(feedsPath).constData(), ReadLibraryFiles::maxFileBytes + 1), 0);
    ReadLibraryLoadStatus feedsStatus = ReadLibraryLoadStatus::loaded;
    store.loadFeeds(&feedsStatus);
    EXPECT_EQ(feedsStatus, ReadLibraryLoadStatus::unreadable);
    EXPECT_EQ(store.fileProblem(ReadLibraryStore::feedsFileName), QStringLiteral("larger than 1024 MiB"));
    EXPECT_FALSE(store.modifyFeeds([](QList<FeedSubscription>&) { return true; }));
    EXPECT_TRUE(store.lastFailure().contains(QStringLiteral("larger than 1024 MiB"))) << store.lastFailure().toStdString();
    // The file keeps its full size, so the refused change neither replaced it nor cut it short.
    EXPECT_EQ(QFileInfo(feedsPath).size(), ReadLibraryFiles::maxFileBytes + 1);
}

// No save may leave a file that the store's own reader refuses (it reads nothing past its
// size limit): a change that would grow a file past the limit is refused, and both files
// stay byte for byte as they were. Control characters grow sixfold when escaped ("\u0001").
TEST(ReadLibraryStoreTest, NoChangeGrowsAFilePastWhatItsReaderTakes)
{
    const QString directory = TestEnvironment::makeTempDirectory();
    const QString itemsPath = directory + QStringLiteral("/library-items.json");
    const QString feedsPath = directory + QStringLiteral("/feeds.json");
    ReadLibraryStore store(directory);
    const QList<ReadingItem> before { numberedItem(1), numberedItem(2) };
    ASSERT_TRUE(store.saveItems(before));
    ASSERT_TRUE(store.saveFeeds({ feed(1) }));
    const QByteArray itemsBefore = readAll(itemsPath);
    const QByteArray feedsBefore = readAll(feedsPath);
    ReadingItem huge = numberedItem(3);
    huge.blocks = { paragraph(QString(4000, QChar(0x0001))) }; // 4,000 characters, 24,000 bytes written
    // Room for 8,192 bytes beyond the present item file. The huge item needs at least 24,000 for
    // its text and goes over; the ordinary item added later in this test has to fit, so a larger
    // fixture item would call for a larger margin.
    const qint64 limit = itemsBefore.size() + 8192;
    store.setFileSizeLimit(limit);
    EXPECT_EQ(store.fileSizeLimit(), limit);
    // The static check answers the same question without a store or a file, so a caller can ask
    // before trying. It takes feeds and items together; the first call goes over because of the
    // items, the second stays within the limit.
    EXPECT_FALSE(ReadLibraryStore::fitsFileSizeLimit(limit, {}, before + QList { huge }));
    EXPECT_TRUE(ReadLibraryStore::fitsFileSizeLimit(limit, { feed(1) }, before));

    struct Case {
        const char* name;
        std::function<bool()> change;
    };
    const QList<Case> cases {
        { "save", [&] { return store.saveItems(before + QList { huge }); } },
        { "modify items", [&] {
             return store.modifyItems([&](QList<ReadingItem>& items) {
                 items.prepend(huge);
                 return true;
             });
         } },
        { "modify feeds and items", [&] {
             // The feeds alone would fit the limit, the items do not. Neither file may change, so
             // the size of both has to be known before the first is written; otherwise a new feed
             // would stand without the items that came with it.
             return store.modifyFeedsAndItems([&](QList<FeedSubscription>& feeds, QList<ReadingItem>& items) {
                 feeds.append(feed(2));
                 items.append(huge);
                 return true;
             });
         } },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_FALSE(testCase.change());
        EXPECT_TRUE(store.lastFailureWasSizeLimit());
        EXPECT_EQ(store.lastFailure(),
                  itemsPath
                      + QStringLiteral(": the change would make the file larger than %1 bytes, more than the library "
                                       "can read back, so it was not made")
                            .arg(limit));
        EXPECT_EQ(readAll(itemsPath), itemsBefore);
        EXPECT_EQ(readAll(feedsPath), feedsBefore);
        EXPECT_TRUE(setAsideFiles(directory, QStringLiteral("library-items.json")).isEmpty());
        ReadLibraryLoadStatus status = ReadLibraryLoadStatus::missing;
        // The store still reads its file under the lowered limit, and the items from before come
        // back unchanged, so a refusal does not leave the store thinking the file damaged.
        EXPECT_EQ(store.loadItems(&status), before);
        EXPECT_EQ(status, ReadLibraryLoadStatus::loaded);
    }
    // Another failure is not taken for the size limit, and a change within it is written.
    ASSERT_TRUE(store.modifyItems([](QList<ReadingItem>& items) {
        items.append(numberedItem(4));
        return true;
    }));
    EXPECT_FALSE(store.lastFailureWasSizeLimit());
    EXPECT_EQ(store.loadItems().size(), 3);

    // At the limit exactly, what is written reads back; one byte less and it is refused.
    const QList<ReadingItem> grown = before + QList { huge };
    const qint64 exact = ReadLibraryStore::encodeItems(grown)->size();
    // The order matters. With the cap one byte short the save is refused and the smaller
    // three-item file stays readable under that cap. Had the larger cap gone first, the file would
    // hold exactly that many bytes and the store with the smaller cap could not read it.
    for (const qint64 cap : { exact - 1, exact }) {
        SCOPED_TRACE(cap);
        ReadLibraryStore capped(directory);
        capped.setFileSizeLimit(cap);
        const bool saved = capped.saveItems(grown);
        EXPECT_EQ(saved, cap == exact);
        EXPECT_EQ(ReadLibraryStore::fitsFileSizeLimit(cap, {}, grown), cap == exact);
        ReadLibraryLoadStatus status = ReadLibraryLoadStatus::missing;
        const QList<ReadingItem> loaded = capped.loadItems(&status);
        EXPECT_EQ(status, ReadLibraryLoadStatus::loaded);
        EXPECT_EQ(loaded.size(), 3); // the grown list, or the three items written before it
        // Both outcomes have three items, so the count cannot tell them apart; the presence of the
        // huge item does.
        EXPECT_EQ(loaded.contains(huge), saved);
    }
}

// A listing reads every field of every item and leaves the bodies out, yet judges the file
// exactly as a full load does: a fault inside a body fails both.
TEST(ReadLibraryStoreTest, ListingKeepsTheFieldsAndJudgesTheFileLikeAFullLoad)
{
    const QString directory = TestEnvironment::makeTempDirectory();
    const QString itemsPath = directory + QStringLiteral("/library-items.json");
    ReadLibraryStore store(directory);
    ReadingItem book = fullItem();
    book.chapters = { EBookChapter(QStringLiteral("c1"), 0, QStringLiteral("One"), QStringLiteral("one.xhtml"),
                                   { paragraph(QStringLiteral("Chapter text")) }, 2, 1) };
    book.tableOfContents = { EBookTOCEntry(QUuid::createUuid(), QStringLiteral("One"), QStringLiteral("one.xhtml"), 0, 0) };
    ReadingItem comic = numberedItem(3);
    comic.kind = ReadingSourceKind::cbzComic;
    comic.comicPages = { ComicPage(0, QStringLiteral("p/001.jpg"), QStringLiteral("001.jpg")),
                         ComicPage(1, QStringLiteral("p/002.jpg"), QStringLiteral("002.jpg")) };
    const QList<ReadingItem> items { book, numberedItem(2), comic };
    ASSERT_TRUE(store.saveItems(items));
    ReadLibraryLoadStatus status = ReadLibraryLoadStatus::missing;
    const QList<ReadingItem> listed = store.loadItemListing(&status);
    EXPECT_EQ(status, ReadLibraryLoadStatus::loaded);
    ASSERT_EQ(listed.size(), items.size());
    for (qsizetype i = 0; i < items.size(); ++i) {
        // The expected listing is derived from the saved item by clearing what a listing leaves
        // out, and then compared as a whole. A new field on the item is thus expected in listings
        // by default; one that belongs to the body has to be cleared here as well.
        ReadingItem withoutBodies = items[i];
        // Chapters stay without their blocks, comic pages stay: rows count them.
        withoutBodies.blocks.clear();
        for (EBookChapter& chapter : withoutBodies.chapters)
            chapter.blocks.clear();
        withoutBodies.tableOfContents.clear();
        EXPECT_EQ(listed[i], withoutBodies);
    }

    const QByteArray good = readAll(itemsPath);
    // The id has to be in the very form the file uses, since the first case below finds it by its
    // text. The check that follows makes sure it is there.
    const QByteArray blockID = PlimTextUtils::uuidString(items[0].blocks.first().id).toUtf8();
    ASSERT_TRUE(good.contains(blockID));
    struct Case {
        const char* name;
        QByteArray document;
    };
    // Each case spoils something by replacing text in a good file. In the second, 0xC3 announces a
    // two-byte character and 0x28 cannot be its second byte, so the text is not valid UTF-8. These
    // faults lie in parts that a listing does not return but still has to check.
    const QList<Case> cases {
        { "a block id that is no UUID", QByteArray(good).replace(blockID, "not-a-uuid") },
        { "invalid UTF-8 in a chapter's text", QByteArray(good).replace("Chapter text", "Chapter \xC3\x28text") },
        { "a block kind no reader knows", QByteArray(good).replace("\"paragraph\"", "\"poem\"") },
        { "a chapter without its title", QByteArray(good).replace("\"title\" : \"One\",", "") },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Guards the cases themselves: if the writer's layout changed, a replacement would find
        // nothing and the test would be checking a good file.
        ASSERT_NE(testCase.document, good);
        writeAll(itemsPath, testCase.document);
        ReadLibraryLoadStatus full = ReadLibraryLoadStatus::missing;
        ReadLibraryLoadStatus listing = ReadLibraryLoadStatus::missing;
        EXPECT_TRUE(store.loadItems(&full).isEmpty());
        EXPECT_TRUE(store.loadItemListing(&listing).isEmpty());
        EXPECT_EQ(full, ReadLibraryLoadStatus::undecodable);
        EXPECT_EQ(listing, ReadLibraryLoadStatus::undecodable);
        ReadLibraryLoadStatus visited = ReadLibraryLoadStatus::missing;
        // The visiting form returns no list that could come back empty, so the status is what
        // tells its caller that the items handed over are not a sound library.
        store.visitItemListing([](ReadingItem&&) {}, &visited);
        EXPECT_EQ(visited, ReadLibraryLoadStatus::undecodable);
    }
}

// A load asked to stop (the program quitting) stops right after the item at hand and is no
// list of the library: it says nothing of the file, whose status stays unknown, and no
// later save takes the file for damaged (nothing set aside) because of it. A load never
// asked to stop gives every item, with or without their bodies.
TEST(ReadLibraryStoreTest, ALoadAskedToStopStopsAtOnceAndLearnsNothingOfTheFile)
{
    const QString directory = TestEnvironment::makeTempDirectory();
    QList<ReadingItem> items;
    for (int n = 0; n < 40; ++n)
        items << numberedItem(n);
    // A temporary store does the writing, so the one under test starts with no knowledge of the
    // file, and what it says about it later can only stem from its own loads.
    ASSERT_TRUE(ReadLibraryStore(directory).saveItems(items));

    ReadLibraryStore store(directory);
    for (const bool listing : { false, true }) {
        SCOPED_TRACE(listing ? "listing" : "whole items");
        int asked = 0;
        // True on the third question and false again on a fourth. A load that went on asking after
        // being told to stop would bring the count to 4, and the check for 3 would catch it.
        const auto stopAtTheThird = [&asked] { return ++asked == 3; };
        // Set to a value that no sound load of this file would give, so that finding it unchanged
        // proves the stopped load did not write to it.
        ReadLibraryLoadStatus status = ReadLibraryLoadStatus::undecodable;
        const auto stopped = listing ? store.loadItemListingUnlessStopped(stopAtTheThird, &status)
                                     : store.loadItemsUnlessStopped(stopAtTheThird, &status);
        EXPECT_FALSE(stopped.has_value());
        EXPECT_EQ(asked, 3) << "asked between two items, and not read on once stopped";
        EXPECT_EQ(status, ReadLibraryLoadStatus::undecodable) << "left as it was";
        EXPECT_TRUE(store.fileProblem(ReadLibraryStore::itemsFileName).isEmpty());

        asked = 0;
        // The count never falls below zero, so this never asks for a stop; it is there to count
        // the questions, which must come to 40, one for each item.
        const auto whole = listing ? store.loadItemListingUnlessStopped([&asked] { return ++asked < 0; }, &status)
                                   : store.loadItemsUnlessStopped([&asked] { return ++asked < 0; }, &status);
        ASSERT_TRUE(whole.has_value());
        EXPECT_EQ(status, ReadLibraryLoadStatus::loaded);
        EXPECT_EQ(whole->size(), items.size());
        EXPECT_EQ(asked, items.size());
        EXPECT_EQ(whole->constLast().blocks.isEmpty(), listing);
    }

    // A store that only ever saw a stopped load replaces the file without setting it aside.
    ReadLibraryStore quitter(directory);
    // Stops at the first question, so this store has not read the file to its end when it saves.
    // The save has to judge the file for itself and find it sound, not take the broken-off load
    // for a sign of damage.
    EXPECT_FALSE(quitter.loadItemsUnlessStopped([] { return true; }).has_value());
    items << numberedItem(40);
    ASSERT_TRUE(quitter.saveItems(items));
    EXPECT_TRUE(setAsideFiles(directory, QStringLiteral("library-items.json")).isEmpty());
    EXPECT_EQ(ReadLibraryStore(directory).loadItems().size(), items.size());
}

// A file many times larger than the window it is read through (with one text larger than
// that window, too) loads exactly as its bytes decode, and a fault far into it fails the
// load with the same reason at the same byte.
TEST(ReadLibraryStoreTest, LargeFilesLoadAsTheirBytesDecode)
{
    const QString directory = TestEnvironment::makeTempDirectory();
    const QString itemsPath = directory + QStringLiteral("/library-items.json");
    ReadLibraryStore store(directory);
    QList<ReadingItem> items;
    for (int n = 0; n < 40; ++n) {
        ReadingItem item = numberedItem(n);
        // The text mixes characters of one to four bytes with quotes that need a backslash, and
        // its length grows by one repetition from item to item. The edges of the reading window
        // can so fall at different places, inside a character or an escape too.
        item.blocks = { paragraph(QStringLiteral("çalışma \"quoted\" — 😀 text ").repeated(1000 + n)) };
        items.append(item);
    }
    // One text larger than the window: "long é " takes 8 bytes in UTF-8, so 120,000 repetitions
    // make 960,000 bytes. The reader has to put such a text together from several windows.
    items[20].blocks.append(paragraph(QStringLiteral("long é ").repeated(120000)));
    ASSERT_TRUE(store.saveItems(items));
    const QByteArray good = readAll(itemsPath);
    // Keeps the test meaningful: with shorter fixtures the file might fit into a window or two and
    // the joins between windows would hardly be tried.
    ASSERT_GT(good.size(), 2 << 20);

    ReadLibraryLoadStatus status = ReadLibraryLoadStatus::missing;
    EXPECT_EQ(store.loadItems(&status), items);
    EXPECT_EQ(status, ReadLibraryLoadStatus::loaded);
    const QList<ReadingItem> listing = store.loadItemListing(&status);
    EXPECT_EQ(status, ReadLibraryLoadStatus::loaded);
    QList<ReadingItem> visited;
    store.visitItemListing([&](ReadingItem&& item) { visited.append(std::move(item)); }, &status);
    EXPECT_EQ(status, ReadLibraryLoadStatus::loaded);
    // The visited items are compared with the listing and not with the saved items, as both leave
    // out the bodies.
    EXPECT_EQ(visited, listing);
    ASSERT_EQ(listing.size(), items.size());
    EXPECT_EQ(listing.last().title, items.last().title);
    EXPECT_TRUE(listing.last().blocks.isEmpty());

    // The title "Item 39" occurs once in the file, and near its end, so the case built on it
    // places the fault after nearly everything has already been read.
    const QByteArray lastText = items.last().title.toUtf8();
    ASSERT_TRUE(good.contains(lastText));
    struct Case {
        const char* name;
        QByteArray document;
    };
    const QList<Case> cases {
        { "garbage after the list", good + "x" },
        { "cut short", good.left(good.size() - 9) },
        { "invalid UTF-8 in the last item", QByteArray(good).replace(lastText, "Item \xC3\x28") },
        { "a damaged escape in the long text", QByteArray(good).replace("long \u00e9", "long \\q") },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        ASSERT_NE(testCase.document, good);
        writeAll(itemsPath, testCase.document);
        // The same bytes are decoded in one piece from memory. Its error message is the yardstick
        // for the load that goes through the window: equal text means the fault was found at the
        // same place and named in the same way.
        const auto decoded = ReadLibraryStore::decodeItems(testCase.document);
        ASSERT_FALSE(decoded);
        ReadLibraryLoadStatus full = ReadLibraryLoadStatus::missing;
        EXPECT_TRUE(store.loadItems(&full).isEmpty());
        EXPECT_EQ(full, ReadLibraryLoadStatus::undecodable);
        EXPECT_EQ(store.fileProblem(ReadLibraryStore::itemsFileName), decoded.error().message);
        ReadLibraryLoadStatus listed = ReadLibraryLoadStatus::missing;
        EXPECT_TRUE(store.loadItemListing(&listed).isEmpty());
        EXPECT_EQ(listed, ReadLibraryLoadStatus::undecodable);
        // The listing has to give the same reason as the full load, though it builds less from
        // what it reads.
        EXPECT_EQ(store.fileProblem(ReadLibraryStore::itemsFileName), decoded.error().message);
    }
}

TEST(ReadLibraryStoreTest, FailedChangesNameTheSystemsReason)
{
    const QString root = TestEnvironment::makeTempDirectory();
    // A file where the library folder should be.
    writeAll(root + QStringLiteral("/occupied"), "x");
    ReadLibraryStore blocked(root + QStringLiteral("/occupied/Tavrel"));
    EXPECT_FALSE(blocked.modifyItems([](QList<ReadingItem>&) { return true; }));
    // The path named is the one in the way, not the library folder that was asked for, so that a
    // user sees which file to move. The plain save below has to give the same text as the modify
    // call.
    EXPECT_EQ(blocked.lastFailure(), root + QStringLiteral("/occupied: Not a directory"));
    EXPECT_FALSE(blocked.saveItems({}));
    EXPECT_EQ(blocked.lastFailure(), root + QStringLiteral("/occupied: Not a directory"));

    // A dangling symlink in place of the item file: cannot be read, so it is never replaced.
    const QString directory = root + QStringLiteral("/lib");
    QDir().mkpath(directory);
    ASSERT_TRUE(QFile::link(root + QStringLiteral("/gone/items.json"), directory + QStringLiteral("/library-items.json")));
    ReadLibraryStore dangling(directory);
    EXPECT_FALSE(dangling.modifyItems([](QList<ReadingItem>&) { return true; }));
    EXPECT_EQ(dangling.lastFailure(),
              directory + QStringLiteral("/library-items.json cannot be read: No such file or directory"));

    // A write the system refuses midway (a file size limit here, as a full disk would):
    // the streamed item file and the atomically written settings both say why.
    {
        ReadLibraryStore limited(root + QStringLiteral("/limited"));
        QList<ReadingItem> many;
        for (int n = 0; n < 20; ++n) {
            many.append(numberedItem(n));
        }
        ReadAppSettings settings;
        {
            // Makes sure a settings file is longer than 300 bytes, so that the limit of 200 set
            // below really cuts it off. A separate folder is used because the limited one must
            // still be without either file when its saves fail.
            ReadLibraryStore probe(root + QStringLiteral("/probe"));
            ASSERT_TRUE(probe.saveSettings(settings));
            ASSERT_GT(QFileInfo(probe.filePath(ReadLibraryStore::settingsFileName)).size(), 300);
        }
        struct rlimit before {};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
        // Going over the file size limit raises SIGXFSZ, which ends the process by default. With
        // the signal ignored, the write fails with EFBIG instead, and that is the "File too large"
        // expected below.
        const auto previousHandler = ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = before;
        // Lowers the soft limit alone. A process may raise that again up to the hard limit without
        // special rights, so the old value can be put back.
        small.rlim_cur = 200;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        // Results and reasons are kept in variables while the limit is in force, for two reasons:
        // the limit holds for the whole process, so a test report written to a file would meet it
        // too, and the second save replaces the reason left by the first. The checks follow once
        // limit and signal handler are restored.
        const bool itemsSaved = limited.saveItems(many);
        const QString itemsFailure = limited.lastFailure();
        const bool settingsSaved = limited.saveSettings(settings);
        const QString settingsFailure = limited.lastFailure();
        ::setrlimit(RLIMIT_FSIZE, &before);
        ::signal(SIGXFSZ, previousHandler);
        EXPECT_FALSE(itemsSaved);
        EXPECT_EQ(itemsFailure, limited.filePath(ReadLibraryStore::itemsFileName) + QStringLiteral(": File too large"));
        EXPECT_FALSE(settingsSaved) << "a truncated settings file was committed";
        EXPECT_EQ(settingsFailure, limited.filePath(ReadLibraryStore::settingsFileName) + QStringLiteral(": File too large"));
        // A write that broke off leaves no half-written file under the real name. For a first save
        // this means that there is no file at all.
        EXPECT_FALSE(QFileInfo::exists(limited.filePath(ReadLibraryStore::itemsFileName)));
        EXPECT_FALSE(QFileInfo::exists(limited.filePath(ReadLibraryStore::settingsFileName)));
    }

    // A success clears the reason.
    ReadLibraryStore fine(root + QStringLiteral("/fine"));
    EXPECT_TRUE(fine.modifyItems([](QList<ReadingItem>&) { return true; }));
    EXPECT_TRUE(fine.lastFailure().isEmpty());
}

// Removing a book's folder is a recursive delete driven by a path stored in an item, so what must
// survive matters most here. The cases together show the rule: links in the folders leading to the
// last name are followed before the path is compared with Books, while the last name itself is
// taken as it stands, and a link there is removed as a link.
TEST(ReadLibraryStoreTest, RemovesOnlyBookFoldersStrictlyInsideBooks)
{
    const QString root = TestEnvironment::makeTempDirectory();
    const QString directory = root + QStringLiteral("/lib");
    const QString books = directory + QStringLiteral("/Books");
    ReadLibraryStore store(directory);
    const auto touch = [](const QString& path) { writeAll(path, "x"); };
    touch(books + QStringLiteral("/keep/page.jpg"));
    touch(directory + QStringLiteral("/BooksOld/b/page.jpg"));
    touch(root + QStringLiteral("/outside/secret.txt"));
    touch(directory + QStringLiteral("/library-items.json"));
    // Puts the path into an otherwise plain item, as that is the form the store takes it in. The
    // outcome is read from the disk afterwards.
    const auto removeFor = [&](const std::optional<QString>& path) {
        ReadingItem item = bareItem();
        item.bookDirectoryPath = path;
        store.removeBookCacheIfPresent(item);
    };

    removeFor(std::nullopt);
    // An empty path is a value and not the same as none. It must not be taken for the current
    // folder or for the library's own.
    removeFor(QString());
    removeFor(books);                                            // Books itself
    removeFor(books + QStringLiteral("/"));
    removeFor(books + QStringLiteral("/keep/.."));               // resolves to Books
    // "BooksOld" begins with the same letters as "Books", so a comparison of the bare text without
    // a closing slash would let this folder be deleted.
    removeFor(directory + QStringLiteral("/BooksOld/b"));        // sibling sharing the prefix
    removeFor(directory + QStringLiteral("/BooksOld"));
    removeFor(books + QStringLiteral("/../BooksOld/b"));         // climbs out
    removeFor(root + QStringLiteral("/outside"));
    removeFor(directory);
    EXPECT_TRUE(QFileInfo::exists(books + QStringLiteral("/keep/page.jpg")));
    EXPECT_TRUE(QFileInfo::exists(directory + QStringLiteral("/BooksOld/b/page.jpg")));
    EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("/outside/secret.txt")));
    EXPECT_TRUE(QFileInfo::exists(directory + QStringLiteral("/library-items.json")));

    // A link inside Books is removed as a link; its target is untouched.
    ASSERT_TRUE(QFile::link(root + QStringLiteral("/outside"), books + QStringLiteral("/linked")));
    removeFor(books + QStringLiteral("/linked"));
    // Asks about the entry itself: exists() follows a link and would be answering for the target,
    // which is meant to stay.
    EXPECT_FALSE(QFileInfo(books + QStringLiteral("/linked")).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("/outside/secret.txt")));

    // A path through a link that leads out of Books is refused.
    ASSERT_TRUE(QFile::link(root + QStringLiteral("/outside"), books + QStringLiteral("/door")));
    touch(root + QStringLiteral("/outside/inner/file"));
    // By its text this path lies inside Books, and its last part is a real folder, unlike the link
    // removed above. Following "door" first is what shows that it leads elsewhere.
    removeFor(books + QStringLiteral("/door/inner"));
    EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("/outside/inner/file")));

    // A real book folder goes with everything inside, but links inside are not followed.
    touch(books + QStringLiteral("/ABC/OEBPS/ch1.xhtml"));
    ASSERT_TRUE(QFile::link(root + QStringLiteral("/outside"), books + QStringLiteral("/ABC/escape")));
    removeFor(books + QStringLiteral("/ABC"));
    EXPECT_FALSE(QFileInfo::exists(books + QStringLiteral("/ABC")));
    EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("/outside/secret.txt")));
    EXPECT_TRUE(QFileInfo::exists(books + QStringLiteral("/keep/page.jpg")));

    // The library reached through a symlinked path still finds its books.
    ASSERT_TRUE(QFile::link(directory, root + QStringLiteral("/alias")));
    touch(books + QStringLiteral("/DEF/a.png"));
    // The same folder under another name: compared as text, the path does not begin with the
    // library's own. Both have to be resolved to a common form before they are compared.
    removeFor(root + QStringLiteral("/alias/Books/DEF"));
    EXPECT_FALSE(QFileInfo::exists(books + QStringLiteral("/DEF")));
}

// The threads share one store object, so this tries its own state in memory as well as the lock
// file. If two changes read the same list and both wrote it back, one item would be lost and the
// count would end below 4 × 10 = 40.
TEST(ReadLibraryStoreTest, ConcurrentCallsOnOneStore)
{
    const QString directory = TestEnvironment::makeTempDirectory();
    ReadLibraryStore store(directory);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&store, t] {
            for (int i = 0; i < 10; ++i) {
                store.modifyItems([&](QList<ReadingItem>& items) {
                    // The numbers do not meet: thread 0 uses 0 to 9, thread 3 uses 300 to 309.
                    items.append(bareItem(t * 100 + i));
                    return true;
                });
                store.loadItems();
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(store.loadItems().size(), 40);
}

// --- two programs at once -----------------------------------------------------

namespace {
// Set by the parent test in the child's environment. A child that finds it empty stops at once,
// which also covers someone running the disabled tests by hand.
constexpr const char* workerDirectoryVariable = "TAVREL_LIBRARY_WORKER_DIR";
// Used by the children for their rounds and by the parent for the totals it expects. Both run the
// same binary, so the two cannot drift apart.
constexpr int workerRounds = 25;
} // namespace

// Runs only as a child process of CrossProcessModifyLosesNothing (disabled otherwise).
TEST(ReadLibraryStoreWorker, DISABLED_Hammer)
{
    const QString directory = qEnvironmentVariable(workerDirectoryVariable);
    ASSERT_FALSE(directory.isEmpty()) << "runs only as a child of the cross-process test";
    // The parent numbers its workers from 1, so the titles do not overlap: worker 2 in round 3
    // writes "Item 2003". In the library an item is known by its random id, not by this number.
    const int worker = qEnvironmentVariableIntValue("TAVREL_LIBRARY_WORKER_ID");
    ReadLibraryStore store(directory);
    ReadingAnnotationStore annotations(directory);
    for (int round = 0; round < workerRounds; ++round) {
        ReadingItem item = numberedItem(worker * 1000 + round);
        ASSERT_TRUE(store.modifyFeedsAndItems([&](QList<FeedSubscription>& feeds, QList<ReadingItem>& items) {
            items.prepend(item);
            FeedSubscription subscription = feed(0);
            // Every round starts from the same fixture feed, so without a new id the list would
            // fill with feeds that share one.
            subscription.id = QUuid::createUuid();
            feeds.append(subscription);
            return true;
        }));
        // A second kind of store joins in on the same folder, so its changes compete with the
        // library's in the other processes. A failed ASSERT ends the child with a non-zero exit
        // code, which is how the parent learns of it.
        ASSERT_TRUE(annotations.add(annotation(0, item.id, utc(2024, 1, 1))));
    }
}

TEST(ReadLibraryStoreTest, CrossProcessModifyLosesNothing)
{
    const QString directory = TestEnvironment::makeTempDirectory();
    ReadLibraryStore store(directory);
    // The item file must be there before the reading thread starts, as that thread counts a
    // missing file as a torn read.
    ASSERT_TRUE(store.saveItems({ fullItem() }));

    constexpr int workers = 4;
    QList<QProcess*> processes;
    for (int worker = 0; worker < workers; ++worker) {
        auto* process = new QProcess;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(workerDirectoryVariable), directory);
        environment.insert(QStringLiteral("TAVREL_LIBRARY_WORKER_ID"), QString::number(worker + 1));
        process->setProcessEnvironment(environment);
        // Puts both output streams into one, so that the readAll() printed with a bad exit code
        // holds the child's whole report.
        process->setProcessChannelMode(QProcess::MergedChannels);
        // Starts this same test program again, with a filter for the worker test and the flag that
        // lets a disabled test run.
        process->start(QCoreApplication::applicationFilePath(),
                       { QStringLiteral("--gtest_also_run_disabled_tests"),
                         QStringLiteral("--gtest_filter=ReadLibraryStoreWorker.DISABLED_Hammer") });
        processes.append(process);
    }

    // Meanwhile this process reads continuously: every read must be a whole document.
    std::atomic<bool> done { false };
    std::atomic<int> torn { 0 };
    std::atomic<int> reads { 0 };
    std::thread reader([&] {
        ReadLibraryStore readerStore(directory);
        while (!done) {
            ReadLibraryLoadStatus status;
            const auto items = readerStore.loadItems(&status);
            // The first item is never removed and the file is replaced as a whole, so a read at
            // any moment must give a sound list with something in it. Any other status, or an
            // empty list, means that the reader saw a file in the middle of a change.
            if (status != ReadLibraryLoadStatus::loaded || items.isEmpty()) {
                ++torn;
            }
            ++reads;
        }
    });
    for (QProcess* process : processes) {
        EXPECT_TRUE(process->waitForFinished(240000));
        EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process->exitCode(), 0) << process->readAll().toStdString();
        delete process;
    }
    // The reader runs until the children have ended and is joined before the counters are read.
    // The join also has to come before the function ends, since the thread uses its local
    // variables by reference.
    done = true;
    reader.join();

    EXPECT_EQ(torn.load(), 0);
    // Without a single read, a count of zero torn ones would prove nothing.
    EXPECT_GT(reads.load(), 0);
    const auto items = store.loadItems();
    // The first item plus 4 workers × 25 rounds: 101. A lost change would give fewer, and the set
    // of ids below shows that the number is not made up by an item written twice.
    EXPECT_EQ(items.size(), 1 + workers * workerRounds);
    QSet<QUuid> ids;
    for (const ReadingItem& item : items) {
        ids.insert(item.id);
    }
    EXPECT_EQ(ids.size(), items.size());
    EXPECT_EQ(store.loadFeeds().size(), workers * workerRounds);
    EXPECT_EQ(ReadingAnnotationStore(directory).loadAll().size(), workers * workerRounds);
    EXPECT_TRUE(setAsideFiles(directory, QStringLiteral("library-items.json")).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(directory + QStringLiteral("/.library.lock")));
}

TEST(ReadLibraryStoreTest, LockOfADeadHolderIsTakenOver)
{
    const QString directory = TestEnvironment::makeTempDirectory();
    // A holder that died without unlocking: a lock file naming a process that is gone.
    const pid_t child = ::fork();
    // The child leaves through _exit, which skips exit handlers and buffered output. An ordinary
    // return would carry on with the test run in a second process.
    if (child == 0) {
        ::_exit(0);
    }
    // The wait that follows also reaps the child. Until then an ended process still occupies its
    // id, and a lock naming it would look as if its holder were running.
    ASSERT_GT(child, 0);
    ::waitpid(child, nullptr, 0);
    // Lines as QLockFile writes them: process id, program name, host name. The host has to be this
    // machine's, because an id says something about a running process only on the machine it
    // belongs to.
    writeAll(directory + QStringLiteral("/.library.lock"),
             QByteArray::number(child) + "\ntavrel-cli\n" + QSysInfo::machineHostName().toUtf8() + "\n");
    ReadLibraryStore store(directory);
    EXPECT_TRUE(store.saveItems({ bareItem() }));
}

// A change writes only the files whose lists it changed: renaming a feed leaves a large
// items file alone. A missing or damaged file is still written (the damaged one set aside
// first), whatever the change did.
TEST(ReadLibraryStoreTest, ChangesRewriteOnlyTheFilesTheyChange)
{
    // Whether a file is written is told by its inode, which stays the same if the file is left
    // alone. The expected values say for each file whether it must be a new one afterwards.
    enum class Touch { feedOnly, itemOnly, nothing, itemTakenBack };
    struct Case {
        const char* name;
        Touch touch;
        bool itemsDamaged;
        bool feedsWritten;
        bool itemsWritten;
    };
    // The last two cases carry the finer points: an edit that is undone counts as no change, and
    // damaged items are written anew although the callback touched the feeds alone.
    const Case cases[] = {
        { "feed renamed", Touch::feedOnly, false, true, false },
        { "item read", Touch::itemOnly, false, false, true },
        { "nothing", Touch::nothing, false, false, false },
        { "item changed and taken back", Touch::itemTakenBack, false, false, false },
        { "feed renamed over damaged items", Touch::feedOnly, true, true, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString directory = TestEnvironment::makeTempDirectory();
        ReadLibraryStore store(directory);
        ASSERT_TRUE(store.saveFeeds({ feed(1), feed(2) }));
        ASSERT_TRUE(store.saveItems({ numberedItem(1), numberedItem(2) }));
        const QString itemsPath = store.filePath(ReadLibraryStore::itemsFileName);
        const QString feedsPath = store.filePath(ReadLibraryStore::feedsFileName);
        // Done before the inodes are noted, so that the comparison is with the damaged file.
        // Opening it in place keeps its inode, and the end of this block closes the file and so
        // flushes its bytes before anything looks at it.
        if (c.itemsDamaged) {
            QFile damaged(itemsPath);
            ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
            damaged.write("[{\"id\": ");
        }
        struct stat feedsBefore {}, itemsBefore {};
        ASSERT_EQ(::stat(QFile::encodeName(feedsPath).constData(), &feedsBefore), 0);
        ASSERT_EQ(::stat(QFile::encodeName(itemsPath).constData(), &itemsBefore), 0);

        ASSERT_TRUE(store.modifyFeedsAndItems([&](QList<FeedSubscription>& feeds, QList<ReadingItem>& items) {
            switch (c.touch) {
            case Touch::feedOnly: feeds.first().title = QStringLiteral("Renamed"); break;
            case Touch::itemOnly: items.first().isRead = !items.first().isRead; break;
            case Touch::nothing: break;
            // The flag is flipped twice and ends as it began. Nothing may be written, so the store
            // has to compare the resulting list with what it read and cannot go by whether the
            // callback reached for it.
            case Touch::itemTakenBack:
                items.first().isRead = !items.first().isRead;
                items.first().isRead = !items.first().isRead;
                break;
            }
            return true;
        }));

        struct stat feedsAfter {}, itemsAfter {};
        ASSERT_EQ(::stat(QFile::encodeName(feedsPath).constData(), &feedsAfter), 0);
        ASSERT_EQ(::stat(QFile::encodeName(itemsPath).constData(), &itemsAfter), 0);
        // Every write replaces the file by a new one (a new inode).
        EXPECT_EQ(feedsAfter.st_ino != feedsBefore.st_ino, c.feedsWritten);
        EXPECT_EQ(itemsAfter.st_ino != itemsBefore.st_ino, c.itemsWritten);
        EXPECT_EQ(setAsideFiles(directory, QString::fromLatin1(ReadLibraryStore::itemsFileName)).size(),
                  c.itemsDamaged ? 1 : 0);
        ReadLibraryLoadStatus status = ReadLibraryLoadStatus::missing;
        const QList<FeedSubscription> feeds = store.loadFeeds(&status);
        EXPECT_EQ(status, ReadLibraryLoadStatus::loaded);
        ASSERT_EQ(feeds.size(), 2);
        EXPECT_EQ(feeds.first().title == QStringLiteral("Renamed"), c.touch == Touch::feedOnly);
        const QList<ReadingItem> items = store.loadItems(&status);
        EXPECT_EQ(status, ReadLibraryLoadStatus::loaded);
        // Over damaged items the callback started from an empty list, and that is what was
        // written: 0 items, with the old bytes in the copy counted above. Otherwise both items are
        // still there.
        EXPECT_EQ(items.size(), c.itemsDamaged ? 0 : 2);
    }
}

// A change among named items finds none of them once the file they were listed from was
// replaced by one that does not decode, or removed: it fails, naming the file, and writes
// nothing, whether the change would write an empty list or declines one (as the window's
// does). A star given then is never taken for saved.
TEST(ReadLibraryStoreTest, AChangeAmongItemsOfAFileThatHoldsNoListFailsAndWritesNothing)
{
    const QUuid starred = uuid(1);
    // Builds the change for a case: it stars the named item where it finds it and says nothing
    // when it does not. The failure therefore has to come from the store, which knows that an item
    // was named.
    const auto star = [starred](bool declinesEmpty) {
        return [starred, declinesEmpty](QList<FeedSubscription>&, QList<ReadingItem>& items) {
            // This is how a change declines. For modifyItems a declined change is a success with
            // nothing written; here it must count as a failure, since the list is empty because
            // the file no longer holds one.
            if (declinesEmpty && items.isEmpty())
                return false;
            for (ReadingItem& item : items)
                if (item.id == starred)
                    item.isStarred = true;
            return true;
        };
    };
    struct Case {
        const char* name;
        std::optional<QByteArray> replacement; // none: the file is removed
        bool declinesEmpty;
    };
    const QList<Case> cases {
        { "replaced by a file that does not decode, the change writing", QByteArray("[{\"id\": 3}]"), false },
        { "replaced by a file that does not decode, the change declining", QByteArray("[{\"id\": 3}]"), true },
        { "replaced by text that is no JSON", QByteArray("[ not a list"), false },
        { "removed, the change writing", std::nullopt, false },
        { "removed, the change declining", std::nullopt, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString directory = TestEnvironment::makeTempDirectory();
        const QString path = directory + QStringLiteral("/library-items.json");
        ReadingItem first = bareItem(1);
        ASSERT_TRUE(ReadLibraryStore(directory).saveItems({ first, bareItem(2) }));
        ReadLibraryStore store(directory);
        ReadLibraryLoadStatus status = ReadLibraryLoadStatus::missing;
        // The listing has to come before the file is replaced: this store has now seen the file
        // decode with both items in it, which is the situation of a window whose file changes
        // behind its back.
        ASSERT_EQ(store.loadItemListing(&status).size(), 2);
        ASSERT_EQ(status, ReadLibraryLoadStatus::loaded);
        if (c.replacement)
            writeAll(path, *c.replacement);
        else
            ASSERT_TRUE(QFile::remove(path));

        EXPECT_FALSE(store.modifyItemsAmong({ starred }, star(c.declinesEmpty)));
        // The reason must name the file, and the checks below show that it was left exactly as
        // found: not rewritten, not created again where it had been removed, and not set aside.
        EXPECT_TRUE(store.lastFailure().contains(path)) << store.lastFailure().toStdString();
        EXPECT_EQ(QFileInfo::exists(path), c.replacement.has_value());
        if (c.replacement)
            EXPECT_EQ(readAll(path), *c.replacement) << "the file was written over";
        EXPECT_TRUE(setAsideFiles(directory, QStringLiteral("library-items.json")).isEmpty());
    }
}

// A change that names the items it touches is written around the others, copied as the file
// holds them (written here without line breaks, as another program may write it); the
// outcome is the one the whole read would give. A change that does more than it said, or a
// file this store has not seen decode (replaced since), is done over the whole library.
TEST(ReadLibraryStoreTest, AChangeAmongSomeItemsCopiesTheOthersAsTheyAre)
{
    using Change = std::function<bool(QList<FeedSubscription>&, QList<ReadingItem>&)>;
    // The first, the middle and the last of the 100 items built below. The ends matter when
    // records are copied around a change, because the brackets and commas next to them differ from
    // those in the middle.
    const QUuid first = uuid(100);
    const QUuid middle = uuid(150);
    const QUuid last = uuid(199);
    // Calls with an id that is not in the list change nothing and still return true, which the
    // case of an item no longer there relies on.
    const auto star = [](const QUuid& id) {
        return [id](QList<FeedSubscription>&, QList<ReadingItem>& items) {
            for (ReadingItem& item : items)
                if (item.id == id)
                    item.isStarred = true;
            return true;
        };
    };
    struct Case {
        const char* name;
        QSet<QUuid> ids;
        Change change;
        // False means that at least one of the unnamed records must have been written anew. That
        // is how the test sees that the store fell back to doing the change over the whole
        // library.
        bool othersCopied;         // every record not named is kept byte for byte
        bool replacedSinceRead = false;
    };
    const QList<Case> cases {
        { "a star", { middle }, star(middle), true },
        { "two items changed, one removed", { first, middle, last },
          [&](QList<FeedSubscription>& feeds, QList<ReadingItem>& items) {
              star(first)(feeds, items);
              star(last)(feeds, items);
              items.removeIf([&](const ReadingItem& item) { return item.id == middle; });
              return true;
          },
          true },
        { "an item no longer there", { uuid(999) }, star(uuid(999)), true },
        { "the feeds changed too", { middle },
          [&](QList<FeedSubscription>& feeds, QList<ReadingItem>& items) {
              feeds.append(feed(7));
              return star(middle)(feeds, items);
          },
          false },
        { "an item added", { middle },
          [&](QList<FeedSubscription>& feeds, QList<ReadingItem>& items) {
              items.append(bareItem(500));
              return star(middle)(feeds, items);
          },
          false },
        { "items reordered", { first, last },
          [](QList<FeedSubscription>&, QList<ReadingItem>& items) {
              // Two ids are named, but the expected result has the whole list reversed. Run on the
              // named items alone the change would give another order, so the store has to notice
              // the reordering and start again with the full list.
              std::reverse(items.begin(), items.end());
              return true;
          },
          false },
        { "the file replaced since it was read", { middle }, star(middle), false, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString directory = TestEnvironment::makeTempDirectory();
        const QString path = directory + QStringLiteral("/library-items.json");
        QList<ReadingItem> items;
        for (int n = 100; n < 200; ++n) {
            ReadingItem item = fullItem();
            item.id = uuid(n);
            items << item;
        }
        // Each record is kept in the compact form it has in the planted file. The store itself
        // writes indented text, so a record found again in this form was copied and not encoded
        // anew.
        QList<QByteArray> records;
        QByteArray compact = "[";
        for (const ReadingItem& item : std::as_const(items)) {
            records << QJsonDocument(item.toJson()).toJson(QJsonDocument::Compact);
            compact += (records.size() > 1 ? "," : "") + records.last();
        }
        writeAll(path, compact + "]");
        ReadLibraryStore store(directory);
        ReadLibraryLoadStatus status = ReadLibraryLoadStatus::missing;
        // Does two things: it lets this store see the file decode, which copying requires, and it
        // gives the ids by which the records are matched at the end.
        items = store.loadItemListing(&status);
        ASSERT_EQ(status, ReadLibraryLoadStatus::loaded);
        if (c.replacedSinceRead) {
            // Another store drops the last item and so writes the whole file anew in the indented
            // layout. The first store's knowledge of the file is out of date from here on, and
            // none of the compact records are left to be found.
            ASSERT_TRUE(ReadLibraryStore(directory).modifyItems([](QList<ReadingItem>& list) {
                list.removeLast();
                return true;
            }));
        }
        QList<FeedSubscription> expectedFeeds;
        QList<ReadingItem> expected = ReadLibraryStore(directory).loadItems();
        // The change runs here on a full load and again inside the store, so it has to give the
        // same result both times. That is why the added item is a bareItem with a fixed number: a
        // numberedItem would get a new id in each run and the lists would differ.
        c.change(expectedFeeds, expected);

        ASSERT_TRUE(store.modifyItemsAmong(c.ids, c.change));
        EXPECT_EQ(ReadLibraryStore(directory).loadItems(), expected);
        EXPECT_EQ(ReadLibraryStore(directory).loadFeeds(), expectedFeeds);
        const QByteArray written = readAll(path);
        bool copied = true;
        qsizetype at = 0;
        for (qsizetype i = 0; i < records.size() && copied; ++i) {
            if (c.ids.contains(items[i].id))
                continue;
            // Each search starts where the last record ended, so the copied records must also
            // stand in their old order. A record that is not found gives -1, which ends the loop
            // through its condition before that position is used again.
            at = written.indexOf(records[i], at);
            copied = at >= 0;
            at += records[i].size();
        }
        EXPECT_EQ(copied, c.othersCopied);
    }
}
