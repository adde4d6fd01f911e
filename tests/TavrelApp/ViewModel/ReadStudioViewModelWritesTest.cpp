// The studio view model's writes: a change too large for the library file, a deletion
// written list first and then its files (killed or stopped between the steps, or refused
// by a locked library), the command-line tool writing at the same time, and the settings
// and highlights written in the background.

#include "BookImportMarks.h"
#include "EBookImportFolder.h"
#include "LeftLocks.h"
#include "OtherUser.h"
#include "PlimFileIO.h"
#include "PlimLockFile.h"
#include "PlimTextUtils.h"
#include "ProcessIo.h"
#include "ReadStudioViewModelTestFixture.h"

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QElapsedTimer>
#include <QLockFile>
#include <QProcess>

#include <atomic>

#include <csignal>

namespace {

// Copies the folder `from` (hidden files too) into `to`, as it stands at this moment.
void copyTree(const QString& from, const QString& to)
{
    QDirIterator entries(from, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QString path = entries.next();
        const QString target = to + QLatin1Char('/') + QDir(from).relativeFilePath(path);
        if (entries.fileInfo().isDir()) {
            QDir().mkpath(target);
        } else {
            QDir().mkpath(QFileInfo(target).path());
            QFile::copy(path, target);
        }
    }
}

// Started as a window of its own over the library TAVREL_TEST_LIBRARY: deletes the item
// TAVREL_TEST_ITEM and, at the write step TAVREL_TEST_STOP ("listWriting": before the list
// without it is written, "listWritten": once it is, before the book's files go), says so by
// creating the file TAVREL_TEST_SIGNAL and waits there to be killed.
const OtherUser::Role deleteAndWaitToBeKilled("delete-and-wait-to-be-killed", [] {
    const QString signal = qEnvironmentVariable("TAVREL_TEST_SIGNAL");
    const StudioWriteStep stop = qEnvironmentVariable("TAVREL_TEST_STOP") == QStringLiteral("listWriting")
        ? StudioWriteStep::listWriting
        : StudioWriteStep::listWritten;
    FakeStudio fakes;
    StudioServices services = fakes.services();
    services.onWriteStep = [signal, stop](StudioWriteStep step) {
        if (step != stop)
            return;
        QFile stopped(signal);
        stopped.open(QIODevice::WriteOnly);
        while (true)
            std::this_thread::sleep_for(std::chrono::hours(1));
    };
    const QString library = qEnvironmentVariable("TAVREL_TEST_LIBRARY");
    ReadStudioViewModel model(std::make_unique<ReadLibraryStore>(library), std::make_unique<ReadingAnnotationStore>(library),
                              std::move(services));
    model.start();
    if (!waitFor([&] { return model.isLoaded(); }, 120000))
        return 2;
    model.deleteItem(QUuid::fromString(qEnvironmentVariable("TAVREL_TEST_ITEM")));
    waitFor([] { return false; }, 600000);
    return 3;
});

// A change that would grow the library file past what the store reads back is refused:
// the file keeps every earlier item, memory shows what the file holds, the error names the
// cause, and changes made beside it are still written.
TEST_F(StudioTest, AChangeTooLargeForTheLibraryFileIsRefusedAndMemoryFollowsTheFile)
{
    const ReadingItem kept = makeItem("kept");
    const ReadingItem other = makeItem("other");
    seed({}, { kept, other });
    const qint64 limit = QFileInfo(dir.filePath("library-items.json")).size() + 4096;
    auto store = std::make_unique<ReadLibraryStore>(dir.path());
    store->setFileSizeLimit(limit);
    vm = std::make_unique<ReadStudioViewModel>(std::move(store), std::make_unique<ReadingAnnotationStore>(dir.path()),
                                               fakes.services());
    vm->start();
    ASSERT_TRUE(waitFor([&] { return vm->isLoaded(); }));

    ReadingItem book = makeItem("book");
    book.kind = ReadingSourceKind::epubBook;
    book.chapters = { EBookChapter(QStringLiteral("c1"), 0, QStringLiteral("One"), QStringLiteral("one.xhtml"),
                                   { ReadingContentBlock::paragraph(QUuid::createUuid(), QString(3000, QChar(0x0001))) },
                                   3000, 12) };
    // Its folder was published before the write was tried: the refused book leaves none.
    const QString bookFolder = dir.filePath(QStringLiteral("Books/") + PlimTextUtils::uuidString(book.id));
    ASSERT_TRUE(QDir().mkpath(bookFolder + QStringLiteral("/OEBPS")));
    QFile chapterFile(bookFolder + QStringLiteral("/OEBPS/one.xhtml"));
    ASSERT_TRUE(chapterFile.open(QIODevice::WriteOnly));
    chapterFile.write("<p>chapter</p>");
    chapterFile.close();
    book.bookDirectoryPath = bookFolder;
    vm->importBookFiles({ QStringLiteral("/books/control.epub") });
    ASSERT_EQ(fakes.books->calls.size(), 1);
    fakes.books->calls[0].done({ book }, {});
    vm->toggleStar(kept.id); // written in the same batch as the import
    settle();
    EXPECT_FALSE(QFileInfo::exists(bookFolder));

    const QList<ReadingItem> stored = disk().loadItems();
    ASSERT_EQ(stored.size(), 2);
    EXPECT_TRUE(stored[0].isStarred);
    EXPECT_EQ(vm->items(), stored);
    EXPECT_TRUE(vm->toastIsError());
    EXPECT_TRUE(vm->toastMessageText().contains(QStringLiteral("larger than %1 bytes").arg(limit)))
        << vm->toastMessageText().toStdString();
    EXPECT_TRUE(QDir(dir.path()).entryList({ "*.corrupt-*" }).isEmpty());

    // Nothing is left queued: the next change is written.
    vm->toggleRead(other.id);
    settle();
    EXPECT_TRUE(disk().loadItems()[1].isRead);
}

// A window killed (SIGKILL) while it deletes a book, long after the book was imported
// (its import mark released): killed once the list without the book is written, with its
// folder whole or partly removed, the next start removes what is left; killed before, the
// book stays listed with its files and no mark.
TEST_F(StudioTest, ADeletionKilledOnceTheListIsWrittenIsFinishedAtTheNextStart)
{
    const QString books = dir.filePath(QStringLiteral("Books"));
    struct Case {
        const char* name;
        const char* stop;
        bool partlyRemoved;
        bool listed; // the book afterwards
    };
    const Case cases[] = {
        { "killed once the list is written", "listWritten", false, false },
        { "killed while the folder is removed", "listWritten", true, false },
        { "killed before the list is written", "listWriting", false, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vm.reset();
        PlimFileIO::removeTreeWithoutFollowingLinks(books);
        ReadingItem book;
        publishBook(books, QStringLiteral("Deleted book"), book);
        ASSERT_TRUE(EBookImportFolder::releaseMark(*book.bookDirectoryPath));
        const QString name = PlimTextUtils::uuidString(book.id);
        const QString folder = books + QLatin1Char('/') + name;
        {
            QFile cover(folder + QStringLiteral("/cover.png"));
            ASSERT_TRUE(cover.open(QIODevice::WriteOnly));
            cover.write(QByteArray(1 << 20, 'c'));
        }
        const ReadingItem kept = makeItem(QStringLiteral("Kept article"));
        seed({}, { book, kept });

        QTemporaryDir stops;
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("TAVREL_TEST_LIBRARY"), dir.path());
        environment.insert(QStringLiteral("TAVREL_TEST_ITEM"), book.id.toString());
        environment.insert(QStringLiteral("TAVREL_TEST_STOP"), QString::fromLatin1(c.stop));
        environment.insert(QStringLiteral("TAVREL_TEST_SIGNAL"), stops.filePath(QStringLiteral("stopped")));
        QProcess window;
        OtherUser::startRoleAsThisUser(window, QStringLiteral("delete-and-wait-to-be-killed"), environment);
        ASSERT_TRUE(window.waitForStarted(60000));
        const bool reached = waitFor([&] { return QFileInfo::exists(stops.filePath(QStringLiteral("stopped"))); }, 240000);
        ::kill(pid_t(window.processId()), SIGKILL);
        ASSERT_TRUE(window.waitForFinished(60000));
        ASSERT_TRUE(reached) << window.readAll().toStdString();
        ASSERT_EQ(storedIds(dir.path()).contains(book.id), c.listed) << "the list was not written at that step";
        ASSERT_TRUE(holdsChapter(folder));
        if (c.partlyRemoved)
            ASSERT_TRUE(QFile::remove(folder + QStringLiteral("/OEBPS/part.xhtml")));

        startModel();
        settle();
        EXPECT_EQ(storedIds(dir.path()).contains(book.id), c.listed);
        EXPECT_TRUE(storedIds(dir.path()).contains(kept.id));
        if (c.listed)
            EXPECT_TRUE(holdsChapter(folder)) << "a listed book lost its files";
        else
            EXPECT_FALSE(QFileInfo::exists(folder)) << "the deleted book's folder stays";
        EXPECT_FALSE(BookImportMarks::isMarked(books, name));
        vm.reset();
    }
}

// Deleting a book writes the list without it before its files go, and marks it and takes
// its record away before that: stopped at either step, as a killed window would be, the
// next start finds the book listed with its files and unmarked, or neither listed, nor
// listed again, nor left in the books folder. So for a book
// still holding its record and import mark (an import of this window whose mark stayed)
// and for one released long ago. The library is copied as the write reaches each step; a
// window started over the copy, once the importer is gone, is the next start.
TEST_F(StudioTest, ADeletionIsWrittenBeforeTheFilesGoAndAStopBetweenStepsNeitherLosesNorRevivesTheBook)
{
    const QString books = dir.filePath(QStringLiteral("Books"));
    struct Case {
        const char* name;
        bool marked;
        StudioWriteStep stop;
    };
    const QList<Case> cases {
        { "a book holding its record and mark, stopped before the list is written", true, StudioWriteStep::listWriting },
        { "a book holding its record and mark, stopped once the list is written", true, StudioWriteStep::listWritten },
        { "a released book, stopped before the list is written", false, StudioWriteStep::listWriting },
        { "a released book, stopped once the list is written", false, StudioWriteStep::listWritten },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vm.reset();
        PlimFileIO::removeTreeWithoutFollowingLinks(books);
        ASSERT_TRUE(QDir().mkpath(books));
        const QJsonObject ended = BookImportMarks::ofAnEndedProcess(BookImportMarks::ofThisProcess(books));
        ASSERT_FALSE(ended.isEmpty());
        ReadingItem book;
        publishBook(books, QStringLiteral("Deleted book"), book);
        const QString name = PlimTextUtils::uuidString(book.id);
        if (!c.marked)
            ASSERT_TRUE(EBookImportFolder::releaseMark(*book.bookDirectoryPath));
        const ReadingItem kept = makeItem(QStringLiteral("Kept article"));
        seed({}, { book, kept });

        QTemporaryDir stopped;
        std::atomic<bool> armed = false;
        std::atomic<bool> copied = false;
        startModel([&](StudioServices& services) {
            services.onWriteStep = [&](StudioWriteStep step) {
                if (armed && step == c.stop && !copied.exchange(true))
                    copyTree(dir.path(), stopped.path());
            };
        });
        settle();
        // The clean-up at the start leaves the mark of an importer that runs (this process).
        ASSERT_EQ(BookImportMarks::isMarked(books, name), c.marked);
        armed = true;
        vm->deleteItem(book.id);
        settle();
        ASSERT_TRUE(copied);
        EXPECT_EQ(storedIds(dir.path()), QList<QUuid> { kept.id });
        EXPECT_FALSE(QFileInfo::exists(*book.bookDirectoryPath));
        EXPECT_FALSE(BookImportMarks::isMarked(books, name));
        vm.reset();

        // The next start after a stop at that step: the importer has ended by then.
        const QString stoppedBooks = stopped.path() + QStringLiteral("/Books");
        if (BookImportMarks::isMarked(stoppedBooks, name))
            ASSERT_TRUE(BookImportMarks::plant(stoppedBooks, name, ended));
        const bool listedThere = storedIds(stopped.path()).contains(book.id);
        EXPECT_EQ(listedThere, c.stop == StudioWriteStep::listWriting) << "the list was not written between the steps";
        startModel({}, stopped.path());
        settle();
        if (listedThere) {
            EXPECT_TRUE(storedIds(stopped.path()).contains(book.id));
            EXPECT_TRUE(holdsChapter(stoppedBooks + QLatin1Char('/') + name)) << "a listed book lost its files";
        } else {
            EXPECT_FALSE(storedIds(stopped.path()).contains(book.id)) << "a deleted book came back";
            EXPECT_FALSE(std::ranges::any_of(vm->items(), [&](const ReadingItem& item) { return item.id == book.id; }));
            EXPECT_FALSE(QFileInfo::exists(stoppedBooks + QLatin1Char('/') + name)) << "what was left is not swept";
        }
        EXPECT_FALSE(BookImportMarks::isMarked(stoppedBooks, name));
        EXPECT_TRUE(storedIds(stopped.path()).contains(kept.id));
        vm.reset();
    }
}

// While another program holds the library's lock, a deletion keeps the book listed with its
// files: the window says the save waits, then that it failed; the quit waits a moment only
// and says what was not saved. Once the lock is free the next start deletes it, list first.
TEST_F(StudioTest, ADeletionTheLockedLibraryRefusesKeepsTheBookListedWithItsFilesAndIsSaid)
{
    const QString books = dir.filePath(QStringLiteral("Books"));
    ReadingItem book = makeItem(QStringLiteral("Harbour Charts"));
    book.kind = ReadingSourceKind::epubBook;
    book.bookDirectoryPath = books + QLatin1Char('/') + PlimTextUtils::uuidString(book.id);
    writeChapter(*book.bookDirectoryPath);
    const ReadingItem kept = makeItem(QStringLiteral("Kept article"));
    seed({}, { book, kept });
    const auto shortWaits = [](StudioServices& services) {
        services.durations.libraryLockWait = std::chrono::milliseconds(1500);
        services.durations.libraryLockNotice = std::chrono::milliseconds(100);
        services.durations.quitLockWait = std::chrono::milliseconds(500);
        services.durations.saveFailureToastInterval = std::chrono::milliseconds(0);
    };
    startModel(shortWaits);
    settle();
    QStringList toasts;
    QObject::connect(vm.get(), &ReadStudioViewModel::toastMessageChanged, vm.get(), [&] {
        if (vm->toastMessage() && vm->toastIsError())
            toasts << *vm->toastMessage();
    });
    auto holder = std::make_unique<QLockFile>(dir.filePath(QStringLiteral(".library.lock")));
    holder->setStaleLockTime(0);
    ASSERT_TRUE(holder->tryLock(0));
    const QString holderName = QStringLiteral("process %1 (").arg(QCoreApplication::applicationPid());
    const QString refusal = QStringLiteral("Could not save the library: the library is locked by another program (") + holderName;

    vm->deleteItem(book.id);
    EXPECT_FALSE(std::ranges::any_of(vm->items(), [&](const ReadingItem& item) { return item.id == book.id; }));
    ASSERT_TRUE(waitFor([&] { return std::ranges::any_of(toasts, [&](const QString& t) { return t.startsWith(refusal); }); }, 60000))
        << toasts.join(u'\n').toStdString();
    EXPECT_TRUE(std::ranges::any_of(toasts, [&](const QString& t) {
        return t.startsWith(QStringLiteral("The library cannot be saved yet")) && t.contains(holderName);
    })) << toasts.join(u'\n').toStdString();
    EXPECT_TRUE(holdsChapter(*book.bookDirectoryPath)) << "the files went before the list without the book was written";
    EXPECT_TRUE(storedIds(dir.path()).contains(book.id));

    QElapsedTimer clock;
    clock.start();
    const QStringList unsaved = vm->finishForQuit();
    EXPECT_LT(clock.elapsed(), 20000);
    ASSERT_FALSE(unsaved.isEmpty());
    EXPECT_TRUE(unsaved.first().startsWith(QStringLiteral("The library could not be saved: the library is locked by another program (")
                                           + holderName))
        << unsaved.join(u'\n').toStdString();
    EXPECT_TRUE(unsaved.contains(QStringLiteral("  \"Harbour Charts\" was not deleted; it stays in the library with its files.")))
        << unsaved.join(u'\n').toStdString();
    vm.reset();
    EXPECT_TRUE(holdsChapter(*book.bookDirectoryPath));
    EXPECT_TRUE(storedIds(dir.path()).contains(book.id));

    holder.reset();
    startModel(shortWaits);
    settle();
    EXPECT_TRUE(std::ranges::any_of(vm->items(), [&](const ReadingItem& item) { return item.id == book.id; }));
    vm->deleteItem(book.id);
    settle();
    EXPECT_EQ(storedIds(dir.path()), QList<QUuid> { kept.id });
    EXPECT_TRUE(waitFor([&] { return !QFileInfo::exists(*book.bookDirectoryPath); }));
}

// A holder keeps the library's lock in a file grown to 22 MB: the window names the holder
// from its lines, while its save waits and once it failed, and the wait reads no more of the
// file than a lock file holds, at none of its tries.
TEST_F(StudioTest, ALockFileGrownFarPastALockIsNamedAndNeverReadWhole)
{
    const ReadingItem gone = makeItem(QStringLiteral("Harbour Charts"));
    seed({}, { gone, makeItem(QStringLiteral("Kept article")) });
    startModel([](StudioServices& services) {
        services.durations.libraryLockWait = std::chrono::milliseconds(1500);
        services.durations.libraryLockNotice = std::chrono::milliseconds(100);
        services.durations.quitLockWait = std::chrono::milliseconds(500);
        services.durations.saveFailureToastInterval = std::chrono::milliseconds(0);
    });
    settle();
    QStringList toasts;
    QObject::connect(vm.get(), &ReadStudioViewModel::toastMessageChanged, vm.get(), [&] {
        if (vm->toastMessage())
            toasts << *vm->toastMessage();
    });
    const QString lockPath = dir.filePath(QStringLiteral(".library.lock"));
    auto holder = std::make_unique<QLockFile>(lockPath);
    holder->setStaleLockTime(0);
    ASSERT_TRUE(holder->tryLock(0));
    const auto lines = PlimFileIO::readRegularFile(lockPath, PlimLockFile::maxBytes);
    ASSERT_TRUE(lines.has_value());
    // Its last line runs on to the end: QLockFile reads each line to its end.
    ASSERT_TRUE(LeftLocks::plantOversized(lockPath, lines->chopped(1)));
    const QString holderName = QStringLiteral("process %1 (%2)")
                                   .arg(QCoreApplication::applicationPid())
                                   .arg(QFileInfo(QCoreApplication::applicationFilePath()).fileName());

    const auto before = ProcessIo::bytesRead(ProcessIo::Of::thisProcess);
    ASSERT_TRUE(before.has_value()) << "no /proc/self/io";
    vm->deleteItem(gone.id);
    const QString refusal = QStringLiteral("Could not save the library: the library is locked by another program (");
    ASSERT_TRUE(waitFor([&] { return std::ranges::any_of(toasts, [&](const QString& t) { return t.startsWith(refusal); }); }, 60000))
        << toasts.join(u'\n').toStdString();
    EXPECT_LT(*ProcessIo::bytesRead(ProcessIo::Of::thisProcess) - *before, qint64(8) << 20) << "bytes read";
    EXPECT_TRUE(std::ranges::any_of(toasts, [&](const QString& t) { return t.startsWith(refusal + holderName); }))
        << toasts.join(u'\n').toStdString();
    EXPECT_TRUE(std::ranges::any_of(toasts, [&](const QString& t) {
        return t.startsWith(QStringLiteral("The library cannot be saved yet")) && t.contains(holderName);
    })) << toasts.join(u'\n').toStdString();
    vm->finishForQuit();
    vm.reset();
    EXPECT_EQ(QFileInfo(lockPath).size(), LeftLocks::oversizedBytes) << "the held file stays";
}

TEST_F(StudioTest, ToolAndViewModelWritingAtOnceLoseNothing)
{
    QList<ReadingItem> items;
    for (int i = 0; i < 40; ++i)
        items << makeItem(QStringLiteral("item %1").arg(i), QStringLiteral("g%1").arg(i));
    seed({}, items);
    startModel();
    // Another writer of the library (as the command-line tool is) adds items between our writes.
    ReadLibraryStore tool(dir.path());
    for (int i = 0; i < 20; ++i) {
        vm->toggleStar(items[i].id);
        tool.modifyItems([&](QList<ReadingItem>& stored) {
            stored.append(makeItem(QStringLiteral("tool %1").arg(i), QStringLiteral("t%1").arg(i)));
            return true;
        });
        QCoreApplication::processEvents();
    }
    settle();
    const QList<ReadingItem> stored = disk().loadItems();
    EXPECT_EQ(stored.size(), 60);
    EXPECT_EQ(std::ranges::count_if(stored, [](const ReadingItem& item) { return item.isStarred; }), 20);
    vm->reloadLibraryFromDisk();
    ASSERT_TRUE(waitFor([&] { return vm->items().size() == 60; }));
}

} // namespace

