#pragma once

#include "admin/ControlServer.h"
#include "daemon/ErrorLog.h"
#include "daemon/Options.h"
#include "server/Moderation.h"
#include "server/Server.h"

#include <cstdint>
#include <functional>
#include <optional>

namespace serverd {

// The daemon's moderation: the shared one with the ban file of --ban-file,
// and the commands of --control on the server's loop. Made before the
// server it is handed to, and outlives it.
class Moderation : public server::Moderation {
  public:
    Moderation(server::ClientEvents& next, relay::UserList& users, ErrorLog& errors);

    // Makes the bans the server's admission check, then opens the ban file
    // and the control socket the options name. False, with the reason
    // reported, when either cannot be opened.
    bool Open(server::Server& server, const Options& options);
    // Closes the control socket; before the server goes, whose loop it is on.
    void CloseControl() { control_.reset(); }

  private:
    ErrorLog& errors_;
    std::optional<admin::ControlServer> control_;
};

} // namespace serverd
