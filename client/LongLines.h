#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace client {

// The server takes whatever one read brings as one message, and a long text
// often reaches it in several reads, of which only the first keeps its tag:
// the rest is lost. A text this short arrives in one read.
inline constexpr std::size_t kLongestLine = 4000;
// How far back from the cut a blank is looked for.
inline constexpr std::size_t kBlankReach = 200;

// A typed line cut into pieces of at most `longest` bytes that together are
// the line: each cut falls after the last blank within the last kBlankReach
// bytes of a piece, or else between two UTF-8 characters. A line that fits is
// one piece.
std::vector<std::string> SplitLongLine(std::string_view line, std::size_t longest = kLongestLine);

} // namespace client
