#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace relay {

// A message built once and shared by every connection that still has to send it.
using SharedText = std::shared_ptr<const std::string>;

// What a message is to a connection's queue: a user list still waiting there
// is replaced by a newer one, since only the newest means anything to a
// client; a poll behind a poll still waiting there adds nothing, since the
// client answers the polls of one read once; every other message keeps its
// place.
enum class TextKind { ChatText, NamePoll, UserList };

// What the relay needs of one client connection.
class Connection {
  public:
    Connection() : acceptOrder_(++lastAcceptOrder_) {}
    virtual ~Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    // Every byte waiting at the moment of the call, taken with one receive.
    // Empty when nothing waits or the connection is no longer connected.
    virtual std::string ReceiveText() = 0;
    // Sends all of text; what the kernel does not take at once is queued in
    // order. Skipped when the connection is no longer connected.
    virtual void SendText(const SharedText& text, TextKind kind) = 0;
    void SendText(const SharedText& text) { SendText(text, TextKind::ChatText); }
    virtual bool Connected() const = 0;

    // Lower for a connection made earlier, whichever listener took it, so
    // that lists of several listeners merge in accept order.
    uint64_t AcceptOrder() const { return acceptOrder_; }

  private:
    // Connections are made on one thread only.
    inline static uint64_t lastAcceptOrder_ = 0;
    uint64_t acceptOrder_;
};

// The accepted connections, oldest first. The list does not change while a
// handler runs, so an index taken at the start of a loop stays valid.
class ConnectionList {
  public:
    virtual ~ConnectionList() = default;
    virtual int ActiveConnections() const = 0;
    virtual Connection& Connections(int index) = 0;
};

} // namespace relay
