/*
 * Writes and reads the bytes that nodes exchange. An entry record is its decimal version followed
 * by the entries, with a zero byte before each; a room message is one kind byte, the node id and
 * the rest as body. The decoders return nothing for malformed input. A decoded record owns its
 * strings, while a decoded message points into the bytes it came from.
 */
#include "cluster/Wire.h"

#include <random>

namespace cluster {

namespace {

// The largest number of 19 digits is below 2^64, so the sum in DecodeEntries cannot overflow.
constexpr std::size_t kMaxVersionDigits = 19;

bool IsNodeId(std::string_view id) {
    if (id.size() != kNodeIdLength)
        return false;
    for (char c : id) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

} // namespace

std::string EncodeEntries(const EntryRecord& record) {
    std::string bytes = std::to_string(record.version);
    for (const std::string& entry : record.entries) {
        bytes += '\0';
        // Cut at its first zero byte, since "a\0b" would be read back as two entries.
        bytes.append(entry, 0, entry.find('\0'));
    }
    return bytes;
}

std::optional<EntryRecord> DecodeEntries(std::string_view bytes) {
    std::size_t end = bytes.find('\0');
    std::string_view version = bytes.substr(0, end);
    if (version.empty() || version.size() > kMaxVersionDigits)
        return std::nullopt;
    EntryRecord record;
    for (char c : version) {
        if (c < '0' || c > '9')
            return std::nullopt;
        record.version = record.version * 10 + static_cast<uint64_t>(c - '0');
    }
    // Each zero byte opens an entry: "7\0ab\0" is version 7 with "ab" and an empty entry, "7"
    // alone has none. For the last entry end is npos, and substr clips the length to what is left.
    while (end != std::string_view::npos) {
        std::size_t start = end + 1;
        end = bytes.find('\0', start);
        record.entries.emplace_back(bytes.substr(start, end - start));
    }
    return record;
}

std::string NewNodeId() {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::random_device source;
    std::string id;
    for (std::size_t i = 0; i < kNodeIdLength; ++i)
        id += kDigits[source() % 16];
    return id;
}

// Decoding splits at a fixed place, so nodeId must have exactly kNodeIdLength characters, as
// NewNodeId makes it.
std::string EncodeRoomMessage(RoomMessageKind kind, std::string_view nodeId,
                              std::string_view body) {
    std::string bytes(1, static_cast<char>(kind));
    bytes += nodeId;
    bytes += body;
    return bytes;
}

std::optional<RoomMessage> DecodeRoomMessage(std::string_view bytes) {
    if (bytes.size() < 1 + kNodeIdLength)
        return std::nullopt;
    auto kind = static_cast<RoomMessageKind>(bytes[0]);
    // The cast accepts every byte value, so unknown kinds are turned away here; a new kind has to
    // be added to this test.
    if (kind != RoomMessageKind::Text && kind != RoomMessageKind::Entries &&
        kind != RoomMessageKind::Left && kind != RoomMessageKind::Bans)
        return std::nullopt;
    std::string_view id = bytes.substr(1, kNodeIdLength);
    if (!IsNodeId(id))
        return std::nullopt;
    return RoomMessage{kind, id, bytes.substr(1 + kNodeIdLength)};
}

} // namespace cluster
