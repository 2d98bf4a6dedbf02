#pragma once

#include "net/Limits.h"

#include <sys/socket.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

namespace net {

// New connections per remote address: a token bucket each, filling at
// Limits::connectRate a second up to Limits::connectBurst. A connect that
// finds its bucket empty is refused. IPv6 addresses count per /64, the
// least a single host is given; an IPv4-mapped address counts as the IPv4
// one. Memory stays bounded: buckets that have filled up again are
// forgotten, and at most kMaxAddresses are kept, the fullest forgotten first.
class ConnectRate {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kMaxAddresses = std::size_t{1} << 16;

    explicit ConnectRate(const Limits& limits = {});

    // Takes one token of the peer's bucket; false when there is none. Every
    // connect is admitted when the rate is 0, and from an address of no IP
    // family.
    bool Admit(const sockaddr_storage& peer, Clock::time_point now);

    // After a refusal: how many connects of the peer's address were refused
    // since the last line about it, when a line is due (the first refusal,
    // then at most one a second); nothing otherwise.
    std::optional<std::size_t> DueReport(const sockaddr_storage& peer, Clock::time_point now);

    // The report line for what DueReport gave: "connects from 192.0.2.7
    // refused: more than 20 a second (3 since the last line)".
    std::string ReportLine(const sockaddr_storage& peer, std::size_t refused) const;

    // Addresses with a bucket that is not full.
    std::size_t Tracked() const { return buckets_.size(); }

  private:
    using Key = std::array<uint8_t, 17>;
    struct KeyHash {
        std::size_t seed;
        std::size_t operator()(const Key& key) const;
    };
    struct Bucket {
        double tokens;
        Clock::time_point at;
        std::size_t refused = 0;
        std::optional<Clock::time_point> reportedAt;
    };

    static std::optional<Key> KeyOf(const sockaddr_storage& peer);
    double Level(const Bucket& bucket, Clock::time_point now) const;
    void Forget(Clock::time_point now);

    double rate_;
    double burst_;
    std::unordered_map<Key, Bucket, KeyHash> buckets_;
    std::size_t sweepAt_;
};

// The address part of a peer for a report line: "192.0.2.7", "2001:db8::1".
std::string PeerAddressText(const sockaddr_storage& peer);

} // namespace net
