#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cluster {

// A node's entries as it last published them. Versions only grow during a
// node's life, so a late copy of older entries can be told apart.
struct EntryRecord {
    uint64_t version = 0;
    std::vector<std::string> entries;
};

// Entries never hold a zero byte (the relay cuts names there), so a zero byte
// ends the version and each entry.
std::string EncodeEntries(const EntryRecord& record);
std::optional<EntryRecord> DecodeEntries(std::string_view bytes);

// What one node tells the room. The sender's id has a fixed length, so the
// body needs no framing of its own.
enum class RoomMessageKind : char {
    Text = 'T',    // a chat message as the origin relayed it, tag included
    Entries = 'E', // an encoded EntryRecord
    Left = 'L',    // the node stopped; no body
    Bans = 'B',    // the room's bans changed; no body
};

struct RoomMessage {
    RoomMessageKind kind;
    std::string_view nodeId;
    std::string_view body;
};

inline constexpr std::size_t kNodeIdLength = 16;

// Sixteen random lower-case hex digits.
std::string NewNodeId();

std::string EncodeRoomMessage(RoomMessageKind kind, std::string_view nodeId, std::string_view body);
// Views into bytes; nothing when they are not a room message.
std::optional<RoomMessage> DecodeRoomMessage(std::string_view bytes);

} // namespace cluster
