// Import of a large EPUB (300 chapters, about 20 MB: text plus pictures), a 200-page CBZ
// (about 40 MB of page images) and four EPUBs whose navigation document is 4 MiB (one well-
// formed, with tens of thousands of nested links; one loose HTML whose links never close;
// two hostile, of nav elements that never close, each inside the one before, every one the
// table of contents or none of them; each packed into a few kilobytes), all generated on
// first use, through the real engine (libarchive unpacking, checks, chapter extraction,
// contents, page ordering).
//
// A book shaped like a long serial (2,014 short chapters, about 11 MB: mostly text, a few
// pictures) shows the cost per chapter.
//
// Run: build/bench/BookImportBench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
// (processCPU_ms: CPU time of all threads per import, which the wall clock hides)
// Instructions of one import of a hostile navigation document (NestedNavigation, or
// NestedUntypedNavigation), which a loaded machine's clock does not show steadily:
//   valgrind --tool=callgrind --toggle-collect='EBookEngine::importBook*'
//     build/bench/BookImportBench --benchmark_filter=NestedNavigation --benchmark_min_time=0
// (one command line)
// Peak memory of one kind alone:
//   /usr/bin/time -v build/bench/BookImportBench --benchmark_filter=Epub300
//   /usr/bin/time -v build/bench/BookImportBench --benchmark_filter=Epub2014
//   /usr/bin/time -v build/bench/BookImportBench --benchmark_filter=Cbz
//   /usr/bin/time -v build/bench/BookImportBench --benchmark_filter=Navigation
// (that figure includes generating the archive in memory; the peakRSS_MB counter is the
// peak from the start of the measured imports).

#include "BenchSupport.h"
#include "EBookEngine.h"
#include "EBookImportFolder.h"
#include "ZipFixtureWriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <fstream>

#include <malloc.h>
#include <time.h>

namespace {

QString scratch()
{
    return benchScratchDirectory();
}

// Incompressible bytes, as real JPEG and PNG data are.
QByteArray pictureBytes(QRandomGenerator& random, int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    random.fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    bytes[0] = char(0xFF);
    bytes[1] = char(0xD8);
    return bytes;
}

QString chapterHTML(QRandomGenerator& random, int chapter, int paragraphs = 60)
{
    static const QStringList words = QStringLiteral(
        "the reader library chapter morning river silence window letter garden mountain harbour evening "
        "stranger promise winter journey lantern shadow whisper orchard meadow thunder ember compass "
        "kitap okuma bölüm sabah nehir sessizlik pencere mektup bahçe dağ liman akşam yolculuk ışık gölge")
        .split(QLatin1Char(' '));
    QString html = QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\">"
                                  "<head><title>c</title><link rel=\"stylesheet\" href=\"../style.css\"/></head><body>");
    html += QStringLiteral("<h1>Chapter %1</h1>").arg(chapter + 1);
    for (int paragraph = 0; paragraph < paragraphs; ++paragraph) {
        html += QStringLiteral("<p>");
        for (int word = 0; word < 70; ++word) {
            html += words[int(random.bounded(qsizetype(words.size())))];
            html += QLatin1Char(' ');
        }
        html += QStringLiteral("</p>\n");
        if (paragraph % 20 == 10) {
            html += QStringLiteral("<img src=\"../Images/img%1.jpg\" alt=\"Figure\"/>").arg((chapter + paragraph) % 100);
        }
    }
    return html + QStringLiteral("</body></html>");
}

