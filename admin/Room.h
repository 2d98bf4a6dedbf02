#pragma once

#include "admin/Network.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace admin {

// One connection as `who` shows it.
struct ConnectionInfo {
    // Names the connection to Kick(); the relay's accept order.
    uint64_t id = 0;
    // The peer's address, and "ADDRESS:PORT" as the journal writes it.
    Address address{};
    std::string endpoint;
    // "chat" or "web".
    std::string kind;
    // The node it is connected to: this server's id in a shared room, or "local".
    std::string node;
    // The name it gave, as listed; nothing before it answered a poll.
    std::optional<std::string> name;
    std::chrono::system_clock::time_point since;
    // Memory its waiting output keeps alive.
    std::size_t queued = 0;
};

struct Stat {
    std::string name;
    uint64_t value = 0;
};

// What the control commands need of a running server. The server's front
// implements it over its listeners and user list.
class Room {
  public:
    virtual ~Room() = default;
    // Every connection, oldest first.
    virtual std::vector<ConnectionInfo> Who() = 0;
    // Closes it as a failed connection is closed: the others are polled, and
    // no error is reported. False when it is gone already.
    virtual bool Kick(uint64_t id) = 0;
    // Figures for `stats`, in the order they are shown.
    virtual std::vector<Stat> Stats() = 0;
};

} // namespace admin
