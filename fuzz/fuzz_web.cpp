// Raw bytes from a peer into a real web listener over loopback, in front of
// the real relay: the library parses the request, the handshake and the
// frames. Whatever arrives, nothing crashes or hangs, a well-behaved browser
// that comes meanwhile is upgraded and polled, and once the peer has gone
// nothing of it stays listed. The first byte chooses whether a good
// handshake goes before the rest, so that frames are reached often.
#include "net/ServerSocket.h"
#include "relay/Relay.h"
#include "relay/UserList.h"
#include "relay/Views.h"
#include "web/WebListener.h"

#include "fuzz/Require.h"

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using fuzz::Require;

// Passes of the listener a step may take; each waits at most a millisecond
// for input, so this is a few seconds at most.
constexpr int kPassLimit = 3000;

class NoLog : public relay::StateLog {
  public:
    void Clear() override {}
    void InsertLine(std::string_view) override {}
};

struct Server {
    Server() {
        connections.OnClientConnect = [this](net::ClientSocket& c) { relay.ClientConnect(c); };
        connections.OnClientRead = [this](net::ClientSocket& c) { relay.ClientRead(c); };
        connections.OnClientDisconnect = [this](net::ClientSocket& c) {
            relay.ClientDisconnect(c);
        };
        connections.OnEventsHandled = [this] { relay.EventsHandled(); };
        connections.OnError = [](const net::SocketError&) {};
        // A flooder would rest for seconds before its close is read.
        connections.SetLimits(net::Limits{.floodLimit = false});
        page.Port = 0;
        page.Open();
        host = "127.0.0.1:" + std::to_string(page.BoundPort());
    }

    void Pass() {
        pollfd watched{connections.EventHandle(), POLLIN, 0};
        poll(&watched, 1, 1);
        connections.ProcessEvents();
    }

    // The connection core alone: its chat port is never opened.
    net::ServerSocket connections;
    web::WebListener page{connections};
    relay::UserList users;
    NoLog log;
    relay::Relay relay{connections, users, log};
    std::string host;
};

Server& TheServer() {
    static Server* server = new Server();
    return *server;
}

class Peer {
  public:
    explicit Peer(uint16_t port) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        Require(fd_ >= 0, "socket failed");
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        Require(connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0,
                "connect failed");
        Require(fcntl(fd_, F_SETFL, O_NONBLOCK) == 0, "fcntl failed");
    }
    ~Peer() { Close(); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    // Sends what the socket takes now; false once the server has gone.
    bool Send(std::string_view& bytes) {
        while (!bytes.empty()) {
            ssize_t sent = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent < 0)
                return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }
    // Takes what came; false once the server has closed.
    bool Read() {
        char buffer[4096];
        for (;;) {
            ssize_t got = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got > 0) {
                received_.append(buffer, static_cast<std::size_t>(got));
                continue;
            }
            return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
        }
    }
    const std::string& Received() const { return received_; }
    void Close() {
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
    std::string received_;
};

std::string Handshake(const std::string& host) {
    return "GET /chat HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host +
           "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
}

// The first frame after the upgrade is the relay's poll.
bool Polled(const std::string& received) {
    std::size_t head = received.find("\r\n\r\n");
    if (head == std::string::npos || received.find(" 101 ") > head)
        return false;
    return received.find(std::string("\x82\x02#N", 4), head) != std::string::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    Server& server = TheServer();
    uint16_t port = server.page.BoundPort();
    std::string input;
    if (data[0] & 1)
        input = Handshake(server.host);
    input.append(reinterpret_cast<const char*>(data + 1), size - 1);

    auto bad = std::make_unique<Peer>(port);
    std::string_view rest = input;
    bool open = true;
    for (int pass = 0; open && !rest.empty() && pass < kPassLimit; ++pass) {
        open = bad->Send(rest) && bad->Read();
        server.Pass();
    }
    Require(!open || rest.empty(), "the listener stopped reading a peer");

    // A browser that comes now is served while the bad peer is still there.
    Peer good(port);
    const std::string handshake = Handshake(server.host);
    std::string_view hello = handshake;
    Require(good.Send(hello) && hello.empty(), "handshake not sent");
    bool polled = false;
    for (int pass = 0; !polled && pass < kPassLimit; ++pass) {
        server.Pass();
        Require(good.Read(), "a good browser was closed");
        bad->Read();
        polled = Polled(good.Received());
    }
    Require(polled, "a good browser was not upgraded and polled");

    bad.reset();
    good.Close();
    bool empty = false;
    for (int pass = 0; !empty && pass < kPassLimit; ++pass) {
        server.Pass();
        empty = server.connections.ActiveConnections() == 0 && server.users.Count() == 0;
    }
    Require(empty, "a peer that went stayed listed");
    return 0;
}
