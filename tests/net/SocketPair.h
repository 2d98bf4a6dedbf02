#pragma once

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include <sys/socket.h>
#include <unistd.h>

namespace test {

// A connected pair of local sockets: a queue writes into one end and the test
// reads the other. The writing end takes little at a time, so that large
// messages are written in parts.
class SocketPair {
  public:
    SocketPair() {
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_) != 0)
            throw std::runtime_error("socketpair: " + std::string(std::strerror(errno)));
        int small = 4096;
        setsockopt(fds_[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    }
    ~SocketPair() {
        close(fds_[0]);
        close(fds_[1]);
    }
    SocketPair(const SocketPair&) = delete;
    SocketPair& operator=(const SocketPair&) = delete;

    int Sender() const { return fds_[0]; }
    // Everything that has arrived at the reading end.
    std::string ReadAll() {
        std::string text;
        char buffer[65536];
        ssize_t got;
        while ((got = recv(fds_[1], buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
            text.append(buffer, static_cast<std::size_t>(got));
        return text;
    }

  private:
    int fds_[2] = {-1, -1};
};

} // namespace test
