/*
 * Joins three sources by connection pointer: the listener's live connections, the records made in
 * Connected, and the names in the user list. Who() merges them into copies, and CloseCovered,
 * Behind and Stats build on it. Attach comes first: until then Who() is empty and Kick returns
 * false. It also installs the ban check at accept and the callback that closes connections covered
 * by newly shared bans.
 */
#include "server/AdminRoom.h"

#include "admin/Network.h"
#include "net/ServerSocket.h"
#include "relay/UserList.h"
#include "server/Server.h"

#include <algorithm>
#include <string_view>

namespace server {

namespace {

// "ADDRESS:PORT" or "[ADDRESS]:PORT" as the listener names the peer; an IPv4
// client of a "::" listener is shown as IPv4, as the journal does.
void ReadPeer(const std::string& peer, admin::ConnectionInfo& info) {
    // The last colon starts the port, since an IPv6 host has colons of its own: "[::1]:5000" gives
    // host "::1" and keeps ":5000". Whatever fails to parse leaves info untouched.
    std::size_t colon = peer.rfind(':');
    if (colon == std::string::npos)
        return;
    std::string_view host(peer.data(), colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    std::optional<admin::Address> address = admin::ParseAddress(host);
    if (!address)
        return;
    info.address = *address;
    std::string text = admin::AddressText(*address);
    // Brackets follow the parsed address, not the peer's text, so one that comes out as IPv4 gets
    // none.
    if (text.find(':') != std::string::npos)
        text = "[" + text + "]";
    info.endpoint = text + peer.substr(colon);
}

} // namespace

AdminRoom::AdminRoom(relay::UserList& users, admin::Bans& bans) : users_(users), bans_(bans) {}

void AdminRoom::Attach(Server& server) {
    server_ = &server;
    // This callback and the one below hold this, so the object must outlive their use.
    server.Listener().Admit = [this](const sockaddr_storage& peer, net::ClientSocket::Kind) {
        return Admit(peer);
    };
    server.ShareBans(&bans_, [this](const std::vector<admin::Ban>& added) { CloseCovered(added); });
}

void AdminRoom::CloseCovered(const std::vector<admin::Ban>& added) {
    // Who() returns copies, so kicking inside the loop does not disturb what it walks over.
    for (const admin::ConnectionInfo& connection : Who()) {
        bool covered = std::any_of(added.begin(), added.end(), [&](const admin::Ban& ban) {
            return ban.network.Contains(connection.address);
        });
        if (covered)
            Kick(connection.id);
    }
}

bool AdminRoom::Admit(const sockaddr_storage& peer) {
    return !bans_.Covers(peer);
}

void AdminRoom::Connected(const net::ClientSocket& client) {
    ++accepted_;
    admin::ConnectionInfo info;
    // Ids start at 1 and are not reused, unlike the pointers that key the records, so an id from
    // an older listing cannot kick a newer connection.
    info.id = ++lastId_;
    info.kind = client.GetKind() == net::ClientSocket::Kind::Web ? "web" : "chat";
    info.since = std::chrono::system_clock::now();
    ReadPeer(client.Peer(), info);
    // ReadPeer sets the endpoint only after the address parsed, so empty means it gave up.
    if (info.endpoint.empty())
        info.endpoint = "unknown";
    // Assignment, not insert: a stale record under a reused pointer must be replaced, or the new
    // connection would show the old id and peer.
    records_[&client] = std::move(info);
}

void AdminRoom::Disconnected(const net::ClientSocket& client) {
    records_.erase(&client);
}

std::vector<admin::ConnectionInfo> AdminRoom::Who() {
    std::vector<admin::ConnectionInfo> who;
    if (!server_)
        return who;
    std::string node = server_->Room() ? server_->Room()->RoomNode().Id() : "local";
    // Borrows the strings of the user list, which stays unchanged during this call. The source
    // pointers serve as keys and are not followed, as their connections may be gone.
    std::unordered_map<const relay::Connection*, const std::string*> names;
    for (int i = 0; i < users_.Count(); ++i)
        names[users_.Source(i)] = &users_.Item(i);
    net::ServerSocket& listener = server_->Listener();
    for (int i = 0; i < listener.ActiveConnections(); ++i) {
        net::ClientSocket& client = listener.Client(i);
        auto record = records_.find(&client);
        if (!client.Connected() || record == records_.end())
            continue;
        admin::ConnectionInfo info = record->second;
        info.node = node;
        info.queued = client.QueueCost();
        if (auto name = names.find(&client); name != names.end())
            info.name = *name->second;
        who.push_back(std::move(info));
    }
    // Ids rise with each connect, so this is oldest first.
    std::sort(who.begin(), who.end(), [](auto& a, auto& b) { return a.id < b.id; });
    return who;
}

std::optional<admin::ConnectionInfo> AdminRoom::Behind(const relay::Connection* connection) {
    // Compares as base pointers, because connection may already be gone and is not to be followed
    // or cast down. Hence a scan instead of a lookup by key.
    auto record = std::find_if(records_.begin(), records_.end(), [&](const auto& held) {
        return static_cast<const relay::Connection*>(held.first) == connection;
    });
    if (!connection || record == records_.end())
        return std::nullopt;
    // A stale record can match above, but Who() starts from live connections, so its id is not
    // found there and the result is empty.
    for (admin::ConnectionInfo& info : Who()) {
        if (info.id == record->second.id)
            return std::move(info);
    }
    return std::nullopt;
}

bool AdminRoom::Kick(uint64_t id) {
    if (!server_)
        return false;
    net::ServerSocket& listener = server_->Listener();
    for (int i = 0; i < listener.ActiveConnections(); ++i) {
        net::ClientSocket& client = listener.Client(i);
        auto record = records_.find(&client);
        // A closed connection may still be listed; skipping it makes a kick of its id return
        // false.
        if (record == records_.end() || record->second.id != id || !client.Connected())
            continue;
        client.Kick();
        return true;
    }
    return false;
}

std::vector<admin::Stat> AdminRoom::Stats() {
    uint64_t chat = 0;
    uint64_t web = 0;
    for (const admin::ConnectionInfo& connection : Who())
        ++(connection.kind == "web" ? web : chat);
    // The connection core counts refusals and kicks where they happen.
    uint64_t refused = 0;
    uint64_t kicked = 0;
    if (server_) {
        const net::Counters& counts = server_->Listener().Counts();
        for (auto kind : {net::ConnectionKind::Chat, net::ConnectionKind::Web}) {
            refused += counts.ClosedBy(kind, net::CloseReason::Banned);
            kicked += counts.ClosedBy(kind, net::CloseReason::Kicked);
        }
    }
    // Without a server the figures taken from it are 0. The first two count connections open now,
    // while accepted_ only grows.
    return {{"connections_chat", chat},
            {"connections_web", web},
            {"accepted_total", accepted_},
            {"refused_banned_total", refused},
            {"kicked_total", kicked},
            {"queued_bytes", server_ ? server_->Listener().QueuedMemory() : 0},
            {"texts_total", server_ ? server_->Relay().Counts().AllTexts() : 0}};
}

} // namespace server
