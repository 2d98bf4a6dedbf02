#include "bench/load/Pinger.h"

#include "bench/load/Swarm.h"

#include <charconv>

namespace bench {

namespace {

constexpr std::string_view kPing = "#Mping ";
// Longer than any whole ping text, so that one split over two reads is kept.
constexpr std::size_t kCarry = 32;

} // namespace

Pinger::Pinger(Swarm& swarm, std::size_t client, std::int64_t intervalNs)
    : swarm_(swarm), client_(client), intervalNs_(intervalNs) {}

void Pinger::Tick(std::int64_t nowNs) {
    if (waiting_ || nowNs < nextAtNs_ || !swarm_.IsOpen(client_))
        return;
    ++sequence_;
    ++sent_;
    waiting_ = true;
    sentAtNs_ = nowNs;
    swarm_.Send(client_, std::string(kPing) + std::to_string(sequence_) + ".");
}

void Pinger::Received(std::string_view bytes, std::int64_t atNs) {
    carry_.append(bytes);
    std::size_t kept = carry_.size() > kCarry ? carry_.size() - kCarry : 0;
    for (std::size_t at = carry_.find(kPing); at != std::string::npos;
         at = carry_.find(kPing, at + 1)) {
        const char* digits = carry_.data() + at + kPing.size();
        const char* end = carry_.data() + carry_.size();
        std::uint64_t number = 0;
        auto [stop, error] = std::from_chars(digits, end, number);
        if (error != std::errc() || stop == end || *stop != '.')
            continue;
        kept = std::max(kept, std::size_t(stop - carry_.data()));
        if (waiting_ && number == sequence_) {
            waiting_ = false;
            echoes_.Add(atNs - sentAtNs_);
            nextAtNs_ = atNs + intervalNs_;
        }
    }
    carry_.erase(0, kept);
}

void Pinger::Reset() {
    echoes_ = Histogram();
}

Histogram Pinger::Waits(std::int64_t nowNs) const {
    Histogram waits = echoes_;
    if (waiting_)
        waits.Add(nowNs - sentAtNs_);
    return waits;
}

} // namespace bench
