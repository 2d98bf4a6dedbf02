#pragma once

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <netinet/in.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace test {

// A plain chat client on 127.0.0.1 for tests. Blocking calls give up after
// five seconds; Poll() never waits.
class LoopbackClient {
  public:
    // A small receiveBuffer (set before connecting, so the window stays small)
    // makes the server's output back up sooner.
    explicit LoopbackClient(uint16_t port, int receiveBuffer = 0) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0)
            throw std::runtime_error("socket: " + std::string(std::strerror(errno)));
        timeval limit{5, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        if (receiveBuffer > 0)
            setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            int error = errno;
            close(fd_);
            throw std::runtime_error("connect: " + std::string(std::strerror(error)));
        }
    }
    ~LoopbackClient() { Close(); }
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;

    int Handle() const { return fd_; }

    // Sends every byte or throws.
    void Send(std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t sent = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR)
                continue;
            if (sent <= 0)
                throw std::runtime_error("send: " + std::string(std::strerror(errno)));
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
    }

    // Takes what has arrived so far into Received(); notes the end of the stream.
    void Poll() {
        char buffer[65536];
        while (fd_ >= 0 && !ended_) {
            ssize_t got = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got > 0) {
                received_.append(buffer, static_cast<std::size_t>(got));
                continue;
            }
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                return;
            ended_ = true;
            error_ = got < 0 ? errno : 0;
        }
    }

    const std::string& Received() const { return received_; }
    std::string TakeReceived() { return std::exchange(received_, {}); }
    // The server closed the connection (orderly or by reset).
    bool Ended() const { return ended_; }
    // errno of the failed receive that ended the stream, 0 for an orderly end.
    int Error() const { return error_; }

    void Close() {
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
    }

    // Closes with a reset instead of an orderly end.
    void Reset() {
        linger abort{1, 0};
        setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        Close();
    }

  private:
    int fd_ = -1;
    std::string received_;
    bool ended_ = false;
    int error_ = 0;
};

} // namespace test
