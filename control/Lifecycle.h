#pragma once

#include "control/StartSettings.h"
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
    // What Start reads once at each Start: by default set.ini beside the
    // executable. The sources below, when set, take the place of its entries.
    using SettingsSource = std::function<StartSettings()>;
    static StartSettings SettingsFromFile();
    // Where Start takes the port from.
    using PortSource = std::function<int32_t()>;
    // What each client may cost.
    using LimitsSource = std::function<net::Limits()>;
    // Where Start takes the web page's port from; none leaves the page off.
    using WebPortSource = std::function<std::optional<int32_t>()>;

    Lifecycle(net::ServerSocket& socket, relay::UserList& users, relay::StateLog& log,
              PortSource port = {});

    // Null for none.
    void SetObserver(LifecycleObserver* observer) { observer_ = observer; }
    void SetSettingsSource(SettingsSource settings) { settings_ = std::move(settings); }
    // What the last Start read.
    const StartSettings& Settings() const { return started_; }
    void SetPortSource(PortSource port) { port_ = std::move(port); }
    void SetLimitsSource(LimitsSource limits) { limits_ = std::move(limits); }
    // The web page opens after the chat listener at Start, when a port is
    // configured, and closes with it at Stop.
    void AddWebListener(web::WebListener& listener, WebPortSource port = {});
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
    LimitsSource limits_;
    SettingsSource settings_ = SettingsFromFile;
    StartSettings started_;
    web::WebListener* web_ = nullptr;
    WebPortSource webPort_;
};

} // namespace control
