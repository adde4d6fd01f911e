// The view model's start-up in its three steps over a real library folder: the settings
// first, then the feeds and the items without their bodies, then the whole library. Each
// step is seen by observing the view model's own signals as they are emitted.
#include "DatedLibraryItems.h"
#include "FakeStudioServices.h"
#include "PlimFileIO.h"
#include "ReadStudioViewModel.h"
#include "SuiteTestHelpers.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <functional>
#include <iostream>

#include <sys/stat.h>

namespace {

bool everyItemHasItsBody(const QList<ReadingItem>& items)
{
    return std::all_of(items.begin(), items.end(), [](const ReadingItem& item) { return !item.blocks.isEmpty(); });
}

bool noItemHasItsBody(const QList<ReadingItem>& items)
{
    return std::all_of(items.begin(), items.end(), [](const ReadingItem& item) { return item.blocks.isEmpty(); });
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Whether this process holds the file at `path` open and has read into it: the read
// position of one of its descriptors on it is past the start.
bool isReadingFile(const QString& path)
{
    const QString target = QFileInfo(path).canonicalFilePath();
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    for (const QString& fd : descriptors.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        if (QFile::symLinkTarget(descriptors.filePath(fd)) != target)
            continue;
        for (const QByteArray& line : readFile(QStringLiteral("/proc/self/fdinfo/") + fd).split('\n'))
            if (line.startsWith("pos:") && line.mid(4).trimmed().toLongLong() > 0)
                return true;
    }
    return false;
}

// What the view model showed at one of its signals.
struct Moment {
    const char* signal;
    bool hasSettings;
    bool isLoaded;
    int fontSize;
    qsizetype feeds;
    qsizetype items;
    bool bodiesShown;
    std::optional<QUuid> selected;
};

class StartUpTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    FakeStudio fakes;
    std::unique_ptr<ReadStudioViewModel> vm;
    QList<Moment> moments;
    QList<ReadingItem> seeded;
    FeedSubscription feed { QUuid::createUuid(), QStringLiteral("Harbour"), QStringLiteral("https://example.com/harbour.xml"),
                            std::nullopt, QString(), std::nullopt, std::nullopt, std::nullopt, false };

    // Three items, newest first in the stream; a font size that is not the default.
    void seed()
    {
        ReadLibraryStore store(dir.path());
        ReadAppSettings settings;
        settings.refreshIntervalMinutes = 0;
        settings.typography.fontSize = 23;
        ASSERT_TRUE(store.saveSettings(settings));
        seeded = { datedLibraryItem(QStringLiteral("middle"), 20), datedLibraryItem(QStringLiteral("newest"), 10),
                   datedLibraryItem(QStringLiteral("oldest"), 30) };
        ASSERT_TRUE(store.saveFeeds({ feed }));
        ASSERT_TRUE(store.saveItems(seeded));
        store.markBootstrapped();
    }

    void makeModel()
    {
        vm = std::make_unique<ReadStudioViewModel>(std::make_unique<ReadLibraryStore>(dir.path()),
                                                   std::make_unique<ReadingAnnotationStore>(dir.path()),
                                                   fakes.services());
        for (const auto& [name, changed] :
             { std::pair { "settings", &ReadStudioViewModel::hasSettingsChanged },
               std::pair { "items", &ReadStudioViewModel::itemsChanged },
               std::pair { "selection", &ReadStudioViewModel::selectedItemIDChanged },
               std::pair { "loaded", &ReadStudioViewModel::isLoadedChanged } })
            QObject::connect(vm.get(), changed, vm.get(), [this, name] { note(name); });
    }

    void note(const char* signal)
    {
        moments << Moment { signal,
                            vm->hasSettings(),
                            vm->isLoaded(),
                            int(vm->settings().typography.fontSize),
                            vm->feeds().size(),
                            vm->items().size(),
                            !vm->items().isEmpty() && everyItemHasItsBody(vm->items()),
                            vm->selectedItemID() };
    }

    // The first moment the items were listed while the library was still loading.
    std::optional<Moment> listingMoment() const
    {
        for (const Moment& moment : moments)
            if (std::string_view(moment.signal) == "items" && !moment.isLoaded && moment.items > 0)
                return moment;
        return std::nullopt;
    }

    // Thousands of saved pages of a few kilobytes each: tens of megabytes.
    static constexpr int largeLibraryPages = 8000;
    QList<ReadingItem> seedLargeLibrary()
    {
        constexpr int pages = largeLibraryPages;
        QList<ReadingItem> items;
        ReadLibraryStore store(dir.path());
        ReadAppSettings settings;
        settings.refreshIntervalMinutes = 0;
        EXPECT_TRUE(store.saveSettings(settings));
        QList<ReadingContentBlock> body;
        for (int p = 0; p < 24; ++p)
            body << ReadingContentBlock::paragraph(
                QUuid::createUuid(), QStringLiteral("The tide came in over the harbour wall, and the lanterns along the "
                                                    "quay were lit one by one while the boats were counted (%1).")
                                         .arg(p));
        items.reserve(pages);
        for (int i = 0; i < pages; ++i) {
            ReadingItem item = datedLibraryItem(QStringLiteral("Page %1").arg(i), i, 0);
            item.kind = ReadingSourceKind::webArticle;
            item.blocks = body;
            items << std::move(item);
        }
        EXPECT_TRUE(store.saveItems(items));
        store.markBootstrapped();
        return items;
    }

    void settle()
    {
        bool done = false;
        vm->flushPendingWrites([&] { done = true; });
        ASSERT_TRUE(SuiteTestHelpers::waitUntil([&] { return done && !vm->hasPendingWrites(); }));
    }
};

} // namespace