TEST_F(StudioTest, SettingsAndHighlightsWrittenInBackgroundLandOnDiskInOrder)
{
    const ReadingItem a = makeItem("Article");
    seed({}, { a });
    startModel();
    vm->selectItem(a.id);
    for (int minutes : { 30, 5, 60 })
        vm->updateSettings([minutes](ReadAppSettings& s) { s.refreshIntervalMinutes = minutes; });
    vm->addHighlight("first", "", HighlightColor::amber);
    vm->addHighlight("second", "", HighlightColor::cyan);
    ASSERT_EQ(vm->annotations().size(), 2); // in memory at once
    const QUuid second = vm->annotations()[0].id;
    const QUuid first = vm->annotations()[1].id;
    vm->updateHighlight(first, std::nullopt, QStringLiteral(" noted "), std::nullopt);
    vm->deleteHighlight(second);
    bool done = false;
    vm->flushPendingWrites([&] { done = true; });
    ASSERT_TRUE(waitFor([&] { return done && !vm->hasPendingWrites(); }));
    EXPECT_EQ(disk().loadSettings().refreshIntervalMinutes, 60);
    const QList<ReadingAnnotation> stored = ReadingAnnotationStore(dir.path()).loadAll();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0].id, first);
    EXPECT_EQ(stored[0].note, QStringLiteral("noted"));
    EXPECT_EQ(vm->annotations(), stored);
}
