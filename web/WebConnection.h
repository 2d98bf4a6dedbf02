#pragma once

#include "net/FloodLimit.h"
#include "relay/Connection.h"

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct lws;

namespace web {

class WebListenerCore;

// One browser's WebSocket. Each binary message carries exactly one protocol
// message, tag and all, so the relay treats it like any chat connection.
class WebConnection : public relay::Connection {
  public:
    WebConnection(WebListenerCore& owner, lws* wsi);
    ~WebConnection() override;

    // The oldest whole message not taken yet; empty when none waits.
    std::string ReceiveText() override;
    // Written at once when nothing waits before it, otherwise queued in order.
    // A user list still waiting here gives way to a newer one.
    void SendText(const relay::SharedText& text, relay::TextKind kind) override;
    using Connection::SendText;
    bool Connected() const override { return connected_; }
    // Its socket; -1 once the library has let it go.
    int Handle() const;

    // The memory its waiting frames keep alive, bookkeeping included, and
    // what the library holds of a frame the socket took only in part.
    std::size_t QueueCost() const { return cost_; }
    // Past its flood limit, its socket is not read for now.
    bool Throttled() const;

  private:
    friend class WebListenerCore;

    // A message with room before it for the frame header; one per message,
    // shared by every connection that sends it.
    using Frame = std::shared_ptr<std::vector<unsigned char>>;

    // One fragment of an incoming message. False when the message grew past
    // the limit and the connection must close.
    bool TakeFragment(const char* data, std::size_t size, bool last);
    bool Write(const Frame& frame);
    void Keep(const Frame& frame, relay::TextKind kind);
    void Hold(const Frame& frame);
    void Release(const Frame& frame);
    // Counts the rest of a frame that the library keeps until the socket
    // takes it, and stops counting it once it has gone.
    void SettleLibrary();
    void DropQueue();
    // False when a bound closed this connection.
    bool CheckBounds();
    // Writes what the socket takes now; called when lws says it is writable.
    void Drain();
    bool WantsWritable() const;
    // The peer went away; lws forgets the socket after this.
    void Closed();
    // Closes the socket from our side and reports why after the disconnect.
    void Fail(int error, const char* api);

    WebListenerCore& owner_;
    lws* wsi_;
    bool connected_ = true;
    bool disconnectQueued_ = false;
    std::optional<net::FloodLimit> flood_;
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
