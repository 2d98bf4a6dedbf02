#include "server/Server.h"

#include "cluster/RedisUrl.h"
#include "control/Settings.h"
#include "history/Reader.h"
#include "history/Store.h"
#include "net/ClientSocket.h"
#include "web/WebConnection.h"

#include <utility>

namespace server {

namespace {

constexpr uint64_t kListenerToken = 16;
constexpr uint64_t kRoomToken = 17;
constexpr uint64_t kWebToken = 18;
constexpr uint64_t kHistoryToken = 19;

} // namespace

std::string Server::ClusterFromSettingsFile() {
    return control::ReadClusterUrl(control::SettingsFilePath());
}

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
    SetHistory(nullptr);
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
    epoll_event ready[4];
    int count = events_.Poll(ready, 4);
    for (int i = 0; i < count; ++i) {
        if (ready[i].data.u64 == kListenerToken)
            listener_.ProcessEvents();
        else if (ready[i].data.u64 == kWebToken)
            page_.ProcessEvents();
        else if (ready[i].data.u64 == kRoomToken && room_)
            room_->ProcessEvents();
        else if (ready[i].data.u64 == kHistoryToken && history_)
            history_->ProcessEvents();
    }
}

void Server::SetHistory(history::Store* store) {
    if (history_)
        events_.Remove(history_->EventHandle());
    history_ = store;
    relay_.SetArchive(store);
    page_.History = nullptr;
    historyReader_.reset();
    if (!store)
        return;
    events_.Add(store->EventHandle(), kHistoryToken, EPOLLIN);
    historyReader_ = std::make_unique<history::Reader>(store->Path());
    page_.History = [this](std::optional<int64_t> before, std::size_t limit) {
        std::vector<web::HistoryText> texts;
        for (history::Entry& entry : historyReader_->Before(before, limit))
            texts.push_back({entry.id, entry.time, std::move(entry.message)});
        return texts;
    };
}

void Server::JoinRoom() {
    std::string url = cluster_ ? cluster_() : std::string();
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
