#pragma once

#include <string_view>

namespace relay {

inline constexpr std::string_view kNameTag = "#N";
inline constexpr std::string_view kUserListTag = "#U";
inline constexpr std::string_view kChatTag = "#M";
inline constexpr std::string_view kSecondChatTag = "#P";
inline constexpr char kUserListSeparator = ';';

enum class MessageKind { NameAnswer, ChatText, Dropped };

// Byte-exact, case-sensitive test of the first two bytes, in the order #N, #M, #P.
MessageKind Classify(std::string_view message);

// The bytes after the tag of a classified message.
inline std::string_view Body(std::string_view message) { return message.substr(2); }

} // namespace relay
