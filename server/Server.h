#pragma once

#include "cluster/ClusterRoom.h"
#include "net/Loop.h"
#include "net/LoopClock.h"
#include "net/ServerSocket.h"
#include "relay/Relay.h"
#include "relay/Views.h"
#include "server/Metrics.h"
#include "server/Settings.h"
#include "web/MetricsListener.h"
#include "web/WebListener.h"

#include <functional>
#include <memory>
#include <string>

namespace history {
class Reader;
class Store;
} // namespace history

namespace cluster {
class HistoryStream;
} // namespace cluster

namespace server {

// Told when the server switches; a front shows it in its own way.
class LifecycleObserver {
  public:
    virtual ~LifecycleObserver() = default;
    virtual void ServerStarted() = 0;
    virtual void ServerStopped() = 0;
};

// Where a front hears of its connections' events; by default they go
// straight to the relay. The window routes them through its own handlers,
// the daemon writes a journal line first.
class ClientEvents {
  public:
    virtual ~ClientEvents() = default;
    virtual void ClientConnect(net::ClientSocket& client, relay::Relay& relay) {
        relay.ClientConnect(client);
    }
    virtual void ClientRead(net::ClientSocket& client, relay::Relay& relay) {
        relay.ClientRead(client);
    }
    virtual void ClientDisconnect(net::ClientSocket& client, relay::Relay& relay) {
        relay.ClientDisconnect(client);
    }
};

// The server as both fronts run it: one event loop; the connection core
// with the chat listener and the web page's listener, whose connections
// share one list in accept order; the relay; Start and Stop in the order the
// operator's window needs; and the room shared with other servers when the
// settings name one. A front supplies the views, shows the errors and
// watches EventHandle() from its own loop.
class Server {
  public:
    using ErrorSink = std::function<void(const std::string& message)>;

    // events, when given, outlives the server.
    Server(relay::UserList& users, relay::StateLog& log, ErrorSink onError,
           SettingsSource settings = SettingsFromFile, ClientEvents* events = nullptr);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    net::Loop& EventLoop() { return loop_; }
    net::ServerSocket& Listener() { return listener_; }
    web::WebListener& WebPage() { return page_; }
    web::MetricsListener& Metrics() { return metrics_; }
    relay::Relay& Relay() { return relay_; }
    // What the last Start read.
    const Settings& Current() const { return current_; }

    // Replaces where the next Start reads its settings.
    void SetSettingsSource(SettingsSource settings) { settings_ = std::move(settings); }
    // Null for none.
    void SetObserver(LifecycleObserver* observer) { observer_ = observer; }
    // Hears when the server joins its room, at Start or again after an outage.
    void SetNoticeSink(ErrorSink onNotice) { onNotice_ = std::move(onNotice); }

    // Reports started, then reads the settings, opens the chat listener,
    // the web page's and the metrics', then joins the room: the front shows started even
    // when a port cannot be opened. Throws net::ESocketError when one cannot
    // open; an outage of Redis is reported, never thrown.
    void Start();
    // Leaves the room, reports stopped, empties both views and closes every
    // connection and every listener.
    void Stop();
    // Runs Stop; the window may always close.
    void CloseQuery(bool& canClose);
    // Every relayed text goes to store from now on, the page shows it, and
    // its error lines reach the sink the store was made with, on the loop.
    // In a room, the room's stream in Redis takes the texts of this
    // server's clients too, and the page reads the stream while Redis is
    // there. The store outlives the server; null: none.
    void SetHistory(history::Store* store);

    // In a room, its bans become these: the operator's changes go to the
    // other servers, theirs come here and onAdded hears of the new ones.
    // From the next Start on; bans outlive the server. Null: not shared.
    void ShareBans(admin::Bans* bans, cluster::SharedBans::Added onAdded) {
        bans_ = bans;
        onBansAdded_ = std::move(onAdded);
    }

    // The room while the server is in one.
    const cluster::ClusterRoom* Room() const { return room_.get(); }
    // What GET /metrics shows, from where each figure is counted.
    MetricsFigures Figures();

    // Readable when ProcessEvents() has work. Valid for the object's whole life.
    int EventHandle() const { return loop_.Handle(); }
    void ProcessEvents() { loop_.ProcessEvents(); }

  private:
    void JoinRoom();
    void LeaveRoom();
    // The room's stream when there are both a room and a store.
    void UpdateStream();

    // Declared first: everything below is on it.
    net::Loop loop_;
    net::ServerSocket listener_;
    web::WebListener page_;
    // After the page, whose library context it shares.
    web::MetricsListener metrics_;
    relay::UserList& users_;
    relay::StateLog& log_;
    relay::Relay relay_;
    // Paces the relay's polls and lists on the loop.
    net::LoopClock relayClock_{loop_};
    ClientEvents defaultEvents_;
    ClientEvents& events_;
    ErrorSink onError_;
    ErrorSink onNotice_;
    SettingsSource settings_;
    Settings current_;
    LifecycleObserver* observer_ = nullptr;
    admin::Bans* bans_ = nullptr;
    cluster::SharedBans::Added onBansAdded_;
    std::unique_ptr<cluster::ClusterRoom> room_;
    // The store's error lines come through its descriptor.
    struct HistoryWatcher final : net::Loop::Watcher {
        explicit HistoryWatcher(Server& server) : server(server) {}
        void Ready(uint32_t events) override;
        Server& server;
    };
    HistoryWatcher historyWatcher_{*this};
    history::Store* history_ = nullptr;
    std::unique_ptr<history::Reader> historyReader_;
    std::unique_ptr<cluster::HistoryStream> stream_;
};

} // namespace server
