#pragma once

#include "net/EventSet.h"
#include "net/FloodLimit.h"
#include "net/QueueBudget.h"
#include "web/WebConnection.h"
#include "web/WebListener.h"

#include <libwebsockets.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace web {

// The listener's working parts. libwebsockets parses HTTP and frames the
// WebSocket; this class gives it sockets we accepted, wakes it from our
// EventSet and turns what it reports into the relay's events after it returns,
// so that no handler runs inside the library.
class WebListenerCore final : public net::QueueBudget::Spender {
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

    const WebListener& Owner() const { return owner_; }
    const WebListener::Limits& Limits() const { return limits_; }
    const net::Limits& ClientLimits() const { return clientLimits_; }
    void SetLimits(const net::Limits& limits);
    net::QueueBudget& Budget() { return *budget_; }
    void ShareBudget(net::QueueBudget& budget);
    std::size_t LargestQueue() const override;
    void CloseLargestQueue() override;

    // From the connections.
    WebConnection::Frame FrameFor(const relay::SharedText& text);
    void QueueDisconnect(WebConnection& connection, std::string report);
    // Its socket may need writability watched; looked at after the next pass.
    void Touch(lws* wsi);
    // Reading from the connection's socket waits until then.
    void Throttle(WebConnection& connection, net::TokenBucket::Clock::time_point until);
    bool IsThrottled(lws* wsi) const;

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
        // Past its flood limit: neither we nor the library read it until then.
        bool throttled = false;
        net::TokenBucket::Clock::time_point resumeAt{};
    };

    void CreateContext();
    void AcceptPending();
    void Adopt(int fd);
    void Service();
    void Wake();
    void ClearWake();
    void UpdateWatch(lws* wsi, Socket& socket);
    void UpdateTouched();
    void Unmute();
    void ResumeDue(net::TokenBucket::Clock::time_point now);
    void ArmTick();
    void ArmTimer();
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
    net::Limits clientLimits_;
    // Declared before anything that holds a queue.
    net::QueueBudget ownBudget_;
    net::QueueBudget* budget_ = &ownBudget_;
    net::EventSet events_;
    int listenFd_ = -1;
    uint16_t boundPort_ = 0;
    bool acceptPaused_ = false;
    bool acceptFailing_ = false;
    // The one timer serves the tick and the ends of the flood waits.
    std::optional<net::TokenBucket::Clock::time_point> tickAt_;
    std::optional<net::TokenBucket::Clock::time_point> timerAt_;
    bool processing_ = false;
    int forcedPasses_ = 0;
    bool wakePending_ = false;
    bool closing_ = false;
    uint64_t generation_ = 0;

    lws_retry_bo_t retry_{};
    lws_protocols protocols_[2]{};
    lws_context* context_ = nullptr;
    lws_vhost* vhost_ = nullptr;

    std::unordered_map<lws*, Socket> sockets_;
    std::unordered_map<int, lws*> byFd_;
    std::unordered_set<lws*> touched_;
    std::vector<lws*> throttled_;
    std::vector<std::unique_ptr<WebConnection>> connections_;
    // Dropped by Close() while their events were being raised.
    std::vector<std::unique_ptr<WebConnection>> retired_;
    std::deque<Event> pending_;

    relay::SharedText lastText_;
    WebConnection::Frame lastFrame_;
};

} // namespace web
