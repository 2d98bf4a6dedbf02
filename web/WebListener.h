#pragma once

#include "relay/Connection.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace web {

class WebConnection;
class WebListenerCore;

// Serves the chat page and its WebSocket on one port. Like the chat
// listener it runs on the caller's thread: the owner watches EventHandle()
// and calls ProcessEvents(), which raises the events there.
class WebListener : public relay::ConnectionList {
  public:
    using SocketEvent = std::function<void(WebConnection&)>;
    using ErrorEvent = std::function<void(const std::string& message)>;

    struct Limits {
        // One incoming message; more closes the socket with status 1009.
        std::size_t maxMessage = 256u << 10;
        // What one connection may have waiting to be sent.
        std::size_t maxQueued = 8u << 20;
        // A socket quiet this long is pinged, and dropped when still quiet
        // at the hang-up time.
        int pingSeconds = 30;
        int hangupSeconds = 75;
    };

    WebListener();
    explicit WebListener(const Limits& limits);
    ~WebListener() override;
    WebListener(const WebListener&) = delete;
    WebListener& operator=(const WebListener&) = delete;

    SocketEvent OnClientConnect;
    SocketEvent OnClientRead;
    SocketEvent OnClientDisconnect;
    // Raised once at the end of each ProcessEvents() pass.
    std::function<void()> OnEventsHandled;
    ErrorEvent OnError;

    // Only the low 16 bits are used; 0 lets the system pick.
    int32_t Port = 0;
    bool Active() const;
    // Listens on 0.0.0.0:Port. Throws net::ESocketError; no effect when active.
    void Open();
    // Drops every connection, raising no event.
    void Close();
    uint16_t BoundPort() const;

    int ActiveConnections() const override;
    relay::Connection& Connections(int index) override;

    int EventHandle() const;
    void ProcessEvents();

  private:
    std::unique_ptr<WebListenerCore> core_;
};

} // namespace web
