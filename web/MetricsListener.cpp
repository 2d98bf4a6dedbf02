#include "web/MetricsListener.h"

#include "net/ServerSocket.h"
#include "web/HttpReply.h"
#include "web/WebListener.h"
#include "web/WebListenerCore.h"

#include <libwebsockets.h>

#include <string_view>
#include <unistd.h>

namespace web {

MetricsListener::MetricsListener(WebListener& page, net::ServerSocket& connections)
    : page_(page), core_(page.Core()), connections_(connections),
      acceptor_(
          connections.EventLoop(), net::Where::MetricsListener,
          // A scraper is the operator's, so neither the connect rate nor the
          // bans of the chat apply; the address it listens on is the guard.
          [this](int fd, const sockaddr_storage& peer) { core_.Adopt(*this, fd, peer); },
          [this](const net::SocketError& error) { connections_.Report(error); }) {
    connections_.AddAcceptor(acceptor_);
}

MetricsListener::~MetricsListener() {
    Close();
    connections_.RemoveAcceptor(acceptor_);
}

void MetricsListener::Open() {
    if (Active())
        return;
    acceptor_.Open(Address, Port);
    try {
        core_.AddSite(*this);
    } catch (const net::ESocketError& error) {
        acceptor_.Close();
        net::SocketError failure = error.Error();
        failure.where = net::Where::MetricsListener;
        throw net::ESocketError(failure);
    }
}

void MetricsListener::Close() {
    acceptor_.Close();
    core_.RemoveSite(*this);
}

int MetricsListener::Serve(lws* wsi, const char* path) {
    if (std::optional<int> refused = RefuseForeignHost(wsi, page_.Hosts))
        return *refused;
    // Only GET: the library takes other methods to the same callback.
    bool get = lws_hdr_total_length(wsi, WSI_TOKEN_GET_URI) > 0;
    if (!get || !path || std::string_view(path) != kPath || !Body)
        return Respond(wsi, HTTP_STATUS_NOT_FOUND, "text/plain; charset=utf-8", "Not found\n");
    return Respond(wsi, HTTP_STATUS_OK, kContentType, Body());
}

} // namespace web
