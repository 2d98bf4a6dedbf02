#pragma once

#include "cluster/ClusterRoom.h"
#include "control/Lifecycle.h"
#include "net/EventSet.h"
#include "net/ServerSocket.h"
#include "relay/Relay.h"
#include "relay/Views.h"
#include "web/JoinedConnections.h"
#include "web/WebListener.h"

#include <functional>
#include <memory>
#include <string>

namespace history {
class Reader;
class Store;
} // namespace history

namespace server {

// The server as both fronts run it: the relay bound to the events of the chat
// listener and of the web page's listener, which share one connection list in
// accept order; the lifecycle that starts and stops both; and the room shared
// with other servers when the settings name one. A front supplies the views,
// shows the errors and drives EventHandle()/ProcessEvents() from its own loop.
class Server {
  public:
    using ErrorSink = std::function<void(const std::string& message)>;
    // The redis:// URL of the shared room; empty for none. Asked at each Start.
    using ClusterSource = std::function<std::string()>;
    static std::string ClusterFromSettingsFile();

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

    void SetClusterSource(ClusterSource source) { cluster_ = std::move(source); }
    // Hears when the server joins its room, at Start or again after an outage.
    void SetNoticeSink(ErrorSink onNotice) { onNotice_ = std::move(onNotice); }

    // The lifecycle's Start, then joining the room that the cluster source
    // names, if any; an outage of Redis is reported, never thrown.
    void Start();
    // Leaves the room, then the lifecycle's Stop.
    void Stop();
    void CloseQuery(bool& canClose);
    // Every relayed text goes to store from now on, the page shows it, and
    // its error lines reach the sink the store was made with from
    // ProcessEvents(). The store outlives the server; null: none.
    void SetHistory(history::Store* store);

    // The room while the server is in one.
    const cluster::ClusterRoom* Room() const { return room_.get(); }

    // Readable when ProcessEvents() has work: either listener's or the room's.
    // Valid for the object's whole life.
    int EventHandle() const { return events_.Handle(); }
    void ProcessEvents();

  private:
    void JoinRoom();
    void LeaveRoom();

    net::ServerSocket& listener_;
    web::WebListener page_;
    web::JoinedConnections connections_;
    relay::Relay relay_;
    control::Lifecycle lifecycle_;
    ErrorSink onError_;
    ErrorSink onNotice_;
    ClusterSource cluster_ = ClusterFromSettingsFile;
    // The listeners' and the room's descriptors, so a front watches one.
    net::EventSet events_;
    std::unique_ptr<cluster::ClusterRoom> room_;
    history::Store* history_ = nullptr;
    std::unique_ptr<history::Reader> historyReader_;
};

} // namespace server
