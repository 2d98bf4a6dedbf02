/*
 * Answers when a poll or a list may go out by comparing the caller's time with stamps of the last
 * poll, list, change and answer; it sends nothing itself. PollSent and ListSent must follow each
 * send, as the next wait is measured from them.
 */
#include "relay/RoundPacing.h"

#include <algorithm>

namespace relay {

std::chrono::microseconds RoundPacing::Gap() const {
    return std::max<std::chrono::microseconds>(pollGap_, kGapPerPolled * polled_);
}

bool RoundPacing::PollDue(Time now) {
    if (now >= lastPoll_ + Gap())
        return true;
    pollWaited_ = true;
    return false;
}

void RoundPacing::PollSent(Time now, int polled) {
    // Rounds that had to wait double the gap: 10, 20, 40, 80, 160, then 200 ms, not 320. One that
    // did not wait resets it only after twice the gap, so 80 ms at a gap of 40.
    if (pollWaited_)
        pollGap_ = std::min(2 * pollGap_, kLongestPollGap);
    else if (now - lastPoll_ >= 2 * pollGap_)
        pollGap_ = kFirstPollGap;
    pollWaited_ = false;
    lastPoll_ = now;
    polled_ = polled;
}

bool RoundPacing::Grown(int listed) const {
    // After a list of 3, 6 entries count as grown; after an empty one, 1 does.
    return listed >= std::max(1, 2 * lastListed_);
}

// A list that has not doubled waits while a round is due to empty it (none:
// the round's start looks again) and while the room's connections change.
RoundPacing::Time RoundPacing::ListAt(int listed, bool pollWanted) const {
    Time at = lastList_ + kListGap;
    if (Grown(listed))
        return at;
    if (pollWanted)
        return Time::max();
    at = std::max({at, lastChange_ + Gap(), lastChange_ + kSettlePerListed * listed});
    if (listed >= polled_)
        return at;
    return std::max(at, lastAnswer_ + kQuiet);
}

bool RoundPacing::ListDue(Time now, int listed, bool pollWanted) const {
    return now >= ListAt(listed, pollWanted);
}

void RoundPacing::ListSent(Time now, int listed) {
    lastList_ = now;
    lastListed_ = listed;
}

std::optional<RoundPacing::Time> RoundPacing::NextLook(bool pollWanted, bool listChanged,
                                                       int listed) const {
    std::optional<Time> next;
    if (pollWanted)
        next = lastPoll_ + Gap();
    if (Time at = ListAt(listed, pollWanted); listChanged && at != Time::max())
        next = next ? std::min(*next, at) : at;
    return next;
}

} // namespace relay
