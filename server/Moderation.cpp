/*
 * Keeps the room's record of connections current while passing each event on to the front, and
 * runs kick and ban against that room and the ban list. Kick and Ban only build a request; Run
 * executes both, through the server's loop once Open has been given a server.
 */
#include "server/Moderation.h"

#include "admin/Network.h"
#include "relay/UserList.h"

namespace server {

Moderation::Moderation(ClientEvents& next, relay::UserList& users)
    : next_(next), users_(users), room_(users, bans_) {}

void Moderation::ClientConnect(net::ClientSocket& client, relay::Relay& relay) {
    room_.Connected(client);
    next_.ClientConnect(client, relay);
}

void Moderation::ClientDisconnect(net::ClientSocket& client, relay::Relay& relay) {
    room_.Disconnected(client);
    next_.ClientDisconnect(client, relay);
}

admin::Outcome Moderation::Open(Server& server, const std::string& banFile) {
    server_ = &server;
    room_.Attach(server);
    // With a ban file already open, another call only attaches the server; the file is not opened
    // or loaded again.
    if (banFile.empty() || banFile_)
        return {};
    std::string error;
    banFile_ = admin::SqliteBanStore::Open(banFile, &error);
    if (!banFile_)
        return {false, error + " (" + banFile + ")"};
    // Assigned in place, so a reference handed out by Bans() stays valid. Load has to follow,
    // because only now does the list have a store to read.
    bans_ = admin::Bans(banFile_.get());
    if (admin::Outcome loaded = bans_.Load(); !loaded.ok)
        return {false, loaded.error + " (" + banFile + ")"};
    return {};
}

std::optional<admin::ConnectionInfo> Moderation::Listed(int index) {
    if (index < 0 || index >= users_.Count())
        return std::nullopt;
    return room_.Behind(users_.Source(index));
}

admin::CommandResult Moderation::Kick(const admin::ConnectionInfo& connection) {
    // By its endpoint: that one connection, not the others from its address.
    return Run({"kick", {connection.endpoint}, connection.endpoint});
}

admin::CommandResult Moderation::Ban(const admin::ConnectionInfo& connection,
                                     const std::string& duration) {
    admin::Request request{"ban", {admin::AddressText(connection.address)}, {}};
    if (!duration.empty())
        request.arguments.push_back(duration);
    request.rest = request.arguments[0] + (duration.empty() ? "" : " " + duration);
    return Run(request);
}

admin::CommandResult Moderation::Run(const admin::Request& request) {
    admin::CommandResult result;
    auto run = [&] { result = admin::RunCommand(request, room_, bans_); };
    // From a window's menu, outside the loop: the closes it defers, and the
    // polls they send, follow at the end of this pass, not of the next.
    if (server_)
        server_->EventLoop().RunAsPass(run);
    else
        run();
    return result;
}

} // namespace server
