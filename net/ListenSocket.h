#pragma once

#include "net/SocketError.h"

#include <cstdint>
#include <string>
#include <sys/socket.h>

namespace net {

// A non-blocking listening socket on a numeric IPv4 or IPv6 address; "::"
// takes both families. Throws ESocketError naming the call that failed.
int OpenListenSocket(const std::string& address, uint16_t port, Where where);
// The port a socket is bound to; 0 when the system cannot say.
uint16_t LocalPort(int fd);
// "ADDRESS:PORT", "[ADDRESS]:PORT" for IPv6; empty for another family.
std::string PeerText(const sockaddr_storage& address);
// Whether accept(2) failed for the one connection only, so the next may work.
bool IsTransientAcceptError(int error);

} // namespace net
