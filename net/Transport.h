#pragma once

#include "relay/Connection.h"

#include <cstddef>
#include <string>

namespace net {

class ClientSocket;
using SharedText = relay::SharedText;
using TextKind = relay::TextKind;

// How one kind of connection moves its bytes: plain TCP on its own
// descriptor, or WebSocket messages through libwebsockets. Everything else
// a connection does (flood limit, memory bounds, failure and close, events)
// is the ClientSocket's, the same for every kind.
class Transport {
  public:
    virtual ~Transport() = default;

    // Called once, when the connection that owns this transport is made.
    void Attach(ClientSocket& client) { client_ = &client; }

    // The socket's descriptor; -1 once let go.
    virtual int Handle() const = 0;
    // Starts watching for input. 0 or the errno of the failure.
    virtual int Start() = 0;
    // One receive: every byte waiting (TCP) or the oldest whole message
    // (WebSocket). Empty when nothing waits; a failure goes to Fail().
    virtual std::string Receive() = 0;
    // Sends text, or queues what cannot go at once, behind anything queued.
    virtual void Send(const relay::SharedText& text, relay::TextKind kind) = 0;
    virtual std::size_t QueuedBytes() const = 0;
    // The memory the queue keeps alive, bookkeeping included.
    virtual std::size_t QueueCost() const = 0;
    // Reading stops while paused; the peer's own system holds the rest back.
    virtual void PauseReading(bool paused) = 0;
    // Drops the queue and stops watching; the socket stays open.
    virtual void Silence() = 0;
    // The operator closes it; called just before Silence(), so that a
    // transport that can tell its peer why says so.
    virtual void Kicked() {}
    // Lets the socket go for good.
    virtual void Shut() = 0;

  protected:
    ClientSocket& Client() const { return *client_; }

  private:
    ClientSocket* client_ = nullptr;
};

} // namespace net
