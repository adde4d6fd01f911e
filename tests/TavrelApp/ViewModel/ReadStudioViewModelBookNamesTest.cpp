// Books handed to the window by names that are not valid UTF-8, as the desktop program's
// command line, a dropped file or the file dialog give them (decoded with U+FFFD for the
// bytes that could not be read), with the real importer: refused at once with a sentence
// that names the file, and never named as cut short when the quit stops the import. Nor is
// a book whose import failed before the quit.

#include "LongBookFixture.h"
#include "PlimTextUtils.h"
#include "ReadStudioViewModelTestFixture.h"
#include "StudioServices.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QUrl>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Writes `bytes` to the file at the raw path `path`, which need not be valid UTF-8.
bool writeRaw(const QByteArray& path, const QByteArray& bytes)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    return ::close(fd) == 0 && written;
}

} // namespace

TEST_F(StudioTest, ABookWhoseNameIsNotValidTextIsRefusedAtOnceAndNotNamedByTheQuit)
{
    // A whole book, but under a Latin-1 name: "café-harbour.epub" with é as the byte E9.
    const QString small = dir.filePath(QStringLiteral("small.epub"));
    ASSERT_TRUE(writeLongBook(small, 1, "Cafe Harbour"));
    QFile smallFile(small);
    ASSERT_TRUE(smallFile.open(QIODevice::ReadOnly));
    const QByteArray rawPath = QFile::encodeName(dir.path()) + "/caf\xE9-harbour.epub";
    ASSERT_TRUE(writeRaw(rawPath, smallFile.readAll()));
    // As the command line hands it over (arguments decoded, then made a file address).
    const QString unreadable = QUrl::fromLocalFile(QString::fromLocal8Bit(rawPath)).toLocalFile();
    ASSERT_EQ(unreadable, QFile::decodeName(rawPath)) << "the file dialog's name";
    ASSERT_TRUE(unreadable.endsWith(QStringLiteral("/caf\uFFFD-harbour.epub"))) << unreadable.toStdString();
    // A book that fails on its own, and one long enough to be running at the quit.
    const QString broken = dir.filePath(QStringLiteral("broken.epub"));
    QFile brokenFile(broken);
    ASSERT_TRUE(brokenFile.open(QIODevice::WriteOnly));
    brokenFile.write("not a zip archive at all");
    brokenFile.close();
    const QString longBook = dir.filePath(QStringLiteral("long-harbour.epub"));
    ASSERT_TRUE(writeLongBook(longBook, 4000));

    seed({}, {});
    startModel([&](StudioServices& services) { services.books = makeStudioBookImportPort(disk().booksDirectory()); });
    settle();
    vm->importBookFiles({ unreadable, broken, longBook });
    // Said before anything else runs.
    const QString said = vm->toastMessageText();
    EXPECT_TRUE(said.startsWith(QStringLiteral("The file “caf\uFFFD-harbour.epub” cannot be opened: its name is not valid text")))
        << said.toStdString();
    EXPECT_TRUE(vm->toastIsError());
    bool logged = false;
    for (const PlimLogEntry& entry : vm->logger().recentEntries(50))
        logged = logged
            || entry.message == QStringLiteral("Book import refused, its name is not valid text: ") + unreadable;
    EXPECT_TRUE(logged);

    // The broken book has failed and the long one is being read when the quit comes.
    ASSERT_TRUE(waitFor([&] { return vm->bookImportProgress() > 0.7; }, 120000));
    ASSERT_TRUE(vm->isImportingBook()) << "the long book was imported before the test could quit";
    const QStringList unsaved = vm->finishForQuit();
    ASSERT_EQ(unsaved.size(), 1) << unsaved.join(u'\n').toStdString();
    EXPECT_TRUE(unsaved.first() == QStringLiteral("The book \"The Long Harbour\" was not imported: Tavrel quit during its import. "
                                                  "Import it again.")
                || unsaved.first() == QStringLiteral("The book \"long-harbour.epub\" was not imported: Tavrel quit during its "
                                                     "import. Import it again."))
        << unsaved.first().toStdString();
    vm.reset();
    EXPECT_EQ(::access(rawPath.constData(), F_OK), 0) << "the file is left as it is";
}
