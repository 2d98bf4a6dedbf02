#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace serverd {

// Keeps a storm of equal error lines from flooding standard error: each
// distinct text goes out at most once a second, and at the end of that second
// one line counts the repeats held back.
class RepeatFilter {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kWindow{1};
    // Distinct texts held at once; lines beyond them are counted together.
    static constexpr std::size_t kMostTexts = 1000;

    // Whether text may be written now; false when it went out less than a
    // second ago (it is then counted).
    bool Admit(const std::string& text, Clock::time_point now);
    // The count lines of every second that has ended by now.
    std::vector<std::string> Expire(Clock::time_point now);
    // When Expire() next has something to do.
    std::optional<Clock::time_point> NextExpiry() const;

  private:
    struct Seen {
        Clock::time_point until;
        std::size_t repeats = 0;
    };
    std::unordered_map<std::string, Seen> seen_;
    std::size_t overflow_ = 0;
    Clock::time_point overflowUntil_;
};

// "<text> (repeated N times)"
std::string RepeatLine(const std::string& text, std::size_t repeats);

} // namespace serverd
