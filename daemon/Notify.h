#pragma once

#include "relay/Views.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>

namespace serverd {

// What systemd hears of the service over $NOTIFY_SOCKET: ready, a status line,
// the watchdog's keep-alive and stopping. Without that variable (not run by
// systemd, or not Type=notify) nothing is sent and no tick is asked for.
class Notify {
  public:
    using Clock = std::chrono::steady_clock;
    // How often the status line may change.
    static constexpr std::chrono::seconds kStatusPeriod{5};

    Notify();

    bool Enabled() const { return enabled_; }
    void Ready(std::size_t connections, uint64_t texts, Clock::time_point now = Clock::now());
    void Stopping();
    // Sends the keep-alive when half the watchdog's interval has passed, and
    // the status when its period has passed and it reads differently. Called
    // from the loop itself, so a loop that hangs stops the keep-alive.
    void Tick(std::size_t connections, uint64_t texts, Clock::time_point now = Clock::now());
    // Until Tick() has something to do; -1 for never.
    int MillisecondsToTick(Clock::time_point now = Clock::now()) const;

    // "N connections, M texts/min" from the texts counted in the last minute.
    std::string StatusText(std::size_t connections, uint64_t texts, Clock::time_point now);

  private:
    void Send(const std::string& message);

    bool enabled_ = false;
    // Zero when systemd watches nothing.
    Clock::duration keepAlivePeriod_{};
    Clock::time_point nextKeepAlive_;
    Clock::time_point nextStatus_;
    std::string lastStatus_;
    // The text total at each status tick of the last minute, oldest first.
    std::deque<std::pair<Clock::time_point, uint64_t>> samples_;
};

// The sooner of two "milliseconds to wait" figures, where -1 means never.
int SoonerTimeout(int a, int b);

} // namespace serverd
