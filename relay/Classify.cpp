/*
 * Sorts a message by its two-byte tag alone; shorter messages and other tags, #U included, are
 * Dropped.
 */
#include "relay/Classify.h"

namespace relay {

MessageKind Classify(std::string_view message) {
    if (message.size() < 2)
        return MessageKind::Dropped;
    std::string_view tag = message.substr(0, 2);
    if (tag == kNameTag)
        return MessageKind::NameAnswer;
    if (tag == kChatTag || tag == kSecondChatTag)
        return MessageKind::ChatText;
    return MessageKind::Dropped;
}

} // namespace relay
