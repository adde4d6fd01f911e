// The desktop program's memory at start on Wayland: the built program, with a fresh home and
// a session bus of its own, on weston (headless, one 1280x800 output), from its launch to
// its shown window with the library loaded; `peakRSS_MB` is the program's peak resident
// size then (VmHWM), `egl` whether it had loaded an EGL driver (libEGL_mesa or another
// vendor's). Two starts:
// - eglBuffers: the program as it starts on weston, which draws no title bars: Qt 6.4 draws
//   the window's only with its EGL client buffers, so the program keeps them.
// - sharedMemory: the same start with the plugin told to set up no EGL client buffers
//   (QT_WAYLAND_CLIENT_BUFFER_INTEGRATION=none), as the program does by itself beside a
//   compositor that draws the title bars (server-side decorations; weston offers none, so
//   the window has no title bar in this run).
//
// Run: build/bench/WaylandStartBench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true

#include "BenchSupport.h"
#include "TavrelAppProcess.h"
#include "WaylandCompositor.h"

#include <QFile>
#include <QRegularExpression>

#include <benchmark/benchmark.h>

namespace {

enum class Environment { eglBuffers, sharedMemory };

// The program's peak resident size in MiB, and whether it has an EGL driver loaded.
struct Footprint {
    double peakMiB = 0;
    bool egl = false;
};

Footprint footprintOf(qint64 pid)
{
    Footprint footprint;
    footprint.peakMiB = double(benchPeakResidentBytes(pid)) / (1024.0 * 1024.0);
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    if (maps.open(QIODevice::ReadOnly))
        footprint.egl = QRegularExpression(QStringLiteral("libEGL_[a-z]+\\.so")).match(QString::fromLatin1(maps.readAll())).hasMatch();
    return footprint;
}

void BM_StartOnWayland(benchmark::State& state, Environment environment)
{
    Footprint footprint;
    for (auto _ : state) {
        WaylandCompositor compositor;
        if (!compositor.start(WaylandCompositor::Kind::Headless, QSize(1280, 800))) {
            state.SkipWithError(compositor.lastError().toStdString().c_str());
            return;
        }
        PrivateSessionBus bus;
        if (!bus.start()) {
            state.SkipWithError("dbus-daemon is not available");
            return;
        }
        TavrelAppProcess app(bus);
        app.useWayland(compositor);
        QProcessEnvironment variables = app.environment();
        if (environment == Environment::sharedMemory)
            variables.insert(QStringLiteral("QT_WAYLAND_CLIENT_BUFFER_INTEGRATION"), QStringLiteral("none"));
        app.process().setProcessEnvironment(variables);
        if (!app.start() || !app.waitForWindow()) {
            state.SkipWithError("the program did not show its window");
            return;
        }
        footprint = footprintOf(app.process().processId());
        app.terminate();
    }
    state.counters["peakRSS_MB"] = footprint.peakMiB;
    state.counters["egl"] = footprint.egl ? 1 : 0;
}

} // namespace

BENCHMARK_CAPTURE(BM_StartOnWayland, eglBuffers, Environment::eglBuffers)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StartOnWayland, sharedMemory, Environment::sharedMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    return benchRunWithCoreApplication(argc, argv);
}