TEST_F(StartUpTest, SettingsComeFirstThenTheListingThenTheWholeLibrary)
{
    seed();
    makeModel();
    vm->start();
    ASSERT_TRUE(SuiteTestHelpers::waitUntil([&] { return vm->isLoaded(); }));

    ASSERT_FALSE(moments.isEmpty());
    // The settings, alone: the window can open with them before any item is read.
    const Moment& first = moments.first();
    EXPECT_STREQ(first.signal, "settings");
    EXPECT_EQ(first.fontSize, 23);
    EXPECT_EQ(first.items, 0);
    EXPECT_FALSE(first.isLoaded);
    // Then the listing: every item and feed, no bodies yet, the stream's first item chosen.
    const auto listing = listingMoment();
    ASSERT_TRUE(listing);
    EXPECT_TRUE(listing->hasSettings);
    EXPECT_EQ(listing->feeds, 1);
    EXPECT_EQ(listing->items, 3);
    EXPECT_FALSE(listing->bodiesShown);
    const auto selection = std::find_if(moments.begin(), moments.end(), [](const Moment& moment) {
        return std::string_view(moment.signal) == "selection";
    });
    ASSERT_NE(selection, moments.end());
    EXPECT_FALSE(selection->isLoaded);
    EXPECT_EQ(selection->selected, std::optional<QUuid>(seeded[1].id));
    // Then the whole library, with its bodies, keeping that choice.
    const Moment& last = moments.last();
    EXPECT_STREQ(last.signal, "loaded");
    EXPECT_EQ(last.items, 3);
    EXPECT_TRUE(last.bodiesShown);
    EXPECT_EQ(vm->selectedItemID(), std::optional<QUuid>(seeded[1].id));
    EXPECT_TRUE(everyItemHasItsBody(vm->items()));
    // A moment with bodies comes only with the whole library.
    for (const Moment& moment : moments)
        EXPECT_TRUE(!moment.bodiesShown || moment.isLoaded || std::string_view(moment.signal) == "items")
            << moment.signal;
}

