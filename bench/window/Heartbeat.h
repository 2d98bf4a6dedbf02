#pragma once

#include <QTimer>

#include <chrono>
#include <cstdint>
#include <vector>

namespace bench {

// A timer that beats every few milliseconds in the event loop it lives in;
// the gaps between beats show how long the loop was kept from its events.
class Heartbeat {
  public:
    explicit Heartbeat(std::chrono::milliseconds interval);

    void Start();
    void Stop();

    double LongestGapMs() const;
    // When the longest gap ended, counted from Start.
    double LongestGapEndMs() const;
    // The gap that `share` of all gaps do not exceed.
    double GapPercentileMs(double share) const;
    std::size_t Beats() const { return gaps_.size(); }

  private:
    void Beat();

    QTimer timer_;
    std::chrono::steady_clock::time_point last_;
    std::vector<std::int64_t> gaps_; // nanoseconds
};

} // namespace bench
