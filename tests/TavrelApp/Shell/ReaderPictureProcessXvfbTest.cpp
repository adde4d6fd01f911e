// The built program on a real X server, under an address-space cap, opening a book whose
// chapter and cover are an SVG picture that costs minutes and gigabytes to draw (a long
// path with a dash pattern finer than a pixel): the picture is drawn by a process of its
// own that passes its limits and ends, the window lives within the cap and opens the same
// book again at its next start, and quitting while such a picture is being drawn ends the
// program and its drawing processes at once.
#include "CostlyPictures.h"
#include "MissingService.h"
#include "ReadLibraryStore.h"
#include "TavrelAppProcess.h"
#include "VirtualDisplay.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

namespace {

// The program's address space is capped here: far below the gigabytes the picture would
// take in the window, well above what the program needs.
constexpr rlim_t addressSpaceCap = rlim_t(3) << 30;

// AddressSanitizer and ThreadSanitizer reserve terabytes of shadow address space at start: a
// sanitizer build of the program cannot run under an address-space cap. There the cap is not
// set, and the window's resident memory is what stays below it.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool addressSpaceCapped = false;
#else
constexpr bool addressSpaceCapped = true;
#endif

// A library of one book in the program's fresh home, whose cover and first chapter's
// picture (in `book`) are the dashed picture.
bool writeLibrary(const QString& home, const QString& book)
{
    const QString library = home + QStringLiteral("/data/Korvahn/Tavrel");
    if (!QDir().mkpath(book + QStringLiteral("/images")))
        return false;
    const QByteArray picture = dashedSVGPicture();
    for (const char* name : { "/images/dashed.svg", "/cover.svg" }) {
        QFile file(book + QLatin1String(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(picture) != picture.size())
            return false;
    }
    ReadingItem item;
    item.id = QUuid::createUuid();
    item.kind = ReadingSourceKind::epubBook;
    item.sourceName = QStringLiteral("EPUB");
    item.title = QStringLiteral("A Book of Fine Dashes");
    item.bookDirectoryPath = book;
    item.localCoverPath = book + QStringLiteral("/cover.svg");
    item.publishedAt = item.savedAt = QDateTime::currentDateTimeUtc();
    EBookChapter chapter;
    chapter.id = QStringLiteral("c1");
    chapter.title = QStringLiteral("The First Chapter");
    chapter.href = QStringLiteral("c1.xhtml");
    chapter.blocks = { ReadingContentBlock::paragraph(QUuid::createUuid(), QStringLiteral("Before the picture.")),
                       ReadingContentBlock::image(QUuid::createUuid(), QStringLiteral("images/dashed.svg"),
                                                  QStringLiteral("A dashed drawing")),
                       ReadingContentBlock::paragraph(QUuid::createUuid(), QStringLiteral("After the picture.")) };
    item.chapters = { chapter };
    ReadLibraryStore store(library);
    store.markBootstrapped();
    return store.saveItems({ item });
}

// The drawing processes the program has running now.
QList<pid_t> drawingProcesses(qint64 parent)
{
    QList<pid_t> found;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool number = false;
        const pid_t pid = entry.toInt(&number);
        if (!number)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const qsizetype open = line.indexOf('(');
        const qsizetype close = line.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (line.mid(open + 1, close - open - 1).startsWith("tavrel-picture") && fields.size() > 1
            && fields[1].toLongLong() == parent && fields[0] != "Z")
            found << pid;
    }
    return found;
}

struct CappedApp {
    TavrelAppProcess app;
    CappedApp(PrivateSessionBus& bus, const QString& display) : app(bus, display)
    {
        if (addressSpaceCapped)
            app.process().setChildProcessModifier([] {
                const rlimit cap { addressSpaceCap, addressSpaceCap };
                ::setrlimit(RLIMIT_AS, &cap);
            });
    }
};

} // namespace

TEST(ReaderPictureProcessXvfb, AWindowShowingAPictureThatCostsGigabytesLivesAndQuitsAtOnce)
{
    VirtualDisplay display;
    PrivateSessionBus bus;
    if (const auto missing = startDisplayAndBus(display, bus))
        SKIP_MISSING_SERVICE() << *missing;

    QTemporaryDir books;
    CappedApp first(bus, display.display());
    TavrelAppProcess& app = first.app;
    ASSERT_TRUE(writeLibrary(app.home(), books.filePath(QStringLiteral("dashed"))));
    ASSERT_TRUE(app.start());
    const qint64 pid = app.process().processId();
    ASSERT_TRUE(TavrelAppProcess::waitFor([&] {
        return app.call(QStringLiteral("IsLoaded")).toBool() && app.call(QStringLiteral("IsWindowVisible")).toBool();
    })) << app.process().readAll().constData();
    EXPECT_EQ(app.call(QStringLiteral("ItemTitles")).toStringList(), QStringList { QStringLiteral("A Book of Fine Dashes") });
    // The book opens at start: its pictures are drawn, each by a process that passes a limit.
    QList<pid_t> seen;
    ASSERT_TRUE(TavrelAppProcess::waitFor([&] {
        seen << drawingProcesses(pid);
        return !seen.isEmpty();
    })) << app.process().readAll().constData();
    ASSERT_TRUE(TavrelAppProcess::waitFor([&] {
        const QList<pid_t> now = drawingProcesses(pid);
        seen << now;
        return now.isEmpty();
    }));
    // The window lives, within the cap.
    EXPECT_EQ(app.process().state(), QProcess::Running);
    EXPECT_TRUE(app.call(QStringLiteral("IsWindowVisible")).toBool());
    const qint64 peak = processMemoryPeak(addressSpaceCapped ? "VmPeak:" : "VmHWM:", pid);
    std::printf("[ memory   ] the window's %s peaked at %lld MB (cap %lld MB)\n",
                addressSpaceCapped ? "address space" : "resident memory", peak >> 20, qint64(addressSpaceCap >> 20));
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, qint64(addressSpaceCap));
    EXPECT_EQ(app.terminate(), std::optional<int>(0));

    // The next start opens the same book, and lives; quitting while its picture is being
    // drawn ends the program and the drawing at once.
    CappedApp second(bus, display.display());
    TavrelAppProcess& again = second.app;
    // The first run's home and library, as the program left them.
    QDir(again.home() + QStringLiteral("/data")).removeRecursively();
    ASSERT_TRUE(QDir().rename(app.home() + QStringLiteral("/data"), again.home() + QStringLiteral("/data")));
    ASSERT_TRUE(again.start());
    const qint64 againPid = again.process().processId();
    QList<pid_t> drawing;
    ASSERT_TRUE(TavrelAppProcess::waitFor([&] { return !(drawing = drawingProcesses(againPid)).isEmpty(); }))
        << again.process().readAll().constData();
    EXPECT_TRUE(again.call(QStringLiteral("IsLoaded")).toBool());
    QElapsedTimer quitting;
    quitting.start();
    EXPECT_EQ(again.terminate(), std::optional<int>(0));
    const qint64 quitMs = quitting.elapsed();
    std::printf("[ quit     ] during a drawing: the program ended in %lld ms\n", quitMs);
    EXPECT_LT(quitMs, 4000); // the drawing alone would hold it for 10 s
    for (const pid_t child : drawing)
        EXPECT_NE(::kill(child, 0), 0) << "drawing process " << child << " lives on";
}