// Changes made over the listing, while the bodies still load, show at once, survive the
// arrival of the whole library, and are written over the stored items, bodies and all,
// only once the library is there.
TEST_F(StartUpTest, EditsMadeOverTheListingAreKeptAndWrittenWithTheBodies)
{
    enum class Change { read, star, remove };
    for (const Change change : { Change::read, Change::star, Change::remove }) {
        SCOPED_TRACE(testing::Message() << "change " << int(change));
        dir.remove();
        ASSERT_TRUE(QDir().mkpath(dir.path()));
        moments.clear();
        seed();
        const QByteArray original = readFile(dir.filePath("library-items.json"));
        makeModel();
        const QUuid target = seeded[2].id;
        const auto apply = [&] {
            switch (change) {
            case Change::read: vm->toggleRead(target); break;
            case Change::star: vm->toggleStar(target); break;
            case Change::remove: vm->deleteItem(target); break;
            }
        };
        bool applied = false;
        QByteArray fileWhenLoaded;
        QObject::connect(vm.get(), &ReadStudioViewModel::itemsChanged, vm.get(), [&] {
            if (!applied && !vm->isLoaded() && !vm->items().isEmpty()) {
                applied = true;
                EXPECT_TRUE(noItemHasItsBody(vm->items()));
                apply();
            }
        });
        QObject::connect(vm.get(), &ReadStudioViewModel::isLoadedChanged, vm.get(),
                         [&] { fileWhenLoaded = readFile(dir.filePath("library-items.json")); });
        vm->start();
        ASSERT_TRUE(SuiteTestHelpers::waitUntil([&] { return vm->isLoaded(); }));
        ASSERT_TRUE(applied);
        // Nothing was written before the whole library arrived.
        EXPECT_EQ(fileWhenLoaded, original);
        settle();

        ReadLibraryStore store(dir.path());
        for (const QList<ReadingItem>& items : { vm->items(), store.loadItems() }) {
            EXPECT_TRUE(everyItemHasItsBody(items));
            const auto found = std::find_if(items.begin(), items.end(),
                                            [&](const ReadingItem& item) { return item.id == target; });
            switch (change) {
            case Change::read:
                ASSERT_NE(found, items.end());
                EXPECT_TRUE(found->isRead);
                break;
            case Change::star:
                ASSERT_NE(found, items.end());
                EXPECT_TRUE(found->isStarred);
                break;
            case Change::remove:
                EXPECT_EQ(found, items.end());
                break;
            }
            EXPECT_EQ(items.size(), change == Change::remove ? 2 : 3);
        }
    }
}

// Over the listing the items carry no text and the highlights are not read yet: reading
// aloud, asking the assistant and copying highlights say the library is still loading
// instead of finding nothing to read or an empty notebook; once loaded, they work.
TEST_F(StartUpTest, ActionsNeedingTheTextWaitForTheWholeLibrary)
{
    seed();
    makeModel();
    struct Action { const char* name; std::function<void()> run; std::function<bool()> happened; };
    const QList<Action> actions {
        { "read aloud", [&] { vm->playSelectedItemAloud(); }, [&] { return fakes.speech->plays > 0; } },
        { "summary", [&] { vm->runAITLDR(); }, [&] { return !fakes.ai->calls.isEmpty(); } },
        { "copy highlights", [&] { vm->copySelectedItemHighlightsMarkdown(); },
          [&] { return fakes.clipboard->value.has_value(); } },
    };
    bool tried = false;
    QStringList toasts;
    const auto tryActions = [&] {
        if (tried || vm->isLoaded() || vm->items().isEmpty() || !vm->selectedItemID())
            return;
        tried = true;
        for (const Action& action : actions) {
            action.run();
            EXPECT_FALSE(action.happened()) << action.name;
            toasts << vm->toastMessageText();
        }
    };
    QObject::connect(vm.get(), &ReadStudioViewModel::itemsChanged, vm.get(), tryActions);
    QObject::connect(vm.get(), &ReadStudioViewModel::selectedItemIDChanged, vm.get(), tryActions);
    vm->start();
    ASSERT_TRUE(SuiteTestHelpers::waitUntil([&] { return vm->isLoaded(); }));
    ASSERT_TRUE(tried);
    for (const QString& toast : toasts)
        EXPECT_EQ(toast, QStringLiteral("The library is still loading. Try again in a moment."));
    for (const Action& action : actions) {
        action.run();
        EXPECT_TRUE(action.happened()) << action.name;
    }
}

