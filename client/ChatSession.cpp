#include "client/ChatSession.h"

#include "client/WriteAll.h"
#include "protocol/Protocol.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace client {
namespace {

constexpr size_t kReadSize = 64 * 1024;

} // namespace

ChatSession::ChatSession(int socket, std::string name, int input, int output)
    : socket_(socket), name_(std::move(name)), input_(input), output_(output) {}

ChatSession::~ChatSession() {
    if (socket_ >= 0)
        close(socket_);
}

SessionEnd ChatSession::Run() {
    for (;;) {
        pollfd fds[2] = {{socket_, POLLIN, 0}, {input_, POLLIN, 0}};
        int ready = poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0) {
            Fail("poll");
            return SessionEnd::Failed;
        }
        SessionEnd end{};
        if (fds[0].revents && !ReadServer(end))
            return end;
        bool inputEnded = false;
        if (fds[1].revents && !ReadInput(inputEnded))
            return SessionEnd::Failed;
        if (inputEnded) {
            CloseGently();
            return SessionEnd::InputClosed;
        }
    }
}

// Returns false when the session is over, with how it ended in `end`.
bool ChatSession::ReadServer(SessionEnd& end) {
    char buffer[kReadSize];
    ssize_t n = recv(socket_, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR)
        return true;
    if (n == 0) {
        end = SessionEnd::ServerClosed;
        return false;
    }
    end = SessionEnd::Failed;
    if (n < 0)
        return Fail("connection lost");
    for (const Message& message : splitter_.Split({buffer, static_cast<size_t>(n)})) {
        if (message.tag == protocol::kNameTag && !message.continued &&
            !Send(std::string(protocol::kNameTag) + name_))
            return false;
        if (!Print(display_.Render(message)))
            return false;
    }
    return true;
}

bool ChatSession::ReadInput(bool& inputEnded) {
    char buffer[kReadSize];
    ssize_t n = read(input_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
        return true;
    if (n < 0)
        return Fail("reading input");
    if (n == 0) {
        inputEnded = true;
        // A last line without a line break is still a line.
        return typed_.empty() || Send(std::string(protocol::kChatTag) + std::exchange(typed_, {}));
    }
    typed_.append(buffer, static_cast<size_t>(n));
    size_t begin = 0;
    for (size_t end; (end = typed_.find('\n', begin)) != std::string::npos; begin = end + 1) {
        if (!Send(std::string(protocol::kChatTag) + typed_.substr(begin, end - begin)))
            return false;
    }
    typed_.erase(0, begin);
    return true;
}

bool ChatSession::Send(std::string_view message) {
    return WriteAll(socket_, message) || Fail("sending");
}

bool ChatSession::Print(std::string_view text) {
    return WriteAll(output_, text) || Fail("writing output");
}

bool ChatSession::Fail(std::string what) {
    error_ = what + ": " + std::strerror(errno);
    return false;
}

// Closing with unread bytes waiting would reset the connection, and the server
// could lose the last lines we sent. So say we are done, and let the server
// close first, for a second at most; what it still sends is not shown.
void ChatSession::CloseGently() {
    shutdown(socket_, SHUT_WR);
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds(1);
    char buffer[kReadSize];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd fd{socket_, POLLIN, 0};
        if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) <= 0)
            break;
        ssize_t n = recv(socket_, buffer, sizeof buffer, 0);
        if (n == 0 || (n < 0 && errno != EINTR))
            break;
    }
    close(socket_);
    socket_ = -1;
}

} // namespace client
