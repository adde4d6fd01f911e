#pragma once

#include <cstddef>

// Peak resident set size of this process in bytes (VmHWM), 0 when unknown.
std::size_t benchPeakResidentBytes();
