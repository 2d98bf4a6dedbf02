#pragma once

#include "admin/Bans.h"
#include "admin/Room.h"
#include "net/ClientSocket.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

#include <sys/socket.h>

namespace relay {
class Connection;
class UserList;
} // namespace relay

namespace server {

class Server;

// What the control commands see of a server::Server: its connections of
// every kind with the names they gave, kicks, and the ban check at accept.
// The front's server::ClientEvents tells it of each connect and disconnect;
// Attach() makes it the listener's admission check.
class AdminRoom : public admin::Room {
  public:
    AdminRoom(relay::UserList& users, admin::Bans& bans);

    // Also shares the bans with the server's room, if it joins one.
    void Attach(Server& server);
    // Whether a new connection from peer may stay; the connection core
    // counts a refusal.
    bool Admit(const sockaddr_storage& peer);
    void Connected(const net::ClientSocket& client);
    void Disconnected(const net::ClientSocket& client);

    // The connection behind a name of the user list (its Source), as Who()
    // shows it; nothing when it is not a live connection of this server.
    std::optional<admin::ConnectionInfo> Behind(const relay::Connection* connection);

    std::vector<admin::ConnectionInfo> Who() override;
    bool Kick(uint64_t id) override;
    std::vector<admin::Stat> Stats() override;

  private:
    // Closes the connections that bans from the room cover.
    void CloseCovered(const std::vector<admin::Ban>& added);

    Server* server_ = nullptr;
    relay::UserList& users_;
    admin::Bans& bans_;
    // A connection closed without an event leaves its record behind until
    // its address is reused, so every lookup starts from the live list.
    std::unordered_map<const net::ClientSocket*, admin::ConnectionInfo> records_;
    uint64_t lastId_ = 0;
    uint64_t accepted_ = 0;
};

} // namespace server
