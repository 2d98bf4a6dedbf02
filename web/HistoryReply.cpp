#include "web/HistoryReply.h"

#include "web/HistoryWaits.h"
#include "web/HttpReply.h"

#include <libwebsockets.h>

#include <charconv>

namespace web {

namespace {

constexpr std::string_view kJson = "application/json";

// "name=digits" among the query's arguments; false when one is malformed.
bool Argument(lws* wsi, const char* name, std::optional<int64_t>& value) {
    char buffer[64];
    // A null result means the argument was not given, which is valid and leaves value empty for
    // the caller's default.
    const char* found = lws_get_urlarg_by_name(wsi, name, buffer, sizeof buffer);
    if (!found)
        return true;
    std::string_view text(found);
    int64_t number = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // The number must fill the whole argument: "12x" stops at the x and fails, as do an empty
    // value, an overflow and anything below 1.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || number < 1)
        return false;
    value = number;
    return true;
}

// Turns three bytes into four digits and pads a short last group with '='. For "hi" the group is
// 0x686900, whose digits 26, 6 and 36 give "aGk" and then one '='.
std::string Base64(std::string_view bytes) {
    static constexpr char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // Going through unsigned char keeps bytes from 0x80 up from being sign-extended over the
        // rest of the group.
        uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
        if (i + 1 < bytes.size())
            group |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        if (i + 2 < bytes.size())
            group |= static_cast<unsigned char>(bytes[i + 2]);
        out += kDigits[(group >> 18) & 63];
        out += kDigits[(group >> 12) & 63];
        out += i + 1 < bytes.size() ? kDigits[(group >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kDigits[group & 63] : '=';
    }
    return out;
}

} // namespace

std::string HistoryJson(const std::vector<HistoryText>& texts) {
    std::string json = "[";
    for (const HistoryText& text : texts) {
        std::string_view message = text.message;
        std::string_view tag = message.substr(0, 2);
        // Only "#M" and "#P" are stored; anything else is not shown as a tag.
        if (tag != "#M" && tag != "#P")
            continue;
        // Tests the text written so far rather than the index, since skipped entries must not
        // leave a stray comma.
        if (json.size() > 1)
            json += ',';
        // Base64 and the two admitted tags contain nothing that JSON would need escaped. The tag
        // check above also guarantees the two bytes that substr(2) skips.
        json += "{\"id\":" + std::to_string(text.id) + ",\"time\":" + std::to_string(text.time) +
                ",\"tag\":\"" + std::string(tag) + "\",\"body\":\"" + Base64(message.substr(2)) +
                "\"}";
    }
    json += "]";
    return json;
}

int ServeHistory(lws* wsi, const HistorySource& source, const HistoryRequest& later,
                 HistoryWaits& waits) {
    if (!source && !later)
        return Respond(wsi, HTTP_STATUS_NOT_FOUND, "text/plain; charset=utf-8", "Not found\n");
    std::optional<int64_t> before;
    std::optional<int64_t> limit;
    if (!Argument(wsi, "before=", before) || !Argument(wsi, "limit=", limit) ||
        (limit && *limit > static_cast<int64_t>(kHistoryPageLimit)))
        return Respond(wsi, HTTP_STATUS_BAD_REQUEST, "text/plain; charset=utf-8", "Bad request\n");
    std::size_t count = limit ? static_cast<std::size_t>(*limit) : kHistoryPage;
    if (!later)
        return Respond(wsi, HTTP_STATUS_OK, kJson, HistoryJson(source(before, count)));
    later(before, count, waits.Begin(wsi));
    return waits.Started(wsi);
}

} // namespace web
