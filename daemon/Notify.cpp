/*
 * Reports the daemon's state to systemd. Ready sends the first status and sets the deadlines, Tick
 * sends what has come due, and MillisecondsToTick tells the loop how long it may sleep until then.
 * Without a notify socket they all do nothing.
 */
#include "daemon/Notify.h"

#include <algorithm>
#include <cstdlib>

#include <systemd/sd-daemon.h>

namespace serverd {

namespace {

constexpr std::chrono::minutes kRateWindow{1};

// Rounded up so the loop does not wake just before the deadline, and capped at a minute; waking
// early only leads to another wait.
int MillisecondsUntil(Notify::Clock::time_point when, Notify::Clock::time_point now) {
    if (when <= now)
        return 0;
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(when - now).count();
    return static_cast<int>(std::min<long long>(wait, 60'000));
}

} // namespace

// A plain minimum would let -1 win: for -1 and 250 the answer is 250.
int SoonerTimeout(int a, int b) {
    if (a < 0)
        return b;
    if (b < 0)
        return a;
    return std::min(a, b);
}

Notify::Notify() {
    const char* socket = std::getenv("NOTIFY_SOCKET");
    enabled_ = socket != nullptr && *socket != '\0';
    if (!enabled_)
        return;
    // The period is half the watchdog's interval, which leaves room for a late tick: 30 s gives a
    // keep-alive every 15 s.
    uint64_t usec = 0;
    // WATCHDOG_PID, when set, must name this process, or the watchdog is another's.
    if (sd_watchdog_enabled(0, &usec) > 0 && usec > 0)
        keepAlivePeriod_ = std::chrono::microseconds(usec / 2);
}

void Notify::Send(const std::string& message) {
    // Errors are not ours to act on: systemd sees a missing keep-alive itself.
    sd_notify(0, message.c_str());
}

void Notify::Ready(std::size_t connections, uint64_t texts, Clock::time_point now) {
    if (!enabled_)
        return;
    lastStatus_ = StatusText(connections, texts, now);
    nextStatus_ = now + kStatusPeriod;
    Send("READY=1\nSTATUS=" + lastStatus_);
    if (keepAlivePeriod_ > Clock::duration::zero()) {
        Send("WATCHDOG=1");
        nextKeepAlive_ = now + keepAlivePeriod_;
    }
}

void Notify::Stopping() {
    if (enabled_)
        Send("STOPPING=1\nSTATUS=stopping");
}

void Notify::Tick(std::size_t connections, uint64_t texts, Clock::time_point now) {
    if (!enabled_)
        return;
    if (keepAlivePeriod_ > Clock::duration::zero() && now >= nextKeepAlive_) {
        Send("WATCHDOG=1");
        nextKeepAlive_ = now + keepAlivePeriod_;
    }
    if (now >= nextStatus_) {
        // Moved on even when the text is unchanged; otherwise the wait would stay 0 and the loop
        // would spin.
        nextStatus_ = now + kStatusPeriod;
        std::string status = StatusText(connections, texts, now);
        if (status != lastStatus_) {
            lastStatus_ = std::move(status);
            Send("STATUS=" + lastStatus_);
        }
    }
}

int Notify::MillisecondsToTick(Clock::time_point now) const {
    if (!enabled_)
        return -1;
    int wait = MillisecondsUntil(nextStatus_, now);
    if (keepAlivePeriod_ > Clock::duration::zero())
        wait = std::min(wait, MillisecondsUntil(nextKeepAlive_, now));
    return wait;
}

std::string Notify::StatusText(std::size_t connections, uint64_t texts, Clock::time_point now) {
    // The oldest sample kept is the last one a minute or more ago.
    while (samples_.size() > 1 && samples_[1].first <= now - kRateWindow)
        samples_.pop_front();
    // With samples every 5 s from 0 s, a call at 65 s drops the one at 0 s and subtracts the total
    // at 5 s. The first call has no sample and reports 0.
    uint64_t before = samples_.empty() ? texts : samples_.front().second;
    samples_.emplace_back(now, texts);
    std::string text =
        std::to_string(connections) + (connections == 1 ? " connection, " : " connections, ");
    return text + std::to_string(texts - before) + " texts/min";
}

} // namespace serverd
