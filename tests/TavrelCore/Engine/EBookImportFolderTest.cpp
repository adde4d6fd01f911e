// Marks of imports in progress, and the clean-up that removes only what an import whose
// process is certainly gone left behind.

#include "BookImportMarks.h"
#include "EBookImportFixture.h"
#include "EBookImportFolder.h"
#include "PlimFileIO.h"
#include "PlimJSON.h"
#include "PlimTextUtils.h"
#include "ReadLibraryStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>

#include <atomic>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class EBookImportFolderTest : public EBookImportFixture {
protected:
    QString newName() const { return PlimTextUtils::uuidString(QUuid::createUuid()); }

    // A folder as an import leaves it, with a page inside.
    void makeBookFolder(const QString& name) const
    {
        ASSERT_TRUE(QDir().mkpath(m_books + QLatin1Char('/') + name + QStringLiteral("/pages")));
        QFile page(m_books + QLatin1Char('/') + name + QStringLiteral("/pages/1.jpg"));
        ASSERT_TRUE(page.open(QIODevice::WriteOnly));
        page.write("page");
    }

    bool hasBook(const QString& name) const
    {
        return QFileInfo(m_books + QLatin1Char('/') + name + QStringLiteral("/pages/1.jpg")).isFile();
    }

    // Runs `sweep` on a thread of its own and waits at most half a minute: a sweep blocked
    // in open() on one of `fifos` is let go by a writer opening it, and the test fails.
    template <typename Sweep>
    auto sweepWithin(Sweep sweep, const QStringList& fifos) const
    {
        auto running = std::async(std::launch::async, sweep);
        if (running.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << "the clean-up waited on a FIFO";
            // A writer opening a FIFO lets its reader go (with nothing to read); the next
            // FIFO may hold it again.
            while (running.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
                for (const QString& fifo : fifos)
                    ::close(::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK));
            }
        }
        return running.get();
    }

    ReadingItem storedBook(const QString& name) const
    {
        ReadingItem item;
        item.id = QUuid::createUuid();
        item.kind = ReadingSourceKind::cbzComic;
        item.title = QStringLiteral("Stored");
        item.bookDirectoryPath = m_books + QLatin1Char('/') + name;
        item.savedAt = QDateTime::currentDateTimeUtc();
        return item;
    }
};

// An import is marked from before its working folder exists until the caller releases the
// mark (once its item is stored): a process killed at any moment leaves no folder of an
// import without the mark, and a finished book holds none.
TEST_F(EBookImportFolderTest, AnImportIsMarkedUntilItsItemIsStored)
{
    ZipFixtureWriter comic;
    comic.addFile(QStringLiteral("1.jpg"), QByteArray("\xFF\xD8\xFF\xE0 one"));
    comic.addFile(QStringLiteral("2.jpg"), QByteArray("\xFF\xD8\xFF\xE0 two"));
    const QString file = writeZip(comic, QStringLiteral("harbour.cbz"));
    QStringList seenDuringImport;
    EBookImportControl control([&](double) {
        if (seenDuringImport.isEmpty())
            seenDuringImport = bookFolders();
    });
    const auto item = engine().importBook(file, &control);
    ASSERT_TRUE(item.has_value()) << item.error().errorDescription().toStdString();
    const QString name = PlimTextUtils::uuidString(item->id);
    const QString mark = QStringLiteral(".importing-") + name;
    EXPECT_EQ(seenDuringImport, (QStringList { QStringLiteral(".import-%1-%2").arg(::getpid()).arg(name), mark }));

    // Published, not yet stored: still marked, and the mark names this process.
    EXPECT_EQ(bookFolders(), (QStringList { mark, name }));
    const auto written = PlimFileIO::readFile(m_books + QLatin1Char('/') + mark);
    ASSERT_TRUE(written);
    EXPECT_EQ(PlimJSON::parseObject(*written).value_or(QJsonObject()).value(QStringLiteral("pid")).toInteger(), ::getpid());

    ReadLibraryStore store(m_dir);
    ASSERT_TRUE(store.saveItems({ *item }));
    EXPECT_TRUE(EBookImportFolder::releaseMark(*item->bookDirectoryPath));
    EXPECT_EQ(bookFolders(), QStringList { name });
    EXPECT_TRUE(EBookImportFolder::releaseMark(*item->bookDirectoryPath)) << "releasing twice is no failure";

    // A book whose item will not be stored goes with its mark.
    const auto dropped = engine().importBook(file);
    ASSERT_TRUE(dropped.has_value());
    EXPECT_TRUE(EBookImportFolder::discardPublished(*dropped->bookDirectoryPath));
    EXPECT_EQ(bookFolders(), QStringList { name });
}

