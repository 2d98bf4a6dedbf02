#pragma once

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace client {

// What the user is told about who is here.
struct RosterChange {
    enum Kind { Listed, Joined, Left };
    Kind kind;
    std::vector<std::string> names;

    friend bool operator==(const RosterChange&, const RosterChange&) = default;
};

// Turns the server's user lists into joins and leaves. After every connect or
// disconnect the server's list starts again from empty and grows one answer
// at a time, so a name missing from a growing list has not left. A name new
// to us has joined as soon as any list shows it; a name has left only when a
// list that has stopped growing for `kQuiet` lacks it. The first settled list
// is shown whole, once. Each connection is listed once, so a name listed again
// is somebody else of that name: the second "Alice" is told as "Alice (2)".
class Roster {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration kQuiet = std::chrono::milliseconds(700);

    // A user list arrived; returns the joins it shows.
    std::vector<RosterChange> Update(std::vector<std::string> names, Clock::time_point now);
    // Once `now` reaches Deadline(): the first list, or the leaves.
    std::vector<RosterChange> Settle(Clock::time_point now);
    // When Settle has something to do, if ever.
    std::optional<Clock::time_point> Deadline() const;

    // The names as last told to the user, in the server's order; before the
    // first list has settled, the newest list.
    const std::vector<std::string>& Shown() const { return settledOnce_ ? shown_ : latest_; }
    // The names of the newest list, each once, as the server sent them.
    const std::vector<std::string>& Current() const { return current_; }
    // True for any name that this connection's lists have shown.
    bool Knows(std::string_view name) const;
    size_t LongestName() const { return longest_; }

  private:
    std::vector<std::string> latest_; // the newest list, "Alice (2)" for a second Alice
    std::vector<std::string> current_;
    std::unordered_set<std::string> latestSet_;
    std::optional<Clock::time_point> changed_;
    bool settledOnce_ = false;
    std::vector<std::string> shown_;
    std::unordered_set<std::string> shownSet_;
    std::set<std::string, std::less<>> known_;
    size_t longest_ = 0;
};

// The names of a "#U" body, "Alpha;Beta;" giving Alpha and Beta, or nothing
// while the body does not end in ";" (the rest of it is still on its way).
std::optional<std::vector<std::string>> ParseUserList(std::string_view body);

} // namespace client
