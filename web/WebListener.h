#pragma once

#include "net/Limits.h"
#include "net/QueueBudget.h"
#include "relay/Connection.h"
#include "web/HistoryReply.h"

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
    // Answers GET /history; none: no history here.
    HistorySource History;

    // Only the low 16 bits are used; 0 lets the system pick.
    int32_t Port = 0;
    // The chat listener's limits: connections accepted from now on get the
    // flood limit as set here; the queue bound applies at once.
    void SetLimits(const net::Limits& limits);
    const net::Limits& GetLimits() const;
    // Counts this listener's queues in budget, so that one total bound
    // covers its connections and those of the budget's owner; the bound is
    // then the owner's. Only while no connection is open.
    void ShareBudget(net::QueueBudget& budget);
    bool Active() const;
    // A numeric IPv4 or IPv6 address; "::" listens on both families.
    std::string Address = "0.0.0.0";
    // Listens on Address:Port. Throws net::ESocketError; no effect when active.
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
