// The titles the quit's report names when the library cannot be saved come from the books and
// articles themselves: the view model's own lines show each harmlessly (an override or a C1
// control written visibly, a line break made a blank, a long title cut), before anything else
// shows the report.

#include "ReadStudioViewModelTestFixture.h"

#include <gtest/gtest.h>

#include <QLockFile>

namespace {

// A book handed to the window and an item deleted while another program holds the library's
// lock: the quit's lines name both, their titles harmless.
TEST_F(StudioTest, TheQuitNamesTheTitlesTheLockedLibraryKeepsHarmlessly)
{
    const QString spoofed = QStringLiteral("Harbour ") + QChar(0x202E) + QStringLiteral("gnp.exe") + QChar(0x009B)
        + QStringLiteral("\nCharts");
    const QString shownSpoofed = QStringLiteral("Harbour <U+202E>gnp.exe<U+009B> Charts");
    const QString longTitle = QStringLiteral("Tide Tables ") + QString(3000, u'x');
    const ReadingItem deleted = makeItem(spoofed);
    seed({}, { deleted, makeItem(QStringLiteral("Kept article")) });
    startModel([](StudioServices& services) {
        services.durations.libraryLockWait = std::chrono::milliseconds(60000);
        services.durations.quitLockWait = std::chrono::milliseconds(500);
    });
    settle();
    QLockFile holder(dir.filePath(QStringLiteral(".library.lock")));
    holder.setStaleLockTime(0);
    ASSERT_TRUE(holder.tryLock(0));

    vm->deleteItem(deleted.id);
    vm->importBookFiles({ QStringLiteral("/books/harbour.epub"), QStringLiteral("/books/tides.epub") });
    ASSERT_EQ(fakes.books->calls.size(), 1);
    ReadingItem book;
    publishBook(dir.filePath(QStringLiteral("Books")), spoofed, book);
    ReadingItem longBook;
    publishBook(dir.filePath(QStringLiteral("Books")), longTitle, longBook);
    fakes.books->calls[0].done({ book, longBook }, {});

    const QStringList unsaved = vm->finishForQuit();
    const QString report = unsaved.join(u'\n');
    EXPECT_TRUE(unsaved.contains(QStringLiteral("  \"%1\" was not deleted; it stays in the library with its files.").arg(shownSpoofed)))
        << report.toStdString();
    EXPECT_TRUE(unsaved.contains(
        QStringLiteral("  The book \"%1\" was not added; it is kept and listed again at the next start.").arg(shownSpoofed)))
        << report.toStdString();
    const QStringList longLines = unsaved.filter(QStringLiteral("Tide Tables"));
    ASSERT_EQ(longLines.size(), 1) << report.toStdString();
    EXPECT_TRUE(longLines.first().contains(QString(100, u'x') + QChar(0x2026) + QStringLiteral("\" was not added")))
        << longLines.first().left(400).toStdString();
    EXPECT_LT(longLines.first().size(), 500);
    for (const QString& line : unsaved) {
        EXPECT_FALSE(line.contains(QChar(0x202E)) || line.contains(QChar(0x009B)) || line.contains(u'\n')) << line.toStdString();
    }
    vm.reset();
}

} // namespace