// A damaged items file lists nothing, and is reported and kept aside exactly as when the
// library was read in one step; a damaged feeds file leaves the items listed.
TEST_F(StartUpTest, ADamagedFileIsReportedAndKeptAsideAfterTheListing)
{
    const struct {
        const char* damaged;
        qsizetype listedItems;
        qsizetype feeds;
        qsizetype items;
    } cases[] = {
        { "library-items.json", 0, 1, 0 },
        { "feeds.json", 3, 0, 3 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.damaged);
        dir.remove();
        ASSERT_TRUE(QDir().mkpath(dir.path()));
        moments.clear();
        seed();
        {
            QFile file(dir.filePath(QString::fromLatin1(c.damaged)));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("{ not json");
        }
        makeModel();
        vm->start();
        ASSERT_TRUE(SuiteTestHelpers::waitUntil([&] { return vm->isLoaded(); }));
        const auto listing = listingMoment();
        EXPECT_EQ(listing ? listing->items : 0, c.listedItems);
        EXPECT_EQ(vm->feeds().size(), c.feeds);
        EXPECT_EQ(vm->items().size(), c.items);
        EXPECT_TRUE(vm->toastIsError());
        ASSERT_TRUE(vm->toastMessage());
        EXPECT_TRUE(vm->toastMessage()->contains(QStringLiteral(".corrupt")));
        const QStringList aside = QDir(dir.path()).entryList({ QString::fromLatin1(c.damaged) + QStringLiteral(".corrupt-*") });
        ASSERT_EQ(aside.size(), 1);
        EXPECT_EQ(readFile(dir.filePath(aside.first())), QByteArray("{ not json"));
    }
}

// The items file is rewritten whole, so quitting rewrites it only when a change is left to
// write: changes taken back before the write leave the file as it is (same inode, same
// bytes); a change that stays is written by the quit.
TEST_F(StartUpTest, QuittingRewritesTheLibraryOnlyWhenSomethingChanged)
{
    const auto fileIdentity = [this] {
        const QString path = dir.filePath("library-items.json");
        struct stat info {};
        ::stat(QFile::encodeName(path).constData(), &info);
        return std::pair { quint64(info.st_ino), readFile(path) };
    };
    enum class Changes { none, readAndBack, starAndBackThenRead };
    const struct {
        Changes changes;
        bool rewritten;
    } cases[] = { { Changes::none, false }, { Changes::readAndBack, false }, { Changes::starAndBackThenRead, true } };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.changes));
        dir.remove();
        ASSERT_TRUE(QDir().mkpath(dir.path()));
        seed();
        const auto before = fileIdentity();
        makeModel();
        vm->start();
        ASSERT_TRUE(SuiteTestHelpers::waitUntil([&] { return vm->isLoaded(); }));
        const QUuid target = seeded[0].id;
        switch (c.changes) {
        case Changes::none: break;
        case Changes::readAndBack:
            vm->toggleRead(target);
            vm->toggleRead(target);
            break;
        case Changes::starAndBackThenRead:
            vm->toggleStar(target);
            vm->toggleStar(target);
            vm->toggleRead(target);
            break;
        }
        // Quitting: the edits still queued are written by the view model on its way out.
        vm->prepareForTermination();
        vm.reset();
        const auto after = fileIdentity();
        EXPECT_EQ(after != before, c.rewritten);
        const QList<ReadingItem> stored = ReadLibraryStore(dir.path()).loadItems();
        ASSERT_EQ(stored.size(), 3);
        EXPECT_EQ(stored[0].isRead, c.changes == Changes::starAndBackThenRead);
        EXPECT_FALSE(stored[0].isStarred);
        EXPECT_TRUE(everyItemHasItsBody(stored));
    }
}

