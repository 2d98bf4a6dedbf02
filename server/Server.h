#pragma once

#include "control/Lifecycle.h"
#include "net/ServerSocket.h"
#include "relay/Relay.h"
#include "relay/Views.h"

#include <functional>
#include <string>

namespace server {

// The server as both fronts run it: the relay bound to the listener's events,
// and the lifecycle that starts and stops the listener. A front supplies the
// views, shows the errors and drives EventHandle()/ProcessEvents() from its
// own loop.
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
    relay::Relay& Relay() { return relay_; }
    control::Lifecycle& Lifecycle() { return lifecycle_; }

    // Readable when ProcessEvents() has work.
    int EventHandle() const { return listener_.EventHandle(); }
    void ProcessEvents() { listener_.ProcessEvents(); }

  private:
    net::ServerSocket& listener_;
    relay::Relay relay_;
    control::Lifecycle lifecycle_;
};

} // namespace server
