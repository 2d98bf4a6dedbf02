#include "cluster/SharedBans.h"

#include "admin/Commands.h"
#include "admin/Protocol.h"
#include "cluster/Reply.h"

#include <hiredis/hiredis.h>

#include <charconv>
#include <chrono>

namespace cluster {

namespace {

using admin::WallClock;

// The hash always holds this field, so that a room whose bans were all
// lifted is told apart from one that has no list at all.
constexpr std::string_view kMarker = ".";

// Every accept is checked against each ban, so a hash filled by somebody
// else cannot make that check, or a read of the hash, as slow as it likes.
constexpr std::size_t kMostBans = 10000;

// ARGV: the count of seed pairs, the seed pairs (this node's list, taken
// only by a room without a hash), the count of pairs set while away, those
// pairs, then the fields unbanned while away. Answers whether the room was
// seeded and the hash as it is now.
constexpr std::string_view kJoinScript = R"(
local key = KEYS[1]
local fresh = redis.call('EXISTS', key) == 0
if fresh then redis.call('HSET', key, '.', '') end
local i = 2
for _ = 1, tonumber(ARGV[1]) do
  if fresh then redis.call('HSET', key, ARGV[i], ARGV[i + 1]) end
  i = i + 2
end
local puts = tonumber(ARGV[i])
i = i + 1
for _ = 1, puts do
  redis.call('HSET', key, ARGV[i], ARGV[i + 1])
  i = i + 2
end
for j = i, #ARGV do redis.call('HDEL', key, ARGV[j]) end
return {fresh and 1 or 0, redis.call('HGETALL', key)}
)";

// Deletes an expired ban unless another node has set that field anew.
constexpr std::string_view kExpireScript = R"(
if redis.call('HGET', KEYS[1], ARGV[1]) == ARGV[2] then
  return redis.call('HDEL', KEYS[1], ARGV[1])
end
return 0
)";

// "bans from the room: banned 192.0.2.1 until 2027-01-04T12:00:00Z; lifted 10.0.0.0/8".
std::string ChangeText(const admin::Assigned& assigned) {
    std::string text = "bans from the room:";
    const char* separator = " banned ";
    for (const admin::Ban& ban : assigned.added) {
        text += separator + ban.network.Text();
        if (ban.until)
            text += " until " + admin::TimeText(*ban.until);
        separator = ", ";
    }
    separator = assigned.added.empty() ? " lifted " : "; lifted ";
    for (const admin::Network& network : assigned.removed) {
        text += separator + network.Text();
        separator = ", ";
    }
    return text;
}

} // namespace

std::string SharedBanField(const admin::Ban& ban) {
    return ban.network.Text();
}

std::string SharedBanValue(const admin::Ban& ban) {
    if (!ban.until)
        return "-";
    return std::to_string(
        std::chrono::duration_cast<std::chrono::seconds>(ban.until->time_since_epoch()).count());
}

std::optional<admin::Ban> ParseSharedBan(std::string_view field, std::string_view value,
                                         std::string* error) {
    std::string why;
    std::optional<admin::Network> network = admin::ParseNetwork(field, &why);
    if (!network || network->Text() != field) {
        *error = "'" + admin::Escape(field) + "' is not a network" +
                 (why.empty() ? "" : ": " + admin::Escape(why));
        return std::nullopt;
    }
    admin::Ban ban{*network, std::nullopt};
    if (value == "-")
        return ban;
    long long seconds = 0;
    auto [end, status] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    // The same bound as a ban's duration: ten years from any time now.
    constexpr long long kLatest = 4102444800; // 2100-01-01
    if (value.empty() || value[0] == '-' || value[0] == '+' || status != std::errc() ||
        end != value.data() + value.size() || seconds <= 0 || seconds > kLatest) {
        *error = "bad end time '" + admin::Escape(value) + "' for " + network->Text();
        return std::nullopt;
    }
    ban.until = WallClock::time_point(std::chrono::seconds(seconds));
    return ban;
}

SharedBans::SharedBans(Node& node, admin::Bans& bans, Added onAdded, Report onError,
                       Report onNotice)
    : node_(node), bans_(bans), onAdded_(std::move(onAdded)), onError_(std::move(onError)),
      onNotice_(std::move(onNotice)), key_("parlan:{" + node.Url().room + "}:bans") {
    bans_.SetShare(this);
}

SharedBans::~SharedBans() {
    bans_.SetShare(nullptr);
}

