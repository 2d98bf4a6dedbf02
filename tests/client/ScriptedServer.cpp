/*
 * Gives a test a TCP server on the loopback address whose steps it takes itself: accept, send,
 * receive, close. The constructor binds and listens, so a client can connect before Accept is
 * called; Accept must succeed before Send or the receiving calls. ReceiveAtLeast and WaitForClose
 * loop over ReceiveSome with one fixed deadline, and it adds what arrives to received and notes in
 * closedByClient_ that the client is gone.
 */
#include "tests/client/ScriptedServer.h"

#include <cerrno>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace test {
namespace {

int MillisecondsUntil(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // A negative timeout would make poll wait forever, so a passed deadline becomes 0.
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

bool WaitReadable(int fd, std::chrono::steady_clock::time_point deadline) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, MillisecondsUntil(deadline)) > 0;
}

} // namespace

ScriptedServer::ScriptedServer() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Port 0 lets the system pick a free port, and getsockname reads it back; on failure port_
    // stays 0.
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener_, 8) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return;
    port_ = ntohs(address.sin_port);
}

ScriptedServer::~ScriptedServer() {
    CloseClient();
    CloseListener();
}

bool ScriptedServer::Accept(std::chrono::milliseconds timeout) {
    if (!WaitReadable(listener_, std::chrono::steady_clock::now() + timeout))
        return false;
    client_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    return client_ >= 0;
}

bool ScriptedServer::Send(std::string_view bytes) {
    // With MSG_NOSIGNAL a closed peer gives false, where SIGPIPE would end the test program.
    return send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
}

bool ScriptedServer::ReceiveSome(std::chrono::steady_clock::time_point deadline) {
    if (closedByClient_ || !WaitReadable(client_, deadline))
        return false;
    char buffer[4096];
    ssize_t n = recv(client_, buffer, sizeof buffer, 0);
    // Nothing was read, but true makes the caller's loop try again.
    if (n < 0 && errno == EINTR)
        return true;
    if (n <= 0) {
        closedByClient_ = true;
        return false;
    }
    received.append(buffer, static_cast<size_t>(n));
    return true;
}

bool ScriptedServer::ReceiveAtLeast(size_t size, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // received is not emptied here, so bytes from earlier calls count towards size.
    while (received.size() < size) {
        if (!ReceiveSome(deadline))
            return false;
    }
    return true;
}

bool ScriptedServer::WaitForClose(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (ReceiveSome(deadline)) {
    }
    return closedByClient_;
}

void ScriptedServer::CloseClient() {
    if (client_ >= 0)
        close(client_);
    // -1 keeps a second call, such as the destructor's, from closing a number that may be in use
    // again.
    client_ = -1;
}

void ScriptedServer::CloseListener() {
    if (listener_ >= 0)
        close(listener_);
    listener_ = -1;
}

} // namespace test
