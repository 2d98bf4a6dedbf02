#pragma once

#include "control/Lifecycle.h"
#include "net/ServerSocket.h"
#include "relay/Relay.h"
#include "relay/Views.h"
#include "web/JoinedConnections.h"
#include "web/WebListener.h"

#include <functional>
#include <string>

namespace server {

// The server as both fronts run it: the relay bound to the events of the chat
// listener and of the web page's listener, which share one connection list in
// accept order, and the lifecycle that starts and stops both. A front supplies
// the views, shows the errors and drives EventHandle()/ProcessEvents() from
// its own loop.
class Server {
  public:
    using ErrorSink = std::function<void(const std::string& message)>;

    Server(net::ServerSocket& listener, relay::UserList& users, relay::StateLog& log,
           ErrorSink onError,
           control::Lifecycle::PortSource port = control::Lifecycle::PortFromSettingsFile);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    net::ServerSocket& Listener() { return listener_; }
    web::WebListener& WebPage() { return page_; }
    relay::Relay& Relay() { return relay_; }
    control::Lifecycle& Lifecycle() { return lifecycle_; }

    // Readable when ProcessEvents() has work, for either listener.
    int EventHandle() const { return events_; }
    void ProcessEvents();

  private:
    net::ServerSocket& listener_;
    web::WebListener page_;
    web::JoinedConnections connections_;
    relay::Relay relay_;
    control::Lifecycle lifecycle_;
    int events_ = -1;
};

} // namespace server