// Quitting while a large library loads ends about as soon as quitting after it: the load
// stops between two items instead of reading the library to its end (the view model's
// destructor waits for it). Nothing of a load cut short is used: no file is set aside or
// written, and the next start loads every item.
TEST_F(StartUpTest, QuittingWhileTheLibraryLoadsStopsTheLoad)
{
    constexpr int pages = largeLibraryPages;
    const QString itemsPath = dir.filePath("library-items.json");
    seedLargeLibrary();
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(itemsPath).constData(), &before), 0);

    // How long reading the whole library takes here and now.
    QElapsedTimer clock;
    clock.start();
    ASSERT_EQ(ReadLibraryStore(dir.path()).loadItems().size(), pages);
    const qint64 wholeLoadMs = clock.elapsed();

    makeModel();
    vm->start();
    // The listing is shown; the whole library is being read once the items file is read again.
    ASSERT_TRUE(SuiteTestHelpers::waitUntil([&] { return !vm->items().isEmpty(); }));
    ASSERT_FALSE(vm->isLoaded());
    QDeadlineTimer deadline(60000);
    while (!isReadingFile(itemsPath)) {
        ASSERT_FALSE(deadline.hasExpired()) << "the whole library was not read";
        QThread::yieldCurrentThread();
    }
    clock.restart();
    vm.reset();
    const qint64 quitMs = clock.elapsed();
    std::cout << "[ measured ] reading the library (" << before.st_size / 1000000 << " MB) took " << wholeLoadMs
              << " ms, quitting while it was read " << quitMs << " ms" << std::endl;
    EXPECT_LT(quitMs * 2, wholeLoadMs);

    struct stat after {};
    ASSERT_EQ(::stat(QFile::encodeName(itemsPath).constData(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_TRUE(QDir(dir.path()).entryList({ QStringLiteral("*.corrupt-*") }).isEmpty());

    makeModel();
    vm->start();
    ASSERT_TRUE(SuiteTestHelpers::waitUntil([&] { return vm->isLoaded(); }, 120000));
    EXPECT_EQ(vm->items().size(), pages);
    EXPECT_TRUE(everyItemHasItsBody(vm->items()));
}

// A quit with an edit made over the listing, while the whole library still loads, writes
// the edit around the other items, which are copied byte for byte as the file holds them
// instead of being read whole first (the quick path; its time is printed, not judged).
// Nothing is lost: the star is in the file, every other item as it was.
TEST_F(StartUpTest, QuittingWithAnEditWhileTheLibraryLoadsCopiesTheOtherItemsAsWrittenAndLosesNothing)
{
    const QString itemsPath = dir.filePath("library-items.json");
    seedLargeLibrary();
    // Written without line breaks, as another program may write it: the items not edited
    // stay exactly as they were written.
    QList<QByteArray> records;
    {
        QByteArray compact = "[";
        for (const ReadingItem& item : ReadLibraryStore(dir.path()).loadItems()) {
            records << QJsonDocument(item.toJson()).toJson(QJsonDocument::Compact);
            compact += (records.size() > 1 ? "," : "") + records.last();
        }
        ASSERT_TRUE(PlimFileIO::writeFileAtomically(itemsPath, compact + "]"));
    }
    const qint64 fileBytes = QFileInfo(itemsPath).size();

    // How long reading the whole library takes here and now.
    QElapsedTimer clock;
    clock.start();
    QList<ReadingItem> expected = ReadLibraryStore(dir.path()).loadItems();
    const qint64 wholeLoadMs = clock.elapsed();
    ASSERT_EQ(expected.size(), largeLibraryPages);

    makeModel();
    vm->start();
    ASSERT_TRUE(SuiteTestHelpers::waitUntil([&] { return !vm->items().isEmpty(); }));
    QDeadlineTimer deadline(60000);
    while (!isReadingFile(itemsPath)) {
        ASSERT_FALSE(deadline.hasExpired()) << "the whole library was not read";
        QThread::yieldCurrentThread();
    }
    // No event is taken between here and the quit: the whole library cannot arrive.
    ASSERT_FALSE(vm->isLoaded());
    const qsizetype target = largeLibraryPages / 2;
    vm->toggleStar(expected[target].id);
    expected[target].isStarred = true;
    clock.restart();
    vm->prepareForTermination();
    vm.reset();
    const qint64 quitMs = clock.elapsed();
    std::cout << "[ measured ] reading the library (" << fileBytes / 1000000 << " MB) took " << wholeLoadMs
              << " ms, quitting with a star toggled while it was read " << quitMs << " ms" << std::endl;

    ReadLibraryLoadStatus status = ReadLibraryLoadStatus::missing;
    const QList<ReadingItem> stored = ReadLibraryStore(dir.path()).loadItems(&status);
    EXPECT_EQ(status, ReadLibraryLoadStatus::loaded);
    ASSERT_EQ(stored.size(), expected.size());
    EXPECT_TRUE(stored[target].isStarred);
    EXPECT_TRUE(stored == expected) << "an item other than the starred one changed";
    const QByteArray written = readFile(itemsPath);
    qsizetype at = 0;
    for (qsizetype i = 0; i < records.size(); ++i) {
        if (i == target)
            continue;
        at = written.indexOf(records[i], at);
        ASSERT_GE(at, 0) << "item " << i << " was written anew";
        at += records[i].size();
    }
    EXPECT_TRUE(QDir(dir.path()).entryList({ QStringLiteral("*.corrupt-*") }).isEmpty());
}
