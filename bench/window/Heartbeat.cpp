/*
 * Times the gaps between timer beats: Start empties the list and sets the time the first gap
 * counts from, each Beat appends one gap in nanoseconds, and the queries turn the stored gaps into
 * milliseconds. Start must run before the first Beat.
 */
#include "bench/window/Heartbeat.h"

#include <algorithm>
#include <numeric>

namespace bench {

Heartbeat::Heartbeat(std::chrono::milliseconds interval) {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(interval);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Beat(); });
}

void Heartbeat::Start() {
    gaps_.clear();
    last_ = std::chrono::steady_clock::now();
    timer_.start();
}

// The time from the last beat to now counts too: a stall at the very end is a stall.
void Heartbeat::Stop() {
    Beat();
    timer_.stop();
}

void Heartbeat::Beat() {
    auto now = std::chrono::steady_clock::now();
    gaps_.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(now - last_).count());
    last_ = now;
}

double Heartbeat::LongestGapMs() const {
    if (gaps_.empty())
        return 0;
    return double(*std::max_element(gaps_.begin(), gaps_.end())) / 1e6;
}

double Heartbeat::LongestGapEndMs() const {
    auto longest = std::max_element(gaps_.begin(), gaps_.end());
    if (longest == gaps_.end())
        return 0;
    // Adding up the gaps through the longest one gives its end: 5, 30 and 5 ms give 35.
    return double(std::accumulate(gaps_.begin(), longest + 1, std::int64_t(0))) / 1e6;
}

double Heartbeat::GapPercentileMs(double share) const {
    if (gaps_.empty())
        return 0;
    std::vector<std::int64_t> sorted = gaps_;
    // The index is cut down to a whole number: a share of 0.5 over 4 gaps gives 1.5, so index 1,
    // the second smallest.
    auto at = sorted.begin() + std::ptrdiff_t(share * double(sorted.size() - 1));
    std::nth_element(sorted.begin(), at, sorted.end());
    return double(*at) / 1e6;
}

} // namespace bench
