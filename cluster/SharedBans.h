#pragma once

#include "admin/Bans.h"
#include "cluster/Node.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cluster {

// A ban as the room keeps it in Redis: a hash field per network, as
// Network::Text() writes it, and its end in Unix seconds or "-" for none.
std::string SharedBanField(const admin::Ban& ban);
std::string SharedBanValue(const admin::Ban& ban);
// Read as strictly as a command line: the field must be a network in the
// form SharedBanField writes, the value "-" or a positive count of seconds.
// Nothing, with the reason, otherwise.
std::optional<admin::Ban> ParseSharedBan(std::string_view field, std::string_view value,
                                         std::string* error);

// The room's bans, shared through the node's links: the operator's bans and
// unbans go to a hash of the room and a notice on its channel; a notice from
// another node, and every (re)join, reads the hash and makes it this
// server's list (kept in its ban file too). Changes made while Redis was
// away are sent when the node is back. A room without a hash yet (a new
// room, or a Redis that lost its data) starts from the list of the first
// node that joins it.
class SharedBans final : public admin::BanShare {
  public:
    // Told of the bans that came from the room and are new here, so that
    // their connections are closed.
    using Added = std::function<void(const std::vector<admin::Ban>& added)>;
    using Report = std::function<void(const std::string& message)>;

    // onNotice hears of each change that came from the room, onError of
    // entries skipped and of a ban file that failed.
    SharedBans(Node& node, admin::Bans& bans, Added onAdded, Report onError, Report onNotice);
    ~SharedBans();
    SharedBans(const SharedBans&) = delete;
    SharedBans& operator=(const SharedBans&) = delete;

    // The node (re)joined the room.
    void Joined();
    // Another node changed the room's list.
    void Changed();

    void Banned(const admin::Ban& ban) override;
    void Unbanned(const admin::Network& network) override;

  private:
    struct Change {
        admin::Ban ban;
        bool removed = false;
    };

    void Write(const Change& change);
    void Read();
    // reply: the hash as field, value pairs; nothing taken when a change of
    // ours went out after the read was asked for, since it may lack that.
    void Take(const redisReply* reply, uint64_t writesBefore);

    Node& node_;
    admin::Bans& bans_;
    Added onAdded_;
    Report onError_;
    Report onNotice_;
    std::string key_;
    // What the operator changed while the node was away, in order.
    std::vector<Change> pending_;
    uint64_t writes_ = 0;
};

} // namespace cluster
