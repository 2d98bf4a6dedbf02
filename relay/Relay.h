#pragma once

#include "platform/Connection.h"
#include "relay/Views.h"

namespace relay {

// The server's whole reaction to its clients. It keeps no state: names live in
// the user list, chat texts in the state log, connections in the listener.
class Relay {
  public:
    Relay(platform::ConnectionList& connections, UserList& users, StateLog& log);

    void ClientConnect(platform::Connection& socket);
    void ClientDisconnect(platform::Connection& socket);
    void ClientRead(platform::Connection& socket);

  private:
    void Broadcast(const platform::SharedText& message);

    platform::ConnectionList& connections_;
    UserList& users_;
    StateLog& log_;
};

} // namespace relay
