/*
 * Keeps the bans in a vector in memory, and that vector decides whether an address is covered. Add
 * and Remove change the vector first, then tell the share, then the store, so a store failure is
 * reported but undoes nothing. Add, Remove and List begin by clearing expired bans out of both
 * vector and store, while Covers just skips them and changes nothing. The caller passes in the
 * time, so one call judges all bans by the same instant.
 */
#include "admin/Bans.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <set>
#include <utility>

namespace admin {

namespace {

// The end itself is past the ban: one until 12:00:00 no longer covers at 12:00:00.
bool Expired(const Ban& ban, WallClock::time_point now) {
    return ban.until && *ban.until <= now;
}

} // namespace

std::optional<std::chrono::seconds> ParseDuration(std::string_view text) {
    if (text.size() < 2)
        return std::nullopt;
    long long unit = 0;
    switch (text.back()) {
    case 's':
        unit = 1;
        break;
    case 'm':
        unit = 60;
        break;
    case 'h':
        unit = 3600;
        break;
    case 'd':
        unit = 86400;
        break;
    case 'w':
        unit = 7 * 86400;
        break;
    default:
        return std::nullopt;
    }
    std::string_view digits = text.substr(0, text.size() - 1);
    long long count = 0;
    auto [end, status] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
    // Ten years at most, so that the end time cannot overflow.
    constexpr long long kMostSeconds = 10LL * 366 * 86400;
    // The limit is divided by the unit, because multiplying the count first could overflow before
    // the test. The limit is 316224000 seconds, so 522w passes and 523w does not. The end check
    // refuses stray text, as in "1x0m".
    if (status != std::errc() || end != digits.data() + digits.size() || count <= 0 ||
        count > kMostSeconds / unit)
        return std::nullopt;
    return std::chrono::seconds(count * unit);
}

Outcome Bans::Load(WallClock::time_point now) {
    bans_.clear();
    if (!store_)
        return {};
    std::string error;
    bans_ = store_->Load(&error);
    if (!error.empty())
        return {false, error};
    DropExpired(now);
    return {};
}

bool Bans::Covers(const sockaddr_storage& peer, WallClock::time_point now) const {
    std::optional<Address> address = AddressOf(peer);
    return address && Covers(*address, now);
}

bool Bans::Covers(const Address& address, WallClock::time_point now) const {
    return std::any_of(bans_.begin(), bans_.end(), [&](const Ban& ban) {
        return !Expired(ban, now) && ban.network.Contains(address);
    });
}

Outcome Bans::Add(const Ban& ban, WallClock::time_point now) {
    DropExpired(now);
    auto same = std::find_if(bans_.begin(), bans_.end(),
                             [&](const Ban& held) { return held.network == ban.network; });
    if (same != bans_.end())
        *same = ban;
    else
        bans_.push_back(ban);
    if (share_)
        share_->Banned(ban);
    return store_ ? store_->Put(ban) : Outcome{};
}

Outcome Bans::Remove(const Network& network, WallClock::time_point now) {
    DropExpired(now);
    // Only an equal address and prefix match, so lifting one address leaves a wider ban that
    // covers it in place.
    if (std::erase_if(bans_, [&](const Ban& ban) { return ban.network == network; }) == 0)
        return {false, "no ban on " + network.Text()};
    if (share_)
        share_->Unbanned(network);
    return store_ ? store_->Remove(network) : Outcome{};
}

Assigned Bans::Assign(std::vector<Ban> room, WallClock::time_point now) {
    std::erase_if(room, [&](const Ban& ban) { return Expired(ban, now); });
    Assigned result;
    // Keyed, since a room's list may be long.
    auto key = [](const Ban& ban) { return std::pair(ban.network.address, ban.network.prefix); };
    // These point into bans_, so bans_ must stay unchanged until both loops below are done.
    std::map<std::pair<Address, int>, const Ban*> held;
    for (const Ban& ban : bans_)
        held.emplace(key(ban), &ban);
    std::set<std::pair<Address, int>> kept;
    for (const Ban& ban : room) {
        kept.insert(key(ban));
        auto same = held.find(key(ban));
        // Bans compare with their end time, so a held network with a new end counts as added.
        if (same == held.end() || *same->second != ban)
            result.added.push_back(ban);
    }
    for (const Ban& ban : bans_) {
        if (!kept.contains(key(ban)))
            result.removed.push_back(ban.network);
    }
    bans_ = std::move(room);
    // One transaction, however many changed: a room's list may be long.
    if (store_ && (!result.added.empty() || !result.removed.empty()))
        result.saved = store_->Replace(bans_);
    return result;
}

std::vector<Ban> Bans::List(WallClock::time_point now) {
    DropExpired(now);
    return bans_;
}

void Bans::DropExpired(WallClock::time_point now) {
    // The store goes first, while the vector still says which rows to delete.
    for (const Ban& ban : bans_) {
        // A failure here only leaves a dead row for the next time.
        if (Expired(ban, now) && store_)
            store_->Remove(ban.network);
    }
    std::erase_if(bans_, [&](const Ban& ban) { return Expired(ban, now); });
}

} // namespace admin
