/*
 * Turns Redis stream ids into single ordered numbers and back, and the entries of a range answer
 * into StreamText. StreamTextFrom packs the entry's id first, then takes its fields by name in
 * whatever order they come; the packed id also supplies the time when the entry has none.
 */
#include "cluster/StreamText.h"

#include "cluster/Reply.h"

#include <hiredis/hiredis.h>

#include <algorithm>
#include <charconv>

namespace cluster {

namespace {

// 12 bits of sequence below 41 bits of milliseconds make 53 bits in all.
constexpr int kSequenceBits = 12;
constexpr int64_t kMaxSequence = (int64_t{1} << kSequenceBits) - 1;
// Milliseconds that still pack below 2^53 (the year 2248).
constexpr int64_t kMaxMilliseconds = (int64_t{1} << (53 - kSequenceBits)) - 1;

// The whole text must be digits: from_chars takes a minus sign, hence the check for negative
// values, and stops early at other characters, hence the check of end.
std::optional<int64_t> Number(std::string_view text) {
    int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0)
        return std::nullopt;
    return value;
}

} // namespace

std::string HistoryStreamKey(std::string_view room) {
    return "parlan:{" + std::string(room) + "}:history";
}

std::optional<int64_t> PackStreamId(std::string_view id) {
    std::size_t dash = id.find('-');
    if (dash == id.npos)
        return std::nullopt;
    std::optional<int64_t> ms = Number(id.substr(0, dash));
    std::optional<int64_t> sequence = Number(id.substr(dash + 1));
    if (!ms || !sequence || *ms > kMaxMilliseconds)
        return std::nullopt;
    // "1700000000000-5" gives 1700000000000 * 4096 + 5 = 6963200000000005. The cap keeps a large
    // sequence from spilling into the milliseconds; UnpackStreamId then gives 4095 for it.
    return *ms << kSequenceBits | std::min(*sequence, kMaxSequence);
}

std::string UnpackStreamId(int64_t packed) {
    return std::to_string(packed >> kSequenceBits) + "-" + std::to_string(packed & kMaxSequence);
}

bool IsPackedStreamId(int64_t id) {
    // 2^52 is 2^40 milliseconds shifted up by the 12 sequence bits.
    return id >= int64_t{1} << 52;
}

std::optional<StreamText> StreamTextFrom(const redisReply* entry) {
    if (!entry || entry->type != REDIS_REPLY_ARRAY || entry->elements != 2 ||
        !IsString(entry->element[0]) || entry->element[1]->type != REDIS_REPLY_ARRAY)
        return std::nullopt;
    StreamText text;
    std::optional<int64_t> id = PackStreamId(Text(entry->element[0]));
    if (!id)
        return std::nullopt;
    text.id = *id;
    const redisReply* fields = entry->element[1];
    std::optional<std::string_view> tag;
    std::optional<std::string_view> body;
    // Names and values alternate; a last name without a value is left out, and of a repeated field
    // the later value counts.
    for (std::size_t i = 0; i + 1 < fields->elements; i += 2) {
        if (!IsString(fields->element[i]) || !IsString(fields->element[i + 1]))
            continue;
        std::string_view name = Text(fields->element[i]);
        std::string_view value = Text(fields->element[i + 1]);
        if (name == "tag")
            tag = value;
        else if (name == "text")
            body = value;
        else if (name == "time")
            text.time = Number(value).value_or(0);
        else if (name == "node")
            text.node = value;
    }
    // The optionals tell a missing field from an empty one: an entry with an empty text is still
    // taken.
    if (!tag || !body || (*tag != "#M" && *tag != "#P"))
        return std::nullopt;
    // An entry without a time of its own was received when it was added.
    if (text.time == 0)
        text.time = text.id >> kSequenceBits;
    text.message = std::string(*tag) + std::string(*body);
    return text;
}

} // namespace cluster
