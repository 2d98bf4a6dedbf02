/*
 * Writes a stamp into a chat payload as fixed-width lowercase hex and reads it back from received
 * frames. The marker opens each payload and also forms the end of the scanner's search string, so
 * the writer and Parse must agree on it and on the field widths.
 */
#include "bench/load/Payload.h"

#include <cstdio>

namespace bench {

namespace {

constexpr std::string_view kMarker = "@pl:";

// An empty field reads as 0, and more than 16 digits would push the top ones out.
bool HexField(std::string_view text, std::uint64_t& value) {
    value = 0;
    for (char c : text) {
        int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0)
            return false;
        value = value << 4 | std::uint64_t(digit);
    }
    return true;
}

} // namespace

std::string MakePayload(const Stamp& stamp, std::size_t bytes) {
    char head[kMinPayload + 1];
    // Marker 4, sender 4, seq 8 and time 16 make the 32 bytes of kMinPayload. The mask keeps the
    // sender to four digits, so 65537 is written as 0001.
    std::snprintf(head, sizeof head, "%s%04x%08x%016llx", kMarker.data(),
                  unsigned(stamp.sender & 0xffff), unsigned(stamp.seq),
                  static_cast<unsigned long long>(stamp.sentNs));
    std::string payload(head, kMinPayload);
    payload.resize(bytes < kMinPayload ? kMinPayload : bytes, '.');
    return payload;
}

FrameScanner::FrameScanner(std::string prefix, std::size_t payloadBytes, std::size_t suffixBytes)
    : marker_(prefix + std::string(kMarker)), prefixBytes_(prefix.size()),
      payloadBytes_(payloadBytes), frameBytes_(prefix.size() + payloadBytes + suffixBytes) {}

bool FrameScanner::Parse(std::string_view payload, Stamp& stamp) {
    std::uint64_t sender = 0, seq = 0, sent = 0;
    std::string_view fields = payload.substr(kMarker.size());
    if (!HexField(fields.substr(0, 4), sender) || !HexField(fields.substr(4, 8), seq) ||
        !HexField(fields.substr(12, 16), sent))
        return false;
    stamp.sender = std::uint32_t(sender);
    stamp.seq = std::uint32_t(seq);
    stamp.sentNs = std::int64_t(sent);
    return true;
}

} // namespace bench
