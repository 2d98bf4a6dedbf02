#include "server/Server.h"

#include "net/ClientSocket.h"

#include <utility>

namespace server {

Server::Server(net::ServerSocket& listener, relay::UserList& users, relay::StateLog& log,
               ErrorSink onError, control::Lifecycle::PortSource port)
    : listener_(listener), relay_(listener, users, log),
      lifecycle_(listener, users, log, std::move(port)) {
    listener_.OnClientConnect = [this](net::ClientSocket& client) { relay_.ClientConnect(client); };
    listener_.OnClientRead = [this](net::ClientSocket& client) { relay_.ClientRead(client); };
    listener_.OnClientDisconnect = [this](net::ClientSocket& client) {
        relay_.ClientDisconnect(client);
    };
    listener_.OnEventsHandled = [this] { relay_.EventsHandled(); };
    listener_.OnError = std::move(onError);
}

// The listener's events name the relay; they go before it does.
Server::~Server() {
    listener_.OnClientConnect = nullptr;
    listener_.OnClientRead = nullptr;
    listener_.OnClientDisconnect = nullptr;
    listener_.OnEventsHandled = nullptr;
    listener_.OnError = nullptr;
}

} // namespace server
