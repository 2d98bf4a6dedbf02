/*
 * Joins a relay to a Node: local texts and names pass to the node, and BindTo's handlers bring
 * remote ones back into the relay. Start and Stop attach and detach the relay before they touch
 * the node, so a stopping node is handed nothing more.
 */
#include "cluster/ClusterRoom.h"

#include "net/Loop.h"

namespace cluster {

namespace {

// Holds the owner's pointer by reference, not its value: it is still null while the node is built,
// and ShareBans fills it later without rebinding. Until then both ban steps are skipped.
NodeEvents BindTo(relay::Relay& relay, ClusterRoom::Report onError, ClusterRoom::Report onJoined,
                  std::unique_ptr<SharedBans>& bans) {
    NodeEvents events;
    events.OnRemoteText = [&relay](std::string_view message) { relay.RemoteText(message); };
    events.OnRemoteEntriesChanged = [&relay] { relay.RoomEntriesChanged(); };
    events.OnError = std::move(onError);
    events.OnJoined = [&bans, onJoined = std::move(onJoined)](const std::string& message) {
        if (onJoined)
            onJoined(message);
        if (bans)
            bans->Joined();
    };
    events.OnBansChanged = [&bans] {
        if (bans)
            bans->Changed();
    };
    return events;
}

} // namespace

ClusterRoom::ClusterRoom(RedisUrl url, relay::Relay& relay, net::Loop& loop, Report onError,
                         Report onJoined)
    : relay_(relay), onError_(onError), onJoined_(onJoined),
      node_(std::move(url), BindTo(relay, std::move(onError), std::move(onJoined), bans_), loop) {}

void ClusterRoom::ShareBans(admin::Bans& bans, SharedBans::Added onAdded) {
    bans_ = std::make_unique<SharedBans>(node_, bans, std::move(onAdded), onError_, onJoined_);
}

// Without this the relay would keep calling a destroyed room.
ClusterRoom::~ClusterRoom() {
    relay_.SetRoom(nullptr);
}

void ClusterRoom::Start() {
    relay_.SetRoom(this);
    node_.Start();
}

void ClusterRoom::Stop() {
    relay_.SetRoom(nullptr);
    node_.Stop();
}

void ClusterRoom::LocalText(std::string_view message) {
    node_.PublishText(message);
}

void ClusterRoom::LocalEntries(std::vector<std::string> names) {
    node_.SetLocalEntries(std::move(names));
}

std::vector<std::string> ClusterRoom::Entries(const std::vector<std::string>& local) const {
    return node_.Remote().Union(node_.Id(), local);
}

} // namespace cluster
