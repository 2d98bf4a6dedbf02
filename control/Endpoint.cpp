/*
 * Converts a listening address between its text and an Endpoint, checking the address with
 * inet_pton and the port with from_chars.
 */
#include "control/Endpoint.h"

#include <charconv>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace control {

std::string Endpoint::Text() const {
    if (address.find(':') != std::string::npos)
        return "[" + address + "]:" + std::to_string(port);
    return address + ":" + std::to_string(port);
}

std::optional<Endpoint> ParseEndpoint(std::string_view text) {
    // The last colon divides address and port: "[::1]:9177" gives "[::1]" and "9177".
    std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    std::string_view host = text.substr(0, colon);
    std::string_view portText = text.substr(colon + 1);
    bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
    if (bracketed)
        host = host.substr(1, host.size() - 2);
    std::string address(host);
    // Large enough for either family; only the verdict of inet_pton is used, not the bytes.
    in6_addr bytes{};
    bool v4 = inet_pton(AF_INET, address.c_str(), &bytes) == 1;
    bool v6 = inet_pton(AF_INET6, address.c_str(), &bytes) == 1;
    // An IPv6 address goes in brackets, so that its last group is not taken for the port.
    if (!(v4 && !bracketed) && !(v6 && bracketed))
        return std::nullopt;
    unsigned port = 0;
    const char* end = portText.data() + portText.size();
    // Reading into an unsigned takes no sign, so "-1" and "+80" fail here; 65536 is read and then
    // stopped by the range check, while 0 passes.
    auto [stop, error] = std::from_chars(portText.data(), end, port);
    if (portText.empty() || error != std::errc() || stop != end || port > 65535)
        return std::nullopt;
    return Endpoint{std::move(address), static_cast<uint16_t>(port)};
}

} // namespace control
