#pragma once

#include "protocol/Protocol.h"

#include <string_view>

namespace relay {

using protocol::kChatTag;
using protocol::kNameTag;
using protocol::kSecondChatTag;
using protocol::kUserListSeparator;
using protocol::kUserListTag;

enum class MessageKind { NameAnswer, ChatText, Dropped };

// Byte-exact, case-sensitive test of the first two bytes, in the order #N, #M, #P.
MessageKind Classify(std::string_view message);

// The bytes after the tag of a classified message.
inline std::string_view Body(std::string_view message) {
    return message.substr(2);
}

// The name of a name answer. Answers that piled up on a busy connection are
// read together as "#Nx#Ny..."; the last one counts.
inline std::string_view LastAnswerName(std::string_view answer) {
    return answer.substr(answer.rfind(kNameTag) + kNameTag.size());
}

} // namespace relay
