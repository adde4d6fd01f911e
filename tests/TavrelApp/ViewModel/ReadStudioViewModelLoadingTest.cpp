// The studio view model's loading: the first start, damaged library files set aside and
// said, the clean-up at start of book imports that did not finish (and the whole books
// listed again from their records), a reload, and the selection made at start and kept
// while its item exists.

#include "BookImportMarks.h"
#include "EBookImportFolder.h"
#include "PlimFileIO.h"
#include "PlimTextUtils.h"
#include "ReadStudioViewModelTestFixture.h"
#include "ReadStudioViewModelThreads.h"

#include <gtest/gtest.h>

#include <QThreadPool>

#include <condition_variable>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Keeps every thread of the studio's work pool busy until it goes, so that work queued
// there meanwhile (the start's clean-up) runs only afterwards.
class WorkPoolHold {
public:
    WorkPoolHold()
    {
        QThreadPool* pool = &studioWorkPool();
        m_holding = pool->maxThreadCount();
        for (int i = 0; i < m_holding; ++i)
            pool->start([this] {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [this] { return m_released; });
                --m_holding;
                m_changed.notify_all();
            });
    }
    ~WorkPoolHold()
    {
        std::unique_lock lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_holding == 0; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_holding = 0;
    bool m_released = false;
};

TEST_F(StudioTest, FirstRunMatrix)
{
    struct Case { bool starter; bool marker; qsizetype feeds; qsizetype items; };
    for (const Case& c : { Case { true, false, 6, 1 }, Case { false, false, 0, 1 }, Case { true, true, 0, 0 } }) {
        QTemporaryDir local;
        ReadLibraryStore store(local.path());
        ReadAppSettings settings;
        settings.starterFeedsEnabled = c.starter;
        store.saveSettings(settings);
        if (c.marker)
            store.markBootstrapped();
        FakeStudio f;
        ReadStudioViewModel model(std::make_unique<ReadLibraryStore>(local.path()),
                                  std::make_unique<ReadingAnnotationStore>(local.path()), f.services());
        model.start();
        ASSERT_TRUE(waitFor([&] { return model.isLoaded(); }));
        EXPECT_EQ(model.feeds().size(), c.feeds);
        EXPECT_EQ(model.items().size(), c.items);
        EXPECT_TRUE(QFile::exists(local.filePath(".bootstrapped")));
        EXPECT_EQ(model.selectedItemID().has_value(), c.items > 0);
        EXPECT_EQ(store.loadItems().size(), c.items);
    }
}

TEST_F(StudioTest, UndecodableLibraryIsNeverEmptiedAndIsToasted)
{
    seed({}, { makeItem("kept") });
    QFile file(dir.filePath("library-items.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{ not json");
    file.close();
    startModel();
    EXPECT_TRUE(vm->toastIsError());
    // The unreadable file is kept aside beside the library.
    const QStringList aside = QDir(dir.path()).entryList({ "library-items.json.corrupt-*" });
    ASSERT_EQ(aside.size(), 1);
    QFile kept(dir.filePath(aside.first()));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("{ not json"));
}

