#pragma once

#include "web/HistoryReply.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace net {
class ServerSocket;
}

namespace web {

class WebListenerCore;

// Serves the chat page and its WebSocket on one port. Its connections join
// the server's one connection list (net::ServerSocket), whose events, limits
// and queue budget they share with the chat connections; it runs on the
// server's loop.
class WebListener {
  public:
    struct Limits {
        // One incoming message; more closes the socket with status 1009.
        std::size_t maxMessage = 256u << 10;
        // A socket quiet this long is pinged, and dropped when still quiet
        // at the hang-up time.
        int pingSeconds = 30;
        int hangupSeconds = 75;
    };

    explicit WebListener(net::ServerSocket& connections);
    WebListener(net::ServerSocket& connections, const Limits& limits);
    ~WebListener();
    WebListener(const WebListener&) = delete;
    WebListener& operator=(const WebListener&) = delete;

    // Answers GET /history; none: no history here.
    HistorySource History;
    // When set, answers GET /history in its place, later; the loop goes on
    // meanwhile.
    HistoryRequest HistoryLater;

    // Only the low 16 bits are used; 0 lets the system pick.
    int32_t Port = 0;
    // A numeric IPv4 or IPv6 address; "::" listens on both families.
    std::string Address = "0.0.0.0";
    // Names in Host that the page answers to besides IP literals, localhost
    // and the machine's own name (web/HostCheck.h); lower case.
    std::vector<std::string> Hosts;
    // The page and /chat over TLS when both are given (PEM files; the key
    // readable by its owner only, see web/TlsFiles.h); plain HTTP when both
    // are empty.
    std::string CertFile;
    std::string KeyFile;
    // Over TLS, every answer carries Strict-Transport-Security with this
    // max-age; 0 sends none.
    uint32_t HstsSeconds = 0;
    bool Active() const;
    // Whether the open listener speaks TLS.
    bool Secure() const;
    // Listens on Address:Port. Throws net::ESocketError, also for a
    // certificate or key that cannot serve; no effect when active.
    void Open();
    // Drops its connections, raising no event, and stops listening.
    void Close();
    uint16_t BoundPort() const;
    // The library's context, for other sites on ports of their own.
    WebListenerCore& Core() { return *core_; }

  private:
    std::unique_ptr<WebListenerCore> core_;
};

} // namespace web
