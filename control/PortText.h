#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace control {

// Text to a signed 32-bit integer: leading blanks skipped, then either an
// optional sign and decimal digits, or one of the prefixes $ x X 0x 0X and
// hexadecimal digits (no sign, at most FFFFFFFF, read as signed), to the end
// of the text. Anything else is no number.
std::optional<int32_t> PortTextToInt(std::string_view text);

} // namespace control
