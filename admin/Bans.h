#pragma once

#include "admin/Network.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/socket.h>

namespace admin {

using WallClock = std::chrono::system_clock;

struct Ban {
    Network network;
    // Nothing: until unbanned.
    std::optional<WallClock::time_point> until;
    friend bool operator==(const Ban&, const Ban&) = default;
};

// How a change went: in force either way, but perhaps not kept for the next start.
struct Outcome {
    bool ok = true;
    std::string error;
};

// Where bans outlive the process. Behind an interface so that they can live
// in another database file (a history store's) as well as in one of their own.
class BanStore {
  public:
    virtual ~BanStore() = default;
    virtual std::vector<Ban> Load(std::string* error) = 0;
    // Adds or replaces the ban on its network.
    virtual Outcome Put(const Ban& ban) = 0;
    virtual Outcome Remove(const Network& network) = 0;
    // Makes these the only bans kept, in one step.
    virtual Outcome Replace(const std::vector<Ban>& bans) = 0;
};

// Told of the operator's changes, so that other servers of a room hear of
// them too; not of changes that came from there.
class BanShare {
  public:
    virtual void Banned(const Ban& ban) = 0;
    virtual void Unbanned(const Network& network) = 0;

  protected:
    ~BanShare() = default;
};

// What taking a room's list did: the bans that are new or changed here,
// whose connections are to be closed, those lifted, and whether the store
// kept it.
struct Assigned {
    std::vector<Ban> added;
    std::vector<Network> removed;
    Outcome saved;
};

// "10m", "2h", "1d", "30s", "1w": a positive count and one unit.
std::optional<std::chrono::seconds> ParseDuration(std::string_view text);

// The banned networks. A connection from a covered address is closed at
// accept. Expired bans stop covering at once and are dropped from the store
// the next time the list is read or changed.
class Bans {
  public:
    // Without a store, bans last until the process ends.
    explicit Bans(BanStore* store = nullptr) : store_(store) {}

    // Reads the store's bans, dropping those that have expired.
    Outcome Load(WallClock::time_point now = WallClock::now());
    bool Covers(const sockaddr_storage& peer, WallClock::time_point now = WallClock::now()) const;
    bool Covers(const Address& address, WallClock::time_point now = WallClock::now()) const;
    // A ban on the same network replaces the earlier one. Not ok when the
    // store failed; the ban is in force anyway.
    Outcome Add(const Ban& ban, WallClock::time_point now = WallClock::now());
    // Not ok when no ban on exactly that network is in force.
    Outcome Remove(const Network& network, WallClock::time_point now = WallClock::now());
    // The bans in force, in the order they were made.
    std::vector<Ban> List(WallClock::time_point now = WallClock::now());
    bool Persistent() const { return store_ != nullptr; }

    // Hears of Add and Remove from now on; null: nobody.
    void SetShare(BanShare* share) { share_ = share; }
    // The room's list replaces this one, in its order, expired bans left
    // out; the store follows. The share is not told.
    Assigned Assign(std::vector<Ban> room, WallClock::time_point now = WallClock::now());

  private:
    void DropExpired(WallClock::time_point now);

    BanStore* store_;
    BanShare* share_ = nullptr;
    std::vector<Ban> bans_;
};

} // namespace admin
