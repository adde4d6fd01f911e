#include "BenchSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

std::size_t benchPeakResidentBytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stoull(line.substr(6)) * 1024;
        }
    }
    return 0;
}

QString benchScratchDirectory()
{
    static QTemporaryDir directory(QDir::tempPath() + QStringLiteral("/tavrel-bench-XXXXXX"));
    return directory.path();
}

int benchMain(int argc, char** argv, const std::function<void()>& prepare)
{
    qputenv("XDG_DATA_HOME", QFile::encodeName(benchScratchDirectory()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(benchScratchDirectory() + QStringLiteral("/config")));
    QCoreApplication app(argc, argv);
    ::benchmark::Initialize(&argc, argv);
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
