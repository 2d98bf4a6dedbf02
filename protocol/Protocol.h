#pragma once

#include <cstdint>
#include <string_view>

// The wire protocol's fixed bytes, shared by the server, the terminal client,
// the load tool and the tests. Messages have no framing: each starts with one
// of these two-byte tags.
namespace protocol {

inline constexpr std::string_view kNameTag = "#N";
inline constexpr std::string_view kUserListTag = "#U";
inline constexpr std::string_view kChatTag = "#M";
inline constexpr std::string_view kSecondChatTag = "#P";
inline constexpr char kUserListSeparator = ';';

inline constexpr uint16_t kDefaultPort = 1077;

} // namespace protocol
