#pragma once

#include "admin/Bans.h"
#include "cluster/Node.h"
#include "cluster/SharedBans.h"
#include "relay/Relay.h"
#include "relay/Room.h"

#include <functional>
#include <memory>
#include <string>

namespace net {
class Loop;
}

namespace cluster {

// Puts a relay into a room shared through Redis: its chat texts and names go
// out to the other servers, theirs come in and reach the local clients.
class ClusterRoom : public relay::Room {
  public:
    using Report = std::function<void(const std::string& message)>;

    // onError hears of each Redis outage once, onJoined of each (re)join.
    // Remote texts are relayed inside the loop's passes, so their copies
    // leave in one send batch like a local text's.
    ClusterRoom(RedisUrl url, relay::Relay& relay, net::Loop& loop, Report onError,
                Report onJoined);
    ~ClusterRoom() override;

    // The room's bans become these servers' bans, from the next join on
    // (before Start, then). onAdded hears of bans that came from the room.
    void ShareBans(admin::Bans& bans, SharedBans::Added onAdded);
    // The relay shares from now on; joining goes on in the background.
    void Start();
    // Leaves the room; the relay is alone again.
    void Stop();

    const Node& RoomNode() const { return node_; }
    Node& RoomNode() { return node_; }

    void LocalText(std::string_view message) override;
    void LocalEntries(std::vector<std::string> names) override;
    std::vector<std::string> Entries(const std::vector<std::string>& local) const override;

  private:
    relay::Relay& relay_;
    Report onError_;
    Report onJoined_;
    // Before the node: freeing its links answers the bans' commands.
    std::unique_ptr<SharedBans> bans_;
    Node node_;
};

} // namespace cluster
