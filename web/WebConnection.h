#pragma once

#include "relay/Connection.h"

#include <cstddef>
#include <deque>
#include <memory>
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

    std::size_t QueuedBytes() const { return queuedBytes_; }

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
    std::string partial_;
    std::deque<std::string> inbox_;
    struct Waiting {
        Frame frame;
        relay::TextKind kind;
    };
    std::deque<Waiting> outbox_;
    std::size_t queuedBytes_ = 0;
};

} // namespace web
