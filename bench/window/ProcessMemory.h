#pragma once

#include <cstdint>

namespace bench {

// This process's resident memory from /proc/self/status, in KiB; 0 if unreadable.
std::int64_t ResidentKiB();
std::int64_t PeakResidentKiB(); // VmHWM

// Returns what the C library holds unused to the system, then starts the peak
// afresh from the current resident size, so that runs in one process are
// measured apart. False when the kernel refuses the reset.
bool RestartPeak();

} // namespace bench
