#pragma once

#include "relay/Classify.h"

#include <string>
#include <string_view>

namespace fuzz {

// What a received message is, written straight from the tag table.
inline relay::MessageKind ReferenceKind(std::string_view text) {
    if (text.size() < 2 || text[0] != '#')
        return relay::MessageKind::Dropped;
    if (text[1] == 'N')
        return relay::MessageKind::NameAnswer;
    if (text[1] == 'M' || text[1] == 'P')
        return relay::MessageKind::ChatText;
    return relay::MessageKind::Dropped;
}

// Names and log entries are held up to their first zero byte.
inline std::string UpToZero(std::string_view text) {
    return std::string(text.substr(0, text.find('\0')));
}

} // namespace fuzz
