#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace bench {

// What a chat payload carries so that a receiver can tell who sent it, in
// which order and when. Written as text so that nothing in it looks like a tag.
struct Stamp {
    std::uint32_t sender = 0;
    std::uint32_t seq = 0;
    std::int64_t sentNs = 0;
};

constexpr std::size_t kMinPayload = 32;

// Exactly `bytes` long (at least kMinPayload).
std::string MakePayload(const Stamp& stamp, std::size_t bytes);

// Finds whole frames (prefix, payload, suffix) in one connection's stream.
// Frames may arrive merged or split; anything between frames (a poll, a user
// list) is skipped by searching for the next prefix followed by the payload's
// marker.
class FrameScanner {
  public:
    FrameScanner(std::string prefix, std::size_t payloadBytes, std::size_t suffixBytes);

    std::size_t FrameBytes() const { return frameBytes_; }
    std::uint64_t SkippedBytes() const { return skipped_; }

    // carry holds this connection's unfinished frame between calls.
    template <class OnFrame> void Feed(std::string& carry, std::string_view bytes, OnFrame&& on) {
        if (carry.empty()) {
            std::size_t used = Scan(bytes, on);
            carry.assign(bytes.substr(used));
            return;
        }
        carry.append(bytes);
        std::size_t used = Scan(carry, on);
        carry.erase(0, used);
    }

  private:
    // Returns how many leading bytes are done with.
    template <class OnFrame> std::size_t Scan(std::string_view data, OnFrame& on) {
        std::size_t at = 0;
        while (true) {
            std::size_t found = data.find(marker_, at);
            if (found == std::string_view::npos) {
                std::size_t keep = std::min(data.size() - at, marker_.size() - 1);
                skipped_ += data.size() - at - keep;
                return data.size() - keep;
            }
            skipped_ += found - at;
            if (data.size() - found < frameBytes_)
                return found;
            Stamp stamp;
            if (!Parse(data.substr(found + prefixBytes_, payloadBytes_), stamp)) {
                ++skipped_;
                at = found + 1;
                continue;
            }
            on(stamp);
            at = found + frameBytes_;
        }
    }
    static bool Parse(std::string_view payload, Stamp& stamp);

    std::string marker_;
    std::size_t prefixBytes_;
    std::size_t payloadBytes_;
    std::size_t frameBytes_;
    std::uint64_t skipped_ = 0;
};

} // namespace bench
