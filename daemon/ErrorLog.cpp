/*
 * Prefixes messages and writes them to the error stream; Report goes through the repeat filter,
 * Journal bypasses it, and Tick writes what the filter has expired.
 */
#include "daemon/ErrorLog.h"

#include <algorithm>
#include <chrono>

namespace serverd {

namespace {

constexpr std::string_view kPrefix = "parlan-serverd: ";

} // namespace

void ErrorLog::Report(const std::string& message) {
    if (repeats_.Admit(message, RepeatFilter::Clock::now()))
        err_.WriteLine(std::string(kPrefix) + message);
}

void ErrorLog::Journal(const std::string& message) {
    err_.WriteLine(std::string(kPrefix) + message);
}

void ErrorLog::Tick() {
    for (const std::string& line : repeats_.Expire(RepeatFilter::Clock::now()))
        err_.WriteLine(std::string(kPrefix) + line);
}

int ErrorLog::MillisecondsToTick() const {
    std::optional<RepeatFilter::Clock::time_point> next = repeats_.NextExpiry();
    if (!next)
        return -1;
    // Rounded up so that the wait does not end before the expiry: 0.4 ms becomes 1.
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - RepeatFilter::Clock::now());
    // An overdue expiry gives 0, because -1 means never.
    return static_cast<int>(std::max<long>(wait.count(), 0));
}

} // namespace serverd