void SharedBans::Joined() {
    std::vector<std::string> arguments = {"EVAL", std::string(kJoinScript), "1", key_};
    std::vector<admin::Ban> seed = bans_.List();
    arguments.push_back(std::to_string(seed.size()));
    for (const admin::Ban& ban : seed) {
        arguments.push_back(SharedBanField(ban));
        arguments.push_back(SharedBanValue(ban));
    }
    std::vector<std::string> removed;
    std::vector<std::string> puts;
    for (const Change& change : pending_) {
        if (change.removed) {
            removed.push_back(SharedBanField(change.ban));
        } else {
            puts.push_back(SharedBanField(change.ban));
            puts.push_back(SharedBanValue(change.ban));
        }
    }
    arguments.push_back(std::to_string(puts.size() / 2));
    arguments.insert(arguments.end(), puts.begin(), puts.end());
    arguments.insert(arguments.end(), removed.begin(), removed.end());
    bool told = !pending_.empty();
    std::vector<Change> sent = std::move(pending_);
    pending_.clear();
    uint64_t writes = ++writes_;
    bool asked = node_.Send(arguments, [this, told, sent, writes](const redisReply* reply) {
        if (!reply || reply->type != REDIS_REPLY_ARRAY || reply->elements != 2 ||
            reply->element[0]->type != REDIS_REPLY_INTEGER) {
            if (!reply) // Lost with the link: sent again at the next join.
                pending_.insert(pending_.begin(), sent.begin(), sent.end());
            return;
        }
        if (told || reply->element[0]->integer == 1)
            node_.Publish(RoomMessageKind::Bans, {});
        Take(reply->element[1], writes);
    });
    if (!asked)
        pending_.insert(pending_.begin(), sent.begin(), sent.end());
}

void SharedBans::Changed() {
    Read();
}

void SharedBans::Banned(const admin::Ban& ban) {
    Write({ban, false});
}

void SharedBans::Unbanned(const admin::Network& network) {
    Write({{network, std::nullopt}, true});
}

void SharedBans::Write(const Change& change) {
    if (!node_.Joined()) {
        pending_.push_back(change);
        return;
    }
    ++writes_;
    std::vector<std::string> command =
        change.removed ? std::vector<std::string>{"HDEL", key_, SharedBanField(change.ban)}
                       : std::vector<std::string>{"HSET", key_, SharedBanField(change.ban),
                                                  SharedBanValue(change.ban)};
    bool sent = node_.Send(command, [this, change](const redisReply* reply) {
        if (!reply)
            pending_.push_back(change);
    });
    if (!sent) {
        pending_.push_back(change);
        return;
    }
    node_.Publish(RoomMessageKind::Bans, {});
}

void SharedBans::Read() {
    uint64_t writes = writes_;
    node_.Send({"HGETALL", key_}, [this, writes](const redisReply* reply) { Take(reply, writes); });
}

void SharedBans::Take(const redisReply* reply, uint64_t writesBefore) {
    if (!reply || reply->type != REDIS_REPLY_ARRAY)
        return;
    if (writesBefore != writes_) {
        // A change of ours went out after this read was asked for; a read
        // sent now comes after it.
        Read();
        return;
    }
    WallClock::time_point now = WallClock::now();
    std::vector<admin::Ban> room;
    std::size_t seen = 0;
    for (std::size_t i = 0; i + 1 < reply->elements; i += 2) {
        const redisReply* field = reply->element[i];
        const redisReply* value = reply->element[i + 1];
        if (!IsString(field) || !IsString(value) || Text(field) == kMarker)
            continue;
        if (++seen > kMostBans) {
            if (onError_)
                onError_("room's ban list: more than " + std::to_string(kMostBans) +
                         " entries; the rest are skipped");
            break;
        }
        std::string error;
        std::optional<admin::Ban> ban = ParseSharedBan(Text(field), Text(value), &error);
        if (!ban) {
            if (onError_)
                onError_("room's ban list: entry skipped: " + error);
            continue;
        }
        if (ban->until && *ban->until <= now) {
            node_.Send({"EVAL", std::string(kExpireScript), "1", key_, std::string(Text(field)),
                        std::string(Text(value))},
                       [](const redisReply*) {});
            continue;
        }
        room.push_back(*ban);
    }
    admin::Assigned assigned = bans_.Assign(std::move(room), now);
    if (!assigned.saved.ok && onError_)
        onError_(assigned.saved.error);
    if (onNotice_ && (!assigned.added.empty() || !assigned.removed.empty()))
        onNotice_(ChangeText(assigned));
    if (!assigned.added.empty() && onAdded_)
        onAdded_(assigned.added);
}

} // namespace cluster
