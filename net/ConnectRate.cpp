/*
 * Limits how often each remote address may connect, using one token bucket per address in a hash
 * map. A bucket is not refilled by a timer: its level is worked out from the time passed whenever
 * it is looked at. Refusals are counted in the bucket until a report line takes the count. The map
 * is swept as it grows, before a new address is added.
 */
#include "net/ConnectRate.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

namespace net {

namespace {

constexpr std::size_t kFirstSweep = 1024;

std::size_t RandomSeed() {
    std::random_device device;
    return (static_cast<std::size_t>(device()) << 32) ^ device();
}

} // namespace

// A burst below 1 is raised to 1, since a bucket that could never hold a whole token would refuse
// every connect.
ConnectRate::ConnectRate(const Limits& limits)
    : rate_(limits.connectRate), burst_(std::max(1, limits.connectBurst)),
      buckets_(0, KeyHash{RandomSeed()}), sweepAt_(kFirstSweep) {}

// Keyed with a secret seed: the addresses are the peers' choice, and a
// chosen collision chain must not turn every accept into a long search.
std::size_t ConnectRate::KeyHash::operator()(const Key& key) const {
    std::size_t hash = seed ^ 0xcbf29ce484222325ull;
    for (uint8_t byte : key) {
        hash ^= byte;
        hash *= 0x100000001b3ull;
    }
    // Folds high bits into the low ones, so that these depend on more of the key.
    return hash ^ (hash >> 29);
}

// The first byte keeps the families apart, and unused bytes stay zero so that equal addresses give
// equal keys. 2001:db8::1 and 2001:db8::2 share their first 8 bytes and so one bucket.
std::optional<ConnectRate::Key> ConnectRate::KeyOf(const sockaddr_storage& peer) {
    Key key{};
    if (peer.ss_family == AF_INET) {
        const auto& address = reinterpret_cast<const sockaddr_in&>(peer);
        key[0] = 4;
        std::memcpy(key.data() + 1, &address.sin_addr, 4);
        return key;
    }
    if (peer.ss_family == AF_INET6) {
        const auto& address = reinterpret_cast<const sockaddr_in6&>(peer);
        if (IN6_IS_ADDR_V4MAPPED(&address.sin6_addr)) {
            key[0] = 4;
            std::memcpy(key.data() + 1, address.sin6_addr.s6_addr + 12, 4);
            return key;
        }
        key[0] = 6;
        std::memcpy(key.data() + 1, address.sin6_addr.s6_addr, 8);
        return key;
    }
    return std::nullopt;
}

double ConnectRate::Level(const Bucket& bucket, Clock::time_point now) const {
    // A clock that seems to go back fills nothing.
    double seconds = std::max(0.0, std::chrono::duration<double>(now - bucket.at).count());
    // With a rate of 2 and a burst of 5, 0.5 tokens become 2.5 after one second and stop at 5
    // after 2.25 seconds.
    return std::min(burst_, bucket.tokens + seconds * rate_);
}

bool ConnectRate::Admit(const sockaddr_storage& peer, Clock::time_point now) {
    if (rate_ <= 0)
        return true;
    std::optional<Key> key = KeyOf(peer);
    if (!key)
        return true;
    // Sweeping comes before the insertion: a new bucket is still full and would be forgotten at
    // once.
    if (buckets_.size() >= sweepAt_)
        Forget(now);
    auto [found, added] = buckets_.try_emplace(*key, Bucket{burst_, now, 0, std::nullopt});
    Bucket& bucket = found->second;
    bucket.tokens = Level(bucket, now);
    bucket.at = now;
    // Fractions are kept but do not admit. A refusal takes nothing, so retrying does not delay the
    // refill: at 2 a second an empty bucket admits again after half a second.
    if (bucket.tokens >= 1) {
        bucket.tokens -= 1;
        return true;
    }
    ++bucket.refused;
    return false;
}

std::optional<std::size_t> ConnectRate::DueReport(const sockaddr_storage& peer,
                                                  Clock::time_point now) {
    std::optional<Key> key = KeyOf(peer);
    if (!key)
        return std::nullopt;
    auto found = buckets_.find(*key);
    if (found == buckets_.end() || found->second.refused == 0)
        return std::nullopt;
    Bucket& bucket = found->second;
    if (bucket.reportedAt && now - *bucket.reportedAt < std::chrono::seconds(1))
        return std::nullopt;
    bucket.reportedAt = now;
    // Resetting the count starts the next line from zero and lets Forget drop the bucket once it
    // is full.
    return std::exchange(bucket.refused, 0);
}

std::string ConnectRate::ReportLine(const sockaddr_storage& peer, std::size_t refused) const {
    char rate[32];
    std::snprintf(rate, sizeof rate, "%g", rate_);
    return "connects from " + PeerAddressText(peer) + " refused: more than " + rate +
           " a second (" + std::to_string(refused) + " since the last line)";
}

void ConnectRate::Forget(Clock::time_point now) {
    // A full bucket is what an address never seen gets, so it can go.
    std::erase_if(buckets_, [&](const auto& entry) {
        const Bucket& bucket = entry.second;
        // Refusals not yet reported keep a full bucket in this first step; the second step goes by
        // level alone.
        bool reportDue = bucket.refused > 0;
        return !reportDue && Level(bucket, now) >= burst_;
    });
    if (buckets_.size() >= kMaxAddresses / 2) {
        // Too many addresses at once to remember them all: forgetting the
        // fullest gives those a fresh burst, the least harm.
        std::vector<std::pair<double, Key>> levels;
        levels.reserve(buckets_.size());
        for (const auto& [key, bucket] : buckets_)
            levels.emplace_back(Level(bucket, now), key);
        // From 32768 buckets on, the 16384 emptiest stay. The descending order puts the fullest
        // before kept, and a full sort is not needed.
        auto kept = levels.end() - static_cast<std::ptrdiff_t>(kMaxAddresses / 4);
        std::nth_element(levels.begin(), kept, levels.end(),
                         [](const auto& a, const auto& b) { return a.first > b.first; });
        for (auto it = levels.begin(); it != kept; ++it)
            buckets_.erase(it->second);
    }
    // Sweeping again only once the map has doubled keeps each connect's share
    // of the sweeps constant.
    sweepAt_ = std::max(kFirstSweep, buckets_.size() * 2);
}

// Prints the whole IPv6 address although the limit counts its /64; other families give "?".
std::string PeerAddressText(const sockaddr_storage& peer) {
    char text[INET6_ADDRSTRLEN] = "?";
    if (peer.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(peer).sin_addr, text, sizeof text);
    else if (peer.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr, text,
                  sizeof text);
    return text;
}

} // namespace net
