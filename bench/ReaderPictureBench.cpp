// An ordinary SVG picture (a chart of shapes, a gradient and text, 800 x 600) drawn the way
// the reader draws SVG pictures of outside origin, by the drawing process
// (tavrel-picture-render, started for each picture, under its limits), against drawing it
// in this process with Qt's SVG module. Each reports `peak_child_mb` (the largest peak
// resident size of a drawing process, from the kernel's count of reaped children) and
// `peak_mb` (this process's own).
//
// Run: build/bench/ReaderPictureBench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
// (offscreen by itself).

#include "BenchSupport.h"

#include "ReaderPictureProcess.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImageReader>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

namespace {

QByteArray chart()
{
    QByteArray svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"400\" height=\"300\" viewBox=\"0 0 400 300\">"
                     "<defs><linearGradient id=\"g\" x2=\"0\" y2=\"1\"><stop offset=\"0\" stop-color=\"#3a7bd5\"/>"
                     "<stop offset=\"1\" stop-color=\"#00d2ff\"/></linearGradient></defs>"
                     "<rect width=\"400\" height=\"300\" fill=\"#fbfbf8\"/>";
    for (int i = 0; i < 24; ++i) {
        const int height = 40 + (i * 37) % 200;
        svg += "<rect x=\"" + QByteArray::number(20 + i * 15) + "\" y=\"" + QByteArray::number(260 - height)
            + "\" width=\"11\" height=\"" + QByteArray::number(height) + "\" fill=\"url(#g)\"/>";
    }
    svg += "<polyline fill=\"none\" stroke=\"#d04040\" stroke-width=\"2\" points=\"";
    for (int i = 0; i < 60; ++i)
        svg += QByteArray::number(20 + i * 6) + ',' + QByteArray::number(150 + (i * 53) % 90 - 45) + ' ';
    svg += "\"/><text x=\"20\" y=\"290\" font-size=\"14\" fill=\"#333\">Harbour arrivals by week</text></svg>";
    return svg;
}

const QSize box(800, 600);

void report(benchmark::State& state)
{
    rusage children {};
    ::getrusage(RUSAGE_CHILDREN, &children);
    state.counters["peak_child_mb"] = double(children.ru_maxrss) / 1024.0;
    state.counters["peak_mb"] = double(benchPeakResidentBytes()) / (1024.0 * 1024.0);
}

void BM_DrawInProcess(benchmark::State& state)
{
    const QByteArray svg = chart();
    for (auto _ : state) {
        QBuffer buffer;
        buffer.setData(svg);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, "svg");
        reader.setScaledSize(box);
        const QImage image = reader.read();
        if (image.size() != box)
            state.SkipWithError("the picture was not drawn");
        benchmark::DoNotOptimize(image.constBits());
    }
    report(state);
}
BENCHMARK(BM_DrawInProcess)->Unit(benchmark::kMillisecond);

void BM_DrawInDrawingProcess(benchmark::State& state)
{
    const QByteArray svg = chart();
    for (auto _ : state) {
        const auto drawn = ReaderPictureProcess::draw(svg, box, true);
        if (!drawn || drawn->image.size() != box)
            state.SkipWithError(drawn ? "the picture was drawn at another size" : qPrintable(drawn.error()));
        benchmark::DoNotOptimize(drawn);
    }
    report(state);
}
BENCHMARK(BM_DrawInDrawingProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return benchMainWith<QGuiApplication>(argc, argv);
}
