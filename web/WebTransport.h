#pragma once

#include "net/Counters.h"
#include "net/QueueBudget.h"
#include "net/Transport.h"
#include "relay/Connection.h"

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <vector>

struct lws;

namespace web {

class WebListenerCore;

// One browser's WebSocket under a net::ClientSocket. Each binary message
// carries exactly one protocol message, tag and all, so the relay treats it
// like any chat connection. libwebsockets does the socket I/O; its calls
// stay in here and in the listener.
class WebTransport final : public net::Transport {
  public:
    // A message with room before it for the frame header; one per message,
    // shared by every connection that sends it.
    using Frame = std::shared_ptr<std::vector<unsigned char>>;

    WebTransport(WebListenerCore& listener, lws* wsi);
    ~WebTransport() override;

    int Handle() const override;
    // The listener watches the socket from adoption on.
    int Start() override { return 0; }
    // The oldest whole message not taken yet; empty when none waits.
    std::string Receive() override;
    // Written at once when nothing waits before it, otherwise queued in order.
    void Send(const relay::SharedText& text, relay::TextKind kind) override;
    std::size_t QueuedBytes() const override;
    // The memory its waiting frames keep alive, bookkeeping included, and
    // what the library holds of a frame the socket took only in part.
    std::size_t QueueCost() const override { return cost_; }
    void PauseReading(bool paused) override;
    void Silence() override;
    void Kicked() override;
    void Shut() override;

    // From the listener.
    // Until SendHistory: whatever is sent waits behind the page's history,
    // which comes later.
    void HoldForHistory() { holding_ = true; }
    // Chat texts waiting behind it.
    std::size_t HeldTexts() const;
    // The history first, then what waited but its first skip chat texts,
    // which the history holds already.
    void SendHistory(const relay::SharedText& history, std::size_t skip);
    // One fragment of an incoming message. False when the message grew past
    // the limit and the connection must close.
    bool TakeFragment(const char* data, std::size_t size, bool last);
    // Writes what the socket takes now; called when lws says it is writable.
    void Drain();
    bool WantsWritable() const;
    // The library let the socket go; the disconnect follows if it was listed.
    void Closed(net::CloseReason why = net::CloseReason::Peer);
    bool Listed() const { return listed_; }
    void SetListed() { listed_ = true; }
    lws* Wsi() const { return wsi_; }

  private:
    bool Write(const Frame& frame);
    void Keep(const Frame& frame, relay::TextKind kind);
    void Hold(const Frame& frame);
    void Release(const Frame& frame);
    // Counts the rest of a frame that the library keeps until the socket
    // takes it, and stops counting it once it has gone.
    void SettleLibrary();
    void DropQueue();

    WebListenerCore& listener_;
    net::QueueBudget& budget_;
    lws* wsi_;
    bool listed_ = false;
    bool silenced_ = false;
    // Its socket is let go only after the close frame has gone.
    bool kicked_ = false;
    bool holding_ = false;
    std::string partial_;
    std::deque<std::string> inbox_;
    struct Waiting {
        Frame frame;
        relay::TextKind kind;
    };
    std::deque<Waiting> outbox_;
    std::size_t cost_ = 0;
    std::size_t libraryHeld_ = 0;
};

} // namespace web
