/*
 * Holds back repeated texts by a table of deadlines and counts. The class has no timer: callers
 * pass the time in, and NextExpiry tells them when to call Expire, which returns the counts and
 * frees entries.
 */
#include "daemon/RepeatFilter.h"

#include <algorithm>

namespace serverd {

std::string RepeatLine(const std::string& text, std::size_t repeats) {
    return text + " (repeated " + std::to_string(repeats) + " times)";
}

bool RepeatFilter::Admit(const std::string& text, Clock::time_point now) {
    auto found = seen_.find(text);
    if (found != seen_.end() && now < found->second.until) {
        ++found->second.repeats;
        return false;
    }
    // A text already in the table needs no new slot, so a full table refuses only unknown ones.
    if (found == seen_.end() && seen_.size() >= kMostTexts) {
        if (overflow_++ == 0)
            overflowUntil_ = now + kWindow;
        return false;
    }
    // This also overwrites an ended entry with its count, so Expire must run first or those
    // repeats go unreported.
    seen_[text] = Seen{now + kWindow, 0};
    return true;
}

// Admitted at 0 s and repeated twice by 1 s, a text yields one count line and stays held until 2
// s.
std::vector<std::string> RepeatFilter::Expire(Clock::time_point now) {
    std::vector<std::string> lines;
    for (auto it = seen_.begin(); it != seen_.end();) {
        Seen& seen = it->second;
        if (now < seen.until) {
            ++it;
        } else if (seen.repeats > 0) {
            // The count line starts the text's next second, so a storm that
            // goes on makes one line a second.
            lines.push_back(RepeatLine(it->first, seen.repeats));
            seen = Seen{now + kWindow, 0};
            ++it;
        } else {
            it = seen_.erase(it);
        }
    }
    if (overflow_ > 0 && now >= overflowUntil_) {
        lines.push_back(std::to_string(overflow_) + " other error lines held back");
        overflow_ = 0;
    }
    return lines;
}

std::optional<RepeatFilter::Clock::time_point> RepeatFilter::NextExpiry() const {
    std::optional<Clock::time_point> next;
    if (overflow_ > 0)
        next = overflowUntil_;
    // Entries without repeats count too, since Expire must erase them to make room.
    for (const auto& [text, seen] : seen_) {
        if (!next || seen.until < *next)
            next = seen.until;
    }
    return next;
}

} // namespace serverd
