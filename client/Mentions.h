#pragma once

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

namespace client {

// Where `text` names `name` as a word of its own: ASCII letters match in
// either case, and the bytes around an occurrence must not be ASCII letters,
// digits or '_', so "Al" is not mentioned in "Alice". Offsets and lengths
// into `text`, in order.
std::vector<std::pair<std::size_t, std::size_t>> FindMentions(std::string_view text,
                                                              std::string_view name);

} // namespace client
