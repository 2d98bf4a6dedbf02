#pragma once

// A chat client on 127.0.0.1 for the window tests. Waiting runs the Qt event
// loop, so the window under test goes on handling its listener meanwhile.

#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>

class WindowClient {
  public:
    explicit WindowClient(uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~WindowClient() { ::close(fd_); }
    WindowClient(const WindowClient&) = delete;
    WindowClient& operator=(const WindowClient&) = delete;

    bool Connected() const { return connected_; }
    const std::string& Received() const { return received_; }
    bool Closed() const { return closed_; }
    void Forget() { received_.clear(); }

    void Send(std::string_view bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

    bool WaitFor(std::string_view text, int ms = 5000) {
        return QTest::qWaitFor(
            [&] {
                Pull();
                return received_.find(text) != std::string::npos;
            },
            ms);
    }

    // True once the server has closed the connection.
    bool WaitForClose(int ms = 5000) {
        return QTest::qWaitFor(
            [&] {
                Pull();
                return closed_;
            },
            ms);
    }

  private:
    void Pull() {
        char buffer[4096];
        while (!closed_) {
            ssize_t got = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got > 0) {
                received_.append(buffer, static_cast<std::size_t>(got));
                continue;
            }
            if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                closed_ = true;
            return;
        }
    }

    int fd_ = -1;
    bool connected_ = false;
    bool closed_ = false;
    std::string received_;
};
