#include "bench/load/WebSwarm.h"

#include <libwebsockets.h>

#include <stdexcept>

namespace bench {

namespace {

int OnEvent(lws* wsi, lws_callback_reasons reason, void* /*user*/, void* in, std::size_t size) {
    auto* swarm = static_cast<WebSwarm*>(lws_context_user(lws_get_context(wsi)));
    return swarm ? swarm->Callback(wsi, reason, in, size) : 0;
}

// The callers' 64 KiB is the receive buffer size, so a larger message arrives in several
// callbacks. The empty entry ends the list.
const lws_protocols kProtocols[] = {
    {"parlan-load", OnEvent, 0, 64 * 1024, 0, nullptr, 0},
    {nullptr, nullptr, 0, 0, 0, nullptr, 0},
};

} // namespace

WebSwarm::WebSwarm(std::uint16_t port, std::size_t first, std::size_t maxPending,
                   const std::string& caFile)
    : port_(port), first_(first), maxPending_(maxPending),
      host_("127.0.0.1:" + std::to_string(port)), origin_(host_), tls_(!caFile.empty()) {
    lws_set_log_level(LLL_ERR, nullptr);
    lws_context_creation_info info{};
    info.port = CONTEXT_PORT_NO_LISTEN;
    info.protocols = kProtocols;
    info.gid = -1;
    info.uid = -1;
    info.user = this;
    // Room for every receiver and the server's own descriptors.
    info.fd_limit_per_thread = 0;
    if (tls_) {
        // A browser's checks: the certificate must chain to the CA and name
        // 127.0.0.1; the origin is sent as written.
        info.options |=
            LWS_SERVER_OPTION_DO_SSL_GLOBAL_INIT | LWS_SERVER_OPTION_JUST_USE_RAW_ORIGIN;
        info.client_ssl_ca_filepath = caFile.c_str();
        origin_ = "https://" + host_;
    }
    context_ = lws_create_context(&info);
    if (!context_)
        throw std::runtime_error("lws_create_context failed");
}

WebSwarm::~WebSwarm() {
    // The library can still call back while it closes connections, so this has to run while
    // clients_ and error_ exist.
    lws_context_destroy(context_);
}

void WebSwarm::Open(std::size_t count) {
    clients_.resize(clients_.size() + count);
    StartConnects();
}

void WebSwarm::StartConnects() {
    while (nextToStart_ < clients_.size() && nextToStart_ - connected_ < maxPending_) {
        std::size_t index = nextToStart_++;
        lws_client_connect_info info{};
        info.context = context_;
        info.address = "127.0.0.1";
        info.port = port_;
        info.path = "/chat";
        // The page's own origin, as the browser that loaded it sends.
        info.host = host_.c_str();
        info.origin = origin_.c_str();
        info.ssl_connection = tls_ ? LCCSCF_USE_SSL : 0;
        info.ietf_version_or_minus_one = -1;
        info.local_protocol_name = kProtocols[0].name;
        info.opaque_user_data = reinterpret_cast<void*>(index);
        info.pwsi = &clients_[index].wsi;
        clients_[index].started = true;
        if (!lws_client_connect_via_info(&info) && error_.empty())
            error_ = "cannot start a WebSocket connect";
    }
}

void WebSwarm::Pump(SwarmHandler& handler) {
    // Set for the service call alone, which is why Callback checks it for null.
    handler_ = &handler;
    lws_service(context_, -1);
    handler_ = nullptr;
    StartConnects();
}

int WebSwarm::Callback(lws* wsi, int reason, void* in, std::size_t size) {
    auto index = reinterpret_cast<std::size_t>(lws_get_opaque_user_data(wsi));
    switch (reason) {
    case LWS_CALLBACK_CLIENT_ESTABLISHED:
        clients_[index].connected = true;
        ++connected_;
        if (handler_)
            handler_->Connected(first_ + index);
        return 0;
    case LWS_CALLBACK_CLIENT_RECEIVE: {
        Client& client = clients_[index];
        client.partial.append(static_cast<const char*>(in), size);
        // A message may span several frames and a frame several callbacks. The handler's view
        // points into partial, which is cleared right after, so a handler must copy what it wants
        // to keep.
        if (!lws_is_final_fragment(wsi) || lws_remaining_packet_payload(wsi) != 0)
            return 0;
        lastReceiveNs_ = NowNs();
        if (handler_)
            handler_->Received(first_ + index, client.partial, lastReceiveNs_);
        client.partial.clear();
        return 0;
    }
    case LWS_CALLBACK_CLIENT_CONNECTION_ERROR:
        if (error_.empty())
            error_ = "WebSocket connect failed: " +
                     (in ? std::string(static_cast<const char*>(in)) : std::string("?"));
        return 0;
    case LWS_CALLBACK_CLIENT_CLOSED:
        if (error_.empty())
            error_ = "the server closed a WebSocket";
        return 0;
    default:
        return 0;
    }
}

} // namespace bench
