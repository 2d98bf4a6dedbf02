#pragma once

#include "bench/load/Swarm.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct lws;
struct lws_context;

namespace bench {

// Receivers that read a chat server's web page socket as a browser tab does:
// libwebsockets' client, one WebSocket each, default socket options. Each
// whole binary message reaches the handler as one piece of bytes, under the
// client numbers first..first+count-1 of the run it serves. With a CA file
// the sockets are wss://, the server's certificate checked against it, from
// the page's https:// origin.
class WebSwarm {
  public:
    WebSwarm(std::uint16_t port, std::size_t first, std::size_t maxPending,
             const std::string& caFile = {});
    ~WebSwarm();
    WebSwarm(const WebSwarm&) = delete;
    WebSwarm& operator=(const WebSwarm&) = delete;

    void Open(std::size_t count);
    bool AllConnected() const { return connected_ == clients_.size(); }
    // Handles what is ready now, without waiting.
    void Pump(SwarmHandler& handler);
    bool Failed() const { return !error_.empty(); }
    const std::string& Error() const { return error_; }
    std::int64_t LastReceiveNs() const { return lastReceiveNs_; }

    // From the library.
    int Callback(lws* wsi, int reason, void* in, std::size_t size);

  private:
    struct Client {
        lws* wsi = nullptr;
        bool started = false;
        bool connected = false;
        std::string partial;
    };

    void StartConnects();

    std::uint16_t port_;
    std::size_t first_;
    std::size_t maxPending_;
    std::string host_;
    std::string origin_;
    bool tls_ = false;
    lws_context* context_ = nullptr;
    std::vector<Client> clients_;
    std::size_t nextToStart_ = 0;
    std::size_t connected_ = 0;
    SwarmHandler* handler_ = nullptr;
    std::int64_t lastReceiveNs_ = 0;
    std::string error_;
};

} // namespace bench
