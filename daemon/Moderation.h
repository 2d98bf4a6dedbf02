#pragma once

#include "admin/Bans.h"
#include "admin/ControlServer.h"
#include "admin/SqliteBanStore.h"
#include "daemon/ErrorLog.h"
#include "daemon/Options.h"
#include "net/Loop.h"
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
    Moderation(server::ClientEvents& next, relay::UserList& users, ErrorLog& errors);

    void ClientConnect(net::ClientSocket& client, relay::Relay& relay) override;
    void ClientRead(net::ClientSocket& client, relay::Relay& relay) override {
        next_.ClientRead(client, relay);
    }
    void ClientDisconnect(net::ClientSocket& client, relay::Relay& relay) override;

    // Makes the bans the server's admission check, then opens the ban file
    // and the control socket the options name. False, with the reason
    // reported, when either cannot be opened.
    bool Open(server::Server& server, const Options& options);

  private:
    // The control socket's descriptor on the server's loop. Never unwatched:
    // the loop goes with the server, before this.
    struct ControlWatcher final : net::Loop::Watcher {
        explicit ControlWatcher(Moderation& owner) : owner(owner) {}
        void Ready(uint32_t) override { owner.control_->ProcessEvents(); }
        Moderation& owner;
    };

    server::ClientEvents& next_;
    ErrorLog& errors_;
    std::unique_ptr<admin::SqliteBanStore> banFile_;
    admin::Bans bans_;
    server::AdminRoom room_;
    std::optional<admin::ControlServer> control_;
    ControlWatcher watcher_{*this};
};

} // namespace serverd
