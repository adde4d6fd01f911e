// The desktop program's start on an X server (Xvfb, one 1366x768 screen): from its launch to
// its shown window with the library loaded, each start with a fresh home, beside
// - noManager: no window manager (nothing is asked of one, nothing waits);
// - fluxbox: a manager that lists the frame extents request and answers it only once the
//   window maps, so the program waits PlimFrameExtents::answerDeadlineMs before placing
//   the window with room for a frame;
// - silentManager: a stand-in manager that lists the request and never answers it (it tells
//   its frame only as it maps the window, and draws none): the same wait, without the
//   manager's own start and drawing in the time.
// The time is the launch-to-window time (manual time, the quit left out); `peakRSS_MB` is the
// program's peak resident size at its shown window (VmHWM) in the last start.
//
// Run: build/bench/X11StartBench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true

#include "BenchSupport.h"
#include "StandInWindowManager.h"
#include "TavrelAppProcess.h"
#include "VirtualDisplay.h"
#include "X11WindowManager.h"

#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <optional>

namespace {

enum class Manager { none, fluxbox, silent };

void BM_StartOnX11(benchmark::State& state, Manager kind)
{
    VirtualDisplay display;
    if (!display.start(QSize(1366, 768))) {
        state.SkipWithError("Xvfb is not available");
        return;
    }
    X11WindowManager manager;
    if (kind == Manager::fluxbox && !manager.start(display.display(), X11WindowManager::Kind::fluxbox)) {
        state.SkipWithError(manager.lastError().toStdString().c_str());
        return;
    }
    std::optional<StandInWindowManager> standIn;
    if (kind == Manager::silent) {
        standIn.emplace(display.display(),
                        StandInWindowManager::Behaviour { StandInWindowManager::Check::present, true, { 4, 4, 30, 4 }, true, false });
        if (!standIn->connected()) {
            state.SkipWithError("the stand-in manager could not take the screen");
            return;
        }
    }
    PrivateSessionBus bus;
    if (!bus.start()) {
        state.SkipWithError("dbus-daemon is not available");
        return;
    }
    double peakMiB = 0;
    for (auto _ : state) {
        TavrelAppProcess app(bus, display.display());
        QElapsedTimer clock;
        clock.start();
        if (!app.start() || !app.waitForWindow()) {
            state.SkipWithError("the program did not show its window");
            return;
        }
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        peakMiB = double(benchPeakResidentBytes(app.process().processId())) / (1024.0 * 1024.0);
        app.terminate();
    }
    state.counters["peakRSS_MB"] = peakMiB;
}

} // namespace

BENCHMARK_CAPTURE(BM_StartOnX11, noManager, Manager::none)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StartOnX11, fluxbox, Manager::fluxbox)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StartOnX11, silentManager, Manager::silent)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    return benchRunWithCoreApplication(argc, argv);
}