// `chapters` chapters of `paragraphs` paragraphs each, `pictures` pictures of
// `pictureSize` bytes, written to `fileName` in the scratch folder.
QString generatedEpub(const QString& fileName, int chapters, int paragraphs, int pictures, int pictureSize)
{
    QRandomGenerator random(42);
    ZipFixtureWriter zip = ZipFixtureWriter::epubSkeleton(QStringLiteral("OEBPS/content.opf"));
    QString manifest;
    QString spine;
    QString nav = QStringLiteral("<html><body><nav epub:type=\"toc\"><ol>");
    for (int i = 0; i < chapters; ++i) {
        const QString name = QStringLiteral("ch%1.xhtml").arg(i + 1, 3, 10, QLatin1Char('0'));
        manifest += QStringLiteral("<item id=\"c%1\" href=\"Text/%2\" media-type=\"application/xhtml+xml\"/>\n")
                        .arg(i)
                        .arg(name);
        spine += QStringLiteral("<itemref idref=\"c%1\"/>\n").arg(i);
        nav += QStringLiteral("<li><a href=\"../Text/%1\">Chapter %2</a></li>").arg(name).arg(i + 1);
        zip.addFile(QStringLiteral("OEBPS/Text/") + name, chapterHTML(random, i, paragraphs).toUtf8());
    }
    for (int i = 0; i < pictures; ++i) {
        manifest += QStringLiteral("<item id=\"i%1\" href=\"Images/img%1.jpg\" media-type=\"image/jpeg\"/>\n").arg(i);
        zip.addFile(QStringLiteral("OEBPS/Images/img%1.jpg").arg(i), pictureBytes(random, pictureSize), false);
    }
    zip.addFile(QStringLiteral("OEBPS/Images/cover.jpg"), pictureBytes(random, 300 * 1024), false);
    zip.addFile(QStringLiteral("OEBPS/Nav/nav.xhtml"), (nav + QStringLiteral("</ol></nav></body></html>")).toUtf8());
    zip.addFile(QStringLiteral("OEBPS/style.css"), "p { margin: 0 }");
    zip.addFile(QStringLiteral("OEBPS/content.opf"),
                QStringLiteral("<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\">"
                               "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>Benchmark</dc:title>"
                               "</metadata><manifest>%1"
                               "<item id=\"nav\" href=\"Nav/nav.xhtml\" media-type=\"application/xhtml+xml\" properties=\"nav\"/>"
                               "<item id=\"cover\" href=\"Images/cover.jpg\" media-type=\"image/jpeg\" properties=\"cover-image\"/>"
                               "<item id=\"css\" href=\"style.css\" media-type=\"text/css\"/>"
                               "</manifest><spine>%2</spine></package>")
                    .arg(manifest, spine)
                    .toUtf8());
    const QString file = scratch() + QLatin1Char('/') + fileName;
    zip.write(file);
    return file;
}

const QString& largeEpub()
{
    static const QString path = generatedEpub(QStringLiteral("large.epub"), 300, 60, 100, 175 * 1024);
    return path;
}

// About 11 MB: 2,014 chapters of a dozen paragraphs (7 MB of text) and 100 pictures.
const QString& serialEpub()
{
    static const QString path = generatedEpub(QStringLiteral("serial.epub"), 2014, 12, 100, 64 * 1024);
    return path;
}

enum class NavigationShape { wellFormed, unclosedLinks, unclosedNavs, unclosedUntypedNavs };

// 300 short chapters and a navigation document of just under 4 MiB (the largest read), of
// nested links to every chapter, links that never close, or nav elements that never close
// (each named the table of contents, or none).
QString epubWithBigNavigation(NavigationShape shape)
{
    const int chapters = 300;
    const qsizetype navigationBytes = 4 * 1024 * 1024 - 4096;
    ZipFixtureWriter zip = ZipFixtureWriter::epubSkeleton(QStringLiteral("OEBPS/content.opf"));
    QString manifest;
    QString spine;
    QString unit;
    for (int i = 1; i <= chapters; ++i) {
        manifest += QStringLiteral("<item id=\"c%1\" href=\"Text/ch%1.xhtml\" media-type=\"application/xhtml+xml\"/>\n").arg(i);
        spine += QStringLiteral("<itemref idref=\"c%1\"/>").arg(i);
        zip.addFile(QStringLiteral("OEBPS/Text/ch%1.xhtml").arg(i),
                    QStringLiteral("<html xmlns=\"http://www.w3.org/1999/xhtml\"><body><h1>Chapter %1</h1><p>Words of "
                                   "chapter %1, a few of them.</p></body></html>")
                        .arg(i)
                        .toUtf8());
        switch (shape) {
        case NavigationShape::wellFormed:
            unit += QStringLiteral("<li><a href=\"../Text/ch%1.xhtml#start\">Chapter %1</a><ol><li><a href=\"../Text/"
                                   "ch%1.xhtml#part\">Part of chapter %1</a></li></ol></li>\n")
                        .arg(i);
            break;
        case NavigationShape::unclosedLinks:
            unit += QStringLiteral("<li><a href=\"../Text/ch%1.xhtml\">Chapter %1 ").arg(i);
            break;
        case NavigationShape::unclosedNavs:
            unit += QStringLiteral("<nav epub:type=\"toc\"><a href=\"../Text/ch%1.xhtml\">Chapter %1 ").arg(i);
            break;
        case NavigationShape::unclosedUntypedNavs:
            unit += QStringLiteral("<nav><a href=\"../Text/ch%1.xhtml\">Chapter %1 ").arg(i);
            break;
        }
    }
    const bool navsClose = shape == NavigationShape::wellFormed || shape == NavigationShape::unclosedLinks;
    const QString head = navsClose ? QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?><html xmlns=\"http://www.w3.org/1999/"
                                                    "xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\"><body><nav epub:type=\"toc\"><ol>")
                                   : QStringLiteral("<html><body>");
    const QString tail = navsClose ? QStringLiteral("</ol></nav></body></html>") : QString();
    QString navigation = head;
    while (navigation.size() + unit.size() + tail.size() < navigationBytes) {
        navigation += unit;
    }
    navigation += tail;
    zip.addFile(QStringLiteral("OEBPS/Nav/nav.xhtml"), navigation.toUtf8());
    zip.addFile(QStringLiteral("OEBPS/content.opf"),
                QStringLiteral("<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\">"
                               "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>Contents</dc:title>"
                               "</metadata><manifest>%1"
                               "<item id=\"nav\" href=\"Nav/nav.xhtml\" media-type=\"application/xhtml+xml\" properties=\"nav\"/>"
                               "</manifest><spine>%2</spine></package>")
                    .arg(manifest, spine)
                    .toUtf8());
    const QString names[] = { QStringLiteral("/big-nav.epub"), QStringLiteral("/loose-nav.epub"),
                              QStringLiteral("/nested-nav.epub"), QStringLiteral("/nested-untyped-nav.epub") };
    const QString file = scratch() + names[int(shape)];
    zip.write(file);
    return file;
}

