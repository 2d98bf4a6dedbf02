#pragma once

#include <chrono>

namespace relay {

// The loop's time as the relay sees it, and one wake-up: the relay paces
// polls and user lists by it, and looks again at the end of the pass asked for.
class PassClock {
  public:
    using Clock = std::chrono::steady_clock;
    virtual ~PassClock() = default;
    virtual Clock::time_point Now() const = 0;
    // A pass of the loop runs at or soon after at; replaces an earlier wish.
    virtual void PassAt(Clock::time_point at) = 0;
};

} // namespace relay
