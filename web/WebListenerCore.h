#pragma once

#include "net/EventSet.h"
#include "web/WebConnection.h"
#include "web/WebListener.h"

#include <libwebsockets.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace web {

// The listener's working parts. libwebsockets parses HTTP and frames the
// WebSocket; this class gives it sockets we accepted, wakes it from our
// EventSet and turns what it reports into the relay's events after it returns,
// so that no handler runs inside the library.
class WebListenerCore {
  public:
    WebListenerCore(WebListener& owner, const WebListener::Limits& limits);
    ~WebListenerCore();

    void Open();
    void Close();
    bool Active() const { return listenFd_ >= 0; }
    uint16_t BoundPort() const { return boundPort_; }
    int EventHandle() const { return events_.Handle(); }
    void ProcessEvents();

    int Count() const { return static_cast<int>(connections_.size()); }
    WebConnection& At(int index) { return *connections_.at(static_cast<std::size_t>(index)); }

    const WebListener::Limits& Limits() const { return limits_; }

    // From the connections.
    WebConnection::Frame FrameFor(const relay::SharedText& text);
    void QueueDisconnect(WebConnection& connection, std::string report);
    // Its socket may need writability watched; looked at after the next pass.
    void Touch(lws* wsi);

    // From libwebsockets.
    int Callback(lws* wsi, lws_callback_reasons reason, void* in, std::size_t size);

  private:
    enum class EventKind { Connect, Read, Disconnect };
    struct Event {
        EventKind kind;
        WebConnection* connection;
        std::string report;
    };
    struct Socket {
        int fd;
        WebConnection* connection = nullptr;
        uint32_t watched = 0;
        // Left unread by the library; not watched for input until the next tick.
        bool muted = false;
    };

    void CreateContext();
    void AcceptPending();
    void Adopt(int fd);
    void Service();
    void UpdateWatch(lws* wsi, Socket& socket);
    void UpdateTouched();
    void Unmute();
    void ArmTick();
    void Dispatch();
    void Raise(const WebListener::SocketEvent& handler, WebConnection& connection);
    void Report(const std::string& message);
    void Remove(WebConnection& connection);
    Socket* Find(lws* wsi);

    int Established(lws* wsi);
    int Receive(lws* wsi, void* in, std::size_t size);
    void ClosedSocket(lws* wsi);
    void Destroyed(lws* wsi);

    WebListener& owner_;
    WebListener::Limits limits_;
    net::EventSet events_;
    int listenFd_ = -1;
    uint16_t boundPort_ = 0;
    bool acceptPaused_ = false;
    bool acceptFailing_ = false;
    bool tickArmed_ = false;
    bool processing_ = false;
    bool closing_ = false;
    uint64_t generation_ = 0;

    lws_retry_bo_t retry_{};
    lws_protocols protocols_[2]{};
    lws_context* context_ = nullptr;
    lws_vhost* vhost_ = nullptr;

    std::unordered_map<lws*, Socket> sockets_;
    std::unordered_map<int, lws*> byFd_;
    std::unordered_set<lws*> touched_;
    std::vector<std::unique_ptr<WebConnection>> connections_;
    // Dropped by Close() while their events were being raised.
    std::vector<std::unique_ptr<WebConnection>> retired_;
    std::deque<Event> pending_;

    relay::SharedText lastText_;
    WebConnection::Frame lastFrame_;
};

} // namespace web
