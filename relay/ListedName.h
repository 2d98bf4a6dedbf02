#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace relay {

// The longest name the list carries, in bytes.
inline constexpr std::size_t kMaxListedName = 256;

// A name answer as the user list carries it. Bytes that would change how
// another client reads the list become '_': the separator ';', the '#' of
// any of the four tags, and bytes below 0x20. Then the name is cut to
// kMaxListedName bytes, at a character boundary when it is UTF-8. Clients
// apply the same rule to the name they send, so that a name they accept is
// listed as typed.
std::string ListedName(std::string_view answer);

} // namespace relay
