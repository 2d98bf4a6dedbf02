#pragma once

#include "net/Loop.h"
#include "relay/PassClock.h"

namespace net {

// The relay's clock on the loop: a wish for a pass is one timer, and the
// pass it fires in ends with the relay's end of pass like any other.
class LoopClock final : public relay::PassClock {
  public:
    explicit LoopClock(Loop& loop) : timer_(loop, [] {}) {}
    Clock::time_point Now() const override { return Loop::Clock::now(); }
    void PassAt(Clock::time_point at) override { timer_.ArmAt(at); }

  private:
    Timer timer_;
};

} // namespace net
