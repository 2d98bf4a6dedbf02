#pragma once

#include <cstdint>
#include <string>

namespace net {

// A non-blocking listening socket on a numeric IPv4 or IPv6 address; "::"
// takes both families. Throws ESocketError naming the call that failed.
int OpenListenSocket(const std::string& address, uint16_t port);
// The port a socket is bound to; 0 when the system cannot say.
uint16_t LocalPort(int fd);
// Whether accept(2) failed for the one connection only, so the next may work.
bool IsTransientAcceptError(int error);

} // namespace net
