#pragma once

#include <functional>
#include <string>
#include <unordered_map>

namespace relay {
class Connection;
}

namespace serverd {

// "ADDRESS:PORT" of the socket's peer, IPv6 in brackets and IPv4-mapped
// addresses as plain IPv4; "unknown" when the system cannot say.
std::string PeerAddressText(int fd);

// One line per connect and per disconnect, with the peer's address and the
// number of connections left. The address is taken at connect, since a reset
// peer can no longer be asked.
class ConnectionLog {
  public:
    using Writer = std::function<void(const std::string& line)>;
    explicit ConnectionLog(Writer write) : write_(std::move(write)) {}

    // fd is the connection's socket, of whichever listener.
    void Connected(const relay::Connection& connection, int fd);
    void Disconnected(const relay::Connection& connection);

  private:
    Writer write_;
    std::unordered_map<const relay::Connection*, std::string> peers_;
};

} // namespace serverd
