#pragma once

#include <algorithm>
#include <QString>

#include <cstddef>
#include <functional>
#include <utility>

#include <QEvent>

// Peak resident set size in bytes (VmHWM) of this process, or of the process `pid`; 0 when
// unknown.
std::size_t benchPeakResidentBytes(long long pid = 0);

namespace benchmark {
class State;
}

// Measures the peak resident size of one benchmark: freed memory is handed back first,
// then the peak is reset, so `peakRSS_MB` is this benchmark's own peak and `opPeak_MB` the
// part above what was resident when it started (the sample data).
class BenchPeakProbe {
public:
    BenchPeakProbe();
    void report(benchmark::State& state) const;

private:
    std::size_t m_start = 0;
};

// Runs the registered benchmarks under a QCoreApplication (for code that needs an event loop
// or Qt's application object); returns the process exit status.
int benchRunWithCoreApplication(int argc, char** argv);

#include <QElapsedTimer>
#include <QString>
#include <QTimer>

class QRandomGenerator;

// `words` words of a fixed vocabulary (with non-ASCII letters), ending with a full stop.
QString benchSentence(QRandomGenerator& random, int words);

// A 1 ms timer on the main thread: the longest gap between two of its ticks, and the
// longest synchronous call noted by the benchmark.
class BenchHeartbeat {
public:
    BenchHeartbeat();
    void noteCall(qint64 nanoseconds) { m_maxCall = std::max(m_maxCall, nanoseconds); }
    double callMilliseconds() const { return double(m_maxCall) / 1e6; }
    double stallMilliseconds() const { return double(std::max(m_maxGap, m_maxCall)) / 1e6; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_maxGap = 0;
    qint64 m_maxCall = 0;
};
// CPU time of the calling thread: what it computed itself, not the time the system gave to
// other threads and processes meanwhile.
qint64 benchThreadCpuNanoseconds();

// An application (QCoreApplication, QGuiApplication or QApplication) that times every event
// it delivers on the main thread, in the main thread's CPU time. The longest delivery is the
// longest the program itself kept the main thread busy; a heartbeat's gap also counts time
// the system gave to other threads and processes.
template <typename Application>
class BenchTimedApplication : public Application {
public:
    using Application::Application;
    bool notify(QObject* receiver, QEvent* event) override
    {
        if (m_depth++ > 0) {
            const bool handled = Application::notify(receiver, event);
            --m_depth;
            return handled;
        }
        const QEvent::Type type = event->type();
        const qint64 before = benchThreadCpuNanoseconds();
        const bool handled = Application::notify(receiver, event);
        const qint64 spent = benchThreadCpuNanoseconds() - before;
        m_longest = std::max(m_longest, spent);
        if (type == QEvent::MetaCall)
            m_longestCall = std::max(m_longestCall, spent);
        --m_depth;
        return handled;
    }
    // The longest delivery since the last call (nanoseconds).
    static qint64 takeLongestDelivery()
    {
        auto* app = static_cast<BenchTimedApplication*>(Application::instance());
        return std::exchange(app->m_longest, 0);
    }
    // The longest queued call (a slot or a future's continuation run on the main thread)
    // since the last call (nanoseconds).
    static qint64 takeLongestQueuedCall()
    {
        auto* app = static_cast<BenchTimedApplication*>(Application::instance());
        return std::exchange(app->m_longestCall, 0);
    }

private:
    int m_depth = 0;
    qint64 m_longest = 0;
    qint64 m_longestCall = 0;
};

// A temporary folder for the whole run (removed at exit).
QString benchScratchDirectory();

// The usual main of a benchmark: points XDG_DATA_HOME and XDG_CONFIG_HOME into the scratch
// folder (so the logger and every default path stay away from the real home), starts a
// QCoreApplication, runs `prepare` (sample data built once, outside the timings) and then
// the benchmarks selected on the command line. Returns the process status.
int benchMain(int argc, char** argv, const std::function<void()>& prepare = {});

// The same with an application of the benchmark's choosing (a QApplication for widgets,
// a BenchTimedApplication to time events); `Application` is constructed from argc, argv.
// benchMain is benchMainWith<QCoreApplication>.
void benchUseScratchHome();
int benchRunSpecified(int argc, char** argv, const std::function<void()>& prepare);
template <typename Application>
int benchMainWith(int argc, char** argv, const std::function<void()>& prepare = {})
{
    benchUseScratchHome();
    Application app(argc, argv);
    return benchRunSpecified(argc, argv, prepare);
}
