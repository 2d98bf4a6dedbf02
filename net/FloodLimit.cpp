/*
 * Meters input with two token buckets whose level is worked out on demand from the time of the
 * last charge, so no timer refills them. A receive is charged to both after the fact, which may
 * push either below zero, and the pause is the longer of the two debts.
 */
#include "net/FloodLimit.h"

#include <algorithm>

namespace net {

TokenBucket::TokenBucket(double perSecond, double burst, Clock::time_point now)
    : perSecond_(perSecond), burst_(burst), tokens_(burst), at_(now) {}

double TokenBucket::Level(Clock::time_point now) const {
    double seconds = std::chrono::duration<double>(now - at_).count();
    // A clock read out of order adds nothing.
    return std::min(burst_, tokens_ + std::max(0.0, seconds) * perSecond_);
}

void TokenBucket::Take(double amount, Clock::time_point now) {
    tokens_ = Level(now) - amount;
    // Never moves back, or the time in between would be credited twice.
    at_ = std::max(at_, now);
}

TokenBucket::Clock::duration TokenBucket::Wait(Clock::time_point now) const {
    double level = Level(now);
    if (level >= 0)
        return Clock::duration::zero();
    auto wait = std::chrono::duration<double>(-level / perSecond_);
    // Rounded up, since a wait cut short would end with debt left: at 50 a second, a level of -5
    // waits 0.1 s.
    return std::chrono::ceil<Clock::duration>(wait);
}

FloodLimit::FloodLimit(TokenBucket::Clock::time_point now)
    : texts_(kTextsPerSecond, kTextBurst, now), bytes_(kBytesPerSecond, kByteBurst, now) {}

void FloodLimit::Charge(std::size_t bytes, TokenBucket::Clock::time_point now) {
    texts_.Take(1, now);
    bytes_.Take(static_cast<double>(bytes), now);
}

TokenBucket::Clock::duration FloodLimit::Wait(TokenBucket::Clock::time_point now) const {
    return std::max(texts_.Wait(now), bytes_.Wait(now));
}

std::optional<TokenBucket::Clock::time_point> FloodLimit::ChargeNow(std::size_t bytes) {
    auto now = TokenBucket::Clock::now();
    Charge(bytes, now);
    auto wait = Wait(now);
    if (wait <= TokenBucket::Clock::duration::zero())
        return std::nullopt;
    return now + wait;
}

} // namespace net
