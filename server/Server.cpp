#include "server/Server.h"

#include "cluster/RedisUrl.h"
#include "net/ClientSocket.h"
#include "web/WebConnection.h"

#include <utility>

namespace server {

namespace {

constexpr uint64_t kListenerToken = 16;
constexpr uint64_t kRoomToken = 17;
constexpr uint64_t kWebToken = 18;

} // namespace

Server::Server(net::ServerSocket& listener, relay::UserList& users, relay::StateLog& log,
               ErrorSink onError, control::Lifecycle::PortSource port)
    : listener_(listener), relay_(connections_, users, log),
      lifecycle_(listener, users, log, std::move(port)) {
    connections_.Join(listener_);
    connections_.Join(page_);
    // One total bound over both kinds of connection.
    page_.ShareBudget(listener_.Budget());
    listener_.OnClientConnect = [this](net::ClientSocket& client) { relay_.ClientConnect(client); };
    listener_.OnClientRead = [this](net::ClientSocket& client) { relay_.ClientRead(client); };
    listener_.OnClientDisconnect = [this](net::ClientSocket& client) {
        relay_.ClientDisconnect(client);
    };
    listener_.OnEventsHandled = [this] { relay_.EventsHandled(); };
    listener_.OnError = onError;
    // A browser is one more client of the same relay.
    page_.OnClientConnect = [this](web::WebConnection& client) { relay_.ClientConnect(client); };
    page_.OnClientRead = [this](web::WebConnection& client) { relay_.ClientRead(client); };
    page_.OnClientDisconnect = [this](web::WebConnection& client) {
        relay_.ClientDisconnect(client);
    };
    page_.OnError = onError;
    page_.OnEventsHandled = [this] { relay_.EventsHandled(); };
    lifecycle_.AddWebListener(page_);
    onError_ = std::move(onError);
    events_.Add(listener_.EventHandle(), kListenerToken, EPOLLIN);
    events_.Add(page_.EventHandle(), kWebToken, EPOLLIN);
}

// The listeners' events name the relay; they go before it does.
Server::~Server() {
    room_.reset();
    listener_.OnClientConnect = nullptr;
    listener_.OnClientRead = nullptr;
    listener_.OnClientDisconnect = nullptr;
    listener_.OnEventsHandled = nullptr;
    listener_.OnError = nullptr;
    page_.Close();
}

void Server::Start() {
    lifecycle_.Start();
    JoinRoom();
}

void Server::Stop() {
    LeaveRoom();
    lifecycle_.Stop();
}

void Server::CloseQuery(bool& canClose) {
    LeaveRoom();
    lifecycle_.CloseQuery(canClose);
}

void Server::ProcessEvents() {
    epoll_event ready[3];
    int count = events_.Poll(ready, 3);
    for (int i = 0; i < count; ++i) {
        if (ready[i].data.u64 == kListenerToken)
            listener_.ProcessEvents();
        else if (ready[i].data.u64 == kWebToken)
            page_.ProcessEvents();
        else if (ready[i].data.u64 == kRoomToken && room_)
            room_->ProcessEvents();
    }
}

void Server::JoinRoom() {
    std::string url = cluster_ ? cluster_() : lifecycle_.Settings().clusterUrl;
    if (url.empty() || room_)
        return;
    std::string error;
    std::optional<cluster::RedisUrl> parsed = cluster::ParseRedisUrl(url, &error);
    if (!parsed) {
        if (onError_)
            onError_("cluster URL '" + url + "': " + error + "; serving alone");
        return;
    }
    room_ = std::make_unique<cluster::ClusterRoom>(std::move(*parsed), relay_, listener_, onError_,
                                                   onNotice_);
    events_.Add(room_->EventHandle(), kRoomToken, EPOLLIN);
    room_->Start();
}

void Server::LeaveRoom() {
    if (!room_)
        return;
    room_->Stop();
    events_.Remove(room_->EventHandle());
    room_.reset();
}

} // namespace server
