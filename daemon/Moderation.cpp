#include "daemon/Moderation.h"

#include <cstring>

#include <sys/epoll.h>

namespace serverd {

Moderation::Moderation(server::ClientEvents& next, relay::UserList& users, ErrorLog& errors)
    : next_(next), errors_(errors), room_(users, bans_) {}

void Moderation::ClientConnect(net::ClientSocket& client, relay::Relay& relay) {
    room_.Connected(client);
    next_.ClientConnect(client, relay);
}

void Moderation::ClientDisconnect(net::ClientSocket& client, relay::Relay& relay) {
    room_.Disconnected(client);
    next_.ClientDisconnect(client, relay);
}

bool Moderation::Open(server::Server& server, const Options& options) {
    room_.Attach(server);
    if (options.banFile) {
        std::string error;
        banFile_ = admin::SqliteBanStore::Open(*options.banFile, &error);
        if (!banFile_) {
            errors_.Report(error + " (" + *options.banFile + ")");
            return false;
        }
        bans_ = admin::Bans(banFile_.get());
        if (admin::Outcome loaded = bans_.Load(); !loaded.ok) {
            errors_.Report(loaded.error + " (" + *options.banFile + ")");
            return false;
        }
    }
    if (options.control) {
        // Only now: it holds descriptors of its own.
        control_.emplace(room_, bans_, [this](const std::string& line) { errors_.Journal(line); });
        if (admin::Outcome opened = control_->Open(*options.control); !opened.ok) {
            errors_.Report(opened.error);
            return false;
        }
        if (int error = server.EventLoop().Watch(control_->Handle(), EPOLLIN, watcher_)) {
            errors_.Report(std::string("control socket: epoll_ctl: ") + std::strerror(error));
            return false;
        }
    }
    return true;
}

} // namespace serverd
