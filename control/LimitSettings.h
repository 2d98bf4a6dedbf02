#pragma once

#include "net/Limits.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace control {

// A byte count: digits with an optional K, M or G (KiB, MiB, GiB also
// accepted, any case), powers of 1024. Nothing for anything else, zero, or a
// count that does not fit.
std::optional<std::size_t> ParseSize(std::string_view text);

// The [Limits] section of set.ini: MaxQueued (a size), Flood (0 turns the
// flood limit off) and ConnectRate (connects a second from one address, 0 for
// no limit). A missing or unreadable entry keeps its default.
net::Limits ReadLimits(const std::string& path);

} // namespace control
