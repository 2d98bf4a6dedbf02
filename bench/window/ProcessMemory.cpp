/*
 * Takes memory figures from /proc/self/status by field name, and resets the kernel's peak through
 * /proc/self/clear_refs.
 */
#include "bench/window/ProcessMemory.h"

#include <malloc.h>

#include <fstream>
#include <string>

namespace bench {

namespace {

std::int64_t StatusKiB(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The colon right after the name keeps a longer field that starts with it from matching.
        if (line.compare(0, field.size(), field) == 0 && line.size() > field.size() &&
            line[field.size()] == ':')
            return std::stoll(line.substr(field.size() + 1));
    }
    return 0;
}

} // namespace

std::int64_t ResidentKiB() {
    return StatusKiB("VmRSS");
}

std::int64_t PeakResidentKiB() {
    return StatusKiB("VmHWM");
}

bool RestartPeak() {
    ::malloc_trim(0);
    std::ofstream refs("/proc/self/clear_refs");
    refs << "5";
    // Forces the write now, so a refusal shows in the stream's state below.
    refs.flush();
    return bool(refs);
}

} // namespace bench
