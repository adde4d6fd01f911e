#pragma once

#include <cstddef>

// Peak resident set size of this process in bytes (VmHWM), 0 when unknown.
std::size_t benchPeakResidentBytes();

// Runs the registered benchmarks under a QCoreApplication (for code that needs an event loop
// or Qt's application object); returns the process exit status.
int benchRunWithCoreApplication(int argc, char** argv);
