#pragma once

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <netinet/in.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace test {

// A TCP port of the system's choice that another program's socket holds.
// A listening holder is what a server in the way looks like; a bound one
// that does not listen refuses connections and still keeps others off.
class HeldPort {
  public:
    struct Options {
        in_addr_t address = INADDR_LOOPBACK;
        bool reuseAddress = false;
        bool listening = true;
    };

    HeldPort() : HeldPort(Options{}) {}
    explicit HeldPort(Options options) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0)
            throw std::runtime_error("socket: " + std::string(std::strerror(errno)));
        int on = 1;
        if (options.reuseAddress)
            setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(options.address);
        socklen_t size = sizeof local;
        if (bind(fd_, reinterpret_cast<const sockaddr*>(&local), size) != 0 ||
            (options.listening && listen(fd_, 5) != 0) ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &size) != 0) {
            int error = errno;
            close(fd_);
            throw std::runtime_error("holding a port: " + std::string(std::strerror(error)));
        }
        port_ = ntohs(local.sin_port);
    }
    ~HeldPort() { Release(); }
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;

    uint16_t Port() const { return port_; }
    void Release() {
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// A port that was free a moment ago.
inline uint16_t FreePort() {
    return HeldPort().Port();
}

// Whether a listener with address reuse, as the server's own has, could take
// 127.0.0.1:port now: connections lingering after an earlier run do not count.
inline bool PortIsFree(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    local.sin_port = htons(port);
    bool free = bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0 &&
                listen(fd, 1) == 0;
    close(fd);
    return free;
}

} // namespace test
