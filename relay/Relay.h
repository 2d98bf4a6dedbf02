#pragma once

#include "relay/Connection.h"
#include "relay/Views.h"

namespace relay {

// The server's whole reaction to its clients. It keeps no state: names live in
// the user list, chat texts in the state log, connections in the listener.
class Relay {
  public:
    Relay(relay::ConnectionList& connections, UserList& users, StateLog& log);

    void ClientConnect(relay::Connection& socket);
    void ClientDisconnect(relay::Connection& socket);
    void ClientRead(relay::Connection& socket);

  private:
    void Broadcast(const relay::SharedText& message);

    relay::ConnectionList& connections_;
    UserList& users_;
    StateLog& log_;
};

} // namespace relay