const QString& largeCbz()
{
    static const QString path = [] {
        QRandomGenerator random(7);
        ZipFixtureWriter zip;
        for (int i = 0; i < 200; ++i) {
            zip.addFile(QStringLiteral("Chapter %1/page%2.jpg").arg(i / 20 + 1).arg(i % 20 + 1),
                        pictureBytes(random, 200 * 1024), false);
        }
        const QString file = scratch() + QStringLiteral("/large.cbz");
        zip.write(file);
        return file;
    }();
    return path;
}

// CPU time of the whole process (every thread) so far, in seconds.
double processCPUSeconds()
{
    timespec now {};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

void runImport(benchmark::State& state, const QString& file, bool isComic, bool countContents = false)
{
    // The archive was generated in memory: hand that back and restart the peak, so the
    // reported peak is the import's own.
    ::malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    const EBookEngine engine(scratch() + QStringLiteral("/Books"));
    qint64 parts = 0;
    qint64 contents = 0;
    double processCPU = 0;
    for (auto _ : state) {
        const double cpuBefore = processCPUSeconds();
        auto item = engine.importBook(file);
        processCPU += processCPUSeconds() - cpuBefore;
        if (!item) {
            state.SkipWithError(item.error().errorDescription().toStdString().c_str());
            return;
        }
        parts = isComic ? item->comicPages.size() : item->chapters.size();
        contents = item->tableOfContents.size();
        benchmark::DoNotOptimize(item);
        state.PauseTiming();
        EBookImportFolder::discardPublished(*item->bookDirectoryPath);
        state.ResumeTiming();
    }
    state.counters["archive_MB"] = double(QFileInfo(file).size()) / 1e6;
    state.counters[isComic ? "pages" : "chapters"] = double(parts);
    if (countContents) {
        state.counters["contents"] = double(contents);
    }
    state.counters["peakRSS_MB"] = double(benchPeakResidentBytes()) / 1e6;
    // CPU time of all the import's threads per import: the work of the helper threads, which
    // the wall clock hides.
    state.counters["processCPU_ms"] = benchmark::Counter(processCPU * 1e3, benchmark::Counter::kAvgIterations);
}

void BM_ImportEpub300Chapters(benchmark::State& state)
{
    runImport(state, largeEpub(), false);
}

void BM_ImportEpub2014Chapters(benchmark::State& state)
{
    runImport(state, serialEpub(), false);
}

void BM_ImportCbz200Pages(benchmark::State& state)
{
    runImport(state, largeCbz(), true);
}

void BM_ImportEpubWith4MiBNavigation(benchmark::State& state)
{
    static const QString file = epubWithBigNavigation(NavigationShape::wellFormed);
    runImport(state, file, false, true);
}

void BM_ImportEpubWith4MiBLooseNavigation(benchmark::State& state)
{
    static const QString file = epubWithBigNavigation(NavigationShape::unclosedLinks);
    runImport(state, file, false, true);
}

void BM_ImportEpubWith4MiBNestedNavigation(benchmark::State& state)
{
    static const QString file = epubWithBigNavigation(NavigationShape::unclosedNavs);
    runImport(state, file, false, true);
}

void BM_ImportEpubWith4MiBNestedUntypedNavigation(benchmark::State& state)
{
    static const QString file = epubWithBigNavigation(NavigationShape::unclosedUntypedNavs);
    runImport(state, file, false, true);
}

} // namespace

BENCHMARK(BM_ImportEpub300Chapters)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportEpub2014Chapters)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportCbz200Pages)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportEpubWith4MiBNavigation)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportEpubWith4MiBLooseNavigation)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportEpubWith4MiBNestedNavigation)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportEpubWith4MiBNestedUntypedNavigation)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    return benchMain(argc, argv);
}
