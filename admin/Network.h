#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <sys/socket.h>

namespace admin {

// An address of either family in one form: IPv4 as IPv4-mapped IPv6, so a
// client reaching a "::" listener over IPv4 is the same address as over an
// IPv4 listener.
using Address = std::array<uint8_t, 16>;

// ADDRESS/PREFIX, the bits past the prefix cleared. The prefix counts in the
// mapped form (an IPv4 /24 is /120 here); Text() shows it as written.
struct Network {
    Address address{};
    int prefix = 128;

    bool Contains(const Address& other) const;
    bool IsV4() const;
    // "10.0.0.0/8", "2001:db8::/32"; a single address without "/N".
    std::string Text() const;
    friend bool operator==(const Network&, const Network&) = default;
};

std::optional<Address> ParseAddress(std::string_view text);
// "ADDRESS" or "ADDRESS/PREFIX", IPv4 prefixes 0 to 32, IPv6 0 to 128.
std::optional<Network> ParseNetwork(std::string_view text, std::string* error = nullptr);
// The peer's address; nothing for a family other than IPv4 or IPv6.
std::optional<Address> AddressOf(const sockaddr_storage& peer);
std::string AddressText(const Address& address);

} // namespace admin
