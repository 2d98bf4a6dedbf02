/*
 * Parses, compares and prints addresses and networks of both IP families in one 16-byte form. IPv4
 * is mapped on the way in, by ParseAddress() and AddressOf(), and turned back when printed, so
 * matching has a single case to handle. ParseNetwork() also moves IPv4 prefixes into the mapped
 * count and clears the host bits, which the equality of networks relies on.
 */
#include "admin/Network.h"

#include <charconv>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace admin {

namespace {

constexpr int kV4Offset = 96;

bool IsMapped(const Address& address) {
    static constexpr uint8_t kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::memcmp(address.data(), kPrefix, sizeof kPrefix) == 0;
}

Address Mapped(const in_addr& v4) {
    Address address{};
    address[10] = 0xff;
    address[11] = 0xff;
    // in_addr is already in network byte order, so its four bytes are copied as they are.
    std::memcpy(&address[12], &v4, 4);
    return address;
}

void ClearHostBits(Address& address, int prefix) {
    for (int bit = prefix; bit < 128; ++bit)
        address[static_cast<std::size_t>(bit / 8)] &= static_cast<uint8_t>(~(0x80u >> (bit % 8)));
}

} // namespace

bool Network::Contains(const Address& other) const {
    int whole = prefix / 8;
    if (std::memcmp(address.data(), other.data(), static_cast<std::size_t>(whole)) != 0)
        return false;
    int rest = prefix % 8;
    // Needed for prefix 128 too, where whole is 16 and the lookup below would run past the array.
    if (rest == 0)
        return true;
    auto mask = static_cast<uint8_t>(0xff00u >> rest);
    std::size_t at = static_cast<std::size_t>(whole);
    return (address[at] & mask) == (other[at] & mask);
}

bool Network::IsV4() const {
    return prefix >= kV4Offset && IsMapped(address);
}

std::string Network::Text() const {
    std::string text = AddressText(address);
    if (IsV4())
        return prefix == 128 ? text : text + "/" + std::to_string(prefix - kV4Offset);
    return prefix == 128 ? text : text + "/" + std::to_string(prefix);
}

std::optional<Address> ParseAddress(std::string_view text) {
    // INET6_ADDRSTRLEN counts the terminating zero, so 45 characters is the longest text accepted.
    if (text.size() >= INET6_ADDRSTRLEN)
        return std::nullopt;
    std::string zeroEnded(text);
    in_addr v4{};
    if (inet_pton(AF_INET, zeroEnded.c_str(), &v4) == 1)
        return Mapped(v4);
    Address address{};
    if (inet_pton(AF_INET6, zeroEnded.c_str(), address.data()) == 1)
        return address;
    return std::nullopt;
}

std::optional<Network> ParseNetwork(std::string_view text, std::string* error) {
    auto fail = [&](std::string why) -> std::optional<Network> {
        if (error)
            *error = std::move(why);
        return std::nullopt;
    };
    std::size_t slash = text.find('/');
    // Without a slash the position is npos, and substr() takes the whole text.
    std::optional<Address> address = ParseAddress(text.substr(0, slash));
    if (!address)
        return fail("not an IPv4 or IPv6 address: " + std::string(text.substr(0, slash)));
    Network network{*address, 128};
    bool v4 = IsMapped(*address) && text.find(':') == std::string_view::npos;
    if (slash != std::string_view::npos) {
        std::string_view digits = text.substr(slash + 1);
        int prefix = -1;
        auto [end, status] = std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
        int most = v4 ? 32 : 128;
        // The number must use up all the text, so "8x" fails; from_chars() accepts a minus sign,
        // hence the test for a negative prefix.
        if (digits.empty() || status != std::errc() || end != digits.data() + digits.size() ||
            prefix < 0 || prefix > most)
            return fail("bad prefix '/" + std::string(digits) + "': expected 0 to " +
                        std::to_string(most));
        network.prefix = v4 ? prefix + kV4Offset : prefix;
    }
    ClearHostBits(network.address, network.prefix);
    return network;
}

std::optional<Address> AddressOf(const sockaddr_storage& peer) {
    if (peer.ss_family == AF_INET)
        return Mapped(reinterpret_cast<const sockaddr_in&>(peer).sin_addr);
    if (peer.ss_family != AF_INET6)
        return std::nullopt;
    Address address{};
    std::memcpy(address.data(), &reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr, 16);
    return address;
}

std::string AddressText(const Address& address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (IsMapped(address))
        inet_ntop(AF_INET, &address[12], text, sizeof text);
    else
        inet_ntop(AF_INET6, address.data(), text, sizeof text);
    return text;
}

} // namespace admin