// The library's clean-up removes a book folder only when it is still marked as an import,
// its importer is certainly gone and no stored item names it. Whoever the mark names decides:
// a running process (this one or another) keeps its folder; one that ended, a process number
// now used by another program, or an earlier boot of this machine does not; another machine
// or process namespace, or a mark that cannot be read, cannot tell and keeps it.
TEST_F(EBookImportFolderTest, TheCleanUpRemovesOnlyFoldersOfImportsWhoseProcessIsGone)
{
    ASSERT_TRUE(QDir().mkpath(m_books));
    const QJsonObject own = BookImportMarks::ofThisProcess(m_books);
    ASSERT_FALSE(own.isEmpty());
    const qint64 parent = ::getppid();
    const QString parentStart = BookImportMarks::startTime(parent);
    ASSERT_FALSE(parentStart.isEmpty());
    const QJsonObject ended = BookImportMarks::ofAnEndedProcess(own);
    ASSERT_FALSE(ended.isEmpty());
    const auto with = [](QJsonObject mark, const char* key, const QString& value) {
        mark.insert(QLatin1String(key), value);
        return mark;
    };
    enum class Stage { published, working, unmarked };
    struct Case {
        const char* what;
        std::optional<QJsonObject> mark;
        Stage stage;
        bool named; // a stored item names the folder
        bool kept;
    };
    const QString otherStart = QString::number(parentStart.toLongLong() + 1);
    const QList<Case> cases {
        { "this process's import", own, Stage::published, false, true },
        { "another running process's import", BookImportMarks::forProcess(own, parent, parentStart), Stage::published, false, true },
        { "a running import before it published", BookImportMarks::forProcess(own, parent, parentStart), Stage::working, false, true },
        { "an importer that ended", ended, Stage::published, false, false },
        { "an importer that ended before it published", ended, Stage::working, false, false },
        { "a process number now used by another program", BookImportMarks::forProcess(own, parent, otherStart), Stage::published, false, false },
        { "an earlier boot", with(BookImportMarks::forProcess(own, parent, parentStart), "boot", QUuid::createUuid().toString()), Stage::published, false, false },
        { "another machine", with(ended, "machine", QStringLiteral("0123456789abcdef")), Stage::published, false, true },
        { "another host name", with(ended, "host", QStringLiteral("elsewhere")), Stage::published, false, true },
        { "another process namespace", with(ended, "pidNamespace", QStringLiteral("pid:[1]")), Stage::published, false, true },
        { "a mark that is no mark", QJsonObject { { QStringLiteral("pid"), 1 } }, Stage::published, false, true },
        { "an ended importer's book a stored item names", ended, Stage::published, true, true },
        { "an unmarked book no item names", std::nullopt, Stage::unmarked, false, true },
    };
    QList<ReadingItem> stored;
    QStringList names;
    for (const Case& c : cases) {
        const QString name = newName();
        names << name;
        const qint64 pid = c.mark ? c.mark->value(QStringLiteral("pid")).toInteger() : 0;
        makeBookFolder(c.stage == Stage::working ? QStringLiteral(".import-%1-%2").arg(pid).arg(name) : name);
        if (c.mark) {
            ASSERT_TRUE(BookImportMarks::plant(m_books, name, *c.mark)) << c.what;
        }
        if (c.named)
            stored << storedBook(name);
    }
    ReadLibraryStore store(m_dir);
    ASSERT_TRUE(store.saveItems(stored));

    const QStringList removed = store.removeAbandonedBookImports();
    QStringList expectedRemoved;
    for (qsizetype i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const QString& name = names[i];
        const qint64 pid = c.mark ? c.mark->value(QStringLiteral("pid")).toInteger() : 0;
        const QString folder = c.stage == Stage::working ? QStringLiteral(".import-%1-%2").arg(pid).arg(name) : name;
        EXPECT_EQ(hasBook(folder), c.kept) << c.what;
        // A mark stays exactly as long as its folder may still be an import in progress.
        EXPECT_EQ(BookImportMarks::isMarked(m_books, name), c.mark && c.kept && !c.named) << c.what;
        if (!c.kept && c.stage == Stage::published)
            expectedRemoved << name;
    }
    std::sort(expectedRemoved.begin(), expectedRemoved.end());
    QStringList removedSorted = removed;
    std::sort(removedSorted.begin(), removedSorted.end());
    EXPECT_EQ(removedSorted, expectedRemoved);
}

