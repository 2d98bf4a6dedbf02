#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct redisReply;

namespace cluster {

// One text of a room's history stream.
struct StreamText {
    // The stream id, packed by PackStreamId.
    int64_t id = 0;
    // When the node that received it did: milliseconds since the epoch, UTC.
    int64_t time = 0;
    // The id of that node.
    std::string node;
    // Tag included, every byte.
    std::string message;
};

// The room's history: parlan:{R}:history, in the room's hash slot.
std::string HistoryStreamKey(std::string_view room);

// "MS-SEQ" as one number that orders like it and stays exact in a page's
// JavaScript (below 2^53): MS * 4096 + SEQ. A sequence past 4095 within one
// millisecond shares 4095. Nothing when id is not a stream id.
std::optional<int64_t> PackStreamId(std::string_view id);
// The stream id a packed one stands for.
std::string UnpackStreamId(int64_t packed);
// Whether an id the page sent back is a packed stream id: those of any clock
// since 2004 are at least 2^52, while a history file counts its ids from 1.
bool IsPackedStreamId(int64_t id);

// One entry of an XRANGE or XREVRANGE answer ([id, [field, value, ...]]);
// nothing when it is not one of ours.
std::optional<StreamText> StreamTextFrom(const redisReply* entry);

} // namespace cluster
