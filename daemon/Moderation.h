#pragma once

#include "admin/Bans.h"
#include "admin/ControlServer.h"
#include "admin/SqliteBanStore.h"
#include "daemon/ErrorLog.h"
#include "daemon/Options.h"
#include "server/AdminRoom.h"
#include "server/Server.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace serverd {

// The daemon's moderation: bans from --ban-file checked at accept, and the
// commands of --control on the server's loop. It sits between the server
// and the front's own connection events, so that it sees every connect and
// disconnect. Made before the server it is handed to, and outlives it.
class Moderation : public server::ClientEvents {
  public:
    Moderation(server::ClientEvents& next, relay::UserList& users, std::function<uint64_t()> texts,
               ErrorLog& errors);

    void ClientConnect(net::ClientSocket& client, relay::Relay& relay) override;
    void ClientRead(net::ClientSocket& client, relay::Relay& relay) override {
        next_.ClientRead(client, relay);
    }
    void ClientDisconnect(net::ClientSocket& client, relay::Relay& relay) override;

    // Makes the bans the server's admission check, then opens the ban file
    // and the control socket the options name. False, with the reason
    // reported, when either cannot be opened.
    bool Open(server::Server& server, const Options& options);
    // Closes the control socket; before the server goes, whose loop it is on.
    void CloseControl() { control_.reset(); }

  private:
    server::ClientEvents& next_;
    ErrorLog& errors_;
    std::unique_ptr<admin::SqliteBanStore> banFile_;
    admin::Bans bans_;
    server::AdminRoom room_;
    std::optional<admin::ControlServer> control_;
};

} // namespace serverd
