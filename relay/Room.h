#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace relay {

// The other servers that share this server's room, when there are any.
class Room {
  public:
    virtual ~Room() = default;
    // A chat message just relayed to the local clients, tag included.
    virtual void LocalText(std::string_view message) = 0;
    // The local user list changed; its names in list order.
    virtual void LocalEntries(std::vector<std::string> names) = 0;
    // The names of the user list message: the local ones, given in list order,
    // with every other server's, in one order for the whole room.
    virtual std::vector<std::string> Entries(const std::vector<std::string>& local) const = 0;
};

} // namespace relay
