#include "net/ClientSocket.h"
#include "net/ServerSocket.h"
#include "net/SocketError.h"
#include "web/WebListenerCore.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>
#include <vector>

// The other sites of the page's library context (web/WebSite.h): the
// context lives while the page or any site is open.
namespace web {

void WebListenerCore::AddSite(WebSite& site) {
    if (std::find(sites_.begin(), sites_.end(), &site) != sites_.end())
        return;
    if (!context_)
        CreateContext(false);
    if (!context_)
        throw net::ESocketError(
            net::SocketError::Call(ENOMEM, "lws_create_context", net::Where::WebListener));
    sites_.push_back(&site);
}

void WebListenerCore::RemoveSite(WebSite& site) {
    if (std::erase(sites_, &site) == 0)
        return;
    if (!Active() && sites_.empty())
        Teardown();
    else
        ReleaseSockets(&site);
}

WebSite* WebListenerCore::SiteOf(lws* wsi) {
    Socket* socket = Find(wsi);
    return socket ? socket->site : nullptr;
}

void WebListenerCore::ReleaseSockets(const WebSite* site) {
    // Dropping frees descriptors, and another acceptor that rested may take
    // new sockets at once: the map must not change under the loop.
    std::vector<net::ClientSocket*> clients;
    for (auto& [wsi, socket] : sockets_) {
        if (socket.site != site)
            continue;
        if (socket.client)
            clients.push_back(socket.client);
        else
            lws_set_timeout(wsi, PENDING_TIMEOUT_USER_OK, LWS_TO_KILL_ASYNC);
    }
    for (net::ClientSocket* client : clients)
        connections_.Drop(*client);
    serviceWanted_ = true;
    if (!loop_.InPass())
        loop_.Wake();
}

void WebListenerCore::Adopt(WebSite& site, int fd, const sockaddr_storage& peer) {
    if (!context_ || std::find(sites_.begin(), sites_.end(), &site) == sites_.end()) {
        close(fd);
        return;
    }
    Adopt(fd, peer, &site);
}

} // namespace web
