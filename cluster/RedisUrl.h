#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cluster {

// Where the nodes of one room meet: redis://HOST:PORT[/ROOM].
struct RedisUrl {
    static constexpr std::string_view kDefaultRoom = "parlan";

    std::string host;
    uint16_t port = 6379;
    std::string room{kDefaultRoom};
};

// Nothing, with the reason in error, when text is not such a URL. The room
// becomes part of key names, so it is held to letters, digits, '-', '_' and '.'.
std::optional<RedisUrl> ParseRedisUrl(std::string_view text, std::string* error = nullptr);

} // namespace cluster
