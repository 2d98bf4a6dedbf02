#include "tests/e2e/ChatPeer.h"

#include <cerrno>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace e2e {

ChatPeer::ChatPeer(uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("connect to 127.0.0.1 failed");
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
    if (left.count() <= 0 || poll(&watched, 1, static_cast<int>(left.count())) <= 0)
        return false;
    char buffer[4096];
    ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
    if (got <= 0) {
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
    return ended_;
}

} // namespace e2e
