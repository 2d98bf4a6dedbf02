#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace control {

// Where a listener of its own listens: a numeric address and a port.
struct Endpoint {
    std::string address;
    uint16_t port = 0;

    // "ADDRESS:PORT", with the address in brackets for IPv6.
    std::string Text() const;
    bool operator==(const Endpoint&) const = default;
};

// "127.0.0.1:9177", "[::1]:9177" or "0.0.0.0:0"; no host names, which would
// need a resolver at start. Nothing when it is not one.
std::optional<Endpoint> ParseEndpoint(std::string_view text);

} // namespace control
