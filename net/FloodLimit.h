#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

namespace net {

// Tokens that fill at a steady rate up to a burst. Taking may run the bucket
// into debt: what has been read cannot be given back, so the reader waits
// instead until the debt is paid.
class TokenBucket {
  public:
    using Clock = std::chrono::steady_clock;

    TokenBucket(double perSecond, double burst, Clock::time_point now);

    void Take(double amount, Clock::time_point now);
    // How long until the bucket is out of debt; zero when it is not in debt.
    Clock::duration Wait(Clock::time_point now) const;

  private:
    double Level(Clock::time_point now) const;

    double perSecond_;
    double burst_;
    double tokens_;
    Clock::time_point at_;
};

// Flood control on one connection's input, as chat servers do: one bucket
// for texts (each receive counts as one, the protocol's own framing) and one
// for bytes. Past either, the connection is not read until tokens return;
// the kernel then pushes back on the sender, and nothing is lost.
// Generous for people: 50 texts a second with bursts of 200, and 256 KiB a
// second with bursts of 4 MiB.
class FloodLimit {
  public:
    static constexpr double kTextsPerSecond = 50;
    static constexpr double kTextBurst = 200;
    static constexpr double kBytesPerSecond = 256 * 1024;
    static constexpr double kByteBurst = 4 * 1024 * 1024;

    explicit FloodLimit(TokenBucket::Clock::time_point now);

    // One receive of this many bytes.
    void Charge(std::size_t bytes, TokenBucket::Clock::time_point now);
    // How long reading must pause; zero to read on.
    TokenBucket::Clock::duration Wait(TokenBucket::Clock::time_point now) const;
    // Charges one receive of this many bytes now: when reading must pause,
    // the time it may go on; nothing to read on.
    std::optional<TokenBucket::Clock::time_point> ChargeNow(std::size_t bytes);

  private:
    TokenBucket texts_;
    TokenBucket bytes_;
};

} // namespace net
