#pragma once

#include "net/Acceptor.h"
#include "web/WebSite.h"

#include <cstdint>
#include <functional>
#include <string>

namespace net {
class ServerSocket;
}

namespace web {

class WebListener;
class WebListenerCore;

// GET /metrics on a port of its own, in the Prometheus text format, served
// by the page's libwebsockets context: the same loop, the same service pass,
// the same safety headers and Host check as the page, whether the page is
// open or not. Everything else on the port is 404.
class MetricsListener final : WebSite {
  public:
    static constexpr const char* kPath = "/metrics";
    static constexpr const char* kContentType = "text/plain; version=0.0.4; charset=utf-8";

    MetricsListener(WebListener& page, net::ServerSocket& connections);
    ~MetricsListener();
    MetricsListener(const MetricsListener&) = delete;
    MetricsListener& operator=(const MetricsListener&) = delete;

    // The exposition text, made when a scrape asks for it.
    std::function<std::string()> Body;

    // A numeric IPv4 or IPv6 address.
    std::string Address = "127.0.0.1";
    // 0 lets the system pick.
    uint16_t Port = 0;
    bool Active() const { return acceptor_.Active(); }
    // Throws net::ESocketError (where: MetricsListener); no effect when active.
    void Open();
    // Stops listening; its sockets go.
    void Close();
    uint16_t BoundPort() const { return acceptor_.BoundPort(); }

  private:
    int Serve(lws* wsi, const char* path) override;

    WebListener& page_;
    WebListenerCore& core_;
    net::ServerSocket& connections_;
    net::Acceptor acceptor_;
};

} // namespace web
