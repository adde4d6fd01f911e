// The library folder and the books a user opens may hold anything another program put
// there: whatever stands where a library file or a book is expected, its reader answers
// at once (damaged, or the import fails) instead of waiting in open() on a FIFO.
#include "EBookEngine.h"
#include "NonRegularFiles.h"
#include "ReadLibraryStore.h"
#include "TestEnvironment.h"

#include <QDir>

#include <gtest/gtest.h>

namespace {

// Pairs every reader with every kind of non-regular file. Each reader is reduced to a function
// that returns a text, so library files and book imports go through the same two checks: it came
// back in time, and it named the right problem.
TEST(LibraryFileReaders, WhatIsNoRegularFileIsRefusedWithoutWaiting)
{
    struct Reader {
        const char* what;
        const char* fileName;
        // Reads it from the library folder `base`; the problem found, empty when none.
        std::function<QString(const QString& base)> read;
    };
    // Builds a reader that opens a new store on `base` and turns the load status into text. Only
    // `undecodable` asks the store for the problem; any other status becomes "status N", which
    // fails the final check and shows the status in the message.
    const auto libraryFile = [](const char* name, std::function<ReadLibraryLoadStatus(ReadLibraryStore&)> load) {
        return [name, load](const QString& base) {
            ReadLibraryStore store(base);
            const ReadLibraryLoadStatus status = load(store);
            return status == ReadLibraryLoadStatus::undecodable ? store.fileProblem(name)
                                                                 : QStringLiteral("status %1").arg(int(status));
        };
    };
    const QList<Reader> readers {
        { "the settings", ReadLibraryStore::settingsFileName,
          libraryFile(ReadLibraryStore::settingsFileName, [](ReadLibraryStore& store) {
              // Starts as `loaded`, so a load that never set the status would fail the test
              // instead of passing by chance.
              ReadLibraryLoadStatus status = ReadLibraryLoadStatus::loaded;
              store.loadSettings(&status);
              return status;
          }) },
        { "the feeds", ReadLibraryStore::feedsFileName,
          libraryFile(ReadLibraryStore::feedsFileName, [](ReadLibraryStore& store) {
              ReadLibraryLoadStatus status = ReadLibraryLoadStatus::loaded;
              store.loadFeeds(&status);
              return status;
          }) },
        { "the items", ReadLibraryStore::itemsFileName,
          libraryFile(ReadLibraryStore::itemsFileName, [](ReadLibraryStore& store) {
              ReadLibraryLoadStatus status = ReadLibraryLoadStatus::loaded;
              store.loadItemListing(&status);
              return status;
          }) },
        { "a book", "book.epub",
          [](const QString& base) {
              const auto book = EBookEngine(base + QStringLiteral("/Books")).importBook(base + QStringLiteral("/book.epub"));
              // A successful import gives "imported", which can't match the expected ending and so
              // fails the test.
              return book ? QStringLiteral("imported") : book.error().detail();
          } },
        { "a comic", "comic.cbz",
          [](const QString& base) {
              const auto book = EBookEngine(base + QStringLiteral("/Books")).importBook(base + QStringLiteral("/comic.cbz"));
              return book ? QStringLiteral("imported") : book.error().detail();
          } },
    };
    for (const Reader& reader : readers) {
        for (const NonRegularFiles::Kind kind : NonRegularFiles::allKinds()) {
            SCOPED_TRACE(std::string(reader.what) + " that is " + NonRegularFiles::nameOf(kind));
            // A new folder for each pair, so nothing made for one kind is in the way of the next.
            const QString base = TestEnvironment::makeTempDirectory();
            ASSERT_TRUE(NonRegularFiles::make(kind, base + QLatin1Char('/') + QLatin1String(reader.fileName)));
            QString problem;
            // The time limit is what tells a reader stuck in open() from one that refuses the
            // file.
            EXPECT_TRUE(NonRegularFiles::returnsWithin([&] { problem = reader.read(base); }, base, std::chrono::seconds(20)))
                << "the reader waited for a writer";
            // Only the ending is compared, so a reader may put its own words, such as a file name,
            // in front.
            EXPECT_TRUE(problem.endsWith(QStringLiteral("not a regular file"))) << problem.toStdString();
        }
    }
}

} // namespace
