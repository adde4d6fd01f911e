#pragma once

#include <QString>

#include <cstddef>
#include <functional>

// Peak resident set size of this process in bytes (VmHWM), 0 when unknown.
std::size_t benchPeakResidentBytes();

// A temporary folder for the whole run (removed at exit).
QString benchScratchDirectory();

// The usual main of a benchmark: points XDG_DATA_HOME and XDG_CONFIG_HOME into the scratch
// folder (so the logger and every default path stay away from the real home), starts a
// QCoreApplication, runs `prepare` (sample data built once, outside the timings) and then
// the benchmarks selected on the command line. Returns the process status.
int benchMain(int argc, char** argv, const std::function<void()>& prepare = {});
