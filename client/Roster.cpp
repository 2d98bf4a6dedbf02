/*
 * Compares each new user list with the names already told to the user. Update reports joins at
 * once and restarts the quiet period; Settle, once that period is over, reports the leaves and
 * makes the newest list the shown one. The caller is expected to call Settle when Deadline is
 * reached.
 */
#include "client/Roster.h"

#include "protocol/Protocol.h"

#include <algorithm>
#include <unordered_map>

namespace client {

// Sets, not searches in the lists: during a join burst lists of n names come
// n times.
std::vector<RosterChange> Roster::Update(std::vector<std::string> names, Clock::time_point now) {
    latest_.clear();
    latestSet_.clear();
    current_.clear();
    std::unordered_map<std::string, size_t> copies;
    for (std::string& name : names) {
        known_.insert(name);
        longest_ = std::max(longest_, name.size());
        size_t copy = ++copies[name];
        if (copy == 1)
            current_.push_back(name);
        // The list Al, Al gives the entries "Al" and "Al (2)", while `current_` holds "Al" once.
        // `name` may be moved from here, so its copies are taken before.
        std::string entry = copy == 1 ? std::move(name) : name + " (" + std::to_string(copy) + ")";
        if (latestSet_.insert(entry).second)
            latest_.push_back(std::move(entry));
    }
    changed_ = now;
    if (!settledOnce_)
        return {};
    RosterChange joined{RosterChange::Joined, {}};
    for (const std::string& name : latest_) {
        // A joined name counts as shown immediately, so the next list does not announce it again.
        if (shownSet_.insert(name).second) {
            shown_.push_back(name);
            joined.names.push_back(name);
        }
    }
    if (joined.names.empty())
        return {};
    return {joined};
}

std::vector<RosterChange> Roster::Settle(Clock::time_point now) {
    if (!changed_ || now < *changed_ + kQuiet)
        return {};
    // Without this reset, Deadline would keep returning a time already past.
    changed_.reset();
    RosterChange left{RosterChange::Left, {}};
    for (const std::string& name : shown_) {
        if (!latestSet_.count(name))
            left.names.push_back(name);
    }
    shown_ = latest_;
    shownSet_ = latestSet_;
    if (!settledOnce_) {
        settledOnce_ = true;
        return {{RosterChange::Listed, shown_}};
    }
    if (left.names.empty())
        return {};
    return {left};
}

std::optional<Roster::Clock::time_point> Roster::Deadline() const {
    if (!changed_)
        return std::nullopt;
    return *changed_ + kQuiet;
}

bool Roster::Knows(std::string_view name) const {
    return known_.find(name) != known_.end();
}

std::optional<std::vector<std::string>> ParseUserList(std::string_view body) {
    // "Alpha;Be" gives nothing, and so does an empty body; a lone ";" gives one empty name.
    if (!body.ends_with(protocol::kUserListSeparator))
        return std::nullopt;
    std::vector<std::string> names;
    for (size_t end; (end = body.find(protocol::kUserListSeparator)) != std::string_view::npos;) {
        names.emplace_back(body.substr(0, end));
        body.remove_prefix(end + 1);
    }
    return names;
}

} // namespace client
