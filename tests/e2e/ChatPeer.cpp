/*
 * Opens one TCP connection to a numeric address and moves raw bytes over it. Sending loops until
 * the kernel has taken everything; the waiting methods repeat a single poll-and-receive step until
 * their condition holds, the deadline passes or the stream ends. Received bytes gather in one
 * buffer that is never cut here, so a size waited for counts from the connect.
 */
#include "tests/e2e/ChatPeer.h"

#include <cerrno>
#include <stdexcept>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace e2e {

ChatPeer::ChatPeer(uint16_t port, const std::string& address) {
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
        throw std::runtime_error("socket failed");
    if (connect(fd_, reinterpret_cast<sockaddr*>(&storage), size) != 0) {
        // A constructor that throws gets no destructor call, so the descriptor has to be closed
        // here.
        Close();
        throw std::runtime_error("connect to " + address + " failed");
    }
}

std::string ChatPeer::LocalEndpoint() const {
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

ChatPeer::~ChatPeer() {
    Close();
}

void ChatPeer::Close() {
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
}

void ChatPeer::Send(std::string_view bytes) {
    while (!bytes.empty()) {
        // Without MSG_NOSIGNAL, sending to a closed connection would raise SIGPIPE and end the
        // whole test program.
        ssize_t sent = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            throw std::runtime_error("send failed");
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

bool ChatPeer::ReadSome(Clock::time_point deadline) {
    if (ended_)
        return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd watched{fd_, POLLIN, 0};
    // The time left is cut to whole milliseconds, so 0.9 ms counts as timed out. The test for zero
    // or less also keeps a negative value from poll, which would then wait forever.
    if (left.count() <= 0 || poll(&watched, 1, static_cast<int>(left.count())) <= 0)
        return false;
    char buffer[4096];
    ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
    if (got <= 0) {
        // An interrupted read returns true so that the caller tries again; other errors count as
        // the end of the stream.
        ended_ = got == 0 || errno != EINTR;
        return !ended_;
    }
    received_.append(buffer, static_cast<std::size_t>(got));
    return true;
}

bool ChatPeer::WaitReceived(std::size_t size, Clock::time_point deadline) {
    while (received_.size() < size) {
        if (!ReadSome(deadline))
            return false;
    }
    return true;
}

bool ChatPeer::WaitClosed(Clock::time_point deadline) {
    while (ReadSome(deadline)) {
    }
    // The loop stops on a timeout as well as at the end; only the flag tells them apart.
    return ended_;
}

} // namespace e2e