// At start, what an import of an ended process left is removed: a book folder only while
// it is still marked as an import in progress and no stored item names it. A folder without
// the mark is the library's and stays whatever the items file says (read whole, damaged and
// set aside, emptied, or removed and written anew by another program), over two starts;
// so does the folder of a book another running window is importing. Nothing else in the
// books folder is touched.
TEST_F(StudioTest, StartUpRemovesOnlyFoldersOfImportsThatDidNotFinish)
{
    struct Entry {
        const char* what;
        QString name;
        enum Kind { folder, file, link } kind = folder;
        enum Mark { none, running, ended } mark = none;
        bool kept = true;
    };
    ReadingItem stored = makeItem("stored book");
    stored.kind = ReadingSourceKind::epubBook;
    ReadingItem movedBook = makeItem("book in a folder named otherwise");
    movedBook.kind = ReadingSourceKind::epubBook;
    const QString otherName = PlimTextUtils::uuidString(QUuid::createUuid());
    const auto newName = [] { return PlimTextUtils::uuidString(QUuid::createUuid()); };
    const QList<Entry> entries {
        { "the stored item's folder", PlimTextUtils::uuidString(stored.id) },
        { "a folder a stored item names", otherName },
        { "a book no stored item names", newName() },
        { "a book another window is importing", newName(), Entry::folder, Entry::running },
        { "a book of an import that ended before its item was stored", newName(), Entry::folder, Entry::ended, false },
        { "lower-case id", newName().toLower() },
        { "braced id", QUuid::createUuid().toString().toUpper() },
        { "an import's working folder", QStringLiteral(".import-1-") + newName() },
        { "notes", QStringLiteral("notes") },
        { "a file named as a book", newName(), Entry::file },
        { "a link named as a book", newName(), Entry::link },
    };
    movedBook.bookDirectoryPath = dir.filePath(QStringLiteral("Books/") + otherName);
    QTemporaryDir outside;
    const QString books = dir.filePath(QStringLiteral("Books"));
    const auto make = [&](const Entry& entry) {
        const QString path = books + QLatin1Char('/') + entry.name;
        if (entry.kind == Entry::link) {
            ASSERT_EQ(::symlink(QFile::encodeName(outside.path()).constData(), QFile::encodeName(path).constData()), 0);
            return;
        }
        if (entry.kind == Entry::folder) {
            ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("/OEBPS")));
        }
        QFile file(entry.kind == Entry::file ? path : path + QStringLiteral("/OEBPS/part.xhtml"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("written");
    };
    const auto present = [&](const Entry& entry) {
        struct stat info {};
        const QString path = books + QLatin1Char('/') + entry.name;
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
            return false;
        // A folder that stays keeps what it held.
        return entry.kind != Entry::folder || QFileInfo(path + QStringLiteral("/OEBPS/part.xhtml")).isFile();
    };
    struct Case {
        const char* name;
        std::function<void()> change; // done to the items file before the starts
    };
    const QString itemsPath = dir.filePath("library-items.json");
    const auto overwrite = [&](const QByteArray& content) {
        QFile file(itemsPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    };
    const QList<Case> cases {
        { "items file read", [] {} },
        { "items file damaged", [&] { overwrite("[ {\"broken\": "); } },
        { "items file emptied", [&] { overwrite("[]"); } },
        { "items file removed, then written anew by another program", [&] {
             ASSERT_TRUE(QFile::remove(itemsPath));
             ASSERT_TRUE(disk().saveItems({ makeItem("synced") }));
         } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vm.reset();
        PlimFileIO::removeTreeWithoutFollowingLinks(books);
        for (const QString& copy : QDir(dir.path()).entryList({ "*.corrupt-*" }, QDir::Files))
            QFile::remove(dir.filePath(copy));
        seed({}, { stored, movedBook });
        c.change();
        ASSERT_TRUE(QDir().mkpath(books));
        const QJsonObject own = BookImportMarks::ofThisProcess(books);
        const QJsonObject running = BookImportMarks::forProcess(own, ::getppid(), BookImportMarks::startTime(::getppid()));
        const QJsonObject ended = BookImportMarks::ofAnEndedProcess(own);
        for (const Entry& entry : entries) {
            make(entry);
            if (entry.mark != Entry::none) {
                ASSERT_TRUE(BookImportMarks::plant(books, entry.name, entry.mark == Entry::running ? running : ended));
            }
        }
        QFile outsideFile(outside.filePath("kept.txt"));
        ASSERT_TRUE(outsideFile.open(QIODevice::WriteOnly));
        outsideFile.close();
        for (int start = 1; start <= 2; ++start) {
            SCOPED_TRACE(start);
            vm.reset();
            startModel();
            settle();
        }
        for (const Entry& entry : entries)
            EXPECT_EQ(present(entry), entry.kept) << entry.what;
        EXPECT_TRUE(QFileInfo::exists(outside.filePath("kept.txt")));
    }
}

// A FIFO where an import mark belongs is no mark: the clean-up at start leaves it alone
// without waiting for a writer, and nothing waits for the clean-up anyway: the library
// loads and the edits made are written.
TEST_F(StudioTest, AFifoWhereAnImportMarkBelongsHoldsNeitherTheLoadNorTheWrites)
{
    const ReadingItem item = makeItem("first");
    seed({}, { item });
    const QString books = dir.filePath(QStringLiteral("Books"));
    const QString name = PlimTextUtils::uuidString(QUuid::createUuid());
    ASSERT_TRUE(QDir().mkpath(books + QLatin1Char('/') + name));
    const QByteArray fifo = QFile::encodeName(books + QStringLiteral("/.importing-") + name);
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    // Whatever happens, a reader blocked on the FIFO is let go before the test ends (else
    // the view model's threads would wait for it forever).
    const auto releaseReaders = [&fifo] { ::close(::open(fifo.constData(), O_WRONLY | O_NONBLOCK)); };
    const std::shared_ptr<void> release(nullptr, [&](void*) {
        releaseReaders();
        vm.reset();
    });

    vm = std::make_unique<ReadStudioViewModel>(std::make_unique<ReadLibraryStore>(dir.path()),
                                               std::make_unique<ReadingAnnotationStore>(dir.path()), fakes.services());
    vm->start();
    const bool loaded = waitFor([&] { return vm->isLoaded(); });
    if (!loaded)
        releaseReaders();
    ASSERT_TRUE(loaded) << "the library did not load";
    vm->toggleRead(item.id);
    const bool settled = waitFor([&] { return disk().loadItems().value(0).isRead; });
    if (!settled)
        releaseReaders();
    ASSERT_TRUE(settled) << "the edit was not written";
    settle();
    struct stat info {};
    ASSERT_EQ(::lstat(fifo.constData(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_TRUE(QFileInfo(books + QLatin1Char('/') + name).isDir());
}

// A book stored while its import mark stayed (the window stopped before releasing it) is
// not lost when the items file is then damaged: the first start sets the file aside and
// writes a new list, and the next start keeps the book, because the set-aside copy names it.
TEST_F(StudioTest, ABookWhoseMarkStayedSurvivesItsItemsFileBeingSetAside)
{
    const QString books = dir.filePath(QStringLiteral("Books"));
    ASSERT_TRUE(QDir().mkpath(books));
    const QJsonObject ended = BookImportMarks::ofAnEndedProcess(BookImportMarks::ofThisProcess(books));
    ASSERT_FALSE(ended.isEmpty());
    ReadingItem book = makeItem("stored book");
    book.kind = ReadingSourceKind::epubBook;
    const QString name = PlimTextUtils::uuidString(book.id);
    book.bookDirectoryPath = books + QLatin1Char('/') + name;
    ASSERT_TRUE(QDir().mkpath(*book.bookDirectoryPath + QStringLiteral("/OEBPS")));
    {
        QFile chapter(*book.bookDirectoryPath + QStringLiteral("/OEBPS/part.xhtml"));
        ASSERT_TRUE(chapter.open(QIODevice::WriteOnly));
        chapter.write("written");
    }
    seed({}, { makeItem("before"), book, makeItem("after") });
    ASSERT_TRUE(BookImportMarks::plant(books, name, ended));

    // The items file is damaged: cut short after the book's item.
    QFile items(dir.filePath("library-items.json"));
    ASSERT_TRUE(items.open(QIODevice::ReadWrite));
    const QByteArray stored = items.readAll();
    const qsizetype at = stored.lastIndexOf(name.toLatin1());
    ASSERT_GT(at, 0);
    ASSERT_TRUE(items.resize(at + name.size() + 2));
    items.close();

    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        vm.reset();
        startModel();
        settle();
        EXPECT_EQ(QDir(dir.path()).entryList({ "library-items.json.corrupt-*" }).size(), 1);
        EXPECT_TRUE(QFileInfo(*book.bookDirectoryPath + QStringLiteral("/OEBPS/part.xhtml")).isFile());
    }
    ReadLibraryLoadStatus status = ReadLibraryLoadStatus::missing;
    disk().loadItems(&status);
    EXPECT_EQ(status, ReadLibraryLoadStatus::loaded) << "a new list was written";
}

// A book stored while its mark stayed is named only by the items file. While that file is
// missing or cannot be read, no start removes the book; a later start that reads a list
// without it sweeps it as any abandoned import. A first start (no items file, no start-up
// marker) writes its welcome list meanwhile: the clean-up must not take that list for the
// library's.
TEST_F(StudioTest, AMarkedBookIsKeptWhileTheItemsFileIsMissingOrUnreadable)
{
    enum class Items { missing, missingOnFirstStart, unreadable, withoutTheBook };
    struct Case {
        const char* what;
        Items items;
        bool keptAfterFirstStart;
        bool keptAfterSecondStart;
    };
    const QList<Case> cases {
        { "no items file", Items::missing, true, true },
        { "no items file nor start-up marker: the first start writes its welcome list", Items::missingOnFirstStart, true, false },
        { "an items file that cannot be read (a link to nowhere)", Items::unreadable, true, true },
        { "an items file without the book", Items::withoutTheBook, false, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vm.reset();
        m_disk.reset();
        const QString books = dir.filePath(QStringLiteral("Books"));
        PlimFileIO::removeTreeWithoutFollowingLinks(books);
        ASSERT_TRUE(QDir().mkpath(books));
        const QJsonObject ended = BookImportMarks::ofAnEndedProcess(BookImportMarks::ofThisProcess(books));
        ASSERT_FALSE(ended.isEmpty());
        ReadingItem book = makeItem("stored book");
        book.kind = ReadingSourceKind::epubBook;
        const QString name = PlimTextUtils::uuidString(book.id);
        book.bookDirectoryPath = books + QLatin1Char('/') + name;
        const QString chapter = *book.bookDirectoryPath + QStringLiteral("/OEBPS/part.xhtml");
        ASSERT_TRUE(QDir().mkpath(QFileInfo(chapter).absolutePath()));
        {
            QFile file(chapter);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("written");
        }
        // The window stopped between storing the book's item and releasing its mark.
        seed({}, { makeItem("before"), book });
        ASSERT_TRUE(BookImportMarks::plant(books, name, ended));
        const QString itemsPath = dir.filePath("library-items.json");
        switch (c.items) {
        case Items::missing:
            ASSERT_TRUE(QFile::remove(itemsPath));
            break;
        case Items::missingOnFirstStart:
            ASSERT_TRUE(QFile::remove(itemsPath));
            ASSERT_TRUE(QFile::remove(dir.filePath(".bootstrapped")));
            break;
        case Items::unreadable:
            ASSERT_TRUE(QFile::remove(itemsPath));
            ASSERT_EQ(::symlink("nowhere/library-items.json", QFile::encodeName(itemsPath).constData()), 0);
            break;
        case Items::withoutTheBook:
            ASSERT_TRUE(disk().saveItems({ makeItem("before") }));
            break;
        }
        for (int start = 1; start <= 2; ++start) {
            SCOPED_TRACE(start);
            vm.reset();
            {
                // The clean-up reads the items only after the library loaded (and a first
                // start wrote its welcome list): the latest it may.
                WorkPoolHold hold;
                startModel();
            }
            settle();
            EXPECT_EQ(QFileInfo(chapter).isFile(), start == 1 ? c.keptAfterFirstStart : c.keptAfterSecondStart);
        }
        vm.reset();
        QFile::remove(itemsPath);
    }
}

// A book written whole (its content and its record) is never removed, whatever the list
// says. The window stopped between storing the book's item and releasing its mark, the
// items file was then lost, and the command-line tool wrote a new list holding only a page
// it saved: the next start keeps the book, lists it again from its record and writes it
// back, and only then releases its mark. What never became a whole book still goes: the
// working folder of an import cut short, and a published book whose record was removed to
// discard it. A marked book of an older build (no record) is kept as it is.
TEST_F(StudioTest, AWholeBookOutlivesTheLossOfItsListAndIsListedAgain)
{
    const QString books = dir.filePath(QStringLiteral("Books"));
    ASSERT_TRUE(QDir().mkpath(books));
    QJsonObject ended = BookImportMarks::ofAnEndedProcess(BookImportMarks::ofThisProcess(books));
    ASSERT_FALSE(ended.isEmpty());
    // A book as an import publishes it: marked, unpacked, its record written, moved into place.
    const auto publish = [&](const QString& title, ReadingItem& book) {
        EBookImportFolder folder(books);
        ASSERT_TRUE(folder.mark());
        ASSERT_TRUE(QDir().mkpath(folder.path() + QStringLiteral("/OEBPS")));
        QFile chapter(folder.path() + QStringLiteral("/OEBPS/part.xhtml"));
        ASSERT_TRUE(chapter.open(QIODevice::WriteOnly));
        chapter.write("written");
        chapter.close();
        book = makeItem(title);
        book.id = folder.id();
        book.kind = ReadingSourceKind::epubBook;
        book.bookDirectoryPath = folder.path();
        ASSERT_TRUE(folder.publish(book));
    };
    const auto hasContent = [](const ReadingItem& book) {
        return QFileInfo(*book.bookDirectoryPath + QStringLiteral("/OEBPS/part.xhtml")).isFile();
    };
    const auto isMarked = [&](const ReadingItem& book) {
        return BookImportMarks::isMarked(books, PlimTextUtils::uuidString(book.id));
    };
    ReadingItem whole;
    publish(QStringLiteral("The Long Harbour"), whole);
    ReadingItem discarded;
    publish(QStringLiteral("Refused"), discarded);
    ASSERT_TRUE(QFile::remove(EBookImportFolder::recordPath(*discarded.bookDirectoryPath)));
    ReadingItem older;
    publish(QStringLiteral("Imported by an older build"), older);
    ASSERT_TRUE(QFile::remove(EBookImportFolder::recordPath(*older.bookDirectoryPath)));
    const QString working = books + QStringLiteral("/.import-%1-").arg(ended.value(QStringLiteral("pid")).toInteger())
        + PlimTextUtils::uuidString(QUuid::createUuid());
    ASSERT_TRUE(QDir().mkpath(working + QStringLiteral("/OEBPS")));
    // Every importer has ended; the older build's mark does not say it writes records.
    for (const ReadingItem* book : { &whole, &discarded })
        ASSERT_TRUE(BookImportMarks::plant(books, PlimTextUtils::uuidString(book->id), ended));
    ASSERT_TRUE(BookImportMarks::plant(books, working.section(QLatin1Char('-'), 2), ended));
    QJsonObject olderMark = ended;
    olderMark.remove(QStringLiteral("bookRecord"));
    ASSERT_TRUE(BookImportMarks::plant(books, PlimTextUtils::uuidString(older.id), olderMark));

    // The book's item was stored, its mark stayed; then the list was lost and the tool
    // saved a page into a list of its own.
    seed({}, { whole });
    ASSERT_TRUE(QFile::remove(dir.filePath("library-items.json")));
    const ReadingItem page = makeItem(QStringLiteral("A saved page"));
    ASSERT_TRUE(ReadLibraryStore(dir.path()).modifyItems([&](QList<ReadingItem>& items) {
        items.append(page);
        return true;
    }));

    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        vm.reset();
        startModel();
        settle();
        EXPECT_TRUE(hasContent(whole));
        const auto listed = std::ranges::find(vm->items(), whole.id, &ReadingItem::id);
        ASSERT_NE(listed, vm->items().end());
        EXPECT_EQ(listed->title, whole.title);
        QList<QUuid> stored;
        for (const ReadingItem& item : disk().loadItems())
            stored << item.id;
        EXPECT_EQ(stored, (QList<QUuid> { whole.id, page.id }));
        // Listed: the library's from now on.
        EXPECT_FALSE(isMarked(whole));
        EXPECT_FALSE(QFileInfo::exists(EBookImportFolder::recordPath(*whole.bookDirectoryPath)));

        EXPECT_FALSE(QFileInfo::exists(working));
        EXPECT_FALSE(QFileInfo::exists(*discarded.bookDirectoryPath));
        EXPECT_FALSE(isMarked(discarded));
        EXPECT_TRUE(hasContent(older));
        EXPECT_TRUE(isMarked(older));
    }
}

// A book listed again from its record lies in the folder the record lies in, whatever
// folder the record names: one outside the library, where the library lived before it was
// moved, or another book's (plainly or through ".."). Deleting the book removes its own
// folder with its record and mark, and nothing the record named; the book stays deleted
// over the next starts.
TEST_F(StudioTest, ABookListedAgainFromItsRecordLiesInItsOwnFolderAndStaysDeleted)
{
    const QString books = dir.filePath(QStringLiteral("Books"));
    ASSERT_TRUE(QDir().mkpath(books));
    const QJsonObject ended = BookImportMarks::ofAnEndedProcess(BookImportMarks::ofThisProcess(books));
    ASSERT_FALSE(ended.isEmpty());
    QTemporaryDir outside;
    QTemporaryDir oldLibrary;
    const auto fill = [](const QString& folder) {
        ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/OEBPS")));
        QFile chapter(folder + QStringLiteral("/OEBPS/part.xhtml"));
        ASSERT_TRUE(chapter.open(QIODevice::WriteOnly));
        chapter.write("written");
    };
    const auto hasContent = [](const QString& folder) {
        return QFileInfo(folder + QStringLiteral("/OEBPS/part.xhtml")).isFile();
    };
    // A book the list holds, whose folder must outlive every deletion below.
    ReadingItem listed = makeItem(QStringLiteral("Listed book"));
    listed.kind = ReadingSourceKind::epubBook;
    const QString listedFolder = books + QLatin1Char('/') + PlimTextUtils::uuidString(listed.id);
    listed.bookDirectoryPath = listedFolder;
    fill(listedFolder);

    struct Case {
        const char* name;
        std::function<QString(const QString& ownName)> claimed; // the folder the record names
        QString claimedFolder;                                  // filled below: what must stay
        ReadingItem book;
    };
    QList<Case> cases {
        { "a folder outside the library", [&](const QString&) { return outside.filePath(QStringLiteral("book")); } },
        { "where the library lived before",
          [&](const QString& own) { return oldLibrary.filePath(QStringLiteral("Books/") + own); } },
        { "another book's folder", [&](const QString&) { return listedFolder; } },
        { "another book's folder through ..",
          [&](const QString& own) { return books + QLatin1Char('/') + own + QStringLiteral("/../") + PlimTextUtils::uuidString(listed.id); } },
        { "a folder next to the library", [&](const QString&) { return dir.filePath(QStringLiteral("Books/../Elsewhere")); } },
    };
    for (Case& c : cases) {
        EBookImportFolder folder(books);
        ASSERT_TRUE(folder.mark());
        fill(folder.path());
        c.book = makeItem(QString::fromUtf8(c.name));
        c.book.id = folder.id();
        c.book.kind = ReadingSourceKind::epubBook;
        c.book.bookDirectoryPath = folder.path();
        c.book.localCoverPath = folder.path() + QStringLiteral("/OEBPS/cover.jpg");
        ASSERT_TRUE(folder.publish(c.book));
        // The record names another folder, as a copy written elsewhere would.
        const QString ownName = PlimTextUtils::uuidString(c.book.id);
        c.claimedFolder = c.claimed(ownName);
        if (QDir::cleanPath(c.claimedFolder) != listedFolder)
            fill(c.claimedFolder);
        ReadingItem claiming = c.book;
        claiming.bookDirectoryPath = c.claimedFolder;
        claiming.localCoverPath = c.claimedFolder + QStringLiteral("/OEBPS/cover.jpg");
        const auto record = ReadLibraryStore::encodeItems({ claiming });
        ASSERT_TRUE(record && PlimFileIO::writeFileAtomically(EBookImportFolder::recordPath(folder.finalPath()), *record));
        ASSERT_TRUE(BookImportMarks::plant(books, ownName, ended));
    }
    seed({}, { listed });

    startModel();
    settle();
    for (const Case& c : std::as_const(cases)) {
        SCOPED_TRACE(c.name);
        const auto shown = std::ranges::find(vm->items(), c.book.id, &ReadingItem::id);
        ASSERT_NE(shown, vm->items().end());
        EXPECT_EQ(shown->bookDirectoryPath, c.book.bookDirectoryPath);
        EXPECT_EQ(shown->localCoverPath, c.book.localCoverPath);
        vm->deleteItem(c.book.id);
    }
    settle();
    for (const Case& c : std::as_const(cases)) {
        SCOPED_TRACE(c.name);
        const QString own = *c.book.bookDirectoryPath;
        EXPECT_TRUE(waitFor([&] { return !QFileInfo::exists(own); })) << "the book's own folder stays";
        EXPECT_FALSE(BookImportMarks::isMarked(books, PlimTextUtils::uuidString(c.book.id)));
        EXPECT_TRUE(hasContent(QDir::cleanPath(c.claimedFolder))) << "a folder the record named was removed";
    }
    EXPECT_TRUE(hasContent(listedFolder));

    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        vm.reset();
        startModel();
        settle();
        QList<QUuid> stored;
        for (const ReadingItem& item : disk().loadItems())
            stored << item.id;
        EXPECT_EQ(stored, QList<QUuid> { listed.id }) << "a deleted book came back";
        EXPECT_EQ(vm->items().size(), 1);
        EXPECT_TRUE(hasContent(listedFolder));
    }
}

// The start-up message says a file was kept aside only when a copy was really made; a file
// the store cannot read (here: past its size limit) is left where it is and never replaced.
TEST_F(StudioTest, StartUpSaysAFileWasKeptAsideOnlyWhenItWas)
{
    struct Case {
        const char* name;
        QByteArray content;
        bool setAside;
    };
    const QList<Case> cases {
        { "undecodable", "{ not json", true },
        { "past the size limit", "[" + QByteArray(8192, ' ') + "]", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir local;
        ReadLibraryStore seedStore(local.path());
        seedStore.markBootstrapped();
        ReadAppSettings settings;
        settings.refreshIntervalMinutes = 0;
        seedStore.saveSettings(settings);
        QFile file(local.filePath("library-items.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.content);
        file.close();
        auto store = std::make_unique<ReadLibraryStore>(local.path());
        store->setFileSizeLimit(4096);
        FakeStudio f;
        ReadStudioViewModel model(std::move(store), std::make_unique<ReadingAnnotationStore>(local.path()), f.services());
        model.start();
        ASSERT_TRUE(waitFor([&] { return model.isLoaded(); }));
        EXPECT_TRUE(model.toastIsError());
        const QStringList copies = QDir(local.path()).entryList({ "library-items.json.corrupt-*" });
        EXPECT_EQ(copies.size(), c.setAside ? 1 : 0);
        EXPECT_EQ(model.toastMessageText().contains(QStringLiteral(".corrupt")), c.setAside)
            << model.toastMessageText().toStdString();
        if (!c.setAside) {
            QFile kept(local.filePath("library-items.json"));
            ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
            EXPECT_EQ(kept.readAll(), c.content);
        }
    }
}

TEST_F(StudioTest, ReloadOfADamagedFileKeepsTheLibraryInMemory)
{
    const ReadingItem kept = makeItem("kept");
    seed({}, { kept });
    startModel();
    QFile file(dir.filePath("library-items.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[ {\"broken\": ");
    file.close();
    vm->reloadLibraryFromDisk();
    vm->toggleStar(kept.id);
    settle();
    ASSERT_EQ(vm->items().size(), 1);
    const QList<ReadingItem> stored = disk().loadItems();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_TRUE(stored[0].isStarred);
    EXPECT_EQ(QDir(dir.path()).entryList({ "library-items.json.corrupt-*" }).size(), 1);
}

} // namespace

// The selection follows the user, not the lists: a reload after the command-line tool
// wrote the library and the removal of a feed keep it while its item exists; a stream
// with nothing in it (an empty feed) clears it; the notebook keeps it for the way back.
TEST_F(StudioTest, SelectionStaysWhileItsItemExists)
{
    FeedSubscription full = makeFeed("full"), empty = makeFeed("empty"), other = makeFeed("other");
    ReadingItem kept = makeItem("kept"), second = makeItem("second"), elsewhere = makeItem("elsewhere");
    kept.feedID = second.feedID = full.id;
    elsewhere.feedID = other.id;
    second.publishedAt = kept.publishedAt.addSecs(60);
    seed({ full, empty, other }, { kept, second, elsewhere });
    startModel();
    vm->setSidebarSelection(ReadSidebarSelection::feed(full.id));
    vm->selectItem(kept.id);

    ReadLibraryStore tool(dir.path());
    tool.modifyItems([&](QList<ReadingItem>& stored) {
        ReadingItem fresh = makeItem("from the tool", QStringLiteral("tool-1"));
        fresh.feedID = full.id;
        fresh.publishedAt = kept.publishedAt.addSecs(600);
        stored.prepend(fresh);
        return true;
    });
    vm->reloadLibraryFromDisk();
    ASSERT_TRUE(waitFor([&] { return vm->items().size() == 4; }));
    EXPECT_EQ(vm->selectedItemID(), kept.id);

    vm->deleteFeed(other, true);
    EXPECT_EQ(vm->selectedItemID(), kept.id);
    vm->deleteFeed(full, false);
    EXPECT_EQ(vm->sidebarSelection(), ReadSidebarSelection::smart(SmartViewKind::inboxUnread));
    EXPECT_EQ(vm->selectedItemID(), kept.id);

    vm->setSidebarSelection(ReadSidebarSelection::smart(SmartViewKind::highlightsNotebook));
    EXPECT_EQ(vm->selectedItemID(), kept.id);
    vm->setSidebarSelection(ReadSidebarSelection::feed(empty.id));
    EXPECT_FALSE(vm->selectedItemID().has_value());
    EXPECT_FALSE(vm->selectedItem().has_value());
}

// The first start over a library in the tool's order opens the item the stream lists
// first (the newest unread one), not the first one in the file.
TEST_F(StudioTest, StartUpSelectsTheStreamsFirstItem)
{
    ReadingItem oldest = makeItem("oldest"), newest = makeItem("newest"), read = makeItem("read");
    oldest.publishedAt = newest.publishedAt.addDays(-3);
    read.publishedAt = newest.publishedAt.addDays(1);
    read.isRead = true;
    seed({}, { oldest, read, newest });
    startModel();
    ASSERT_FALSE(vm->filteredItems().isEmpty());
    EXPECT_EQ(vm->filteredItems().first().id, newest.id);
    EXPECT_EQ(vm->selectedItemID(), newest.id);
    // Read to its end (so read), the item shown at start keeps its row until the selection moves.
    vm->updateArticleScrollProgress(newest.id, 1.0);
    settle();
    ASSERT_TRUE(std::ranges::any_of(vm->items(), [&](const ReadingItem& item) { return item.id == newest.id && item.isRead; }));
    EXPECT_EQ(vm->filteredItems().first().id, newest.id);
}
