#pragma once

#include "net/Limits.h"
#include "net/ServerSocket.h"
#include "relay/UserList.h"
#include "relay/Views.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

namespace web {
class WebListener;
}

namespace control {

// Told when the server switches; a front shows it in its own way.
class LifecycleObserver {
  public:
    virtual ~LifecycleObserver() = default;
    virtual void ServerStarted() = 0;
    virtual void ServerStopped() = 0;
};

// Start, Stop and the close query, in the order the operator's window needs.
class Lifecycle {
  public:
    // Where Start takes the port from; by default set.ini beside the executable,
    // read afresh at each Start.
    using PortSource = std::function<int32_t()>;
    static int32_t PortFromSettingsFile();
    // What each client may cost; by default the [Limits] of set.ini, read at each Start.
    using LimitsSource = std::function<net::Limits()>;
    static net::Limits LimitsFromSettingsFile();
    // Where Start takes the web page's port from; none leaves the page off.
    using WebPortSource = std::function<std::optional<int32_t>()>;
    static std::optional<int32_t> WebPortFromSettingsFile();

    Lifecycle(net::ServerSocket& socket, relay::UserList& users, relay::StateLog& log,
              PortSource port = PortFromSettingsFile);

    // Null for none.
    void SetObserver(LifecycleObserver* observer) { observer_ = observer; }
    void SetPortSource(PortSource port) { port_ = std::move(port); }
    void SetLimitsSource(LimitsSource limits) { limits_ = std::move(limits); }
    // The web page opens after the chat listener at Start, when a port is
    // configured, and closes with it at Stop.
    void AddWebListener(web::WebListener& listener, WebPortSource port = WebPortFromSettingsFile);
    void SetWebPortSource(WebPortSource port) { webPort_ = std::move(port); }

    // Reports started, then reads the limits and the port and opens the
    // listener, then the web page's: the front shows started even when a port
    // cannot be read or opened. Throws net::ESocketError when one cannot open.
    void Start();
    // Reports stopped, empties both views, closes the listeners that are open.
    void Stop();
    // Runs Stop; the window may always close.
    void CloseQuery(bool& canClose);

  private:
    net::ServerSocket& socket_;
    relay::UserList& users_;
    relay::StateLog& log_;
    PortSource port_;
    LifecycleObserver* observer_ = nullptr;
    LimitsSource limits_ = LimitsFromSettingsFile;
    web::WebListener* web_ = nullptr;
    WebPortSource webPort_;
};

} // namespace control
