/*
 * Splits a cluster address into host, port and room, or gives the reason for the first rule it
 * breaks. ParseRedisUrl works from the outside in: the scheme goes first, then the room after the
 * first slash, then the port, and what is left must be a host. A part that is absent keeps the
 * default already in RedisUrl, and a refusal returns nothing rather than a half-filled value.
 */
#include "cluster/RedisUrl.h"

namespace cluster {

namespace {

constexpr std::string_view kScheme = "redis://";
constexpr std::size_t kMaxRoomLength = 64;

bool IsRoomCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.';
}

// The colon is here for IPv6 addresses; an unbracketed host that still holds one is refused before
// this test runs.
bool IsHostCharacter(char c) {
    return IsRoomCharacter(c) || c == ':';
}

// Five digits give at most 99999, so value cannot overflow before the range test. "00080" is 80.
std::optional<uint16_t> ParsePort(std::string_view text) {
    if (text.empty() || text.size() > 5)
        return std::nullopt;
    uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    if (value == 0 || value > 65535)
        return std::nullopt;
    return static_cast<uint16_t>(value);
}

std::optional<RedisUrl> Refuse(std::string* error, std::string reason) {
    if (error)
        *error = std::move(reason);
    return std::nullopt;
}

} // namespace

std::optional<RedisUrl> ParseRedisUrl(std::string_view text, std::string* error) {
    if (!text.starts_with(kScheme))
        return Refuse(error, "the cluster URL must start with redis://");
    text.remove_prefix(kScheme.size());

    RedisUrl url;
    std::size_t slash = text.find('/');
    if (slash != std::string_view::npos) {
        std::string_view room = text.substr(slash + 1);
        text = text.substr(0, slash);
        if (room.empty() || room.size() > kMaxRoomLength)
            return Refuse(error, "the room must have 1 to 64 characters");
        for (char c : room) {
            if (!IsRoomCharacter(c))
                return Refuse(error, "the room may hold only letters, digits, '-', '_' and '.'");
        }
        url.room = room;
    }

    std::string_view host = text;
    std::string_view port;
    // "[::1]:7000" gives the host "::1" without its brackets and the port "7000".
    if (host.starts_with('[')) {
        std::size_t close = host.find(']');
        if (close == std::string_view::npos)
            return Refuse(error, "an IPv6 address needs its closing ']'");
        std::string_view rest = host.substr(close + 1);
        host = host.substr(1, close - 1);
        if (!rest.empty()) {
            if (rest[0] != ':' || rest.size() == 1)
                return Refuse(error, "expected ':' and a port after ']'");
            port = rest.substr(1);
        }
    } else {
        std::size_t colon = host.rfind(':');
        if (colon != std::string_view::npos) {
            port = host.substr(colon + 1);
            host = host.substr(0, colon);
            // For "::1" the last colon leaves ":" as the host, and the colon in it shows an
            // address without brackets.
            if (host.find(':') != std::string_view::npos)
                return Refuse(error, "write an IPv6 address in brackets");
        }
        if (colon != std::string_view::npos && port.empty())
            return Refuse(error, "the port is missing after ':'");
    }
    if (host.empty())
        return Refuse(error, "the Redis host is missing");
    for (char c : host) {
        if (!IsHostCharacter(c))
            return Refuse(error, "user names, passwords and options are not supported");
    }
    if (!port.empty()) {
        std::optional<uint16_t> number = ParsePort(port);
        if (!number)
            return Refuse(error, "the port must be a number from 1 to 65535");
        url.port = *number;
    }
    url.host = host;
    return url;
}

} // namespace cluster
