#pragma once

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace test {

inline sockaddr_in LoopbackAddress(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

// A plain chat client for tests, on 127.0.0.1 unless told another address.
// Connecting and sending give up after five seconds; Poll() never waits; the
// waits end at their limit.
class LoopbackClient {
  public:
    // A small receiveBuffer (set before connecting, so the window stays small)
    // makes the server's output back up sooner.
    explicit LoopbackClient(uint16_t port, int receiveBuffer = 0)
        : LoopbackClient("127.0.0.1", port, receiveBuffer) {}
    // Connects to a numeric IPv4 or IPv6 address, from `source` when given
    // (another loopback address, say); throws when refused.
    LoopbackClient(const std::string& address, uint16_t port, int receiveBuffer = 0,
                   const std::string& source = {}) {
        sockaddr_storage storage{};
        socklen_t size = 0;
        auto& v4 = reinterpret_cast<sockaddr_in&>(storage);
        auto& v6 = reinterpret_cast<sockaddr_in6&>(storage);
        if (inet_pton(AF_INET, address.c_str(), &v4.sin_addr) == 1) {
            v4.sin_family = AF_INET;
            v4.sin_port = htons(port);
            size = sizeof v4;
        } else if (inet_pton(AF_INET6, address.c_str(), &v6.sin6_addr) == 1) {
            v6.sin6_family = AF_INET6;
            v6.sin6_port = htons(port);
            size = sizeof v6;
        } else {
            throw std::runtime_error("not an address: " + address);
        }
        fd_ = socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0)
            throw std::runtime_error("socket: " + std::string(std::strerror(errno)));
        timeval limit{5, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        if (receiveBuffer > 0)
            setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        if (!source.empty()) {
            sockaddr_in from{};
            from.sin_family = AF_INET;
            if (inet_pton(AF_INET, source.c_str(), &from.sin_addr) != 1 ||
                bind(fd_, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0) {
                Close();
                throw std::runtime_error("cannot send from " + source);
            }
        }
        if (connect(fd_, reinterpret_cast<const sockaddr*>(&storage), size) != 0) {
            int error = errno == EINTR ? FinishInterruptedConnect() : errno;
            if (error != 0) {
                Close();
                throw std::runtime_error("connect to " + address + ": " + std::strerror(error));
            }
        }
    }
    ~LoopbackClient() { Close(); }
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;

    int Handle() const { return fd_; }

    // "ADDRESS:PORT" of this end ("[ADDRESS]:PORT" for IPv6), as the server's log names it.
    std::string LocalEndpoint() const {
        sockaddr_storage storage{};
        socklen_t size = sizeof storage;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&storage), &size);
        char text[INET6_ADDRSTRLEN] = {};
        if (storage.ss_family == AF_INET6) {
            const auto& v6 = reinterpret_cast<const sockaddr_in6&>(storage);
            inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
            return "[" + std::string(text) + "]:" + std::to_string(ntohs(v6.sin6_port));
        }
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(storage);
        inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        return std::string(text) + ":" + std::to_string(ntohs(v4.sin_port));
    }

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

    // Sends what the socket takes now and keeps the rest for Poll(): a server
    // on the test's own thread reads nothing while Send() waits.
    void SendLater(std::string_view bytes) {
        unsent_ += bytes;
        SendUnsent();
    }
    bool AllSent() const { return unsent_.empty(); }

    // Takes what has arrived so far into Received(); notes the end of the stream.
    void Poll() {
        SendUnsent();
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

    // Waits until at least size bytes have arrived in all; false when the
    // stream ends or the limit passes first.
    bool WaitReceived(std::size_t size, std::chrono::milliseconds limit = kWaitLimit) {
        return Wait([&] { return received_.size() >= size; }, limit);
    }
    // Waits until text has arrived somewhere in the stream; false when the
    // stream ends or the limit passes first.
    bool WaitContains(std::string_view text, std::chrono::milliseconds limit = kWaitLimit) {
        return Wait([&] { return received_.find(text) != std::string::npos; }, limit);
    }
    // Waits until the server closes the connection; false when the limit passes first.
    bool WaitEnded(std::chrono::milliseconds limit = kWaitLimit) {
        return Wait([&] { return ended_; }, limit);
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
    void SendUnsent() {
        while (fd_ >= 0 && !unsent_.empty()) {
            ssize_t sent = send(fd_, unsent_.data(), unsent_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                return;
            // The peer is gone; reading tells the test so.
            if (sent <= 0) {
                unsent_.clear();
                return;
            }
            unsent_.erase(0, static_cast<std::size_t>(sent));
        }
    }

    // A signal cut a blocking connect short (the send timeout makes it
    // interruptible); the connect goes on in the kernel, so wait for its end.
    int FinishInterruptedConnect() {
        pollfd watched{fd_, POLLOUT, 0};
        int ready = 0;
        do {
            ready = poll(&watched, 1, 5000);
        } while (ready < 0 && errno == EINTR);
        if (ready == 0)
            return ETIMEDOUT;
        int error = 0;
        socklen_t length = sizeof error;
        if (ready < 0 || getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            return errno;
        return error;
    }

    static constexpr std::chrono::milliseconds kWaitLimit{10'000};

    template <class Condition> bool Wait(Condition done, std::chrono::milliseconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (Poll(); !done(); Poll()) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (ended_ || fd_ < 0 || left.count() <= 0)
                return false;
            pollfd ready{fd_, POLLIN, 0};
            poll(&ready, 1, static_cast<int>(left.count()));
        }
        return true;
    }

    int fd_ = -1;
    std::string received_;
    std::string unsent_;
    bool ended_ = false;
    int error_ = 0;
};

} // namespace test
