/*
 * Takes memory figures from /proc, CPU time from the thread's clock and stalls from a timer, and
 * provides the start-up path of the benchmark programs. benchMain() goes through benchMainWith(),
 * which redirects the home folders, constructs the application and then calls benchRunSpecified().
 * The redirection comes first so that the application and the sample data already see it. The
 * scratch folder is one static object shared by all callers.
 */
#include "BenchSupport.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QStringList>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <ctime>
#include <fstream>
#include <malloc.h>
#include <string>

std::size_t benchPeakResidentBytes(long long pid)
{
    std::ifstream status(pid > 0 ? "/proc/" + std::to_string(pid) + "/status" : std::string("/proc/self/status"));
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            // The line holds a label, blanks and a number in kB; stoull skips the blanks and stops
            // at the unit, so 2048 kB gives 2097152.
            return std::stoull(line.substr(6)) * 1024;
        }
    }
    return 0;
}

namespace {

std::size_t currentResidentBytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stoull(line.substr(6)) * 1024;
        }
    }
    return 0;
}

} // namespace

BenchPeakProbe::BenchPeakProbe()
{
    ::malloc_trim(0);
    // Writing 5 makes Linux reset the peak to the current resident size. The temporary stream
    // closes at the end of the statement, so the reset is done before the start value is read.
    std::ofstream("/proc/self/clear_refs") << "5";
    m_start = currentResidentBytes();
}

void BenchPeakProbe::report(benchmark::State& state) const
{
    const std::size_t peak = benchPeakResidentBytes();
    state.counters["peakRSS_MB"] = double(peak) / 1e6;
    // The sizes are unsigned: a peak below the start would wrap around to a huge number, hence the
    // 0.
    state.counters["opPeak_MB"] = double(peak > m_start ? peak - m_start : 0) / 1e6;
}

qint64 benchThreadCpuNanoseconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

int benchRunWithCoreApplication(int argc, char** argv)
{
    return benchMain(argc, argv, {});
}

QString benchSentence(QRandomGenerator& random, int words)
{
    static const QStringList vocabulary = QStringLiteral(
        "the reader library feed article chapter highlight note research engineer community release "
        "version update offline archive export import comic page image caption author source published "
        "saved progress minute çalışma öğrenci über naïve language model summary question answer")
                                              .split(u' ');
    QString text;
    for (int i = 0; i < words; ++i) {
        if (i > 0)
            text += u' ';
        text += vocabulary.at(random.bounded(vocabulary.size()));
    }
    return text + u'.';
}

BenchHeartbeat::BenchHeartbeat()
{
    m_timer.setInterval(1);
    m_timer.setTimerType(Qt::PreciseTimer);
    // Ticks need a running event loop. A call that blocks it for 200 ms shows up as one gap of
    // about that length.
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
        m_maxGap = std::max(m_maxGap, m_clock.nsecsElapsed());
        m_clock.restart();
    });
    m_clock.start();
    m_timer.start();
}

QString benchScratchDirectory()
{
    static QTemporaryDir directory(QDir::tempPath() + QStringLiteral("/tavrel-bench-XXXXXX"));
    return directory.path();
}

void benchUseScratchHome()
{
    qputenv("XDG_DATA_HOME", QFile::encodeName(benchScratchDirectory()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(benchScratchDirectory() + QStringLiteral("/config")));
}

int benchRunSpecified(int argc, char** argv, const std::function<void()>& prepare)
{
    ::benchmark::Initialize(&argc, argv);
    // Leaves before `prepare`, so a mistyped option does not cost the building of sample data.
    if (::benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    if (prepare) {
        prepare();
    }
    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    return 0;
}

int benchMain(int argc, char** argv, const std::function<void()>& prepare)
{
    return benchMainWith<QCoreApplication>(argc, argv, prepare);
}
