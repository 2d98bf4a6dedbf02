/*
 * Writes a line for each connect and disconnect, with the peer's address and the current
 * connection count. Connected stores the address text under the connection's pointer, and
 * Disconnected takes it from there; the size of that map is the count.
 */
#include "daemon/ConnectionLog.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace serverd {

namespace {

std::string CountText(std::size_t count) {
    return "(" + std::to_string(count) + (count == 1 ? " connection)" : " connections)");
}

} // namespace

std::string PeerAddressText(int fd) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return "unknown";
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        return std::string(text) + ":" + std::to_string(ntohs(v4.sin_port));
    }
    if (address.ss_family != AF_INET6)
        return "unknown";
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    std::string port = std::to_string(ntohs(v6.sin6_port));
    if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
        inet_ntop(AF_INET, &v6.sin6_addr.s6_addr[12], text, sizeof text);
        return std::string(text) + ":" + port;
    }
    inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    return "[" + std::string(text) + "]:" + port;
}

void ConnectionLog::Connected(const relay::Connection& connection, int fd) {
    // The entry is made before the line is written, so the count includes the new connection.
    std::string& peer = peers_[&connection];
    peer = PeerAddressText(fd);
    write_(peer + " connected " + CountText(peers_.size()));
}

void ConnectionLog::Disconnected(const relay::Connection& connection) {
    auto found = peers_.find(&connection);
    // A connection that was never recorded writes no line.
    if (found == peers_.end())
        return;
    // The text is moved out first, since erase destroys the entry.
    std::string peer = std::move(found->second);
    peers_.erase(found);
    write_(peer + " disconnected " + CountText(peers_.size()));
}

} // namespace serverd
