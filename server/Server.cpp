#include "server/Server.h"

#include "net/ClientSocket.h"
#include "net/SocketError.h"
#include "web/WebConnection.h"

#include <cerrno>
#include <sys/epoll.h>
#include <unistd.h>

#include <utility>

namespace server {

namespace {

// Both listeners' own epoll sets in one, so that a front watches a single
// descriptor as before.
int JoinEvents(int first, int second) {
    int joined = epoll_create1(EPOLL_CLOEXEC);
    if (joined < 0)
        throw net::ESocketError(net::SocketErrorText(errno, "epoll_create1"));
    for (int fd : {first, second}) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = fd;
        if (epoll_ctl(joined, EPOLL_CTL_ADD, fd, &event) != 0) {
            int error = errno;
            close(joined);
            throw net::ESocketError(net::SocketErrorText(error, "epoll_ctl"));
        }
    }
    return joined;
}

} // namespace

Server::Server(net::ServerSocket& listener, relay::UserList& users, relay::StateLog& log,
               ErrorSink onError, control::Lifecycle::PortSource port)
    : listener_(listener), relay_(connections_, users, log),
      lifecycle_(listener, users, log, std::move(port)),
      events_(JoinEvents(listener.EventHandle(), page_.EventHandle())) {
    connections_.Join(listener_);
    connections_.Join(page_);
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
    page_.OnError = std::move(onError);
    page_.OnEventsHandled = [this] { relay_.EventsHandled(); };
    lifecycle_.AddWebListener(page_);
}

// The listeners' events name the relay; they go before it does.
Server::~Server() {
    listener_.OnClientConnect = nullptr;
    listener_.OnClientRead = nullptr;
    listener_.OnClientDisconnect = nullptr;
    listener_.OnEventsHandled = nullptr;
    listener_.OnError = nullptr;
    page_.Close();
    close(events_);
}

void Server::ProcessEvents() {
    listener_.ProcessEvents();
    page_.ProcessEvents();
}

} // namespace server
