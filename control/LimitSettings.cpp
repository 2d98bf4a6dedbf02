/*
 * Reads byte counts such as 256M by turning the suffix into a power-of-two shift. ReadLimits runs
 * the whole settings reader and keeps only the limits, so the problems it noted are dropped.
 */
#include "control/LimitSettings.h"

#include "control/StartSettings.h"

#include <array>
#include <cctype>
#include <charconv>
#include <limits>
#include <utility>

namespace control {

namespace {

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// The empty suffix has its own row, so a plain count needs no special case. "KB" matches no row.
std::optional<unsigned> SuffixShift(std::string_view suffix) {
    static constexpr std::array<std::pair<std::string_view, unsigned>, 7> kSuffixes{{
        {"", 0},
        {"K", 10},
        {"KiB", 10},
        {"M", 20},
        {"MiB", 20},
        {"G", 30},
        {"GiB", 30},
    }};
    for (const auto& [name, shift] : kSuffixes) {
        if (EqualsIgnoringCase(suffix, name))
            return shift;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::size_t> ParseSize(std::string_view text) {
    std::size_t count = 0;
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, count);
    // from_chars takes no blank or sign here and reports overflow as an error.
    if (error != std::errc() || count == 0)
        return std::nullopt;
    std::optional<unsigned> shift = SuffixShift(std::string_view(stop, end));
    // Shifting the maximum down gives the largest count that fits: with a 64-bit size_t and G,
    // 17179869183.
    if (!shift || count > (std::numeric_limits<std::size_t>::max() >> *shift))
        return std::nullopt;
    return count << *shift;
}

net::Limits ReadLimits(const std::string& path) {
    return ReadStartSettings(path).limits;
}

} // namespace control
