#include "relay/RoundPacing.h"

#include <algorithm>

namespace relay {

bool RoundPacing::PollDue(Time now) {
    if (now >= lastPoll_ + pollGap_)
        return true;
    pollWaited_ = true;
    return false;
}

void RoundPacing::PollSent(Time now, int polled) {
    if (pollWaited_)
        pollGap_ = std::min(2 * pollGap_, kLongestPollGap);
    else if (now - lastPoll_ >= 2 * pollGap_)
        pollGap_ = kFirstPollGap;
    pollWaited_ = false;
    lastPoll_ = now;
    polled_ = polled;
}

bool RoundPacing::Grown(int listed) const {
    return listed >= std::max(1, 2 * lastListed_);
}

// A list that has not doubled waits while a round is due to empty it, and
// otherwise for the last polled answer or a quiet.
bool RoundPacing::ListWaitsForRound(int listed, bool pollWanted) const {
    return pollWanted && !Grown(listed);
}

RoundPacing::Time RoundPacing::ListAt(int listed) const {
    Time at = lastList_ + kListGap;
    if (Grown(listed) || listed >= polled_)
        return at;
    return std::max(at, lastAnswer_ + kQuiet);
}

bool RoundPacing::ListDue(Time now, int listed, bool pollWanted) const {
    return !ListWaitsForRound(listed, pollWanted) && now >= ListAt(listed);
}

void RoundPacing::ListSent(Time now, int listed) {
    lastList_ = now;
    lastListed_ = listed;
}

std::optional<RoundPacing::Time> RoundPacing::NextLook(bool pollWanted, bool listChanged,
                                                       int listed) const {
    std::optional<Time> next;
    if (pollWanted)
        next = lastPoll_ + pollGap_;
    if (listChanged && !ListWaitsForRound(listed, pollWanted)) {
        Time at = ListAt(listed);
        next = next ? std::min(*next, at) : at;
    }
    return next;
}

} // namespace relay
