#pragma once

#include "net/Loop.h"
#include "net/SocketError.h"

#include <cstdint>
#include <functional>
#include <string>
#include <sys/socket.h>

namespace net {

// A listening socket on the loop, for every kind of listener: it accepts a
// bounded number of connections per pass, so that a storm of connects
// leaves room for the connections already there, and it rests after the
// process runs out of descriptors instead of spinning on a socket that
// stays readable.
class Acceptor final : Loop::Watcher {
  public:
    // Owns fd from then on.
    using Accepted = std::function<void(int fd, const sockaddr_storage& peer)>;
    using Failed = std::function<void(const SocketError& error)>;

    // Connections taken in one pass at most.
    static constexpr int kPerPass = 32;

    Acceptor(Loop& loop, Where where, Accepted accepted, Failed failed);
    ~Acceptor();
    Acceptor(const Acceptor&) = delete;
    Acceptor& operator=(const Acceptor&) = delete;

    // Throws ESocketError; no effect when open.
    void Open(const std::string& address, uint16_t port);
    void Close();
    bool Active() const { return fd_ >= 0; }
    // The port bound while open, 0 otherwise.
    uint16_t BoundPort() const { return port_; }
    // A descriptor was freed: accepting goes on at once after a rest.
    void Resume();

  private:
    void Ready(uint32_t events) override;
    void Rest(int error);

    Loop& loop_;
    Where where_;
    Accepted accepted_;
    Failed failed_;
    Timer retry_;
    int fd_ = -1;
    uint16_t port_ = 0;
    bool resting_ = false;
    // Reported once until an accept works again.
    bool failing_ = false;
};

} // namespace net
