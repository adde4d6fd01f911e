// Frame cost of the glass look on a 1280 x 820 window: the ground, a header bar with
// buttons, three cards of text and a toast, painted whole (a full repaint, the worst case
// of a frame) at device pixel ratio 1 and 2, and while the window is being resized (the
// ground's cache is rebuilt each frame). A frame at 60 Hz has 16.7 ms.
#include "BenchSupport.h"
#include "PlimGlassComponents.h"
#include "PlimTypography.h"
#include "PlimUnifiedTitlebar.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

namespace {

// Times QWidget::render of one sample window into a QImage. Each benchmark run gets its own window
// from studioLikeWindow, which shows it and handles the pending events once, so the first show and
// layout fall outside the timed loop. BM_FullFrame keeps the window's size and varies the image's
// pixel ratio, while BM_ResizeFrame gives the window another width before each render. The caller
// owns the window, and it has to go before the QApplication in main does.
std::unique_ptr<QWidget> studioLikeWindow()
{
    auto window = std::make_unique<QWidget>();
    window->resize(1280, 820);
    auto* ground = new PlimGroundBackground(PlimProductPalette::deepAmber, window.get());
    auto* outer = new QVBoxLayout(window.get());
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(ground);
    auto* column = new QVBoxLayout(ground);
    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->addWidget(new PlimBrandMark(26, PlimBrandMarkStyle::app(PlimAppIdentity::tavrel)));
    row->addWidget(plimLabel(QStringLiteral("Tavrel"), plimFont(15, QFont::Bold), Qt::white));
    row->addStretch(1);
    for (const char* title : {"Refresh", "Import", "Read Aloud"}) {
        row->addWidget(new PlimGlassButton(QString::fromLatin1(title)));
    }
    row->addWidget(new PlimPrimaryButton(QStringLiteral("Add Feed")));
    column->addWidget(new PlimUnifiedHeaderBar(header));
    for (int i = 0; i < 3; ++i) {
        auto* card = new PlimGlassCard(16, 14);
        card->contentLayout()->addWidget(plimLabel(QStringLiteral("A long read about the quiet web %1").arg(i),
                                                   plimFont(PlimTextStyle::title3, QFont::DemiBold), PlimGlassTokens::textPrimary()));
        card->contentLayout()->addWidget(plimLabel(QStringLiteral("An excerpt of the article that runs over a line or two."),
                                                   plimFont(PlimTextStyle::body), PlimGlassTokens::textSecondary()));
        column->addWidget(card);
    }
    column->addWidget(new PlimToastBanner(QStringLiteral("Saved to your library"), false), 0, Qt::AlignHCenter);
    column->addStretch(1);
    plimUnifiedTitlebarWindow(window.get(), PlimUnifiedTitlebarMode::unifiedHeader);
    window->show();
    QCoreApplication::processEvents();
    return window;
}

void BM_FullFrame(benchmark::State& state)
{
    // Benchmark arguments are whole numbers, so the ratio comes in tenths: 15 gives 1.5.
    const qreal dpr = state.range(0) / 10.0;
    auto window = studioLikeWindow();
    // The image is sized in device pixels, 2560 x 1640 at ratio 2. Without the ratio set on it as
    // well, the window would be drawn at 1 and cover only the top left quarter.
    QImage frame(QSize(1280, 820) * dpr, QImage::Format_ARGB32_Premultiplied);
    frame.setDevicePixelRatio(dpr);
    for (auto _ : state) {
        window->render(&frame);
        benchmark::DoNotOptimize(frame.constBits());
    }
    state.counters["peak_rss_MB"] = benchPeakResidentBytes() / 1e6;
}
BENCHMARK(BM_FullFrame)->Arg(10)->Arg(15)->Arg(20)->Unit(benchmark::kMillisecond);

void BM_ResizeFrame(benchmark::State& state)
{
    auto window = studioLikeWindow();
    // 1300 x 840 at ratio 2 has room for the widest window asked for below, 1299 x 820.
    QImage frame(QSize(1300, 840) * 2, QImage::Format_ARGB32_Premultiplied);
    frame.setDevicePixelRatio(2);
    int step = 0;
    for (auto _ : state) {
        // Widths run from 1260 to 1299 and start over, so no two requests in a row are the same
        // and each one is a real resize.
        window->resize(1260 + (step++ % 40), 820);
        // Inside the timed loop on purpose: work the resize has queued counts towards the frame.
        QCoreApplication::processEvents();
        window->render(&frame);
        benchmark::DoNotOptimize(frame.constBits());
    }
}
BENCHMARK(BM_ResizeFrame)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Qt picks its platform plugin while the application is constructed, so this has to come
    // first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
