#pragma once

#include "relay/PassClock.h"

#include <chrono>
#include <optional>

namespace relay {

// When a poll round and a user list may go out. A storm of connects would
// otherwise start a round in every pass, each emptying the list and asking
// everybody again, and every pass with answers would send everybody the
// whole list: hundreds of growing lists per client. Rounds that follow each
// other wait twice as long each time, up to a fifth of a second, and the
// first after a lull goes at once; a round never follows the last one
// sooner than 20 us for each connection it polled, so that answering rounds
// takes a bounded share of the loop however the connects come. While a round waits to empty the
// list again, or connections came or went within the last gap, a list goes out only when it has
// doubled; otherwise one goes once every polled connection answered, or after a short quiet. So a
// storm sends each client a few lists that at least double, then the last one.
class RoundPacing {
  public:
    using Time = PassClock::Clock::time_point;
    using Duration = std::chrono::milliseconds;

    static constexpr Duration kFirstPollGap{10};
    static constexpr Duration kLongestPollGap{200};
    static constexpr std::chrono::microseconds kGapPerPolled{20};
    static constexpr std::chrono::microseconds kSettlePerListed{50};
    static constexpr Duration kListGap{5};
    // Without an answer for this long, the connections still silent are not
    // waited for.
    static constexpr Duration kQuiet{10};

    // A round is wanted: whether it may start now.
    bool PollDue(Time now);
    // A round started, polling that many connections.
    void PollSent(Time now, int polled);
    void Answered(Time now) { lastAnswer_ = now; }
    // A connection came or went.
    void Changed(Time now) { lastChange_ = now; }
    // Whether a list of listed entries may go out now.
    bool ListDue(Time now, int listed, bool pollWanted) const;
    void ListSent(Time now, int listed);
    // When to look again at what waits; none when nothing does.
    std::optional<Time> NextLook(bool pollWanted, bool listChanged, int listed) const;

  private:
    bool Grown(int listed) const;
    std::chrono::microseconds Gap() const;
    Time ListAt(int listed, bool pollWanted) const;

    Time lastPoll_{};
    Duration pollGap_ = kFirstPollGap;
    // A wanted round had to wait for the gap: rounds are following each other.
    bool pollWaited_ = false;
    int polled_ = 0;
    Time lastList_{};
    Time lastAnswer_{};
    Time lastChange_{};
    int lastListed_ = 0;
};

} // namespace relay
