#pragma once

#include <cstdint>
#include <string>

namespace client {

// Connects to host:port (a name or a numeric address, IPv4 or IPv6) and
// returns the connected blocking socket, or -1 with the reason in `error`.
int ConnectTo(const std::string& host, uint16_t port, std::string& error);

} // namespace client
