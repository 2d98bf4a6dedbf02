#pragma once

#include "admin/Bans.h"
#include "admin/Commands.h"
#include "admin/SqliteBanStore.h"
#include "server/AdminRoom.h"
#include "server/Server.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace server {

// The moderation both fronts share: the bans (in a file when one is given)
// checked at accept and shared with the room, the connections as `who`
// shows them, and the commands run on them. It sits between the server and
// the front's own connection events, so that it sees every connect and
// disconnect. Made before the server it is handed to, and outlives it.
class Moderation : public ClientEvents {
  public:
    Moderation(ClientEvents& next, relay::UserList& users);

    void ClientConnect(net::ClientSocket& client, relay::Relay& relay) override;
    void ClientRead(net::ClientSocket& client, relay::Relay& relay) override {
        next_.ClientRead(client, relay);
    }
    void ClientDisconnect(net::ClientSocket& client, relay::Relay& relay) override;

    // Makes the bans the server's admission check and reads the ban file,
    // when banFile is not empty. Not ok, with the reason, when the file
    // cannot be opened or read.
    admin::Outcome Open(Server& server, const std::string& banFile);

    // The connection behind the index-th name of the user list; nothing
    // when there is no such name or its connection is gone.
    std::optional<admin::ConnectionInfo> Listed(int index);
    // kick and ban as the control socket runs them, for one connection:
    // that connection alone, or its address for duration ("" until
    // unbanned).
    admin::CommandResult Kick(const admin::ConnectionInfo& connection);
    admin::CommandResult Ban(const admin::ConnectionInfo& connection, const std::string& duration);

    admin::Bans& Bans() { return bans_; }
    AdminRoom& Room() { return room_; }

  private:
    admin::CommandResult Run(const admin::Request& request);

    Server* server_ = nullptr;
    ClientEvents& next_;
    relay::UserList& users_;
    std::unique_ptr<admin::SqliteBanStore> banFile_;
    admin::Bans bans_;
    AdminRoom room_;
};

} // namespace server
