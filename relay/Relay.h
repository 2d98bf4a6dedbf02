#pragma once

#include "relay/Connection.h"
#include "relay/UserList.h"
#include "relay/Views.h"

namespace relay {

// The server's whole reaction to its clients: it keeps the user list, writes
// chat texts to the state log and sends every message to every connection.
class Relay {
  public:
    Relay(relay::ConnectionList& connections, UserList& users, StateLog& log);

    void ClientConnect(relay::Connection& socket);
    void ClientDisconnect(relay::Connection& socket);
    void ClientRead(relay::Connection& socket);
    // The end of one pass of the event loop: the list goes to everybody once
    // for all the answers read in the pass.
    void EventsHandled();

  private:
    void Broadcast(const relay::SharedText& message, relay::TextKind kind);

    relay::ConnectionList& connections_;
    UserList& users_;
    StateLog& log_;
    // An answer was listed since the list was last sent or emptied.
    bool listChanged_ = false;
};

} // namespace relay