// The stored items guard the folders of ended imports: they are read after the importer is
// found gone, and only a file read whole can say that no item names a folder.
TEST_F(EBookImportFolderTest, AnEndedImportsBookIsRemovedOnlyWhenTheItemsFileSaysNoItemNamesIt)
{
    ASSERT_TRUE(QDir().mkpath(m_books));
    const QJsonObject ended = BookImportMarks::ofAnEndedProcess(BookImportMarks::ofThisProcess(m_books));
    ASSERT_FALSE(ended.isEmpty());
    enum class Items { namesIt, namesOthers, damaged, missing, unreadable, writtenSinceFoundMissing, notAsked };
    const struct {
        const char* what;
        Items items;
        bool kept;
        bool marked;
    } cases[] = {
        { "names it", Items::namesIt, true, false },
        { "names other books", Items::namesOthers, false, false },
        { "damaged", Items::damaged, true, true },
        { "missing", Items::missing, true, true },
        { "unreadable (a link to nowhere)", Items::unreadable, true, true },
        { "names other books, written since the start found it missing", Items::writtenSinceFoundMissing, true, true },
        { "not known (an import's own clean-up)", Items::notAsked, true, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PlimFileIO::removeTreeWithoutFollowingLinks(m_books);
        QFile::remove(m_dir + QStringLiteral("/library-items.json"));
        const QString name = newName();
        makeBookFolder(name);
        ASSERT_TRUE(BookImportMarks::plant(m_books, name, ended));
        ReadLibraryStore store(m_dir);
        if (c.items == Items::namesIt || c.items == Items::namesOthers || c.items == Items::writtenSinceFoundMissing) {
            ASSERT_TRUE(store.saveItems({ storedBook(c.items == Items::namesIt ? name : newName()) }));
        }
        if (c.items == Items::unreadable) {
            ASSERT_EQ(::symlink("nowhere/library-items.json", QFile::encodeName(m_dir + QStringLiteral("/library-items.json")).constData()), 0);
        }
        if (c.items == Items::damaged) {
            QFile file(m_dir + QStringLiteral("/library-items.json"));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("[ {\"broken\": ");
        }
        if (c.items == Items::notAsked)
            engine().removeAbandonedImports();
        else
            store.removeAbandonedBookImports({}, [&] { return c.items == Items::writtenSinceFoundMissing; });
        EXPECT_EQ(hasBook(name), c.kept);
        EXPECT_EQ(BookImportMarks::isMarked(m_books, name), c.marked);
    }
}

// A published book holds its record (its item, as the items file holds it) until its mark
// is released: it is a book written whole, and no clean-up removes it, whatever the items
// file says. Where no listed item names it, the record's item is handed back to be listed
// again, and the mark stays until that list is written; where the list names it, the mark
// and the record go. A record that cannot be read, or an items file that cannot be (nothing
// could be listed in it), keeps the book as it is. Without its record, a book goes only when
// its mark says its importer writes records (the record was removed to discard the book);
// one marked by an older build may be whole and stays.
TEST_F(EBookImportFolderTest, AWholeBookIsNeverRemovedAndIsHandedBackWhereTheListLacksIt)
{
    ZipFixtureWriter comic;
    comic.addFile(QStringLiteral("1.jpg"), QByteArray("\xFF\xD8\xFF\xE0 one"));
    comic.addFile(QStringLiteral("2.jpg"), QByteArray("\xFF\xD8\xFF\xE0 two"));
    const QString archive = writeZip(comic, QStringLiteral("harbour.cbz"));
    const QString itemsPath = path(QStringLiteral("library-items.json"));
    enum class Items { namesIt, namesOthers, missing, damaged, unreadable, onlyASetAsideCopyNamesIt };
    enum class Record { whole, undecodable, none };
    enum class Mark { thisBuild, olderBuild };
    const struct {
        const char* what;
        Items items;
        Record record;
        Mark mark;
        bool kept;
        bool handedBack;
        bool marked;
    } cases[] = {
        { "listed", Items::namesIt, Record::whole, Mark::thisBuild, true, false, false },
        { "a list without it", Items::namesOthers, Record::whole, Mark::thisBuild, true, true, true },
        { "no items file", Items::missing, Record::whole, Mark::thisBuild, true, true, true },
        { "a damaged items file", Items::damaged, Record::whole, Mark::thisBuild, true, true, true },
        { "an items file that cannot be read", Items::unreadable, Record::whole, Mark::thisBuild, true, false, true },
        { "named only by a set-aside copy", Items::onlyASetAsideCopyNamesIt, Record::whole, Mark::thisBuild, true, true, true },
        { "a record that does not decode", Items::namesOthers, Record::undecodable, Mark::thisBuild, true, false, true },
        { "an older build's book the list lacks", Items::namesOthers, Record::none, Mark::olderBuild, true, false, true },
        { "an older build's book the list names", Items::namesIt, Record::none, Mark::olderBuild, true, false, false },
        { "a book being discarded, its record gone", Items::namesOthers, Record::none, Mark::thisBuild, false, false, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PlimFileIO::removeTreeWithoutFollowingLinks(m_books);
        for (const QString& entry : QDir(m_dir).entryList({ QStringLiteral("library-items.json*") }, QDir::AllEntries | QDir::System))
            PlimFileIO::removeTreeWithoutFollowingLinks(path(entry));
        const auto item = engine().importBook(archive);
        ASSERT_TRUE(item.has_value()) << item.error().errorDescription().toStdString();
        const QString name = PlimTextUtils::uuidString(item->id);
        const QString folder = *item->bookDirectoryPath;
        const QString record = EBookImportFolder::recordPath(folder);
        // Published: the record holds the item as the import handed it back, as the items
        // file would hold it.
        const auto asStored = ReadLibraryStore::decodeItems(ReadLibraryStore::encodeItems({ *item }).value_or(QByteArray()));
        ASSERT_TRUE(asStored.has_value() && asStored->size() == 1);
        const ReadingItem& stored = asStored->constFirst();
        EXPECT_EQ(EBookImportFolder::readRecord(folder), std::optional<ReadingItem>(stored));

        QJsonObject mark = BookImportMarks::ofAnEndedProcess(BookImportMarks::ofThisProcess(m_books));
        ASSERT_TRUE(mark.value(QStringLiteral("bookRecord")).toBool());
        if (c.mark == Mark::olderBuild)
            mark.remove(QStringLiteral("bookRecord"));
        ASSERT_TRUE(BookImportMarks::plant(m_books, name, mark));
        if (c.record == Record::undecodable) {
            ASSERT_TRUE(PlimFileIO::writeFileAtomically(record, "[ {\"id\": "));
        }
        if (c.record == Record::none) {
            ASSERT_TRUE(QFile::remove(record));
        }

        ReadLibraryStore store(m_dir);
        switch (c.items) {
        case Items::namesIt:
            ASSERT_TRUE(store.saveItems({ storedBook(newName()), *item }));
            break;
        case Items::namesOthers:
            ASSERT_TRUE(store.saveItems({ storedBook(newName()) }));
            break;
        case Items::missing:
            break;
        case Items::damaged:
            ASSERT_TRUE(PlimFileIO::writeFileAtomically(itemsPath, "[ {\"broken\": "));
            break;
        case Items::unreadable:
            ASSERT_EQ(::symlink("nowhere/library-items.json", QFile::encodeName(itemsPath).constData()), 0);
            break;
        case Items::onlyASetAsideCopyNamesIt:
            ASSERT_TRUE(store.saveItems({ storedBook(newName()) }));
            ASSERT_TRUE(PlimFileIO::writeFileAtomically(itemsPath + QStringLiteral(".corrupt-20240501T060000Z"),
                                                        "[ { \"id\" : \"" + name.toLatin1() + "\", \"ti"));
            break;
        }

        QList<ReadingItem> unlisted;
        const QStringList removed = store.removeAbandonedBookImports({}, {}, &unlisted);
        EXPECT_EQ(QFileInfo(folder + QStringLiteral("/1.jpg")).isFile(), c.kept);
        EXPECT_EQ(removed, c.kept ? QStringList() : QStringList { name });
        EXPECT_EQ(unlisted, c.handedBack ? QList<ReadingItem> { stored } : QList<ReadingItem>());
        EXPECT_EQ(BookImportMarks::isMarked(m_books, name), c.marked);
        // The record stays as long as the mark.
        EXPECT_EQ(QFileInfo::exists(record), c.marked && c.record != Record::none);
    }
}

// A record's paths are trusted no further than its own folder: the book lies where the
// record lies, what the record has in the folder it names moves along, and a cover, lead
// image, picture or comic page leading anywhere else is dropped. Addresses on the web are
// no paths and stay.
TEST_F(EBookImportFolderTest, ARecordNamesNoPathOutsideItsOwnFolder)
{
    const QString name = newName();
    const QString folder = m_books + QLatin1Char('/') + name;
    makeBookFolder(name);
    const QString oldLibrary = path(QStringLiteral("before/Books/")) + name;
    const auto fileURL = [](const QString& local) { return QString::fromUtf8(QUrl::fromLocalFile(local).toEncoded()); };
    struct Case {
        const char* what;
        std::optional<QString> claimed;     // the folder the record names
        std::optional<QString> cover;       // a path as the record holds it
        std::optional<QString> coverThen;   // as listed
        QString picture;                    // an address of a picture in a chapter
        QString pictureThen;
    };
    const QList<Case> cases {
        { "the library where it lived before", oldLibrary, oldLibrary + QStringLiteral("/cover.jpg"),
          folder + QStringLiteral("/cover.jpg"), fileURL(oldLibrary + QStringLiteral("/OEBPS/a.png")),
          fileURL(folder + QStringLiteral("/OEBPS/a.png")) },
        { "its own folder", folder, folder + QStringLiteral("/cover.jpg"), folder + QStringLiteral("/cover.jpg"),
          fileURL(folder + QStringLiteral("/a.png")), fileURL(folder + QStringLiteral("/a.png")) },
        { "a folder outside, with paths elsewhere", QStringLiteral("/etc"), QStringLiteral("/home/someone/secret.jpg"),
          std::nullopt, fileURL(QStringLiteral("/home/someone/a.png")), QString() },
        { "paths climbing out of it", oldLibrary, oldLibrary + QStringLiteral("/../../../secret.jpg"), std::nullopt,
          fileURL(folder + QStringLiteral("/../other/a.png")), QString() },
        { "a folder climbing to another book", folder + QStringLiteral("/../") + newName(), folder + QStringLiteral("/x/../../y.jpg"),
          std::nullopt, QStringLiteral("https://example.com/a.png"), QStringLiteral("https://example.com/a.png") },
        { "no folder, a relative cover", std::nullopt, QStringLiteral("cover.jpg"), std::nullopt,
          QStringLiteral("a.png"), QString() },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ReadingItem item;
        item.id = QUuid::fromString(name);
        item.kind = ReadingSourceKind::cbzComic;
        item.title = QStringLiteral("Claimed");
        item.savedAt = QDateTime::currentDateTimeUtc();
        item.bookDirectoryPath = c.claimed;
        item.localCoverPath = c.cover;
        item.leadImageURL = c.cover ? std::optional<QString>(fileURL(*c.cover)) : std::nullopt;
        EBookChapter chapter;
        chapter.blocks = { ReadingContentBlock::image(QUuid::createUuid(), c.picture, std::nullopt) };
        item.chapters = { chapter };
        item.comicPages = { ComicPage(0, QStringLiteral("pages/1.jpg"), QStringLiteral("1.jpg")),
                            ComicPage(1, QStringLiteral("../") + newName() + QStringLiteral("/1.jpg"), QStringLiteral("1.jpg")),
                            ComicPage(2, QStringLiteral("/etc/passwd"), QStringLiteral("passwd")) };
        const auto record = ReadLibraryStore::encodeItems({ item });
        ASSERT_TRUE(record && PlimFileIO::writeFileAtomically(EBookImportFolder::recordPath(folder), *record));

        const auto read = EBookImportFolder::readRecord(folder);
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->bookDirectoryPath, std::optional<QString>(folder));
        EXPECT_EQ(read->localCoverPath, c.coverThen);
        EXPECT_EQ(read->leadImageURL, c.coverThen ? std::optional<QString>(fileURL(*c.coverThen)) : std::nullopt);
        ASSERT_EQ(read->chapters.size(), 1);
        ASSERT_EQ(read->chapters[0].blocks.size(), 1);
        EXPECT_EQ(read->chapters[0].blocks[0].url, c.pictureThen);
        ASSERT_EQ(read->comicPages.size(), 1);
        EXPECT_EQ(read->comicPages[0].relativePath, QStringLiteral("pages/1.jpg"));
        EXPECT_EQ(read->title, item.title);
    }
}

// A deletion wins over a book folder it cannot empty: the record stays where it cannot be
// removed (the folder is read-only to the user, or another user's), yet no clean-up lists
// the book again. Run as root, the deletion runs as another user, since root may remove
// anything.
TEST(EBookDeletionTest, ADeletedBookStaysDeletedWhenItsRecordCannotBeRemoved)
{
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    const QString library = base.filePath(QStringLiteral("library"));
    const QString books = library + QStringLiteral("/Books");
    ASSERT_TRUE(QDir().mkpath(books));
    const QJsonObject ended = BookImportMarks::ofAnEndedProcess(BookImportMarks::ofThisProcess(books));
    ASSERT_FALSE(ended.isEmpty());
    EBookImportFolder folder(books);
    ASSERT_TRUE(folder.mark());
    ASSERT_TRUE(QDir().mkpath(folder.path() + QStringLiteral("/pages")));
    ASSERT_TRUE(PlimFileIO::writeFileAtomically(folder.path() + QStringLiteral("/pages/1.jpg"), "page"));
    ReadingItem book;
    book.id = folder.id();
    book.kind = ReadingSourceKind::cbzComic;
    book.title = QStringLiteral("Kept by its folder");
    book.savedAt = QDateTime::currentDateTimeUtc();
    book.bookDirectoryPath = folder.path();
    ASSERT_TRUE(folder.publish(book));
    const QString name = PlimTextUtils::uuidString(book.id);
    ASSERT_TRUE(BookImportMarks::plant(books, name, ended));
    // The list lost the item (its mark stayed): a clean-up lists the book again.
    ReadLibraryStore store(library);
    ASSERT_TRUE(store.saveItems({}));
    QList<ReadingItem> unlisted;
    store.removeAbandonedBookImports({}, {}, &unlisted);
    ASSERT_EQ(unlisted.size(), 1);

    const QByteArray bookFolder = QFile::encodeName(*book.bookDirectoryPath);
    if (::geteuid() == 0) {
        // Everything is the other user's but the book's folder.
        constexpr uid_t nobody = 65534;
        ASSERT_EQ(::chmod(QFile::encodeName(base.path()).constData(), 0755), 0);
        for (const QString& path : { library, books, library + QStringLiteral("/library-items.json"),
                                     EBookImportFolder::markPath(*book.bookDirectoryPath) })
            ASSERT_EQ(::chown(QFile::encodeName(path).constData(), nobody, nobody), 0) << path.toStdString();
        const pid_t child = ::fork();
        if (child == 0) {
            if (::setgid(nobody) != 0 || ::setuid(nobody) != 0)
                ::_exit(2);
            ReadLibraryStore(library).removeBookCacheIfPresent(book);
            ::_exit(0);
        }
        ASSERT_GT(child, 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the deletion did not run as another user";
    } else {
        ASSERT_EQ(::chmod(bookFolder.constData(), 0555), 0);
        store.removeBookCacheIfPresent(book);
        ASSERT_EQ(::chmod(bookFolder.constData(), 0755), 0);
    }
    ASSERT_TRUE(QFileInfo(EBookImportFolder::recordPath(*book.bookDirectoryPath)).isFile()) << "the record could be removed";

    unlisted.clear();
    store.removeAbandonedBookImports({}, {}, &unlisted);
    EXPECT_TRUE(unlisted.isEmpty()) << "a deleted book was listed again";
    EXPECT_FALSE(BookImportMarks::isMarked(books, name));
}

// Only a regular file is read as a mark, and never through a link. A FIFO where a mark
// belongs (or a mark that links to one) would otherwise hold the clean-up in open() until
// some program writes to it, and with it the start-up of the library and every import.
// What is no mark is left alone, with the folder it stands for; the other marks are still
// judged.
TEST_F(EBookImportFolderTest, MarksThatAreNoRegularFilesAreLeftAloneWithoutWaiting)
{
    ASSERT_TRUE(QDir().mkpath(m_books));
    const QJsonObject ended = BookImportMarks::ofAnEndedProcess(BookImportMarks::ofThisProcess(m_books));
    ASSERT_FALSE(ended.isEmpty());
    const QString outsideFifo = path(QStringLiteral("fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(outsideFifo).constData(), 0600), 0);
    const QString outsideMark = path(QStringLiteral("mark.json"));
    {
        const auto bytes = PlimJSON::write(ended);
        ASSERT_TRUE(bytes && PlimFileIO::writeFileAtomically(outsideMark, *bytes));
    }
    enum class Kind { fifo, linkToFifo, linkToMark, folder, mark };
    const struct {
        const char* what;
        Kind kind;
        bool kept;
    } cases[] = {
        { "a FIFO", Kind::fifo, true },
        { "a link to a FIFO", Kind::linkToFifo, true },
        { "a link to an ended importer's mark", Kind::linkToMark, true },
        { "a folder", Kind::folder, true },
        { "an ended importer's mark beside them", Kind::mark, false },
    };
    QStringList names;
    QStringList fifos { outsideFifo };
    for (const auto& c : cases) {
        const QString name = newName();
        names << name;
        makeBookFolder(name);
        const QString mark = EBookImportFolder::markPath(m_books + QLatin1Char('/') + name);
        const QByteArray native = QFile::encodeName(mark);
        switch (c.kind) {
        case Kind::fifo:
            ASSERT_EQ(::mkfifo(native.constData(), 0600), 0);
            fifos << mark;
            break;
        case Kind::linkToFifo:
            ASSERT_EQ(::symlink(QFile::encodeName(outsideFifo).constData(), native.constData()), 0);
            break;
        case Kind::linkToMark:
            ASSERT_EQ(::symlink(QFile::encodeName(outsideMark).constData(), native.constData()), 0);
            break;
        case Kind::folder:
            ASSERT_TRUE(QDir().mkpath(mark));
            break;
        case Kind::mark:
            ASSERT_TRUE(BookImportMarks::plant(m_books, name, ended));
            break;
        }
    }
    ReadLibraryStore store(m_dir);
    ASSERT_TRUE(store.saveItems({}));

    for (const bool withItems : { false, true }) {
        SCOPED_TRACE(withItems ? "the library's clean-up" : "an import's own clean-up");
        const QStringList removed = sweepWithin(
            [&] { return withItems ? store.removeAbandonedBookImports() : EBookImportFolder::removeAbandoned(m_books); },
            fifos);
        EXPECT_EQ(removed, withItems ? QStringList { names.constLast() } : QStringList());
        for (qsizetype i = 0; i < names.size(); ++i) {
            const bool kept = cases[i].kept || !withItems;
            EXPECT_EQ(hasBook(names[i]), kept) << cases[i].what;
            struct stat info {};
            const QString mark = EBookImportFolder::markPath(m_books + QLatin1Char('/') + names[i]);
            EXPECT_EQ(::lstat(QFile::encodeName(mark).constData(), &info) == 0, kept) << cases[i].what;
        }
    }
}

// Quitting stops the clean-up between two removals: what is left stays marked, and the
// next clean-up removes it.
TEST_F(EBookImportFolderTest, TheCleanUpStopsWhenAskedAndTheNextOneGoesOn)
{
    ASSERT_TRUE(QDir().mkpath(m_books));
    const QJsonObject ended = BookImportMarks::ofAnEndedProcess(BookImportMarks::ofThisProcess(m_books));
    ASSERT_FALSE(ended.isEmpty());
    const QStringList names { newName(), newName() };
    for (const QString& name : names) {
        makeBookFolder(name);
        ASSERT_TRUE(BookImportMarks::plant(m_books, name, ended));
    }
    std::atomic<bool> stop = false;
    const auto nothingStored = [&] {
        stop = true; // asked to quit while the library was being read
        return EBookImportFolder::StoredFolders { .listed = {}, .setAside = {}, .whole = true, .listable = true };
    };
    EXPECT_TRUE(EBookImportFolder::removeAbandoned(m_books, nothingStored, [&] { return stop.load(); }).isEmpty());
    for (const QString& name : names) {
        EXPECT_TRUE(hasBook(name));
        EXPECT_TRUE(BookImportMarks::isMarked(m_books, name));
    }
    stop = false;
    const auto storedNothing = [] {
        return EBookImportFolder::StoredFolders { .listed = {}, .setAside = {}, .whole = true, .listable = true };
    };
    QStringList removed = EBookImportFolder::removeAbandoned(m_books, storedNothing, [&] { return stop.load(); });
    removed.sort();
    QStringList expected = names;
    expected.sort();
    EXPECT_EQ(removed, expected);
}

// A book stored while its mark stayed (the window stopped before releasing it, or the
// release failed) is named by the items file. When that file is damaged, it is set aside
// before a new list replaces it: the book stays while the set-aside copy holds its name
// anywhere (the copy does not decode, so its bytes are searched), and no book is removed
// while a copy cannot be searched to its end. Without a copy naming it, an ended import's
// folder goes as before.
TEST_F(EBookImportFolderTest, ABookASetAsideItemsFileNamesIsKept)
{
    const QJsonObject ended = BookImportMarks::ofAnEndedProcess(BookImportMarks::ofThisProcess(m_dir));
    ASSERT_FALSE(ended.isEmpty());
    const QString itemsPath = path(QStringLiteral("library-items.json"));
    const QString copyName = QStringLiteral("library-items.json.corrupt-20240501T060000Z");
    const QString copyPath = path(copyName);
    constexpr qint64 sizeLimit = 64 * 1024;
    enum class Copy { truncatedHoldingIt, utf16HoldingIt, lowerCaseId, namesOthers, none, danglingLink, pastSizeLimit, escapedName, fifo, folder };
    const struct {
        const char* what;
        Copy copy;
        bool kept;
    } cases[] = {
        { "a copy cut short after the book's item", Copy::truncatedHoldingIt, true },
        { "a copy saved as UTF-16", Copy::utf16HoldingIt, true },
        { "a copy naming it in lower case", Copy::lowerCaseId, true },
        { "a copy naming other books", Copy::namesOthers, false },
        { "no copy", Copy::none, false },
        { "a copy that cannot be read (a dangling link)", Copy::danglingLink, true },
        { "a copy past the size limit", Copy::pastSizeLimit, true },
        { "a copy writing a name's characters as escapes", Copy::escapedName, true },
        { "a FIFO (no copy of any list)", Copy::fifo, false },
        { "a folder (no copy of any list)", Copy::folder, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PlimFileIO::removeTreeWithoutFollowingLinks(m_dir);
        ASSERT_TRUE(QDir().mkpath(m_books));
        const QString name = newName();
        makeBookFolder(name);
        ASSERT_TRUE(BookImportMarks::plant(m_books, name, ended));

        // The book was stored and its mark stayed; then the items file was damaged.
        ReadLibraryStore writer(m_dir);
        ASSERT_TRUE(writer.saveItems({ storedBook(newName()), storedBook(name), storedBook(newName()) }));
        QFile items(itemsPath);
        ASSERT_TRUE(items.open(QIODevice::ReadOnly));
        const QByteArray stored = items.readAll();
        items.close();
        const qsizetype end = stored.indexOf(name.toLatin1());
        ASSERT_GT(end, 0);
        QByteArray copy;
        switch (c.copy) {
        case Copy::truncatedHoldingIt:
            copy = stored.left(end + name.size() + 3);
            break;
        case Copy::utf16HoldingIt: {
            const QString text = QString::fromUtf8(stored.left(end + name.size() + 3));
            copy = QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
            break;
        }
        case Copy::lowerCaseId:
            copy = stored.left(end + name.size() + 3).toLower();
            break;
        case Copy::namesOthers:
            copy = stored.left(end - 40);
            break;
        case Copy::pastSizeLimit:
            copy = stored.left(end + name.size() + 3) + QByteArray(sizeLimit, ' ');
            break;
        case Copy::escapedName:
            copy = stored.left(end) + "\\u00" + QByteArray::number(name.at(0).unicode(), 16) + name.mid(1).toLatin1() + "\"";
            break;
        case Copy::none:
        case Copy::danglingLink:
        case Copy::fifo:
        case Copy::folder:
            break;
        }
        if (!copy.isEmpty()) {
            QFile file(copyPath);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(copy);
        } else if (c.copy == Copy::danglingLink) {
            ASSERT_EQ(::symlink("gone.json", QFile::encodeName(copyPath).constData()), 0);
        } else if (c.copy == Copy::fifo) {
            ASSERT_EQ(::mkfifo(QFile::encodeName(copyPath).constData(), 0600), 0);
        } else if (c.copy == Copy::folder) {
            ASSERT_TRUE(QDir().mkpath(copyPath));
        }
        // The new list the next start wrote in place of the damaged file.
        ASSERT_TRUE(writer.saveItems({ storedBook(newName()) }));

        ReadLibraryStore store(m_dir);
        store.setFileSizeLimit(sizeLimit);
        const QStringList removed = sweepWithin([&] { return store.removeAbandonedBookImports(); }, { copyPath });
        EXPECT_EQ(hasBook(name), c.kept);
        EXPECT_EQ(removed, c.kept ? QStringList() : QStringList { name });
        // A book kept because a copy names it is the library's from now on: no mark; one
        // kept because a copy cannot be read stays marked, for a later clean-up to judge.
        const bool named = c.copy == Copy::truncatedHoldingIt || c.copy == Copy::utf16HoldingIt || c.copy == Copy::lowerCaseId;
        EXPECT_EQ(BookImportMarks::isMarked(m_books, name), c.kept && !named);
    }
}

} // namespace
